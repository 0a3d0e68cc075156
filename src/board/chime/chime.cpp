// zentravo-chime: plays the board's alert chime, compiled into it, once on the default sound
// device and exits. The board starts it for each alert, so that the sound server's client
// library lives in this short process and never in the board's.
#include "wav.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdio>
#include <memory>

// The chime's bytes: resources/alert.wav as the build embeds it (embedded_chime.cpp).
extern "C" const unsigned char zentravo_chime_wav[];
extern "C" const std::size_t zentravo_chime_wav_size;

namespace {

// The sound server's buffer for the chime. Its default of two seconds would delay the chime by
// as much and keep playing a chime that a new alert killed; a tenth of a second is heard at
// once and still rides out a busy machine.
constexpr pa_usec_t kBufferUsec = 100'000;

// The one line a failure leaves on stderr; the board logs it.
int fail(const char* what, const char* why) {
    std::fprintf(stderr, "zentravo-chime: %s: %s\n", what, why);
    return 1;
}

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

} // namespace

int main(int argc, char* argv[]) {
    (void)argv;
    if (argc > 1) return fail("takes no arguments", "it plays the embedded chime once");

    const auto clip = zentravo::chime::parseWav(zentravo_chime_wav, zentravo_chime_wav_size);
    if (!clip) return fail("the embedded chime is no 16-bit PCM WAV file", "cannot play it");

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = clip->sampleRate;
    spec.channels = static_cast<std::uint8_t>(clip->channels);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    std::unique_ptr<pa_simple, SimpleDeleter> stream(
        pa_simple_new(nullptr, "Zentravo", PA_STREAM_PLAYBACK, nullptr, "alert", &spec, nullptr,
                      &buffer, &error));
    if (!stream) return fail("no sound server", pa_strerror(error));
    if (pa_simple_write(stream.get(), clip->samples, clip->bytes, &error) < 0)
        return fail("playing the chime failed", pa_strerror(error));
    // Returns once the server has played the last sample, so the whole chime is heard.
    if (pa_simple_drain(stream.get(), &error) < 0)
        return fail("playing the chime failed", pa_strerror(error));
    return 0;
}

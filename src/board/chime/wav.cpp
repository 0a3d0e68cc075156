/*
 * Walks the chunks of a RIFF/WAVE image in memory, keeping the format until the samples turn up,
 * and returns a clip that points into the caller's buffer. Nothing is copied, so that buffer must
 * outlive the clip.
 */
#include "wav.h"

#include <cstring>

namespace zentravo::chime {

namespace {

constexpr std::size_t kRiffHeader = 12; // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeader = 8; // id, size
constexpr std::size_t kPcmFormatBytes = 16;
constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kMaxChannels = 32; // PulseAudio's PA_CHANNELS_MAX

std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
    // fit after << 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

std::optional<WavClip> parseWav(const unsigned char* data, std::size_t size) {
    if (size < kRiffHeader || std::memcmp(data, "RIFF", 4) != 0 ||
        std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavClip clip;
    bool haveFormat = false;
    std::size_t at = kRiffHeader;
    // `at` never exceeds `size` here, so the unsigned subtraction cannot wrap.
    while (size - at >= kChunkHeader) {
        const unsigned char* chunk = data + at;
        const std::size_t length = le32(chunk + 4);
        const std::size_t room = size - at - kChunkHeader;
        // Compared with the room left, not added to `at` first, so a huge length cannot overflow a
        // sum.
        if (length > room) return std::nullopt;
        const unsigned char* body = chunk + kChunkHeader;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < kPcmFormatBytes || le16(body) != kPcmFormat ||
                le16(body + 14) != kBitsPerSample)
                return std::nullopt;
            clip.channels = le16(body + 2);
            clip.sampleRate = le32(body + 4);
            if (clip.channels == 0 || clip.channels > kMaxChannels || clip.sampleRate == 0)
                return std::nullopt;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The samples come after the format; whole frames only.
            if (!haveFormat) return std::nullopt;
            const std::size_t frame = std::size_t(clip.channels) * (kBitsPerSample / 8);
            clip.samples = body;
            // In stereo a frame is 4 bytes, so a 10-byte chunk gives 8.
            clip.bytes = length - length % frame;
            if (clip.bytes == 0) return std::nullopt;
            return clip;
        }
        // Chunks are padded to an even length.
        at += kChunkHeader + length + (length % 2);
        // An odd last chunk without its pad byte puts `at` one past `size`.
        if (at > size) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zentravo::chime

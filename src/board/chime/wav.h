#pragma once
// The PCM samples of a RIFF/WAVE file held in memory: what the chime program plays.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zentravo::chime {

struct WavClip {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    const unsigned char* samples = nullptr; // 16-bit little-endian, interleaved
    std::size_t bytes = 0;
};

// The clip of a WAV file of 16-bit PCM, or nothing if the file is anything else or cut short.
std::optional<WavClip> parseWav(const unsigned char* data, std::size_t size);

} // namespace zentravo::chime

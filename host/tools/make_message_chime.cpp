// Writes the message chime: a short two-note WAV (16-bit PCM, mono, 44.1 kHz)
// built into the host program as a resource.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;

// WAV numbers are little-endian, so the low byte goes first: 44100 is 0xAC44 and is written as 44
// AC.
void put16(std::vector<char>& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A bell-like note: a sine with one overtone, a soft attack and an
// exponential fade.
void note(std::vector<std::int16_t>& samples, double frequency, double seconds, double start) {
    const auto first = static_cast<std::size_t>(start * kRate);
    const auto count = static_cast<std::size_t>(seconds * kRate);
    // The buffer only grows, so a note may overlap samples that are already there: the second note
    // starts at 0.11 s while the first sounds until 0.35 s.
    if (samples.size() < first + count) {
        samples.resize(first + count, 0);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Rises from 0 to 1 over the first 8 ms; a sudden start would be heard as a click.
        const double attack = std::min(1.0, t / 0.008);
        // After 0.35 s the factor is exp(-3.15), about 0.04, so the note is nearly silent where it
        // is cut off.
        const double fade = std::exp(-t * 9.0);
        const double wave = std::sin(2 * std::numbers::pi * frequency * t) +
                            0.3 * std::sin(2 * std::numbers::pi * frequency * 2 * t);
        // Added to what is there, so overlapping notes mix. One note stays below 9000 * 1.3 =
        // 11700, two below 23400; the clamp covers louder mixes, which would not fit in 16 bits.
        const double value = samples[first + i] + 9000.0 * attack * fade * wave;
        samples[first + i] = static_cast<std::int16_t>(std::clamp(value, -32767.0, 32767.0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
        return 2;
    }
    std::vector<std::int16_t> samples;
    note(samples, 880.0, 0.35, 0.0);
    note(samples, 1318.5, 0.45, 0.11);

    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
    std::vector<char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // Counts the bytes after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // chunk's header, then the samples.
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    // Bytes per second: 44100 samples of 2 bytes. The next two fields are bytes per sample frame
    // and bits per sample.
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (const std::int16_t s : samples) {
        put16(out, static_cast<std::uint16_t>(s));
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return file.good() ? 0 : 1;
}

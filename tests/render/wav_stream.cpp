// Writes a 16-bit stereo WAV of any length to stdout, generated as it goes,
// so a test can stream hours of audio through the render host without
// keeping them anywhere: silence with a short tone burst every minute.
//
//   render_wav_stream SECONDS RATE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_wav_stream SECONDS RATE\n");
    return 2;
  }
  const uint64_t rate = std::strtoull(argv[2], nullptr, 10);
  const uint64_t frames = static_cast<uint64_t>(std::atof(argv[1]) * static_cast<double>(rate));
  const uint64_t bytes = frames * 4;
  if (rate == 0 || bytes > 0xFFFFFFF0u - 36) {
    std::fprintf(stderr, "render_wav_stream: too long for a WAV file\n");
    return 2;
  }
  unsigned char h[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                         'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
  Put32(h + 4, static_cast<uint32_t>(36 + bytes));
  Put32(h + 24, static_cast<uint32_t>(rate));
  Put32(h + 28, static_cast<uint32_t>(rate * 4));
  h[32] = 4;
  h[34] = 16;
  h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
  Put32(h + 40, static_cast<uint32_t>(bytes));
  std::fwrite(h, 1, sizeof h, stdout);
  std::vector<int16_t> block(2 * 4096);
  const uint64_t period = 60 * rate, burst = rate / 20;
  for (uint64_t f = 0; f < frames;) {
    const uint64_t n = frames - f < 4096 ? frames - f : 4096;
    for (uint64_t i = 0; i < n; ++i, ++f) {
      const uint64_t inPeriod = f % period;
      const int16_t v =
          inPeriod < burst ? static_cast<int16_t>(8000.0 * std::sin(0.3 * static_cast<double>(inPeriod))) : 0;
      block[2 * i] = block[2 * i + 1] = v;
    }
    if (std::fwrite(block.data(), 4, n, stdout) != n) return 1;  // the reader went away
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

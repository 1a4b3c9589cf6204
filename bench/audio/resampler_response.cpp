// The resampler's frequency response, measured as the decoder uses it: unit sines at a source rate
// through resampler_process, the output level at the tone (pass band) and, for tones above the
// output's Nyquist frequency, at the frequency they would fold back to (stop band), in dB.
// Usage: bench_resampler_response [SOURCE_RATE ...]   (default 48000 96000 32000 48001)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/resampler.h"

namespace {

constexpr double kSeconds = 1.0;
constexpr size_t kEdge = 256;  // output frames left out at each end

// Level in dB of the component at `measured` Hz of the output for a unit sine at `tone` Hz.
double level_db(uint32_t rate, double tone, double measured) {
  Resampler r;
  resampler_init(r, rate);
  const size_t frames = static_cast<size_t>(rate * kSeconds);
  std::vector<float> in(2 * AUDIO_BLOCK_FRAMES), out(2 * resampler_output_room(rate));
  std::vector<float> left;
  for (size_t done = 0; done < frames;) {
    size_t n = std::min<size_t>(AUDIO_BLOCK_FRAMES, frames - done);
    for (size_t f = 0; f < n; ++f)
      in[2 * f] = in[2 * f + 1] = static_cast<float>(std::sin(2 * M_PI * tone * double(done + f) / rate));
    size_t made = resampler_process(r, in.data(), n, out.data(), out.size() / 2);
    for (size_t f = 0; f < made; ++f) left.push_back(out[2 * f]);
    done += n;
  }
  double s = 0, c = 0;
  size_t n = 0;
  for (size_t f = kEdge; f + kEdge < left.size(); ++f, ++n) {
    double phase = 2 * M_PI * measured * double(f) / CD_SAMPLE_RATE;
    s += left[f] * std::sin(phase);
    c += left[f] * std::cos(phase);
  }
  return 20 * std::log10(2 * std::hypot(s, c) / double(n) + 1e-15);
}

void report(uint32_t rate) {
  const double nyquist = CD_SAMPLE_RATE / 2.0, source_nyquist = rate / 2.0;
  Resampler r;
  resampler_init(r, rate);
  std::printf("source %u Hz (%d taps, %u phases%s)\n", rate, r.taps, r.phases, r.exact ? "" : ", interpolated");
  // The pass band: to 18 kHz (from a source of less than 48 kHz, to 85 % of its Nyquist frequency).
  const double band = std::min(18000.0, 0.85 * source_nyquist);
  double ripple = 0;
  for (double hz = 20; hz <= band; hz += hz < 1000 ? 20 : 100)
    ripple = std::max(ripple, std::fabs(level_db(rate, hz, hz)));
  std::printf("  pass band: within +-%.4f dB from 20 Hz to %.0f Hz\n", ripple, band);
  for (double hz : {19000.0, 20000.0, 20500.0, 21000.0, 21500.0, 22000.0})
    if (hz < source_nyquist) std::printf("  %6.0f Hz: %8.2f dB\n", hz, level_db(rate, hz, hz));
  if (source_nyquist <= nyquist) return;
  // Tones between 22050 Hz and the source's Nyquist frequency fold back below 22050 Hz.
  double worst_above_23k = -300, worst_all = -300;
  for (double hz = nyquist + 50; hz < source_nyquist - 10; hz += 50) {
    double alias = CD_SAMPLE_RATE - hz;
    if (alias < 0) break;
    double g = level_db(rate, hz, alias);
    worst_all = std::max(worst_all, g);
    if (hz >= 23000) worst_above_23k = std::max(worst_above_23k, g);
  }
  std::printf("  stop band: images of tones from 23 kHz at most %.1f dB; from 22.1 kHz at most %.1f dB\n",
              worst_above_23k, worst_all);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> rates;
  for (int i = 1; i < argc; ++i) rates.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (rates.empty()) rates = {48000, 96000, 32000, 48001};
  for (uint32_t rate : rates) report(rate);
  return 0;
}

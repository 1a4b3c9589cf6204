// The converter's output against ideal sines: the error stays near the 16-bit dither floor, the
// passband is flat and tones above the new Nyquist frequency are suppressed.
#include <sndfile.h>

#include <cmath>

#include <gtest/gtest.h>

#include "audio/audio_decoder.h"
#include "audio/resampler.h"
#include "support/audio_fixtures.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kEdge = 200;  // frames left out at each end

// One second of a sine at rate.
std::string sine_file(double hz, double amplitude, uint32_t rate = kRate) {
  std::string name = "sine" + std::to_string(static_cast<int>(hz)) + "_" + std::to_string(rate) + ".wav";
  return write_audio_fixture(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, rate, [=](uint64_t f, uint32_t) {
    return amplitude * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate);
  });
}

// Amplitude (in 16-bit steps) of the component of the left channel at hz, by least squares.
double amplitude_at(const Decoded& d, double hz) {
  double s = 0, c = 0;
  size_t n = 0;
  for (size_t f = kEdge; f + kEdge < d.frames(); ++f, ++n) {
    double phase = 2 * M_PI * hz * static_cast<double>(f) / CD_SAMPLE_RATE;
    s += d.samples[2 * f] * std::sin(phase);
    c += d.samples[2 * f] * std::cos(phase);
  }
  return 2 * std::hypot(s, c) / static_cast<double>(n);
}

TEST(ResamplerQuality, ErrorAgainstIdealSineIsNearTheDitherFloor) {
  const double amplitude = 0.5;
  Decoded d = decode_all(sine_file(1000, amplitude));
  ASSERT_EQ(d.result, 0);
  ASSERT_EQ(d.frames(), 44100u);
  double sum_sq = 0, worst = 0;
  size_t n = 0;
  for (size_t f = kEdge; f + kEdge < d.frames(); ++f, ++n) {
    double ideal = amplitude * 32767 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(f) / CD_SAMPLE_RATE);
    for (int ch = 0; ch < 2; ++ch) {
      double e = d.samples[2 * f + ch] - ideal;
      sum_sq += e * e;
      worst = std::max(worst, std::fabs(e));
    }
  }
  double rms = std::sqrt(sum_sq / (2.0 * n));
  // Rounding with triangular dither alone gives about 0.5 steps RMS.
  EXPECT_LT(rms, 0.7);
  EXPECT_LT(worst, 3.0);
}

// 48000 Hz takes a row of taps for each of its 147 phases, 48001 Hz the interpolated table, and
// 96000 Hz rows of twice the taps, for the same response.
TEST(ResamplerQuality, PassbandIsFlatAndImagesAreSuppressed) {
  const double amplitude = 0.5, full = amplitude * 32767;
  for (uint32_t rate : {48000u, 48001u, 96000u}) {
    for (double hz : {50.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz source, " << hz << " Hz");
      Decoded d = decode_all(sine_file(hz, amplitude, rate));
      ASSERT_EQ(d.result, 0);
      double gain_db = 20 * std::log10(amplitude_at(d, hz) / full);
      EXPECT_NEAR(gain_db, 0.0, 0.1);
    }
    for (double hz : {23000.0, 23500.0, 23900.0, 30000.0}) {
      if (hz >= rate / 2.0) continue;
      SCOPED_TRACE(testing::Message() << rate << " Hz source, " << hz << " Hz");
      Decoded d = decode_all(sine_file(hz, amplitude, rate));
      ASSERT_EQ(d.result, 0);
      // A tone above 22050 Hz would fold back to 44100 - hz.
      double alias_db = 20 * std::log10(amplitude_at(d, CD_SAMPLE_RATE - hz) / full + 1e-12);
      EXPECT_LT(alias_db, -80.0);
    }
  }
}

TEST(ResamplerQuality, BesselSeriesMatchesKnownValues) {
  EXPECT_DOUBLE_EQ(bessel_i0(0.0), 1.0);
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-12);
  EXPECT_NEAR(bessel_i0(8.6) / 750.4611595631659, 1.0, 1e-10);
}

}  // namespace

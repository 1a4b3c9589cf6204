/*
 * Checks audio probing and decoding end to end: sound files are written as fixtures, probed,
 * decoded to 16-bit stereo at 44100 Hz and compared with expected lengths, levels, samples or
 * error texts. The kFixtures table drives the broad tests, and some tests pick entries from it by
 * name or position; the special cases write their own files. Two routes through the decoder matter
 * throughout: 16-bit 44100 Hz stereo from a lossless file passes unchanged, while other input is
 * converted and dithered. The last tests cover the one-line description and the sink that writes
 * raw CD sectors.
 */
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "audio/audio_decoder.h"
#include "audio/audio_description.h"
#include "audio/audio_formats.h"
#include "audio/read_ahead.h"
#include "audio/cd_audio_file.h"
#include "support/audio_fixtures.h"
#include "platform/os/files.h"

namespace {

// The tests put the path and ": " in front of these texts and compare the whole message, so new
// wording in the decoder has to be matched here.
const char kUnrecognised[] = "unrecognised audio format (supported: WAV, AIFF, MP3, FLAC, Ogg Vorbis)";
const char kDamaged[] = "the file could not be opened or is damaged";

// The channel number is added as a phase in radians, so channel 1 runs one radian ahead of channel
// 0 and the channels of a file differ.
double sine(uint64_t f, uint32_t c, double hz, uint32_t rate, double amplitude = 0.5) {
  return amplitude * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate + c);
}

// What to write (format, rate, channels, frames) and what the decoder has to report for it. frames
// counts at the file's own rate, cd_frames at 44100 Hz.
struct FixtureCase {
  const char* name;
  int format;
  uint32_t rate;
  uint32_t channels;
  uint64_t frames;
  const char* format_name;
  int bit_perfect;
  uint64_t cd_frames;
};

// cd_frames is frames x 44100 / rate, rounded up: 48001 frames at 48000 Hz are 44100.9, hence
// 44101. Tests refer to entries 0 (WAV) and 2 (FLAC) by position and to others by name, so add new
// rows at the end and keep the names.
const FixtureCase kFixtures[] = {
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 10000, "WAV/AIFF", 1, 10000},
    {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 10000, "WAV/AIFF", 1, 10000},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 10000, "FLAC", 1, 10000},
    {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 2, 10000, "WAV/AIFF", 1, 10000},
    {"pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, 2, 10000, "WAV/AIFF", 1, 10000},
    {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 10000, "WAV/AIFF", 0, 10000},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 10000, "WAV/AIFF", 0, 10000},
    {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 10000, "WAV/AIFF", 0, 10000},
    {"r48000.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 48000, "FLAC", 0, 44100},
    {"r48001.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48001, "WAV/AIFF", 0, 44101},
    {"r22050.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 2, 22051, "WAV/AIFF", 0, 44102},
    {"mono8000.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 8000, "WAV/AIFF", 0, 44100},
    {"s71_96000.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 8, 9600, "WAV/AIFF", 0, 4410},
    {"vorbis48000.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 48000, "Ogg Vorbis", 0, 44100},
    {"stereo44100.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 44100, "MP3", 0, 44100},
    {"mono32000.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 32000, 1, 32000, "MP3", 0, 44100},
};

// The noise goes to 16-bit PCM at 44100 Hz only, mono.wav included; r48000.flac is 16-bit too but
// gets the sine because of its rate.
std::string make_fixture(const FixtureCase& c) {
  auto signal = [&](uint64_t f, uint32_t ch) {
    // Exact 16-bit values for the integer formats, a quiet sine for the rest.
    if (c.rate == 44100 && (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) return noise16(f, ch);
    return sine(f, ch, 997, c.rate, 0.3);
  };
  return write_audio_fixture(c.name, c.format, c.rate, c.channels, c.frames, signal);
}

TEST(AudioProbe, ReportsFormatRateChannelsAndCdLength) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.name);
    std::string path = make_fixture(c);
    ASSERT_FALSE(path.empty()) << "libsndfile cannot write " << c.name;
    AudioInfo info{};
    double duration = -1;
    Status probed = audio_probe(path.c_str(), &info, &duration);
    ASSERT_TRUE(probed.ok()) << probed.message;
    EXPECT_STREQ(info.format_name, c.format_name);
    EXPECT_EQ(info.sample_rate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bit_perfect, c.bit_perfect);
    EXPECT_EQ(info.frames, c.cd_frames);
    // The duration comes from the source frames and not from the rounded CD length: r48001.wav
    // lasts 48001 / 48000 s although info.frames is 44101.
    EXPECT_NEAR(duration, static_cast<double>(c.frames) / c.rate, 1e-9);
    // Both outputs are optional; a caller may probe just to learn whether the file is readable.
    EXPECT_TRUE(audio_probe(path.c_str(), nullptr, nullptr).ok());
  }
}

// The probe predicts a length before anything is decoded, and the decoder has to meet it to the
// frame, also after resampling: the 8000 frames of mono8000.wav must come out as exactly 44100.
TEST(AudioDecode, DeliversExactlyTheProbedLength) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.name);
    Decoded d = decode_all(make_fixture(c));
    ASSERT_EQ(d.result, 0) << d.error;
    EXPECT_EQ(d.frames(), c.cd_frames);
  }
}

TEST(AudioDecode, SixteenBitCdAudioPassesBitForBit) {
  for (const char* name : {"pcm16.wav", "pcm16.aiff", "pcm16.flac", "pcm16.rf64", "pcm16.w64"}) {
    SCOPED_TRACE(name);
    const FixtureCase* c = nullptr;
    // Each name in the list above must exist in kFixtures, because c is dereferenced right after
    // the search.
    for (const auto& f : kFixtures)
      if (std::strcmp(f.name, name) == 0) c = &f;
    Decoded d = decode_all(make_fixture(*c));
    ASSERT_EQ(d.result, 0) << d.error;
    ASSERT_EQ(d.frames(), c->frames);
    // Samples are interleaved, left at f * 2 and right at f * 2 + 1. Multiplying by 32768 brings
    // the noise back to its 16-bit integer, and a difference of a single step fails, so neither
    // dither nor a gain can slip in.
    for (uint64_t f = 0; f < c->frames; ++f)
      for (uint32_t ch = 0; ch < 2; ++ch)
        ASSERT_EQ(d.samples[f * 2 + ch], static_cast<int16_t>(std::lround(noise16(f, ch) * 32768)))
            << "frame " << f << " channel " << ch;
  }
}

TEST(AudioDecode, SixteenBitCdAudioMp3TakesTheDitheredPath) {
  // A silent MP3 of CD format: the output carries dither, which the bit-exact path never adds.
  std::string path = write_audio_fixture("silent44100.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2,
                                         44100, [](uint64_t, uint32_t) { return 0.0; });
  Decoded d = decode_all(path);
  ASSERT_EQ(d.result, 0) << d.error;
  int nonzero = 0;
  for (int16_t s : d.samples) nonzero += s != 0;
  // There are 88200 samples (44100 frames, two sides); a handful of nonzero ones would not prove
  // dither, so more than 1000 are asked for.
  EXPECT_GT(nonzero, 1000);
}

// These three files all take the converting path, so equal output requires the dither to start
// from the same state in each decode; a generator seeded from the clock or shared between decodes
// would break this.
TEST(AudioDecode, TwoDecodesGiveIdenticalOutput) {
  for (const char* name : {"r48001.wav", "vorbis48000.ogg", "stereo44100.mp3"}) {
    SCOPED_TRACE(name);
    std::string path = fixture_path(name);
    for (const auto& c : kFixtures)
      if (std::strcmp(c.name, name) == 0) path = make_fixture(c);
    Decoded a = decode_all(path), b = decode_all(path);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.samples, b.samples);
  }
}

TEST(AudioDecode, MonoIsDuplicatedToBothSides) {
  for (const char* name : {"mono.wav", "mono8000.wav", "mono32000.mp3"}) {
    SCOPED_TRACE(name);
    std::string path;
    for (const auto& c : kFixtures)
      if (std::strcmp(c.name, name) == 0) path = make_fixture(c);
    Decoded d = decode_all(path);
    ASSERT_EQ(d.result, 0);
    int loud = 0;
    for (uint64_t f = 0; f < d.frames(); ++f) {
      // Left and right take separate dither values: equal up to one step.
      ASSERT_LE(std::abs(d.samples[2 * f] - d.samples[2 * f + 1]), 2) << "frame " << f;
      loud += std::abs(d.samples[2 * f]) > 1000;
    }
    // Silence would pass the left-right comparison as well, so more than a quarter of the frames
    // must exceed 1000 steps. The 0.3 sine peaks near 9830.
    EXPECT_GT(loud, static_cast<int>(d.frames() / 4));
  }
}

TEST(AudioDecode, MixesSurroundChannelsAndLeavesOutTheFourth) {
  struct Case {
    uint32_t channels;
    // Counted from zero, so the fourth channel that is left out has index 3.
    uint32_t loud_channel;
    // Channels 0 and 1 stay on their own side at 0.6 x 0.5 x 32767 = 9830.1. Channel 2 goes to
    // both sides, 4 and 6 to the left, 5 and 7 to the right, each with the further factor 0.7071.
    int expect_left;   // expected level in 16-bit steps, before dither
    int expect_right;
  };
  // A constant 0.5 on one channel at a time: 0.6 x 0.7071 x 0.5 x 32767 = 6950.9 on a side.
  const Case cases[] = {
      {6, 3, 0, 0},     {6, 0, 9830, 0},  {6, 1, 0, 9830},    {6, 2, 6951, 6951},
      {6, 4, 6951, 0},  {6, 5, 0, 6951},  {8, 6, 6951, 0},    {8, 7, 0, 6951},
      {3, 2, 6951, 6951}, {4, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, loud " << c.loud_channel);
    std::string name = "mix" + std::to_string(c.channels) + "_" + std::to_string(c.loud_channel) + ".wav";
    // At 44100 Hz nothing is resampled, so the constant level holds from the first frame to the
    // last and every frame can be compared.
    std::string path = write_audio_fixture(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, c.channels, 2000,
                                           [&](uint64_t, uint32_t ch) { return ch == c.loud_channel ? 0.5 : 0.0; });
    Decoded d = decode_all(path);
    ASSERT_EQ(d.result, 0) << d.error;
    ASSERT_EQ(d.frames(), 2000u);
    for (uint64_t f = 0; f < d.frames(); ++f) {
      ASSERT_LE(std::abs(d.samples[2 * f] - c.expect_left), 1) << "frame " << f;
      ASSERT_LE(std::abs(d.samples[2 * f + 1] - c.expect_right), 1) << "frame " << f;
    }
  }
}

TEST(AudioDecode, FullScaleAndBeyondClip) {
  // The values repeat frame by frame, and without resampling f % 5 still tells which one a decoded
  // frame came from.
  const double values[] = {1.0, -1.0, 2.0, -2.0, 0.0};
  std::string path = write_audio_fixture("clip.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 5000,
                                         [&](uint64_t f, uint32_t) { return values[f % 5]; });
  Decoded d = decode_all(path);
  ASSERT_EQ(d.result, 0);
  for (uint64_t f = 0; f < d.frames(); ++f) {
    int s = d.samples[2 * f];
    // Full scale is 32767 steps, and dither may move a sample by one: 1.0 gives 32767 or 32766,
    // -1.0 gives -32768 to -32766. Values of 2.0 and -2.0 have to stop at the ends of the range;
    // cut down to 16 bits instead, 65534 would turn into -2.
    switch (f % 5) {
      case 0: ASSERT_TRUE(s == 32767 || s == 32766) << s; break;
      case 1: ASSERT_TRUE(s >= -32768 && s <= -32766) << s; break;
      case 2: ASSERT_EQ(s, 32767); break;
      case 3: ASSERT_EQ(s, -32768); break;
      case 4: ASSERT_LE(std::abs(s), 1); break;
    }
  }
}

// One stream below the accepted rates, one above them and one with too many channels. The refusal
// names the rate and channel count found in the file.
TEST(AudioDecode, RefusesStreamsOutsideTheSupportedRange) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint32_t channels;
    const char* message;
  };
  const Case cases[] = {
      {"r500.wav", 500, 1, "unsupported stream (500 Hz, 1 channels)"},
      {"c10.wav", 44100, 10, "unsupported stream (44100 Hz, 10 channels)"},
      {"r800000.wav", 800000, 2, "unsupported stream (800000 Hz, 2 channels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_audio_fixture(c.name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, c.channels, 100,
                                           [](uint64_t, uint32_t) { return 0.25; });
    ASSERT_FALSE(path.empty());
    Decoded d = decode_all(path);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.error, path + ": " + c.message);
    // The refusal comes before the first block, so no samples have been handed out.
    EXPECT_TRUE(d.samples.empty());
  }
}

// A known signature decides the format whatever the name says. Without one, a known extension in
// either case still marks the file as audio, so it is reported as damaged; with neither, the
// format is unrecognised.
TEST(AudioOpen, RecognisesBySignatureThenExtension) {
  std::vector<uint8_t> flac = read_bytes(make_fixture(kFixtures[2]));
  std::vector<uint8_t> wav = read_bytes(make_fixture(kFixtures[0]));
  std::vector<uint8_t> garbage(3000, 0x5A);
  std::vector<uint8_t> id3_garbage = garbage;
  std::memcpy(id3_garbage.data(), "ID3", 3);
  struct Case {
    const char* name;
    // Null makes an empty file, which has no signature and is judged by its extension alone.
    const std::vector<uint8_t>* bytes;
    const char* format_name;  // null when the probe fails
    const char* message;
  };
  const Case cases[] = {
      {"song.mp3", &flac, "FLAC", nullptr},   // the signature wins over the name
      {"track.ogg", &wav, "WAV/AIFF", nullptr},
      {"track.wav", &garbage, nullptr, kDamaged},
      {"track.AIFF", &garbage, nullptr, kDamaged},
      {"notes.txt", &garbage, nullptr, kUnrecognised},
      {"tagged.mp3", &id3_garbage, nullptr, kDamaged},
      {"empty.flac", nullptr, nullptr, kDamaged},
      {"empty.dat", nullptr, nullptr, kUnrecognised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_bytes_fixture(c.name, c.bytes ? *c.bytes : std::vector<uint8_t>{});
    AudioInfo info{};
    Status probed = audio_probe(path.c_str(), &info, nullptr);
    if (c.format_name) {
      ASSERT_TRUE(probed.ok()) << probed.message;
      EXPECT_STREQ(info.format_name, c.format_name);
    } else {
      EXPECT_FALSE(probed.ok());
      EXPECT_EQ(probed.message, path + ": " + c.message);
      // Decoding has to fail with the same text as the probe, so the user reads one message
      // whichever call comes first.
      EXPECT_EQ(decode_all(path).error, path + ": " + c.message);
    }
  }
}

// What a file that cannot be read, or written, says: the path and the system's reason.
TEST(AudioFailures, NameThePathAndTheReason) {
  const std::string missing = fixture_path("missing.mp3");
  const std::string folder = fixture_path("");
  struct Case {
    std::string path;
    HRESULT code;
    std::string message;
  };
  const Case cases[] = {
      {missing, HRESULT_FROM_WIN32(ENOENT), "cannot open " + missing + ": No such file or directory"},
      {folder, E_FAIL, folder + ": not a regular file (pipes, devices and folders cannot be read as audio)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Status probed = audio_probe(c.path.c_str(), nullptr, nullptr);
    EXPECT_EQ(probed.code, c.code);
    EXPECT_EQ(probed.message, c.message);
    Decoded d = decode_all(c.path);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.error, c.message);
  }

  // Decoding onto a full disk: the file written and the reason, from the block or from the padding.
  File full;
  // On Linux this device opens normally and fails each write with ENOSPC, which gives a full disk
  // without filling one.
  ASSERT_TRUE(SUCCEEDED(full.open_read_write("/dev/full")));
  std::vector<int16_t> samples(2 * 10, 7);
  for (uint32_t frames : {10u, 0u}) {
    SCOPED_TRACE(frames);
    CdAudioFileSink sink;
    sink.file = &full;
    sink.path = "/dev/full";
    // Four bytes are one stereo frame, so padding still has 2348 bytes of a 2352-byte sector to
    // write and meets the error. With a count of 0 there would be nothing to pad and no write to
    // fail.
    sink.bytes_written = frames ? 0 : 4;  // nothing to write but a partial sector to pad
    Status written;
    if (frames) {
      // The sink can only return nonzero to stop the decode, so the reason waits in write_failure;
      // the padding call returns its Status directly.
      EXPECT_NE(cd_audio_file_sink(&sink, samples.data(), frames), 0);
      written = sink.write_failure;
    } else {
      written = cd_audio_file_pad(sink);
    }
    EXPECT_EQ(written.code, HRESULT_FROM_WIN32(ENOSPC));
    EXPECT_EQ(written.message, "cannot write /dev/full: No space left on device");
  }
}

TEST(AudioDecode, DamagedFilesFailOrEndEarlyWithoutHarm) {
  // Each fixture cut short, and each with its body overwritten after the first bytes.
  for (const auto& c : kFixtures) {
    std::vector<uint8_t> bytes = read_bytes(make_fixture(c));
    // Variant 0 keeps the first half, variant 1 at most 60 bytes, and variant 2 the full length
    // with everything from byte 12 on overwritten. The first 12 bytes hold the RIFF and WAVE marks
    // of a WAV file, so it is still recognised and the damage reaches the decoder behind it.
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(testing::Message() << c.name << " variant " << variant);
      std::vector<uint8_t> damaged = bytes;
      if (variant == 0) damaged.resize(bytes.size() / 2);
      if (variant == 1) damaged.resize(std::min<size_t>(bytes.size(), 60));
      // i * 131 alone repeats every 256 bytes; adding i >> 7 changes the pattern every 128 bytes.
      if (variant == 2)
        for (size_t i = 12; i < damaged.size(); ++i) damaged[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
      std::string path = write_bytes_fixture(std::string("damaged") + std::to_string(variant) + "_" + c.name, damaged);
      Decoded d = decode_all(path);
      // Some damage cannot be noticed, such as changed PCM samples, so both results are accepted;
      // a failure must carry a message.
      EXPECT_TRUE(d.result == 0 || d.result == -1);
      if (d.result == -1) {
        EXPECT_FALSE(d.error.empty());
      }
      // Never more than the intact file gives, plus the resampler's rounding.
      EXPECT_LE(d.frames(), c.cd_frames + 1);
    }
  }
}

TEST(AudioDecode, EmptyStreamGivesNoFrames) {
  // The 48000 Hz rate sends the empty stream through the resampler, which must not add frames when
  // it is flushed.
  std::string path = write_audio_fixture("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0,
                                         [](uint64_t, uint32_t) { return 0.0; });
  AudioInfo info{};
  ASSERT_TRUE(audio_probe(path.c_str(), &info, nullptr).ok());
  EXPECT_EQ(info.frames, 0u);
  Decoded d = decode_all(path);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.frames(), 0u);
}

TEST(AudioDecode, SinkCanStopTheDecode) {
  // Three blocks or more, on the bit-exact path and on the converting one.
  const std::pair<const char*, uint32_t> cases[] = {{"long_pcm16.wav", 44100}, {"long_r48000.flac", 48000}};
  for (const auto& [name, rate] : cases) {
    SCOPED_TRACE(name);
    const int format = (std::strstr(name, ".flac") ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    std::string path = write_audio_fixture(name, format, rate, 2, 3 * AUDIO_BLOCK_FRAMES, noise16);
    int calls = 0;
    auto stop_at_second = [](void* context, const int16_t*, uint32_t) -> int {
      return ++*static_cast<int*>(context) >= 2 ? 1 : 0;
    };
    // S_FALSE sets a decode stopped by its sink apart from a finished one (S_OK) and from a
    // failure.
    EXPECT_EQ(audio_decode_file(path.c_str(), stop_at_second, &calls).code, S_FALSE);
    // Exactly two calls: after the nonzero return no further block may reach the sink.
    EXPECT_EQ(calls, 2);
  }
}

// A FLAC stream of several segments is decoded by two decoders, each taking every other segment:
// the output is what one decoder gives for the same samples, and a cut or damage in a later
// segment still fails the decode instead of letting one decoder run on into the other's segment.
TEST(AudioDecode, FlacInSegmentsOfTwoDecodersGivesTheOneStreamOrFails) {
  constexpr uint64_t kSegment = uint64_t{ReadAhead::SEGMENT_BLOCKS} * AUDIO_BLOCK_FRAMES;
  // Two and a half segments and 1234 frames: the first decoder takes the first and third segments,
  // the second decoder the one between.
  constexpr uint64_t kFrames = 5 * kSegment / 2 + 1234;  // two lanes; the last segment cut midway
  const std::string flac = write_audio_fixture("segments.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, kFrames, noise16);
  // The same samples as WAV are the reference. Both files are resampled from 48000 Hz, so a frame
  // lost, repeated or swapped where two segments join would change the output.
  const std::string wav = write_audio_fixture("segments.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, kFrames, noise16);
  Decoded from_flac = decode_all(flac), from_wav = decode_all(wav);
  ASSERT_EQ(from_flac.result, 0) << from_flac.error;
  ASSERT_EQ(from_wav.result, 0) << from_wav.error;
  EXPECT_EQ(from_flac.frames(), audio_cd_frames(kFrames, 48000));
  // Compared as a bool, so a failure does not print the long sample vectors.
  EXPECT_TRUE(from_flac.samples == from_wav.samples);

  const std::vector<uint8_t> bytes = read_bytes(flac);
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 3 / 4));
  std::vector<uint8_t> damaged = bytes;  // garbage in the third segment, which the first decoder takes
  for (size_t i = bytes.size() * 5 / 10; i < bytes.size() * 5 / 10 + 20000; ++i) damaged[i] = static_cast<uint8_t>(i * 131);
  for (const auto& [name, file] : {std::pair{"segments_cut.flac", cut}, std::pair{"segments_damaged.flac", damaged}}) {
    SCOPED_TRACE(name);
    Decoded d = decode_all(write_bytes_fixture(name, file));
    EXPECT_EQ(d.result, -1);
    EXPECT_NE(d.error.find("the stream ends early ("), std::string::npos) << d.error;
    // Only the total is fixed; how many frames were decoded before the failure is left open.
    EXPECT_NE(d.error.find(" of " + std::to_string(kFrames) + " frames could be decoded"), std::string::npos) << d.error;
  }
}

TEST(AudioDescription, SummarisesFormatRateAndChannels) {
  std::string path = make_fixture(kFixtures[2]);  // 16-bit 44100 Hz stereo FLAC
  // Filled with x, so a missing terminator would show in the string comparison.
  char text[64];
  std::memset(text, 'x', sizeof text);
  EXPECT_NEAR(describe_audio_file(path.c_str(), text, sizeof text), 10000.0 / 44100, 1e-9);
  EXPECT_STREQ(text, "FLAC 44100 Hz 2ch");
  EXPECT_NEAR(describe_audio_file(path.c_str(), nullptr, 0), 10000.0 / 44100, 1e-9);
  // Six bytes hold five characters and the terminator, so "FLAC 44100 Hz 2ch" is cut after the
  // space.
  char small[6];
  describe_audio_file(path.c_str(), small, sizeof small);
  EXPECT_STREQ(small, "FLAC ");
  std::strcpy(text, "unchanged");
  // Whether notes.txt holds the garbage of an earlier test or does not exist, the result is -1 and
  // the caller's text stays untouched.
  EXPECT_EQ(describe_audio_file(fixture_path("notes.txt").c_str(), text, sizeof text), -1);
  EXPECT_STREQ(text, "unchanged");
}

TEST(CdAudioFile, WritesLittleEndianFramesPaddedToWholeSectors) {
  TempFolder folder;
  ASSERT_TRUE(SUCCEEDED(folder.create()));
  // A sector holds 588 frames of 4 bytes. The counts cover no output at all, one frame padded to a
  // sector, a full sector without padding, one frame over (two sectors), and 5000 frames, which
  // fill nine sectors (5292 frames) with 292 of padding.
  const uint32_t frame_counts[] = {0, 1, 588, 589, 5000};
  for (uint32_t frames : frame_counts) {
    SCOPED_TRACE(frames);
    std::vector<int16_t> samples(frames * 2);
    // The cast keeps the low 16 bits, so the values spread over both signs and both bytes, and a
    // swapped byte order would be noticed.
    for (uint32_t i = 0; i < frames * 2; ++i) samples[i] = static_cast<int16_t>(i * 7919 - 30000);
    File file;
    ASSERT_TRUE(SUCCEEDED(file.create(folder.file("out.pcm"))));
    CdAudioFileSink sink;
    sink.file = &file;
    EXPECT_EQ(cd_audio_file_sink(&sink, samples.data(), frames), 0);
    ASSERT_TRUE(cd_audio_file_pad(sink).ok());
    // Closed before reading back, so the comparison sees the finished file.
    file.close();
    std::vector<uint8_t> bytes = read_bytes(folder.file("out.pcm"));
    uint64_t sectors = (frames + 587) / 588;
    ASSERT_EQ(bytes.size(), sectors * CD_AUDIO_SECTOR_BYTES);
    // The count includes the padding, not just the samples handed to the sink.
    EXPECT_EQ(sink.bytes_written, bytes.size());
    for (uint32_t i = 0; i < frames * 2; ++i)
      ASSERT_EQ(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8), samples[i]);
    // The audio ends at frames * 4 bytes; the rest of the last sector must be zero, which plays as
    // silence.
    for (size_t i = frames * 4; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
  }
}

}  // namespace

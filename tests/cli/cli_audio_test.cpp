// The audio-info and decode commands of kestrila-cli, run as a user would run them.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell_command.h"
#include "support/audio_fixtures.h"
#include "platform/os/files.h"

namespace {

// Runs the command-line tool through a shell line and checks its exit code and printed text. The
// tests first write a fixture file, by libsndfile, by an external encoder or as raw bytes, then
// pass its path to the tool. Where decode succeeds, its WAV is read back with libsndfile and
// compared with what decode_all gives for the same input. Exit code 0 stands for success, 1 for a
// file that can't be used and 64 for a decode call without an output path.
CommandResult run_cli(const std::vector<std::string>& args) { return run_command(shell_line(KESTRILA_CLI, args)); }

TEST(CliAudio, AudioInfoShowsTheTrackFactsAndDuration) {
  // CD audio passes unconverted, so the counts follow directly: 88200 / 44100 is 2.00 seconds and
  // 88200 / 588 frames a sector is exactly 150 sectors.
  std::string cd = write_audio_fixture("cli_cd.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 88200, noise16);
  // The odd frame makes both roundings visible. 96001 * 44100 / 96000 is 44100.46, reported as
  // 44101 frames, and 44101 / 588 is just over 75, reported as 76 sectors.
  std::string hi = write_audio_fixture("cli_hi.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 1, 96001,
                                       [](uint64_t, uint32_t) { return 0.0; });
  std::string junk = write_bytes_fixture("cli_junk.wav", std::vector<uint8_t>(100, 9));
  struct Case {
    std::string path;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {cd, 0, "cli_cd.flac (FLAC, 44100 Hz, 2 ch, bit-perfect)\nDuration: 0:02.00 (88200 CD frames, 150 sectors)\n"},
      {hi, 0,
       "cli_hi.wav (WAV/AIFF, 96000 Hz, 1 ch, converted to 44.1 kHz stereo)\n"
       "Duration: 0:01.00 (44101 CD frames, 76 sectors)\n"},
      {junk, 1, junk + ": the file could not be opened or is damaged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CommandResult r = run_cli({"audio-info", c.path});
    EXPECT_EQ(r.exit_code, c.exit_code);
    // The whole output is compared, so an extra line fails too. A success line shows the bare file
    // name, while the error line starts with the full path as it was passed.
    EXPECT_EQ(r.out, c.out);
  }
}

// Each tag a file has is a line of its own after the duration, and a member of the JSON tags, as
// Vorbis comments (of Ogg and FLAC) and ID3v2 frames give them; a tag the file lacks has neither.
TEST(CliAudio, AudioInfoShowsTheFilesTags) {
  struct Case {
    std::string file, make;  // the tool's command line, the output file's path after it
    std::string lines, json;
  };
  const Case cases[] = {
      {"cli_tags.ogg",
       "sox -n --comment TITLE=Morning --add-comment 'ARTIST=Ana Ruiz' --add-comment 'ALBUM=Días' --add-comment "
       "'ALBUMARTIST=The Quartet' --add-comment COMPOSER=Lee --add-comment GENRE=Jazz -r 44100 -c 2 -t ogg - "
       "synth 1 sine 440 >",
       "Title: Morning\nPerformer: Ana Ruiz\nAlbum: Días\nAlbum performer: The Quartet\nComposer: Lee\nGenre: Jazz\n",
       R"({"title":"Morning","performer":"Ana Ruiz","album":"Días","album_performer":"The Quartet","composer":"Lee","genre":"Jazz"})"},
      {"cli_tags.mp3",
       "ffmpeg -v error -f lavfi -i sine=frequency=660:duration=1 -ac 2 -ar 44100 -metadata title='Say \"Hi\"' "
       "-metadata album_artist='The Quartet' -metadata composer=Lee -c:a libmp3lame -b:a 128k -f mp3 -y",
       "Title: Say \"Hi\"\nAlbum performer: The Quartet\nComposer: Lee\n",
       R"({"title":"Say \"Hi\"","album_performer":"The Quartet","composer":"Lee"})"},
      {"cli_tags.flac",
       "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -sample_fmt s16 -metadata "
       "TITLE=Morning -metadata ALBUMARTIST='The Quartet' -metadata COMPOSER=Lee -metadata GENRE=Jazz -c:a flac -f flac -y",
       "Title: Morning\nAlbum performer: The Quartet\nComposer: Lee\nGenre: Jazz\n",
       R"({"title":"Morning","album_performer":"The Quartet","composer":"Lee","genre":"Jazz"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fixture_path(c.file);
    // The quoted path is appended last, so it fills whatever place the command line leaves open:
    // the target of the closing redirection for sox, the output argument for ffmpeg. A new case
    // must end the same way.
    CommandResult made = run_command("(" + c.make + " " + shell_quote(path) + ")");
    // Stops here when an encoder is missing or fails, so that this isn't mistaken for a tag
    // reading error.
    ASSERT_EQ(made.exit_code, 0) << made.out;
    CommandResult r = run_cli({"audio-info", path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const size_t duration = r.out.find("\nDuration: ");
    ASSERT_NE(duration, std::string::npos) << r.out;
    // The search starts one past the newline that precedes Duration, so it finds the newline
    // ending that line. Everything after it must equal the expected lines, which also catches a
    // line printed for a tag the file lacks.
    EXPECT_EQ(r.out.substr(r.out.find('\n', duration + 1) + 1), c.lines);
    r = run_cli({"audio-info", "--json", path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The closing brace and newline in the pattern require tags to be the last member of the
    // object, and the object to end the line.
    EXPECT_NE(r.out.find(",\"tags\":" + c.json + "}\n"), std::string::npos) << r.out;
  }
}

TEST(CliAudio, DecodeWritesSectorPaddedCdAudioAsWav) {
  std::string in = write_audio_fixture("cli_in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48001,
                                       [](uint64_t f, uint32_t c) { return std::sin(0.01 * f + c) * 0.4; });
  std::string out = fixture_path("cli_out.wav");
  CommandResult r = run_cli({"decode", in, "--out", out});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  Decoded expected = decode_all(in);
  ASSERT_EQ(expected.frames(), 44101u);
  SF_INFO info = {};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // 76 * 588 is 44688 frames, so 587 frames of padding follow the 44101 decoded ones. The buffer
  // below is sized from this count, times two channels.
  ASSERT_EQ(info.frames, 76 * 588);
  std::vector<short> samples(static_cast<size_t>(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(f, samples.data(), info.frames), info.frames);
  sf_close(f);
  // Samples are interleaved: the first 88202 values must match decode_all exactly, with no
  // tolerance for different rounding or dither, and the remaining 1174 must be silence.
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], i < expected.samples.size() ? expected.samples[i] : 0) << "sample " << i;
}

TEST(CliAudio, FailedDecodeLeavesNoOutput) {
  // 4000 bytes of the letter A lack the fLaC signature, so the .flac extension alone must not get
  // the file accepted.
  std::string bad = write_bytes_fixture("cli_bad.flac", std::vector<uint8_t>(4000, 0x41));
  std::string out = fixture_path("cli_bad_out.wav");
  CommandResult r = run_cli({"decode", bad, "--out", out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("cli_bad.flac: the file could not be opened or is damaged"), std::string::npos) << r.out;
  EXPECT_FALSE(path_exists(out));
  // The same bad file without --out gives 64 rather than 1, so the missing argument takes
  // precedence over the unreadable stream.
  EXPECT_EQ(run_cli({"decode", bad}).exit_code, 64);
}

// What audio-info describes, decode decodes: both refuse a stream the decoder cannot take; a
// stream that ends before its stated length is an error, never a short success; BW64 (RF64 with
// its own tag) opens like RF64.
TEST(CliAudio, ProbeAndDecodeAgree) {
  std::string slow = write_audio_fixture("cli_1hz.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 2, 100, noise16);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"audio-info", slow}, {"decode", slow, "--out", fixture_path("cli_1hz_out.wav")}}) {
    CommandResult r = run_cli(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.out.find("cli_1hz.wav: unsupported stream (1 Hz, 2 channels)"), std::string::npos) << r.out;
  }

  std::string whole = write_audio_fixture("cli_whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 88200, noise16);
  std::vector<uint8_t> bytes = read_bytes(whole);
  ASSERT_GT(bytes.size(), 20000u);
  // The first third keeps STREAMINFO, which still states 88200 frames, while most of the audio is
  // gone. The size check above makes sure enough bytes remain for that.
  bytes.resize(bytes.size() / 3);
  std::string cut = write_bytes_fixture("cli_cut.flac", bytes);
  std::string out = fixture_path("cli_cut_out.wav");
  CommandResult r = run_cli({"decode", cut, "--out", out});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // The match stops at the parenthesis because the number of frames decoded before the cut depends
  // on how the encoder laid out the stream.
  EXPECT_NE(r.out.find("cli_cut.flac: the stream ends early ("), std::string::npos) << r.out;
  EXPECT_FALSE(path_exists(out));

  // Only the signature and STREAMINFO: the header promises a second, the stream has no frame.
  std::string one = write_audio_fixture("cli_one.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 44100, noise16);
  bytes = read_bytes(one);
  // 42 bytes are the 4 of the signature, the 4 of the block header and the 34 of the STREAMINFO
  // body.
  bytes.resize(42);
  std::string header_only = write_bytes_fixture("cli_header_only.flac", bytes);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"audio-info", header_only}, {"decode", header_only, "--out", out}}) {
    r = run_cli(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.out;
    EXPECT_NE(r.out.find("cli_header_only.flac: the stream ends early (0 of 44100 frames could be decoded)"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(path_exists(out));
  }

  std::string rf64 = write_audio_fixture("cli_rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, 2, 4800, noise16);
  bytes = read_bytes(rf64);
  // Confirms that the fixture really carries the RF64 tag before it is overwritten. The new tag
  // has the same length, so the sizes and offsets after it still hold.
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
  std::copy_n("BW64", 4, bytes.begin());
  std::string bw64 = write_bytes_fixture("cli_bw64.wav", bytes);
  r = run_cli({"audio-info", bw64});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // 4800 frames at 48000 Hz convert to exactly 4410, which is 7.5 sectors and so reported as 8.
  EXPECT_EQ(r.out, "cli_bw64.wav (WAV/AIFF, 48000 Hz, 2 ch, converted to 44.1 kHz stereo)\n"
                   "Duration: 0:00.10 (4410 CD frames, 8 sectors)\n");
  Decoded from_bw64 = decode_all(bw64), from_rf64 = decode_all(rf64);
  // Without this count, the comparison below would also pass if both files decoded to nothing.
  EXPECT_EQ(from_bw64.frames(), 4410u);
  EXPECT_EQ(from_bw64.samples, from_rf64.samples);
}

}  // namespace

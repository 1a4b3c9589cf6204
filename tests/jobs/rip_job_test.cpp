// Rip: an audio CD burnt from tagged WAV files is read back with READ CD into WAV and FLAC files
// whose samples are the burnt ones and whose names and tags come from the disc's CD-TEXT; a track
// list; an unreadable sector that fails the rip naming its LBA; files already there left alone.
#include <filesystem>

#include "audio/audio_file_writer.h"
#include "jobs/jobs.h"
#include "support/audio_fixtures.h"
#include "support/writers_fixture.h"

namespace {

class RipJob : public WriterTest {
 protected:
  // A WAV of sectors whole CD sectors of noise with the tags, written by the rip's own writer.
  std::string tagged_wav(const std::string& name, uint32_t sectors, const AudioTags& tags) {
    std::vector<uint8_t> bytes(size_t(sectors) * 2352);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
      const auto sample = static_cast<uint16_t>(noise16(i / 2, i % 2) * 32768.0);
      bytes[2 * i] = uint8_t(sample), bytes[2 * i + 1] = uint8_t(sample >> 8);
    }
    const std::string path = temp_.file(name);
    File file;
    EXPECT_EQ(S_OK, file.create(path));
    AudioFileWriter writer;
    EXPECT_TRUE(writer.open(file.fd(), path, AudioFileFormat::wav, tags, 0).ok());
    EXPECT_TRUE(writer.write_cd_frames(bytes.data(), sectors * 588).ok());
    EXPECT_TRUE(writer.finish().ok());
    return path;
  }
  // Two tracks burnt with an album title and performer; their source files.
  std::vector<std::string> burn(const RecorderInfo& r) {
    std::vector<std::string> files = {tagged_wav("one.wav", 375, {"One/Two", "Ann", "", "", "", ""}),
                                      tagged_wav("two.wav", 300, {"Zwei", "", "", "", "", ""})};
    BurnOptions options;
    options.eject_when_done = 0;
    options.album_title = "Album X";
    options.album_performer = "Band";
    EXPECT_EQ(JOB_OK, audio_cd_job(&r, files, &options, &rc_.ctx)) << rc_.all();
    rc_.lines.clear();
    return files;
  }
  JobResult rip(const RecorderInfo& r, const std::string& out, RipOptions options = {}) {
    std::filesystem::create_directories(out);
    return rip_job(&r, out.c_str(), &options, &rc_.ctx);
  }
  static std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RipJob, TracksComeBackWithTheBurntSamplesNamedAndTaggedFromCdText) {
  RecorderInfo r = add_recorder("cd-r");
  std::vector<std::string> sources = burn(r);
  const std::string out = temp_.file("wav");
  ASSERT_EQ(JOB_OK, rip(r, out)) << rc_.all();
  ASSERT_EQ(listing(out), (std::vector<std::string>{"01 - One_Two.wav", "02 - Zwei.wav"}));
  const struct {
    std::string file, title, performer;
    size_t source;
  } expected[] = {{out + "/01 - One_Two.wav", "One/Two", "Ann", 0}, {out + "/02 - Zwei.wav", "Zwei", "Band", 1}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    Decoded ripped = decode_all(e.file), burnt = decode_all(sources[e.source]);
    ASSERT_EQ(0, ripped.result) << ripped.error;
    EXPECT_EQ(burnt.frames(), ripped.frames());
    EXPECT_TRUE(burnt.samples == ripped.samples) << "the samples differ";
    AudioTags tags;
    ASSERT_TRUE(audio_probe(e.file.c_str(), nullptr, nullptr, &tags).ok());
    EXPECT_EQ(tags.title, e.title);
    EXPECT_EQ(tags.performer, e.performer);
    EXPECT_EQ(tags.album, "Album X");
  }
  EXPECT_TRUE(rc_.logged("2 track(s) ripped into " + out)) << rc_.all();

  // FLAC of a track list.
  const std::string flac = temp_.file("flac");
  RipOptions second;
  second.flac = true;
  second.tracks = {2};
  ASSERT_EQ(JOB_OK, rip(r, flac, second)) << rc_.all();
  ASSERT_EQ(listing(flac), std::vector<std::string>{"02 - Zwei.flac"});
  EXPECT_TRUE(decode_all(flac + "/02 - Zwei.flac").samples == decode_all(sources[1]).samples);

  // A second rip into the same folder leaves the files there as they are, and a track the disc
  // does not have is refused, both before anything is read.
  const std::vector<uint8_t> before = read_file(expected[0].file);
  EXPECT_EQ(JOB_FAILED, rip(r, out));
  EXPECT_TRUE(rc_.logged(expected[0].file + " already exists; rip into another folder or move it away.")) << rc_.all();
  EXPECT_EQ(before, read_file(expected[0].file));
  RipOptions missing;
  missing.tracks = {3};
  EXPECT_EQ(JOB_UNSUITABLE_DISC, rip(r, temp_.file("none"), missing));
  EXPECT_TRUE(rc_.logged_part("has no audio track 3.")) << rc_.all();
  EXPECT_TRUE(listing(temp_.file("none")).empty());
}

TEST_F(RipJob, AnUnreadableSectorFailsTheRipNamingItsLba) {
  RecorderInfo r = add_recorder("cd-r");
  (void)burn(r);  // the sources are not compared here
  const uint32_t bad = disc(r).tracks.at(1).start + 100;
  drive(r)->fault_unreadable(bad);
  const std::string out = temp_.file("out");
  EXPECT_EQ(JOB_FAILED, rip(r, out));
  EXPECT_TRUE(rc_.logged("Unreadable sector at LBA " + std::to_string(bad) + " in track 2 (read 4 times; sense 03/11/00).",
                         LOG_ERROR))
      << rc_.all();
  EXPECT_FALSE(rc_.logged_part("ripped into")) << rc_.all();
  // the first track was read whole and stays; nothing of the second, no temporary file
  EXPECT_EQ(listing(out), std::vector<std::string>{"01 - One_Two.wav"});
}

TEST_F(RipJob, ADiscWithoutAudioIsRefused) {
  RecorderInfo r = add_recorder("cd-r");
  EXPECT_EQ(JOB_UNSUITABLE_DISC, rip(r, temp_.file("blank")));
  EXPECT_TRUE(rc_.logged("There is no audio CD in " + r.display_name + " (the disc is blank).")) << rc_.all();
}

}  // namespace

// Disc prompts, copies, verification and the burn image job's routes, against virtual recorders.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobs/data_burn.h"
#include "jobs/disc_prompts.h"
#include "jobs/jobs.h"
#include "jobs/verify.h"
#include "mmc/dvd_writer.h"
#include "support/writers_fixture.h"

namespace {

// A source over bytes in memory (whole sectors).
struct MemorySource {
  std::vector<uint8_t> bytes;
  SectorSource source;
  // The source keeps a pointer to this object in its context, so a MemorySource must stay where it
  // was built and outlive each job that reads it; a copy would still read through the original.
  // Sector contents depend on the seed and the sector number, so two sources with the same seed
  // agree over their common length. The longer sources of the verify test rely on that.
  explicit MemorySource(uint32_t sectors, uint32_t seed = 1) : bytes(size_t{sectors} * 2048) {
    for (uint32_t s = 0; s < sectors; ++s) PatternSource::fill(seed, s, bytes.data() + size_t{s} * 2048);
    source.context = this;
    source.sector_count = sectors;
    // There is no range check here: the caller must keep first + count within sector_count, or
    // memcpy reads past the vector. The result 0 reports success.
    source.read = [](void* context, uint32_t first, uint32_t count, void* buffer) {
      auto* self = static_cast<MemorySource*>(context);
      std::memcpy(buffer, self->bytes.data() + size_t{first} * 2048, size_t{count} * 2048);
      return 0;
    };
  }
};

class BurnJobsTest : public WriterTest {
 protected:
  // A DVD+R holding the source's sectors.
  RecorderInfo written_dvd(const SectorSource& source) {
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed write therefore still hands back the recorder, and the
    // test goes on.
    RecorderInfo r = add_recorder("dvd+r");
    WriterOptions options;
    EXPECT_EQ(JOB_OK, dvd_write(r.unique_id, &source, &options, &rc_.ctx)) << rc_.all();
    // The log of the preparing write is dropped so that later checks see only the lines of the
    // operation under test.
    rc_.lines.clear();
    return r;
  }
  // Returns the full path, while the file sits directly in the temporary folder. A cue sheet
  // written the same way can therefore name its data file without a folder.
  std::string write_image(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = temp_.file(name);
    EXPECT_TRUE(SUCCEEDED(write_file_atomically(path, bytes.data(), bytes.size())));
    return path;
  }
};

TEST_F(BurnJobsTest, PromptForDiscTexts) {
  RecorderInfo r = add_recorder("dvd-r", true);  // no changer: the user inserts the disc
  MediaStatus status;
  struct Case { int copy, copies; const char* text; } cases[] = {
      {1, 1, "No disc found. Please insert a blank disc."},
      {2, 3, "Please insert a blank disc for copy 2 of 3."},
  };
  // The prompts are cleared in each round so that the count of one belongs to that case alone. A
  // declined prompt must end the job as cancelled, not as an unsuitable disc.
  for (const auto& c : cases) {
    rc_.prompts.clear();
    rc_.answer = nullptr;  // the user declines
    EXPECT_EQ(JOB_CANCELLED, prompt_for_disc(r, &status, c.copy, c.copies, &rc_.ctx));
    ASSERT_EQ(1u, rc_.prompts.size());
    EXPECT_EQ(c.text, rc_.prompts[0]);
  }
  // Without a prompt callback the question is the error.
  JobContext silent = rc_.ctx;
  // Only the copy loses its callback, so rc_.ctx can still prompt further down. The copy logs to
  // the same place, which is why the error is looked up in rc_.
  silent.prompt = nullptr;
  EXPECT_EQ(JOB_UNSUITABLE_DISC, prompt_for_disc(r, &status, 1, 1, &silent));
  EXPECT_TRUE(rc_.logged("No disc found. Please insert a blank disc.", LOG_ERROR));
  // A disc inserted while the question is open is found after the answer and a 2 s pause; a
  // drive still empty after the answer is asked about again.
  rc_.prompts.clear();
  // The first answer leaves the drive empty and so leads to a second question; the second answer
  // inserts the disc. Two answers with a pause of 2 s after each make the 4000 ms checked below.
  int answers = 0;
  rc_.answer = [&](const std::string&) {
    if (++answers == 2) insert_blank(r, "disc-0001");
    return 1;
  };
  uint64_t slept = clock_.slept_ms();
  EXPECT_EQ(JOB_OK, prompt_for_disc(r, &status, 1, 1, &rc_.ctx));
  EXPECT_EQ(2u, rc_.prompts.size());
  EXPECT_EQ(4000u, clock_.slept_ms() - slept);
  EXPECT_EQ(1, status.present);
  EXPECT_EQ(2u, status.family);
  // Cancel is honoured before asking.
  set_tray(r, "");
  // The drive is empty again, so without the cancel a third question would follow. The prompts
  // were not cleared, and the count staying at 2 shows that none was asked.
  rc_.cancel = 1;
  EXPECT_EQ(JOB_CANCELLED, prompt_for_disc(r, &status, 1, 1, &rc_.ctx));
  EXPECT_EQ(2u, rc_.prompts.size());
}

// On a recorder with a changer the answer to a prompt loads a blank disc, and so does the step
// between copies; the last copy stays on the tray and is found again.
TEST_F(BurnJobsTest, ChangerAnswersPromptsAndChangesDiscsBetweenCopies) {
  MemorySource source(64);
  RecorderInfo r = written_dvd(source.source);
  const std::string written = disc(r).name;
  // The answer only says yes and inserts nothing itself, so the new disc seen below must come from
  // the changer.
  rc_.answer = [](const std::string&) { return 1; };
  // The condition reads the disc anew at each call. The written disc fails it, one prompt is
  // answered, and the blank disc then in the drive passes.
  EXPECT_EQ(JOB_OK, prompt_for_writable_disc_loop(r.unique_id, [&] { return disc(r).status == DiscState::blank; }, 1, 1,
                                                  &rc_.ctx));
  EXPECT_EQ(1u, rc_.prompts.size());
  const std::string fresh = disc(r).name;
  EXPECT_NE(written, fresh);
  // This is copy 1 of 2, so a further copy follows and the drive must hold another blank disc
  // afterwards, although the last argument is false here and true in the call for copy 2.
  finish_copy(r, 1, 2, false, &rc_.ctx);
  EXPECT_NE(fresh, disc(r).name) << "the next copy gets a new blank disc";
  EXPECT_EQ(DiscState::blank, disc(r).status);
  const std::string second = disc(r).name;
  finish_copy(r, 2, 2, true, &rc_.ctx);
  EXPECT_EQ(second, disc(r).name) << "the last disc is ejected, and found again";
  set_tray(r, written);
  // The written disc meets this condition at the first check. Had a prompt been asked, its answer
  // would have loaded a blank disc and the name below would differ.
  EXPECT_EQ(JOB_OK, prompt_for_writable_disc_loop(r.unique_id, [&] { return disc(r).status != DiscState::blank; }, 1, 1,
                                                  &rc_.ctx));
  EXPECT_EQ(written, disc(r).name) << "no prompt, no change";
}

TEST_F(BurnJobsTest, PromptForWritableDisc) {
  int checks = 0;
  rc_.answer = [](const std::string&) { return 1; };
  uint64_t slept = clock_.slept_ms();
  // The condition fails on its first call and holds on the second, so exactly one prompt and one
  // pause of 1500 ms lie between them.
  EXPECT_EQ(JOB_OK, prompt_for_writable_disc_loop("", [&] { return ++checks == 2; }, 1, 1, &rc_.ctx));
  ASSERT_EQ(1u, rc_.prompts.size());
  EXPECT_EQ("No writable disc found. Please insert a blank or appendable disc.", rc_.prompts[0]);
  EXPECT_EQ(1500u, clock_.slept_ms() - slept);
  rc_.answer = nullptr;
  EXPECT_EQ(JOB_CANCELLED, prompt_for_writable_disc_loop("", [] { return false; }, 2, 4, &rc_.ctx));
  // The prompt of the first part is still in the list, so the text of this one is taken from the
  // end.
  EXPECT_EQ("Please insert a writable disc for copy 2 of 4.", rc_.prompts.back());
}

// Two copies on a drive without a changer: a prompt before each, a verify after each, the first
// disc ejected before the second prompt and the second left in the drive.
TEST_F(BurnJobsTest, CopiesWithPromptsVerifyAndEjects) {
  RecorderInfo r = add_recorder("dvd-r", true);
  MemorySource data(700);
  // The disc to insert is chosen by the copy number in the question, so a prompt with the wrong
  // number would put the wrong disc in the drive and fail the name and content checks below.
  rc_.answer = [&](const std::string& text) {
    insert_blank(r, text.find("copy 1") != std::string::npos ? "disc-0001" : "disc-0002");
    return 1;
  };
  BurnOptions options;
  options.copies = 2;
  options.verify = VERIFY_FULL;
  options.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, dvd_image_burn(r, &data.source, nullptr, 0, &options, &rc_.ctx)) << rc_.all();
  ASSERT_EQ(2u, rc_.prompts.size());
  EXPECT_EQ("Please insert a blank disc for copy 1 of 2.", rc_.prompts[0]);
  EXPECT_EQ("Please insert a blank disc for copy 2 of 2.", rc_.prompts[1]);
  EXPECT_TRUE(rc_.logged("=== Copy 2 of 2 ==="));
  // Matching lines are counted because finding the text once would not show that both copies were
  // verified.
  int verified = 0;
  for (const auto& line : rc_.lines) verified += line.second == "Verify OK: the disc matches the source exactly.";
  EXPECT_EQ(2, verified);
  EXPECT_EQ("disc-0002", disc(r).name) << "the last copy stays in the drive";
  for (const char* name : {"disc-0001", "disc-0002"}) {
    auto bytes = read_file(path_join(folder(r), std::string(name) + ".iso"));
    // The 700 sectors are written in blocks of 16, the DVD error correction block, so the disc
    // image grows to 44 x 16 = 704 sectors. Only the first 700 are compared with the source below.
    ASSERT_EQ(size_t{704} * 2048, bytes.size()) << name;
    EXPECT_EQ(0, std::memcmp(bytes.data(), data.bytes.data(), data.bytes.size())) << name;
  }
  EXPECT_TRUE(rc_.logged("Operation successfully completed."));
}

TEST_F(BurnJobsTest, VerifyMismatchOnTheFirstCopyEndsTheJob) {
  RecorderInfo r = add_recorder("dvd+r");
  // The fault is set before the burn but does not stop the write; it shows when the disc is read
  // back. The zeros put in place of sector 5 differ from the pattern, which gives the one
  // mismatch.
  drive(r)->fault_unreadable(5);
  MemorySource data(64);
  BurnOptions options;
  options.copies = 2;
  options.verify = VERIFY_QUICK;
  EXPECT_EQ(JOB_VERIFY_MISMATCH, dvd_image_burn(r, &data.source, nullptr, 0, &options, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Unreadable sector at LBA 5 (filled with zeros).", LOG_WARNING));
  EXPECT_TRUE(rc_.logged("Verify FAILED: 1 sector(s) differ (first at LBA 5).", LOG_ERROR));
  EXPECT_FALSE(rc_.logged("=== Copy 2 of 2 ==="));
}

TEST_F(BurnJobsTest, VerifyComparesEverySectorAndCountsWhatTheDiscLacks) {
  MemorySource data(600);
  RecorderInfo r = written_dvd(data.source);
  EXPECT_EQ(JOB_OK, verify_disc(r, &data.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Verifying 600 sectors..."));

  // One bit is flipped in the source instead of on the disc, so the same disc serves the following
  // cases, which bring sources of their own.
  data.bytes[size_t{547} * 2048 + 100] ^= 1;
  EXPECT_EQ(JOB_VERIFY_MISMATCH, verify_disc(r, &data.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Verify FAILED: 1 sector(s) differ (first at LBA 547).", LOG_ERROR));

  // The first 600 sectors equal those on the disc, so only sectors 600 to 619 count as different:
  // 620 - 600 = 20.
  MemorySource longer(620);
  EXPECT_EQ(JOB_VERIFY_MISMATCH, verify_disc(r, &longer.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Disc reports 600 sectors, source has 620; comparing what is available.", LOG_WARNING));
  EXPECT_TRUE(rc_.logged("Verify FAILED: 20 sector(s) differ (first at LBA 600).", LOG_ERROR));

  MemorySource much_longer(1200);  // the disc ends inside the first chunk, the second is missing
  EXPECT_EQ(JOB_VERIFY_MISMATCH, verify_disc(r, &much_longer.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Verify FAILED: 600 sector(s) differ (first at LBA 600).", LOG_ERROR));

  // A source without sectors has nothing to compare and passes, even though the disc holds 600.
  MemorySource none(0);
  EXPECT_EQ(JOB_OK, verify_disc(r, &none.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Verifying 0 sectors..."));

  // An unreadable sector is not confirmed by zeros in the source.
  MemorySource zeros_at_9(600);
  // The disc is burned with a sector of zeros, the same content that stands in for an unreadable
  // sector. A plain comparison would find no difference, so the failure has to come from the read
  // error itself, and the log line counts unreadable sectors instead of differing ones.
  std::memset(zeros_at_9.bytes.data() + size_t{9} * 2048, 0, 2048);
  RecorderInfo holey = written_dvd(zeros_at_9.source);
  drive(holey)->fault_unreadable(9);
  EXPECT_EQ(JOB_VERIFY_MISMATCH, verify_disc(holey, &zeros_at_9.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Verify FAILED: 1 sector(s) of the disc could not be read.", LOG_ERROR));
}

TEST_F(BurnJobsTest, VerifyImageFilePadsTheLastSector) {
  MemorySource data(4);
  // The fourth sector keeps 5 bytes of pattern and 2043 zeros, which is what a file of 3 x 2048 +
  // 5 = 6149 bytes looks like once padded to whole sectors. The file below is cut at exactly that
  // length.
  std::memset(data.bytes.data() + 3 * 2048 + 5, 0, 2048 - 5);
  RecorderInfo r = written_dvd(data.source);
  std::vector<uint8_t> file(data.bytes.begin(), data.bytes.begin() + 3 * 2048 + 5);
  EXPECT_EQ(JOB_OK, verify_image_file(r, write_image("short.iso", file), &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Verifying 4 sectors..."));
  EXPECT_EQ(JOB_FAILED, verify_image_file(r, temp_.file("missing.iso"), &rc_.ctx));
  EXPECT_TRUE(rc_.logged_part("Opening \"" + temp_.file("missing.iso") + "\" to verify the disc failed: No such file"));
}

TEST_F(BurnJobsTest, CancelWhileWaitingForTheVolumeSkipsVerification) {
  RecorderInfo r = add_recorder("dvd-r", true);
  MemorySource data(4);
  rc_.cancel = 1;
  // The drive is empty and the cancel is already set. The result expected here is JOB_FAILED, not
  // JOB_CANCELLED, so a caller cannot tell this case from the return code.
  EXPECT_EQ(JOB_FAILED, verify_disc(r, &data.source, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("The disc did not become readable; verification skipped.", LOG_ERROR));
}

TEST_F(BurnJobsTest, BurnImageRoutes) {
  MemorySource data(640);
  std::string iso = write_image("data.iso", data.bytes);
  BurnOptions options;
  options.eject_when_done = 0;

  // The recorder is null: a missing image must be reported before the job makes any use of the
  // recorder.
  EXPECT_EQ(JOB_FAILED, burn_image_job(nullptr, temp_.file("nothing.iso").c_str(), &options, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Image not found: " + temp_.file("nothing.iso"), LOG_ERROR));

  // Default options: the system's data writer.
  RecorderInfo dvd = add_recorder("dvd+r");
  EXPECT_EQ(JOB_OK, burn_image_job(&dvd, iso.c_str(), &options, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Image: " + iso + " (ISO, 1 track)"));
  EXPECT_TRUE(rc_.logged("Burning to " + dvd.display_name));
  EXPECT_TRUE(rc_.logged("Writing..."));
  EXPECT_EQ(DiscState::complete, disc(dvd).status);

  // A layer break on a single-layer DVD+R goes the same way; on a DVD+R DL to the own writer.
  options.layer_break = LAYER_BREAK_AUTO;
  RecorderInfo single = add_recorder("dvd+r");
  // The DVD+R burn above logged the same "Writing..." line, so the log is emptied here; otherwise
  // the check below would pass on the old line.
  rc_.lines.clear();
  EXPECT_EQ(JOB_OK, burn_image_job(&single, iso.c_str(), &options, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing..."));
  rc_.lines.clear();
  RecorderInfo dl = add_recorder("dvd+r-dl");
  ASSERT_EQ(JOB_OK, burn_image_job(&dl, iso.c_str(), &options, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing with Kestrila's own DVD writer."));
  bool balanced = false;
  // The job picks the address itself, so only the start of the line is matched, including its
  // leading space. The range checks below then require a break strictly between 0 and 640, which
  // leaves data on both layers.
  for (const auto& [level, text] : rc_.lines)
    balanced |= level == LOG_INFO && text.rfind(" Layer break set to LBA ", 0) == 0;
  EXPECT_TRUE(balanced) << rc_.all();
  EXPECT_TRUE(disc(dl).layer0_fixed);
  EXPECT_GT(disc(dl).layer0, 0u);
  EXPECT_LT(disc(dl).layer0, 640u);

  // Simulation on a CD-R: the one-track image disc-at-once, nothing written, no eject.
  rc_.lines.clear();
  options.layer_break = 0;
  options.simulate = 1;
  // Ejecting is asked for on purpose. An eject would make the changer load the next disc, so
  // finding disc-0001 still in the drive shows that the simulation ignored the option.
  options.eject_when_done = 1;
  RecorderInfo cd = add_recorder("cd-r");
  ASSERT_EQ(JOB_OK, burn_image_job(&cd, iso.c_str(), &options, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing the data disc-at-once with Kestrila's own writer."));
  EXPECT_TRUE(rc_.logged("Simulation succeeded - the real burn should work with these settings."));
  EXPECT_EQ("disc-0001", disc(cd).name);
  EXPECT_EQ(DiscState::blank, disc(cd).status);

  // Simulation on a Blu-ray is impossible.
  RecorderInfo bd = add_recorder("bd-r");
  EXPECT_EQ(JOB_UNSUITABLE_DISC, burn_image_job(&bd, iso.c_str(), &options, &rc_.ctx));
  EXPECT_TRUE(rc_.logged(
      "BD-R: simulation and overburning are not possible on this disc type (Blu-ray has no test-write mode). "
      "Untick them to burn normally.",
      LOG_ERROR))
      << rc_.all();
}

TEST_F(BurnJobsTest, CdImageNeedsACd) {
  std::vector<uint8_t> audio(size_t{300} * 2352, 0x11);
  write_image("audio.bin", audio);
  std::string cue = "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::string cue_path = write_image("audio.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
  RecorderInfo dvd = add_recorder("dvd-r");
  BurnOptions options;
  EXPECT_EQ(JOB_UNSUITABLE_DISC, burn_image_job(&dvd, cue_path.c_str(), &options, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("Image: " + cue_path + " (CUE, 1 track)"));
  EXPECT_TRUE(rc_.logged_part("it needs a CD-R or CD-RW, but the disc is DVD-R"));
  // 0x2A is the SCSI WRITE(10) command. None may have reached the drive, so the refusal came
  // before any writing.
  EXPECT_EQ(0, count_ops(dvd, 0x2A));
}

}  // namespace

namespace {

// CD image copies: a simulation never ejects, so both simulated copies meet the same disc; real
// copies eject all but the last when "eject when done" is off.
TEST_F(BurnJobsTest, CdImageCopiesAndEjects) {
  std::vector<uint8_t> audio(size_t{300} * 2352);
  // The values wrap at 256 and repeat every 256 bytes. A sector of 2352 bytes is no multiple of
  // that, so neighbouring sectors differ: sector 0 starts with 0 and sector 1 with 2352 x 7 mod
  // 256 = 80. A shifted or repeated sector would show.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
  write_image("copies.bin", audio);
  std::string cue = "FILE \"copies.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::string cue_path = write_image("copies.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
  // written_status is the number behind the DiscState expected on the disc left in the drive. A
  // simulation leaves disc-0001 there for both copies; a real burn ejects it after copy 1 and ends
  // with disc-0002.
  struct Case { uint32_t simulate; const char* last_disc; int written_status; } cases[] = {
      {1, "disc-0001", 0},
      {0, "disc-0002", 2},
  };
  for (const auto& c : cases) {
    RecorderInfo r = add_recorder("cd-r");
    BurnOptions options;
    options.copies = 2;
    options.simulate = c.simulate;
    options.eject_when_done = 0;
    ASSERT_EQ(JOB_OK, burn_image_job(&r, cue_path.c_str(), &options, &rc_.ctx)) << rc_.all();
    EXPECT_EQ(c.last_disc, disc(r).name) << "simulate " << c.simulate;
    EXPECT_EQ(c.written_status, int(disc(r).status));
    if (!c.simulate) {
      auto first = read_file(path_join(folder(r), "disc-0001.bin"));
      EXPECT_EQ(audio, first);
      EXPECT_EQ(audio, read_file(path_join(folder(r), "disc-0002.bin")));
    }
  }
}

}  // namespace

namespace {

// A 16-bit stereo 44.1 kHz WAVE file of the given frames.
std::vector<uint8_t> wave_file(const std::vector<uint8_t>& pcm) {
  // RIFF stores its numbers with the lowest byte first, whatever the byte order of the machine.
  auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 8 + 16 for the format
  // chunk and 8 for the data header make 36. The 470400 bytes of the test below give 470436.
  le32(out, static_cast<uint32_t>(36 + pcm.size()));
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  le32(out, 16);
  // The fields in order: format 1 (PCM), 2 channels, 0xAC44 = 44100 frames per second, 0x2B110 =
  // 176400 bytes per second, 4 bytes per frame and 16 bits per sample.
  const uint8_t fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  out.insert(out.end(), fmt, fmt + 16);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  // The samples must be whole frames of 4 bytes. An odd length would call for a RIFF padding byte,
  // which is not written here.
  le32(out, static_cast<uint32_t>(pcm.size()));
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

// The audio files of a cue sheet are decoded into a private temporary folder, written from there
// and removed; a cancel during decoding ends the job before any disc is touched.
TEST_F(BurnJobsTest, CdImageWithAudioFilesDecodesWritesAndCleansUp) {
  std::vector<uint8_t> pcm(size_t{200} * 2352);
  // The i >> 9 term shifts the pattern by one every 512 bytes, so it does not simply repeat every
  // 256 bytes and misplaced audio is noticed.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  write_image("song.wav", wave_file(pcm));
  std::string cue = "FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::string cue_path = write_image("song.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
  std::string tmp = temp_.file("tmp");
  ::mkdir(tmp.c_str(), 0700);
  const char* previous = std::getenv("TMPDIR");
  // The value is copied before setenv, which may invalidate the pointer getenv returned. From here
  // on, previous only tells whether the variable was set at all.
  std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::vector<DirEntry> left;

  RecorderInfo r = add_recorder("cd-r");
  BurnOptions options;
  // The cancel is set before the job starts. The same recorder and its untouched disc then serve
  // the real burn once the flag is reset.
  rc_.cancel = 1;
  EXPECT_EQ(JOB_CANCELLED, burn_image_job(&r, cue_path.c_str(), &options, &rc_.ctx));
  EXPECT_EQ(0, count_ops(r, 0x2A));
  rc_.cancel = 0;
  options.eject_when_done = 0;
  EXPECT_EQ(JOB_OK, burn_image_job(&r, cue_path.c_str(), &options, &rc_.ctx)) << rc_.all();
  // The disc must hold the bare samples, without the 44 header bytes of the WAVE file.
  EXPECT_EQ(pcm, read_file(path_join(folder(r), "disc-0001.bin")));
  // The folder is listed once after both runs, so leftovers of the cancelled decoding would show
  // here as well as those of the completed burn.
  ASSERT_EQ(S_OK, list_directory(tmp, left));
  EXPECT_TRUE(left.empty()) << left.size() << " entries left in the temporary folder";

  if (previous) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace

namespace {

// How the layer break of each copy is settled before the DVD writer runs.
TEST_F(BurnJobsTest, LayerBreakIsSettledPerDisc) {
  MemorySource data(64);
  // The cell starts lie around the middle of the 64 sectors. The automatic choice takes 32, which
  // puts 32 sectors on each layer, the 50.0% each in the expected line.
  const uint32_t cells[] = {16, 32, 48};
  // The first two rows ask for a break the disc cannot take: the burn still succeeds with a
  // warning and the disc's own layout. The last two set it, automatically at a cell or at the
  // given sector, where 48 leaves 64 - 48 = 16 sectors for layer 1.
  struct Case {
    const char* type;
    int layer_break;
    bool fixed;
    bool with_cells;
    const char* line;
    int level;
    uint32_t layer0;  // 0: the disc's own
  } cases[] = {
      {"dvd+r", LAYER_BREAK_AUTO, false, false,
       "A layer break can only be chosen on DVD+R DL discs; using the disc's layout.", LOG_WARNING, 0},
      {"dvd+r-dl", 2000000, true, false, "This DVD+R DL disc no longer allows changing the layer break.", LOG_WARNING,
       0},
      {"dvd+r-dl", LAYER_BREAK_AUTO, false, true,
       "Layer break at a cell boundary: LBA 32 (layer 0 50.0%, layer 1 50.0%).", LOG_INFO, 32},
      {"dvd+r-dl", 48, false, false, "Layer break set: layer 0 = 48 sectors, layer 1 = 16 sectors.", LOG_INFO, 48},
  };
  for (const auto& c : cases) {
    rc_.lines.clear();
    RecorderInfo r = add_recorder(c.type);
    if (c.fixed) set_disc_field(r, "disc-0001", "layer0_fixed", "1");
    // Read before the burn, because a successful layer break changes the disc's value. It is the
    // expected result in the rows whose layer0 is 0.
    uint32_t own_layer0 = disc(r).layer0;
    BurnOptions options;
    options.layer_break = c.layer_break;
    options.eject_when_done = 0;
    ASSERT_EQ(JOB_OK, dvd_image_burn(r, &data.source, c.with_cells ? cells : nullptr, c.with_cells ? 3 : 0, &options,
                                     &rc_.ctx))
        << c.type << "\n" << rc_.all();
    EXPECT_TRUE(rc_.logged(c.line, c.level)) << c.line << "\n" << rc_.all();
    EXPECT_EQ(c.layer0 ? c.layer0 : own_layer0, disc(r).layer0) << c.line;
  }
}

#ifdef KESTRILA_THROUGH_SGIO
// A drive that refuses exclusive access is named in the log with its reason, not only its errno.
TEST_F(BurnJobsTest, AWriteRefusedByTheDriveLogsItsReason) {
  MemorySource data(640);
  std::string iso = write_image("data.iso", data.bytes);
  BurnOptions options;
  options.eject_when_done = 0;
  RecorderInfo dvd = add_recorder("dvd+r");
  // The line follows the format of Linux's mountinfo: the mount point is the fifth field and the
  // device stands after the dash and the file system type. It carries this recorder's id, so the
  // job can match the mount to the drive.
  sg_->set_mountinfo("40 22 11:0 / /media/ana/DISC ro - iso9660 " + dvd.unique_id + " ro\n");
  EXPECT_NE(JOB_OK, burn_image_job(&dvd, iso.c_str(), &options, &rc_.ctx));
  EXPECT_TRUE(rc_.logged_part("the disc in " + dvd.unique_id + " is mounted on /media/ana/DISC: unmount it first"))
      << rc_.all();
}
#endif

}  // namespace

// The eraser and the track-at-once audio writer against virtual recorders: erasing a used CD-RW,
// refusing a DVD+RW, the track-at-once event texts and cancel, and three audio files (WAV, MP3,
// 48 kHz FLAC made by sox and ffmpeg) burnt track-at-once and read back from the BIN/CUE export.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/cd_text.h"
#include "imapi/progress_events.h"
#include "jobs/jobs.h"
#include "platform/imapi2/format_events.h"
#include "support/writers_fixture.h"

namespace {

using Report = RecordedProgress;

// These tests run the erase and audio CD jobs on virtual recorders and check the log, the progress
// reports and the resulting disc. The fixture passes the jobs its own context: log lines go on to
// rc_, where logged() finds them, while progress is collected in reports_ and handed to an
// optional per-test hook, which can cancel a job midway. Audio files are made on the spot by sox
// and ffmpeg, so those tools must be installed, as must cd-info for the read-back. Lines and
// reports pile up across jobs, so a test that runs several clears them in between.
class EraseAudioTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    // The base SetUp runs before this copy is taken. Members not replaced below keep what rc_ put
    // there, which is how setting rc_.cancel still reaches a job that runs with ctx_.
    ctx_ = rc_.ctx;
    ctx_.user_data = this;
    // Lambdas used as plain function pointers cannot capture, so the fixture arrives through
    // user_data.
    ctx_.log = [](void* user, int level, const char* text) {
      static_cast<EraseAudioTest*>(user)->rc_.lines.emplace_back(level, text);
    };
    ctx_.prompt = nullptr;
    ctx_.progress = [](void* user, int phase, double percent, int elapsed, int remaining, const char* text) {
      auto* self = static_cast<EraseAudioTest*>(user);
      // The report is stored before the hook runs, so the hook sees it as the last entry. A null
      // text is kept as an empty string.
      self->reports_.push_back({phase, percent, elapsed, remaining, text ? text : ""});
      if (self->on_report_) self->on_report_(self->reports_.back());
    };
  }
  // A recorder whose disc holds a closed data session.
  RecorderInfo used(const std::string& type) {
    RecorderInfo r = add_recorder(type);
    std::vector<uint8_t> bytes(size_t{400} * 2048, 0x5A);
    std::string iso = temp_.file("used.iso");
    EXPECT_TRUE(SUCCEEDED(write_file_atomically(iso, bytes.data(), bytes.size())));
    BurnOptions options;
    // The disc has to stay in the drive for the job under test.
    options.eject_when_done = 0;
    EXPECT_EQ(JOB_OK, burn_image_job(&r, iso.c_str(), &options, &ctx_)) << rc_.all();
    // Forget the preparing burn, so that a test finds only lines and reports of its own job.
    rc_.lines.clear();
    reports_.clear();
    return r;
  }
  // The quoted path is appended to the command, so the command must end where an output name
  // belongs: after a redirection for sox, after the last option for ffmpeg. A failing tool is
  // reported, but the path is returned all the same.
  std::string make(const std::string& name, const std::string& command) {
    std::string path = temp_.file(name);
    // In a subshell, so the tool's warnings do not end up in the file after its stream.
    CommandResult made = run_command("(" + command + " " + shell_quote(path) + ")");
    EXPECT_EQ(0, made.exit_code) << made.out;
    return path;
  }

  JobContext ctx_;
  std::vector<Report> reports_;
  // Empty unless a test sets it. It runs inside the job's progress call, so a cancel set there is
  // in place when that call returns.
  std::function<void(const Report&)> on_report_;
};

TEST_F(EraseAudioTest, QuickAndFullEraseOfRewritables) {
  for (const auto& [type, full] : {std::pair{"cd-rw", 0u}, std::pair{"dvd-rw", 1u}}) {
    SCOPED_TRACE(type);
    RecorderInfo r = used(type);
    // A drive that stays busy for some polls gives the job a chance to read and report progress
    // before the erase ends.
    drive(r)->set_busy_polls_after_operation(3);
    ASSERT_EQ(JOB_OK, erase_job(&r, full, &ctx_)) << rc_.all();
    EXPECT_TRUE(rc_.logged(std::string(full ? "Full" : "Quick") + " erase started on " + r.display_name));
    EXPECT_TRUE(rc_.logged("Erase complete."));
    bool erasing = false;
    // One erasing report with a percentage of zero or more is enough; negative values do not
    // count.
    for (const auto& report : reports_) erasing |= report.phase == PHASE_ERASING && report.percent >= 0;
    EXPECT_TRUE(erasing) << "progress from the drive's progress indication";
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(PHASE_DONE, reports_.back().phase);
    EXPECT_EQ(-1, reports_.back().elapsed);
    MediaStatus status;
    // The status is queried afresh from the recorder, so this checks the disc and not only the
    // job's own messages.
    ASSERT_EQ(0, query_media_status(r.unique_id, &status, &ctx_));
    EXPECT_EQ(1u, status.blank) << "reported blank after the erase";
  }
}

// A cancel that comes while the disc is closed after its last track changes nothing, and the job
// says so instead of passing it over.
TEST_F(EraseAudioTest, ACancelWhileTheDiscClosesIsToldAndTheDiscComplete) {
  std::string wav = make("short.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 1 sine 440 >");
  RecorderInfo r = add_recorder("cd-r");
  on_report_ = [&](const Report& report) {
    if (report.text == "Closing disc") rc_.cancel = 1;
  };
  std::vector<std::string> paths = {wav};
  BurnOptions options;
  options.eject_when_done = 0;
  EXPECT_EQ(JOB_OK, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
  EXPECT_TRUE(rc_.logged("The cancel came after the last track was written: the disc was completed as asked."))
      << rc_.all();
  EXPECT_EQ(DiscState::complete, disc(r).status);
}

// Erasing empties the lead-in too: the next disc burnt on the CD-RW shows none of the old CD-TEXT.
TEST_F(EraseAudioTest, EraseLeavesNoCdTextOfTheOldDisc) {
  std::string wav = make("old.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 1 sine 440 >");
  RecorderInfo r = add_recorder("cd-rw");
  std::vector<std::string> paths = {wav};
  BurnOptions options;
  options.eject_when_done = 0;
  options.album_title = "Old Album";
  ASSERT_EQ(JOB_OK, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
  ASSERT_FALSE(disc(r).cd_text.empty());
  for (uint32_t full : {0u, 1u}) {
    ASSERT_EQ(JOB_OK, erase_job(&r, full, &ctx_)) << rc_.all();
    EXPECT_TRUE(disc(r).cd_text.empty()) << (full ? "full" : "quick");
    EXPECT_TRUE(disc(r).catalog.empty());
  }
}

TEST_F(EraseAudioTest, EraserRefusesDiscsThatNeedNoErasing) {
  RecorderInfo r = used("dvd+rw");
  EXPECT_EQ(JOB_UNSUITABLE_DISC, erase_job(&r, 0, &ctx_));
  EXPECT_TRUE(rc_.logged("The disc in the drive cannot be erased. Only CD-RW and DVD-RW need erasing; DVD+RW, DVD-RAM "
                         "and BD-RE can simply be overwritten.", LOG_ERROR));
  // The burn in used() counts as well, so zero means that the recorder has not seen this command
  // at all.
  EXPECT_EQ(0, count_ops(r, 0xA1)) << "nothing was sent to blank it";
  EXPECT_EQ(DiscState::complete, disc(r).status);
}

TEST_F(EraseAudioTest, AMissingAudioFileIsNamedBeforeAnyDecoderOrDisc) {
  RecorderInfo r = add_recorder("cd-r");
  std::vector<std::string> paths = {temp_.file("nope.mp3")};
  BurnOptions options;
  EXPECT_EQ(JOB_FAILED, audio_cd_job(&r, paths, &options, &ctx_));
  // 0x80070002 is the HRESULT form of Win32 error 2, file not found.
  EXPECT_TRUE(rc_.logged("Reading \"" + temp_.file("nope.mp3") + "\" failed: No such file or directory (0x80070002)",
                         LOG_ERROR))
      << rc_.all();
  EXPECT_FALSE(rc_.logged_part("unrecognised")) << "no decoder looked at it";
  EXPECT_EQ(DiscState::blank, disc(r).status);

  // A FLAC file cut after its header burns nothing: its promised second is not on the disc as silence.
  std::string flac = make("whole.flac", "sox -n -b 16 -r 44100 -c 2 -t flac - synth 1 sine 440 >");
  std::vector<uint8_t> header = read_file(flac);
  // The first 42 bytes of a FLAC file are the 4-byte marker, a 4-byte block header and the 34-byte
  // STREAMINFO. The latter still promises 44100 samples, but no audio frame follows, hence "0 of
  // 44100".
  header.resize(42);
  std::string cut = temp_.file("cut.flac");
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(cut, header.data(), header.size())));
  // The good file comes first: a disc that is still blank afterwards shows that track 1 was not
  // written before the fault in track 2 was found.
  paths = {flac, cut};
  EXPECT_EQ(JOB_FAILED, audio_cd_job(&r, paths, &options, &ctx_));
  EXPECT_TRUE(rc_.logged_part(cut + ": the stream ends early (0 of 44100 frames could be decoded)")) << rc_.all();
  EXPECT_EQ(DiscState::blank, disc(r).status);
}

TEST_F(EraseAudioTest, TrackAtOnceEventsAndCancel) {
  // The texts of the track-at-once events, from the sink's track numbers.
  EventSink* sink = advise_progress_events(nullptr, EVENTS_TRACK_AT_ONCE, &ctx_);
  set_event_track(sink, 2, 3);
  WriteUpdate u;
  u.action = IMAPI_FORMAT2_TAO_WRITE_ACTION_WRITING;
  // 100 of 400 sectors are done, (1100 - 1000) / 400 = 25 %. The event's own track number is 9 on
  // purpose: the text must use the 2 of 3 given to the sink.
  u.start_lba = 1000, u.sector_count = 400, u.last_written_lba = 1100, u.track_number = 9;
  IUnknown* args = tao_event_args_create(u);
  VARIANT argv[2];
  VariantInit(&argv[0]), VariantInit(&argv[1]);
  // IDispatch takes arguments in reverse order, so argv[0] is the last parameter, the event data,
  // and argv[1] the first, the sender, left null here.
  argv[0].vt = VT_UNKNOWN, argv[0].punkVal = args;
  argv[1].vt = VT_UNKNOWN, argv[1].punkVal = nullptr;
  DISPPARAMS params{argv, nullptr, 2, 0};
  EXPECT_EQ(S_OK, sink->Invoke(512, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
  // The variants are not cleared, so this is the one release of the test's reference. It must come
  // after Invoke, which still reads the object.
  args->Release();
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ("Writing track 2 of 3", reports_.back().text);
  EXPECT_DOUBLE_EQ(25, reports_.back().percent);
  unadvise_progress_events(sink);

  // A cancel while a track is written reaches the writer once, ends the job and says what the disc
  // now holds: in the first track nothing is closed, in the second the first track and the cut one
  // are closed in.
  std::string wav = make("long.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 12 sine 440 >");
  const struct {
    double percent;
    const char* last_track;
    const char* disc;
  } cases[] = {
      {20, "Writing track 1",
       "Cancelled while writing track 1 of 3. The disc holds 1 track(s), the last one cut short, and was not closed."},
      {50, "Writing track 2",
       "Cancelled while writing track 2 of 3. The disc holds 2 track(s), the last one cut short, and was closed: it cannot be written again."},
  };
  // The three tracks are equally long and share one progress, so each takes about a third: 20 %
  // falls in track 1 and 50 % in track 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    RecorderInfo r = add_recorder("cd-r");
    rc_.lines.clear();
    // The previous pass leaves the flag set; without the reset the next job would start out
    // cancelled.
    rc_.cancel = 0;
    int cancels_seen = 0;
    // The report that sets the flag is also counted by the second line, so the expected total is
    // 1; another writing report after the cancel would make it 2. The hook refers to locals of
    // this pass and has to be set anew in each one.
    on_report_ = [&](const Report& report) {
      if (report.phase == PHASE_WRITING && report.percent >= c.percent && !rc_.cancel) rc_.cancel = 1;
      if (rc_.cancel && report.phase == PHASE_WRITING) ++cancels_seen;
    };
    std::vector<std::string> paths = {wav, wav, wav};
    BurnOptions options;
    EXPECT_EQ(JOB_CANCELLED, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
    EXPECT_EQ(1, cancels_seen) << "no further writes after the cancel";
    EXPECT_TRUE(rc_.logged(c.last_track)) << rc_.all();
    EXPECT_FALSE(rc_.logged("Writing track 3"));
    EXPECT_TRUE(rc_.logged(c.disc, LOG_WARNING)) << rc_.all();
  }
}

TEST_F(EraseAudioTest, ThreeFilesTrackAtOnceReadBackWithCdInfo) {
  std::string wav = make("one.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 6 sine 440 >");
  std::string mp3 = make("two.mp3", "ffmpeg -v error -f lavfi -i sine=frequency=660:duration=5 -ac 2 -ar 44100 "
                                    "-c:a libmp3lame -b:a 192k -f mp3 -y");
  std::string flac = make("three.flac", "sox -n -b 16 -r 48000 -c 2 -t flac - synth 5 sine 880 >");
  RecorderInfo r = add_recorder("cd-r");
  std::vector<std::string> paths = {wav, mp3, flac};
  BurnOptions options;
  options.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing track-at-once with 2 second gaps."));
  EXPECT_TRUE(rc_.logged("Track 1: one.wav (WAV/AIFF, 44100 Hz, 2 ch, bit-perfect)")) << rc_.all();
  EXPECT_TRUE(rc_.logged("Audio CD successfully written."));
  // One rising percent across the disc: a track's finishing does not jump to 100.
  double highest = 0;
  for (const auto& report : reports_) {
    if (report.phase != PHASE_WRITING && report.phase != PHASE_FINALIZING) continue;
    EXPECT_GE(report.percent, highest) << report.text;
    highest = std::max(highest, report.percent);
    if (report.text == "Finishing track 1") {
      EXPECT_LT(report.percent, 50) << "a third of the disc, not all of it";
    }
  }
  VirtualDisc d = disc(r);
  ASSERT_EQ(3u, d.tracks.size());
  EXPECT_EQ(DiscState::complete, d.status) << "finalized";

  const std::string base = path_join(folder(r), d.name);
  std::string info = run_command("cd-info --no-device-info --no-cddb --cue-file " + shell_quote(base + ".cue")).out;
  int audio_tracks = 0;
  for (size_t at = info.find(" audio"); at != std::string::npos; at = info.find(" audio", at + 1)) ++audio_tracks;
  EXPECT_EQ(3, audio_tracks) << info;
  for (size_t i = 0; i < 3; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%3zu: ", i + 1);
    size_t at = info.find(line);
    ASSERT_NE(at, std::string::npos) << info;
    unsigned long lsn = std::strtoul(info.c_str() + at + 14, nullptr, 10);
    EXPECT_EQ(d.tracks[i].start, lsn) << info;
    if (i) {
      const VirtualTrack& before = d.tracks[i - 1];
      EXPECT_EQ(150u, d.tracks[i].pregap) << "two seconds of pause before the track";
      EXPECT_EQ(before.start + before.written + CD_LINK_BLOCKS + 150, d.tracks[i].start);
    }
  }
  // The export's cue sheet marks the pause as index 0, 150 sectors before index 1.
  auto cue_bytes = read_file(base + ".cue");
  std::string cue(cue_bytes.begin(), cue_bytes.end());
  EXPECT_NE(cue.find("  TRACK 02 AUDIO\n    INDEX 00 "), std::string::npos) << cue;

  // The WAV track holds the file's samples unchanged.
  auto wav_bytes = read_file(wav);
  size_t data_at = 12;
  uint32_t data_size = 0;
  while (data_at + 8 <= wav_bytes.size()) {
    uint32_t size;
    std::memcpy(&size, &wav_bytes[data_at + 4], 4);
    if (!std::memcmp(&wav_bytes[data_at], "data", 4)) {
      data_size = size;
      data_at += 8;
      break;
    }
    data_at += 8 + size + (size & 1);
  }
  ASSERT_EQ(6u * 44100 * 4, data_size);
  auto bin = read_file(base + ".bin");
  ASSERT_GE(bin.size(), data_size);
  EXPECT_EQ(0, std::memcmp(bin.data() + size_t{d.tracks[0].start} * 2352, wav_bytes.data() + data_at, data_size));
}

TEST_F(EraseAudioTest, GaplessAndSimulatedAudioGoDiscAtOnce) {
  std::string wav = make("five.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 5 sine 330 >");
  std::vector<std::string> paths = {wav, wav};
  RecorderInfo r = add_recorder("cd-r");
  BurnOptions options;
  options.gapless = 1;
  options.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing disc-at-once, gapless."));
  VirtualDisc d = disc(r);
  ASSERT_EQ(2u, d.tracks.size());
  // 5 seconds at 75 sectors a second are 375, so the second track begins right where the first
  // ends.
  EXPECT_EQ(d.tracks[0].start + 375, d.tracks[1].start) << "no gap between the tracks";
  EXPECT_EQ(0u, d.tracks[1].pregap);

  rc_.lines.clear();
  options.gapless = 0;
  options.simulate = 1;
  // A new recorder, because the disc in the first one has been written.
  RecorderInfo sim = add_recorder("cd-r");
  ASSERT_EQ(JOB_OK, audio_cd_job(&sim, paths, &options, &ctx_)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing disc-at-once with 2 second gaps."));
  EXPECT_EQ(DiscState::blank, disc(sim).status) << "a simulation writes nothing";

  std::vector<std::string> none;
  // This recorder still holds the gapless disc, yet the answer is JOB_FAILED with a message about
  // the list, not JOB_UNSUITABLE_DISC: the number of files is checked first.
  EXPECT_EQ(JOB_FAILED, audio_cd_job(&r, none, &options, &ctx_));
  EXPECT_TRUE(rc_.logged("No audio files were selected.", LOG_ERROR));
  // One file more than the 99 tracks allowed.
  std::vector<std::string> too_many(100, wav);
  EXPECT_EQ(JOB_FAILED, audio_cd_job(&r, too_many, &options, &ctx_));
  EXPECT_TRUE(rc_.logged("An audio CD can hold at most 99 tracks.", LOG_ERROR));
}

// Gapless tracks that do not end on a sector boundary follow one another sample for sample: the disc
// holds the two files' samples back to back (a sector shared at the join), and nothing of the
// decoding is left behind.
TEST_F(EraseAudioTest, GaplessTracksJoinSampleForSample) {
  std::string first = make("q1.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 4.01 sine 300 >");
  std::string second = make("q2.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 4.33 sine 500 >");
  const std::string raw = temp_.file("both.raw");
  ASSERT_EQ(0, run_command("sox " + shell_quote(first) + " " + shell_quote(second) + " -t raw " + shell_quote(raw)).exit_code);
  RecorderInfo r = add_recorder("cd-r");
  std::vector<std::string> paths = {first, second};
  BurnOptions options;
  options.gapless = 1;
  options.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
  VirtualDisc d = disc(r);
  ASSERT_EQ(2u, d.tracks.size());
  EXPECT_EQ(d.tracks[0].start + 301, d.tracks[1].start) << "176,841 frames: 300 whole sectors and the joint";
  const std::vector<uint8_t> samples = read_file(raw);
  std::vector<uint8_t> bin = read_file(path_join(folder(r), d.name + ".bin"));
  ASSERT_EQ(0u, bin.size() % 2352);
  ASSERT_GE(bin.size(), samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bin.begin())) << "the samples run on across the join";
  EXPECT_TRUE(std::all_of(bin.begin() + static_cast<std::ptrdiff_t>(samples.size()), bin.end(), [](uint8_t b) { return b == 0; }));
  const char* tmp = std::getenv("TMPDIR");
  const std::string ours = "kestrila-audio-" + std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator(tmp && *tmp ? tmp : "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(ours)) << entry.path() << ": the decoded files and joints stay";
}

// The disc is judged before any file is decoded: its kind, its state (a used CD-RW is quick-erased
// only with overwrite) and its room as the drive lays tracks out track-at-once (each track at least
// 4 seconds, then 7 link blocks and the 2-second pause before the next). Two 2-second files take
// 300 + 157 + 300 = 757 sectors: a disc of 756 is refused with nothing written, one of 757 takes
// them, with one progress from 0 to 100 % across both tracks.
TEST_F(EraseAudioTest, DiscIsCheckedAndItsRoomCountedBeforeDecoding) {
  std::string wav = make("two.wav", "sox -n -b 16 -r 44100 -c 2 -t wav - synth 2 sine 440 >");
  std::vector<std::string> paths = {wav, wav};
  BurnOptions options;
  options.eject_when_done = 0;
  struct Case {
    const char* type;
    const char* capacity;  // nullptr: the medium's own
    bool used;
    bool overwrite;
    JobResult result;
    const char* line;
  };
  // 756 and 757 sectors both print as 0:10, so the log line is the same for the first and last
  // case and only the result tells them apart.
  const Case cases[] = {
      {"cd-r", "756", false, false, JOB_NO_SPACE, "Audio: 2 track(s), 0:10 total; disc has 0:10 free."},
      {"dvd+r", nullptr, false, false, JOB_UNSUITABLE_DISC, "Audio CDs need a blank CD-R or CD-RW, but the disc is "},
      {"cd-rw", nullptr, true, false, JOB_UNSUITABLE_DISC, "The disc is not blank. "},
      {"cd-rw", nullptr, true, true, JOB_OK, "Disc is not blank - performing quick erase first."},
      {"cd-r", "757", false, false, JOB_OK, "Audio: 2 track(s), 0:10 total; disc has 0:10 free."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << (c.capacity ? c.capacity : "") << (c.used ? " used" : "")
                                    << (c.overwrite ? " overwrite" : ""));
    RecorderInfo r = c.used ? used(c.type) : add_recorder(c.type);
    if (c.capacity) set_disc_field(r, "disc-0001", "capacity", c.capacity);
    // used() has cleared these already, but a recorder straight from add_recorder() has not, and
    // the previous case's lines are still there.
    rc_.lines.clear();
    reports_.clear();
    options.overwrite = c.overwrite;
    // Preparing a used disc writes to it, so a refused job is checked against this count and not
    // against zero.
    const int writes_before = count_ops(r, 0x2A);
    EXPECT_EQ(c.result, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
    EXPECT_TRUE(rc_.logged_part(c.line)) << rc_.all();
    if (c.result != JOB_OK) {
      EXPECT_FALSE(rc_.logged_part("Decoding")) << rc_.all();
      EXPECT_EQ(writes_before, count_ops(r, 0x2A)) << "nothing written";
      continue;
    }
    ASSERT_EQ(2u, disc(r).tracks.size());
    double last = 0, at_second = -1;
    for (const Report& report : reports_) {
      if (report.phase != PHASE_WRITING) continue;
      // The percentage must not fall back when track 2 starts, as it would if each track counted
      // from 0.
      EXPECT_GE(report.percent, last) << report.text;
      last = report.percent;
      // Keeps only the first report of track 2. The tracks are equally long, so it should be near
      // 50; if no such report came, the value stays -1 and the check below fails.
      if (at_second < 0 && report.text == "Writing track 2 of 2") at_second = report.percent;
    }
    EXPECT_DOUBLE_EQ(100, last);
    EXPECT_GT(at_second, 49) << "the second track continues where the first ended";
  }
}

// The files' tags become CD-TEXT (album options win over the album tags) and take the disc
// disc-at-once, with the gaps it would have had; the drive keeps the packs.
TEST_F(EraseAudioTest, TagsAndAlbumOptionsBecomeCdText) {
  std::string flac = make("one.flac", "sox -n --comment 'TITLE=Morning' --add-comment 'ARTIST=Ana Ruiz' "
                                      "--add-comment 'ALBUM=Días' -b 16 -r 44100 -c 2 -t flac - synth 5 sine 440 >");
  std::string mp3 = make("two.mp3", "ffmpeg -v error -f lavfi -i sine=frequency=660:duration=5 -ac 2 -ar 44100 "
                                    "-metadata title=Evening -metadata artist='Ana Ruiz' -metadata composer=Lee "
                                    "-c:a libmp3lame -b:a 192k -f mp3 -y");
  RecorderInfo r = add_recorder("cd-r");
  std::vector<std::string> paths = {flac, mp3};
  BurnOptions options;
  options.eject_when_done = 0;
  // Both files name Ana Ruiz as artist, so finding The Quartet as the album's performer shows that
  // the option was used.
  options.album_performer = "The Quartet";
  ASSERT_EQ(JOB_OK, audio_cd_job(&r, paths, &options, &ctx_)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Writing disc-at-once with 2 second gaps, with CD-TEXT.")) << rc_.all();
  VirtualDisc d = disc(r);
  ASSERT_EQ(2u, d.tracks.size());
  EXPECT_EQ(150u, d.tracks[1].pregap);
  CdText text;
  std::string error;
  // The decoder takes a number of packs, not of bytes, hence the division.
  ASSERT_TRUE(cd_text_decode(d.cd_text.data(), d.cd_text.size() / CD_TEXT_PACK_BYTES, text, error)) << error;
  // No album title option is set, so the title comes from the ALBUM tag, which only the FLAC file
  // has. The accented letter must survive encoding and decoding.
  EXPECT_EQ(text.album[CD_TEXT_TITLE], "Días");
  EXPECT_EQ(text.album[CD_TEXT_PERFORMER], "The Quartet");
  ASSERT_EQ(text.tracks.size(), 2u);
  EXPECT_EQ(text.tracks[0][CD_TEXT_TITLE], "Morning");
  EXPECT_EQ(text.tracks[1][CD_TEXT_TITLE], "Evening");
  EXPECT_EQ(text.tracks[1][CD_TEXT_PERFORMER], "Ana Ruiz");
  EXPECT_EQ(text.tracks[1][CD_TEXT_COMPOSER], "Lee");
}

}  // namespace

// IMAPI2 data writing against virtual recorders: the event sink's arithmetic and cancel, the media
// checks with their messages, the space check, copies, verification levels, cancelling a write,
// and ISO images burnt to every kind of disc read back identical by Read disc.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jobs/data_writing.h"
#include "imapi/progress_events.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/com/read_only_stream.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2/format_events.h"
#include "platform/imapi2/imapi2_writers.h"
#include "support/writers_fixture.h"

namespace {

using Report = RecordedProgress;

// A context that also keeps every progress report (and can act on them).
struct ProgressContext {
  // Borrowed, so the RecordingContext must outlive this object.
  RecordingContext* rc;
  std::vector<Report> reports;
  std::function<void(const Report&)> on_report;
  JobContext ctx;
  // Starts from a copy of the recording context and replaces the callbacks that need this object.
  // The rest stays as it was, and the tests rely on that: they set rc_.cancel and expect jobs run
  // with this ctx to see it.
  explicit ProgressContext(RecordingContext& r) : rc(&r), ctx(r.ctx) {
    // The callbacks cast this pointer back to ProgressContext, so the object must stay at its
    // address while ctx is in use, and each callback installed here depends on this line.
    ctx.user_data = this;
    // Lines go on to the recording context, so rc_.logged() works whichever of the two contexts a
    // job was given.
    ctx.log = [](void* user, int level, const char* text) { static_cast<ProgressContext*>(user)->rc->lines.emplace_back(level, text); };
    ctx.prompt = [](void* user, const char* text) {
      auto* rc = static_cast<ProgressContext*>(user)->rc;
      rc->prompts.emplace_back(text);
      // Without an answer function a prompt is answered with 0.
      return rc->answer ? rc->answer(text) : 0;
    };
    ctx.progress = [](void* user, int phase, double percent, int elapsed, int remaining, const char* text) {
      auto* self = static_cast<ProgressContext*>(user);
      self->reports.push_back({phase, percent, elapsed, remaining, text ? text : ""});
      // Called after the report is stored and from inside the job's own progress call, so a test
      // can raise the cancel at an exact point of the write.
      if (self->on_report) self->on_report(self->reports.back());
    };
  }
};

// A data writer stand-in for the sink: counts CancelWrite calls.
struct CountingWriter : IDiscFormat2Data {
  int cancels = 0;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IDiscFormat2Data || riid == IID_IUnknown) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The writer lives on the test's stack, so the counts are constants and nothing is ever deleted;
  // QueryInterface can skip AddRef for the same reason.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CancelWrite() override {
    ++cancels;
    return S_OK;
  }
// Supplies the body for the interface methods the sink has no need of. They must all exist for the
// struct to be instantiable, and a call to one comes back as E_NOTIMPL.
#define NOT_USED(...) override { return E_NOTIMPL; }
  HRESULT put_Recorder(IDiscRecorder2*) NOT_USED()
  HRESULT get_Recorder(IDiscRecorder2**) NOT_USED()
  HRESULT put_ClientName(BSTR) NOT_USED()
  HRESULT get_ClientName(BSTR*) NOT_USED()
  HRESULT IsRecorderSupported(IDiscRecorder2*, VARIANT_BOOL*) NOT_USED()
  HRESULT IsCurrentMediaSupported(IDiscRecorder2*, VARIANT_BOOL*) NOT_USED()
  HRESULT get_CurrentPhysicalMediaType(IMAPI_MEDIA_PHYSICAL_TYPE*) NOT_USED()
  HRESULT get_CurrentMediaStatus(IMAPI_FORMAT2_DATA_MEDIA_STATE*) NOT_USED()
  HRESULT get_TotalSectorsOnMedia(LONG*) NOT_USED()
  HRESULT get_FreeSectorsOnMedia(LONG*) NOT_USED()
  HRESULT get_NextWritableAddress(LONG*) NOT_USED()
  HRESULT get_SupportedWriteSpeeds(SAFEARRAY**) NOT_USED()
  HRESULT put_BufferUnderrunFreeDisabled(VARIANT_BOOL) NOT_USED()
  HRESULT put_ForceMediaToBeClosed(VARIANT_BOOL) NOT_USED()
  HRESULT put_ForceOverwrite(VARIANT_BOOL) NOT_USED()
  HRESULT get_StartAddressOfPreviousSession(LONG*) NOT_USED()
  HRESULT get_LastWrittenAddressOfPreviousSession(LONG*) NOT_USED()
  HRESULT get_MultisessionInterfaces(SAFEARRAY**) NOT_USED()
  HRESULT SetWriteSpeed(LONG, VARIANT_BOOL) NOT_USED()
  HRESULT Write(IStream*) NOT_USED()
#undef NOT_USED
};

// Arguments go in reverse, as DISPPARAMS requires: the last parameter of the event is argv[0] and
// the object that raised it comes last. The variants are not cleared afterwards, so the caller
// keeps its references.
void invoke(EventSink* sink, std::vector<VARIANT> argv) {
  DISPPARAMS params{argv.data(), nullptr, static_cast<UINT>(argv.size()), 0};
  EXPECT_EQ(S_OK, sink->Invoke(512, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
}

// Stores the pointer without AddRef, so the variant only borrows it and must not be passed to
// VariantClear.
VARIANT unknown(IUnknown* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = p;
  return v;
}

VARIANT i4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Adds the image files and prepared discs that the tests share. Images are patterns made from a
// seed and the sector number, so a sector from another image or from the wrong address does not
// compare equal.
class DataWriterTest : public WriterTest {
 protected:
  // The seed is part of the file name: images with different seeds exist side by side, while a
  // second call with the same seed replaces the file.
  std::string write_iso(uint32_t sectors, uint32_t seed = 3) {
    std::vector<uint8_t> bytes(size_t{sectors} * 2048);
    // The cast to size_t comes before the multiplication, so the offset is not computed in 32
    // bits.
    for (uint32_t s = 0; s < sectors; ++s) PatternSource::fill(seed, s, bytes.data() + size_t{s} * 2048);
    std::string path = temp_.file("image" + std::to_string(seed) + ".iso");
    EXPECT_TRUE(SUCCEEDED(write_file_atomically(path, bytes.data(), bytes.size())));
    return path;
  }
  int write_image(const RecorderInfo& r, const std::string& path, const BurnOptions& options) {
    DataWriteSource source;
    source.kind = DATA_WRITE_IMAGE_FILE;
    source.image_path = path;
    return write_data_copies(r, source, &options, &rc_.ctx);
  }
  // A disc that already holds one written (and, unless finalize, appendable) session.
  RecorderInfo used(const std::string& type, bool finalize) {
    RecorderInfo r = add_recorder(type);
    BurnOptions options;
    options.finalize = finalize;
    options.eject_when_done = 0;
    // Seed 7 differs from the default 3, so what is left of this first session cannot be mistaken
    // for the image a test writes next.
    EXPECT_EQ(JOB_OK, write_image(r, write_iso(400, 7), options)) << rc_.all();
    // Drops the lines of the preparation, so a test cannot find its expected message among them.
    rc_.lines.clear();
    return r;
  }
};

TEST_F(DataWriterTest, EventArithmetic) {
  ProgressContext pc(rc_);
  CountingWriter writer;
  EventSink* sink = advise_progress_events(nullptr, EVENTS_DATA_WRITER, &pc.ctx);
  EXPECT_TRUE(rc_.logged_part("Progress events unavailable (0x"));  // nothing to advise on: warned, still a sink
  // Sectors written are last minus start, and the buffer figure is used over total: 250 of 1000
  // gives 25 percent, 3 of 4 gives 75%. A total of 0 must give 0% instead of a division by zero.
  // The cap applies to the percentage alone; the text still says 1500.
  struct Case { LONG start, count, last, used, total; double percent; const char* text; } cases[] = {
      {0, 1000, 250, 3, 4, 25, "Sector 250 of 1000  |  buffer 75%"},
      {500, 1000, 400, 0, 0, 0, "Sector 0 of 1000  |  buffer 0%"},   // below the start: none written
      {0, 1000, 1500, 0, 8, 100, "Sector 1500 of 1000  |  buffer 0%"},  // capped at 100 percent
  };
  for (const auto& c : cases) {
    WriteUpdate u;
    u.action = IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA;
    u.start_lba = c.start, u.sector_count = c.count, u.last_written_lba = c.last;
    u.used_buffer = c.used, u.total_buffer = c.total;
    IUnknown* args = data_event_args_create(u);
    invoke(sink, {unknown(args), unknown(&writer)});
    // The test's own reference, dropped only after the sink has read the arguments, since the
    // variant held none.
    args->Release();
    // Stops here if no report came, because back() on an empty vector is undefined.
    ASSERT_FALSE(pc.reports.empty());
    EXPECT_EQ(PHASE_WRITING, pc.reports.back().phase);
    EXPECT_DOUBLE_EQ(c.percent, pc.reports.back().percent);
    EXPECT_EQ(c.text, pc.reports.back().text);
  }
  invoke(sink, {unknown(nullptr), unknown(&writer)});  // no event arguments
  EXPECT_EQ(PHASE_PREPARING, pc.reports.back().phase);
  EXPECT_EQ("Validating media", pc.reports.back().text);
  // A cancel reaches the writer once, however many events follow.
  rc_.cancel = 1;
  for (int i = 0; i < 3; ++i) invoke(sink, {unknown(nullptr), unknown(&writer)});
  EXPECT_EQ(1, writer.cancels);
  unadvise_progress_events(sink);

  EventSink* eraser = advise_progress_events(nullptr, EVENTS_ERASER, &pc.ctx);
  // The estimate was exceeded, 50 of 40 seconds: progress is held at 99 and the remaining time at
  // 0, not -10. The next event, 30 of 100, gives 30 percent and 70 seconds left.
  invoke(eraser, {i4(40), i4(50), unknown(nullptr)});  // total 40, elapsed 50
  EXPECT_EQ(PHASE_ERASING, pc.reports.back().phase);
  EXPECT_DOUBLE_EQ(99, pc.reports.back().percent);
  EXPECT_EQ(0, pc.reports.back().remaining);
  invoke(eraser, {i4(100), i4(30), unknown(nullptr)});
  EXPECT_DOUBLE_EQ(30, pc.reports.back().percent);
  EXPECT_EQ(70, pc.reports.back().remaining);
  unadvise_progress_events(eraser);
}

TEST_F(DataWriterTest, MediaChecks) {
  struct Case {
    const char* name;
    // A function, not a finished recorder, so each disc is prepared when its case runs and a
    // failure there is reported under the case's name.
    std::function<RecorderInfo()> disc;
    int kind;
    bool overwrite;
    int result;
    const char* line;
  } cases[] = {
      {"appendable CD-R, image", [&] { return used("cd-r", false); }, DATA_WRITE_IMAGE_FILE, false, JOB_UNSUITABLE_DISC,
       "The disc already contains data. A disc image can only be written to a blank disc (files can be added as a new "
       "session)."},
      {"closed DVD-R, file list", [&] { return used("dvd-r", true); }, DATA_WRITE_FILE_LIST, false, JOB_UNSUITABLE_DISC,
       "The disc is finalized (closed) and cannot be written to."},
      {"used DVD-RW without overwrite, image", [&] { return used("dvd-rw", false); }, DATA_WRITE_IMAGE_FILE, false,
       JOB_UNSUITABLE_DISC, "The disc is not blank. Enable \"Overwrite / erase rewritable discs\" or erase it first."},
      {"used CD-RW with overwrite", [&] { return used("cd-rw", true); }, DATA_WRITE_IMAGE_FILE, true, JOB_OK,
       "Disc is not blank - performing quick erase first."},
      {"used DVD+RW with overwrite", [&] { return used("dvd+rw", true); }, DATA_WRITE_IMAGE_FILE, true, JOB_OK,
       "Existing contents will be overwritten."},
      {"used BD-RE with overwrite", [&] { return used("bd-re", true); }, DATA_WRITE_IMAGE_FILE, true, JOB_OK,
       "Existing contents will be overwritten."},
      {"write-protected DVD+R", [&] {
         // The fault is set on the drive before the job starts, so the blank disc is refused by
         // the media check.
         RecorderInfo r = add_recorder("dvd+r");
         drive(r)->fault_write_protect(true);
         return r;
       }, DATA_WRITE_IMAGE_FILE, false, JOB_UNSUITABLE_DISC, "The disc is write protected."},
  };
  const std::string iso = write_iso(600);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderInfo r = c.disc();
    // Cleared again because building the disc may have logged lines of its own.
    rc_.lines.clear();
    BurnOptions options;
    options.overwrite = c.overwrite;
    options.eject_when_done = 0;
    DataWriteSource source;
    source.kind = c.kind;
    // The file list case gets no files at all; its refusal has to come from the state of the disc.
    source.image_path = iso;
    EXPECT_EQ(c.result, write_data_copies(r, source, &options, &rc_.ctx)) << rc_.all();
    EXPECT_TRUE(rc_.logged(c.line)) << rc_.all();
    if (c.result == JOB_OK) {  // the new image replaced the old one from sector 0
      auto written = read_file(path_join(folder(r), disc(r).name + ".iso"));
      auto source = read_file(iso);
      // The exported disc may be longer than the image, so only the image's length is compared.
      // The old session had 400 sectors and the new image has 600, so the comparison covers all of
      // the old data.
      ASSERT_GE(written.size(), source.size());
      EXPECT_TRUE(std::equal(source.begin(), source.end(), written.begin()));
    }
  }
}

TEST_F(DataWriterTest, ImageSizeAndSpace) {
  RecorderInfo r = add_recorder("cd-r");
  std::string odd = temp_.file("odd.iso");
  // 488 sectors of 2048 bytes are 999424, which leaves 577 bytes over.
  std::vector<uint8_t> bytes(1000001, 1);
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(odd, bytes.data(), bytes.size())));
  BurnOptions options;
  EXPECT_EQ(JOB_FAILED, write_image(r, odd, options));
  EXPECT_TRUE(rc_.logged("The image size is not a multiple of 2048 bytes. Only 2048-byte sector images (.iso / .img / "
                         ".udf) are supported, not raw BIN/CUE.", LOG_ERROR));
  RecorderInfo small = add_recorder("dvd+r");
  // Capacity is counted in sectors: 500 x 2048 is 1024000 bytes, the 1000.00 KB in the log, while
  // 600 sectors are 1228800 bytes, or 1.17 MB.
  set_disc_field(small, "disc-0001", "capacity", "500");
  rc_.lines.clear();
  EXPECT_EQ(JOB_NO_SPACE, write_image(small, write_iso(600), options));
  EXPECT_TRUE(rc_.logged("Data to write: 1.17 MB - free space on disc: 1000.00 KB")) << rc_.all();
  EXPECT_TRUE(rc_.logged("Not enough space on the disc (600 sectors needed, 500 available).", LOG_ERROR));
  // The space check has to come before the first write, or a write-once disc would be spoilt by a
  // job that cannot finish.
  EXPECT_EQ(DiscState::blank, disc(small).status) << "nothing was written";
}

TEST_F(DataWriterTest, CopiesPromptAndEject) {
  RecorderInfo r = add_recorder("dvd+r", true);  // no changer: every copy needs a new disc
  int inserted = 0;
  // Plays the user: each prompt puts in a new blank disc and is answered with 1 to go on. The
  // discs are numbered, so the name at the end tells how many were used.
  rc_.answer = [&](const std::string&) {
    insert_blank(r, "blank-" + std::to_string(++inserted));
    return 1;
  };
  BurnOptions options;
  options.copies = 3;
  options.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, write_image(r, write_iso(300), options)) << rc_.all();
  ASSERT_EQ(3u, rc_.prompts.size());
  EXPECT_EQ("Please insert a writable disc for copy 1 of 3.", rc_.prompts[0]);
  EXPECT_EQ("Please insert a writable disc for copy 3 of 3.", rc_.prompts[2]);
  // 0x1B is START STOP UNIT. Ejecting between copies happens even with eject_when_done at 0; that
  // option governs the last disc, which stays in.
  EXPECT_EQ(2, count_ops(r, 0x1B) - 0) << "ejected after copies 1 and 2 only";
  EXPECT_EQ("blank-3", disc(r).name);
  EXPECT_EQ(DiscState::complete, disc(r).status);
  EXPECT_TRUE(rc_.logged("=== Copy 3 of 3 ==="));
  EXPECT_TRUE(rc_.logged("Operation successfully completed."));
}

TEST_F(DataWriterTest, VerificationLevels) {
  const std::string iso = write_iso(900);
  struct Case { uint32_t verify; int result; const char* line; } cases[] = {
      {VERIFY_QUICK, JOB_OK, nullptr},
      {VERIFY_FULL, JOB_OK, "Verify OK: the disc matches the source exactly."},
  };
  for (const auto& c : cases) {
    // A new recorder for each level, so the command count below holds this write and its
    // verification only.
    RecorderInfo r = add_recorder("dvd-r");
    BurnOptions options;
    options.verify = c.verify;
    options.eject_when_done = 0;
    rc_.lines.clear();
    EXPECT_EQ(c.result, write_image(r, iso, options)) << rc_.all();
    if (c.line) {
      EXPECT_TRUE(rc_.logged(c.line)) << rc_.all();
    }
    // quick: IMAPI2 reads back ten single sectors; full: the own comparison reads the volume
    if (c.verify == VERIFY_QUICK) {
      EXPECT_EQ(10, count_ops(r, 0x28));
    }
  }
  // An unreadable sector makes IMAPI2's quick verification fail the write.
  RecorderInfo r = add_recorder("dvd-r");
  // Sector 0 must be among the sectors the quick check samples, or this fault would go unnoticed.
  // Writing does not fail on it; reading back does.
  drive(r)->fault_unreadable(0);
  BurnOptions options;
  options.verify = VERIFY_QUICK;
  rc_.lines.clear();
  EXPECT_EQ(JOB_FAILED, write_image(r, iso, options));
  EXPECT_TRUE(rc_.logged_part("Writing the disc failed: ")) << rc_.all();
}

TEST_F(DataWriterTest, CancelDuringWrite) {
  RecorderInfo r = add_recorder("dvd+r");
  ProgressContext pc(rc_);
  pc.on_report = [&](const Report& report) {
    // At 20 percent of 2000 sectors about 400 are on the disc, far enough from both ends for the
    // job to be stopped in the middle of the data.
    if (report.phase == PHASE_WRITING && report.percent >= 20) rc_.cancel = 1;
  };
  DataWriteSource source;
  source.image_path = write_iso(2000);
  BurnOptions options;
  // Called directly with pc.ctx, since write_image would pass rc_.ctx and on_report would never
  // run.
  EXPECT_EQ(JOB_CANCELLED, write_data_copies(r, source, &options, &pc.ctx));
  EXPECT_TRUE(rc_.logged("Write cancelled. A write-once disc is probably unusable now.", LOG_WARNING));
  VirtualDisc d = disc(r);
  // Has to hold before tracks[0] is read.
  ASSERT_EQ(1u, d.tracks.size());
  EXPECT_LT(d.tracks[0].written, 2000u) << "the write stopped between writes";
  EXPECT_TRUE(d.tracks[0].open) << "and left the track as a drive leaves it";
}

// A cancel that arrives while the writer closes the disc changes nothing: the job reports the
// complete disc, not a cancelled one.
TEST_F(DataWriterTest, CancelAfterTheDataWasWrittenReportsTheCompleteDisc) {
  for (const char* type : {"dvd+r", "bd-r"}) {
    SCOPED_TRACE(type);
    RecorderInfo r = add_recorder(type);
    // The previous round left the cancel set; without this the second disc would be cancelled from
    // the start.
    rc_.cancel = 0;
    rc_.lines.clear();
    ProgressContext pc(rc_);
    pc.on_report = [&](const Report& report) {
      // This phase is reported once the data is down, so the cancel arrives too late to stop the
      // write.
      if (report.phase == PHASE_FINALIZING) rc_.cancel = 1;
    };
    DataWriteSource source;
    source.image_path = write_iso(600);
    BurnOptions options;
    options.eject_when_done = 0;
    EXPECT_EQ(JOB_OK, write_data_copies(r, source, &options, &pc.ctx)) << rc_.all();
    EXPECT_TRUE(rc_.logged("The cancel came after the data was written: the disc was completed and closed as asked.",
                           LOG_WARNING))
        << rc_.all();
    // The warning of a cancelled write must not appear as well, since this disc is usable.
    EXPECT_FALSE(rc_.logged_part("probably unusable"));
    VirtualDisc d = disc(r);
    EXPECT_EQ(DiscState::complete, d.status);
    EXPECT_EQ(600u, d.tracks.at(0).written);
  }
}

TEST_F(DataWriterTest, IsoReadBackFromEveryDisc) {
  const uint32_t sectors = 1200;
  const std::string iso = write_iso(sectors);
  const auto source = read_file(iso);
  for (const char* type : {"cd-r", "dvd-r", "dvd+r", "dvd+rw", "bd-r"}) {
    SCOPED_TRACE(type);
    RecorderInfo r = add_recorder(type);
    BurnOptions options;
    options.eject_when_done = 0;
    rc_.lines.clear();
    // Goes through the two complete jobs, burning and reading, so what is compared has passed both
    // ways through the drive.
    ASSERT_EQ(JOB_OK, burn_image_job(&r, iso.c_str(), &options, &rc_.ctx)) << rc_.all();
    EXPECT_TRUE(rc_.logged("Finalize disc: yes"));
    // The disc type is in the name, so each round reads into a file of its own.
    std::string copy = temp_.file(std::string("read-") + type + ".iso");
    ASSERT_EQ(JOB_OK, read_disc_job(&r, copy.c_str(), &rc_.ctx)) << rc_.all();
    auto back = read_file(copy);
    // What is read back may be longer than the image, so only the image's own length is compared.
    ASSERT_GE(back.size(), source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), back.begin()));
  }
}

// Sessions left open: the writer appends at the next writable address and tells a file system
// image where the previous session starts and where the next one will (CD: after the lead-out gap).
TEST_F(DataWriterTest, MultisessionAddresses) {
  // The first session takes sectors 0 to 399, so the second starts at 400; on CD-R the gap between
  // sessions is added.
  struct Case { const char* type; uint32_t second_start; } cases[] = {
      {"dvd+r", 400}, {"dvd-r", 400}, {"bd-r", 400}, {"cd-r", 400 + CD_FIRST_SESSION_GAP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RecorderInfo r = add_recorder(c.type);
    ComPtr<IDiscRecorder2> rec;
    ASSERT_TRUE(SUCCEEDED(open_recorder(r.unique_id, rec)));
    // Opens a writer of its own for each session, so the one queried below learns of the second
    // session from the disc and not from its own write.
    auto write = [&](uint32_t seed) {
      ComPtr<IDiscFormat2Data> writer;
      EXPECT_TRUE(SUCCEEDED(open_data_writer(rec.get(), writer)));
      // Without this the first write could close the disc and leave no room for a second session.
      EXPECT_TRUE(SUCCEEDED(writer->put_ForceMediaToBeClosed(VARIANT_FALSE)));
      PatternSource pattern(400, seed);
      IStream* stream = sector_stream_create(&pattern.source);
      HRESULT hr = writer->Write(stream);
      // The stream reads from pattern, a local, so it is released before pattern goes out of
      // scope.
      stream->Release();
      return hr;
    };
    ASSERT_EQ(S_OK, write(1));
    ComPtr<IDiscFormat2Data> writer;
    ASSERT_TRUE(SUCCEEDED(open_data_writer(rec.get(), writer)));
    // -2 is not an expected address, so the 0 checked below must really have been written by the
    // call.
    LONG previous = -2, next = -2;
    EXPECT_EQ(S_OK, writer->get_StartAddressOfPreviousSession(&previous));
    EXPECT_EQ(0, previous);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(S_OK, writer->get_MultisessionInterfaces(&array));
    LONG index = 0;
    VARIANT element;
    VariantInit(&element);
    ASSERT_EQ(S_OK, SafeArrayGetElement(array, &index, &element));
    ComPtr<IMultisessionSequential> session;
    // Takes a reference of its own, so session stays valid after the element is cleared and the
    // array destroyed.
    ASSERT_EQ(S_OK, element.punkVal->QueryInterface(IID_IMultisessionSequential, session.put_void()));
    // Both flags start at the opposite of the expected value, so a call that wrote nothing would
    // fail the test.
    VARIANT_BOOL first = VARIANT_TRUE, supported = VARIANT_FALSE;
    ASSERT_EQ(S_OK, session->get_IsFirstDataSession(&first));
    ASSERT_EQ(S_OK, session->get_IsSupportedOnCurrentMediaState(&supported));
    EXPECT_EQ(VARIANT_FALSE, first);
    EXPECT_EQ(VARIANT_TRUE, supported);
    ASSERT_EQ(S_OK, session->get_NextWritableAddress(&next));
    EXPECT_EQ(LONG(c.second_start), next);
    ASSERT_EQ(S_OK, VariantClear(&element));
    ASSERT_EQ(S_OK, SafeArrayDestroy(array));
    ASSERT_EQ(S_OK, write(2));
    // The same writer now has to name the second session, so it cannot be answering from what it
    // found when it was opened.
    EXPECT_EQ(S_OK, writer->get_StartAddressOfPreviousSession(&previous));
    EXPECT_EQ(LONG(c.second_start), previous);
    VirtualDisc d = disc(r);
    ASSERT_EQ(2u, d.tracks.size());
    EXPECT_EQ(c.second_start, d.tracks[1].start);
    EXPECT_EQ(DiscState::appendable, d.status) << "still appendable";
    // each session's sectors sit at their addresses in the exported ISO
    auto exported = read_file(path_join(folder(r), d.name + ".iso"));
    ASSERT_GE(exported.size(), (size_t{c.second_start} + 400) * 2048);
    uint8_t expected[2048];
    // The first sector of the second pattern, looked for at the session's start. For a DVD that is
    // byte 400 x 2048 = 819200.
    PatternSource::fill(2, 0, expected);
    EXPECT_EQ(0, std::memcmp(exported.data() + size_t{c.second_start} * 2048, expected, 2048));
    if (std::string(c.type) == "cd-r") {  // the BIN/CUE export marks the sessions; cd-info reads both tracks
      auto cue = read_file(path_join(folder(r), d.name + ".cue"));
      EXPECT_NE(std::string(cue.begin(), cue.end()).find("REM SESSION 02"), std::string::npos);
      // Runs the cd-info program, which must be installed, as an independent reader of the
      // exported cue sheet.
      std::string info = run_command("cd-info --no-device-info --no-cddb --cue-file " +
                                     shell_quote(path_join(folder(r), d.name + ".cue"))).out;
      EXPECT_NE(info.find(std::to_string(c.second_start) + " data"), std::string::npos) << info;
    }
  }
}

// 400 zero sectors laid out for a first sector, as a file-system image that continues a disc.
class LaidOutStream final : public ReadOnlyStream, public IStreamStartAddress {
 public:
  explicit LaidOutStream(LONG start) : start_(start) {}
  // Answers for the one interface the base does not know and leaves the rest to it, including a
  // null ppv, which the base refuses with E_POINTER.
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IStreamStartAddress) {
      AddRef();
      *ppv = static_cast<IStreamStartAddress*>(this);
      return S_OK;
    }
    return ReadOnlyStream::QueryInterface(riid, ppv);
  }
  // Both bases declare AddRef and Release; sending them to ReadOnlyStream keeps one count,
  // whichever interface a reference was taken through.
  ULONG AddRef() override { return ReadOnlyStream::AddRef(); }
  ULONG Release() override { return ReadOnlyStream::Release(); }
  [[nodiscard]] HRESULT get_StartAddress(LONG* value) override {
    *value = start_;
    return S_OK;
  }
  [[nodiscard]] HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    // At or past the end nothing is left and the subtraction is skipped, since it would wrap. The
    // end shows in the count alone, because a short read also returns S_OK here.
    uint64_t n = position_ < kBytes ? std::min<uint64_t>(cb, kBytes - position_) : 0;
    std::memset(pv, 0, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }

 private:
  static constexpr uint64_t kBytes = 400 * 2048;
  [[nodiscard]] HRESULT stream_size(uint64_t& size) const override {
    size = kBytes;
    return S_OK;
  }
  // The copy keeps the start address, so it is laid out for the same place on the disc.
  ReadOnlyStream* clone_at_start() const override { return new LaidOutStream(start_); }
  LONG start_;
};

// A session laid out for another address than the disc's next writable one, or a write onto a
// track that an interrupted write left open, is refused before anything is written.
TEST_F(DataWriterTest, LaidOutAddressAndUnfinishedTrack) {
  for (const char* type : {"dvd+r", "cd-r", "bd-r"}) {
    SCOPED_TRACE(type);
    RecorderInfo r = used(type, false);
    ComPtr<IDiscRecorder2> rec;
    ASSERT_TRUE(SUCCEEDED(open_recorder(r.unique_id, rec)));
    ComPtr<IDiscFormat2Data> writer;
    ASSERT_TRUE(SUCCEEDED(open_data_writer(rec.get(), writer)));
    // The session written below must leave the disc appendable, or the unfinished track could not
    // be started after it.
    ASSERT_EQ(S_OK, writer->put_ForceMediaToBeClosed(VARIANT_FALSE));
    auto write_at = [&](LONG start) {
      IStream* stream = new LaidOutStream(start);
      HRESULT hr = writer->Write(stream);
      stream->Release();
      return hr;
    };
    LONG next = 0;
    ASSERT_EQ(S_OK, writer->get_NextWritableAddress(&next));
    // 16 sectors before the next writable address, so the layout does not fit the disc and the
    // write has to be refused.
    EXPECT_EQ(IMAPI_E_DISC_MISMATCH, write_at(next - 16));
    EXPECT_EQ(1u, disc(r).tracks.size()) << "nothing written";
    ASSERT_EQ(S_OK, write_at(next));
    ASSERT_EQ(2u, disc(r).tracks.size());

    // sectors written at the next writable address and the track left open, as a killed write leaves it
    ASSERT_EQ(S_OK, writer->get_NextWritableAddress(&next));
    // The raw command interface goes round the writer, so nothing closes the track after the
    // sectors are written.
    ComPtr<IDiscRecorder2Ex> ex;
    ASSERT_EQ(S_OK, rec->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()));
    std::vector<uint8_t> sectors(16 * 2048, 0x55);
    // 16 sectors of 2048 bytes, 32768 in all, at the address the drive would write next.
    ASSERT_TRUE(drive_write10(ex.get(), next, 16, sectors.data(), 16 * 2048).ok());
    // Tried both where the open track begins and where it would continue. The error is about the
    // media state both times, so a matching address does not get a write through.
    for (LONG start : {next, next + 16}) EXPECT_EQ(E_IMAPI_DF2DATA_INVALID_MEDIA_STATE, write_at(start));
    VirtualDisc d = disc(r);
    ASSERT_EQ(3u, d.tracks.size());
    // Still 16 sectors: neither refused write added to the track.
    EXPECT_EQ(16u, d.tracks[2].written) << "the unfinished track is left as it was";
  }
}

}  // namespace

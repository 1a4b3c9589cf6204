/*
 * Backs the writer tests with a context that keeps what a job logs and asks, a sector source whose
 * bytes can be recomputed, and a fixture that creates virtual recorders and edits their discs. A
 * test gets a RecorderInfo from add_recorder and passes it back to the other helpers, which find
 * the VirtualRecorder behind it through drive. Disc helpers work on the state, image and tray
 * files in the recorder's folder. SetUp must have run first, because the helpers need the
 * temporary folder, and TearDown undoes the setup.
 */
#include "writers_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "platform/com/com.h"

namespace {

void log_line(void* user, int level, const char* text) {
  static_cast<RecordingContext*>(user)->lines.emplace_back(level, text);
}
void progress(void*, int, double, int, int, const char*) {}
int prompt(void* user, const char* text) {
  auto* rc = static_cast<RecordingContext*>(user);
  rc->prompts.emplace_back(text);
  // Without an answer function the question is still recorded and the job gets 0.
  return rc->answer ? rc->answer(text) : 0;
}

}  // namespace

// ctx holds pointers to this object and to its cancel flag, so the object must outlive any job
// that uses ctx.
RecordingContext::RecordingContext() {
  ctx.user_data = this;
  ctx.log = log_line;
  ctx.progress = progress;
  ctx.prompt = prompt;
  ctx.cancel_flag = &cancel;
}

bool RecordingContext::logged(const std::string& text, int level) const {
  // A negative level matches a line of any level.
  for (const auto& [l, t] : lines)
    if (t == text && (level < 0 || l == level)) return true;
  return false;
}

bool RecordingContext::logged_part(const std::string& part) const {
  for (const auto& line : lines)
    if (line.second.find(part) != std::string::npos) return true;
  return false;
}

std::string RecordingContext::all() const {
  std::string out;
  for (const auto& line : lines) out += std::to_string(line.first) + " " + line.second + "\n";
  return out;
}

PatternSource::PatternSource(uint32_t sectors, uint32_t s) : seed(s) {
  // The callback gets this object back through context, so it must stay at the same address while
  // source is in use.
  source.context = this;
  source.sector_count = sectors;
  source.read = [](void* context, uint32_t first, uint32_t count, void* buffer) {
    auto* self = static_cast<PatternSource*>(context);
    if (self->on_read) self->on_read(first);
    // The range is half-open: fail_at 10 fails a read of sectors 8 to 11 but not one of 8 and 9.
    // The 64-bit sum cannot wrap, and the default of -1 matches no read.
    if (self->fail_at >= first && self->fail_at < int64_t{first} + count) return -1;
    // Each sector is filled from its absolute number, so the bytes do not depend on how reads are
    // split.
    for (uint32_t i = 0; i < count; ++i) fill(self->seed, first + i, static_cast<uint8_t*>(buffer) + size_t{i} * 2048);
    return 0;
  };
}

void PatternSource::fill(uint32_t seed, uint32_t sector, uint8_t* out) {
  // The + 1 gives sector 0 with seed 0 a start of 1; xorshift never leaves 0.
  uint32_t x = sector * 2654435761u + seed * 40503u + 1;
  for (int i = 0; i < 2048; i += 4) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    std::memcpy(out + i, &x, 4);
  }
}

void WriterTest::SetUp() {
  ASSERT_TRUE(SUCCEEDED(temp_.create("kestrila-writers-")));
  scoped_ = std::make_unique<ScopedClock>(clock_);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  virtual_recorders_clear();
#ifdef KESTRILA_THROUGH_SGIO
  sg_ = std::make_unique<SgTestDevice>();
#endif
}

void WriterTest::TearDown() {
#ifdef KESTRILA_THROUGH_SGIO
  sg_.reset();
#endif
  virtual_recorders_clear();
  scoped_.reset();
}

std::shared_ptr<VirtualRecorder> WriterTest::drive(const RecorderInfo& r) {
#ifdef KESTRILA_THROUGH_SGIO
  if (auto behind = sg_->recorder(r.unique_id)) return behind;
#endif
  return virtual_recorder_by_id(r.unique_id);
}

RecorderInfo WriterTest::add_recorder(const std::string& type, bool empty_tray) {
  std::shared_ptr<VirtualRecorder> added;
  EXPECT_TRUE(SUCCEEDED(virtual_recorder_add(type, temp_.file("rec" + std::to_string(++folders_)), empty_tray, &added)));
  // Switched on before the recorder is listed, so commands sent during enumeration are in the log
  // too.
  if (added) added->log_commands();  // count_ops and the tests of command sequences read it
  std::string wanted = added ? added->unique_id() : std::string();
#ifdef KESTRILA_THROUGH_SGIO
  if (added) wanted = sg_->add(added);
#endif
  std::vector<RecorderInfo> list(MAX_RECORDERS);
  int n = enumerate_recorders(list.data(), MAX_RECORDERS, &rc_.ctx);
  // The entry comes from the enumeration, so tests use a RecorderInfo as a job would see it. When
  // adding failed the loop is skipped and the failure below is reported.
  for (int i = 0; added && i < n; ++i)
    if (list[i].unique_id == wanted) return list[i];
  ADD_FAILURE() << "recorder not listed";
  return {};
}

VirtualDisc WriterTest::disc(const RecorderInfo& r) {
  VirtualDisc d;
  EXPECT_TRUE(drive(r)->disc(d));
  return d;
}

void WriterTest::set_disc_field(const RecorderInfo& r, const std::string& name, const std::string& key,
                                const std::string& value) {
  std::string path = path_join(folder(r), name + ".state");
  auto bytes = read_file(path);
  std::string text(bytes.begin(), bytes.end()), out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // Matching key plus "=" keeps layer0 from also changing layer0_fixed. A key that the file
    // lacks is not added.
    out += line.rfind(key + "=", 0) == 0 ? key + "=" + value : line;
    out += "\n";
    at = end == std::string::npos ? text.size() : end + 1;
  }
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(path, out.data(), out.size())));
}

void WriterTest::set_tray(const RecorderInfo& r, const std::string& name) {
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(path_join(folder(r), "tray"), name.data(), name.size())));
}

void WriterTest::insert_blank(const RecorderInfo& r, const std::string& name) {
  const VirtualMediaType& t = drive(r)->media_type();
  std::string state = std::string("type=") + t.name + "\nstatus=0\nwrite_protected=0\ncapacity=" +
                      std::to_string(t.capacity) + "\nlayer0=" + std::to_string(t.layer0) +
                      "\nlayer0_fixed=0\nsessions=0\n";
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(path_join(folder(r), name + ".state"), state.data(), state.size())));
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(path_join(folder(r), name + ".iso"), "", 0)));
  // The tray is set last, when the files of the disc it names exist.
  set_tray(r, name);
}

std::vector<uint8_t> WriterTest::read_file(const std::string& path) {
  std::vector<uint8_t> out;
  File f;
  // A file that cannot be opened gives an empty result, not a test failure.
  if (FAILED(f.open_read(path))) return out;
  uint64_t size = 0;
  EXPECT_EQ(S_OK, f.size(size));
  out.resize(size);
  size_t done = 0;
  EXPECT_EQ(S_OK, f.read_at(0, out.data(), out.size(), done));
  out.resize(done);
  return out;
}

int WriterTest::count_ops(const RecorderInfo& r, uint8_t opcode) {
  int n = 0;
  for (uint8_t op : drive(r)->command_log()) n += op == opcode;
  return n;
}


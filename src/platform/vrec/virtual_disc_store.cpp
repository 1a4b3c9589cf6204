// Virtual recorders: the media table, the folder that holds a recorder's discs (state files,
// user data, the tray and the changer), the exclusive-access lock and the process's recorder list.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/os/files.h"
#include "platform/os/imapi2_errors.h"
#include "platform/vrec/virtual_recorder.h"

namespace {


// Changes whenever the file is replaced or rewritten (inode, time and size mixed).
uint64_t file_stamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return uint64_t(st.st_ino) * 1000003u + uint64_t(st.st_mtim.tv_sec) * 1000000007u + uint64_t(st.st_mtim.tv_nsec) +
         uint64_t(st.st_size);
}

// A small text file of the store (at most 1 MiB); any failure to read it whole is returned.
[[nodiscard]] HRESULT read_text(const std::string& path, std::string& text) {
  text.clear();
  File f;
  uint64_t size = 0;
  HRESULT hr = f.open_read(path);
  if (SUCCEEDED(hr)) hr = f.size(size);
  if (FAILED(hr)) return hr;
  text.assign(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)), '\0');
  size_t done = 0;
  hr = f.read_at(0, text.data(), text.size(), done);
  if (SUCCEEDED(hr) && done != text.size()) hr = HRESULT_FROM_WIN32(EIO);  // changed while read
  if (FAILED(hr)) text.clear();
  return hr;
}

}  // namespace


HRESULT VirtualRecorder::open(const std::string& type, const std::string& folder, bool empty_tray, int index,
                              std::shared_ptr<VirtualRecorder>& out) {
  const VirtualMediaType* t = virtual_media_type(type);
  if (!t || folder.empty()) return E_INVALIDARG;
  if (!is_directory(folder) && ::mkdir(folder.c_str(), 0755) != 0) return hresult_from_errno();
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return hresult_from_errno();
  std::shared_ptr<VirtualRecorder> r(new VirtualRecorder());
  r->folder_ = real;
  std::free(real);
  r->type_ = t;
  r->empty_tray_ = empty_tray;
  r->unique_id_ = "virtual:" + type + ":" + r->folder_;
  r->volume_ = "virtual" + std::to_string(index);
  // Write Parameters page as a drive has it after power-on: buffer-underrun protection on,
  // track-at-once for CDs and incremental writing for the rest, Mode 1 data.
  MmcWriteParameters p;
  p.underrun_protection = true;
  p.write_type = t->cd ? 1 : 0;
  p.track_mode = 5;
  p.data_block_type = 8;
  p.audio_pause = 0;
  mmc_encode_write_parameters(p, r->write_page_);
  std::string tray = path_join(r->folder_, "tray");
  HRESULT hr = S_OK;
  if (!path_exists(tray)) hr = (empty_tray || t->pressed) ? write_file_atomically(tray, "", 0) : r->insert_new_blank();
  if (SUCCEEDED(hr)) hr = r->refresh_from_folder();
  if (FAILED(hr)) return hr;
  out = std::move(r);
  return S_OK;
}

VirtualRecorder::~VirtualRecorder() {
  close_data_file();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string VirtualRecorder::disc_path(std::string_view extension) const {
  return path_join(folder_, disc_.name + std::string(extension));
}

const VirtualMediaType& VirtualRecorder::disc_type() const {
  const VirtualMediaType* t = virtual_media_type(disc_.type);
  return t ? *t : *type_;
}

// Re-reads the tray and the disc state when another process (or a new recorder object on the same
// folder) changed them.
HRESULT VirtualRecorder::refresh_from_folder() {
  std::string tray = path_join(folder_, "tray");
  std::string name;
  HRESULT hr = read_text(tray, name);
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ENOENT)) {  // no tray file yet: an empty tray
    forget_disc();  // what is in the drive is unknown until the tray reads again
    return hr;
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  bool open = name.compare(0, 5, "open ") == 0;
  if (open) name.erase(0, 5);
  uint64_t stamp = file_stamp(tray) ^ (name.empty() ? 0 : file_stamp(path_join(folder_, name + ".state")) * 31u);
  if (stamp == state_stamp_) return S_OK;
  forget_disc();
  tray_open_ = open;
  if (name.empty() || name.find('/') != std::string::npos) {
    state_stamp_ = stamp;
    return S_OK;
  }
  hr = load_disc(name);
  if (FAILED(hr) && hr != E_FAIL) return hr;  // unreadable, unlike a missing or damaged state (no usable disc)
  state_stamp_ = stamp;
  loaded_ = SUCCEEDED(hr) && !open;
  // A CD whose .iso view fell behind its .bin without this recorder writing it (a writer that
  // ended before its flush, a crash of the host) has the view derived again, unless another
  // process holds the recorder and may still be writing.
  if (loaded_ && !cd_writing_ && iso_view_stale(disc_) && (lock_fd_ >= 0 || !lock_file_held())) {
    hr = derive_iso_view();
    if (SUCCEEDED(hr)) hr = save_disc();
    return hr;
  }
  return S_OK;
}

void VirtualRecorder::forget_disc() {
  state_stamp_ = kStaleStamp;
  close_data_file();
  loaded_ = false;
  tray_open_ = false;
  disc_ = VirtualDisc();
}

namespace {
std::mutex g_listener_lock;
void (*g_media_listener)(void*) = nullptr;
void* g_media_listener_user = nullptr;

void notify_media_change() {
  void (*listener)(void*);
  void* user;
  {
    std::lock_guard guard(g_listener_lock);
    listener = g_media_listener;
    user = g_media_listener_user;
  }
  if (listener) listener(user);
}
}  // namespace

void virtual_recorders_on_media_change(void (*listener)(void* user), void* user) {
  std::lock_guard guard(g_listener_lock);
  g_media_listener = listener;
  g_media_listener_user = user;
}

HRESULT VirtualRecorder::write_tray(const std::string& text) {
  HRESULT hr = write_file_atomically(path_join(folder_, "tray"), text.data(), text.size());
  state_stamp_ = kStaleStamp;
  HRESULT reread = refresh_from_folder();  // on failure: back to what is stored
  if (SUCCEEDED(hr)) hr = reread;
  if (SUCCEEDED(hr)) notify_media_change();
  return hr;
}

HRESULT VirtualRecorder::load_disc(const std::string& name) {
  VirtualDisc d;
  std::string text;
  if (HRESULT hr = read_text(path_join(folder_, name + ".state"), text); FAILED(hr))
    return hr == HRESULT_FROM_WIN32(ENOENT) ? E_FAIL : hr;
  if (!parse_virtual_disc(text, d)) return E_FAIL;
  d.name = name;
  if (d.dao_started && dao_.cue.empty()) {
    // A disc-at-once session that was begun and never finished (the writer was killed or gave
    // up): the disc took sectors without a table of contents and cannot be used any more.
    d.status = DiscState::complete;
    d.tracks.clear();
  } else {
    reconcile_last_track(d);
  }
  disc_ = std::move(d);
  return S_OK;
}

// The state is saved before the sectors of a write are stored; when the process ends between the
// two, the data file holds more than the state counts. The last track then holds what its data
// file holds, so the state and the data agree.
void VirtualRecorder::reconcile_last_track(VirtualDisc& d) const {
  const VirtualMediaType* t = virtual_media_type(d.type);
  if (!t || t->pressed || d.tracks.empty() || (!d.tracks.back().open && !t->random_write)) return;
  const bool cd = t->cd;
  uint64_t bytes = 0;
  if (FAILED(file_size(path_join(folder_, d.name + (cd ? ".bin" : ".iso")), bytes))) return;
  VirtualTrack& last = d.tracks.back();
  uint64_t extent = bytes / (cd ? CD_FRAME_BYTES : 2048);
  uint64_t limit = last.reserved ? uint64_t(last.start) + last.reserved : uint64_t(d.capacity) + (cd ? VIRTUAL_CD_OVERBURN : 0);
  extent = std::min(extent, limit);
  if (extent > uint64_t(last.start) + last.written) last.written = static_cast<uint32_t>(extent - last.start);
}

HRESULT VirtualRecorder::save_disc() {
  HRESULT hr = S_OK;
  if (disc_type().cd && !disc_type().pressed && !disc_.tracks.empty()) hr = export_cue_sheet();
  std::string text = serialize_virtual_disc(disc_);
  if (SUCCEEDED(hr)) hr = write_file_atomically(disc_path(".state"), text.data(), text.size());
  state_stamp_ = kStaleStamp;
  HRESULT reread = refresh_from_folder();  // on failure: back to what is stored
  return SUCCEEDED(hr) ? reread : hr;
}

HRESULT VirtualRecorder::sync_data_files() {
  if (disc_type().pressed) return S_OK;
  if (disc_type().cd && !path_exists(disc_path(".bin"))) return S_OK;  // nothing stored yet
  int fd = disc_type().cd ? open_bin_file() : open_data_file(true);  // a CD's .iso is a derived view
  return fd < 0 || ::fsync(fd) != 0 ? hresult_from_errno() : S_OK;
}

// The changer: a new blank disc of the recorder's type, named after the highest disc number so far.
HRESULT VirtualRecorder::insert_new_blank() {
  dao_.clear();
  std::vector<DirEntry> entries;
  // Without the listing the new name could reuse a disc's and overwrite it.
  if (HRESULT hr = list_directory(folder_, entries); FAILED(hr)) return hr;
  int highest = 0;
  for (const auto& e : entries)
    if (e.name.size() == 15 && e.name.compare(0, 5, "disc-") == 0 && e.name.compare(9, 6, ".state") == 0)
      highest = std::max(highest, std::atoi(e.name.c_str() + 5));
  char name[24];
  std::snprintf(name, sizeof name, "disc-%04d", highest + 1);
  VirtualDisc d;
  d.name = name;
  d.type = type_->name;
  d.capacity = type_->capacity;
  d.layer0 = type_->layer0;
  disc_ = d;
  cd_writing_ = iso_behind_ = false;
  close_data_file();
  File data;
  HRESULT hr = data.create(disc_path(".iso"));
  if (SUCCEEDED(hr)) hr = save_disc();
  if (SUCCEEDED(hr)) hr = write_tray(name);
  if (FAILED(hr)) {
    state_stamp_ = kStaleStamp;
    (void)refresh_from_folder();  // back to the stored disc; the store failure is what is returned
  }
  return hr;
}

// Ejecting opens the tray with the disc on it; closing the tray, or any other access to the open
// tray, takes the same disc back in. A recorder made without a changer (an ,empty one, and a
// pressed-disc one) has its disc taken off the open tray instead: it closes empty.
HRESULT VirtualRecorder::eject_disc() {
  dao_.clear();  // an unfinished disc-at-once write ends with the disc leaving the drive
  cd_writing_ = false;  // nor is any other write of it still under way
  buffer_.fill = 0;
  return write_tray(loaded_ ? "open " + disc_.name : std::string());
}

HRESULT VirtualRecorder::close_tray() {
  return tray_open_ ? write_tray(disc_.name) : S_OK;
}

HRESULT VirtualRecorder::change_disc_if_open() {
  if (!tray_open_) return S_OK;
  return has_changer() ? close_tray() : write_tray("");
}

HRESULT VirtualRecorder::load_new_blank() {
  std::lock_guard guard(lock_);
  if (type_->pressed) return E_INVALIDARG;
  if (lock_fd_ >= 0 || lock_file_held()) return E_IMAPI_RECORDER_LOCKED;  // a writer keeps its disc in
  if (HRESULT hr = refresh_from_folder(); FAILED(hr)) return hr;
  test_.written = 0;
  buffer_.fill = 0;
  return insert_new_blank();
}

HRESULT VirtualRecorder::load_image(const std::string& image_path) {
  std::lock_guard guard(lock_);
  char* real = ::realpath(image_path.c_str(), nullptr);
  if (!real) return hresult_from_errno();
  std::string image = real;
  std::free(real);
  uint64_t bytes = 0;
  HRESULT hr = file_size(image, bytes);
  if (FAILED(hr)) return hr;
  if (bytes == 0 || bytes / 2048 > 0x7FFFFFFF) return E_INVALIDARG;
  const char* pressed = type_->cd ? "cd-rom" : type_->name[0] == 'b' ? "bd-rom" : "dvd-rom";
  VirtualDisc previous = disc_;
  bool had = loaded_;
  hr = insert_new_blank();  // a fresh name for the pressed disc
  if (FAILED(hr)) return hr;
  disc_.type = pressed;
  disc_.status = DiscState::complete;
  disc_.capacity = static_cast<uint32_t>((bytes + 2047) / 2048);
  disc_.layer0 = 0;
  disc_.sessions = 1;
  disc_.image = image;
  VirtualTrack t;
  t.written = disc_.capacity;
  t.open = false;
  disc_.tracks = {t};
  close_data_file();
  hr = delete_file(disc_path(".iso"));
  if (SUCCEEDED(hr) && ::symlink(image.c_str(), disc_path(".iso").c_str()) != 0) hr = hresult_from_errno();
  if (SUCCEEDED(hr)) hr = save_disc();
  if (FAILED(hr) && had) {
    disc_ = previous;
    (void)write_tray(disc_.name);  // best effort back to the previous disc; the first failure is returned
  }
  return hr;
}

bool VirtualRecorder::disc(VirtualDisc& out) {
  std::lock_guard guard(lock_);
  // A tray that cannot be read or changed leaves no disc loaded, which is what this then reports.
  if (FAILED(refresh_from_folder()) || FAILED(change_disc_if_open())) return false;
  if (loaded_) out = disc_;
  return loaded_;
}

std::vector<std::string> VirtualRecorder::disc_files() {
  std::lock_guard guard(lock_);
  // The folder's files are listed even when the tray cannot be read; only the pressed image needs it.
  (void)refresh_from_folder();
  std::vector<std::string> files;
  std::vector<DirEntry> entries;
  if (SUCCEEDED(list_directory(folder_, entries)))
    for (const auto& e : entries) files.push_back(path_join(folder_, e.name));
  if (!disc_.image.empty()) files.push_back(disc_.image);
  return files;
}

bool VirtualRecorder::held_elsewhere() {
  std::lock_guard guard(lock_);
  return lock_fd_ < 0 && lock_file_held();  // while this process holds it, no other one can
}

bool VirtualRecorder::lock_file_held() const {
  int fd = ::open(path_join(folder_, "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0) ::close(fd);  // closing also drops the lock taken just now
  return held;
}

int VirtualRecorder::open_disc_file(OpenDiscFile& f, const std::string& path, bool write, bool create) {
  if (f.file.is_open() && f.path == path && (f.writable || !write)) return f.file.fd();
  f.file.close();
  f.path.clear();
  int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0) | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  f.file.adopt(fd);
  f.path = path;
  f.writable = write;
  return fd;
}

HRESULT VirtualRecorder::write_disc_file(OpenDiscFile& f, uint64_t offset, const uint8_t* data, size_t bytes) {
  if (HRESULT hr = f.file.write_at(offset, data, bytes); FAILED(hr)) return hr;
  f.unsynced += bytes;
  if (f.unsynced >= (uint64_t{8} << 20)) {
    f.unsynced = 0;
    // Only a hint: the flush still waits for every byte and reports what failed.
    (void)::sync_file_range(f.file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return S_OK;
}

int VirtualRecorder::open_data_file(bool write) {
  std::string path = disc_.image.empty() ? disc_path(".iso") : disc_.image;
  return open_disc_file(data_file_, path, write, write && disc_type().cd);
}

int VirtualRecorder::open_bin_file() { return open_disc_file(bin_file_, disc_path(".bin"), true, true); }

void VirtualRecorder::close_data_file() {
  for (OpenDiscFile* f : {&data_file_, &bin_file_}) {
    f->file.close();
    f->path.clear();
  }
}

HRESULT VirtualRecorder::acquire_exclusive(const void* owner) {
  std::lock_guard guard(lock_);
  if (faults_.refuse_exclusive) return make_hresult(0xC0AA0210);  // E_IMAPI_RECORDER_LOCKED
  if (lock_fd_ >= 0) return owner == lock_owner_ ? S_OK : make_hresult(0xC0AA0210);
  int fd = ::open(path_join(folder_, "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return hresult_from_errno();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return make_hresult(0xC0AA0210);
  }
  HRESULT hr = refresh_from_folder();
  if (FAILED(hr)) {
    ::close(fd);  // no exclusive access to a recorder whose tray cannot be read
    return hr;
  }
  lock_fd_ = fd;
  lock_owner_ = owner;
  return S_OK;
}

void VirtualRecorder::release_exclusive(const void* owner) {
  std::lock_guard guard(lock_);
  if (lock_fd_ < 0 || owner != lock_owner_) return;
  ::close(lock_fd_);
  lock_fd_ = -1;
  close_data_file();  // another process may write the recorder next
  lock_owner_ = nullptr;
}

// ---- the process's recorders ----
namespace {
std::mutex g_list_lock;
std::vector<std::shared_ptr<VirtualRecorder>>& recorder_list() {
  static std::vector<std::shared_ptr<VirtualRecorder>> list;
  return list;
}
}  // namespace

HRESULT virtual_recorder_add(const std::string& type, const std::string& folder, bool empty_tray,
                             std::shared_ptr<VirtualRecorder>* out) {
  std::lock_guard guard(g_list_lock);
  std::shared_ptr<VirtualRecorder> r;
  HRESULT hr = VirtualRecorder::open(type, folder, empty_tray, static_cast<int>(recorder_list().size()), r);
  if (FAILED(hr)) return hr;
  for (const auto& existing : recorder_list())
    if (existing->folder() == r->folder()) return E_INVALIDARG;  // one recorder per folder
  recorder_list().push_back(r);
  if (out) *out = r;
  return S_OK;
}

std::vector<std::shared_ptr<VirtualRecorder>> virtual_recorders() {
  std::lock_guard guard(g_list_lock);
  return recorder_list();
}

std::shared_ptr<VirtualRecorder> virtual_recorder_by_id(std::string_view unique_id) {
  std::lock_guard guard(g_list_lock);
  for (const auto& r : recorder_list())
    if (r->unique_id() == unique_id) return r;
  return nullptr;
}

std::shared_ptr<VirtualRecorder> virtual_recorder_by_volume(std::string_view volume) {
  std::lock_guard guard(g_list_lock);
  for (const auto& r : recorder_list())
    if (r->volume_name() == volume) return r;
  return nullptr;
}

void virtual_recorders_clear() {
  std::lock_guard guard(g_list_lock);
  recorder_list().clear();
}

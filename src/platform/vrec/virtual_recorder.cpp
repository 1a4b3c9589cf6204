// Virtual recorders: command dispatch, the sense a command ends with, and the calls of tests.
#include "platform/vrec/virtual_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/byte_order.h"

using namespace vrec;

void vrec::reply(const std::vector<uint8_t>& r, uint8_t* data, uint32_t length, uint32_t& transferred) {
  transferred = std::min<uint32_t>(length, static_cast<uint32_t>(r.size()));
  if (data && transferred) std::memcpy(data, r.data(), transferred);
}

uint32_t VirtualRecorder::execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data,
                                  uint32_t length, uint32_t* transferred, uint8_t sense[18], const void* requester) {
  uint32_t moved = 0;
  uint32_t code;
  int progress = -1;
  {
    std::lock_guard guard(lock_);
    sense_progress_ = -1;
    if (log_commands_) commands_.push_back(cdb_length ? cdb[0] : 0xFF);
    if (loaded_) buffer_.drain(disc_type());
    code = (cdb_length == 6 || cdb_length == 10 || cdb_length == 12) ? dispatch(cdb, direction, data, length, moved, requester)
                                                                       : INVALID_FIELD;
    if (code == GOOD && cdb_length && cdb[0] == 0x2A) buffer_.took(length);
    if (code == GOOD && cdb_length && cdb[0] == 0x35) buffer_.fill = 0;  // flushed
    progress = sense_progress_;
  }
  if (transferred) *transferred = code ? 0 : moved;
  if (sense) {
    std::memset(sense, 0, 18);
    if (code) {
      sense[0] = 0x70;
      sense[2] = uint8_t(code >> 16 & 0x0F);
      sense[7] = 10;
      sense[12] = uint8_t(code >> 8);
      sense[13] = uint8_t(code);
      if (progress >= 0) {  // sense-key specific: progress indication
        sense[15] = 0x80;
        sense[16] = uint8_t(std::min(progress, 65535) >> 8);
        sense[17] = uint8_t(std::min(progress, 65535));
      }
      if (code == WRITE_ERROR) {
        std::lock_guard guard(lock_);
        put32be(sense + 8, store_errno_);
        store_errno_ = 0;
      }
    }
  }
  return code;
}

uint32_t VirtualRecorder::store_failed(HRESULT hr) {
  store_errno_ = (hr & 0xFFFF0000u) == 0x80070000u ? static_cast<uint32_t>(hr & 0xFFFF) : EIO;
  return WRITE_ERROR;
}

uint32_t VirtualRecorder::dispatch(const uint8_t* cdb, int direction, uint8_t* data, uint32_t length,
                                   uint32_t& transferred, const void* requester) {
  const uint8_t op = cdb[0];
  if (op != 0x28 && op != 0x2A)
    if (HRESULT hr = refresh_from_folder(); FAILED(hr)) return store_failed(hr);
  if (op != 0x1B)
    if (HRESULT hr = change_disc_if_open(); FAILED(hr)) return store_failed(hr);
  if (uint32_t refused = faults_.take_refusal(op)) return refused;
  const bool in = direction == 2, out = direction == 1;
  if (busy_.polls > 0 && op != 0x12 && op != 0x46) return busy_.answer(sense_progress_);
  busy_.total = 0;
  switch (op) {
    case 0x00: return cmd_test_unit_ready();
    case 0x12: return in ? cmd_inquiry(data, length, transferred) : INVALID_FIELD;
    case 0x1B: return cmd_start_stop(cdb, requester);
    case 0x1E: return GOOD;  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x46: return cmd_get_configuration(cdb, data, length, transferred);
    case 0x5A: return cmd_mode_sense(cdb, data, length, transferred);
    case 0x55: return out ? cmd_mode_select(data, std::min<uint32_t>(length, get16be(cdb + 7))) : PARAMETER_LENGTH;
    case 0xBB:  // SET CD SPEED: the drive picks the nearest speed it can do
      buffer_.write_speed_kbps = get16be(cdb + 4);
      return GOOD;
    case 0x5C: return cmd_buffer_capacity(data, length, transferred);
  }
  if (!loaded_) return NO_DISC;
  switch (op) {
    case 0x51: return cmd_disc_information(data, length, transferred);
    case 0x52: return cmd_track_information(cdb, data, length, transferred);
    case 0x43: return cmd_read_toc(cdb, data, length, transferred);
    case 0x25: return cmd_read_capacity(data, length, transferred);
    case 0x28: return in || get16be(cdb + 7) == 0 ? cmd_read10(cdb, data, length, transferred) : INVALID_FIELD;
    case 0xAC: return cmd_get_performance(cdb, data, length, transferred);
    case 0xAD: return cmd_dvd_structure(cdb, data, length, transferred);
    case 0xBF: return out ? cmd_send_dvd_structure(cdb, data, length) : PARAMETER_LENGTH;
    case 0x2A: return out || get16be(cdb + 7) == 0 ? cmd_write10(cdb, data, length) : INVALID_FIELD;
    case 0x53: return cmd_reserve_track(cdb);
    case 0x35: return cmd_synchronize_cache();
    case 0x5B: return cmd_close(cdb);
    case 0xA1: return cmd_blank(cdb);
    case 0x04: return cmd_format_unit(cdb, out ? data : nullptr, length);
    case 0x54: return disc_type().pressed ? CANNOT_WRITE : GOOD;  // SEND OPC INFORMATION
    case 0x5D: return out ? cmd_send_cue_sheet(cdb, data, std::min<uint32_t>(length, get32be(cdb + 5) & 0xFFFFFF)) : PARAMETER_LENGTH;
    default: return INVALID_OPCODE;
  }
}

uint32_t VirtualRecorder::cmd_test_unit_ready() { return loaded_ ? GOOD : NO_DISC; }

uint32_t VirtualRecorder::cmd_inquiry(uint8_t* data, uint32_t length, uint32_t& transferred) {
  std::vector<uint8_t> r(36, ' ');
  std::memset(r.data(), 0, 8);
  r[0] = 0x05;
  r[1] = 0x80;
  r[2] = 0x05;
  r[3] = 0x02;
  r[4] = 31;
  auto put = [&](size_t at, size_t n, const std::string& s) { std::memcpy(&r[at], s.data(), std::min(n, s.size())); };
  put(8, 8, vendor());
  put(16, 16, product());
  put(32, 4, revision());
  reply(r, data, length, transferred);
  return GOOD;
}

uint32_t VirtualRecorder::cmd_start_stop(const uint8_t* cdb, const void* requester) {
  bool load_eject = cdb[4] & 0x02, start = cdb[4] & 0x01;
  if (!load_eject) return GOOD;
  if (start) {
    if (HRESULT hr = close_tray(); FAILED(hr)) return store_failed(hr);
    return GOOD;
  }
  if (lock_fd_ >= 0 && requester != lock_owner_) return REMOVAL_PREVENTED;
  if (lock_fd_ < 0 && lock_file_held()) return REMOVAL_PREVENTED;  // another process keeps its disc in
  test_.written = 0;
  if (HRESULT hr = eject_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

void VirtualRecorder::fault_busy(int polls, uint8_t ascq) {
  std::lock_guard guard(lock_);
  busy_.polls = polls;
  busy_.ascq = ascq;
  busy_.total = 0;
}

void VirtualRecorder::fault_refuse(uint8_t opcode, uint32_t sense, int times) {
  std::lock_guard guard(lock_);
  faults_.refusals[opcode] = {sense, times};
}

void VirtualRecorder::fault_write_error(uint32_t lba) {
  std::lock_guard guard(lock_);
  faults_.write_errors.insert(lba);
}

void VirtualRecorder::fault_unreadable(uint32_t lba) {
  std::lock_guard guard(lock_);
  faults_.unreadable.insert(lba);
}

void VirtualRecorder::fault_write_protect(bool on) {
  std::lock_guard guard(lock_);
  faults_.write_protect = on;
}

void VirtualRecorder::fault_refuse_exclusive(bool refuse) {
  std::lock_guard guard(lock_);
  faults_.refuse_exclusive = refuse;
}

void VirtualRecorder::set_busy_polls_after_operation(int polls) {
  std::lock_guard guard(lock_);
  busy_.after_operation = polls;
}

void VirtualRecorder::log_commands() {
  std::lock_guard guard(lock_);
  log_commands_ = true;
}

std::vector<uint8_t> VirtualRecorder::command_log() {
  std::lock_guard guard(lock_);
  return commands_;
}

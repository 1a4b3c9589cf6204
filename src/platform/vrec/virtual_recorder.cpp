// Virtual recorders: command dispatch, the sense a command ends with, and the calls of tests.
#include "platform/vrec/virtual_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/byte_order.h"

using namespace vrec;

// Cuts the answer to the caller's buffer: a 36-byte answer into 5 bytes copies and reports 5. With
// a null data nothing is copied, yet the count is still reported.
void vrec::reply(const std::vector<uint8_t>& r, uint8_t* data, uint32_t length, uint32_t& transferred) {
  transferred = std::min<uint32_t>(length, static_cast<uint32_t>(r.size()));
  if (data && transferred) std::memcpy(data, r.data(), transferred);
}

// The lock is held for the whole command, so commands from several threads run one after another.
// The sense is built afterwards from the code dispatch returned.
uint32_t VirtualRecorder::execute(const uint8_t* cdb, size_t cdb_length, int direction, uint8_t* data,
                                  uint32_t length, uint32_t* transferred, uint8_t sense[18], const void* requester) {
  uint32_t moved = 0;
  uint32_t code;
  int progress = -1;
  {
    std::lock_guard guard(lock_);
    // Cleared for each command so that the progress of an earlier busy answer doesn't show up in
    // this one's sense.
    sense_progress_ = -1;
    if (log_commands_) commands_.push_back(cdb_length ? cdb[0] : 0xFF);
    if (loaded_) buffer_.drain(disc_type());
    // Other lengths end here as an invalid field without reaching a handler; an empty CDB is
    // logged as 0xFF and its bytes are never read.
    code = (cdb_length == 6 || cdb_length == 10 || cdb_length == 12) ? dispatch(cdb, direction, data, length, moved, requester)
                                                                       : invalid_field;
    const auto op = static_cast<MmcOpcode>(cdb_length ? cdb[0] : 0xFF);
    // Only a write that succeeded fills the drive buffer; a refused one leaves its level alone.
    if (code == GOOD && op == MmcOpcode::write10) buffer_.took(length);
    if (code == GOOD && op == MmcOpcode::synchronize_cache) buffer_.fill = 0;  // flushed
    // Copied while the lock is held, because the next command resets the member.
    progress = sense_progress_;
  }
  // A failed command reports nothing moved, even if its handler had already counted some bytes.
  if (transferred) *transferred = code ? 0 : moved;
  if (sense) {
    MmcSense answer = mmc_sense_of(code);
    answer.progress = progress;
    // The errno is handed out once; clearing it keeps a later write error with no store failure
    // behind it from repeating an old reason.
    if (code == write_error) {
      std::lock_guard guard(lock_);
      answer.information = store_errno_;
      store_errno_ = 0;
    }
    mmc_encode_sense(answer, sense);
  }
  return code;
}

uint32_t VirtualRecorder::store_failed(HRESULT hr) {
  // An HRESULT that wraps a system error carries it in the low 16 bits: 0x8007001C gives 28. Any
  // other failure becomes EIO.
  store_errno_ = (hr & 0xFFFF0000u) == 0x80070000u ? static_cast<uint32_t>(hr & 0xFFFF) : EIO;
  return write_error;
}

uint32_t VirtualRecorder::dispatch(const uint8_t* cdb, int direction, uint8_t* data, uint32_t length,
                                   uint32_t& transferred, const void* requester) {
  using enum MmcOpcode;
  const auto op = static_cast<MmcOpcode>(cdb[0]);
  // READ(10) and WRITE(10) skip the reread and work on the state as last read. For every other
  // command a failed reread is answered as a write error.
  if (op != read10 && op != write10)
    if (HRESULT hr = refresh_from_folder(); FAILED(hr)) return store_failed(hr);
  if (op != start_stop_unit)
    if (HRESULT hr = change_disc_if_open(); FAILED(hr)) return store_failed(hr);
  // Comes before the busy check, so an injected refusal is given even while the drive is busy.
  if (uint32_t refused = faults_.take_refusal(cdb[0])) return refused;
  const bool in = direction == 2, out = direction == 1;
  if (busy_.polls > 0 && op != inquiry && op != get_configuration) return busy_.answer(sense_progress_);
  busy_.total = 0;
  switch (op) {
    case test_unit_ready: return cmd_test_unit_ready();
    case inquiry: return in ? cmd_inquiry(data, length, transferred) : invalid_field;
    case start_stop_unit: return cmd_start_stop(cdb, requester);
    case load_unload_medium: return cmd_load_unload(cdb, requester);
    // Accepted but not recorded: what keeps a disc in is exclusive access, checked when ejecting.
    case prevent_allow_medium_removal: return GOOD;
    case get_configuration: return cmd_get_configuration(cdb, data, length, transferred);
    case mode_sense10: return cmd_mode_sense(cdb, data, length, transferred);
    case mode_select10:
      // The smaller of the CDB's list length and the buffer counts, so the handler is never told
      // of more bytes than the caller passed.
      return out ? cmd_mode_select(data, std::min<uint32_t>(length, get16be(cdb + 7))) : parameter_list_length;
    case set_cd_speed:  // the drive picks the nearest speed it can do
      buffer_.write_speed_kbps = get16be(cdb + 4);
      return GOOD;
    case read_buffer_capacity: return cmd_buffer_capacity(data, length, transferred);
    default: break;
  }
  // The commands below need a disc. Without one, an unknown opcode also ends here, as no medium
  // rather than invalid opcode.
  if (!loaded_) return no_medium;
  switch (op) {
    case read_disc_information: return cmd_disc_information(data, length, transferred);
    case read_track_information: return cmd_track_information(cdb, data, length, transferred);
    case read_toc: return cmd_read_toc(cdb, data, length, transferred);
    case read_capacity: return cmd_read_capacity(data, length, transferred);
    // A count of zero sectors moves no data, so it is accepted whatever the direction.
    case read10: return in || get16be(cdb + 7) == 0 ? cmd_read10(cdb, data, length, transferred) : invalid_field;
    // The count is the 24 bits in bytes 6 to 8; the mask drops byte 5. Bytes 04 00 00 10 give 16
    // sectors.
    case read_cd: return in || (get32be(cdb + 5) & 0xFFFFFF) == 0 ? cmd_read_cd(cdb, data, length, transferred) : invalid_field;
    case read_sub_channel: return in ? cmd_read_sub_channel(cdb, data, length, transferred) : invalid_field;
    case get_performance: return cmd_get_performance(cdb, data, length, transferred);
    case read_dvd_structure: return cmd_dvd_structure(cdb, data, length, transferred);
    case send_dvd_structure: return out ? cmd_send_dvd_structure(cdb, data, length) : parameter_list_length;
    case write10: return out || get16be(cdb + 7) == 0 ? cmd_write10(cdb, data, length) : invalid_field;
    case reserve_track: return cmd_reserve_track(cdb);
    case synchronize_cache: return cmd_synchronize_cache();
    case close_track_session: return cmd_close(cdb);
    case blank: return cmd_blank(cdb);
    case format_unit: return cmd_format_unit(cdb, out ? data : nullptr, length);
    case read_format_capacities: return in ? cmd_read_format_capacities(data, length, transferred) : invalid_field;
    case send_opc_information: return disc_type().pressed ? cannot_write : GOOD;
    case send_cue_sheet:
      return out ? cmd_send_cue_sheet(cdb, data, std::min<uint32_t>(length, get32be(cdb + 5) & 0xFFFFFF))
                 : parameter_list_length;
    default: return invalid_opcode;
  }
}

uint32_t VirtualRecorder::cmd_test_unit_ready() { return loaded_ ? GOOD : no_medium; }

uint32_t VirtualRecorder::cmd_inquiry(uint8_t* data, uint32_t length, uint32_t& transferred) {
  // Spaces pad the text fields, so a 3-character revision leaves one space in its 4 bytes; the 8
  // header bytes are then zeroed.
  std::vector<uint8_t> r(36, ' ');
  std::memset(r.data(), 0, 8);
  r[0] = 0x05;
  r[1] = 0x80;
  r[2] = 0x05;
  r[3] = 0x02;
  // Bytes that follow this one: 36 - 5 = 31.
  r[4] = 31;
  auto put = [&](size_t at, size_t n, const std::string& s) { std::memcpy(&r[at], s.data(), std::min(n, s.size())); };
  put(8, 8, vendor());
  put(16, 16, product());
  put(32, 4, revision());
  reply(r, data, length, transferred);
  return GOOD;
}

// The low two bits of byte 4 choose: 3 closes the tray, 2 ejects, and 0 or 1 succeed without doing
// anything.
uint32_t VirtualRecorder::cmd_start_stop(const uint8_t* cdb, const void* requester) {
  bool load_eject = cdb[4] & 0x02, start = cdb[4] & 0x01;
  if (!load_eject) return GOOD;
  if (start) {
    if (HRESULT hr = close_tray(); FAILED(hr)) return store_failed(hr);
    return GOOD;
  }
  // While access is held through this object, only its holder may eject.
  if (lock_fd_ >= 0 && requester != lock_owner_) return removal_prevented;
  if (lock_fd_ < 0 && lock_file_held()) return removal_prevented;  // another process keeps its disc in
  // The test-write progress counted sectors on the disc that is about to leave.
  test_.written = 0;
  if (HRESULT hr = eject_disc(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

// The changer: slot 0 holds the blank discs of the recorder's type. Loading from it puts a new one
// in (the disc that was in stays in the folder); unloading ejects.
uint32_t VirtualRecorder::cmd_load_unload(const uint8_t* cdb, const void* requester) {
  if (!has_changer()) return invalid_opcode;
  const bool load_unload = cdb[4] & 0x02, start = cdb[4] & 0x01;
  if (!load_unload) return start ? invalid_field : GOOD;  // abort: nothing is moving
  if (!start) return cmd_start_stop(cdb, requester);    // same bits as an eject
  if (cdb[8] != 0) return invalid_element;
  // The same rule as for an eject: the holder may change the disc, anyone else is refused, as is
  // everyone while another process has the lock file.
  if (lock_fd_ >= 0 ? requester != lock_owner_ : lock_file_held()) return removal_prevented;
  test_.written = 0;
  // Whatever was still buffered was meant for the previous disc.
  buffer_.fill = 0;
  if (HRESULT hr = insert_new_blank(); FAILED(hr)) return store_failed(hr);
  return GOOD;
}

// Replaces a busy spell under way instead of adding to it; polls of 0 ends it.
void VirtualRecorder::fault_busy(int polls, uint8_t ascq) {
  std::lock_guard guard(lock_);
  busy_.polls = polls;
  busy_.ascq = ascq;
  busy_.total = 0;
}

// A second call for the same opcode replaces the first: 3 times followed by 1 leaves 1.
void VirtualRecorder::fault_refuse(uint8_t opcode, uint32_t sense, int times) {
  std::lock_guard guard(lock_);
  faults_.refusals[opcode] = {sense, times};
}

// Injecting the same sector twice before it is hit still gives one error, since the addresses form
// a set.
void VirtualRecorder::fault_write_error(uint32_t lba) {
  std::lock_guard guard(lock_);
  faults_.write_errors.insert(lba);
}

// Unlike a write error, this isn't used up by being hit: reads keep failing there.
void VirtualRecorder::fault_unreadable(uint32_t lba) {
  std::lock_guard guard(lock_);
  faults_.unreadable.insert(lba);
}

void VirtualRecorder::set_read_cd_subchannel(ReadCdSubchannel what) {
  std::lock_guard guard(lock_);
  read_cd_subchannel_ = what;
}

void VirtualRecorder::set_toc_format_in_control_byte(bool on) {
  std::lock_guard guard(lock_);
  toc_format_in_control_ = on;
}

void VirtualRecorder::fault_c2_error(uint32_t lba) {
  std::lock_guard guard(lock_);
  faults_.c2_errors.insert(lba);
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

// Commands are logged before they are dispatched, so refused ones and those of a wrong length
// appear too.
void VirtualRecorder::log_commands() {
  std::lock_guard guard(lock_);
  log_commands_ = true;
}

// Returns a copy, which later commands don't change; the log itself isn't emptied.
std::vector<uint8_t> VirtualRecorder::command_log() {
  std::lock_guard guard(lock_);
  return commands_;
}

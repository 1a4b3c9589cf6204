// The MMC command set of the host's writers.
#include "platform/imapi2/drive_commands.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

// Builds MMC commands, sends them to a recorder through IDiscRecorder2Ex and turns each outcome
// into a DriveResult. The operations go through drive_command, directly, through
// drive_command_retrying when a busy drive should be asked again, or through run_and_wait when the
// drive works on after accepting a command. A result keeps two kinds of failure apart: an error
// code when no usable answer came, and sense data when the drive answered with a complaint.
// Callers test ok() and pass a bad result to drive_failure for the HRESULT. RecorderBinding holds
// the recorder these calls work on, and must be bound before exclusive access can be taken.
int DriveResult::host_errno() const {
  // Only the low 16 bits of the information field count: 0x0001001C gives 28. Any other sense, or
  // no answer at all, gives 0, which callers read as no reason given.
  return answered() && sense.code() == mmc_sense_codes::write_error ? static_cast<int>(sense.information & 0xFFFF) : 0;
}

// A drive that rejects a command still leaves error at S_OK, so answered() is true while ok() is
// false; the reason is then in sense. Only a failed HRESULT or a null ex makes answered() false.
DriveResult drive_command(IDiscRecorder2Ex* ex, const MmcCdb& cdb, DriveData direction, void* buffer, uint32_t length,
                          uint32_t timeout_s) {
  DriveResult r;
  r.opcode = cdb.bytes[0];
  if (!ex) {
    r.error = E_POINTER;
    return r;
  }
  MmcCdb command = cdb;  // the interface takes its bytes as writable
  uint8_t sense[MMC_SENSE_BYTES] = {};
  ULONG fetched = 0;
  auto* data = static_cast<BYTE*>(buffer);
  // A data direction with length 0 falls through to SendCommandNoData, so no data phase is started
  // without a buffer.
  HRESULT hr = direction == DriveData::from_drive && length
                   ? ex->SendCommandGetDataFromDevice(command.bytes.data(), command.length, sense, timeout_s, data, length,
                                                      &fetched)
               : direction == DriveData::to_drive && length
                   ? ex->SendCommandSendDataToDevice(command.bytes.data(), command.length, sense, timeout_s, data, length)
                   : ex->SendCommandNoData(command.bytes.data(), command.length, sense, timeout_s);
  // Capped at length so that callers can use transferred as a bound within their own buffer.
  if (direction == DriveData::from_drive) r.transferred = std::min<uint32_t>(fetched, length);
  if (FAILED(hr)) {
    r.error = hr;
    r.text = recorder_failure(ex, hr).message;  // kept with the result: a later command may leave its own
  } else if (hr == S_IMAPI_COMMAND_HAS_SENSE_DATA) {
    r.sense = mmc_decode_sense(sense);
  }
  return r;
}

// When the tries run out the last busy answer is returned, so the caller sees busy() rather than
// an error code. A unit attention is not waited out here, unlike in drive_wait_ready.
DriveResult drive_command_retrying(IDiscRecorder2Ex* ex, const MmcCdb& cdb, DriveData direction, void* buffer,
                                   uint32_t length) {
  // 600 s at 20 ms makes 30000 tries. The time the commands themselves take is not counted, so the
  // real wait can be longer.
  const uint32_t tries = DRIVE_BUSY_SECONDS * 1000 / DRIVE_RETRY_MS;
  DriveResult r;
  for (uint32_t attempt = 0;; ++attempt) {
    r = drive_command(ex, cdb, direction, buffer, length);
    if (!r.busy() || attempt + 1 >= tries) return r;
    Sleep(DRIVE_RETRY_MS);
  }
}

DriveResult drive_wait_ready(IDiscRecorder2Ex* ex, uint32_t max_seconds, const DriveProgress& on_progress) {
  // 1800 s at 100 ms makes 18000 polls; a limit of 0 still polls once, so there is an answer to
  // return.
  const uint32_t polls = std::max<uint32_t>(1, max_seconds * 1000 / DRIVE_POLL_MS);
  DriveResult r;
  for (uint32_t poll = 0; poll < polls; ++poll) {
    r = drive_command(ex, mmc_cdb_test_unit_ready());
    const bool unit_attention = r.answered() && r.sense.key == 6;  // a notice, not the end of the work
    // A failure to answer is neither busy nor a unit attention, so it ends the wait at once. When
    // the polls run out, the result returned is still busy or a unit attention, and so not ok().
    if (!r.busy() && !unit_attention) return r;
    if (on_progress && r.busy()) on_progress(r.sense.progress);
    Sleep(DRIVE_POLL_MS);
  }
  return r;
}

// The tests run from the specific to the general, and the first match wins, so their order decides
// the code returned. The text in the result is not part of the HRESULT; a caller that wants it
// must read it from the result.
HRESULT drive_failure(const DriveResult& r) {
  // A drive that did not answer gave an unexpected response; an answer the host found unusable
  // already carries the recorder's code for it.
  const bool recorder_code = (static_cast<uint32_t>(r.error) & 0xFFFF0000u) == 0xC0AA0000u;
  // A code such as 0xC0AA0205 keeps its value because its upper half is 0xC0AA. Others, E_POINTER
  // for a null ex among them, become the unexpected-response code.
  if (!r.answered()) return recorder_code ? r.error : E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
  if (r.ok()) return S_OK;
  const MmcSense& s = r.sense;
  // Sense key 2 (not ready) also covers a drive that is still working, so the additional code 3Ah
  // is needed to tell an empty drive.
  if (s.key == 2 && s.asc == 0x3A) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if (r.busy()) return E_IMAPI_RECORDER_MEDIA_BUSY;
  if (s.key == 7 || s.asc == 0x27) return E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED;
  if (s.asc == 0x63) return E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
  if (s.asc == 0x30) return E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE;
  // Must come before the test of keys 3 and 4, or a write error with a medium-error key would be
  // reported as lost streaming and the host's reason dropped. A reason of 28 becomes 0x8007001C.
  if (int e = r.host_errno()) return HRESULT_FROM_WIN32(e);  // the host's reason
  if (s.key == 3 || s.key == 4) return E_IMAPI_LOSS_OF_STREAMING;
  return E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE;
}

DriveResult drive_profile(IDiscRecorder2Ex* ex, MmcProfile& profile) {
  uint8_t header[MMC_CONFIGURATION_HEADER_BYTES] = {};
  // The header alone carries the current profile, so no feature descriptors are fetched.
  DriveResult r = drive_command(ex, mmc_cdb_get_configuration(2, 0, sizeof header), DriveData::from_drive, header,
                                sizeof header);
  // The output is set on failure too, so a caller's old value never survives; the disc and track
  // queries below do the same with a default-constructed structure.
  profile = r.ok() ? mmc_decode_current_profile(header) : MmcProfile::none;
  return r;
}

MmcProfile drive_loaded_profile(IDiscRecorder2Ex* ex) {
  // Needs no initial value because drive_profile assigns it on success and on failure.
  MmcProfile profile;
  (void)drive_profile(ex, profile);  // a failure leaves none, which is what the writers act on
  return profile;
}

DriveResult drive_disc_info(IDiscRecorder2Ex* ex, MmcDiscInformation& info) {
  uint8_t d[MMC_DISC_INFORMATION_BYTES] = {};
  DriveResult r = drive_command(ex, mmc_cdb_read_disc_information(sizeof d), DriveData::from_drive, d, sizeof d);
  info = r.ok() ? mmc_decode_disc_information(d) : MmcDiscInformation();
  return r;
}

DriveResult drive_track_info(IDiscRecorder2Ex* ex, uint32_t number, MmcTrackInformation& info) {
  uint8_t d[MMC_TRACK_INFORMATION_BYTES] = {};
  DriveResult r =
      drive_command(ex, mmc_cdb_read_track_information(number, sizeof d), DriveData::from_drive, d, sizeof d);
  info = r.ok() ? mmc_decode_track_information(d) : MmcTrackInformation();
  return r;
}

namespace {

// The LBA of a full TOC entry's PMIN/PSEC/PFRAME.
int64_t toc_entry_lba(const uint8_t* entry) { return int64_t{entry[8]} * 4500 + entry[9] * 75 + entry[10] - 150; }

// Whether the first end bytes of a READ TOC format 2 answer are a full TOC: 11-byte entries among
// which a session's first-track (A0h) and lead-out (A2h) points, with Q mode 1.
bool is_full_toc(const std::vector<uint8_t>& toc, size_t end) {
  bool first_track = false, lead_out = false;
  // Entries follow a 4-byte header, and only whole ones are examined: with end at 37 those at 4,
  // 15 and 26. An end below 15 yields none, so an empty answer is not a full TOC.
  for (size_t at = 4; at + 11 <= end; at += 11) {
    if ((toc[at + 1] >> 4) != 1) continue;
    first_track = first_track || toc[at + 3] == 0xA0;
    lead_out = lead_out || toc[at + 3] == 0xA2;
  }
  return first_track && lead_out;
}

// The full TOC in toc, its length (header and entries as far as they came) in end; asked with the
// format in byte 2, then, for a reader that answered with something else, in the control byte too.
// False when neither answer is a full TOC.
bool read_full_toc(IDiscRecorder2Ex* ex, std::vector<uint8_t>& toc, size_t& end) {
  for (bool in_control_byte : {false, true}) {
    // Cleared before each try so that bytes left by the first answer cannot pass for part of the
    // second.
    std::fill(toc.begin(), toc.end(), uint8_t{0});
    DriveResult r = drive_command_retrying(ex, mmc_cdb_read_toc(2, 1, static_cast<uint16_t>(toc.size()), in_control_byte),
                                           DriveData::from_drive, toc.data(), static_cast<uint32_t>(toc.size()));
    if (!r.ok()) continue;
    // The length field does not count its own two bytes: 46 means 48 bytes, the header and four
    // entries. It is capped by the buffer and by what arrived, since a drive may announce more
    // than it sent.
    end = std::min<size_t>({size_t{get16be(toc.data())} + 2, toc.size(), size_t{r.transferred}});
    if (is_full_toc(toc, end)) return true;
  }
  return false;
}

}  // namespace

DriveResult drive_cd_track_info(IDiscRecorder2Ex* ex, uint32_t number, MmcTrackInformation& info) {
  DriveResult refused = drive_track_info(ex, number, info);
  // Only an illegal request (key 5) leads to the TOC; other failures, such as an empty drive, go
  // back unchanged. The range check keeps special track numbers from being looked up as TOC
  // points.
  if (refused.ok() || !refused.answered() || refused.sense.key != 5 || number < 1 || number > 99) return refused;
  // Room for 400 entries, 4404 bytes, which fits the command's 16-bit allocation length.
  std::vector<uint8_t> toc(4 + 11 * 400);
  size_t end = 0;
  if (!read_full_toc(ex, toc, end)) return refused;
  const uint8_t* found = nullptr;
  for (size_t at = 4; at + 11 <= end && !found; at += 11)
    if ((toc[at + 1] >> 4) == 1 && toc[at + 3] == number) found = &toc[at];
  if (!found) return refused;
  // Minutes, seconds and frames at 75 frames a second, less the 150 frames before address 0:
  // 02:42:00 is 9000 + 3150 - 150 = 12000.
  const int64_t start = toc_entry_lba(found);
  // Becomes the lowest address that ends the track, either a later track's start or the lead-out,
  // so entries may come in any order. For a track at 0 with others at 12000 and 20000 and a
  // lead-out at 30000 it is 12000.
  int64_t next = -1;
  bool xa = false;
  for (size_t at = 4; at + 11 <= end; at += 11) {
    const uint8_t* e = &toc[at];
    // Entries of other sessions are skipped, as their lead-out and disc type say nothing about
    // this track.
    if (e[0] != found[0] || (e[1] >> 4) != 1) continue;
    const int64_t lba = toc_entry_lba(e);
    const bool later_track = e[3] >= 1 && e[3] <= 99 && lba > start;
    if ((later_track || e[3] == 0xA2) && (next < 0 || lba < next)) next = lba;
    // In the A0h entry the seconds field holds the disc type, 20h for CD-ROM XA, not a time.
    if (e[3] == 0xA0) xa = e[9] == 0x20;
  }
  // A track with a negative start or no end after it cannot be described in the unsigned fields
  // below, so the drive's original refusal stands.
  if (start < 0 || next <= start) return refused;
  info = MmcTrackInformation();
  info.number = static_cast<uint16_t>(number);
  info.session = found[0];
  info.track_mode = found[1] & 0x0F;
  info.data_mode = xa ? 2 : 1;
  info.start = static_cast<uint32_t>(start);
  info.size = static_cast<uint32_t>(next - start);
  info.last_recorded_valid = true;
  // Derived from the neighbouring entry, not reported by the drive: the sector just before the
  // next start, so any gap there counts as part of the track.
  info.last_recorded = static_cast<uint32_t>(next - 1);
  // A fresh result replaces the refusal, whose sense would make ok() false; its opcode and
  // transferred count are 0.
  return DriveResult{};
}

DriveResult drive_write_protected(IDiscRecorder2Ex* ex, bool& write_protected) {
  uint8_t header[MMC_MODE_HEADER_BYTES] = {};
  DriveResult r = drive_command(ex, mmc_cdb_mode_sense10(MMC_WRITE_PARAMETERS_PAGE, 0, sizeof header),
                                DriveData::from_drive, header, sizeof header);
  // False also when the command failed, so the result has to be checked before the disc is taken
  // as writable.
  write_protected = r.ok() && mmc_mode_write_protected(header);
  return r;
}

DriveResult drive_read_write_parameters(IDiscRecorder2Ex* ex, uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]) {
  // Block descriptors may stand between the header and the page, so the buffer leaves 64 bytes for
  // them.
  constexpr size_t most_descriptors = 64;
  uint8_t data[MMC_MODE_HEADER_BYTES + most_descriptors + MMC_WRITE_PARAMETERS_PAGE_BYTES] = {};
  DriveResult r = drive_command(ex, mmc_cdb_mode_sense10(MMC_WRITE_PARAMETERS_PAGE, 0, sizeof data),
                                DriveData::from_drive, data, sizeof data);
  if (!r.ok()) return r;
  const uint16_t descriptors = mmc_mode_block_descriptor_length(data);
  // With more descriptors the copy below would run past the buffer. Setting error makes the result
  // unanswered even though the command succeeded, and page is left untouched.
  if (descriptors > most_descriptors) {
    r.error = E_IMAPI_RECORDER_INVALID_MODE_PARAMETERS;
    return r;
  }
  std::memcpy(page, data + MMC_MODE_HEADER_BYTES + descriptors, MMC_WRITE_PARAMETERS_PAGE_BYTES);
  return r;
}

DriveResult drive_select_write_parameters(IDiscRecorder2Ex* ex, const uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]) {
  // The zeroed header announces no block descriptors, so the page has to follow it directly.
  uint8_t list[MMC_MODE_HEADER_BYTES + MMC_WRITE_PARAMETERS_PAGE_BYTES] = {};
  std::memcpy(list + MMC_MODE_HEADER_BYTES, page, MMC_WRITE_PARAMETERS_PAGE_BYTES);
  list[MMC_MODE_HEADER_BYTES] &= 0x3F;  // the parameters-savable bit is the drive's to report, not to set
  // The page's length byte does not count the page code and itself, hence the 2 subtracted.
  list[MMC_MODE_HEADER_BYTES + 1] = MMC_WRITE_PARAMETERS_PAGE_BYTES - 2;
  return drive_command(ex, mmc_cdb_mode_select10(sizeof list), DriveData::to_drive, list, sizeof list);
}

// Reads the drive's page, changes it and sends it back, so fields not set here keep the drive's
// values. If the read fails nothing is sent.
DriveResult drive_set_write_parameters(IDiscRecorder2Ex* ex, const WriteParameters& parameters) {
  uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES];
  DriveResult r = drive_read_write_parameters(ex, page);
  if (!r.ok()) return r;
  MmcWriteParameters p = mmc_decode_write_parameters(page);
  // The drive keeps this page between commands; a test-write bit left set would let a write run
  // through without recording anything.
  p.test_write = false;
  p.write_type = parameters.write_type;
  p.underrun_protection = parameters.underrun_protection;
  p.multisession = parameters.multisession;
  p.track_mode = parameters.track_mode;
  p.data_block_type = parameters.block_type;
  p.session_format = 0;  // CD-DA / CD-ROM
  p.audio_pause = parameters.audio_pause;
  mmc_encode_write_parameters(p, page);
  return drive_select_write_parameters(ex, page);
}

DriveResult drive_set_write_speed(IDiscRecorder2Ex* ex, double kbps) {
  // FFFFh asks for the fastest speed, so finite speeds stop at 65534 and cannot turn into that
  // request: 70000 is sent as 65534. Adding 0.5 rounds to the nearest: 5540.6 gives 5541.
  uint16_t value = kbps <= 0 ? 0xFFFF : static_cast<uint16_t>(std::min(kbps + 0.5, 65534.0));
  return drive_command(ex, mmc_cdb_set_cd_speed(value));
}

double drive_kbps(uint32_t sectors_per_second, bool cd) {
  // 75 sectors a second on a CD make 176.4 kB/s, 676 on other media about 1384.4. The 0 returned
  // for the maximum is what drive_set_write_speed turns into FFFFh.
  return sectors_per_second == 0xFFFFFFFF ? 0 : sectors_per_second * (cd ? 2352.0 : 2048.0) / 1000.0;
}

DriveResult drive_calibrate(IDiscRecorder2Ex* ex) {
  DriveResult r = drive_command_retrying(ex, mmc_cdb_send_opc_information());
  // Clearing the sense makes ok() true for the refusal; other sense, such as a medium error, is
  // kept and still fails.
  if (r.answered() && r.sense.key == 5) r.sense = MmcSense();  // nothing to calibrate
  return r;
}

DriveResult drive_buffer_capacity(IDiscRecorder2Ex* ex, MmcBufferCapacity& capacity) {
  uint8_t d[MMC_BUFFER_CAPACITY_BYTES] = {};
  DriveResult r = drive_command(ex, mmc_cdb_read_buffer_capacity(sizeof d), DriveData::from_drive, d, sizeof d);
  capacity = r.ok() ? mmc_decode_buffer_capacity(d) : MmcBufferCapacity();
  return r;
}

DriveResult drive_write_speeds(IDiscRecorder2Ex* ex, std::vector<MmcWriteSpeed>& speeds) {
  constexpr uint16_t most = 32;
  uint8_t d[MMC_PERFORMANCE_HEADER_BYTES + most * MMC_WRITE_SPEED_DESCRIPTOR_BYTES] = {};
  // Emptied before the command, so a failure leaves no speeds from an earlier disc.
  speeds.clear();
  DriveResult r = drive_command(ex, mmc_cdb_get_performance_write_speeds(most), DriveData::from_drive, d, sizeof d);
  if (!r.ok()) return r;
  uint32_t count = mmc_write_speed_count(d, sizeof d);
  for (uint32_t i = 0; i < count; ++i)
    speeds.push_back(mmc_decode_write_speed(d + MMC_PERFORMANCE_HEADER_BYTES + i * MMC_WRITE_SPEED_DESCRIPTOR_BYTES));
  return r;
}

DriveResult drive_layer_boundary(IDiscRecorder2Ex* ex, MmcLayerBoundary& boundary) {
  uint8_t d[MMC_LAYER_BOUNDARY_BYTES] = {};
  DriveResult r = drive_command(ex, mmc_cdb_read_dvd_structure(MMC_DVD_LAYER_BOUNDARY, sizeof d),
                                DriveData::from_drive, d, sizeof d);
  boundary = r.ok() ? mmc_decode_layer_boundary(d) : MmcLayerBoundary();
  return r;
}

DriveResult drive_set_layer_boundary(IDiscRecorder2Ex* ex, uint32_t layer0_sectors) {
  uint8_t d[MMC_LAYER_BOUNDARY_BYTES];
  mmc_encode_layer_boundary({false, layer0_sectors}, d);
  return drive_command(ex, mmc_cdb_send_dvd_structure(MMC_DVD_LAYER_BOUNDARY, sizeof d), DriveData::to_drive, d,
                       sizeof d);
}

DriveResult drive_reserve_track(IDiscRecorder2Ex* ex, uint32_t blocks) {
  // Sent once without retrying, so a busy drive comes back to the caller as busy().
  return drive_command(ex, mmc_cdb_reserve_track(blocks));
}

DriveResult drive_send_cue_sheet(IDiscRecorder2Ex* ex, const uint8_t* cue, uint32_t length) {
  // The cast is needed because drive_command takes one writable buffer for both directions; here
  // the bytes only go out. The time limit is 30 s instead of the default 60.
  return drive_command(ex, mmc_cdb_send_cue_sheet(length), DriveData::to_drive, const_cast<uint8_t*>(cue), length, 30);
}

DriveResult drive_write10(IDiscRecorder2Ex* ex, int32_t lba, uint16_t blocks, const void* buffer, uint32_t bytes) {
  // The signed address goes out as its 32-bit two's complement, so -150 is sent as FFFFFF6Ah. The
  // command carries blocks and the transfer bytes, and nothing here compares them: the caller must
  // pass sizes that agree.
  return drive_command_retrying(ex, mmc_cdb_write10(static_cast<uint32_t>(lba), blocks), DriveData::to_drive,
                                const_cast<void*>(buffer), bytes);
}

DriveResult drive_read10(IDiscRecorder2Ex* ex, uint32_t lba, uint16_t blocks, void* buffer, uint32_t bytes) {
  return drive_command_retrying(ex, mmc_cdb_read10(lba, blocks), DriveData::from_drive, buffer, bytes);
}

DriveResult drive_read_cd_audio(IDiscRecorder2Ex* ex, uint32_t lba, uint32_t blocks, void* buffer) {
  return drive_command_retrying(ex, mmc_cdb_read_cd_audio(lba, blocks), DriveData::from_drive, buffer,
                                blocks * 2352);
}

DriveResult drive_read_cd_raw(IDiscRecorder2Ex* ex, uint32_t lba, uint32_t blocks, bool c2, MmcSubchannel sub,
                              void* buffer) {
  // With C2 pointers and no sub-channel bytes a sector takes 2352 + 294 = 2646 bytes, so ten take
  // 26460. The buffer must hold the whole amount for the options chosen.
  const uint32_t bytes = blocks * uint32_t(MMC_RAW_SECTOR_BYTES + (c2 ? MMC_C2_BYTES : 0) + mmc_subchannel_bytes(sub));
  DriveResult r = drive_command_retrying(ex, mmc_cdb_read_cd_raw(lba, blocks, c2, sub), DriveData::from_drive, buffer,
                                         bytes);
  // Without this a caller testing ok() would take the unfilled end of its buffer for sector data.
  if (r.ok() && r.transferred < bytes) {
    r.error = E_IMAPI_UNEXPECTED_RESPONSE_FROM_DEVICE;
    r.text = format_text(120, "READ CD moved %u of %u bytes (short transfer)", r.transferred, bytes);
  }
  return r;
}

bool drive_reports_c2(IDiscRecorder2Ex* ex) {
  uint8_t answer[MMC_CONFIGURATION_HEADER_BYTES + 8] = {};
  const uint16_t cd_read = 0x001E;
  DriveResult r = drive_command_retrying(ex, mmc_cdb_get_configuration(2, cd_read, sizeof answer),
                                         DriveData::from_drive, answer, sizeof answer);
  const uint8_t* feature = answer + MMC_CONFIGURATION_HEADER_BYTES;
  // The length field does not count its own 4 bytes: the remaining 4 of the header and an 8-byte
  // feature make 12. A drive without the feature announces less, so the zeroed bytes are not read
  // as a descriptor. The flags follow the feature's 4-byte head, hence index 4.
  return r.ok() && get32be(answer) >= 4 + 8 && get16be(feature) == cd_read && (feature[4] & 0x02);
}

DriveResult drive_media_catalog(IDiscRecorder2Ex* ex, std::string& catalog) {
  uint8_t answer[24] = {};
  DriveResult r = drive_command_retrying(ex, mmc_cdb_read_sub_channel(2, 0, sizeof answer), DriveData::from_drive,
                                         answer, sizeof answer);
  // Empty can mean a failed command or a disc without a number; only the result tells them apart.
  catalog = r.ok() ? mmc_decode_media_catalog(answer, sizeof answer) : std::string();
  return r;
}

DriveResult drive_track_isrc(IDiscRecorder2Ex* ex, uint8_t track, std::string& isrc) {
  uint8_t answer[24] = {};
  DriveResult r = drive_command_retrying(ex, mmc_cdb_read_sub_channel(3, track, sizeof answer), DriveData::from_drive,
                                         answer, sizeof answer);
  isrc = r.ok() ? mmc_decode_track_isrc(answer, sizeof answer) : std::string();
  return r;
}

DriveResult drive_cd_text_packs(IDiscRecorder2Ex* ex, std::vector<uint8_t>& packs) {
  packs.clear();
  std::vector<uint8_t> answer(4 + 8 * 256 * 18);  // eight blocks of at most 256 packs
  DriveResult r = drive_command_retrying(ex, mmc_cdb_read_toc(5, 0, static_cast<uint16_t>(answer.size())),
                                         DriveData::from_drive, answer.data(), static_cast<uint32_t>(answer.size()));
  if (!r.ok()) return r;
  // The length counts the two reserved bytes after it but not itself, so three packs give 56: 2 +
  // 3 * 18. An answer that fails the test below returns the command's result with packs empty.
  const size_t length = size_t{answer[0]} << 8 | answer[1];
  // an answer that is not whole packs is no CD-TEXT (a reader that takes the format from the control
  // byte answers with the formatted TOC)
  if (length < 2 || (length - 2) % 18) return r;
  // The count follows what arrived, not what was announced: of three packs with only 50 bytes
  // received, (50 - 4) / 18 keeps two, and the cut one is dropped.
  const size_t came = std::min<size_t>(answer.size(), r.transferred), held = std::min(length + 2, came);
  const size_t count = held >= 4 ? (held - 4) / 18 : 0;
  packs.assign(answer.begin() + 4, answer.begin() + 4 + static_cast<std::ptrdiff_t>(count * 18));
  return r;
}

namespace {

// A long operation the drive runs after accepting it (or while still busy with the last one),
// followed until it is done.
DriveResult run_and_wait(IDiscRecorder2Ex* ex, const MmcCdb& cdb, DriveData direction, const void* data,
                         uint32_t length, uint32_t max_seconds, const DriveProgress& on_progress) {
  // Acceptance does not mean the work is done, so the result that counts is that of the readiness
  // polls after it. A refusal returns at once without polling.
  DriveResult r = drive_command_retrying(ex, cdb, direction, const_cast<void*>(data), length);
  if (!r.ok() && !r.busy()) return r;
  DriveResult ready = drive_wait_ready(ex, max_seconds, on_progress);
  // The polls leave TEST UNIT READY's opcode in the result; restoring the operation's own lets a
  // failure be reported under the right command.
  ready.opcode = r.opcode;
  return ready;
}

}  // namespace

DriveResult drive_synchronize_cache(IDiscRecorder2Ex* ex, const DriveProgress& on_progress) {
  return run_and_wait(ex, mmc_cdb_synchronize_cache(), DriveData::none, nullptr, 0, DRIVE_CLOSE_SECONDS, on_progress);
}

DriveResult drive_close_track_session(IDiscRecorder2Ex* ex, uint8_t function, uint16_t number,
                                      const DriveProgress& on_progress) {
  return run_and_wait(ex, mmc_cdb_close_track_session(function, number), DriveData::none, nullptr, 0,
                      DRIVE_CLOSE_SECONDS, on_progress);
}

DriveResult drive_load_from_slot(IDiscRecorder2Ex* ex, uint8_t slot) {
  // Returns on the command's own answer without polling for readiness, unlike the operations that
  // go through run_and_wait.
  return drive_command_retrying(ex, mmc_cdb_load_unload_medium(true, slot));
}

DriveResult drive_blank(IDiscRecorder2Ex* ex, uint8_t blanking_type, const DriveProgress& on_progress) {
  return run_and_wait(ex, mmc_cdb_blank(blanking_type), DriveData::none, nullptr, 0, DRIVE_BLANK_SECONDS, on_progress);
}

DriveResult drive_format_unit(IDiscRecorder2Ex* ex, const uint8_t* list, uint32_t length,
                              const DriveProgress& on_progress) {
  // Formatting gets the same 3600 s limit as blanking, not the shorter one for flushing and
  // closing.
  return run_and_wait(ex, mmc_cdb_format_unit(), DriveData::to_drive, list, length, DRIVE_BLANK_SECONDS, on_progress);
}

DriveResult drive_format_capacities(IDiscRecorder2Ex* ex, MmcFormatCapacities& capacities) {
  uint8_t d[4 + 32 * MMC_FORMAT_DESCRIPTOR_BYTES] = {};
  DriveResult r = drive_command_retrying(ex, mmc_cdb_read_format_capacities(sizeof d), DriveData::from_drive, d, sizeof d);
  capacities = r.ok() ? mmc_decode_format_capacities(d, sizeof d) : MmcFormatCapacities();
  return r;
}

HRESULT RecorderBinding::bind(IDiscRecorder2* r, HRESULT not_supported) {
  if (!r) return E_POINTER;
  ComPtr<IDiscRecorder2Ex> raw;
  // Asked before anything is stored, so a recorder without the interface leaves an earlier binding
  // whole, and recorder and ex always belong to the same device.
  if (FAILED(r->QueryInterface(IID_IDiscRecorder2Ex, raw.put_void()))) return not_supported;
  // Gives the binding a reference of its own; the caller keeps the one it came with.
  r->AddRef();
  recorder = ComPtr<IDiscRecorder2>(r);
  ex = std::move(raw);
  return S_OK;
}

HRESULT RecorderBinding::get(IDiscRecorder2** out) const {
  if (!out) return E_POINTER;
  *out = recorder.get();
  // The caller receives its own reference to release. With nothing bound it gets null and still
  // S_OK.
  if (*out) (*out)->AddRef();
  return S_OK;
}

HRESULT RecorderBinding::set_client(BSTR name, HRESULT invalid) {
  // An empty name is refused before the assignment, so the earlier client name stays.
  if (bstr_view(name).empty()) return invalid;
  client = std::string(bstr_view(name));
  return S_OK;
}

HRESULT RecorderBinding::acquire_exclusive() {
  if (!recorder) return E_IMAPI_RECORDER_REQUIRED;
  // A client that set no name still needs one to hold the lock under, so a fixed one is used. The
  // string stays this function's to free after the call.
  BSTR name = SysAllocString(client.empty() ? "IMAPI2" : client.c_str());
  // VARIANT_FALSE asks without forcing, so the call can fail and its result must be checked before
  // writing.
  HRESULT hr = recorder->AcquireExclusiveAccess(VARIANT_FALSE, name);
  SysFreeString(name);
  return hr;
}

void RecorderBinding::release_exclusive() {
  // Works on the recorder bound now, so it must still be the one that was acquired; binding
  // another in between would leave the first one held. With nothing bound it does nothing.
  if (recorder) (void)recorder->ReleaseExclusiveAccess();
}

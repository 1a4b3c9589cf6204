// MMC command blocks, profiles and answer layouts.
#include "formats/mmc_layouts.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/msf.h"
#include "formats/udf_descriptors.h"

namespace {

// Starts a command block with its opcode and length. The mmc_cdb_* builders call this first and
// then assign just the bytes their command needs, so the other bytes keep what a new MmcCdb holds.
// Addresses, counts and allocation lengths go in big-endian.
MmcCdb cdb(MmcOpcode opcode, uint8_t length) {
  MmcCdb c;
  c.bytes[0] = static_cast<uint8_t>(opcode);
  c.length = length;
  return c;
}

// Disc information offsets.
constexpr size_t DI_STATUS = 2, DI_FIRST_TRACK = 3, DI_SESSIONS_LSB = 4, DI_FIRST_IN_LAST_LSB = 5,
                 DI_LAST_IN_LAST_LSB = 6, DI_FLAGS = 7, DI_DISC_TYPE = 8, DI_SESSIONS_MSB = 9,
                 DI_FIRST_IN_LAST_MSB = 10, DI_LAST_IN_LAST_MSB = 11, DI_LEAD_IN = 16, DI_LEAD_OUT = 20;
// Track information offsets.
constexpr size_t TI_NUMBER_LSB = 2, TI_SESSION_LSB = 3, TI_MODE = 5, TI_FLAGS = 6, TI_VALID = 7, TI_START = 8,
                 TI_NEXT_WRITABLE = 12, TI_FREE = 16, TI_PACKET = 20, TI_SIZE = 24, TI_LAST_RECORDED = 28,
                 TI_NUMBER_MSB = 32, TI_SESSION_MSB = 33;
// Write Parameters page offsets.
constexpr size_t WP_TYPE = 2, WP_MODE = 3, WP_BLOCK = 4, WP_LINK = 5, WP_SESSION_FORMAT = 8, WP_PACKET = 10,
                 WP_PAUSE = 14;

}  // namespace

// Looks a raw opcode byte up by casting it to the enum. A byte without a case falls out of the
// switch and gives nullptr, so the caller must test the result before printing it.
const char* mmc_opcode_name(uint8_t opcode) {
  switch (static_cast<MmcOpcode>(opcode)) {
    case MmcOpcode::test_unit_ready: return "TEST UNIT READY";
    case MmcOpcode::request_sense: return "REQUEST SENSE";
    case MmcOpcode::format_unit: return "FORMAT UNIT";
    case MmcOpcode::inquiry: return "INQUIRY";
    case MmcOpcode::start_stop_unit: return "START STOP UNIT";
    case MmcOpcode::load_unload_medium: return "LOAD/UNLOAD MEDIUM";
    case MmcOpcode::prevent_allow_medium_removal: return "PREVENT ALLOW MEDIUM REMOVAL";
    case MmcOpcode::read_format_capacities: return "READ FORMAT CAPACITIES";
    case MmcOpcode::read_capacity: return "READ CAPACITY";
    case MmcOpcode::read10: return "READ(10)";
    case MmcOpcode::write10: return "WRITE(10)";
    case MmcOpcode::write_and_verify10: return "WRITE AND VERIFY(10)";
    case MmcOpcode::synchronize_cache: return "SYNCHRONIZE CACHE";
    case MmcOpcode::read_sub_channel: return "READ SUB-CHANNEL";
    case MmcOpcode::read_toc: return "READ TOC";
    case MmcOpcode::get_configuration: return "GET CONFIGURATION";
    case MmcOpcode::get_event_status_notification: return "GET EVENT STATUS NOTIFICATION";
    case MmcOpcode::read_disc_information: return "READ DISC INFORMATION";
    case MmcOpcode::read_track_information: return "READ TRACK INFORMATION";
    case MmcOpcode::reserve_track: return "RESERVE TRACK";
    case MmcOpcode::send_opc_information: return "SEND OPC INFORMATION";
    case MmcOpcode::mode_select10: return "MODE SELECT";
    case MmcOpcode::mode_sense10: return "MODE SENSE";
    case MmcOpcode::close_track_session: return "CLOSE TRACK/SESSION";
    case MmcOpcode::read_buffer_capacity: return "READ BUFFER CAPACITY";
    case MmcOpcode::send_cue_sheet: return "SEND CUE SHEET";
    case MmcOpcode::blank: return "BLANK";
    case MmcOpcode::read12: return "READ(12)";
    case MmcOpcode::write12: return "WRITE(12)";
    case MmcOpcode::get_performance: return "GET PERFORMANCE";
    case MmcOpcode::read_dvd_structure: return "READ DVD STRUCTURE";
    case MmcOpcode::set_streaming: return "SET STREAMING";
    case MmcOpcode::set_cd_speed: return "SET CD SPEED";
    case MmcOpcode::read_cd: return "READ CD";
    case MmcOpcode::send_dvd_structure: return "SEND DVD STRUCTURE";
  }
  return nullptr;
}

bool mmc_profile_cd(MmcProfile p) { return p == MmcProfile::cd_rom || p == MmcProfile::cd_r || p == MmcProfile::cd_rw; }

// The codes 0x10 to 0x16 are one run holding DVD-ROM, DVD-RAM and the dash formats. The plus
// formats have codes outside that run and are compared one by one.
bool mmc_profile_dvd(MmcProfile p) {
  auto v = static_cast<uint16_t>(p);
  return (v >= 0x10 && v <= 0x16) || p == MmcProfile::dvd_plus_rw || p == MmcProfile::dvd_plus_r ||
         p == MmcProfile::dvd_plus_rw_dl || p == MmcProfile::dvd_plus_r_dl;
}

// Relies on the enum order: a code between bd_rom and bd_re counts as Blu-ray, even if it has no
// name of its own.
bool mmc_profile_bd(MmcProfile p) { return p >= MmcProfile::bd_rom && p <= MmcProfile::bd_re; }

// Tells whether a disc can be recorded at all, write-once discs included. ROM profiles, none and
// codes not listed here give false, so a new writable profile must be added to the list.
bool mmc_profile_writable(MmcProfile p) {
  switch (p) {
    case MmcProfile::cd_r: case MmcProfile::cd_rw: case MmcProfile::dvd_r: case MmcProfile::dvd_ram:
    case MmcProfile::dvd_rw_restricted: case MmcProfile::dvd_rw_sequential: case MmcProfile::dvd_r_dl_sequential:
    case MmcProfile::dvd_r_dl_jump: case MmcProfile::dvd_plus_rw: case MmcProfile::dvd_plus_r:
    case MmcProfile::dvd_plus_rw_dl: case MmcProfile::dvd_plus_r_dl: case MmcProfile::bd_r_sequential:
    case MmcProfile::bd_r_random: case MmcProfile::bd_re: return true;
    default: return false;
  }
}

// Discs whose blocks can be overwritten in place. bd_r_random is left out although it is writable:
// it takes writes in any order, but each block just once.
bool mmc_profile_random_writable(MmcProfile p) {
  return p == MmcProfile::dvd_ram || p == MmcProfile::dvd_rw_restricted || p == MmcProfile::dvd_plus_rw ||
         p == MmcProfile::dvd_plus_rw_dl || p == MmcProfile::bd_re;
}

// Adds to the overwritable discs the two kinds that are written in sequence and must be blanked
// before reuse, CD-RW and sequential DVD-RW.
bool mmc_profile_rewritable(MmcProfile p) {
  return mmc_profile_random_writable(p) || p == MmcProfile::cd_rw || p == MmcProfile::dvd_rw_sequential;
}

bool mmc_profile_plus_r(MmcProfile p) { return p == MmcProfile::dvd_plus_r || p == MmcProfile::dvd_plus_r_dl; }

// Unlike mmc_opcode_name this never returns null: a code without a case gives "unknown", so the
// result can be printed directly.
const char* mmc_profile_name(MmcProfile p) {
  switch (p) {
    case MmcProfile::none: return "no disc";
    case MmcProfile::cd_rom: return "CD-ROM";
    case MmcProfile::cd_r: return "CD-R";
    case MmcProfile::cd_rw: return "CD-RW";
    case MmcProfile::dvd_rom: return "DVD-ROM";
    case MmcProfile::dvd_r: return "DVD-R";
    case MmcProfile::dvd_ram: return "DVD-RAM";
    case MmcProfile::dvd_rw_restricted: return "DVD-RW (restricted overwrite)";
    case MmcProfile::dvd_rw_sequential: return "DVD-RW";
    case MmcProfile::dvd_r_dl_sequential: return "DVD-R DL";
    case MmcProfile::dvd_r_dl_jump: return "DVD-R DL (layer jump)";
    case MmcProfile::dvd_plus_rw: return "DVD+RW";
    case MmcProfile::dvd_plus_r: return "DVD+R";
    case MmcProfile::dvd_plus_rw_dl: return "DVD+RW DL";
    case MmcProfile::dvd_plus_r_dl: return "DVD+R DL";
    case MmcProfile::bd_rom: return "BD-ROM";
    case MmcProfile::bd_r_sequential: return "BD-R";
    case MmcProfile::bd_r_random: return "BD-R (RRM)";
    case MmcProfile::bd_re: return "BD-RE";
  }
  return "unknown";
}

MmcCdb mmc_cdb_test_unit_ready() { return cdb(MmcOpcode::test_unit_ready, 6); }

MmcCdb mmc_cdb_inquiry(uint8_t allocation) {
  MmcCdb c = cdb(MmcOpcode::inquiry, 6);
  c.bytes[4] = allocation;
  return c;
}

// The two flags combine: load_eject without start ejects (0x02), both together load the tray
// (0x03), and start alone spins the disc up (0x01).
MmcCdb mmc_cdb_start_stop_unit(bool load_eject, bool start) {
  MmcCdb c = cdb(MmcOpcode::start_stop_unit, 6);
  c.bytes[4] = uint8_t((load_eject ? 0x02 : 0) | (start ? 0x01 : 0));
  return c;
}

MmcCdb mmc_cdb_load_unload_medium(bool load, uint8_t slot) {
  MmcCdb c = cdb(MmcOpcode::load_unload_medium, 12);
  // Bit 1 asks for a medium change and bit 0 gives its direction, so loading sends 0x03 and
  // unloading 0x02.
  c.bytes[4] = uint8_t(0x02 | (load ? 0x01 : 0));
  c.bytes[8] = slot;
  return c;
}

MmcCdb mmc_cdb_read_capacity() { return cdb(MmcOpcode::read_capacity, 10); }

// The block count is a 16-bit field, so a longer read must be split into commands of at most 65535
// blocks.
MmcCdb mmc_cdb_read10(uint32_t lba, uint16_t blocks) {
  MmcCdb c = cdb(MmcOpcode::read10, 10);
  put32be(&c.bytes[2], lba);
  put16be(&c.bytes[7], blocks);
  return c;
}

MmcCdb mmc_cdb_read_cd_audio(uint32_t lba, uint32_t blocks) {
  MmcCdb c = cdb(MmcOpcode::read_cd, 12);
  // The expected sector type occupies bits 2 to 4 of this byte, hence the shift.
  c.bytes[1] = 1 << 2;  // CD-DA
  put32be(&c.bytes[2], lba);
  // READ CD has a 24-bit block count: 0x012345 goes out as 01 23 45, and bits above the 24th are
  // dropped.
  c.bytes[6] = uint8_t(blocks >> 16), c.bytes[7] = uint8_t(blocks >> 8), c.bytes[8] = uint8_t(blocks);
  c.bytes[9] = 0x10;  // user data: the whole 2352 bytes of an audio sector
  return c;
}

// Builds on the audio command for its opcode, address and 24-bit count, then replaces the sector
// type and the field selection. Those assignments must stay after the call, or the audio values
// would win.
MmcCdb mmc_cdb_read_cd_raw(uint32_t lba, uint32_t blocks, bool c2, MmcSubchannel sub) {
  MmcCdb c = mmc_cdb_read_cd_audio(lba, blocks);
  c.bytes[1] = 0;                         // any sector type
  // 0xF8 is sync 0x80, headers 0x60, user data 0x10 and EDC/ECC 0x08; 0xFA adds 0x02 for the C2
  // error bits. The caller's buffer must have room for the C2 and sub-channel bytes of each sector
  // too.
  c.bytes[9] = c2 ? 0xFA : 0xF8;          // sync, headers, user data, EDC/ECC (+ C2 pointers)
  c.bytes[10] = static_cast<uint8_t>(sub);
  return c;
}

// Format 2 asks for the media catalog number and format 3 for a track's ISRC; the answers go to
// mmc_decode_media_catalog and mmc_decode_track_isrc, which check that the format matches.
MmcCdb mmc_cdb_read_sub_channel(uint8_t format, uint8_t track, uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::read_sub_channel, 10);
  c.bytes[2] = 0x40;  // SubQ
  c.bytes[3] = format;
  c.bytes[6] = track;
  put16be(&c.bytes[7], allocation);
  return c;
}

MmcCdb mmc_cdb_read_toc(uint8_t format, uint8_t track, uint16_t allocation, bool format_in_control) {
  MmcCdb c = cdb(MmcOpcode::read_toc, 10);
  if (format == 2) c.bytes[1] = 0x02;  // the full TOC in MSF: without the bit some readers answer in LBAs
  c.bytes[2] = format & 0x0F;
  c.bytes[6] = track;
  put16be(&c.bytes[7], allocation);
  // Repeats the format in the top two bits of the control byte for drives that look for it there;
  // format 2 gives 0x80. Just two bits fit, so formats above 3 cannot be expressed this way.
  if (format_in_control) c.bytes[9] = static_cast<uint8_t>((format & 0x03) << 6);
  return c;
}

MmcCdb mmc_cdb_write10(uint32_t lba, uint16_t blocks) {
  MmcCdb c = cdb(MmcOpcode::write10, 10);
  put32be(&c.bytes[2], lba);
  put16be(&c.bytes[7], blocks);
  return c;
}

MmcCdb mmc_cdb_synchronize_cache() { return cdb(MmcOpcode::synchronize_cache, 10); }

MmcCdb mmc_cdb_get_configuration(uint8_t requested_type, uint16_t start_feature, uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::get_configuration, 10);
  c.bytes[1] = requested_type & 0x03;
  put16be(&c.bytes[2], start_feature);
  put16be(&c.bytes[7], allocation);
  return c;
}

MmcCdb mmc_cdb_read_disc_information(uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::read_disc_information, 10);
  put16be(&c.bytes[7], allocation);
  return c;
}

MmcCdb mmc_cdb_read_track_information(uint32_t track, uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::read_track_information, 10);
  c.bytes[1] = 0x01;  // address is a track number
  put32be(&c.bytes[2], track);
  put16be(&c.bytes[7], allocation);
  return c;
}

MmcCdb mmc_cdb_reserve_track(uint32_t blocks) {
  // The reservation size is a 32-bit count at bytes 5 to 8, not at byte 2 where other commands
  // keep their address.
  MmcCdb c = cdb(MmcOpcode::reserve_track, 10);
  put32be(&c.bytes[5], blocks);
  return c;
}

MmcCdb mmc_cdb_send_opc_information() {
  MmcCdb c = cdb(MmcOpcode::send_opc_information, 10);
  c.bytes[1] = 0x01;  // DoOpc
  return c;
}

MmcCdb mmc_cdb_mode_select10(uint16_t parameter_length) {
  MmcCdb c = cdb(MmcOpcode::mode_select10, 10);
  c.bytes[1] = 0x10;  // page format
  put16be(&c.bytes[7], parameter_length);
  return c;
}

MmcCdb mmc_cdb_mode_sense10(uint8_t page, uint8_t page_control, uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::mode_sense10, 10);
  c.bytes[1] = 0x08;  // no block descriptors
  // Page control picks which values are returned (current, changeable, default or saved) and sits
  // above the six-bit page code: page 5 with control 2 gives 0x85.
  c.bytes[2] = uint8_t((page_control & 0x03) << 6 | (page & 0x3F));
  put16be(&c.bytes[7], allocation);
  return c;
}

MmcCdb mmc_cdb_close_track_session(uint8_t function, uint16_t number) {
  MmcCdb c = cdb(MmcOpcode::close_track_session, 10);
  // With the immediate bit the drive answers before the close is finished. The caller has to poll
  // until mmc_sense_busy no longer holds before it relies on the result.
  c.bytes[1] = 0x01;  // immediate
  c.bytes[2] = function & 0x07;
  put16be(&c.bytes[4], number);
  return c;
}

MmcCdb mmc_cdb_read_buffer_capacity(uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::read_buffer_capacity, 10);
  put16be(&c.bytes[7], allocation);
  return c;
}

MmcCdb mmc_cdb_send_cue_sheet(uint32_t length) {
  MmcCdb c = cdb(MmcOpcode::send_cue_sheet, 10);
  // The cue sheet length is a 24-bit byte count: byte 6 takes the top eight bits and bytes 7 and 8
  // the low sixteen.
  c.bytes[6] = uint8_t(length >> 16);
  put16be(&c.bytes[7], length);
  return c;
}

MmcCdb mmc_cdb_blank(uint8_t blanking_type) {
  MmcCdb c = cdb(MmcOpcode::blank, 12);
  // Blanking type 1 gives 0x11. As with closing a session, the command returns early and the end
  // of the work has to be polled for.
  c.bytes[1] = uint8_t(0x10 | (blanking_type & 0x07));  // immediate
  return c;
}

MmcCdb mmc_cdb_format_unit() {
  MmcCdb c = cdb(MmcOpcode::format_unit, 6);
  // FmtData announces a parameter list, which mmc_encode_format_list builds; the command is
  // incomplete without sending it.
  c.bytes[1] = 0x11;  // FmtData, format code 1
  return c;
}

MmcCdb mmc_cdb_read_format_capacities(uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::read_format_capacities, 10);
  put16be(&c.bytes[7], allocation);
  return c;
}

namespace {

// Packs a format descriptor into eight bytes: a 32-bit block count, six bits of type over two of
// subtype, and a 24-bit parameter. Type 0x26 with subtype 0 becomes 0x98. A type above 63 or a
// parameter above 24 bits loses its top bits.
void put_format_descriptor(const MmcFormatDescriptor& f, uint8_t* d) {
  put32be(d, f.blocks);
  d[4] = uint8_t(f.type << 2 | (f.subtype & 0x03));
  d[5] = uint8_t(f.parameter >> 16);
  d[6] = uint8_t(f.parameter >> 8);
  d[7] = uint8_t(f.parameter);
}

MmcFormatDescriptor get_format_descriptor(const uint8_t* d) {
  return {get32be(d), uint8_t(d[4] >> 2), uint8_t(d[4] & 0x03), uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]};
}

}  // namespace

// The answer is a 4-byte header, an 8-byte descriptor of the current state, then the formats on
// offer. Under 12 bytes the current state is incomplete, and a default-constructed result is
// returned.
MmcFormatCapacities mmc_decode_format_capacities(const uint8_t* d, uint32_t length) {
  MmcFormatCapacities c;
  if (length < 12) return c;
  // Stops at the shorter of what was received and what the header declares. With 252 bytes
  // received and d[3] = 24 the end is 28, so descriptors are read at 12 and 20; a descriptor cut
  // off by the end is ignored.
  uint32_t end = std::min<uint32_t>(length, 4u + d[3]);
  c.current_blocks = get32be(d + 4);
  c.current_kind = d[8] & 0x03;
  for (uint32_t at = 12; at + MMC_FORMAT_DESCRIPTOR_BYTES <= end; at += MMC_FORMAT_DESCRIPTOR_BYTES)
    c.formats.push_back(get_format_descriptor(d + at));
  return c;
}

std::vector<uint8_t> mmc_encode_format_capacities(const MmcFormatCapacities& c) {
  std::vector<uint8_t> r(12 + c.formats.size() * MMC_FORMAT_DESCRIPTOR_BYTES);
  // The length leaves out the 4-byte header: two formats make 28 bytes and store 24. It is a
  // single byte, so the list must hold at most 30 formats.
  r[3] = uint8_t(r.size() - 4);
  put32be(&r[4], c.current_blocks);
  r[8] = c.current_kind & 0x03;
  // Middle byte of the 24-bit block length at bytes 9 to 11: 0x000800.
  r[10] = 0x08;  // 2048-byte blocks
  for (size_t i = 0; i < c.formats.size(); ++i) put_format_descriptor(c.formats[i], &r[12 + i * MMC_FORMAT_DESCRIPTOR_BYTES]);
  return r;
}

void mmc_encode_format_list(const MmcFormatDescriptor& f, bool certify, uint8_t out[MMC_FORMAT_LIST_BYTES]) {
  out[0] = 0;
  // FOV makes the drive heed the option bits beside it, and DCRT turns certification off, so both
  // are needed: 0xA2. When certifying both stay clear and the byte is 0x02.
  out[1] = uint8_t(0x02 | (certify ? 0 : 0x80 | 0x20));  // immediate; FOV + DCRT when not certifying
  out[2] = 0;
  out[3] = MMC_FORMAT_DESCRIPTOR_BYTES;
  put_format_descriptor(f, out + 4);
}

// Reverses mmc_encode_format_list. A null or short list, or one that declares less than a whole
// descriptor, gives false and leaves f and certify as they were. Descriptors after the first are
// ignored.
bool mmc_decode_format_list(const uint8_t* list, uint32_t length, MmcFormatDescriptor& f, bool& certify) {
  if (!list || length < MMC_FORMAT_LIST_BYTES || get16be(list + 2) < MMC_FORMAT_DESCRIPTOR_BYTES) return false;
  // Certification counts as off only if FOV and DCRT are both set; DCRT without FOV has no effect.
  certify = !((list[1] & 0x80) && (list[1] & 0x20));
  f = get_format_descriptor(list + 4);
  return true;
}

MmcCdb mmc_cdb_get_performance_write_speeds(uint16_t max_descriptors) {
  MmcCdb c = cdb(MmcOpcode::get_performance, 12);
  // Limits the answer by number of descriptors, not by bytes as the allocation fields of other
  // commands do. mmc_write_speed_count tells how many arrived.
  put16be(&c.bytes[8], max_descriptors);
  c.bytes[10] = 0x03;  // write speed descriptors
  return c;
}

MmcCdb mmc_cdb_read_dvd_structure(uint8_t format, uint16_t allocation) {
  MmcCdb c = cdb(MmcOpcode::read_dvd_structure, 12);
  c.bytes[7] = format;
  put16be(&c.bytes[8], allocation);
  return c;
}

MmcCdb mmc_cdb_send_dvd_structure(uint8_t format, uint16_t parameter_length) {
  MmcCdb c = cdb(MmcOpcode::send_dvd_structure, 12);
  c.bytes[7] = format;
  put16be(&c.bytes[8], parameter_length);
  return c;
}

MmcCdb mmc_cdb_set_cd_speed(uint16_t write_kbps) {
  MmcCdb c = cdb(MmcOpcode::set_cd_speed, 12);
  // A read speed of 0xFFFF asks for the drive's fastest, so just the write speed is being limited.
  put16be(&c.bytes[2], 0xFFFF);
  put16be(&c.bytes[4], write_kbps);
  return c;
}

// The session and track counts were widened to 16 bits by putting their high bytes in a later
// group, so each is joined from two distant bytes: 1 at DI_SESSIONS_MSB and 2 at DI_SESSIONS_LSB
// mean 258 sessions.
MmcDiscInformation mmc_decode_disc_information(const uint8_t d[MMC_DISC_INFORMATION_BYTES]) {
  MmcDiscInformation info;
  info.status = static_cast<MmcDiscStatus>(d[DI_STATUS] & 0x03);
  // The shift binds tighter than the mask: a status byte of 0x0E gives disc status 2 and last
  // session state 3.
  info.last_session_state = d[DI_STATUS] >> 2 & 0x03;
  info.erasable = d[DI_STATUS] & 0x10;
  info.first_track = d[DI_FIRST_TRACK];
  info.sessions = uint16_t(d[DI_SESSIONS_MSB] << 8 | d[DI_SESSIONS_LSB]);
  info.first_track_last_session = uint16_t(d[DI_FIRST_IN_LAST_MSB] << 8 | d[DI_FIRST_IN_LAST_LSB]);
  info.last_track_last_session = uint16_t(d[DI_LAST_IN_LAST_MSB] << 8 | d[DI_LAST_IN_LAST_LSB]);
  info.unrestricted_use = d[DI_FLAGS] & 0x20;
  info.disc_type = d[DI_DISC_TYPE];
  info.last_session_lead_in = get32be(d + DI_LEAD_IN);
  info.last_possible_lead_out = get32be(d + DI_LEAD_OUT);
  return info;
}

void mmc_encode_disc_information(const MmcDiscInformation& info, uint8_t d[MMC_DISC_INFORMATION_BYTES]) {
  std::memset(d, 0, MMC_DISC_INFORMATION_BYTES);
  // The length field does not count its own two bytes.
  put16be(d, MMC_DISC_INFORMATION_BYTES - 2);
  // The status is merged without a mask, so it must stay within its two bits or it would spill
  // into the session state.
  d[DI_STATUS] = uint8_t((info.erasable ? 0x10 : 0) | (info.last_session_state & 0x03) << 2 |
                         static_cast<uint8_t>(info.status));
  d[DI_FIRST_TRACK] = uint8_t(info.first_track);
  d[DI_SESSIONS_LSB] = uint8_t(info.sessions), d[DI_SESSIONS_MSB] = uint8_t(info.sessions >> 8);
  d[DI_FIRST_IN_LAST_LSB] = uint8_t(info.first_track_last_session);
  d[DI_FIRST_IN_LAST_MSB] = uint8_t(info.first_track_last_session >> 8);
  d[DI_LAST_IN_LAST_LSB] = uint8_t(info.last_track_last_session);
  d[DI_LAST_IN_LAST_MSB] = uint8_t(info.last_track_last_session >> 8);
  d[DI_FLAGS] = info.unrestricted_use ? 0x20 : 0;
  d[DI_DISC_TYPE] = info.disc_type;
  put32be(d + DI_LEAD_IN, info.last_session_lead_in);
  put32be(d + DI_LEAD_OUT, info.last_possible_lead_out);
}

// The last possible lead-out arrives as minute, second and frame in the low three bytes, in binary
// and not BCD. 0x004F3B4A is 79:59.74, which is sector 359849. A minute of 0xFF means that the
// disc gives no position; that and positions before sector 0 return 0.
uint32_t mmc_cd_lead_out_lba(const MmcDiscInformation& info) {
  const Msf end{info.last_possible_lead_out >> 16 & 0xFF, static_cast<uint8_t>(info.last_possible_lead_out >> 8),
                static_cast<uint8_t>(info.last_possible_lead_out)};
  return end.minute == 0xFF || end.lba() < 0 ? 0 : static_cast<uint32_t>(end.lba());
}

MmcTrackInformation mmc_decode_track_information(const uint8_t d[MMC_TRACK_INFORMATION_BYTES]) {
  MmcTrackInformation t;
  t.number = uint16_t(d[TI_NUMBER_MSB] << 8 | d[TI_NUMBER_LSB]);
  t.session = uint16_t(d[TI_SESSION_MSB] << 8 | d[TI_SESSION_LSB]);
  t.damage = d[TI_MODE] & 0x20;
  t.copy = d[TI_MODE] & 0x10;
  t.track_mode = d[TI_MODE] & 0x0F;
  t.reserved = d[TI_FLAGS] & 0x80;
  t.blank = d[TI_FLAGS] & 0x40;
  t.packet = d[TI_FLAGS] & 0x20;
  t.fixed_packet = d[TI_FLAGS] & 0x10;
  t.data_mode = d[TI_FLAGS] & 0x0F;
  // These two bits tell whether last_recorded and next_writable mean anything. Both addresses are
  // copied below regardless, so callers must test the flag first.
  t.last_recorded_valid = d[TI_VALID] & 0x02;
  t.next_writable_valid = d[TI_VALID] & 0x01;
  t.start = get32be(d + TI_START);
  t.next_writable = get32be(d + TI_NEXT_WRITABLE);
  t.free_blocks = get32be(d + TI_FREE);
  t.fixed_packet_size = get32be(d + TI_PACKET);
  t.size = get32be(d + TI_SIZE);
  t.last_recorded = get32be(d + TI_LAST_RECORDED);
  return t;
}

// Mirror of mmc_decode_track_information: a bit or offset changed in one must change in the other.
// Bytes without a field in t are sent as zero.
void mmc_encode_track_information(const MmcTrackInformation& t, uint8_t d[MMC_TRACK_INFORMATION_BYTES]) {
  std::memset(d, 0, MMC_TRACK_INFORMATION_BYTES);
  put16be(d, MMC_TRACK_INFORMATION_BYTES - 2);
  d[TI_NUMBER_LSB] = uint8_t(t.number), d[TI_NUMBER_MSB] = uint8_t(t.number >> 8);
  d[TI_SESSION_LSB] = uint8_t(t.session), d[TI_SESSION_MSB] = uint8_t(t.session >> 8);
  d[TI_MODE] = uint8_t((t.damage ? 0x20 : 0) | (t.copy ? 0x10 : 0) | (t.track_mode & 0x0F));
  d[TI_FLAGS] = uint8_t((t.reserved ? 0x80 : 0) | (t.blank ? 0x40 : 0) | (t.packet ? 0x20 : 0) |
                        (t.fixed_packet ? 0x10 : 0) | (t.data_mode & 0x0F));
  d[TI_VALID] = uint8_t((t.last_recorded_valid ? 0x02 : 0) | (t.next_writable_valid ? 0x01 : 0));
  put32be(d + TI_START, t.start);
  put32be(d + TI_NEXT_WRITABLE, t.next_writable);
  put32be(d + TI_FREE, t.free_blocks);
  put32be(d + TI_PACKET, t.fixed_packet_size);
  put32be(d + TI_SIZE, t.size);
  put32be(d + TI_LAST_RECORDED, t.last_recorded);
}

MmcProfile mmc_decode_current_profile(const uint8_t header[MMC_CONFIGURATION_HEADER_BYTES]) {
  return static_cast<MmcProfile>(get16be(header + 6));
}

// total_length is the size of the whole answer, header included. The stored length omits its own
// four bytes, so a bare 8-byte header stores 4; totals below 4 store 0 instead of wrapping round.
void mmc_encode_configuration_header(uint32_t total_length, MmcProfile current,
                                     uint8_t header[MMC_CONFIGURATION_HEADER_BYTES]) {
  std::memset(header, 0, MMC_CONFIGURATION_HEADER_BYTES);
  put32be(header, total_length >= 4 ? total_length - 4 : 0);
  put16be(header + 6, static_cast<uint16_t>(current));
}

void mmc_encode_profile_descriptor(MmcProfile profile, bool current, uint8_t d[MMC_PROFILE_DESCRIPTOR_BYTES]) {
  put16be(d, static_cast<uint16_t>(profile));
  d[2] = current ? 0x01 : 0;
  d[3] = 0;
}

bool mmc_mode_write_protected(const uint8_t header[MMC_MODE_HEADER_BYTES]) { return header[3] & 0x80; }

// Number of bytes between the mode header and the first page. The page has to be looked for after
// them, since a fixed offset is right only when this is 0.
uint16_t mmc_mode_block_descriptor_length(const uint8_t header[MMC_MODE_HEADER_BYTES]) { return get16be(header + 6); }

void mmc_encode_mode_header(uint32_t total_length, bool write_protected, uint8_t header[MMC_MODE_HEADER_BYTES]) {
  std::memset(header, 0, MMC_MODE_HEADER_BYTES);
  put16be(header, total_length >= 2 ? total_length - 2 : 0);
  header[3] = write_protected ? 0x80 : 0;
}

// page must point at the page code itself, past the mode header and any block descriptors.
MmcWriteParameters mmc_decode_write_parameters(const uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]) {
  MmcWriteParameters p;
  p.underrun_protection = page[WP_TYPE] & 0x40;
  p.link_size_valid = page[WP_TYPE] & 0x20;
  p.test_write = page[WP_TYPE] & 0x10;
  p.write_type = page[WP_TYPE] & 0x0F;
  p.multisession = page[WP_MODE] >> 6;
  p.fixed_packet = page[WP_MODE] & 0x20;
  p.copy = page[WP_MODE] & 0x10;
  p.track_mode = page[WP_MODE] & 0x0F;
  p.data_block_type = page[WP_BLOCK] & 0x0F;
  p.link_size = page[WP_LINK];
  p.session_format = page[WP_SESSION_FORMAT];
  p.packet_size = get32be(page + WP_PACKET);
  p.audio_pause = get16be(page + WP_PAUSE);
  return p;
}

// Deliberately leaves the page uncleared: bytes 6, 7, 9 and those from 16 on are not touched. A
// page read from the drive can thus be edited in place and keep its other settings, while a fresh
// buffer must be zeroed by the caller beforehand.
void mmc_encode_write_parameters(const MmcWriteParameters& p, uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]) {
  page[0] = MMC_WRITE_PARAMETERS_PAGE;
  page[1] = MMC_WRITE_PARAMETERS_PAGE_BYTES - 2;
  page[WP_TYPE] = uint8_t((p.underrun_protection ? 0x40 : 0) | (p.link_size_valid ? 0x20 : 0) |
                          (p.test_write ? 0x10 : 0) | (p.write_type & 0x0F));
  page[WP_MODE] = uint8_t((p.multisession & 0x03) << 6 | (p.fixed_packet ? 0x20 : 0) | (p.copy ? 0x10 : 0) |
                          (p.track_mode & 0x0F));
  page[WP_BLOCK] = p.data_block_type & 0x0F;
  page[WP_LINK] = p.link_size;
  page[WP_SESSION_FORMAT] = p.session_format;
  put32be(page + WP_PACKET, p.packet_size);
  put16be(page + WP_PAUSE, p.audio_pause);
}

MmcBufferCapacity mmc_decode_buffer_capacity(const uint8_t d[MMC_BUFFER_CAPACITY_BYTES]) {
  return {get32be(d + 4), get32be(d + 8)};
}

void mmc_encode_buffer_capacity(const MmcBufferCapacity& c, uint8_t d[MMC_BUFFER_CAPACITY_BYTES]) {
  std::memset(d, 0, MMC_BUFFER_CAPACITY_BYTES);
  put16be(d, MMC_BUFFER_CAPACITY_BYTES - 2);
  put32be(d + 4, c.size);
  put32be(d + 8, c.blank);
}

// The top bit of byte 4 tells whether the layer 0 capacity at byte 8 has already been set on the
// disc.
MmcLayerBoundary mmc_decode_layer_boundary(const uint8_t d[MMC_LAYER_BOUNDARY_BYTES]) {
  return {(d[4] & 0x80) != 0, get32be(d + 8)};
}

void mmc_encode_layer_boundary(const MmcLayerBoundary& b, uint8_t d[MMC_LAYER_BOUNDARY_BYTES]) {
  std::memset(d, 0, MMC_LAYER_BOUNDARY_BYTES);
  put16be(d, MMC_LAYER_BOUNDARY_BYTES - 2);
  d[4] = b.initialized ? 0x80 : 0;
  put32be(d + 8, b.layer0_capacity);
}

// Counts the whole descriptors in a GET PERFORMANCE answer, trusting neither length alone. With an
// 8-byte header and 16-byte descriptors, a length field of 36 means 40 bytes, so (40 - 8) / 16 = 2
// if they all arrived; a partial last one is not counted.
uint32_t mmc_write_speed_count(const uint8_t* d, size_t length) {
  if (length < MMC_PERFORMANCE_HEADER_BYTES) return 0;
  size_t data = std::min<size_t>(size_t(get32be(d)) + 4, length);
  // The subtraction is unsigned, so a declared length shorter than the header has to give 0 here
  // rather than a huge count.
  return data < MMC_PERFORMANCE_HEADER_BYTES
             ? 0
             : static_cast<uint32_t>((data - MMC_PERFORMANCE_HEADER_BYTES) / MMC_WRITE_SPEED_DESCRIPTOR_BYTES);
}

MmcWriteSpeed mmc_decode_write_speed(const uint8_t d[MMC_WRITE_SPEED_DESCRIPTOR_BYTES]) {
  return {get32be(d + 4), get32be(d + 8), get32be(d + 12)};
}

void mmc_encode_write_speed(const MmcWriteSpeed& s, uint8_t d[MMC_WRITE_SPEED_DESCRIPTOR_BYTES]) {
  std::memset(d, 0, MMC_WRITE_SPEED_DESCRIPTOR_BYTES);
  put32be(d + 4, s.end_lba);
  put32be(d + 8, s.read_kbps);
  put32be(d + 12, s.write_kbps);
}

// Reads fixed-format sense data: key in the low half of byte 2, additional codes at 12 and 13.
MmcSense mmc_decode_sense(const uint8_t s[MMC_SENSE_BYTES]) {
  MmcSense sense = mmc_sense(s[2] & 0x0F, s[12], s[13]);
  sense.information = get32be(s + 8);
  // Bytes 16 and 17 hold a progress value only when the top bit of byte 15 marks them valid.
  // Otherwise progress stays as mmc_sense set it.
  if (s[15] & 0x80) sense.progress = get16be(s + 16);
  return sense;
}

void mmc_encode_sense(const MmcSense& sense, uint8_t s[MMC_SENSE_BYTES]) {
  std::memset(s, 0, MMC_SENSE_BYTES);
  // Good status is encoded as all zeros, without even a response code.
  if (sense.good()) return;
  s[0] = 0x70;
  s[2] = sense.key & 0x0F;
  put32be(s + 8, sense.information);
  s[7] = MMC_SENSE_BYTES - 8;
  s[12] = sense.asc;
  s[13] = sense.ascq;
  // A negative progress means none is known, and the valid bit stays clear. The scale is 65536ths,
  // so 32768 is half done; larger values are held at 65535 to fit the field.
  if (sense.progress >= 0) {
    s[15] = 0x80;
    put16be(s + 16, uint32_t(std::min(sense.progress, 65535)));
  }
}

// True while the drive is not ready but will become so by waiting: 1 is becoming ready, 4
// formatting, 7 an operation and 8 a long write in progress. Other not-ready causes, such as a
// missing disc, return false so that a polling loop ends.
bool mmc_sense_busy(const MmcSense& sense) {
  if (sense.key != 2 || sense.asc != 0x04) return false;
  return sense.ascq == 1 || sense.ascq == 4 || sense.ascq == 7 || sense.ascq == 8;
}

namespace {

// Keeps the two lowest decimal digits: 45 gives 0x45 and 123 gives 0x23, so callers should stay
// below 100.
uint8_t to_bcd(uint32_t v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }
// Refuses a half-byte above 9, leaving v unchanged: 0x45 gives 45, 0x4A fails.
bool from_bcd(uint8_t b, uint32_t& v) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
  v = (b >> 4) * 10u + (b & 0x0Fu);
  return true;
}
void put_bcd_msf(uint8_t* p, uint32_t frames) {
  const Msf m = Msf::from_frames(frames);
  p[0] = to_bcd(m.minute), p[1] = to_bcd(m.second), p[2] = to_bcd(m.frame);
}
bool get_bcd_msf(const uint8_t* p, uint32_t& frames) {
  uint32_t m = 0, s = 0, f = 0;
  // Minutes may run to 99, but seconds and frames must be real positions. 00:02:00 gives 150
  // frames.
  if (!from_bcd(p[0], m) || !from_bcd(p[1], s) || !from_bcd(p[2], f) || s > 59 || f > 74) return false;
  frames = m * MSF_FRAMES_PER_MINUTE + s * MSF_FRAMES_PER_SECOND + f;
  return true;
}
// The Q channel stores its CRC inverted, taken over the ten bytes before it.
uint16_t q_crc(const uint8_t* d) { return static_cast<uint16_t>(~udf_crc16(d, 10)); }

// The printable characters of a sub-channel field, empty when the valid bit is clear.
std::string sub_channel_text(const uint8_t* d, size_t length, uint8_t format, size_t first, size_t count) {
  // The length test comes first because it also covers the reads of bytes 4 and 8.
  if (length < first + count || d[4] != format || !(d[8] & 0x80)) return {};
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(d[first + i]);
    // One character outside 0-9 and A-Z discards the whole text, so a caller gets a complete code
    // or an empty string, never a part.
    if (c < '0' || c > 'Z' || (c > '9' && c < 'A')) return {};
    text += c;
  }
  return text;
}

}  // namespace

void mmc_encode_q_position(const MmcQPosition& q, uint8_t d[MMC_Q_BYTES]) {
  std::memset(d, 0, MMC_Q_BYTES);
  d[0] = uint8_t(q.control << 4 | (q.adr & 0x0F));
  d[1] = to_bcd(q.track), d[2] = to_bcd(q.index);
  put_bcd_msf(d + 3, q.relative);
  // Absolute time counts from 150 frames before sector 0, so sector 0 is written as 00:02:00. The
  // sum must not be negative, which limits q.absolute to -150 and up.
  put_bcd_msf(d + 7, static_cast<uint32_t>(q.absolute + MSF_LBA_OFFSET));
  // Has to come last, since the CRC covers the bytes filled in above.
  put16be(d + 10, q_crc(d));
}

// Accepts position data (ADR 1) only; Q frames carrying a catalog number or ISRC return false. On
// failure q may be partly changed, because the relative time is stored before the absolute one is
// checked.
bool mmc_decode_q_position(const uint8_t d[MMC_Q_BYTES], MmcQPosition& q) {
  if ((d[0] & 0x0F) != 1) return false;
  // A CRC field of two zero bytes is taken as not supplied and goes unchecked; any other value
  // must match.
  if ((d[10] || d[11]) && get16be(d + 10) != q_crc(d)) return false;
  uint32_t track = 0, index = 0, absolute = 0;
  if (!from_bcd(d[1], track) || !from_bcd(d[2], index) || !get_bcd_msf(d + 3, q.relative) ||
      !get_bcd_msf(d + 7, absolute))
    return false;
  q.control = d[0] >> 4, q.adr = 1;
  q.track = uint8_t(track), q.index = uint8_t(index);
  q.absolute = static_cast<int32_t>(absolute) - MSF_LBA_OFFSET;
  return true;
}

// Bytes that the chosen sub-channel adds to each sector; 0 for the remaining modes.
size_t mmc_subchannel_bytes(MmcSubchannel sub) {
  return sub == MmcSubchannel::raw_pw ? MMC_RAW_PW_BYTES : sub == MmcSubchannel::formatted_q ? MMC_Q_BYTES : 0;
}

// Each raw byte carries one bit of every channel, P in bit 7 and Q in bit 6. Gathering bit 6 of
// the 96 bytes, first byte first, gives the 12 Q bytes: raw byte 9 lands in q[1] as 0x40.
void mmc_q_from_raw_pw(const uint8_t pw[MMC_RAW_PW_BYTES], uint8_t q[MMC_Q_BYTES]) {
  std::memset(q, 0, MMC_Q_BYTES);
  for (size_t bit = 0; bit < MMC_RAW_PW_BYTES; ++bit)
    if (pw[bit] & 0x40) q[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

// Spreads Q back over bit 6 and repeats the pause flag as P in each byte; channels R to W are left
// zero. For raw byte 9, q[1] is shifted left by one so that its 0x40 bit meets the mask.
void mmc_encode_raw_pw(const uint8_t q[MMC_Q_BYTES], bool pause, uint8_t pw[MMC_RAW_PW_BYTES]) {
  for (size_t bit = 0; bit < MMC_RAW_PW_BYTES; ++bit)
    pw[bit] = static_cast<uint8_t>((pause ? 0x80 : 0) | ((q[bit / 8] << (bit % 8)) & 0x80 ? 0x40 : 0));
}

std::string mmc_decode_media_catalog(const uint8_t* d, size_t length) { return sub_channel_text(d, length, 2, 9, 13); }
std::string mmc_decode_track_isrc(const uint8_t* d, size_t length) { return sub_channel_text(d, length, 3, 9, 12); }

// Builds the answer mmc_decode_media_catalog reads. A catalog that is not 13 characters long
// leaves the valid bit clear, which decodes as empty. The length of 20 omits the 4-byte header.
void mmc_encode_media_catalog(const std::string& catalog, uint8_t d[24]) {
  std::memset(d, 0, 24);
  put16be(d + 2, 20);
  d[4] = 2;
  if (catalog.size() != 13) return;
  d[8] = 0x80;
  std::memcpy(d + 9, catalog.data(), 13);
}

void mmc_encode_track_isrc(uint8_t track, uint8_t control, const std::string& isrc, uint8_t d[24]) {
  std::memset(d, 0, 24);
  put16be(d + 2, 20);
  // The low half of byte 5 is ADR 3, the Q mode that carries an ISRC. These bytes are filled in
  // even when the code itself is absent.
  d[4] = 3, d[5] = uint8_t(control << 4 | 3), d[6] = track;
  if (isrc.size() != 12) return;
  d[8] = 0x80;
  std::memcpy(d + 9, isrc.data(), 12);
}

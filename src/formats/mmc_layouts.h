// The MMC command set as bytes: named opcodes and profiles, one builder per command block the host
// sends, and decoders and encoders of the drive's answers (disc and track information, the
// configuration header, the mode parameter header and the Write Parameters page, buffer capacity,
// DVD layer boundary, write speed descriptors, sense data) with every field at its full width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class MmcOpcode : uint8_t {
  test_unit_ready = 0x00,
  request_sense = 0x03,
  format_unit = 0x04,
  inquiry = 0x12,
  start_stop_unit = 0x1B,
  prevent_allow_medium_removal = 0x1E,
  read_format_capacities = 0x23,
  read_capacity = 0x25,
  read10 = 0x28,
  write10 = 0x2A,
  write_and_verify10 = 0x2E,
  synchronize_cache = 0x35,
  read_sub_channel = 0x42,
  read_toc = 0x43,
  get_configuration = 0x46,
  get_event_status_notification = 0x4A,
  read_disc_information = 0x51,
  read_track_information = 0x52,
  reserve_track = 0x53,
  send_opc_information = 0x54,
  mode_select10 = 0x55,
  mode_sense10 = 0x5A,
  close_track_session = 0x5B,
  read_buffer_capacity = 0x5C,
  send_cue_sheet = 0x5D,
  blank = 0xA1,
  load_unload_medium = 0xA6,
  read12 = 0xA8,
  write12 = 0xAA,
  get_performance = 0xAC,
  read_dvd_structure = 0xAD,
  set_streaming = 0xB6,
  set_cd_speed = 0xBB,
  read_cd = 0xBE,
  send_dvd_structure = 0xBF,
};

// The command's name ("READ(10)"), or nullptr for an opcode not in the set.
const char* mmc_opcode_name(uint8_t opcode);

enum class MmcProfile : uint16_t {
  none = 0x00,
  cd_rom = 0x08,
  cd_r = 0x09,
  cd_rw = 0x0A,
  dvd_rom = 0x10,
  dvd_r = 0x11,
  dvd_ram = 0x12,
  dvd_rw_restricted = 0x13,
  dvd_rw_sequential = 0x14,
  dvd_r_dl_sequential = 0x15,
  dvd_r_dl_jump = 0x16,
  dvd_plus_rw = 0x1A,
  dvd_plus_r = 0x1B,
  dvd_plus_rw_dl = 0x2A,
  dvd_plus_r_dl = 0x2B,
  bd_rom = 0x40,
  bd_r_sequential = 0x41,
  bd_r_random = 0x42,
  bd_re = 0x43,
};

bool mmc_profile_cd(MmcProfile p);               // CD-ROM, CD-R, CD-RW
bool mmc_profile_dvd(MmcProfile p);              // every DVD profile, + and - and RAM
bool mmc_profile_bd(MmcProfile p);               // BD-ROM, BD-R, BD-RE
bool mmc_profile_writable(MmcProfile p);         // a recordable or rewritable disc
bool mmc_profile_random_writable(MmcProfile p);  // DVD+RW (DL), DVD-RAM, DVD-RW restricted overwrite, BD-RE
bool mmc_profile_rewritable(MmcProfile p);       // a disc that can be erased or overwritten
bool mmc_profile_plus_r(MmcProfile p);           // DVD+R, DVD+R DL
// "CD-R", "DVD+R DL", "no disc"; "unknown" for a profile not in the enum.
const char* mmc_profile_name(MmcProfile p);

// A command descriptor block: the bytes and how many of them are sent (6, 10 or 12).
struct MmcCdb {
  std::array<uint8_t, 16> bytes{};
  uint8_t length = 0;
  const uint8_t* data() const { return bytes.data(); }
  MmcOpcode opcode() const { return static_cast<MmcOpcode>(bytes[0]); }
};

MmcCdb mmc_cdb_test_unit_ready();
MmcCdb mmc_cdb_inquiry(uint8_t allocation);
// START STOP UNIT with LoEj and Start (eject: load_eject without start; load: both).
MmcCdb mmc_cdb_start_stop_unit(bool load_eject, bool start);
// LOAD/UNLOAD MEDIUM of a changer: load the disc from slot (load), or unload the disc in the drive.
MmcCdb mmc_cdb_load_unload_medium(bool load, uint8_t slot);
MmcCdb mmc_cdb_read_capacity();
MmcCdb mmc_cdb_read10(uint32_t lba, uint16_t blocks);
MmcCdb mmc_cdb_write10(uint32_t lba, uint16_t blocks);
// READ CD of CD-DA sectors (expected sector type 1): 2352 bytes each, no sub-channel.
MmcCdb mmc_cdb_read_cd_audio(uint32_t lba, uint32_t blocks);
// The sub-channel READ CD adds to each sector (its sub-channel selection field).
enum class MmcSubchannel : uint8_t { none = 0, raw_pw = 1, formatted_q = 2 };
// READ CD of any sector type as its whole 2352 bytes (sync, header, user data, EDC/ECC), followed
// by the 294 bytes of C2 error pointers when c2, then the sub-channel asked for (96 bytes of raw
// P-W, 16 of formatted Q, or none).
MmcCdb mmc_cdb_read_cd_raw(uint32_t lba, uint32_t blocks, bool c2, MmcSubchannel sub);
// READ SUB-CHANNEL with SubQ of a format (2 the media catalog number, 3 a track's ISRC).
MmcCdb mmc_cdb_read_sub_channel(uint8_t format, uint8_t track, uint16_t allocation);
// READ TOC/PMA/ATIP of a format (0 tracks, 1 sessions, 2 full TOC, 5 CD-TEXT), in LBA form but the
// full TOC in MSF. With format_in_control the format (0-3) is also in the control byte's top two
// bits, where older ATAPI readers take it from.
MmcCdb mmc_cdb_read_toc(uint8_t format, uint8_t track, uint16_t allocation, bool format_in_control = false);
MmcCdb mmc_cdb_synchronize_cache();
// GET CONFIGURATION with the requested type (0 all, 1 current, 2 one feature) from start_feature.
MmcCdb mmc_cdb_get_configuration(uint8_t requested_type, uint16_t start_feature, uint16_t allocation);
MmcCdb mmc_cdb_read_disc_information(uint16_t allocation);
// READ TRACK INFORMATION by track number (MMC_INVISIBLE_TRACK: the incomplete track after the last).
MmcCdb mmc_cdb_read_track_information(uint32_t track, uint16_t allocation);
MmcCdb mmc_cdb_reserve_track(uint32_t blocks);
// SEND OPC INFORMATION asking the drive to calibrate its laser power now.
MmcCdb mmc_cdb_send_opc_information();
// MODE SELECT(10) of page-format data.
MmcCdb mmc_cdb_mode_select10(uint16_t parameter_length);
// MODE SENSE(10) of one page without block descriptors; page_control 0 current, 1 changeable.
MmcCdb mmc_cdb_mode_sense10(uint8_t page, uint8_t page_control, uint16_t allocation);
// CLOSE TRACK/SESSION, immediate: function 1 the track number, 2 the session, 5/6 finalizing forms.
MmcCdb mmc_cdb_close_track_session(uint8_t function, uint16_t number);
MmcCdb mmc_cdb_read_buffer_capacity(uint16_t allocation);
MmcCdb mmc_cdb_send_cue_sheet(uint32_t length);
// BLANK, immediate: blanking type 0 the whole disc, 1 minimal.
MmcCdb mmc_cdb_blank(uint8_t blanking_type);
// FORMAT UNIT with a parameter list, format code 1.
MmcCdb mmc_cdb_format_unit();
MmcCdb mmc_cdb_read_format_capacities(uint16_t allocation);
// GET PERFORMANCE of write speed descriptors (type 3).
MmcCdb mmc_cdb_get_performance_write_speeds(uint16_t max_descriptors);
// READ/SEND DVD STRUCTURE of a format (MMC_DVD_LAYER_BOUNDARY: the DVD+R DL layer 0 size).
MmcCdb mmc_cdb_read_dvd_structure(uint8_t format, uint16_t allocation);
MmcCdb mmc_cdb_send_dvd_structure(uint8_t format, uint16_t parameter_length);
// SET CD SPEED in kB/s (0xFFFF: the fastest); the read speed is left at the fastest.
MmcCdb mmc_cdb_set_cd_speed(uint16_t write_kbps);

constexpr uint32_t MMC_INVISIBLE_TRACK = 0xFF;

// A format descriptor (READ FORMAT CAPACITIES and FORMAT UNIT): blocks, format type, subtype (BD)
// and the type-dependent parameter.
struct MmcFormatDescriptor {
  uint32_t blocks = 0;
  uint8_t type = 0;
  uint8_t subtype = 0;
  uint32_t parameter = 0;
};
// MMC format types this system uses.
constexpr uint8_t MMC_FORMAT_FULL = 0x00;             // DVD-RAM; DVD-RW to restricted overwrite; BD-RE default spare
constexpr uint8_t MMC_FORMAT_DVD_RW_QUICK = 0x15;     // DVD-RW to restricted overwrite, quickly
constexpr uint8_t MMC_FORMAT_DVD_PLUS_RW = 0x26;
constexpr uint8_t MMC_FORMAT_BD_SPARE = 0x30;         // BD-RE with spare areas
constexpr uint8_t MMC_FORMAT_BD_NO_SPARE = 0x31;      // BD-RE without spare areas
// BD-RE format subtypes.
constexpr uint8_t MMC_BD_QUICK_REFORMAT = 0, MMC_BD_NO_CERTIFICATION = 1, MMC_BD_FULL_CERTIFICATION = 2,
                  MMC_BD_QUICK_CERTIFICATION = 3;

// READ FORMAT CAPACITIES: the current capacity (kind 1 unformatted, 2 formatted, 3 no medium) and
// the formats the drive offers for the loaded medium.
struct MmcFormatCapacities {
  uint8_t current_kind = 3;
  uint32_t current_blocks = 0;
  std::vector<MmcFormatDescriptor> formats;
};
constexpr uint32_t MMC_FORMAT_DESCRIPTOR_BYTES = 8;
constexpr uint32_t MMC_FORMAT_LIST_BYTES = 4 + MMC_FORMAT_DESCRIPTOR_BYTES;
// Decodes an answer of length bytes; descriptors cut off by length are left out.
MmcFormatCapacities mmc_decode_format_capacities(const uint8_t* d, uint32_t length);
std::vector<uint8_t> mmc_encode_format_capacities(const MmcFormatCapacities& c);
// The FORMAT UNIT parameter list: header (immediate; certification disabled unless certify) and
// one descriptor.
void mmc_encode_format_list(const MmcFormatDescriptor& f, bool certify, uint8_t out[MMC_FORMAT_LIST_BYTES]);
// The descriptor of a parameter list of length bytes; false when it holds none.
bool mmc_decode_format_list(const uint8_t* list, uint32_t length, MmcFormatDescriptor& f, bool& certify);
constexpr uint8_t MMC_DVD_LAYER_BOUNDARY = 0x20;
constexpr uint8_t MMC_WRITE_PARAMETERS_PAGE = 0x05;
constexpr uint8_t MMC_CLOSE_TRACK = 1;
constexpr uint8_t MMC_CLOSE_SESSION = 2;

// ---- Q sub-channel (READ CD formatted Q: 16 bytes, BCD as on the disc, the CRC in bytes 10-11) ----
constexpr size_t MMC_Q_BYTES = 16;
constexpr size_t MMC_RAW_PW_BYTES = 96;    // one byte per symbol: bit 7 P, bit 6 Q, ... bit 0 W
constexpr size_t MMC_C2_BYTES = 294;       // one bit for each byte of a 2352-byte sector
constexpr size_t MMC_RAW_SECTOR_BYTES = 2352;

// Mode 1 Q (ADR 1): where a sector lies: its track and index, the time within the track (counting
// down to index 1 in a pregap) and on the disc.
struct MmcQPosition {
  uint8_t control = 0;     // 0x4 data, 0x2 copy permitted, 0x8 four channels, 0x1 pre-emphasis
  uint8_t adr = 1;
  uint8_t track = 0;       // 1..99 (binary here)
  uint8_t index = 0;       // 0 pregap, 1.. the indexes
  uint32_t relative = 0;   // frames from index 1 (or before it, in the pregap)
  int32_t absolute = 0;    // LBA
};
// The 16 bytes of a position with its CRC.
void mmc_encode_q_position(const MmcQPosition& q, uint8_t d[MMC_Q_BYTES]);
// False when the Q is not mode 1, its CRC is wrong (a drive that gives no CRC leaves both bytes
// zero) or a field is not BCD.
bool mmc_decode_q_position(const uint8_t d[MMC_Q_BYTES], MmcQPosition& q);
// Bytes of sub-channel READ CD adds to a sector.
size_t mmc_subchannel_bytes(MmcSubchannel sub);
// The Q channel of raw P-W sub-channel (bit 6 of each byte, first bit first): its 12 bytes as
// formatted Q (the CRC in bytes 10-11, bytes 12-15 zero).
void mmc_q_from_raw_pw(const uint8_t pw[MMC_RAW_PW_BYTES], uint8_t q[MMC_Q_BYTES]);
// Raw P-W carrying the first 12 bytes of q in Q, P set through a pause, R-W empty.
void mmc_encode_raw_pw(const uint8_t q[MMC_Q_BYTES], bool pause, uint8_t pw[MMC_RAW_PW_BYTES]);

// The catalog number of a READ SUB-CHANNEL format 2 answer (13 digits) and the ISRC of a format 3
// answer (12 characters); empty when the answer says there is none.
std::string mmc_decode_media_catalog(const uint8_t* d, size_t length);
std::string mmc_decode_track_isrc(const uint8_t* d, size_t length);
// The 24-byte answers (header and data block) for a catalog or an ISRC ("" when there is none).
void mmc_encode_media_catalog(const std::string& catalog, uint8_t d[24]);
void mmc_encode_track_isrc(uint8_t track, uint8_t control, const std::string& isrc, uint8_t d[24]);

// ---- READ DISC INFORMATION (standard disc information, 34 bytes) ----
constexpr size_t MMC_DISC_INFORMATION_BYTES = 34;

enum class MmcDiscStatus : uint8_t { blank = 0, appendable = 1, complete = 2, other = 3 };

struct MmcDiscInformation {
  MmcDiscStatus status = MmcDiscStatus::blank;
  uint8_t last_session_state = 0;     // 0 empty, 1 incomplete, 3 complete
  bool erasable = false;
  uint16_t first_track = 1;           // number of the first track on the disc
  uint16_t sessions = 0;              // including an empty or incomplete last session
  uint16_t first_track_last_session = 0;
  uint16_t last_track_last_session = 0;
  bool unrestricted_use = true;
  uint8_t disc_type = 0;
  // As sent: on a CD 0, M, S, F; 0xFFFFFFFF when there is none.
  uint32_t last_session_lead_in = 0xFFFFFFFF;
  uint32_t last_possible_lead_out = 0xFFFFFFFF;
};

MmcDiscInformation mmc_decode_disc_information(const uint8_t d[MMC_DISC_INFORMATION_BYTES]);
void mmc_encode_disc_information(const MmcDiscInformation& info, uint8_t d[MMC_DISC_INFORMATION_BYTES]);
// The address where the lead-out of a CD can start at the latest (its capacity), 0 when the drive
// gave none.
uint32_t mmc_cd_lead_out_lba(const MmcDiscInformation& info);

// ---- READ TRACK INFORMATION (40 bytes) ----
constexpr size_t MMC_TRACK_INFORMATION_BYTES = 40;

struct MmcTrackInformation {
  uint16_t number = 0;
  uint16_t session = 0;
  bool damage = false;
  bool copy = false;
  uint8_t track_mode = 0;             // the control nibble of the track's Q sub-channel
  bool reserved = false;
  bool blank = false;
  bool packet = false;
  bool fixed_packet = false;
  uint8_t data_mode = 0;              // 1 mode 1, 2 mode 2, 0x0F unknown
  bool last_recorded_valid = false;
  bool next_writable_valid = false;
  uint32_t start = 0;
  uint32_t next_writable = 0;
  uint32_t free_blocks = 0;
  uint32_t fixed_packet_size = 0;
  uint32_t size = 0;
  uint32_t last_recorded = 0;
};

MmcTrackInformation mmc_decode_track_information(const uint8_t d[MMC_TRACK_INFORMATION_BYTES]);
void mmc_encode_track_information(const MmcTrackInformation& info, uint8_t d[MMC_TRACK_INFORMATION_BYTES]);

// ---- GET CONFIGURATION ----
constexpr size_t MMC_CONFIGURATION_HEADER_BYTES = 8;
constexpr size_t MMC_PROFILE_DESCRIPTOR_BYTES = 4;

MmcProfile mmc_decode_current_profile(const uint8_t header[MMC_CONFIGURATION_HEADER_BYTES]);
// The header for an answer of total_length bytes (header included).
void mmc_encode_configuration_header(uint32_t total_length, MmcProfile current, uint8_t header[MMC_CONFIGURATION_HEADER_BYTES]);
// One entry of the Profile List feature (0000h).
void mmc_encode_profile_descriptor(MmcProfile profile, bool current, uint8_t d[MMC_PROFILE_DESCRIPTOR_BYTES]);

// ---- MODE SENSE / MODE SELECT (10) ----
constexpr size_t MMC_MODE_HEADER_BYTES = 8;
constexpr size_t MMC_WRITE_PARAMETERS_PAGE_BYTES = 52;  // page code, length 50, then 50 bytes

bool mmc_mode_write_protected(const uint8_t header[MMC_MODE_HEADER_BYTES]);
uint16_t mmc_mode_block_descriptor_length(const uint8_t header[MMC_MODE_HEADER_BYTES]);
// The header of mode data of total_length bytes (header included) without block descriptors.
void mmc_encode_mode_header(uint32_t total_length, bool write_protected, uint8_t header[MMC_MODE_HEADER_BYTES]);

struct MmcWriteParameters {
  bool underrun_protection = false;   // BUFE
  bool link_size_valid = false;
  bool test_write = false;
  uint8_t write_type = 0;             // 0 packet/incremental, 1 track-at-once, 2 session-at-once, 3 raw
  uint8_t multisession = 0;           // 0 close the disc, 1 or 3 keep it appendable
  bool fixed_packet = false;
  bool copy = false;
  uint8_t track_mode = 0;
  uint8_t data_block_type = 0;        // 0 raw audio 2352, 8 mode 1 2048, 10 mode 2 form 1, ...
  uint8_t link_size = 0;
  uint8_t session_format = 0;         // 0 CD-DA/CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
  uint32_t packet_size = 0;
  uint16_t audio_pause = 150;
};

MmcWriteParameters mmc_decode_write_parameters(const uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]);
// Writes the fields into page (code 05h, length 50); the catalog, ISRC and sub-header bytes are kept.
void mmc_encode_write_parameters(const MmcWriteParameters& p, uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES]);

// ---- READ BUFFER CAPACITY (12 bytes) ----
constexpr size_t MMC_BUFFER_CAPACITY_BYTES = 12;
struct MmcBufferCapacity {
  uint32_t size = 0;
  uint32_t blank = 0;
};
MmcBufferCapacity mmc_decode_buffer_capacity(const uint8_t d[MMC_BUFFER_CAPACITY_BYTES]);
void mmc_encode_buffer_capacity(const MmcBufferCapacity& c, uint8_t d[MMC_BUFFER_CAPACITY_BYTES]);

// ---- DVD structure 20h: layer boundary information (12 bytes) ----
constexpr size_t MMC_LAYER_BOUNDARY_BYTES = 12;
struct MmcLayerBoundary {
  bool initialized = false;           // the layer 0 size is fixed and can no longer be changed
  uint32_t layer0_capacity = 0;
};
MmcLayerBoundary mmc_decode_layer_boundary(const uint8_t d[MMC_LAYER_BOUNDARY_BYTES]);
// The same 12 bytes are the parameter list of SEND DVD STRUCTURE.
void mmc_encode_layer_boundary(const MmcLayerBoundary& b, uint8_t d[MMC_LAYER_BOUNDARY_BYTES]);

// ---- GET PERFORMANCE, write speed descriptors ----
constexpr size_t MMC_PERFORMANCE_HEADER_BYTES = 8;
constexpr size_t MMC_WRITE_SPEED_DESCRIPTOR_BYTES = 16;
struct MmcWriteSpeed {
  uint32_t end_lba = 0;
  uint32_t read_kbps = 0;
  uint32_t write_kbps = 0;
};
// The number of descriptors an answer of length bytes carries (its data length, capped to length).
uint32_t mmc_write_speed_count(const uint8_t* d, size_t length);
MmcWriteSpeed mmc_decode_write_speed(const uint8_t d[MMC_WRITE_SPEED_DESCRIPTOR_BYTES]);
void mmc_encode_write_speed(const MmcWriteSpeed& s, uint8_t d[MMC_WRITE_SPEED_DESCRIPTOR_BYTES]);

// ---- Sense data (fixed format, 18 bytes) ----
constexpr size_t MMC_SENSE_BYTES = 18;

struct MmcSense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  uint32_t information = 0;           // command-specific information (bytes 8-11)
  int progress = -1;                  // sense-key specific progress 0..65535, -1 when none

  // key << 16 | ASC << 8 | ASCQ; 0 for good status.
  constexpr uint32_t code() const { return uint32_t(key) << 16 | uint32_t(asc) << 8 | ascq; }
  constexpr bool good() const { return code() == 0; }
};

constexpr MmcSense mmc_sense(uint8_t key, uint8_t asc, uint8_t ascq) { return MmcSense{key, asc, ascq, 0, -1}; }
constexpr MmcSense mmc_sense_of(uint32_t code) {
  return mmc_sense(uint8_t(code >> 16 & 0x0F), uint8_t(code >> 8), uint8_t(code));
}

MmcSense mmc_decode_sense(const uint8_t s[MMC_SENSE_BYTES]);
// Fixed-format current sense (70h); good status leaves all 18 bytes zero.
void mmc_encode_sense(const MmcSense& sense, uint8_t s[MMC_SENSE_BYTES]);

// NOT READY, LOGICAL UNIT NOT READY with a cause that passes: becoming ready, format, long write or
// operation in progress (2/04/01, 04, 07, 08).
bool mmc_sense_busy(const MmcSense& sense);

// Sense codes both the host and the emulator name.
namespace mmc_sense_codes {
constexpr uint32_t no_medium = 0x023A00;
constexpr uint32_t becoming_ready = 0x020401;
constexpr uint32_t long_write_in_progress = 0x020408;
constexpr uint32_t write_error = 0x030C00;
constexpr uint32_t read_error = 0x031100;
constexpr uint32_t parameter_list_length = 0x051A00;
constexpr uint32_t invalid_opcode = 0x052000;
constexpr uint32_t lba_out_of_range = 0x052100;
constexpr uint32_t invalid_write_address = 0x052102;
constexpr uint32_t invalid_field = 0x052400;
constexpr uint32_t invalid_element = 0x052101;  // a changer slot that does not exist
constexpr uint32_t invalid_parameter = 0x052600;
constexpr uint32_t sequence_error = 0x052C00;
constexpr uint32_t cannot_write = 0x053005;
constexpr uint32_t not_formatted = 0x053010;
constexpr uint32_t removal_prevented = 0x055302;
constexpr uint32_t end_of_user_area = 0x056300;
constexpr uint32_t illegal_mode = 0x056400;
constexpr uint32_t write_protected = 0x072700;
}  // namespace mmc_sense_codes

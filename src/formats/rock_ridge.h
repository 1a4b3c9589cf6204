// Rock Ridge on ISO 9660: the system use entries of a directory record (SP, ER, CE of the sharing
// protocol; PX, TF, NM, SL of the POSIX extensions, version 1.12), each appended to a byte vector,
// the split of a record's entries between the record and its continuation areas, and the reading of
// a record's entries back (from a disc: every length is checked against its area).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Bytes of a CE entry, the pointer from a record or area to the next continuation area.
constexpr size_t RR_CE_BYTES = 28;
// Most bytes of entries one continuation area holds (it never crosses a sector).
constexpr size_t RR_AREA_BYTES = 2048;

struct RockRidgeAttributes {
  uint32_t mode = 0;    // st_mode: file type and permission bits
  uint32_t links = 1;   // st_nlink
  uint32_t uid = 0, gid = 0;
  uint32_t serial = 0;  // file serial number, unique in the image
  int64_t modified = 0, accessed = 0, changed = 0;  // UTC seconds
};

// SP: the mark that the root's "." record starts with, which says the protocol is in use.
void rr_append_sp(std::vector<uint8_t>& out);
// ER: names the POSIX extensions the entries follow (in the root's "." record or its areas).
void rr_append_er(std::vector<uint8_t>& out);
// PX: mode, link count, owner, group and serial number.
void rr_append_px(std::vector<uint8_t>& out, const RockRidgeAttributes& attributes);
// TF: modification, access and attribute-change times.
void rr_append_tf(std::vector<uint8_t>& out, const RockRidgeAttributes& attributes);
// NM: the whole name, in as many entries as it takes (each at most 255 bytes).
void rr_append_nm(std::vector<uint8_t>& out, std::string_view name);
// SL: a symbolic link's target as path components ("/" first is the root, "." and ".." the
// current and parent folder), in as many entries as it takes (each at most 255 bytes).
void rr_append_sl(std::vector<uint8_t>& out, std::string_view target);
// CL: the record stands for the folder (moved elsewhere) whose directory starts at block.
void rr_append_cl(std::vector<uint8_t>& out, uint32_t block);
// PL: in a moved folder's ".." record, the directory of its real parent.
void rr_append_pl(std::vector<uint8_t>& out, uint32_t block);
// RE: the record of a moved folder where it was moved to (readers list it where its CL is).
void rr_append_re(std::vector<uint8_t>& out);
// CE: the continuation area at block, offset, of length bytes.
void rr_append_ce(std::vector<uint8_t>& out, uint32_t block, uint32_t offset, uint32_t length);

// How a record's entries (whole entries, as appended above) are placed: the first `inline_bytes`
// stay in the record; when more remain, the record ends with a CE to the first of `areas` (byte
// ranges of entries), and every area but the last ends with a CE to the next. room is the space
// the record has for entries; it must hold at least a CE.
struct RockRidgeSplit {
  size_t inline_bytes = 0;
  std::vector<std::pair<size_t, size_t>> areas;  // [begin, end) in entries
};
RockRidgeSplit rr_split(const std::vector<uint8_t>& entries, size_t room);

// What a record's entries say, gathered from the record and its continuation areas in turn.
struct RockRidgeRecord {
  bool has_px = false, has_serial = false, has_tf = false;
  RockRidgeAttributes attributes;  // PX's fields (serial only from a 1.12 PX); TF's times where given
  std::string name;                // NM (empty: none; the record's own identifier holds)
  std::string link_target;         // SL
  bool has_sl = false;
  bool sp = false;                 // SP (in the root's "." record)
  uint8_t sp_skip = 0;             // SP: bytes every other record's entries start after
  bool relocated = false;          // RE: the folder's real place is named by a CL elsewhere
  bool has_cl = false;             // CL: this record stands for the folder at child_location
  uint32_t child_location = 0;
  // CE: the next continuation area (found in the area just read; the reader clears it).
  bool has_ce = false;
  uint32_t ce_block = 0, ce_offset = 0, ce_length = 0;
  // The state of names and links whose parts go on in the next entry.
  bool name_done = false, link_done = false, component_open = false;
};
// Longest name and link text taken from a disc (a longer one is damaged).
constexpr size_t RR_NAME_MAX = 1024;
constexpr size_t RR_LINK_MAX = 4096;

// Reads the entries in bytes (a record's system use area past the SP skip, or a continuation area)
// into record. Unknown entries are passed over; an ST entry or a byte 0 where an entry would start
// ends the area. False when an entry is damaged: shorter than its fields, past the area's end, a name
// or link component with '/' or NUL, or a name or link text above its limit.
bool rr_read_entries(std::string_view bytes, RockRidgeRecord& record);

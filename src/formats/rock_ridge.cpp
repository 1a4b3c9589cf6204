// Rock Ridge system use entries and their split between a directory record and continuation areas.
#include "formats/rock_ridge.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"

namespace {

// Builds entries at the end of a byte vector, picks where that vector may be cut, and parses such
// bytes back into a record. The append functions all start with begin_entry, which makes zeroed
// space and fills the 4-byte head, then write their fields after it. rr_split later walks the
// finished vector by the length byte at offset 2 of each entry, so it must begin on an entry and
// hold whole ones. rr_read_entries dispatches on the signature and gathers results in one
// RockRidgeRecord, whose state carries names and links over from call to call, so areas must be
// read in chain order.
constexpr size_t kEntryMax = 255;
constexpr size_t kEntryHead = 4;  // signature, length, version

// Starts an entry of `length` bytes and returns its first byte.
uint8_t* begin_entry(std::vector<uint8_t>& out, const char* signature, size_t length) {
  size_t at = out.size();
  // The resize may move the vector's storage, so the pointer is taken after it and holds only
  // until the next append. Bytes a caller leaves unwritten stay 0.
  out.resize(at + length, 0);
  uint8_t* e = out.data() + at;
  e[0] = static_cast<uint8_t>(signature[0]);
  e[1] = static_cast<uint8_t>(signature[1]);
  // One byte holds the length, so callers must keep an entry within kEntryMax.
  e[2] = static_cast<uint8_t>(length);
  e[3] = 1;
  return e;
}


constexpr std::string_view kExtensionId = "IEEE_P1282";
constexpr std::string_view kExtensionDescriptor =
    "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr std::string_view kExtensionSource =
    "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 SPECIFICATION.";

// SL component flags.
constexpr uint8_t kContinue = 0x01, kCurrent = 0x02, kParent = 0x04, kRoot = 0x08;

}  // namespace

void rr_append_sp(std::vector<uint8_t>& out) {
  uint8_t* e = begin_entry(out, "SP", 7);
  e[4] = 0xBE;
  e[5] = 0xEF;
  e[6] = 0;  // no bytes skipped before the entries of a record
}

void rr_append_er(std::vector<uint8_t>& out) {
  // 8 + 10 + 73 + 94 = 185 bytes, which fits a single entry; longer texts must keep the sum at 255
  // or less.
  size_t length = 8 + kExtensionId.size() + kExtensionDescriptor.size() + kExtensionSource.size();
  uint8_t* e = begin_entry(out, "ER", length);
  e[4] = static_cast<uint8_t>(kExtensionId.size());
  e[5] = static_cast<uint8_t>(kExtensionDescriptor.size());
  e[6] = static_cast<uint8_t>(kExtensionSource.size());
  e[7] = 1;
  uint8_t* p = e + 8;
  for (std::string_view text : {kExtensionId, kExtensionDescriptor, kExtensionSource}) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
}

void rr_append_px(std::vector<uint8_t>& out, const RockRidgeAttributes& a) {
  // The 4-byte head and five fields of 8 bytes, each number stored in both byte orders.
  uint8_t* e = begin_entry(out, "PX", 44);
  put32both(e + 4, a.mode);
  put32both(e + 12, a.links);
  put32both(e + 20, a.uid);
  put32both(e + 28, a.gid);
  put32both(e + 36, a.serial);
}

void rr_append_tf(std::vector<uint8_t>& out, const RockRidgeAttributes& a) {
  uint8_t* e = begin_entry(out, "TF", 5 + 3 * 7);
  // The times must follow in rising bit order, because read_tf finds them by counting the flags
  // below.
  e[4] = 0x02 | 0x04 | 0x08;  // modify, access, attributes (in this order)
  write_iso_record_time(e + 5, a.modified);
  write_iso_record_time(e + 12, a.accessed);
  write_iso_record_time(e + 19, a.changed);
}

void rr_append_nm(std::vector<uint8_t>& out, std::string_view name) {
  // 250 bytes of name per entry: 600 bytes become parts of 250, 250 and 100. An empty name still
  // yields one 5-byte entry, since the loop tests at its end.
  constexpr size_t kPart = kEntryMax - kEntryHead - 1;
  do {
    size_t n = std::min(name.size(), kPart);
    uint8_t* e = begin_entry(out, "NM", kEntryHead + 1 + n);
    // Compared before remove_prefix shortens the name, so only the last part lacks the flag.
    e[4] = n < name.size() ? kContinue : 0;
    std::memcpy(e + 5, name.data(), n);
    name.remove_prefix(n);
  } while (!name.empty());
}

void rr_append_sl(std::vector<uint8_t>& out, std::string_view target) {
  // Component records (flags, length, text), each short enough for one entry.
  constexpr size_t kText = kEntryMax - kEntryHead - 1 - 2;
  std::vector<std::vector<uint8_t>> components;
  auto add = [&](uint8_t flags, std::string_view text) {
    std::vector<uint8_t> c{flags, static_cast<uint8_t>(text.size())};
    c.insert(c.end(), text.begin(), text.end());
    components.push_back(std::move(c));
  };
  if (!target.empty() && target.front() == '/') add(kRoot, {});
  size_t start = 0;
  // A trailing '/' leaves start equal to the size; the part is then empty and dropped, as between
  // doubled slashes. "/usr//lib/" gives root, "usr", "lib".
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    std::string_view part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == ".") {
      add(kCurrent, {});
    } else if (part == "..") {
      add(kParent, {});
    } else {
      // Strictly greater, so the final piece is never empty and closes the name with flag 0: 300
      // bytes split into 248 (continued) and 52.
      while (part.size() > kText) {
        add(kContinue, part.substr(0, kText));
        part.remove_prefix(kText);
      }
      if (!part.empty()) add(0, part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Components packed into entries; every entry but the last says the link continues.
  constexpr size_t kRoom = kEntryMax - kEntryHead - 1;
  size_t i = 0;
  do {
    // A component takes at most 2 + 248 = 250 bytes, exactly kRoom, so each round packs at least
    // one and the loop ends. No components at all gives one empty entry.
    size_t bytes = 0, end = i;
    while (end < components.size() && bytes + components[end].size() <= kRoom) bytes += components[end++].size();
    uint8_t* e = begin_entry(out, "SL", kEntryHead + 1 + bytes);
    // This flag concerns the entry; a name split between components carries its own flag in the
    // component.
    e[4] = end < components.size() ? kContinue : 0;
    uint8_t* p = e + 5;
    for (; i < end; ++i) {
      std::memcpy(p, components[i].data(), components[i].size());
      p += components[i].size();
    }
  } while (i < components.size());
}

void rr_append_cl(std::vector<uint8_t>& out, uint32_t block) { put32both(begin_entry(out, "CL", 12) + 4, block); }

void rr_append_pl(std::vector<uint8_t>& out, uint32_t block) { put32both(begin_entry(out, "PL", 12) + 4, block); }

void rr_append_re(std::vector<uint8_t>& out) { begin_entry(out, "RE", 4); }

void rr_append_ce(std::vector<uint8_t>& out, uint32_t block, uint32_t offset, uint32_t length) {
  uint8_t* e = begin_entry(out, "CE", RR_CE_BYTES);
  put32both(e + 4, block);
  put32both(e + 12, offset);
  put32both(e + 20, length);
}

RockRidgeSplit rr_split(const std::vector<uint8_t>& entries, size_t room) {
  RockRidgeSplit split;
  if (entries.size() <= room) {
    split.inline_bytes = entries.size();
    return split;
  }
  // Whole entries while they leave space for the CE.
  auto fill = [&](size_t from, size_t space) {
    // Stops before the first entry that would overrun the space, so an entry is never cut.
    size_t at = from;
    while (at + 2 < entries.size() && at - from + entries[at + 2] <= space) at += entries[at + 2];
    return at;
  };
  // Room for the CE is set aside first; a room below 28 would wrap round. With room 100 and
  // entries of 26, 44 and 60 bytes, 72 are usable: 70 stay inline and [70, 130) becomes an area.
  split.inline_bytes = fill(0, room - RR_CE_BYTES);
  size_t at = split.inline_bytes;
  while (at < entries.size()) {
    // The last area needs no CE and may use all 2048 bytes; the others stop at 2020.
    size_t end = entries.size() - at <= RR_AREA_BYTES ? entries.size() : fill(at, RR_AREA_BYTES - RR_CE_BYTES);
    split.areas.emplace_back(at, end);
    at = end;
  }
  return split;
}

namespace {

bool clean_text(std::string_view text) {
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

// TF: the times its flags announce, in order (creation, modification, access, attributes, backup,
// expiration, effective), each 7 bytes or, in the long form, 17.
bool read_tf(const uint8_t* e, size_t length, RockRidgeRecord& record) {
  if (length < 5) return false;
  const uint8_t flags = e[4];
  const size_t size = flags & 0x80 ? 17 : 7;
  const uint8_t* t = e + 5;
  for (int bit = 0; bit < 7; ++bit) {
    // Times that are not kept are still checked and stepped over below, or the later ones would be
    // read from the wrong offset.
    if (!(flags & (1u << bit))) continue;
    if (t + size > e + length) return false;
    int64_t time = size == 17 ? iso_date_text_time(t) : iso_record_time(t);
    if (bit == 1) record.attributes.modified = time;
    if (bit == 2) record.attributes.accessed = time;
    if (bit == 3) record.attributes.changed = time;
    t += size;
  }
  record.has_tf = true;
  return true;
}

bool read_nm(const uint8_t* e, size_t length, RockRidgeRecord& record) {
  if (length < 5) return false;
  if (record.name_done || (e[4] & (kCurrent | kParent))) return true;  // "." and ".." keep no name
  std::string_view part(reinterpret_cast<const char*>(e + 5), length - 5);
  // The limit applies to the name joined so far, not to one entry.
  if (!clean_text(part) || record.name.size() + part.size() > RR_NAME_MAX) return false;
  record.name.append(part);
  record.name_done = !(e[4] & kContinue);
  return true;
}

bool read_sl(const uint8_t* e, size_t length, RockRidgeRecord& record) {
  if (length < 5) return false;
  if (record.link_done) return true;
  std::string& text = record.link_target;
  for (size_t at = 5; at < length;) {
    // The first test keeps the length byte within the entry and the subtraction from wrapping.
    if (length - at < 2 || e[at + 1] > length - at - 2) return false;
    const uint8_t flags = e[at];
    std::string_view part(reinterpret_cast<const char*>(e + at + 2), e[at + 1]);
    at += 2 + part.size();
    if (flags & kRoot) {
      // A root component discards text gathered before it; the '/' it leaves also stops a second
      // separator.
      text.assign(1, '/');
      record.component_open = false;
      continue;
    }
    if (flags & kCurrent) part = ".";
    if (flags & kParent) part = "..";
    if (!clean_text(part)) return false;
    // No separator inside a continued component, even when its next piece comes in another entry:
    // "usr", "li" (continued), "b" give "usr/lib".
    if (!record.component_open && !text.empty() && text.back() != '/') text += '/';
    text.append(part);
    if (text.size() > RR_LINK_MAX) return false;
    record.component_open = flags & kContinue;
  }
  record.has_sl = true;
  record.link_done = !(e[4] & kContinue);
  return true;
}

}  // namespace

bool rr_read_entries(std::string_view bytes, RockRidgeRecord& record) {
  const auto* area = reinterpret_cast<const uint8_t*>(bytes.data());
  // Fewer than 4 leftover bytes cannot hold a head and are ignored.
  for (size_t pos = 0; bytes.size() - pos >= kEntryHead;) {
    const uint8_t* e = area + pos;
    if (e[0] == 0) break;  // padding
    const size_t length = e[2];
    // Refusing lengths below 4 also guarantees progress, as a length of 0 would repeat the same
    // entry forever.
    if (length < kEntryHead || length > bytes.size() - pos) return false;
    pos += length;
    const uint16_t signature = static_cast<uint16_t>(e[0] << 8 | e[1]);
    auto is = [&](const char* s) { return signature == (static_cast<uint8_t>(s[0]) << 8 | static_cast<uint8_t>(s[1])); };
    if (is("ST")) break;
    if (is("SP")) {
      if (length < 7 || e[4] != 0xBE || e[5] != 0xEF) return false;
      record.sp = true;
      record.sp_skip = e[6];
    } else if (is("CE")) {
      if (length < RR_CE_BYTES) return false;
      // The area is only noted here; the caller has to fetch it and call again with the same
      // record.
      record.has_ce = true;
      // Just the little-endian half of each two-order number is read.
      record.ce_block = get32le(e + 4);
      record.ce_offset = get32le(e + 12);
      record.ce_length = get32le(e + 20);
    } else if (is("PX")) {
      // 4 + 4 × 8 = 36 bytes without the serial number, 44 with it.
      if (length < 36) return false;
      record.has_px = true;
      record.attributes.mode = get32le(e + 4);
      record.attributes.links = get32le(e + 12);
      record.attributes.uid = get32le(e + 20);
      record.attributes.gid = get32le(e + 28);
      record.has_serial = length >= 44;
      if (record.has_serial) record.attributes.serial = get32le(e + 36);
    } else if (is("TF")) {
      if (!read_tf(e, length, record)) return false;
    } else if (is("NM")) {
      if (!read_nm(e, length, record)) return false;
    } else if (is("SL")) {
      if (!read_sl(e, length, record)) return false;
    } else if (is("CL")) {
      if (length < 12) return false;
      record.has_cl = true;
      record.child_location = get32le(e + 4);
    } else if (is("RE")) {
      record.relocated = true;
    }
  }
  return true;
}

// Finding the file system at the start of a random-writable disc and replacing its descriptors.
#include "platform/imapi2/grown_file_system.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "platform/imapi2/drive_commands.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kDescriptorArea = 16;  // sectors 16-31 hold at most the descriptors
constexpr uint32_t kAnchor = 256;
constexpr uint32_t kBlock = 32;           // a BD cluster; two DVD ECC blocks

uint8_t tag_checksum(const uint8_t* d) {
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += d[i];
  return static_cast<uint8_t>(sum);
}

bool tag_ok(const uint8_t* d, uint16_t id) { return get16le(d) == id && d[4] == tag_checksum(d); }

bool recognition(const uint8_t* d, bool& udf) {
  if (std::memcmp(d + 1, "NSR02", 5) == 0 || std::memcmp(d + 1, "NSR03", 5) == 0) return udf = true;
  return std::memcmp(d + 1, "BEA01", 5) == 0 || std::memcmp(d + 1, "TEA01", 5) == 0 ||
         std::memcmp(d + 1, "BOOT2", 5) == 0 || std::memcmp(d + 1, "CDW02", 5) == 0;
}

// The descriptor sectors from 16 on: how many, whether UDF is recognised, the ISO 9660 volume's end.
struct DescriptorArea {
  uint32_t sectors = 0;
  bool iso = false, udf = false;
  uint32_t iso_end = 0;
};

DescriptorArea scan_descriptors(const uint8_t* area) {
  DescriptorArea out;
  for (uint32_t i = 0; i < kDescriptorArea; ++i) {
    const uint8_t* d = area + size_t{i} * kSector;
    IsoVolumeInfo info;
    if (read_iso_volume_descriptor(d, info)) {
      if (info.type == IsoDescriptorType::primary && !out.iso) out.iso = true, out.iso_end = info.volume_space;
    } else if (!recognition(d, out.udf)) {
      break;
    }
    out.sectors = i + 1;
  }
  return out;
}

// Reads count sectors at lba; an answer with sense (nothing written there) is *missing.
[[nodiscard]] HRESULT read(IDiscRecorder2Ex* ex, uint32_t lba, uint32_t count, std::vector<uint8_t>& out, bool& missing) {
  out.assign(size_t{count} * kSector, 0);
  DriveResult r = drive_read10(ex, lba, static_cast<uint16_t>(count), out.data(), count * kSector);
  missing = !r.ok();
  return r.answered() ? S_OK : r.error;
}

// The end of the UDF volume whose anchor is at 256: the partition's end, and the closing anchor
// after it; 0 when the anchor or the partition descriptor cannot be read. main_sequence receives the
// location of the main volume descriptor sequence.
[[nodiscard]] HRESULT udf_end(IDiscRecorder2Ex* ex, uint32_t& end, uint32_t& main_sequence) {
  end = main_sequence = 0;
  std::vector<uint8_t> s;
  bool missing = false;
  if (HRESULT hr = read(ex, kAnchor, 1, s, missing); FAILED(hr) || missing) return hr;
  if (!tag_ok(s.data(), 2)) return S_OK;
  main_sequence = get32le(s.data() + 20);
  const uint32_t count = std::clamp<uint32_t>(get32le(s.data() + 16) / kSector, 1, 16);
  if (HRESULT hr = read(ex, main_sequence, count, s, missing); FAILED(hr) || missing) return hr;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = s.data() + size_t{i} * kSector;
    if (tag_ok(d, 8)) break;
    if (!tag_ok(d, 5)) continue;
    end = get32le(d + 188) + get32le(d + 192);
    std::vector<uint8_t> closing;
    if (HRESULT hr = read(ex, end, 1, closing, missing); FAILED(hr)) return hr;
    if (!missing && tag_ok(closing.data(), 2) && get32le(closing.data() + 12) == end) ++end;
    break;
  }
  return S_OK;
}

}  // namespace

HRESULT grown_fs_probe(IDiscRecorder2Ex* ex, GrownFileSystem& out) {
  out = GrownFileSystem{};
  std::vector<uint8_t> area;
  bool missing = false;
  if (HRESULT hr = read(ex, kFirstDescriptor, kDescriptorArea, area, missing); FAILED(hr) || missing) return hr;
  const DescriptorArea found = scan_descriptors(area.data());
  uint32_t udf_volume_end = 0, main_sequence = 0;
  if (found.udf)
    if (HRESULT hr = udf_end(ex, udf_volume_end, main_sequence); FAILED(hr)) return hr;
  if (!found.iso && !udf_volume_end) return S_OK;
  // The anchor is written before the descriptors at 16: an anchor leading past the ISO 9660
  // volume belongs to a session whose descriptors never followed.
  if (found.iso && udf_volume_end && (main_sequence >= found.iso_end || udf_volume_end > found.iso_end))
    return IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR;
  out.found = true;
  out.udf = udf_volume_end != 0;
  out.end = found.iso ? found.iso_end : udf_volume_end;
  out.next_writable = (out.end + kBlock - 1) / kBlock * kBlock;
  out.descriptor_sectors = found.sectors;
  return S_OK;
}

HRESULT grown_fs_disc_unused(IDiscRecorder2Ex* ex, bool& empty) {
  empty = false;
  const auto unused = [&](uint32_t lba, uint32_t count, bool& none) -> HRESULT {
    std::vector<uint8_t> s(size_t{count} * kSector);
    DriveResult r = drive_read10(ex, lba, static_cast<uint16_t>(count), s.data(), count * kSector);
    if (!r.answered()) return r.error;
    if (!r.ok()) {
      none = count == 1 && r.sense.code() == mmc_sense_codes::lba_out_of_range;  // never written
      return S_OK;
    }
    none = std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
    return S_OK;
  };
  const uint32_t area = kFirstDescriptor + kDescriptorArea;
  bool none = false;
  if (HRESULT hr = unused(0, area, none); FAILED(hr)) return hr;
  // Not all zeros, or some sector unwritten: each sector on its own.
  for (uint32_t lba = 0; !none && lba < area; ++lba) {
    if (HRESULT hr = unused(lba, 1, none); FAILED(hr)) return hr;
    if (!none) return S_OK;
    none = lba + 1 == area;
  }
  return unused(kAnchor, 1, empty);
}

HRESULT grown_fs_descriptors(const uint8_t* session_16_to_31, const uint8_t* session_256, const GrownFileSystem& disc,
                             GrownDescriptors& out) {
  out = GrownDescriptors{};
  const DescriptorArea session = scan_descriptors(session_16_to_31);
  if (session.sectors == 0 || session.sectors > disc.descriptor_sectors || session.udf != disc.udf)
    return IMAPI_E_DISC_MISMATCH;
  if (session.udf && !tag_ok(session_256, 2)) return IMAPI_E_DISC_MISMATCH;
  out.head.assign(size_t{disc.descriptor_sectors} * kSector, 0);
  std::memcpy(out.head.data(), session_16_to_31, size_t{session.sectors} * kSector);
  if (session.udf) {
    out.anchor.assign(session_256, session_256 + kSector);
    put32le(out.anchor.data() + 12, kAnchor);
    out.anchor[4] = tag_checksum(out.anchor.data());
  }
  return S_OK;
}

HRESULT grown_fs_commit(IDiscRecorder2Ex* ex, const GrownDescriptors& descriptors) {
  if (!descriptors.anchor.empty()) {  // flushed on its own, so that no drive writes the head first
    if (DriveResult r = drive_write10(ex, kAnchor, 1, descriptors.anchor.data(), kSector); !r.ok()) return drive_failure(r);
    if (DriveResult r = drive_synchronize_cache(ex); !r.ok()) return drive_failure(r);
  }
  const uint32_t count = static_cast<uint32_t>(descriptors.head.size() / kSector);
  if (DriveResult r = drive_write10(ex, kFirstDescriptor, static_cast<uint16_t>(count), descriptors.head.data(),
                                    count * kSector);
      !r.ok())
    return drive_failure(r);
  return drive_failure(drive_synchronize_cache(ex));
}

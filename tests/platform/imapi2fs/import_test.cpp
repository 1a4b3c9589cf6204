// The previous session read back from hostile discs: a folder whose extents claim far more than its
// length is read only to its length, files whose data lies past the end of the disc are refused as
// inconsistent, big folders are taken whole, an import reports its counts and stops on request
// within one batch of records, and damaged Rock Ridge entries or continuation areas (out of their
// record, off the disc, in a loop, too long) make the session inconsistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "platform/imapi2fs/fsi_image.h"
#include "platform/imapi2fs/fsi_session.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/files.h"
#include "support/fs_test_util.h"

namespace {

constexpr uint32_t kSector = 2048;

// A disc in memory: the image's sectors at its base; reads beyond them give zeros. Reads of more
// than 4096 sectors at once are refused (no folder of these discs needs them) and the largest
// request is kept.
struct MemoryDisc {
  std::vector<uint8_t> bytes;
  uint32_t largest_read = 0;
  FsiSectorReader reader() {
    return [this](uint32_t lba, uint32_t count, uint8_t* out) -> HRESULT {
      largest_read = std::max(largest_read, count);
      if (count > 4096) return E_FAIL;
      for (uint32_t i = 0; i < count; ++i) {
        size_t at = size_t{lba + i} * kSector;
        if (at + kSector <= bytes.size()) std::memcpy(out + size_t{i} * kSector, bytes.data() + at, kSector);
        else std::memset(out + size_t{i} * kSector, 0, kSector);
      }
      return S_OK;
    };
  }
  uint8_t* sector(uint32_t lba) { return bytes.data() + size_t{lba} * kSector; }
};

// A session of the files (name, contents) in the root, written into a memory disc.
std::unique_ptr<FsiImage> build(TempFolder& t, uint32_t file_systems, const std::vector<std::string>& names,
                                MemoryDisc& disc) {
  auto root = std::make_shared<FsiNode>();
  root->is_folder = true;
  for (const std::string& name : names) {
    put_file(t.file(name), "contents of " + name);
    FsiNode* file = fsi_add_child(*root, name, false);
    file->source_path = t.file(name);
    file->size = 12 + name.size();
  }
  FsiSettings settings;
  settings.file_systems = file_systems;
  settings.udf_revision = 0x102;
  std::unique_ptr<FsiImage> image;
  EXPECT_EQ(fsi_build_image(root, settings, image), S_OK);
  disc.bytes.assign(size_t{image->total_sectors} * kSector, 0);
  FsiReader reader;
  EXPECT_EQ(fsi_read_sectors(*image, reader, 0, image->total_sectors, disc.bytes.data()).code, S_OK);
  return image;
}

void fix_tag_checksum(uint8_t* d) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
}

// The root folder's File Entry says 2,048 bytes but lists 200 extents of almost 1 GB each after its
// real one: the import reads the length and no more.
TEST(ImportTest, FolderExtentsAreReadOnlyToTheFolderLength) {
  TempFolder t;
  ASSERT_EQ(t.create("kestrila-import-"), S_OK);
  MemoryDisc disc;
  auto image = build(t, FsiFileSystemUDF, {"a.txt", "b.txt"}, disc);
  uint8_t* entry = disc.sector(image->partition_start + image->root->udf_entry);
  ASSERT_EQ(get16le(entry), 261);
  const uint32_t ea = get32le(entry + 168);
  uint8_t* ads = entry + 176 + ea;
  ASSERT_EQ(get32le(entry + 172), 8u) << "one short allocation descriptor";
  const uint32_t block = get32le(ads + 4);
  for (uint32_t i = 1; i < 200; ++i) {
    put32le(ads + i * 8, 0x3FFFF800);
    put32le(ads + i * 8 + 4, block);
  }
  put32le(entry + 172, 200 * 8);
  fix_tag_checksum(entry);

  FsiNode root;
  root.is_folder = true;
  uint32_t file_systems = 0, revision = 0;
  ASSERT_EQ(fsi_read_last_session(disc.reader(), 0, image->total_sectors, root, file_systems, revision), S_OK);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[1]->name, "b.txt");
  EXPECT_LE(disc.largest_read, 32u) << "no extent read past the folder's length";
}

// A file whose data the records place past the end of the disc (in ISO 9660 or in UDF) makes the
// session inconsistent: it is never carried into the next one.
TEST(ImportTest, FileDataPastTheEndOfTheDiscIsInconsistent) {
  for (uint32_t file_systems : {uint32_t{FsiFileSystemISO9660}, uint32_t{FsiFileSystemUDF}}) {
    SCOPED_TRACE(file_systems);
    TempFolder t;
    ASSERT_EQ(t.create("kestrila-import-"), S_OK);
    MemoryDisc disc;
    auto image = build(t, file_systems, {"far.txt"}, disc);
    const FsiNode& file = *image->root->children[0];
    const uint32_t past = image->total_sectors + 100;
    if (file_systems == FsiFileSystemUDF) {
      uint8_t* entry = disc.sector(image->partition_start + file.udf_entry);
      put32le(entry + 176 + get32le(entry + 168) + 4, past - image->partition_start);
      fix_tag_checksum(entry);
    } else {
      uint8_t* dir = disc.sector(image->root->iso_extent);
      uint8_t* record = dir;
      while (record[0] && std::memcmp(record + 33, "FAR.TXT", 7) != 0) record += record[0];
      ASSERT_NE(record[0], 0) << "the file's record";
      put32le(record + 2, past);
      put32be(record + 6, past);
    }
    FsiNode root;
    root.is_folder = true;
    uint32_t found = 0, revision = 0;
    EXPECT_EQ(fsi_read_last_session(disc.reader(), 0, image->total_sectors, root, found, revision),
              IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR);
  }
}

// A root folder of 5,000 empty files, in ISO 9660 + Joliet and in UDF: a full import reports growing
// counts ending near the whole folder; a report that answers "stop" ends the import after at most
// one more batch, with E_ABORT.
TEST(ImportTest, BigFolderReportsProgressAndStopsOnRequest) {
  constexpr uint32_t kFiles = 5000;
  for (uint32_t file_systems : {uint32_t{FsiFileSystemISO9660 | FsiFileSystemJoliet}, uint32_t{FsiFileSystemUDF}}) {
    SCOPED_TRACE(file_systems);
    auto tree = std::make_shared<FsiNode>();
    tree->is_folder = true;
    for (uint32_t i = 0; i < kFiles; ++i) fsi_add_child(*tree, std::to_string(i).append(".f"), false);
    FsiSettings settings;
    settings.file_systems = file_systems;
    std::unique_ptr<FsiImage> image;
    ASSERT_EQ(fsi_build_image(tree, settings, image), S_OK);
    MemoryDisc disc;
    disc.bytes.assign(size_t{image->total_sectors} * kSector, 0);
    FsiReader sectors;
    ASSERT_EQ(fsi_read_sectors(*image, sectors, 0, image->total_sectors, disc.bytes.data()).code, S_OK);

    for (bool stop : {false, true}) {
      SCOPED_TRACE(stop);
      std::vector<FsiImportCount> reports;
      FsiImportReport report = [&](const FsiImportCount& count) {
        reports.push_back(count);
        return !(stop && count.files >= 1000);
      };
      FsiNode root;
      root.is_folder = true;
      uint32_t found = 0, revision = 0;
      HRESULT hr = fsi_read_last_session(disc.reader(), 0, image->total_sectors, root, found, revision, report);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().file_system, file_systems & FsiFileSystemUDF ? uint32_t{FsiFileSystemUDF} : uint32_t{FsiFileSystemJoliet});
      EXPECT_EQ(reports.front().folders, 1u);
      for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].files, reports[i - 1].files);
      if (stop) {
        EXPECT_EQ(hr, E_ABORT);
        EXPECT_LT(reports.back().files, 2100u) << "stopped within a batch of the request";
        EXPECT_LT(root.children.size(), kFiles);
      } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(root.children.size(), kFiles);
        EXPECT_GE(reports.back().files, kFiles - 1024);
      }
    }
  }
}

// The Rock Ridge entry with this signature in bytes, or null.
uint8_t* find_entry(uint8_t* p, size_t bytes, const char* signature) {
  for (size_t at = 0; at + 4 <= bytes && p[at + 2] >= 4; at += p[at + 2])
    if (p[at] == signature[0] && p[at + 1] == signature[1]) return p + at;
  return nullptr;
}

// A session of ISO 9660 with Rock Ridge whose link "far" has a text of 3,000 bytes: its record's
// entries go on in a chain of two continuation areas. Read whole, the link has its text; each damage
// to the entries or the chain makes the session inconsistent, without a crash or an endless read.
TEST(ImportTest, RockRidgeEntriesAndContinuationAreasAreChecked) {
  std::string target;
  while (target.size() < 3000) target += "/part" + std::to_string(target.size());
  auto tree = std::make_shared<FsiNode>();
  tree->is_folder = true;
  FsiNode* far = fsi_add_child(*tree, "far", false);
  far->is_link = true;
  far->link_target = target;
  FsiSettings settings;
  settings.file_systems = FsiFileSystemISO9660;
  settings.rock_ridge = true;
  std::unique_ptr<FsiImage> image;
  ASSERT_EQ(fsi_build_image(tree, settings, image), S_OK);
  MemoryDisc clean;
  clean.bytes.assign(size_t{image->total_sectors} * kSector, 0);
  FsiReader sectors;
  ASSERT_EQ(fsi_read_sectors(*image, sectors, 0, image->total_sectors, clean.bytes.data()).code, S_OK);

  // The link's record, its CE and the CE that ends the first area.
  struct Places {
    uint8_t* record;
    uint8_t* use;
    size_t use_bytes;
    uint8_t* record_ce;
    uint8_t* area_ce;
  };
  auto places = [&](MemoryDisc& disc) {
    Places p{};
    uint8_t* dir = disc.sector(image->root->iso_extent);
    for (uint8_t* r = dir; r[0]; r += r[0]) {
      IsoRecordInfo info;
      if (!read_iso_record(r, kSector - (r - dir), info) || info.identifier != far->iso_name) continue;
      p.record = r;
      p.use = r + (reinterpret_cast<const uint8_t*>(info.system_use.data()) - r);
      p.use_bytes = info.system_use.size();
    }
    if (!p.record) return p;
    p.record_ce = find_entry(p.use, p.use_bytes, "CE");
    if (!p.record_ce) return p;
    uint8_t* area = disc.sector(get32le(p.record_ce + 4)) + get32le(p.record_ce + 12);
    p.area_ce = find_entry(area, get32le(p.record_ce + 20), "CE");
    return p;
  };
  Places p = places(clean);
  ASSERT_TRUE(p.record && p.record_ce && p.area_ce) << "a record with a chain of two areas";

  struct Case {
    const char* what;
    void (*damage)(Places&, uint32_t total_sectors);
  } cases[] = {
      {"intact", [](Places&, uint32_t) {}},
      {"an area of 1 GiB", [](Places& q, uint32_t) { put32both(q.record_ce + 20, 1u << 30); }},
      {"an area past the disc's end", [](Places& q, uint32_t total) { put32both(q.record_ce + 4, total + 10); }},
      {"an area past the sector numbers", [](Places& q, uint32_t) {
         put32both(q.record_ce + 4, 0xFFFFFFFF);
         put32both(q.record_ce + 12, 0xFFFFF000);
       }},
      {"an area pointing back at itself",
       [](Places& q, uint32_t) {
         std::memcpy(q.area_ce + 4, q.record_ce + 4, 24);  // block, offset and length of the first area
       }},
      {"an entry longer than its record", [](Places& q, uint32_t) { q.use[2] = 250; }},
      {"an entry shorter than its head", [](Places& q, uint32_t) { q.use[2] = 2; }},
      {"a name with a separator", [](Places& q, uint32_t) {
         uint8_t* nm = find_entry(q.use, q.use_bytes, "NM");
         nm[5] = '/';
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisc disc = clean;
    Places q = places(disc);
    c.damage(q, image->total_sectors);
    FsiNode root;
    root.is_folder = true;
    uint32_t found = 0, revision = 0;
    HRESULT hr = fsi_read_last_session(disc.reader(), 0, image->total_sectors, root, found, revision);
    if (std::string(c.what) == "intact") {
      ASSERT_EQ(hr, S_OK);
      ASSERT_EQ(root.children.size(), 1u);
      EXPECT_EQ(root.children[0]->name, "far");
      EXPECT_TRUE(root.children[0]->is_link);
      EXPECT_EQ(root.children[0]->link_target, target);
    } else {
      EXPECT_EQ(hr, IMAPI_E_FILE_SYSTEM_READ_CONSISTENCY_ERROR);
    }
  }
}

}  // namespace

// ISO 9660 layouts: volume descriptors and directory records written and read back, the reader's
// refusals, and the field offsets against an image made by genisoimage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "support/shell_command.h"

namespace {

using Sector = std::vector<uint8_t>;

// Copies the bytes instead of casting the pointer, so the buffer needs no particular alignment. It
// must hold at least sizeof(IsoVolumeDescriptor) bytes.
IsoVolumeDescriptor as_descriptor(const uint8_t* sector) {
  IsoVolumeDescriptor vd;
  std::memcpy(&vd, sector, sizeof vd);
  return vd;
}

// Takes the size explicitly because these fields are not terminated, and Joliet names hold zero
// bytes that must be compared too.
std::string field(const uint8_t* bytes, size_t size) { return std::string(reinterpret_cast<const char*>(bytes), size); }

// The records of a directory extent, by identifier.
std::vector<IsoRecordInfo> records_of(const uint8_t* dir, uint32_t bytes) {
  std::vector<IsoRecordInfo> out;
  // No step in the loop head: a record moves pos by its own length, and a zero byte moves it to
  // the next sector.
  for (uint32_t pos = 0; pos < bytes;) {
    // Records do not cross sectors, so a zero length means the rest of this one is unused. From
    // pos 2000 the walk goes on at 2048.
    if (dir[pos] == 0) {
      pos = (pos / ISO_SECTOR_BYTES + 1) * ISO_SECTOR_BYTES;
      continue;
    }
    IsoRecordInfo r;
    if (!read_iso_record(dir + pos, bytes - pos, r)) {
      ADD_FAILURE() << "broken record at " << pos;
      // Without a valid length there is no telling where the next record starts.
      break;
    }
    out.push_back(r);
    pos += r.length;
  }
  return out;
}

TEST(IsoLayouts, VolumeDescriptorsRoundTrip) {
  for (bool joliet : {false, true}) {
    SCOPED_TRACE(joliet);
    // Joliet names are two bytes per character, high byte first. The length is given because the
    // literal contains zeros.
    const std::string label = joliet ? std::string("\0L\0a\0b", 6) : "LABEL_1";
    IsoVolumeFields f;
    f.joliet = joliet;
    f.volume_identifier = label;
    // The bytes of this value all differ, so a swapped or shifted field cannot read back right.
    // The two times below differ for the same reason.
    f.volume_space = 0x01020304;
    f.path_table_bytes = 0x0506;
    f.type_l_path_table = 20;
    f.type_m_path_table = 21;
    f.root_extent = 0x0A0B0C0D;
    f.root_bytes = 4096;
    f.root_time = 1700000000;
    f.build_time = 1600000000;
    // Filled with junk to show that the writer clears the whole sector and does not count on a
    // zeroed one.
    Sector sector(ISO_SECTOR_BYTES, 0xEE);
    write_iso_volume_descriptor(sector.data(), f);

    IsoVolumeInfo info;
    ASSERT_TRUE(read_iso_volume_descriptor(sector.data(), info));
    EXPECT_EQ(info.type, joliet ? IsoDescriptorType::supplementary : IsoDescriptorType::primary);
    EXPECT_EQ(info.joliet, joliet);
    EXPECT_EQ(info.volume_space, f.volume_space);
    EXPECT_EQ(info.root_extent, f.root_extent);
    EXPECT_EQ(info.root_bytes, f.root_bytes);

    // The layout is also looked at directly, for the fields and second byte orders that the reader
    // does not hand out.
    IsoVolumeDescriptor vd = as_descriptor(sector.data());
    EXPECT_EQ(get32be(vd.volume_space_size + 4), f.volume_space);  // both byte orders
    EXPECT_EQ(get32le(vd.type_l_path_table), 20u);
    EXPECT_EQ(get32be(vd.type_m_path_table), 21u);
    // Padding fills 32 bytes in the name space's own spaces: 6 bytes of label and 13 two-byte
    // spaces, or 7 and 25 single ones.
    std::string padded_label = label + (joliet ? std::string("\0 \0 \0 \0 \0 \0 \0 \0 \0 \0 \0 \0 \0 ", 26)
                                               : std::string(25, ' '));
    EXPECT_EQ(field(vd.volume_identifier, 32), padded_label);
    EXPECT_EQ(field(vd.application_identifier, 4), joliet ? std::string("\0K\0E", 4) : "KEST");
    // 1600000000 is 2020-09-13 12:26:40 UTC: 14 digits, two for hundredths, then a binary zero as
    // the offset from UTC.
    EXPECT_EQ(field(vd.creation_time, 17), std::string("2020091312264000\0", 17));
    // Sixteen '0' digits, not zero bytes, are how this format says that no date is given.
    EXPECT_EQ(field(vd.expiration_time, 17), std::string("0000000000000000\0", 17));
    EXPECT_EQ(vd.file_structure_version, 1);
    EXPECT_EQ(vd.application_use[0], 0);  // nothing of the buffer's old contents is left
    IsoRecordInfo root;
    // The root's record is 33 fixed bytes and a one-byte identifier, a single zero.
    ASSERT_TRUE(read_iso_record(vd.root_directory_record, 34, root));
    EXPECT_EQ(root.identifier, std::string_view("\0", 1));
    EXPECT_EQ(root.flags, ISO_FLAG_DIRECTORY);
    EXPECT_EQ(root.time, f.root_time);
  }

  Sector boot(ISO_SECTOR_BYTES), end(ISO_SECTOR_BYTES), other(ISO_SECTOR_BYTES);
  write_iso_boot_record(boot.data(), 0x1234);
  write_iso_terminator(end.data());
  IsoVolumeInfo info;
  ASSERT_TRUE(read_iso_volume_descriptor(boot.data(), info));
  EXPECT_EQ(info.type, IsoDescriptorType::boot_record);
  IsoBootRecord record;
  std::memcpy(&record, boot.data(), sizeof record);
  // The text has 23 characters; the 24th byte checks that zeros and not spaces follow it.
  EXPECT_EQ(field(reinterpret_cast<const uint8_t*>(record.boot_system_identifier), 24),
            std::string("EL TORITO SPECIFICATION\0", 24));
  EXPECT_EQ(get32le(record.catalog_sector), 0x1234u);
  ASSERT_TRUE(read_iso_volume_descriptor(end.data(), info));
  EXPECT_EQ(info.type, IsoDescriptorType::terminator);
  // Stands where "CD001" would be. UDF puts descriptors with this identifier among the ISO ones,
  // so the reader has to refuse it and not take it for a volume descriptor.
  std::memcpy(other.data() + 1, "BEA01", 5);
  EXPECT_FALSE(read_iso_volume_descriptor(other.data(), info));
}

TEST(IsoLayouts, DirectoryRecordsRoundTrip) {
  struct Case {
    std::string identifier;
    uint8_t flags;
    int64_t time;
  };
  // A record is 33 bytes and the identifier, rounded up to even: "\1" gives 34 and 221 characters
  // give 254, the largest even length its one-byte field can hold. The 2099 time lies beyond a
  // signed 32-bit count of seconds.
  const Case cases[] = {
      {std::string("\1", 1), ISO_FLAG_DIRECTORY, 0},
      {"A.TXT;1", 0, 1700000000},
      {"LONGER_NAME.BIN;1", ISO_FLAG_MULTI_EXTENT, 4102444799},  // 2099-12-31 23:59:59
      {std::string(221, 'X'), 0, 86400},  // the longest that fits a record (254 bytes)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier.size());
    uint8_t buffer[256];
    std::memset(buffer, 0xEE, sizeof buffer);
    // 0xFFFFF800 is the last multiple of 2048 below 2^32, so the length must be kept unsigned
    // throughout.
    write_iso_record(buffer, c.identifier, 0x11223344, 0xFFFFF800, c.time, c.flags);
    IsoRecordInfo r;
    ASSERT_TRUE(read_iso_record(buffer, sizeof buffer, r));
    EXPECT_EQ(r.length, iso_record_length(c.identifier.size()));
    EXPECT_EQ(r.length % 2, 0u);
    EXPECT_EQ(r.identifier, c.identifier);
    EXPECT_EQ(r.extent, 0x11223344u);
    EXPECT_EQ(r.data_length, 0xFFFFF800u);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.time, c.time);
    EXPECT_EQ(get32be(buffer + offsetof(IsoDirectoryRecord, extent) + 4), 0x11223344u);
    EXPECT_EQ(buffer[r.length], 0xEE);  // nothing written past the record
  }
}

TEST(IsoLayouts, RecordReaderRefusesBrokenLengths) {
  uint8_t good[40] = {};
  // 33 + 4 = 37, rounded up to 38. The cases below spoil copies of this record.
  write_iso_record(good, "AB;1", 1, 2, 0, 0);  // length 38
  struct Case {
    const char* what;
    uint8_t length;
    uint8_t identifier_length;
    size_t available;
  };
  // Each row breaks one rule: 33 leaves no room for an identifier, 38 does not fit in 37 bytes,
  // and 33 + 6 = 39 passes the record's own 38. With 20 bytes available not even the fixed part is
  // there, so the size has to be checked before the later fields are read.
  const Case cases[] = {
      {"end of the sector's records", 0, 4, 40}, {"shorter than a record", 33, 0, 40},
      {"beyond the buffer", 38, 4, 37},          {"identifier beyond the record", 38, 6, 40},
      {"buffer shorter than a record", 38, 4, 20},
  };
  for (const Case& c : cases) {
    uint8_t record[40];
    std::memcpy(record, good, sizeof record);
    // Byte 0 is the record's length and byte 32 the identifier's; all else stays valid.
    record[0] = c.length;
    record[32] = c.identifier_length;
    IsoRecordInfo r;
    EXPECT_FALSE(read_iso_record(record, c.available, r)) << c.what;
  }
  IsoRecordInfo r;
  // A buffer that ends exactly with the record is enough.
  EXPECT_TRUE(read_iso_record(good, 38, r));
}

// The offsets of the layouts are those an independent tool writes: its descriptors read right, and
// the fields this writer sets from the same values land on the same bytes.
TEST(IsoLayouts, MatchTheFieldsOfAGenisoimageImage) {
  if (run_command("command -v genisoimage").exit_code != 0) GTEST_SKIP() << "genisoimage is not installed";
  // An array and not a pointer to the literal, because mkdtemp writes the final name over the six
  // X's.
  char dir_template[] = "/tmp/kestrila-iso-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::filesystem::path dir = dir_template;
  std::filesystem::create_directories(dir / "tree/sub");
  const std::string hello = "hello, layouts\n";
  // The unnamed streams close at the end of their statements, so the contents are on disk before
  // genisoimage runs.
  std::ofstream(dir / "tree/hello.txt") << hello;
  std::ofstream(dir / "tree/sub/x.bin") << "x";
  std::string image_path = (dir / "g.iso").string();
  CommandResult made = run_command(shell_line("genisoimage", {"-quiet", "-J", "-V", "LAYOUT_TEST", "-A", "APPTEST",
                                                              "-o", image_path, (dir / "tree").string()}));
  ASSERT_EQ(made.exit_code, 0) << made.out;
  std::ifstream in(image_path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Sector image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The image is in memory by now, so the files can go before the checks, and one that ends the
  // test early leaves none behind.
  std::filesystem::remove_all(dir);
  ASSERT_GT(image.size(), 20u * ISO_SECTOR_BYTES);
  // Widened before the multiplication, as a byte offset can exceed 32 bits.
  auto sector = [&](uint32_t n) { return image.data() + size_t{n} * ISO_SECTOR_BYTES; };

  IsoVolumeInfo pvd, svd, info;
  // Volume descriptors start at sector 16, after the system area.
  ASSERT_TRUE(read_iso_volume_descriptor(sector(16), pvd));
  ASSERT_EQ(pvd.type, IsoDescriptorType::primary);
  EXPECT_FALSE(pvd.joliet);
  EXPECT_EQ(size_t{pvd.volume_space} * ISO_SECTOR_BYTES, image.size());
  ASSERT_TRUE(read_iso_volume_descriptor(sector(17), svd));
  EXPECT_TRUE(svd.joliet);
  ASSERT_TRUE(read_iso_volume_descriptor(sector(18), info));
  EXPECT_EQ(info.type, IsoDescriptorType::terminator);
  IsoVolumeDescriptor theirs = as_descriptor(sector(16));
  EXPECT_EQ(field(theirs.volume_identifier, 32), "LAYOUT_TEST" + std::string(21, ' '));
  EXPECT_EQ(field(theirs.application_identifier, 8), "APPTEST ");
  EXPECT_EQ(get16le(theirs.logical_block_size), ISO_SECTOR_BYTES);

  // Written again from the values read, the numeric fields come out byte for byte.
  IsoVolumeFields f;
  f.volume_identifier = "LAYOUT_TEST";
  f.volume_space = pvd.volume_space;
  // The path table size is stored in both byte orders, low first; the type L table's sector is low
  // byte first and the type M table's high byte first.
  f.path_table_bytes = get32le(theirs.path_table_size);
  f.type_l_path_table = get32le(theirs.type_l_path_table);
  f.type_m_path_table = get32be(theirs.type_m_path_table);
  f.root_extent = pvd.root_extent;
  f.root_bytes = pvd.root_bytes;
  Sector ours(ISO_SECTOR_BYTES);
  write_iso_volume_descriptor(ours.data(), f);
  // Only ranges fed from the values above are compared. Times and the application name were not
  // carried over, so the root record range skips its two length bytes and stops after extent and
  // size, before the date.
  const std::pair<size_t, size_t> same[] = {
      {0, 8},                                                          // type, "CD001", version
      {offsetof(IsoVolumeDescriptor, volume_identifier), 32},          //
      {offsetof(IsoVolumeDescriptor, volume_space_size), 8},           //
      {offsetof(IsoVolumeDescriptor, volume_set_size), 12},            // set size, sequence, block size
      {offsetof(IsoVolumeDescriptor, path_table_size), 12},            // size and type L table
      {offsetof(IsoVolumeDescriptor, type_m_path_table), 4},           //
      {offsetof(IsoVolumeDescriptor, root_directory_record) + 2, 16},  // root extent and length
      {offsetof(IsoVolumeDescriptor, file_structure_version), 1},
  };
  for (auto [at, size] : same) EXPECT_EQ(field(ours.data() + at, size), field(sector(16) + at, size)) << "offset " << at;

  // The root directories of both name spaces list the file and the folder.
  for (const IsoVolumeInfo& vd : {pvd, svd}) {
    SCOPED_TRACE(vd.joliet);
    // Checked before the pointer is made, so that a bad extent fails the test instead of reading
    // outside the image.
    ASSERT_LE(size_t{vd.root_extent} * ISO_SECTOR_BYTES + vd.root_bytes, image.size());
    std::vector<IsoRecordInfo> records = records_of(sector(vd.root_extent), vd.root_bytes);
    const std::string file = vd.joliet ? std::string("\0h\0e\0l\0l\0o\0.\0t\0x\0t", 18) : "HELLO.TXT;1";
    const std::string folder = vd.joliet ? std::string("\0s\0u\0b", 6) : "SUB";
    bool found_file = false, found_folder = false;
    for (const IsoRecordInfo& r : records) {
      // Compares only the beginning, so a version suffix such as ";1" after the Joliet name does
      // not matter.
      if (r.identifier.substr(0, file.size()) == file) {
        found_file = true;
        EXPECT_EQ(r.flags & ISO_FLAG_DIRECTORY, 0);
        // Has to stop the test on a mismatch, since the length then sets how many bytes are read
        // from the image.
        ASSERT_EQ(r.data_length, hello.size());
        ASSERT_LE(size_t{r.extent} * ISO_SECTOR_BYTES + r.data_length, image.size());
        EXPECT_EQ(field(sector(r.extent), r.data_length), hello);
      }
      if (r.identifier == folder) {
        found_folder = true;
        EXPECT_EQ(r.flags & ISO_FLAG_DIRECTORY, ISO_FLAG_DIRECTORY);
      }
    }
    EXPECT_TRUE(found_file);
    EXPECT_TRUE(found_folder);
  }
}

}  // namespace

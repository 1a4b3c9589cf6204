/*
 * Builds ISO 9660 and UDF bridge images from temporary folder trees and checks that both file
 * systems describe the same data. A build yields a tree of nodes with names, sizes and sector
 * numbers, and the sectors of the image are then produced on request from that tree and the source
 * files. The tests compare three views: the nodes, the raw descriptor bytes, and what isoinfo and
 * 7z list or extract, so those tools must be installed. Most expected positions are taken from the
 * nodes, which keeps the tests independent of the exact layout; fixed descriptor positions are
 * written as numbers.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

#include "fs/bridge_image.h"
#include "formats/byte_order.h"
#include "formats/iso9660_records.h"
#include "formats/udf_descriptors.h"
#include "fs/bridge_udf.h"

#include "support/fs_test_util.h"

namespace {

struct Tree {
  TempFolder dir;
  // A failed EXPECT in a constructor is recorded but does not stop the test, so later errors may
  // follow from this one.
  Tree() { EXPECT_EQ(dir.create(), S_OK); }
  std::string at(const std::string& rel) const { return dir.file(rel); }
};

// Every file below root, by path relative to it.
std::map<std::string, std::string> files_below(const std::string& root) {
  std::map<std::string, std::string> out;
  // Folders without files leave no entry, so equal maps say nothing about empty folders. The
  // symlink check is needed because is_regular_file() follows links and would count a link to a
  // file as a file.
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink())
      out[std::filesystem::relative(e.path(), root).string()] = read_whole(e.path().string());
  return out;
}

TEST(BridgeImage, IndependentReadersListAndExtractEveryFile) {
  Tree t;
  put_file(t.at("in/a.txt"), "hello\n");
  // The next two names differ only in a blank and an underscore, which become the same ISO 9660
  // identifier, so both must survive under separate names.
  put_file(t.at("in/Holiday 2024.mpg"), "first");
  put_file(t.at("in/Holiday_2024.mpg"), "second");
  put_file(t.at("in/r\xC3\xA9sum\xC3\xA9.doc"), "latin");
  put_file(t.at("in/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "wide");
  put_file(t.at("in/.profile"), "dot");
  put_file(t.at("in/zero"), "");
  std::string big(300000, '\0');
  // The i / 2048 term makes the sectors differ. i * 7 alone repeats every 256 bytes, so each
  // sector would look the same and a swapped or repeated sector would go unnoticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 2048);
  put_file(t.at("in/sub/deeper/big.bin"), big);
  // The names agree in their first 26 characters, where the ISO 9660 base is cut, so the builder
  // has to number them apart. A hundred records also need more than one directory sector.
  for (int i = 0; i < 100; ++i)
    put_file(t.at("in/many/a_rather_long_file_name_number_" + std::to_string(i) + ".data"), std::to_string(i));
  std::filesystem::create_directories(t.at("in/empty"));
  // Links are expected to be left out of the image; the listing is searched for this name below.
  std::filesystem::create_symlink("a.txt", t.at("in/link"));

  auto image = build_plain({t.at("in")}, "Independent");
  ASSERT_TRUE(image);
  std::string iso = t.at("image.iso");
  write_image_file(image.get(), iso);

  std::string out;
  ASSERT_EQ(run_tool("isoinfo -l -i " + shell_quote(iso), &out), 0) << out;
  // Each file record: its size and its extent as placed by the builder.
  std::function<void(const BridgeNode&)> check = [&](const BridgeNode& n) {
    for (auto& c : n.children) {
      if (c->is_folder) {
        check(*c);
        continue;
      }
      // Ties size, first sector and identifier to one line of the listing: [^\n]* cannot run into
      // the next line. The characters . ; and ~ in the identifier are escaped before it becomes
      // part of the pattern.
      std::string line = std::to_string(c->size) + R"( [^\n]*\[ *)" + std::to_string(c->data_sector) + R"( 00\]  )" +
                         std::regex_replace(c->iso_name, std::regex(R"([.;~])"), R"(\$&)");
      EXPECT_TRUE(std::regex_search(out, std::regex(line))) << line << "\n" << out;
    }
  };
  check(*image->root);
  EXPECT_EQ(out.find("LINK"), std::string::npos);

  ASSERT_EQ(run_tool("7z t -tudf " + shell_quote(iso), &out), 0) << out;
  EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;

  // Whole maps are compared, so a missing, additional or altered file fails, and not just one with
  // a wrong name. The link is absent from the expected side because files_below() skips it.
  auto expected = files_below(t.at("in"));
  ASSERT_EQ(run_tool("7z x -y -tudf -o" + shell_quote(t.at("udf")) + " " + shell_quote(iso), &out), 0) << out;
  auto udf = files_below(t.at("udf/in"));
  EXPECT_EQ(udf, expected);

  ASSERT_EQ(run_tool("7z x -y -tiso -o" + shell_quote(t.at("iso")) + " " + shell_quote(iso), &out), 0) << out;
  // The same bytes under the ISO 9660 identifiers (7z drops ";1" and a bare trailing full stop).
  std::map<std::string, std::string> expected_iso;
  std::function<void(const BridgeNode&, const std::string&)> collect = [&](const BridgeNode& n, const std::string& at) {
    for (auto& c : n.children) {
      // Turns an identifier into the name 7z writes: README.;1 loses its version and then its full
      // stop, and HOLIDAY_2024.MPG;1 loses just the version.
      std::string name = c->iso_name.substr(0, c->iso_name.find(';'));
      if (!name.empty() && name.back() == '.') name.pop_back();
      if (c->is_folder) collect(*c, at + name + "/");
      else expected_iso[at + name] = read_whole(c->source_path);
    }
  };
  // Starts at the folder "in", the single child of the root, so the collected paths are relative
  // to IN like those of the extracted files.
  collect(*image->root->children[0], "");
  EXPECT_EQ(files_below(t.at("iso/IN")), expected_iso);
}


// Looks up a direct child by its source name, not by its ISO 9660 identifier, and returns null
// when there is none. The node still belongs to the image.
BridgeNode* child(BridgeNode* folder, const std::string& name) {
  for (auto& c : folder->children)
    if (c->name == name) return c.get();
  return nullptr;
}

TEST(BridgeImage, IsoNamesCollisionsAndOrder) {
  Tree t;
  for (const char* name : {"Holiday 2024.mpg", "Holiday_2024.mpg", "r\xC3\xA9sum\xC3\xA9.doc", ".profile", "README",
                           "a_very_long_base_name_of_more_than_26.text", "x y"})
    put_file(t.at(std::string("in/") + name), "1");
  std::filesystem::create_directories(t.at("in/\xC3\xA9t\xC3\xA9"));
  std::filesystem::create_directories(t.at("in/x_y"));
  // The items are passed one by one, not as their folder, so they become children of the root and
  // compete for identifiers there.
  auto image = build_plain({t.at("in/.profile"), t.at("in/Holiday 2024.mpg"), t.at("in/Holiday_2024.mpg"),
                            t.at("in/README"), t.at("in/a_very_long_base_name_of_more_than_26.text"),
                            t.at("in/r\xC3\xA9sum\xC3\xA9.doc"), t.at("in/x y"), t.at("in/x_y"),
                            t.at("in/\xC3\xA9t\xC3\xA9")});
  ASSERT_TRUE(image);
  BridgeNode* root = image->root.get();
  // A leading full stop leaves an empty base, which becomes an underscore, and extensions are cut
  // to three characters. In file names é gives one underscore although it is two bytes long. A
  // clash number goes at the end of the base, before the extension.
  const std::pair<const char*, std::string> expected[] = {
      {".profile", "_.PRO;1"},
      {"Holiday 2024.mpg", "HOLIDAY_2024.MPG;1"},
      {"Holiday_2024.mpg", "HOLIDAY_2024~1.MPG;1"},
      {"README", "README.;1"},
      {"a_very_long_base_name_of_more_than_26.text", "A_VERY_LONG_BASE_NAME_OF_M.TEX;1"},
      {"r\xC3\xA9sum\xC3\xA9.doc", "R_SUM_.DOC;1"},
      {"x y", "X_Y.;1"},  // a file and a folder may share an identifier
      {"x_y", "X_Y"},
      {"\xC3\xA9t\xC3\xA9", "_T_"},
  };
  for (const auto& [name, iso] : expected) {
    BridgeNode* n = child(root, name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(n->iso_name, iso) << name;
  }
  // Neighbours may compare equal: the file X_Y.;1 and the folder X_Y do, so the check is for not
  // greater, instead of strictly less.
  for (size_t i = 1; i < root->children.size(); ++i)
    EXPECT_LE(iso_compare_identifiers(root->children[i - 1]->iso_name, root->children[i]->iso_name), 0);

  // A second collision in one folder: the suffix replaces the end of a base at its limit.
  put_file(t.at("two/abcdefghijklmnopqrstuvwxyz1.x"), "1");
  put_file(t.at("two/abcdefghijklmnopqrstuvwxyz2.x"), "2");
  put_file(t.at("two/abcdefghijklmnopqrstuvwxyz3.x"), "3");
  auto second = build_plain({t.at("two")});
  BridgeNode* two = second->root->children[0].get();
  ASSERT_EQ(two->children.size(), 3u);
  // The three bases have 27 characters and become equal when cut to 26. The first keeps the cut
  // name; the others give up two more letters, so that 24 letters and ~1 or ~2 still make 26.
  EXPECT_EQ(two->children[0]->iso_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ.X;1");
  EXPECT_EQ(two->children[1]->iso_name, "ABCDEFGHIJKLMNOPQRSTUVWX~1.X;1");
  EXPECT_EQ(two->children[2]->iso_name, "ABCDEFGHIJKLMNOPQRSTUVWX~2.X;1");
}

// Clash numbers count per folder: every build of one tree in a process gives the same names and
// the same bytes, and a second folder's clashes start again at ~1.
TEST(BridgeImage, RebuildingATreeGivesTheSameNamesAndBytes) {
  Tree t;
  for (const char* name : {"in/Holiday 2024.mpg", "in/Holiday_2024.mpg", "in/Holiday+2024.mpg",
                           "in/sub/Holiday 2024.mpg", "in/sub/Holiday_2024.mpg"})
    put_file(t.at(name), name);
  std::vector<std::string> names[2];
  std::vector<uint8_t> bytes[2];
  // The descriptors carry the build's second: a pair of builds that straddled a second is redone.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Taken before the first build and compared after the second. If the second is unchanged, both
    // builds carried the same time and their bytes can be compared. After five attempts the last
    // pair is compared as it stands.
    const std::time_t started = std::time(nullptr);
    for (int build = 0; build < 2; ++build) {
      auto image = build_plain({t.at("in")});
      ASSERT_TRUE(image);
      // A repeated attempt must not add to the names gathered by the one before.
      names[build].clear();
      for (const BridgeNode* folder : image->folders)
        for (const auto& c : folder->children) names[build].push_back(c->iso_name);
      bytes[build] = sectors(image.get(), 0, image->total_sectors);
    }
    if (std::time(nullptr) == started) break;
  }
  EXPECT_EQ(names[0], names[1]);
  EXPECT_TRUE(bytes[0] == bytes[1]);
  // The list goes folder by folder: the root's child IN, then the contents of IN including SUB,
  // then the contents of SUB. Blank, underscore and plus sign map to the same character, so IN
  // needs ~1 and ~2, while SUB starts again at ~1.
  EXPECT_EQ(names[0], (std::vector<std::string>{"IN", "HOLIDAY_2024.MPG;1", "HOLIDAY_2024~1.MPG;1",
                                                 "HOLIDAY_2024~2.MPG;1", "SUB", "HOLIDAY_2024.MPG;1",
                                                 "HOLIDAY_2024~1.MPG;1"}));
}

TEST(BridgeImage, IdentifierOrdering) {
  struct Case { const char* a; const char* b; int sign; };
  // Base and extension are compared as if padded with spaces, which plain string order would get
  // wrong: in A;1 and A.B;1 the semicolon sorts after the full stop, yet A;1 must come first.
  const Case cases[] = {
      {"A;1", "A.B;1", -1},       // missing extension counts as spaces
      {"AB.;1", "A.;1", 1},
      {"A_", "A", 1},
      {"A.TXT;1", "A.TXT;1", 0},
      {"ABC", "ABC.;1", 0},       // a folder and a file without extension
      {"Z.A;1", "ZZ.A;1", -1},
  };
  for (const auto& c : cases) {
    int r = iso_compare_identifiers(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only the sign of the comparison matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(BridgeImage, BuildErrors) {
  Tree t;
  put_file(t.at("one/same/x"), "1");
  put_file(t.at("two/same/y"), "1");
  // The two names differ only in case, so the test needs a file system that keeps them apart; the
  // builder must still treat them as the same name.
  put_file(t.at("case/File.txt"), "1");
  put_file(t.at("case/file.TXT"), "1");
  std::string deep = t.at("deep");
  // Creates 66 folders inside each other, enough to pass the builder's depth limit.
  for (int i = 0; i < 66; ++i) deep += "/d";
  std::filesystem::create_directories(deep);
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  const Case cases[] = {
      {{t.at("one/same"), t.at("two/same")}, "two items are named \"same\" in the same folder: " + t.at("two/same")},
      {{t.at("case")}, "two items are named \"file.TXT\" in the same folder: " + t.at("case/file.TXT")},
      {{t.at("missing")}, "cannot read " + t.at("missing") + ": No such file or directory"},
      {{t.at("deep")}, "folders are nested too deeply at "},
  };
  for (const auto& c : cases) {
    // Starts as a non-null value that must never be used, so the check below proves that a failed
    // build resets the pointer.
    BridgeImage* image = reinterpret_cast<BridgeImage*>(1);
    Status built = build_bridge_image(c.paths, nullptr, false, &image);
    EXPECT_FALSE(built.ok());
    EXPECT_EQ(image, nullptr);
    // rfind() at position 0 is a test for a prefix. The message about nesting goes on with a path
    // that the table does not spell out.
    EXPECT_EQ(built.message.rfind(c.error, 0), 0u) << built.message;
  }
  // A folder the system cannot list (here: its path is longer than the system takes) is an error
  // naming it, never an empty folder in the image.
  {
    std::string far = t.at("far/top");
    std::filesystem::create_directories(far);
    const std::string name(200, 'n');
    std::vector<int> fds{::open(far.c_str(), O_RDONLY | O_DIRECTORY)};
    // Each level is made relative to the descriptor of its parent. Twenty-one names of 200
    // characters with their slashes come to 4221 bytes, more than the 4096 that Linux accepts for
    // one path, so no single call could name the innermost folder.
    for (int i = 0; i < 21; ++i) {
      ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0700), 0);
      fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_GE(fds.back(), 0);
    }
    BridgeImage* image = nullptr;
    std::string path = t.at("far");
    Status built = build_bridge_image({&path, 1}, nullptr, false, &image);
    // The errno value is wrapped as an HRESULT, so the cause can be read from the code as well as
    // from the message.
    EXPECT_EQ(built.code, HRESULT_FROM_WIN32(ENAMETOOLONG));
    // Checks just the start of the path, because the level at which listing fails depends on how
    // long the temporary folder's own path is.
    EXPECT_EQ(built.message.rfind("cannot list the folder " + far + "/" + name + "/", 0), 0u) << built.message;
    EXPECT_NE(built.message.find(": File name too long"), std::string::npos) << built.message;
    // Works from the inside out, since a folder must be empty before it can be removed, and goes
    // through the parent's descriptor for the same reason as above.
    for (size_t i = fds.size() - 1; i > 0; --i) {  // the tree is too deep to remove by path
      ::close(fds[i]);
      EXPECT_EQ(::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(fds[0]);
  }
  // DVD-Video rules without a VIDEO_TS folder.
  BridgeImage* image = nullptr;
  std::string path = t.at("one");
  EXPECT_EQ(build_bridge_image({&path, 1}, nullptr, true, &image).message, "no VIDEO_TS folder found");
}

// Walks the records of one ISO 9660 directory; fails when a record crosses a sector.
std::vector<std::string> directory_names(const std::vector<uint8_t>& dir) {
  std::vector<std::string> names;
  for (size_t sector = 0; sector < dir.size(); sector += 2048) {
    size_t pos = sector;
    // A length byte of 0 ends the records of a sector and the rest is padding, so the walk goes on
    // at the next sector. The bound is tested first, which keeps dir[pos] inside the data when the
    // records fill the last sector exactly.
    while (pos < sector + 2048 && dir[pos] != 0) {
      size_t length = dir[pos];
      EXPECT_LE(pos + length, sector + 2048) << "record crosses a sector";
      // The identifier's length is in byte 32 and its text starts at byte 33. It is copied by
      // length because the entries for the folder itself and its parent are the single bytes 0 and
      // 1.
      names.emplace_back(reinterpret_cast<const char*>(&dir[pos + 33]), dir[pos + 32]);
      pos += length;
    }
  }
  return names;
}

TEST(BridgeImage, IsoStructuresAreBothEndianAndRecordsStayInTheirSector) {
  Tree t;
  // Counting from 1000 keeps the numbers at four digits, so the base has exactly 26 characters and
  // is neither cut nor numbered, and the order by name is the order by number.
  for (int i = 0; i < 100; ++i) put_file(t.at("in/many/name_of_a_file_number_" + std::to_string(1000 + i) + ".dat"), "x");
  put_file(t.at("in/top.txt"), "t");
  auto image = build_plain({t.at("in")}, "caf\xC3\xA9 label");
  auto pvd = sectors(image.get(), 16, 2);
  EXPECT_EQ(std::memcmp(&pvd[1], "CD001", 5), 0);
  // In the label the two bytes of é and the blank each give an underscore, so there are three. The
  // 11 characters are padded with 21 spaces to fill the 32-byte field.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&pvd[40]), 32), "CAF___LABEL" + std::string(21, ' '));
  EXPECT_EQ(get32le(&pvd[80]), image->total_sectors);
  EXPECT_EQ(get32be(&pvd[84]), image->total_sectors);
  // Sector 17 holds the terminator of the descriptor set, type 255.
  EXPECT_EQ(pvd[2048], 255);
  uint32_t table_bytes = get32le(&pvd[132]);
  EXPECT_EQ(get32be(&pvd[136]), table_bytes);
  // The two tables are found through fields of a single byte order each: the type L position is
  // little-endian and the type M position big-endian.
  uint32_t type_l = get32le(&pvd[140]), type_m = get32be(&pvd[148]);
  auto l = sectors(image.get(), type_l, 1), m = sectors(image.get(), type_m, 1);
  // Root, IN, MANY: the type M table holds the same records big-endian.
  size_t pos = 0;
  for (int folder = 1; folder <= 3; ++folder) {
    ASSERT_EQ(l[pos], m[pos]);
    EXPECT_EQ(get32le(&l[pos + 2]), get32be(&m[pos + 2]));
    EXPECT_EQ(get16le(&l[pos + 6]), get16be(&m[pos + 6]));
    EXPECT_EQ(get32le(&l[pos + 2]), image->folders[folder - 1]->iso_extent);
    // A record has 8 fixed bytes and the name, padded to an even length. The root with its
    // one-byte name takes 10 bytes, IN takes 10 and MANY takes 12, so the table is 32 bytes long.
    pos += 8 + l[pos] + (l[pos] & 1);
  }
  EXPECT_EQ(pos, table_bytes);

  BridgeNode* many = image->folders[2];
  ASSERT_EQ(many->name, "many");
  // Makes sure the folder really spans several sectors; with fewer records the check for crossings
  // would have nothing to find.
  EXPECT_GT(many->iso_bytes, 2048u);
  auto names = directory_names(sectors(image.get(), many->iso_extent, many->iso_bytes / 2048));
  // The 100 files and the two entries for the folder itself and its parent.
  ASSERT_EQ(names.size(), 102u);
  EXPECT_EQ(names[0], std::string(1, '\0'));
  EXPECT_EQ(names[1], std::string(1, '\1'));
  EXPECT_EQ(names[2], "NAME_OF_A_FILE_NUMBER_1000.DAT;1");
}

TEST(BridgeImage, FilesOver4GBAreSplitIntoExtentsOnBothSides) {
  Tree t;
  // Sparse files give the sizes needed for splitting without taking up that much disk space.
  put_sparse_file(t.at("in/five.bin"), 5000000000ull);
  put_sparse_file(t.at("in/three.bin"), 3000000000ull);
  put_file(t.at("in/zero"), "");
  auto image = build_plain({t.at("in/five.bin"), t.at("in/three.bin"), t.at("in/zero")});
  BridgeNode* five = child(image->root.get(), "five.bin");
  BridgeNode* three = child(image->root.get(), "three.bin");
  BridgeNode* zero = child(image->root.get(), "zero");
  // An empty file gets no data: its sector stays 0 and it is missing from the extent list, which
  // holds the two large files.
  EXPECT_EQ(zero->data_sector, 0u);
  EXPECT_EQ(image->extents.size(), 2u);

  // ISO 9660: two records for five.bin, the first with the multi-extent flag.
  auto dir = sectors(image.get(), image->root->iso_extent, 1);
  struct Record { uint32_t extent, size; uint8_t flags; std::string name; };
  std::vector<Record> records;
  // Skips the entries for the folder and its parent, 34 bytes each. Both records of five.bin are
  // counted, so three files give four records.
  for (size_t pos = 68; dir[pos]; pos += dir[pos])
    records.push_back({get32le(&dir[pos + 2]), get32le(&dir[pos + 10]), dir[pos + 25],
                       std::string(reinterpret_cast<char*>(&dir[pos + 33]), dir[pos + 32])});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].name, "FIVE.BIN;1");
  EXPECT_EQ(records[0].extent, five->data_sector);
  // 2^32 - 2048, the largest multiple of the sector size that fits a 32-bit size field. It spans
  // 2097151 sectors, which is where the second record starts, and leaves 5000000000 - 4294965248 =
  // 705034752 bytes.
  EXPECT_EQ(records[0].size, 4294965248u);
  EXPECT_EQ(records[0].flags, 0x80);
  EXPECT_EQ(records[1].extent, five->data_sector + 2097151);
  EXPECT_EQ(records[1].size, 705034752u);
  EXPECT_EQ(records[1].flags, 0);
  EXPECT_EQ(records[3].name, "ZERO.;1");
  EXPECT_EQ(records[3].extent, 0u);
  EXPECT_EQ(records[3].size, 0u);

  // UDF: three allocation descriptors for three.bin.
  auto fe = sectors(image.get(), UDF_PARTITION_START + three->entry_block, 1);
  // Three descriptors of 8 bytes each, a length and a position. The length has 30 usable bits, so
  // a full piece is 2^30 - 2048 = 1073739776 bytes, or 524287 sectors.
  ASSERT_EQ(get32le(&fe[172]), 24u);
  EXPECT_EQ(get32le(&fe[176]), 1073739776u);
  // Positions in UDF count from the start of the partition, while data_sector counts from the
  // start of the image.
  EXPECT_EQ(get32le(&fe[180]), three->data_sector - UDF_PARTITION_START);
  EXPECT_EQ(get32le(&fe[184]), 1073739776u);
  EXPECT_EQ(get32le(&fe[188]), three->data_sector - UDF_PARTITION_START + 524287);
  EXPECT_EQ(get32le(&fe[192]), 3000000000u - 2 * 1073739776u);
  // The CRC covers the entry after its 16-byte tag: 176 - 16 = 160 fixed bytes plus the
  // descriptors. An empty file has no descriptors and stays at 160.
  EXPECT_EQ(get16le(&fe[10]), 160 + 24);
  auto empty_fe = sectors(image.get(), UDF_PARTITION_START + zero->entry_block, 1);
  EXPECT_EQ(get32le(&empty_fe[172]), 0u);
  EXPECT_EQ(get16le(&empty_fe[10]), 160);

  // The holes read as zeros right up to the end of the file.
  auto tail = sectors(image.get(), three->data_sector + 1464843, 1);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), 2048);
  // The data of three.bin takes 1464844 sectors and comes last, followed by one sector for the
  // closing anchor.
  EXPECT_EQ(image->total_sectors, three->data_sector + 1464844 + 1);

  std::string out;
  std::string iso = t.at("big.iso");
  {
    // Only the metadata matters to isoinfo: write it and leave the data a hole.
    put_sparse_file(iso, uint64_t{image->total_sectors} * 2048);
    File f;
    ASSERT_EQ(f.open_read_write(iso), S_OK);
    auto meta = sectors(image.get(), 0, image->meta_sectors);
    ASSERT_EQ(f.write_at(0, meta.data(), meta.size()), S_OK);
  }
  ASSERT_EQ(run_tool("isoinfo -l -i " + shell_quote(iso), &out), 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("4294965248 .*FIVE.BIN;1"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(" 705034752 .*FIVE.BIN;1"))) << out;
}

TEST(BridgeImage, AFileNeedingMoreThan234UdfExtentsIsRefused) {
  Tree t;
  // One piece more than fits: a 2048-byte file entry has 176 fixed bytes, which leaves room for
  // (2048 - 176) / 8 = 234 descriptors.
  put_sparse_file(t.at("huge.bin"), 235ull * 0x3FFFF800);
  BridgeImage* image = nullptr;
  std::string path = t.at("huge.bin");
  Status built = build_bridge_image({&path, 1}, nullptr, false, &image);
  EXPECT_EQ(built.code, HRESULT_FROM_WIN32(EFBIG));
  EXPECT_EQ(built.message, "\"huge.bin\" is too large");
}

TEST(BridgeImage, ReadsInOnePieceEqualReadsSectorBySector) {
  Tree t;
  // The sizes cover a file that ends inside its third sector, one that fills its sector exactly
  // and one of a single byte.
  put_file(t.at("in/a"), std::string(5000, 'a'));
  put_file(t.at("in/b"), std::string(2048, 'b'));
  put_file(t.at("in/c"), "c");
  auto image = build_plain({t.at("in")});
  uint32_t n = image->total_sectors;
  // Reads three sectors past the end of the image, which must come back as zeros and not as an
  // error.
  auto whole = sectors(image.get(), 0, n + 3);
  std::vector<uint8_t> pieces;
  for (uint32_t s = 0; s < n + 3; ++s) {
    auto one = sectors(image.get(), s, 1);
    pieces.insert(pieces.end(), one.begin(), one.end());
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(std::memcmp(&whole[size_t{n - 1} * 2048], image->last_anchor, 2048), 0);
  EXPECT_TRUE(std::all_of(whole.begin() + size_t{n} * 2048, whole.end(), [](uint8_t b) { return b == 0; }));
  BridgeNode* a = child(image->root->children[0].get(), "a");
  // Offset 4999 is the last byte of the file and 5000 the first byte of padding.
  EXPECT_EQ(whole[size_t{a->data_sector} * 2048 + 4999], 'a');
  EXPECT_EQ(whole[size_t{a->data_sector} * 2048 + 5000], 0);

  // A source that disappeared makes the read fail.
  std::filesystem::remove(t.at("in/c"));
  // An open descriptor could still read the deleted file. Closing it and clearing the remembered
  // node forces the next read to open the source again, and that must fail.
  image->open_file.close();
  image->open_node = nullptr;
  BridgeNode* c = child(image->root->children[0].get(), "c");
  std::vector<uint8_t> buffer(2048);
  EXPECT_EQ(read_bridge_sectors(image.get(), c->data_sector, 1, buffer.data()), -1);
}

// Checks a tag as a reader would: identifier, checksum without its own byte, CRC and location. The
// CRC length comes from the tag itself, so 16 bytes plus that length must be readable at d.
bool tag_ok(const uint8_t* d, uint16_t id, uint32_t location) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  uint16_t crc_length = get16le(d + 10);
  return get16le(d) == id && d[4] == sum && get16le(d + 8) == udf_crc16(d + 16, crc_length) &&
         get32le(d + 12) == location;
}

TEST(BridgeImage, UdfDescriptorsCarryValidTagsAndLocations) {
  Tree t;
  for (int i = 0; i < 100; ++i) put_file(t.at("in/a_long_name_for_file_identifiers_" + std::to_string(i)), "x");
  auto image = build_plain({t.at("in")}, "My Movie");
  auto meta = sectors(image.get(), 0, image->meta_sectors);
  // Gives the start of a sector within the metadata; sectors from meta_sectors onward are not in
  // this buffer.
  auto at = [&](uint32_t s) { return &meta[size_t{s} * 2048]; };
  EXPECT_EQ(std::memcmp(at(18) + 1, "BEA01", 5), 0);
  EXPECT_EQ(std::memcmp(at(19) + 1, "NSR02", 5), 0);
  EXPECT_EQ(std::memcmp(at(20) + 1, "TEA01", 5), 0);
  EXPECT_TRUE(tag_ok(at(256), 2, 256));
  EXPECT_TRUE(tag_ok(image->last_anchor, 2, image->total_sectors - 1));
  // The two anchors can differ in their tags, which name their own location, so the comparison
  // starts after the 16 tag bytes. The same holds for the two descriptor sequences below.
  EXPECT_EQ(std::memcmp(at(256) + 16, image->last_anchor + 16, 2048 - 16), 0);
  const uint16_t ids[6] = {1, 4, 5, 6, 7, 8};
  // The same six descriptors are stored twice, from sector 32 and from sector 48, and each copy
  // has to carry its own sector in its tag.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(tag_ok(at(32 + i), ids[i], 32 + i)) << i;
    EXPECT_TRUE(tag_ok(at(48 + i), ids[i], 48 + i)) << i;
    EXPECT_EQ(std::memcmp(at(32 + i) + 16, at(48 + i) + 16, 2048 - 16), 0) << i;
  }
  // The label as a 32-byte d-string: compression 8, the 8 letters, length 9 in the last byte.
  EXPECT_EQ(at(32)[24], 8);
  EXPECT_EQ(std::memcmp(at(32) + 25, "My Movie", 8), 0);
  EXPECT_EQ(at(32)[24 + 31], 9);
  // The partition runs from sector 257 to just before the closing anchor, so that last sector and
  // the first 257 are taken off the total.
  EXPECT_EQ(get32le(at(34) + 192), image->total_sectors - 1 - 257);
  EXPECT_TRUE(tag_ok(at(64), 9, 64));
  // 100 files and 2 folders, the root being counted as a folder.
  EXPECT_EQ(get32le(at(64) + 120), 100u);
  EXPECT_EQ(get32le(at(64) + 124), 2u);
  // Inside the partition a tag names its block relative to sector 257, so this sector is block 0
  // and the next one block 1.
  EXPECT_TRUE(tag_ok(at(257), 256, 0));
  EXPECT_TRUE(tag_ok(at(258), 8, 1));

  // The identifiers of the 100-file folder run over several blocks; each tag names the block that
  // holds the identifier's first byte.
  BridgeNode* in = image->folders[1];
  EXPECT_TRUE(tag_ok(at(257 + in->entry_block), 261, in->entry_block));
  ASSERT_GT(in->fid_bytes, 2048u);
  const uint8_t* fids = at(257 + in->fid_block);
  uint32_t pos = 0, count = 0;
  while (pos < in->fid_bytes) {
    // An identifier may run over the end of a block, and the block of its first byte is what
    // counts: one that starts at offset 2040 still belongs to the first block.
    uint32_t block = in->fid_block + pos / 2048;
    uint16_t crc_length = get16le(fids + pos + 10);
    EXPECT_TRUE(tag_ok(fids + pos, 257, block)) << pos;
    // The CRC covers the rest of the identifier with its padding, so tag plus CRC length leads
    // straight to the next one.
    pos += 16 + crc_length;
    ++count;
  }
  EXPECT_EQ(pos, in->fid_bytes);
  // One identifier for each of the 100 files and one for the parent folder.
  EXPECT_EQ(count, 101u);
}
}  // namespace

// Source statistics of a compilation, leaf names, the folder test and file-system names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imapi/data_sources.h"
#include "platform/os/files.h"

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, size_t bytes) { std::ofstream(path) << std::string(bytes, 'k'); }

}  // namespace

TEST(DataSources, ScanCountsFilesRecursivelyWithoutFollowingFolderLinks) {
  TempFolder temp;
  ASSERT_EQ(temp.create(), S_OK);
  fs::path root = temp.path();
  fs::create_directories(root / "src/a/b");
  write_bytes(root / "src/one", 100);
  write_bytes(root / "src/a/two", 300);
  write_bytes(root / "src/a/b/three", 50);
  write_bytes(root / "single", 7);
  fs::create_directory_symlink(root / "src/a", root / "src/loop");   // not walked
  fs::create_symlink(root / "src/one", root / "src/link_to_file");   // counts its target
  std::vector<std::string> paths = {(root / "src").string(), (root / "single").string()};
  uint64_t total = 0, largest = 0, files = 0;
  EXPECT_EQ(scan_sources(paths, &total, &largest, &files), 0);
  EXPECT_EQ(total, 100u + 300 + 50 + 7 + 100);
  EXPECT_EQ(largest, 300u);
  EXPECT_EQ(files, 5u);
  EXPECT_EQ(scan_sources(paths, nullptr, nullptr, nullptr), 0);

  paths.push_back((root / "missing").string());
  EXPECT_EQ(scan_sources(paths, &total, nullptr, &files), 1);
}

TEST(DataSources, ScanStopsSixtyFourLevelsBelowASource) {
  TempFolder temp;
  ASSERT_EQ(temp.create(), S_OK);
  fs::path folder = fs::path(temp.path()) / "deep";
  fs::path level = folder;
  for (int depth = 0; depth <= 65; ++depth) {
    fs::create_directory(level);
    write_bytes(level / "f", 1);  // one file at each depth 0..65
    level /= "d";
  }
  std::string source = folder.string();
  uint64_t files = 0;
  EXPECT_EQ(scan_sources({&source, 1}, nullptr, nullptr, &files), 0);
  EXPECT_EQ(files, 65u);  // depths 0..64
}

TEST(DataSources, LeafNamesFolderTestAndFileSystemNames) {
  struct Leaf {
    const char* path;
    const char* leaf;
  } leaves[] = {{"/home/u/disc.iso", "disc.iso"}, {"/home/u/photos/", "photos/"}, {"/", "/"},
                {"name", "name"},                 {"a//b", "b"},                {"/x", "x"}};
  for (const Leaf& l : leaves) EXPECT_STREQ(path_leaf(l.path), l.leaf) << l.path;

  TempFolder temp;
  ASSERT_EQ(temp.create(), S_OK);
  write_bytes(fs::path(temp.path()) / "file", 1);
  EXPECT_TRUE(path_is_folder(temp.path().c_str()));
  EXPECT_FALSE(path_is_folder((temp.path() + "/file").c_str()));
  EXPECT_FALSE(path_is_folder((temp.path() + "/missing").c_str()));

  EXPECT_EQ(file_system_names(7), "ISO9660 Joliet UDF ");
  EXPECT_EQ(file_system_names(4), "UDF ");
  EXPECT_EQ(file_system_names(3), "ISO9660 Joliet ");
  EXPECT_EQ(file_system_names(0), "(none)");
  EXPECT_EQ(file_system_names(8), "(none)");
}

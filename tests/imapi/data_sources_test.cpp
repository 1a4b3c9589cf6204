// Source statistics of a compilation, leaf names, the folder test and file-system names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imapi/data_sources.h"
#include "platform/os/files.h"

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, size_t bytes) { std::ofstream(path) << std::string(bytes, 'k'); }

}  // namespace

TEST(DataSources, ScanCountsFilesAndKeepsLinksAsLinks) {
  TempFolder temp;
  ASSERT_EQ(temp.create(), S_OK);
  fs::path root = temp.path();
  fs::create_directories(root / "src/a/b");
  write_bytes(root / "src/one", 100);
  write_bytes(root / "src/a/two", 300);
  write_bytes(root / "src/a/b/three", 50);
  write_bytes(root / "single", 7);
  write_bytes(root / "outside", 5000);
  fs::create_hard_link(root / "src/one", root / "src/a/b/one again");  // a second name: its data is stored once
  fs::create_directory_symlink(root / "src/a", root / "src/loop");
  fs::create_symlink(root / "src/one", root / "src/link_to_file");
  fs::create_symlink(root / "outside", root / "src/a/out");
  fs::create_symlink("nowhere", root / "src/dangling");
  fs::create_symlink(root / "src", root / "src/a/b/up");  // a loop when followed
  ASSERT_EQ(mkfifo((root / "src/a/pipe").c_str(), 0600), 0);
  std::vector<std::string> paths = {(root / "src").string(), (root / "single").string()};

  SourceScan scan;
  ASSERT_TRUE(scan_data_sources(paths, false, scan).ok());
  EXPECT_EQ(scan.bytes, 100u + 300 + 50 + 7);
  EXPECT_EQ(scan.largest, 300u);
  EXPECT_EQ(scan.files, 5u);
  EXPECT_EQ(scan.links.size(), 5u);
  EXPECT_EQ(scan.special, std::vector<std::string>{(root / "src/a/pipe").string()});

  // Followed: the file links count their targets, each folder is walked once below its own link,
  // and the dangling link and the one back up to the source stay links.
  ASSERT_TRUE(scan_data_sources(paths, true, scan).ok());
  EXPECT_EQ(scan.files, 5u + 2 + 4);  // link_to_file, a/out; loop/two, loop/b/three, loop/b/one again, loop/out
  EXPECT_EQ(scan.bytes, 100u + 300 + 50 + 7 + 5000 + 300 + 50 + 5000);  // each name of one counted once
  EXPECT_EQ(scan.largest, 5000u);
  EXPECT_EQ(scan.links.size(), 3u);  // dangling, a/b/up, loop/b/up

  uint64_t total = 0, files = 0;
  EXPECT_EQ(scan_sources(paths, &total, nullptr, &files), 0);
  EXPECT_EQ(files, 5u);
  paths.push_back((root / "missing").string());
  EXPECT_EQ(scan_sources(paths, &total, nullptr, &files), 1);
}

TEST(DataSources, ScanWalksEveryLevelTheImageHolds) {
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
  EXPECT_EQ(files, 66u);
}

TEST(DataSources, SpecialFilesGivenAsSourcesAreRefusedUnopened) {
  TempFolder temp;
  ASSERT_EQ(temp.create(), S_OK);
  std::string pipe = temp.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);  // opening it for reading would wait for a writer
  std::vector<std::string> paths = {temp.path(), pipe};
  size_t failed = 99;
  EXPECT_EQ(check_sources(paths, &failed, nullptr), HRESULT_FROM_WIN32(EINVAL));
  EXPECT_EQ(failed, 1u);
  SourceScan scan;
  Status s = scan_data_sources(std::span(paths).subspan(1), false, scan);
  EXPECT_EQ(s.message, pipe + " is a FIFO, socket or device: only files and folders can be added");
  std::vector<std::string> device = {"/dev/null"};
  EXPECT_EQ(check_sources(device, &failed, nullptr), HRESULT_FROM_WIN32(EINVAL));
}

// A folder that can be listed but not entered (mode 0644) fails the scan naming what could not be
// read. Run as an unprivileged user in a child process, since root may enter any folder.
TEST(DataSources, AFolderThatCannotBeEnteredFailsTheScanNamingIt) {
  TempFolder temp;
  ASSERT_EQ(temp.create(), S_OK);
  fs::path root = temp.path();
  fs::create_directories(root / "src/locked");
  write_bytes(root / "src/locked/inside", 3);
  fs::permissions(root, fs::perms(0755));
  fs::permissions(root / "src", fs::perms(0755));
  fs::permissions(root / "src/locked", fs::perms(0644));
  std::vector<std::string> paths = {(root / "src").string()};
  std::string expected = "cannot read " + (root / "src/locked/inside").string() + ": Permission denied";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    SourceScan scan;
    Status s = scan_data_sources(paths, false, scan);
    _exit(s.ok() ? 3 : s.message == expected && s.code == HRESULT_FROM_WIN32(EACCES) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the scan succeeded, 4: another failure than " << expected;
  fs::permissions(root / "src/locked", fs::perms(0755));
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

/*
 * Puts small or sparse files on disk, runs shell commands, and copies bridge images out sector by
 * sector, to a file or into memory. The image helpers report failures through gtest rather than
 * through their return values.
 */
#include "fs_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

void put_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

void put_sparse_file(const std::string& path, uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  { std::ofstream out(path, std::ios::binary); }
  // Resizing needs an existing file, hence the empty one created and closed just before.
  std::filesystem::resize_file(path, size);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run_tool(const std::string& command, std::string* output) {
  CommandResult r = run_command(command);
  if (output) *output = r.out;
  return r.exit_code;
}

void write_image_file(BridgeImage* image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> buffer(64 * 2048);
  uint32_t total = bridge_total_sectors(image);
  for (uint32_t s = 0; s < total; s += 64) {
    uint32_t n = std::min<uint32_t>(64, total - s);
    // A failed read leaves this function at once, with the file partly written. The final read may
    // be short: 130 sectors take reads of 64, 64 and 2.
    ASSERT_EQ(read_bridge_sectors(image, s, n, buffer.data()), 0);
    out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(n) * 2048);
  }
}

BridgeImagePtr build_plain(const std::vector<std::string>& paths, const char* label) {
  BridgeImage* image = nullptr;
  Status built = build_bridge_image(paths, label, false, &image);
  // ASSERT macros need a void function, so a failed build is recorded and execution still reaches
  // the return.
  EXPECT_TRUE(built.ok()) << built.message;
  return BridgeImagePtr(image);
}

std::vector<uint8_t> sectors(BridgeImage* image, uint32_t first, uint32_t count) {
  // Widening before the multiplication prevents a 32-bit wrap, which would start at 2097152
  // sectors.
  std::vector<uint8_t> out(size_t{count} * 2048);
  EXPECT_EQ(read_bridge_sectors(image, first, count, out.data()), 0);
  return out;
}

// Helpers of the file system tests: small trees on disk, running the independent readers, and
// images written out through read_bridge_sectors.
#pragma once

#include "support/shell_command.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fs/bridge_image.h"

// Writes bytes to path, creating its folders.
void put_file(const std::string& path, const std::string& bytes);
// A file of the given size whose data is a hole (no blocks written).
void put_sparse_file(const std::string& path, uint64_t size);
std::string read_whole(const std::string& path);
// Runs a shell command; returns its exit status and fills output with stdout and stderr.
int run_tool(const std::string& command, std::string* output = nullptr);
// Quotes a path for the shell.
// Writes every sector of the image, in 64-sector reads, to path.
void write_image_file(BridgeImage* image, const std::string& path);
// Builds a plain (non-DVD) bridge image; fails the test on error.
BridgeImagePtr build_plain(const std::vector<std::string>& paths, const char* label = "TEST");
// The sectors first .. first + count − 1 of the image.
std::vector<uint8_t> sectors(BridgeImage* image, uint32_t first, uint32_t count);

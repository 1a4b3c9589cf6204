// Checksums of data as it streams past (MD5, SHA-256), fed chunk by chunk so a read needs no second pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class ChecksumKind { md5, sha256 };

// "md5" or "sha256" to its kind; false for any other name.
[[nodiscard]] bool checksum_kind_from_name(std::string_view name, ChecksumKind& kind);
// "MD5" or "SHA-256", as shown to the user.
const char* checksum_label(ChecksumKind kind);
// The kind a hexadecimal checksum of this length is (32 MD5, 64 SHA-256); false for a text that is
// not hexadecimal or of neither length.
[[nodiscard]] bool checksum_kind_of_hex(std::string_view hex, ChecksumKind& kind);

class Checksum {
 public:
  explicit Checksum(ChecksumKind kind);
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  ChecksumKind kind() const { return kind_; }
  void update(const void* data, size_t size);
  // The checksum of everything fed so far, lowercase hexadecimal; the state starts again afterwards.
  std::string finish_hex();

 private:
  struct State;
  ChecksumKind kind_;
  std::unique_ptr<State> state_;
};

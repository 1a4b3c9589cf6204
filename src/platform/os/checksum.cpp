/*
 * Computes MD5 or SHA-256 step by step with Nettle and recognises a kind by its name or by the
 * length of its hexadecimal text. A Checksum fixes its kind when constructed, update() feeds the
 * matching context, and finish_hex() turns the digest into text. Both contexts sit in a State
 * defined only here, which keeps Nettle out of the header.
 */
#include "platform/os/checksum.h"

#include <nettle/md5.h>
#include <nettle/sha2.h>

struct Checksum::State {
  md5_ctx md5;
  sha256_ctx sha256;
};

bool checksum_kind_from_name(std::string_view name, ChecksumKind& kind) {
  if (name == "md5") kind = ChecksumKind::md5;
  else if (name == "sha256") kind = ChecksumKind::sha256;
  else return false;
  return true;
}

const char* checksum_label(ChecksumKind kind) { return kind == ChecksumKind::md5 ? "MD5" : "SHA-256"; }

bool checksum_kind_of_hex(std::string_view hex, ChecksumKind& kind) {
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  if (hex.size() == 2 * MD5_DIGEST_SIZE) kind = ChecksumKind::md5;
  else if (hex.size() == 2 * SHA256_DIGEST_SIZE) kind = ChecksumKind::sha256;
  else return false;
  return true;
}

Checksum::Checksum(ChecksumKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  md5_init(&state_->md5);
  sha256_init(&state_->sha256);
}

// Defined here because unique_ptr needs the complete State to delete it.
Checksum::~Checksum() = default;

void Checksum::update(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (kind_ == ChecksumKind::md5) md5_update(&state_->md5, size, bytes);
  else sha256_update(&state_->sha256, size, bytes);
}

std::string Checksum::finish_hex() {
  // Sized for the longer digest; MD5 fills only the first 16 bytes.
  uint8_t digest[SHA256_DIGEST_SIZE];
  size_t size = kind_ == ChecksumKind::md5 ? MD5_DIGEST_SIZE : SHA256_DIGEST_SIZE;
  if (kind_ == ChecksumKind::md5) md5_digest(&state_->md5, size, digest);
  else sha256_digest(&state_->sha256, size, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // High half first: byte 0xAF becomes "af".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

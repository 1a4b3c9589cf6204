// Vorbis comments: their keys as tags, and the metadata blocks of a FLAC file walked to its
// VORBIS_COMMENT block, every length checked against the block and the file.
#include "audio/vorbis_comments.h"

#include <cstring>
#include <vector>

#include "formats/byte_order.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

constexpr uint8_t kFlacCommentBlock = 4;
constexpr uint8_t kFlacInvalidBlock = 127;
// More metadata blocks than any encoder writes: a file past this is taken as damaged, so a hostile
// chain of empty blocks cannot keep the probe reading.
constexpr int kMaxFlacBlocks = 1024;

std::string* tag_field(std::string_view key, AudioTags& tags) {
  return equals_ignore_case(key, "TITLE")         ? &tags.title
         : equals_ignore_case(key, "ARTIST")      ? &tags.performer
         : equals_ignore_case(key, "ALBUM")       ? &tags.album
         : equals_ignore_case(key, "ALBUMARTIST") ? &tags.album_performer
         : equals_ignore_case(key, "COMPOSER")    ? &tags.composer
         : equals_ignore_case(key, "GENRE")       ? &tags.genre
                                                  : nullptr;
}

// Bytes an ID3v2 tag at the start of the file takes (0 without one); false when its header is cut
// or its size is not the four 7-bit bytes it must be.
bool id3v2_length(const File& file, uint64_t& length) {
  length = 0;
  uint8_t header[10];
  size_t done = 0;
  if (FAILED(file.read_at(0, header, sizeof header, done)) || done < 3 || std::memcmp(header, "ID3", 3) != 0)
    return true;  // a read that fails here fails again for the "fLaC" marker, saying why
  if (done < sizeof header || ((header[6] | header[7] | header[8] | header[9]) & 0x80)) return false;
  const uint32_t body = uint32_t{header[6]} << 21 | uint32_t{header[7]} << 14 | uint32_t{header[8]} << 7 | header[9];
  length = 10 + uint64_t{body} + ((header[5] & 0x10) ? 10 : 0);  // a footer repeats the header
  return true;
}

// Reads exactly bytes at offset; a short read (the file cut or shrunk) is E_FAIL with reason set.
HRESULT read_exactly(const File& file, uint64_t offset, void* buffer, size_t bytes, std::string& reason) {
  size_t done = 0;
  if (HRESULT hr = file.read_at(offset, buffer, bytes, done); FAILED(hr)) return hr;
  if (done == bytes) return S_OK;
  reason = format_text(120, "it ends inside the metadata, at byte %llu", static_cast<unsigned long long>(offset + done));
  return E_FAIL;
}

// Walks the metadata blocks after "fLaC" at offset to the comment block and takes its tags. S_OK
// when done (also at the end of the file where a block would start), E_FAIL with reason for
// damaged metadata, else the read's failure.
HRESULT walk_flac_blocks(const File& file, uint64_t offset, uint64_t file_size, AudioTags& tags, std::string& reason) {
  for (int block = 0; block < kMaxFlacBlocks; ++block) {
    // A file cut where a block would start holds no more metadata; the decoder reports the audio
    // that is missing then, as for any other cut between blocks.
    if (offset == file_size) return S_OK;
    uint8_t header[4];
    if (HRESULT hr = read_exactly(file, offset, header, sizeof header, reason); FAILED(hr)) return hr;
    const bool last = header[0] & 0x80;
    const uint8_t type = header[0] & 0x7F;
    const uint32_t length = uint32_t{header[1]} << 16 | uint32_t{header[2]} << 8 | header[3];
    offset += sizeof header;
    if (type == kFlacInvalidBlock) {
      reason = format_text(120, "metadata block %d has the invalid type 127", block + 1);
      return E_FAIL;
    }
    if (offset > file_size || length > file_size - offset) {
      reason = format_text(120, "metadata block %d (%u bytes) runs past the end of the file", block + 1, length);
      return E_FAIL;
    }
    if (type == kFlacCommentBlock) {
      std::vector<uint8_t> body(length);
      if (HRESULT hr = read_exactly(file, offset, body.data(), body.size(), reason); FAILED(hr)) return hr;
      reason = vorbis_comment_block_tags(body.data(), body.size(), tags);
      return reason.empty() ? S_OK : E_FAIL;
    }
    if (last) return S_OK;
    offset += length;
  }
  reason = format_text(120, "it has more than %d metadata blocks", kMaxFlacBlocks);
  return E_FAIL;
}

}  // namespace

void vorbis_comment_tag(std::string_view comment, AudioTags& tags) {
  const size_t eq = comment.find('=');
  if (eq == std::string_view::npos) return;
  std::string* field = tag_field(comment.substr(0, eq), tags);
  if (!field || !field->empty()) return;
  std::string_view value = comment.substr(eq + 1);
  value = value.substr(0, value.find('\0'));
  *field = text_from_descriptor(value);
}

std::string vorbis_comment_block_tags(const uint8_t* body, size_t size, AudioTags& tags) {
  size_t at = 0;
  auto field_length = [&](uint32_t& value) {
    if (size - at < 4) return false;
    value = get32le(body + at);
    at += 4;
    return true;
  };
  uint32_t vendor = 0, count = 0;
  if (!field_length(vendor) || vendor > size - at) return "the comment block's vendor string runs past the block";
  at += vendor;
  if (!field_length(count)) return "the comment block's count runs past the block";
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!field_length(length) || length > size - at)
      return format_text(120, "comment %u of %u runs past the comment block", i + 1, count);
    vorbis_comment_tag(std::string_view(reinterpret_cast<const char*>(body + at), length), tags);
    at += length;
  }
  return {};
}

Status flac_read_tags(const std::string& path, AudioTags& tags) {
  tags = AudioTags{};
  File file;
  uint64_t file_size = 0, start = 0;
  if (HRESULT hr = file.open_read(path); FAILED(hr)) return status_from_hresult(hr, "cannot read " + path);
  if (HRESULT hr = file.size(file_size); FAILED(hr)) return status_from_hresult(hr, "cannot read " + path);
  const std::string damaged = path + ": the FLAC metadata is damaged: ";
  if (!id3v2_length(file, start)) return status_fail(E_FAIL, damaged + "its ID3v2 tag's header is not valid");
  if (start > file_size) return status_fail(E_FAIL, damaged + "its ID3v2 tag runs past the end of the file");
  uint8_t marker[4];
  std::string reason;
  HRESULT hr = read_exactly(file, start, marker, sizeof marker, reason);
  if (SUCCEEDED(hr) && std::memcmp(marker, "fLaC", 4) != 0) {
    reason = "no \"fLaC\" marker where its metadata starts";
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = walk_flac_blocks(file, start + 4, file_size, tags, reason);
  if (SUCCEEDED(hr)) return {};
  tags = AudioTags{};
  return reason.empty() ? status_from_hresult(hr, "cannot read " + path) : status_fail(E_FAIL, damaged + reason);
}

// The tags of FLAC files from their VORBIS_COMMENT metadata block, on files libsndfile writes with
// the metadata blocks the test lays in front of their audio frames, whole, cut and garbled.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/vorbis_comments.h"
#include "support/audio_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Block {
  uint8_t type;
  Bytes body;
};

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

Bytes comment_body(const std::vector<std::string>& comments) {
  const std::string vendor = "test vendor";
  std::string body = le32(static_cast<uint32_t>(vendor.size())) + vendor + le32(static_cast<uint32_t>(comments.size()));
  for (const std::string& c : comments) body += le32(static_cast<uint32_t>(c.size())) + c;
  return Bytes(body.begin(), body.end());
}

// A short CD-audio FLAC file from libsndfile: its STREAMINFO body and its audio frames.
struct FlacParts {
  Bytes streaminfo, frames;
};
const FlacParts& flac_parts() {
  static const FlacParts parts = [] {
    const Bytes file = read_bytes(write_audio_fixture("tags_base.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2,
                                                      4410, noise16));
    FlacParts p;
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
      last = file[at] & 0x80;
      const size_t length = size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
      if ((file[at] & 0x7F) == 0) p.streaminfo.assign(file.begin() + at + 4, file.begin() + at + 4 + length);
      at += 4 + length;
    }
    p.frames.assign(file.begin() + std::min(at, file.size()), file.end());
    return p;
  }();
  return parts;
}

// prefix, "fLaC", STREAMINFO, the blocks (the last one flagged so), then the audio frames.
Bytes flac_file(const std::vector<Block>& blocks, const Bytes& prefix = {}) {
  Bytes out = prefix;
  for (char c : std::string("fLaC")) out.push_back(static_cast<uint8_t>(c));
  std::vector<Block> all = {{0, flac_parts().streaminfo}};
  all.insert(all.end(), blocks.begin(), blocks.end());
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t n = all[i].body.size();
    out.push_back(static_cast<uint8_t>(all[i].type | (i + 1 == all.size() ? 0x80 : 0)));
    for (int shift : {16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), all[i].body.begin(), all[i].body.end());
  }
  out.insert(out.end(), flac_parts().frames.begin(), flac_parts().frames.end());
  return out;
}

auto fields(const AudioTags& t) {
  return std::tie(t.title, t.performer, t.album, t.album_performer, t.composer, t.genre);
}

const std::vector<std::string> kAllSix = {"title=Morning",        "ARTIST=Ana Ruiz", "Album=Días",
                                          "ALBUMARTIST=The Quartet", "Composer=Lee",   "GENRE=Jazz"};

TEST(FlacTags, ProbeReadsEachTagOfTheCommentBlock) {
  const Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};  // an ID3v2 tag of 20 bytes
  Bytes id3_tag = id3;
  id3_tag.resize(id3.size() + 20, 0);
  struct Case {
    const char* name;
    Bytes file;
    AudioTags expected;
  };
  const Case cases[] = {
      {"all six, after padding", flac_file({{1, Bytes(100, 0)}, {4, comment_body(kAllSix)}}),
       {"Morning", "Ana Ruiz", "Días", "The Quartet", "Lee", "Jazz"}},
      {"first wins, others ignored",
       flac_file({{4, comment_body({"TITLE=First", "TITLE=Second", "TRACKNUMBER=3", "no equals sign",
                                    std::string("ARTIST=A\0hidden", 15), "COMPOSER="})},
                  {1, Bytes(10, 0)}}),
       {"First", "A", "", "", "", ""}},
      {"after an ID3v2 tag", flac_file({{4, comment_body({"ALBUMARTIST=AA", "COMPOSER=C"})}}, id3_tag),
       {"", "", "", "AA", "C", ""}},
      {"no comment block", flac_file({{1, Bytes(8, 0)}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_bytes_fixture("tags.flac", c.file);
    AudioTags tags;
    AudioInfo info{};
    Status probed = audio_probe(path.c_str(), &info, nullptr, &tags);
    ASSERT_TRUE(probed.ok()) << probed.message;
    EXPECT_STREQ(info.format_name, "FLAC");
    EXPECT_EQ(info.frames, 4410u);
    EXPECT_EQ(fields(tags), fields(c.expected));
  }
}

// Every cut of the file up to the comment block's end and every garbled byte before it: no
// over-read (under the sanitizers), a failure names the file, and a cut inside a block or its
// header is always noticed (one between blocks leaves the audio missing, which decoding reports).
TEST(FlacTags, CutOrGarbledMetadataFailsNamingTheFile) {
  const Bytes whole = flac_file({{1, Bytes(16, 0)}, {4, comment_body(kAllSix)}, {1, Bytes(16, 0)}});
  const size_t comment_end = 4 + (4 + flac_parts().streaminfo.size()) + (4 + 16) + (4 + comment_body(kAllSix).size());
  const std::string path = fixture_path("hostile.flac");
  auto read = [&](const Bytes& bytes, AudioTags& tags) {
    write_bytes_fixture("hostile.flac", bytes);
    Status s = flac_read_tags(path, tags);
    if (!s.ok()) {
      EXPECT_EQ(s.message.rfind(path + ": ", 0), 0u) << s.message;
    }
    AudioTags probed;
    (void)audio_probe(path.c_str(), nullptr, nullptr, &probed);  // any outcome but a crash
    return s.ok();
  };
  const size_t between_blocks[] = {4, 4 + 4 + flac_parts().streaminfo.size(), 4 + 4 + flac_parts().streaminfo.size() + 20};
  for (size_t n = 0; n <= comment_end + 8; ++n) {
    SCOPED_TRACE(n);
    AudioTags tags;
    const bool between = std::find(std::begin(between_blocks), std::end(between_blocks), n) != std::end(between_blocks);
    EXPECT_EQ(read(Bytes(whole.begin(), whole.begin() + n), tags), n >= comment_end || between);
    EXPECT_EQ(tags.genre, n >= comment_end ? "Jazz" : "");
  }
  for (size_t at = 0; at < comment_end; ++at)
    for (uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
      SCOPED_TRACE(testing::Message() << at << " = " << int(value));
      Bytes garbled = whole;
      garbled[at] = value;
      AudioTags tags;
      if (!read(garbled, tags)) {
        EXPECT_EQ(fields(tags), fields(AudioTags{}));
      }
    }
}

// Lengths inside the block are checked against the block alone: buffers of the exact size, so a
// read past them shows under the sanitizers.
TEST(FlacTags, CommentBlockLengthsStayInsideTheBlock) {
  Bytes one = comment_body({"TITLE=T", "GENRE=G"});
  struct Case {
    const char* name;
    size_t patch_at;  // where a little-endian length is replaced (SIZE_MAX: none)
    uint32_t value;
    size_t keep;      // bytes of the block kept
    const char* reason;
    const char* title;
  };
  const size_t count_at = 4 + 11, first_at = count_at + 4, second_at = first_at + 4 + 7;
  const Case cases[] = {
      {"whole", SIZE_MAX, 0, one.size(), "", "T"},
      {"vendor too long", 0, 0xFFFFFFFF, one.size(), "the comment block's vendor string runs past the block", ""},
      {"count cut", SIZE_MAX, 0, count_at + 2, "the comment block's count runs past the block", ""},
      {"count too high", count_at, 3, one.size(), "comment 3 of 3 runs past the comment block", "T"},
      {"first too long", first_at, 0xFFFFFFF0, one.size(), "comment 1 of 2 runs past the comment block", ""},
      {"second one byte long", second_at, 8, one.size(), "comment 2 of 2 runs past the comment block", "T"},
      {"second cut", SIZE_MAX, 0, one.size() - 1, "comment 2 of 2 runs past the comment block", "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = one;
    if (c.patch_at != SIZE_MAX)
      for (int i = 0; i < 4; ++i) block[c.patch_at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.keep]);
    std::memcpy(exact.get(), block.data(), c.keep);
    AudioTags tags;
    EXPECT_EQ(vorbis_comment_block_tags(exact.get(), c.keep, tags), c.reason);
    EXPECT_EQ(tags.title, c.title);
  }
}

}  // namespace

// Text helpers (UTF-8 limits, code page fallback) and file helpers (temp folder, lookups).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/os/fake_clock.h"
#include "platform/os/files.h"
#include "platform/os/status.h"
#include "platform/os/text.h"

TEST(Text, CutsOnCharacterBoundaries) {
  // The literal is split after A9 because a hex escape runs on over further hex digits, so
  // "\xA9cd" would be one escape. The string is six bytes long but five characters.
  std::string s = "ab\xC3\xA9" "cd";  // "abécd"
  EXPECT_EQ(utf8_length(s), 5u);
  EXPECT_EQ(utf8_prefix(s, 3), "ab\xC3\xA9");
  EXPECT_EQ(utf8_prefix_bytes(s, 3), "ab");  // never half of the é
  // The limit of format_text counts characters: three of them take four bytes here.
  EXPECT_EQ(format_text(3, "%s!", s.c_str()), "ab\xC3\xA9");
  char buf[4];
  // Four bytes leave room for three and the terminator. The third would be the first half of the
  // é, so the copy stops after "ab".
  copy_text(buf, sizeof buf, s);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(format_text(100, "%02d:%-4s|%.2f", 7, "x", 1.5), "07:x   |1.50");
  std::string longer(5000, 'x');
  EXPECT_EQ(format_text(4096, "%s", longer.c_str()).size(), 4096u);
}

// Code points at each boundary of the sequence lengths encode to the bytes a decoder takes back.
TEST(Text, EncodesCodePointsAsUtf8) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x24, "$"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},   {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : cases) {
    // The leading "a" shows that the text already there is kept, and accounts for one of the two
    // characters counted below.
    std::string out = "a";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "a" + bytes) << std::hex << code_point;
    EXPECT_TRUE(utf8_valid(out));
    EXPECT_EQ(utf8_length(out), 2u);
  }
}

TEST(Text, DescriptorNamesFallBackToWindows1252) {
  // E9 followed by a dot is no valid UTF-8 sequence, so the name is read as Windows-1252. The next
  // name holds a valid C3 A9 and must come back unchanged, not encoded twice.
  EXPECT_EQ(text_from_descriptor("caf\xE9.bin"), "caf\xC3\xA9.bin");
  EXPECT_EQ(text_from_descriptor("caf\xC3\xA9.bin"), "caf\xC3\xA9.bin");
  EXPECT_EQ(windows1252_to_utf8("\x80"), "\xE2\x82\xAC");  // euro sign
  EXPECT_TRUE(equals_ignore_case("Track01.BIN", "track01.bin"));
  EXPECT_EQ(trim_right("PLEXTOR   "), "PLEXTOR");
}

TEST(Files, TempFolderIsPrivateAndRemoved) {
  // Declared outside the block so that the path can still be checked once the folder object is
  // gone. Inside, f is destroyed before t, so the file is closed when the folder is removed.
  std::string path;
  {
    TempFolder t;
    ASSERT_EQ(t.create(), S_OK);
    path = t.path();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    File f;
    ASSERT_EQ(f.create(t.file("kstrack01.pcm")), S_OK);
    ASSERT_EQ(f.write_all("abc", 3), S_OK);
  }
  EXPECT_FALSE(path_exists(path));
}

TEST(Files, LookupAtomicWriteAndPaths) {
  TempFolder t;
  ASSERT_EQ(t.create(), S_OK);
  ASSERT_EQ(write_file_atomically(t.file("Track01.BIN"), "data", 4), S_OK);
  EXPECT_EQ(find_name_in_folder(t.path(), "Track01.BIN"), "Track01.BIN");
  // The lookup ignores case but returns the name as spelled on disk, which is what a later open
  // needs.
  EXPECT_EQ(find_name_in_folder(t.path(), "track01.bin"), "Track01.BIN");
  EXPECT_EQ(find_name_in_folder(t.path(), "track02.bin"), "");
  uint64_t size = 0;
  EXPECT_EQ(file_size(t.file("Track01.BIN"), size), S_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(file_size(t.file("missing"), size), HRESULT_FROM_WIN32(ENOENT));
  EXPECT_EQ(path_extension_lower("/a/b/Image.CUE"), ".cue");
  EXPECT_EQ(path_folder("/a/b/c.iso"), "/a/b");
  EXPECT_EQ(path_file_name("/a/b/c.iso"), "c.iso");
  AlignedBuffer buf(131072);
  ASSERT_TRUE(buf);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.data()) % 4096, 0u);
}

TEST(Clock, FakeClockNeverWaits) {
  // The clock starts 256 ms before the 32-bit counter wraps. After the sleep it reads 900000 - 256
  // = 899744, and the unsigned difference to the start is still 900000.
  FakeClock fake(0xFFFFFF00u);
  ScopedClock scope(fake);
  uint32_t start = GetTickCount();
  Sleep(900000);  // fifteen minutes, instantly
  EXPECT_EQ(GetTickCount() - start, 900000u);  // wrap-around subtraction
  EXPECT_EQ(fake.sleeps(), 1u);
}

TEST(Status, ReasonsFromHresultsKeepTheirMeaning) {
  const struct {
    HRESULT code;
    const char* message;
  } cases[] = {
      {HRESULT_FROM_WIN32(EIO), "cannot read x: Input/output error"},  // aliased away from E_ACCESSDENIED
      {HRESULT_FROM_WIN32(ENOENT), "cannot read x: No such file or directory"},
      {E_INVALIDARG, "cannot read x: One or more arguments are invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_from_hresult(c.code, "cannot read x").message, c.message);
}

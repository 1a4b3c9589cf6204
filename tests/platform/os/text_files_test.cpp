// Text helpers (UTF-8 limits, code page fallback) and file helpers (temp folder, lookups).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/os/fake_clock.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

TEST(Text, CutsOnCharacterBoundaries) {
  std::string s = "ab\xC3\xA9" "cd";  // "abécd"
  EXPECT_EQ(utf8_length(s), 5u);
  EXPECT_EQ(utf8_prefix(s, 3), "ab\xC3\xA9");
  EXPECT_EQ(utf8_prefix_bytes(s, 3), "ab");  // never half of the é
  EXPECT_EQ(format_text(3, "%s!", s.c_str()), "ab\xC3\xA9");
  char buf[4];
  copy_text(buf, sizeof buf, s);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(format_text(100, "%02d:%-4s|%.2f", 7, "x", 1.5), "07:x   |1.50");
  std::string longer(5000, 'x');
  EXPECT_EQ(format_text(4096, "%s", longer.c_str()).size(), 4096u);
}

TEST(Text, DescriptorNamesFallBackToWindows1252) {
  EXPECT_EQ(text_from_descriptor("caf\xE9.bin"), "caf\xC3\xA9.bin");
  EXPECT_EQ(text_from_descriptor("caf\xC3\xA9.bin"), "caf\xC3\xA9.bin");
  EXPECT_EQ(windows1252_to_utf8("\x80"), "\xE2\x82\xAC");  // euro sign
  EXPECT_TRUE(equals_ignore_case("Track01.BIN", "track01.bin"));
  EXPECT_EQ(trim_right("PLEXTOR   "), "PLEXTOR");
}

TEST(Files, TempFolderIsPrivateAndRemoved) {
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
  FakeClock fake(0xFFFFFF00u);
  ScopedClock scope(fake);
  uint32_t start = GetTickCount();
  Sleep(900000);  // fifteen minutes, instantly
  EXPECT_EQ(GetTickCount() - start, 900000u);  // wrap-around subtraction
  EXPECT_EQ(fake.sleeps(), 1u);
}

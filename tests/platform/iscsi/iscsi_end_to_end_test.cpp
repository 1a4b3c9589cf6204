// kestrila-cli against an independent iSCSI target (tgtd) exporting a DVD drive: the recorder is
// listed and its disc described; each writer burns an image onto it, verifies it, and Read disc
// copies the disc back into an identical image.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/iscsi/tgt_target.h"
#include "platform/os/files.h"
#include "support/shell_command.h"

namespace {

// sectors of bytes that differ from sector to sector.
std::string pattern(size_t sectors) {
  std::string bytes(sectors * 2048, '\0');
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t x = static_cast<uint32_t>(i * 2654435761u + 12345u);
    bytes.replace(i, 4, reinterpret_cast<const char*>(&x), 4);
  }
  return bytes;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CommandResult cli(const TgtTarget& target, const std::string& args) {
  return run_command(shell_quote(KESTRILA_CLI) + " " + args + " --recorder " + shell_quote(target.url()));
}

class IscsiEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!TgtTarget::available(why)) GTEST_SKIP() << "iSCSI tests skipped: " << why;
    ASSERT_TRUE(target_.start(why)) << why;
    ASSERT_TRUE(SUCCEEDED(temp_.create("kestrila-iscsi-")));
  }
  TgtTarget target_;
  TempFolder temp_;
};

TEST_F(IscsiEndToEnd, ListsAndDescribesTheUnit) {
  CommandResult r = cli(target_, "recorders");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("iscsi0 [IET VIRTUAL-CDROM"), std::string::npos) << r.out;
  r = cli(target_, "media");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("DVD+R  -  Single layer  -  blank"), std::string::npos) << r.out;
}

TEST_F(IscsiEndToEnd, BothWritersBurnAnImageThatReadsBackIdentical) {
  std::string image = temp_.file("data.iso"), copy = temp_.file("copy.iso");
  std::string bytes = pattern(700);
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, bytes.data(), bytes.size())));
  // Overburning asks for the own DVD writer; a plain burn goes through the stand-in's data writer.
  struct Case { const char* option; const char* logged; } cases[] = {
      {"--overburn ", "Writing with Kestrila's own DVD writer."},
      {"", "Verify OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TgtTarget target;  // a unit with a new blank disc
    std::string why;
    ASSERT_TRUE(target.start(why)) << why;
    CommandResult r = cli(target, std::string("burn-image --verify --no-eject ") + c.option + shell_quote(image));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(c.logged), std::string::npos) << r.out;
    EXPECT_EQ(read_all(target.disc_file()).substr(0, bytes.size()), bytes) << "the target stored what was sent";
    // tgtd serves a written disc as a pressed one (DVD-ROM); either way it is closed now.
    r = cli(target, "media");
    EXPECT_NE(r.out.find("closed"), std::string::npos) << r.out;
    r = cli(target, "read-disc --no-eject --out " + shell_quote(copy));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_all(copy), bytes);
    r = cli(target, std::string("burn-image ") + c.option + shell_quote(image));
    EXPECT_NE(r.exit_code, 0) << "a closed disc is not written again: " << r.out;
  }
}

TEST_F(IscsiEndToEnd, BadOrUnreachableUnitsAreRefusedClearly) {
  CommandResult r = run_command(shell_quote(KESTRILA_CLI) + " recorders --recorder iscsi://127.0.0.1");
  EXPECT_EQ(r.exit_code, 64) << r.out;
  EXPECT_NE(r.out.find("iscsi://HOST[:PORT]/TARGET-IQN/LUN"), std::string::npos) << r.out;
  std::string url = target_.url();
  url.replace(url.find("drive/1"), 7, "nothing/1");
  r = run_command(shell_quote(KESTRILA_CLI) + " recorders --recorder " + shell_quote(url));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("cannot reach the iSCSI recorder"), std::string::npos) << r.out;
}

// A URL with credentials that is not a whole iSCSI URL (no LUN, a LUN that is no number) is
// refused without its password in any text, Kestrila's or the library's. Needs no target.
TEST(IscsiUrl, APasswordIsNeverEchoed) {
  for (const char* url : {"iscsi://alice%S3cr3tPw@127.0.0.1/iqn.2026-01.test:drive",
                          "iscsi://alice%S3cr3tPw@127.0.0.1/iqn.2026-01.test:drive/first"}) {
    SCOPED_TRACE(url);
    CommandResult r = run_command(shell_quote(KESTRILA_CLI) + " recorders --recorder " + shell_quote(url));
    EXPECT_EQ(r.exit_code, 64) << r.out;
    EXPECT_NE(r.out.find("iscsi://HOST[:PORT]/TARGET-IQN/LUN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("S3cr3tPw"), std::string::npos) << r.out;
  }
}

}  // namespace

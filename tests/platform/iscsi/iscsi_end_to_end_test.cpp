// kestrila-cli against an independent iSCSI target (tgtd) exporting a DVD drive: the recorder is
// listed, its disc described, an image burnt onto it with the own DVD writer and verified, and the
// disc read back into an identical image.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/iscsi/tgt_target.h"
#include "platform/os/files.h"
#include "support/shell_command.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class IscsiEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!target_.start(why)) GTEST_SKIP() << "iSCSI tests skipped: " << why;
    ASSERT_TRUE(SUCCEEDED(temp_.create("kestrila-iscsi-")));
  }
  CommandResult cli(const std::string& args) {
    return run_command(shell_quote(KESTRILA_CLI) + " " + args + " --recorder " + shell_quote(target_.url()));
  }
  TgtTarget target_;
  TempFolder temp_;
};

TEST_F(IscsiEndToEnd, ListsDescribesBurnsAndReadsBackTheDisc) {
  CommandResult r = cli("recorders");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("iscsi0 [IET VIRTUAL-CDROM"), std::string::npos) << r.out;

  r = cli("media");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("DVD+R  -  Single layer (4.7 GB)  -  blank"), std::string::npos) << r.out;

  std::string image = temp_.file("data.iso"), copy = temp_.file("copy.iso");
  std::string bytes(size_t{700} * 2048, '\0');
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t x = static_cast<uint32_t>(i * 2654435761u + 12345u);
    bytes.replace(i, 4, reinterpret_cast<const char*>(&x), 4);
  }
  ASSERT_TRUE(SUCCEEDED(write_file_atomically(image, bytes.data(), bytes.size())));
  // Overburning asks for the own DVD writer, which closes the DVD+R and verifies it.
  r = cli("burn-image --overburn --verify --no-eject " + shell_quote(image));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Verify OK: the disc matches the source exactly."), std::string::npos) << r.out;
  EXPECT_EQ(read_all(target_.disc_file()).substr(0, bytes.size()), bytes) << "the target stored what was sent";

  // tgtd serves a written disc as a pressed one (DVD-ROM); either way it is closed now.
  r = cli("media");
  EXPECT_NE(r.out.find("closed"), std::string::npos) << r.out;

  r = cli("read-disc --no-eject --out " + shell_quote(copy));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_all(copy), bytes);

  r = cli("burn-image --overburn " + shell_quote(image));
  EXPECT_NE(r.exit_code, 0) << "a written DVD+R is not blank: " << r.out;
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

}  // namespace

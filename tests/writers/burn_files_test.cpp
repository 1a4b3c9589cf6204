// The Burn files job: the file-system image written by the own writer when a simulation or
// overburning is asked, read back from the disc; an empty selection and a vanished source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jobs/jobs.h"
#include "writers_fixture.h"

namespace {

// Runs burn_files_job against a recorder from the fixture and judges it by return code, logged
// lines and what ends up on the disc: one test burns a small tree and lists it back, the other
// checks that bad input stops the job with the disc untouched.
class BurnFilesTest : public WriterTest {};

TEST_F(BurnFilesTest, OverburnWritesTheFileSystemImageWithTheOwnWriter) {
  RecorderInfo r = add_recorder("cd-r");
  std::string tree = temp_.file("photos");
  std::filesystem::create_directories(tree + "/trip");
  // Each temporary stream closes at the end of its statement, so the files are complete on disk
  // before the job reads them.
  std::ofstream(tree + "/trip/beach.jpg") << std::string(50000, 'b');
  std::ofstream(tree + "/notes.txt") << "holiday notes";
  std::vector<std::string> paths = {tree};
  DataDiscOptions data;
  data.volume_label = "HOLIDAY";
  BurnOptions burn;
  burn.overburn = 1;
  burn.verify = VERIFY_FULL;
  ASSERT_EQ(JOB_OK, burn_files_job(&r, &paths, 1, &data, &burn, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Burning 1 item(s) to " + r.display_name)) << rc_.all();
  EXPECT_TRUE(rc_.logged("File systems: ISO9660 Joliet UDF 1.02")) << rc_.all();
  EXPECT_TRUE(rc_.logged("Verify OK: the disc matches the source exactly.")) << rc_.all();
  std::string iso = path_join(folder(r), "disc-0001.iso");  // ejected; the changer loaded a blank one
  // Forcing the UDF type makes 7z read that file system rather than another on the image; grep
  // keeps just two fields, so each Path line is directly followed by its Size.
  CommandResult listing = run_command("7z l -slt -tudf " + shell_quote(iso) + " | grep -E '^(Path|Size) = '");
  EXPECT_NE(listing.out.find("Path = photos/trip/beach.jpg\nSize = 50000"), std::string::npos) << listing.out;
  // "holiday notes" is 13 bytes.
  EXPECT_NE(listing.out.find("Path = photos/notes.txt\nSize = 13"), std::string::npos) << listing.out;
}

TEST_F(BurnFilesTest, NothingSelectedOrASourceGoneFailsBeforeTheDisc) {
  RecorderInfo r = add_recorder("dvd-r");
  std::vector<std::string> none;
  DataDiscOptions data;
  BurnOptions burn;
  EXPECT_EQ(JOB_FAILED, burn_files_job(&r, &none, 0, &data, &burn, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("No files were selected.", LOG_ERROR));
  // This path is named but never created.
  std::vector<std::string> gone = {temp_.file("gone")};
  burn.simulate = 1;
  EXPECT_EQ(JOB_FAILED, burn_files_job(&r, &gone, 1, &data, &burn, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("One of the source paths could not be read.", LOG_ERROR)) << rc_.all();
  // Checked after both calls, so it covers the empty selection too.
  EXPECT_EQ(0, disc(r).status) << "nothing was written";
}

}  // namespace

// build-iso and burn-files with sources that are not plain files: FIFOs and devices are refused
// before any work (nothing opens them, nothing waits), links are kept or followed as asked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/shell_command.h"
#include "platform/os/files.h"

namespace {

// Both tests run the command-line program through a shell on a throwaway folder tree and judge it
// by exit status and printed text. The first one feeds it sources and option pairs it must turn
// down, then builds the same folder twice to compare the two treatments of a symbolic link. The
// second builds one image per row of a table and checks the wording and number of warnings about
// altered names. Rows in a table share output paths, so the order of runs and checks matters.
TEST(CliBuildIso, FifosAndDevicesAreRefusedUnopenedAndLinksFollowedOnRequest) {
  TempFolder dir;
  ASSERT_EQ(dir.create("kestrila-cli-sources-"), S_OK);
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("src"));
  { File f; ASSERT_EQ(f.create(dir.file("src/own.txt")), S_OK); ASSERT_EQ(f.write_all("own", 3), S_OK); }
  // The relative target resolves from the link's own folder, so it reaches src/own.txt wherever
  // the temporary folder lies.
  std::filesystem::create_symlink("own.txt", dir.file("src/linked.txt"));
  std::string out = dir.file("out.iso");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"build-iso", "--out", out, dir.file("pipe")},
       dir.file("pipe") + " is a FIFO, socket or device: only files and folders can be added"},
      {{"build-iso", "--out", out, "/dev/zero"}, "/dev/zero is a FIFO, socket or device: only files and folders can be added"},
      {{"build-iso", "--out", out, "--boot", dir.file("pipe"), dir.file("src")},
       "--boot " + dir.file("pipe") + " is not a file that can be read"},
      {{"burn-files", "--virtual-recorder", "dvd+r:" + dir.file("rec"), dir.file("pipe")},
       dir.file("pipe") + " is a FIFO, socket or device: only files and folders can be added"},
      {{"build-iso", "--out", "-", "--json", dir.file("src")},
       "--json prints its result on standard output, which --out - fills with the image"},
  };
  for (const Case& c : cases) {
    // Opening a FIFO that has no writer blocks, and /dev/zero never ends. With the timeout, such a
    // run ends with status 124 and fails the check for 64 instead of hanging the test.
    CommandResult r = run_command("timeout 20 " + shell_line(KESTRILA_CLI, c.args));
    EXPECT_EQ(r.exit_code, 64) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // This must come before the next build, which succeeds and writes to the same path.
  EXPECT_FALSE(path_exists(out));

  CommandResult kept = run_command(shell_line(KESTRILA_CLI, {"build-iso", "--out", out, dir.file("src")}));
  EXPECT_EQ(kept.exit_code, 0) << kept.out;
  // Only own.txt counts as a file here: 1 file of 3 bytes. The link adds nothing to either number.
  EXPECT_NE(kept.out.find("Source: 1 files, 3 bytes"), std::string::npos) << kept.out;
  CommandResult followed =
      run_command(shell_line(KESTRILA_CLI, {"build-iso", "--follow-links", "--out", dir.file("f.iso"), dir.file("src")}));
  EXPECT_EQ(followed.exit_code, 0) << followed.out;
  // Followed, the link becomes a second file with the same content, so 3 + 3 = 6 bytes.
  EXPECT_NE(followed.out.find("Source: 2 files, 6 bytes"), std::string::npos) << followed.out;
  // Reading the Joliet tree proves that linked.txt is stored as an entry of its own, beyond what
  // the summary line claims.
  CommandResult listing = run_command("isoinfo -J -f -i " + shell_quote(dir.file("f.iso")));
  EXPECT_EQ(listing.out, "/src\n/src/linked.txt;1\n/src/own.txt;1\n");
}

// Every name a file system cuts or changes is counted in one warning with an example; names every
// file system holds whole give none. The example reads whole, each of its names shortened apart.
TEST(CliBuildIso, CutNamesAreCountedInOneWarning) {
  TempFolder dir;
  ASSERT_EQ(dir.create("kestrila-cli-names-"), S_OK);
  std::filesystem::create_directory(dir.file("src"));
  std::filesystem::create_directory(dir.file("long"));
  std::filesystem::create_directory(dir.file("plain"));
  // 70 + 4 = 74 characters, more than the 62 that the Joliet rows below expect to remain.
  const std::string long_name = std::string(70, 'n') + ".txt";
  // The files stay empty because only their names matter.
  for (const std::string& name : {"src/" + long_name, "src/" + std::string(80, 'm'), std::string("src/short.txt"),
                                  "long/" + std::string(255, 'M'), std::string("plain/a.txt")}) {
    File f;
    ASSERT_EQ(f.create(dir.file(name)), S_OK);
  }
  // Holds the closing quote and opening bracket too, so a row only appends the length. The 255 and
  // 254 character names share these 150 letters, and the printed length alone tells them apart.
  const std::string shortened = std::string(150, 'M') + "...\" (";
  // Long enough to be cut at two points: the rows expect 16 characters in Joliet and 30 in UDF's
  // volume identifier, where Größe and ÄÖÜ must survive intact.
  const std::string label = "Urlaub Sommer 2026 Größe ÄÖÜ very long label text";
  struct Case {
    std::vector<std::string> options;
    std::string warning;  // empty: none
    // Rows that leave out the third value build from this folder.
    std::string source = "src";
  } cases[] = {
      {{}, "2 names were cut or changed to fit the file systems; for example \"" + std::string(80, 'm') + "\" is \"" +
               std::string(62, 'm') + "\" in Joliet."},
      {{"--fs", "iso9660,udf"}, ""},
      {{"--fs", "udf", "--label", std::string(130, 'L')},
       "1 name was cut or changed to fit the file systems; for example the label \"" + std::string(130, 'L') +
           "\" is \"" + std::string(126, 'L') + "\" in UDF."},
      {{"--fs", "iso9660", "--no-rockridge"}, "4 names were cut or changed"},
      {{"--fs", "udf"},
       "1 name was cut or changed to fit the file systems; for example \"" + shortened +
           "255 characters, shortened here) is \"" + shortened + "254 characters, shortened here) in UDF.",
       "long"},
      {{"--fs", "joliet"},
       "1 name was cut or changed to fit the file systems; for example \"" + shortened +
           "255 characters, shortened here) is \"" + std::string(62, 'M') + "\" in Joliet.",
       "long"},
      // A label is counted like a name when any file system written cuts or changes it (ISO 9660's
      // only when no other file system gives readers a label).
      {{"--label", label},
       "1 name was cut or changed to fit the file systems; for example the label \"" + label +
           "\" is \"Urlaub Sommer 20\" in Joliet.",
       "plain"},
      {{"--fs", "udf", "--label", label},
       "1 name was cut or changed to fit the file systems; for example the label \"" + label +
           "\" is \"Urlaub Sommer 2026 Größe ÄÖÜ v\" in UDF's volume identifier.",
       "plain"},
      {{"--fs", "iso9660", "--label", "Holiday 2024"},
       "1 name was cut or changed to fit the file systems; for example the label \"Holiday 2024\" is \"HOLIDAY_2024\" "
       "in ISO 9660.",
       "plain"},
      {{"--label", "Holiday 2024"}, "", "plain"},
  };
  for (const Case& c : cases) {
    // Every row writes the same out.iso, so each run after the first also has to replace an
    // existing image.
    std::vector<std::string> args = {"build-iso", "--out", dir.file("out.iso")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.file(c.source));
    CommandResult r = run_command(shell_line(KESTRILA_CLI, args));
    // An altered name is only a warning, so the build still succeeds.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Searching for an empty string would always match, so these rows check that the phrase is
    // absent instead.
    if (c.warning.empty())
      EXPECT_EQ(r.out.find("cut or changed"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    // First and last match coincide when the phrase occurs once, and both are npos when it is
    // missing; a second warning would make them differ.
    EXPECT_EQ(r.out.find("cut or changed"), r.out.rfind("cut or changed")) << r.out;
  }
}

}  // namespace

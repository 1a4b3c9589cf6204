// A second session built on the first: the last session's namespaces are read back, the new
// session is laid at the next writable address and its directories hold the old files (old
// extents) and the new ones. Checked with isoinfo at the session's address and with 7z on the view
// a drive gives of the last session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "support/fs_test_util.h"
#include "fsi_test_util.h"
#include "platform/imapi2fs/fsi_image.h"
#include "platform/imapi2fs/fsi_import_links.h"
#include "platform/imapi2fs/fsi_session.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "platform/os/files.h"

namespace {

// Trees of nodes become images, images become sectors of one file that plays the disc, and a
// second tree is filled from that file alone. write_at_base puts a session at its own address, and
// file_reader hands the same file to the import, so a session must be written before it is read
// back. Files are then added to the imported tree and it is built again past the first session,
// whose sectors stay in place because old files still point there. Outside tools judge the result.
// The link test at the end needs no disc: it feeds raw path components straight to the decoder.
constexpr uint32_t kGap = 11400 + 150;  // lead-out, lead-in and pre-gap between CD sessions

// Writes every sector of the image at its base into the file.
void write_at_base(const FsiImage& image, int fd) {
  // Works in runs of 64 sectors with a shorter last one: 150 sectors go out as 64, 64 and 22. An
  // ASSERT that fails here returns from this helper only, so the calling test runs on, already
  // marked as failed.
  FsiReader reader;
  std::vector<uint8_t> buffer(64 * 2048);
  for (uint32_t s = 0; s < image.total_sectors; s += 64) {
    uint32_t n = std::min<uint32_t>(64, image.total_sectors - s);
    ASSERT_EQ(fsi_read_sectors(image, reader, s, n, buffer.data()).code, S_OK);
    // Sector s counts from the start of the image, so the base is added for the place on the disc:
    // with base 12550, sector 64 lands at byte 12614 * 2048. Whatever lies between two sessions is
    // not written and reads as zeros.
    ASSERT_EQ(::pwrite(fd, buffer.data(), size_t{n} * 2048, off_t(image.settings.base + s) * 2048),
              ssize_t(n) * 2048);
  }
}

FsiSectorReader file_reader(const std::string& path) {
  // The path is captured by value, so the reader outlives its argument. It opens the file anew on
  // each call and shares no file position with the descriptor that writes the sessions.
  return [path](uint32_t lba, uint32_t count, uint8_t* out) -> HRESULT {
    File f;
    if (HRESULT hr = f.open_read(path); FAILED(hr)) return hr;
    size_t done = 0;
    HRESULT hr = f.read_at(uint64_t{lba} * 2048, out, size_t{count} * 2048, done);
    // A read that runs past the end of the file is filled up with zeros instead of failing: two
    // sectors asked for at the last one give 2048 real bytes and 2048 zeros.
    if (SUCCEEDED(hr) && done < size_t{count} * 2048) std::memset(out + done, 0, size_t{count} * 2048 - done);
    return hr;
  };
}

FsiSettings rock_ridge_keeping_owners(uint32_t file_systems) {
  FsiSettings settings;
  settings.file_systems = file_systems;
  settings.rock_ridge = true;
  settings.keep_owners = true;
  return settings;
}

// Lays out the session over root and writes it at its base into the open disc file.
std::unique_ptr<FsiImage> write_session(std::shared_ptr<FsiNode> root, const FsiSettings& settings, int fd) {
  std::unique_ptr<FsiImage> image;
  EXPECT_EQ(fsi_build_image(root, settings, image), S_OK);
  if (image) write_at_base(*image, fd);
  return image;
}

// The session of the disc file that ends at end, read back into a new root (null when it fails).
std::shared_ptr<FsiNode> import_session(const std::string& disc, uint32_t end, uint32_t* file_systems = nullptr) {
  auto root = std::make_shared<FsiNode>();
  root->is_folder = true;
  uint32_t found = 0, revision = 0;
  HRESULT hr = fsi_read_last_session(file_reader(disc), 0, end, *root, found, revision);
  EXPECT_EQ(hr, S_OK);
  if (file_systems) *file_systems = found;
  return SUCCEEDED(hr) ? root : nullptr;
}

// What xorriso lists of the Rock Ridge tree of the session at base in the disc file.
std::string xorriso_listing(const std::string& disc, uint32_t base) {
  std::string listing;
  EXPECT_EQ(run_tool("xorriso -load sbsector " + std::to_string(base) + " -indev " + shell_quote(disc) +
                         " -find / -exec lsdl 2>/dev/null",
                     &listing),
            0);
  return listing;
}

struct Case {
  // A bit mask: 1 is ISO 9660, 2 Joliet, 4 UDF, so 7 asks for all three. Without bit 4 the
  // revision is 0, which is also what the import must report.
  uint32_t file_systems;
  uint32_t udf_revision;
};

class MultisessionTest : public ::testing::TestWithParam<Case> {};

TEST_P(MultisessionTest, LastSessionListsTheFilesOfBothSessions) {
  const Case c = GetParam();
  TempFolder t;
  ASSERT_EQ(t.create("kestrila-ms-"), S_OK);
  put_file(t.file("one/docs/letter.txt"), "first session letter");
  put_file(t.file("one/photo.jpg"), std::string(70000, 'p'));
  put_file(t.file("two/report.txt"), "second session report");

  // Session 1.
  auto root1 = std::make_shared<FsiNode>();
  root1->is_folder = true;
  FsiNode* docs = fsi_add_child(*root1, "docs", true);
  FsiNode* letter = fsi_add_child(*docs, "letter.txt", false);
  letter->source_path = t.file("one/docs/letter.txt");
  // Sizes are set by hand next to the source path and must equal the bytes put into the file
  // above: 20 for the letter, 21 for the report added later.
  letter->size = 20;
  FsiNode* photo = fsi_add_child(*root1, "photo.jpg", false);
  photo->source_path = t.file("one/photo.jpg");
  photo->size = 70000;
  FsiNode* link = fsi_add_child(*root1, "shortcut", false);  // a link, kept by the UDF side
  link->is_link = true;
  // The odd ".." and "." parts are deliberate input: the text must come back exactly as given, not
  // shortened to a simpler path.
  link->link_target = "../docs/./letter.txt";
  FsiSettings s1;
  s1.file_systems = c.file_systems;
  s1.udf_revision = c.udf_revision;
  s1.volume_name = "FIRST";
  std::unique_ptr<FsiImage> one;
  ASSERT_EQ(fsi_build_image(root1, s1, one), S_OK);
  std::string disc = t.file("disc.img");
  int fd = ::open(disc.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  write_at_base(*one, fd);

  // Session 2: import, add, lay out at the next writable address.
  auto root2 = std::make_shared<FsiNode>();
  root2->is_folder = true;
  uint32_t found = 0, revision = 0;
  // The second tree starts as a bare folder and gets its old files only from the disc, never from
  // root1. This has to come before report.txt is added and the new image is built.
  ASSERT_EQ(fsi_read_last_session(file_reader(disc), 0, one->total_sectors, *root2, found, revision), S_OK);
  EXPECT_EQ(found, c.file_systems);
  EXPECT_EQ(revision, c.file_systems & 4 ? c.udf_revision : 0u);
  FsiNode* kept = fsi_find_child(*root2, "shortcut");
  // The link is expected exactly when UDF was written; in the ISO 9660 and Joliet cases a null
  // here is the right answer.
  ASSERT_EQ(kept != nullptr, (c.file_systems & 4) != 0);
  if (kept) {
    EXPECT_TRUE(kept->is_link);
    EXPECT_EQ(kept->link_target, "../docs/./letter.txt");
  }
  FsiNode* report = fsi_add_child(*root2, "report.txt", false);
  report->source_path = t.file("two/report.txt");
  report->size = 21;
  FsiSettings s2 = s1;
  s2.volume_name = "SECOND";
  // The second session starts 11550 sectors after the first one ends: a first session of 1000
  // sectors gives base 12550. The extents in its directories count from the start of the disc, so
  // they can reach back into the first.
  s2.base = one->total_sectors + kGap;
  std::unique_ptr<FsiImage> two;
  ASSERT_EQ(fsi_build_image(root2, s2, two), S_OK);
  write_at_base(*two, fd);
  ::close(fd);

  if (c.file_systems & 4) {  // udfinfo reads the session that starts at the given block
    std::string info;
    run_tool("udfinfo --startblock=" + std::to_string(s2.base) + " " + shell_quote(disc) +
                 " | grep -E '^(label|numfiles|numdirs)='",
             &info);
    // Four files are the letter, the photo, the report and the link; two folders are the root and
    // docs.
    EXPECT_EQ(info, "label=SECOND\nnumfiles=4\nnumdirs=2\n");
  }
  // A UDF-only disc has nothing for the ISO 9660 readers below, so its case ends here.
  if (!(c.file_systems & 1)) return;
  std::string listing;
  ASSERT_EQ(run_tool("isoinfo -T " + std::to_string(s2.base) + (c.file_systems & 2 ? " -J" : "") + " -f -i " +
                         shell_quote(disc),
                     &listing),
            0)
      << listing;
  // Without Joliet only the exit code of isoinfo counts here; names and contents of that case are
  // checked through 7z below. The link is absent from the Joliet listing.
  if (c.file_systems & 2) {
    EXPECT_EQ(listing, "/docs\n/photo.jpg;1\n/report.txt;1\n/docs/letter.txt;1\n");
    std::string text;
    // The folder record read here belongs to the second session while the bytes lie in the first,
    // so this shows that the old extent was carried over correctly.
    run_tool("isoinfo -T " + std::to_string(s2.base) + " -J -x '/docs/letter.txt;1' -i " + shell_quote(disc), &text);
    EXPECT_EQ(text, "first session letter");
  }

  // The last session's ISO 9660 side as a drive presents it: its volume descriptors where a reader
  // looks first.
  std::string view = t.file("view.img");
  ASSERT_EQ(run_tool("cp --sparse=always " + shell_quote(disc) + " " + shell_quote(view)), 0);
  fd = ::open(view.c_str(), O_RDWR);
  std::vector<uint8_t> sector(2048);
  FsiReader reader;
  // Copies the second session's descriptors, from its own sector 16 on, over those at sector 16 of
  // the disc. The loop ends at the first sector that is no descriptor, so nothing else of the
  // first session is overwritten.
  for (uint32_t s = 16; s <= 256; ++s) {
    ASSERT_EQ(fsi_read_sectors(*two, reader, s, 1, sector.data()).code, S_OK);
    // The identifier follows a type byte, hence the offset of 1. Four characters of "NSR0" cover
    // both NSR02 and NSR03.
    bool descriptor = std::memcmp(sector.data() + 1, "CD001", 5) == 0 || std::memcmp(sector.data() + 1, "BEA01", 5) == 0 ||
                      std::memcmp(sector.data() + 1, "NSR0", 4) == 0 || std::memcmp(sector.data() + 1, "TEA01", 5) == 0;
    if (!descriptor) break;
    ASSERT_EQ(::pwrite(fd, sector.data(), 2048, off_t(s) * 2048), 2048);
  }
  ::close(fd);
  std::string out = t.file("extracted");
  std::string log;
  // The type is forced to ISO, so that a disc that also holds UDF is still read through its ISO
  // 9660 side.
  ASSERT_EQ(run_tool("7z x -y -tiso -o" + shell_quote(out) + " " + shell_quote(view), &log), 0) << log;
  bool joliet = c.file_systems & 2;
  EXPECT_EQ(read_whole(out + (joliet ? "/report.txt" : "/REPORT.TXT")), "second session report");
  EXPECT_EQ(read_whole(out + (joliet ? "/docs/letter.txt" : "/DOCS/LETTER.TXT")), "first session letter");
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70,000 characters.
  EXPECT_TRUE(read_whole(out + (joliet ? "/photo.jpg" : "/PHOTO.JPG")) == std::string(70000, 'p'));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, MultisessionTest,
                         ::testing::Values(Case{7, 0x102}, Case{3, 0}, Case{1, 0}, Case{4, 0x250}));

// A session whose files carry owners, modes (set-id bits too), three times, a hard link and a
// symbolic link, written with owners kept: read back through UDF in every revision, each item has
// them again, and the second session's Rock Ridge tree (isoinfo) shows them.
TEST(AppendedSession, KeepsOwnersModesTimesAndLinks) {
  TempFolder t;
  ASSERT_EQ(t.create("kestrila-ms-attr-"), S_OK);
  put_file(t.file("run.sh"), "#!/bin/sh\n");
  put_file(t.file("new.txt"), "new\n");
  for (uint32_t revision : {0x102u, 0x201u, 0x250u}) {
    SCOPED_TRACE(revision);
    auto root1 = std::make_shared<FsiNode>();
    root1->is_folder = true;
    root1->mode = 040755;
    FsiNode* bin = fsi_add_child(*root1, "bin", true);
    bin->mode = 041775;  // sticky
    bin->uid = 500;
    bin->gid = 600;
    bin->time = 1600000000;
    FsiNode* run = fsi_add_child(*bin, "run.sh", false);
    run->source_path = t.file("run.sh");
    run->size = 10;
    // Octal 0100000 marks a regular file, 02000 is setgid and 0750 the permissions; the checks
    // below mask with 07777 and so expect 02750.
    run->mode = 0102750;  // setgid
    run->uid = 1234;
    run->gid = 99;
    run->time = 1500000000;
    run->accessed = 1500000100;
    run->changed = 1500000200;
    FsiNode* again = fsi_add_child(*root1, "run-again.sh", false);  // another name of run.sh
    again->source_path = run->source_path;
    again->size = run->size;
    again->mode = run->mode;
    again->time = run->time;
    // The second name points at the node of the first, and both must share one data sector. No
    // owner is set on it, yet the listing below expects run.sh's owner for both names.
    again->hard_link = run;
    run->links = 2;
    FsiNode* link = fsi_add_child(*root1, "latest", false);
    link->is_link = true;
    link->link_target = "bin/run.sh";
    link->time = 1400000000;
    FsiSettings s1;
    s1.file_systems = 5;
    s1.rock_ridge = true;
    s1.keep_owners = true;
    s1.udf_revision = revision;
    std::unique_ptr<FsiImage> one;
    ASSERT_EQ(fsi_build_image(root1, s1, one), S_OK);
    ASSERT_EQ(again->data_sector, run->data_sector);
    std::string disc = t.file("disc.img");
    // Each revision reuses the same file, and O_TRUNC clears the previous revision's sessions from
    // it.
    int fd = ::open(disc.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    write_at_base(*one, fd);

    auto root2 = std::make_shared<FsiNode>();
    root2->is_folder = true;
    uint32_t found = 0, read_revision = 0;
    ASSERT_EQ(fsi_read_last_session(file_reader(disc), 0, one->total_sectors, *root2, found, read_revision), S_OK);
    FsiNode* bin2 = fsi_find_child(*root2, "bin");
    ASSERT_NE(bin2, nullptr);
    FsiNode* run2 = fsi_find_child(*bin2, "run.sh");
    FsiNode* again2 = fsi_find_child(*root2, "run-again.sh");
    FsiNode* link2 = fsi_find_child(*root2, "latest");
    ASSERT_TRUE(run2 && again2 && link2);
    EXPECT_EQ(bin2->mode & 07777, 01775u);
    EXPECT_EQ(bin2->uid, 500u);
    EXPECT_EQ(bin2->time, 1600000000);
    EXPECT_EQ(run2->mode & 07777, 02750u);
    EXPECT_EQ(run2->uid, 1234u);
    EXPECT_EQ(run2->gid, 99u);
    EXPECT_EQ(run2->time, 1500000000);
    EXPECT_EQ(run2->accessed, 1500000100);
    EXPECT_EQ(run2->changed, 1500000200);
    EXPECT_EQ(run2->links, 2u);
    // Compares pointers, not contents: the import must recognise run.sh as the first name and tie
    // the other to that very node.
    EXPECT_EQ(again2->hard_link, run2);
    EXPECT_EQ(again2->old_sector, run2->old_sector);
    EXPECT_TRUE(link2->is_link);
    EXPECT_EQ(link2->link_target, "bin/run.sh");

    FsiNode* added = fsi_add_child(*root2, "new.txt", false);
    added->source_path = t.file("new.txt");
    added->size = 4;
    added->mode = 0100600;
    FsiSettings s2 = s1;
    s2.base = one->total_sectors + kGap;
    std::unique_ptr<FsiImage> two;
    ASSERT_EQ(fsi_build_image(root2, s2, two), S_OK);
    write_at_base(*two, fd);
    ::close(fd);
    std::string listing;
    ASSERT_EQ(run_tool("isoinfo -T " + std::to_string(s2.base) + " -R -l -i " + shell_quote(disc), &listing), 0);
    // Builds isoinfo's extent column, the number padded to 7 places: sector 300 gives four spaces
    // before it. The sector comes from the first session's tree, so a match proves the second
    // session reuses the old data.
    const std::string extent = "[" + std::string(7 - std::to_string(run->data_sector).size(), ' ') +
                               std::to_string(run->data_sector) + " 00]  ";
    // isoinfo shows owners in octal and no set-id or sticky bits
    EXPECT_NE(listing.find("-rwxr-x---   2 2322  143              10 Jul 14 2017 " + extent + "run-again.sh"),
              std::string::npos) << listing;
    EXPECT_NE(listing.find("-rwxr-x---   2 2322  143              10 Jul 14 2017 " + extent + "run.sh"),
              std::string::npos) << listing;
    EXPECT_NE(listing.find("drwxrwxr-x   2  764 1130"), std::string::npos) << listing;
    EXPECT_NE(listing.find("-rw-------   1    0    0               4 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("latest -> bin/run.sh"), std::string::npos) << listing;
  }
}

// A session with Rock Ridge and no UDF (ISO 9660 alone and with Joliet): read back, its long
// names (one past a record's room, in continuation areas), modes, owners, times, a hard link and
// symbolic links (one whose target fills a continuation area) are in the new session's tree again,
// and the second session's Rock Ridge tree (xorriso) shows them.
TEST(AppendedSession, RockRidgeWithoutUdfKeepsNamesModesAndLinks) {
  TempFolder t;
  ASSERT_EQ(t.create("kestrila-ms-rr-"), S_OK);
  put_file(t.file("run.sh"), "#!/bin/sh\n");
  put_file(t.file("new.txt"), "new\n");
  const std::string folder_name = "A folder whose name is longer than the sixty-four characters of Joliet";
  const std::string long_name = std::string(200, 'n') + " long.txt";
  std::string far_target = "/far";
  while (far_target.size() < 1000)  // readers take link texts up to 1,024 bytes
    far_target += "/component" + std::to_string(far_target.size());
  for (uint32_t file_systems : {1u, 3u}) {
    SCOPED_TRACE(file_systems);
    auto root1 = std::make_shared<FsiNode>();
    root1->is_folder = true;
    root1->mode = 040755;
    FsiNode* folder = fsi_add_child(*root1, folder_name, true);
    folder->mode = 040750;
    folder->uid = 500;
    folder->gid = 600;
    folder->time = 1600000000;
    FsiNode* run = fsi_add_child(*folder, "run.sh", false);
    run->source_path = t.file("run.sh");
    run->size = 10;
    run->mode = 0100755;
    run->uid = 1234;
    run->gid = 99;
    run->time = 1500000000;
    run->accessed = 1500000100;
    run->changed = 1500000200;
    FsiNode* secret = fsi_add_child(*folder, long_name, false);
    secret->source_path = t.file("run.sh");
    secret->size = 10;
    secret->mode = 0100600;
    FsiNode* again = fsi_add_child(*root1, "run-again.sh", false);
    again->source_path = run->source_path;
    again->size = run->size;
    again->mode = run->mode;
    again->time = run->time;
    again->hard_link = run;
    run->links = 2;
    FsiNode* latest = fsi_add_child(*root1, "latest", false);
    latest->is_link = true;
    latest->link_target = folder_name + "/run.sh";
    FsiNode* up = fsi_add_child(*folder, "up", false);
    up->is_link = true;
    up->link_target = "../etc/./passwd";
    FsiNode* far = fsi_add_child(*root1, "far", false);
    far->is_link = true;
    far->link_target = far_target;
    const FsiSettings s1 = rock_ridge_keeping_owners(file_systems);
    std::string disc = t.file("disc.img");
    int fd = ::open(disc.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    auto one = write_session(root1, s1, fd);
    ASSERT_TRUE(one);
    uint32_t found = 0;
    auto root2 = import_session(disc, one->total_sectors, &found);
    ASSERT_TRUE(root2);
    EXPECT_EQ(found, file_systems);
    EXPECT_EQ(root2->mode & 07777, 0755u);
    FsiNode* folder2 = fsi_find_child(*root2, folder_name);
    ASSERT_NE(folder2, nullptr);
    FsiNode* run2 = fsi_find_child(*folder2, "run.sh");
    FsiNode* secret2 = fsi_find_child(*folder2, long_name);
    FsiNode* up2 = fsi_find_child(*folder2, "up");
    FsiNode* again2 = fsi_find_child(*root2, "run-again.sh");
    FsiNode* latest2 = fsi_find_child(*root2, "latest");
    FsiNode* far2 = fsi_find_child(*root2, "far");
    ASSERT_TRUE(run2 && secret2 && up2 && again2 && latest2 && far2);
    EXPECT_EQ(folder2->mode & 07777, 0750u);
    EXPECT_EQ(folder2->uid, 500u);
    EXPECT_EQ(folder2->gid, 600u);
    EXPECT_EQ(folder2->time, 1600000000);
    EXPECT_EQ(run2->mode & 07777, 0755u);
    EXPECT_EQ(run2->uid, 1234u);
    EXPECT_EQ(run2->gid, 99u);
    EXPECT_EQ(run2->time, 1500000000);
    EXPECT_EQ(run2->accessed, 1500000100);
    EXPECT_EQ(run2->changed, 1500000200);
    EXPECT_EQ(run2->links, 2u);
    EXPECT_EQ(again2->hard_link, run2);
    EXPECT_EQ(again2->old_sector, run2->old_sector);
    EXPECT_EQ(secret2->mode & 07777, 0600u);
    EXPECT_TRUE(secret2->imported);
    EXPECT_EQ(secret2->size, 10u);
    EXPECT_TRUE(latest2->is_link);
    EXPECT_EQ(latest2->link_target, folder_name + "/run.sh");
    EXPECT_EQ(up2->link_target, "../etc/./passwd");
    EXPECT_EQ(far2->link_target, far_target);

    FsiNode* added = fsi_add_child(*root2, "new.txt", false);
    added->source_path = t.file("new.txt");
    added->size = 4;
    added->mode = 0100644;
    FsiSettings s2 = s1;
    s2.base = one->total_sectors + kGap;
    ASSERT_TRUE(write_session(root2, s2, fd));
    ::close(fd);
    const std::string listing = xorriso_listing(disc, s2.base);
    for (const std::string& line :
         std::vector<std::string>{"drwxr-x---    1 500      600", "-rwxr-xr-x    1 1234     99             10 Jul 14  2017",
          "-rw-------    1 0        0", "/" + long_name + "'", "'/latest' -> '" + folder_name + "/run.sh'",
          "/up' -> '../etc/./passwd'", "'/far' -> '" + far_target + "'", "/new.txt'"})
      EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  }
}

// A session of ISO 9660 with Rock Ridge whose tree is deeper than ISO 9660 allows: the import
// follows the moved folders back to their places (the folder they were moved to is not imported),
// and the next session, moved again, reads as the same deep tree.
TEST(AppendedSession, DeepFoldersComeBackToTheirPlaces) {
  TempFolder t;
  ASSERT_EQ(t.create("kestrila-ms-deep-"), S_OK);
  put_file(t.file("deep.txt"), "at the bottom\n");
  auto root1 = std::make_shared<FsiNode>();
  root1->is_folder = true;
  FsiNode* folder = root1.get();
  std::string path;
  auto name = [](int level) { return std::string(1, 'l').append(std::to_string(level)); };
  for (int level = 1; level <= 12; ++level) {
    folder = fsi_add_child(*folder, name(level), true);
    folder->mode = level == 10 ? 040700 : 040755;
    path.append("/").append(name(level));
  }
  FsiNode* deep = fsi_add_child(*folder, "deep.txt", false);
  deep->source_path = t.file("deep.txt");
  deep->size = 14;
  const FsiSettings s1 = rock_ridge_keeping_owners(FsiFileSystemISO9660);
  std::string disc = t.file("disc.img");
  int fd = ::open(disc.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  auto one = write_session(root1, s1, fd);
  ASSERT_TRUE(one);
  auto root2 = import_session(disc, one->total_sectors);
  ASSERT_TRUE(root2);
  ASSERT_EQ(root2->children.size(), 1u) << "only l1, not the folder of moved folders";
  FsiNode* at = root2.get();
  for (int level = 1; level <= 12 && at; ++level) {
    at = fsi_find_child(*at, name(level));
    if (at && level == 10) {
      EXPECT_EQ(at->mode & 07777, 0700u);
    }
  }
  ASSERT_NE(at, nullptr);
  ASSERT_EQ(at->children.size(), 1u);
  EXPECT_EQ(at->children[0]->name, "deep.txt");
  EXPECT_EQ(at->children[0]->old_sector, deep->data_sector);

  FsiSettings s2 = s1;
  s2.base = one->total_sectors + kGap;
  ASSERT_TRUE(write_session(root2, s2, fd));
  ::close(fd);
  const std::string listing = xorriso_listing(disc, s2.base);
  EXPECT_NE(listing.find("drwx------    1 0        0               0 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("'" + path + "/deep.txt'"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/.rr_moved/"), std::string::npos) << listing;
}

TEST(ImportedLinks, PathComponentsGiveTheLinkTextOrAreRefused) {
  using namespace std::string_literals;
  struct Case {
    // Each component is a kind, a name length, two more bytes, then the name, led by 8 for one
    // byte a character or 16 for two. In the first case kind 1 gives "/", kind 5 with length 4
    // gives "etc" and kind 3 gives "..". The s suffix keeps the zero bytes, and "etc" is a
    // separate literal because its "e" would otherwise extend the hex escape.
    std::string components;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"\x01\0\0\0\x05\x04\0\0\x08" "etc\x03\0\0\0"s, "/etc/.."},
      {"\x05\x05\0\0\x10\x00\xE9\x20\xAC"s, "\u00E9\u20AC"},
      {"\x05\x09\0\0\x08" "etc"s, nullptr},          // a name past the end
      {"\x05\x02\0"s, nullptr},                          // a cut component
      {"\x07\0\0\0"s, nullptr},                          // an unknown kind
      {"\x05\x02\0\0\x08/"s, nullptr},                  // a separator in a name
      {""s, nullptr},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(fsi_link_text(c.components, text), c.text != nullptr) << c.components.size();
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
  }
}

}  // namespace

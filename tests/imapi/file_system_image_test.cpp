// The decisions of build_file_system_image: file systems, the 4 GB rule, UDF revision, label,
// folders and their contents, sources that cannot be read, cancel, space; and the Build ISO job's
// data and Blu-ray routes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/fs_test_util.h"
#include "imapi/file_system_image.h"
#include "jobs/jobs.h"
#include "platform/com/com_ptr.h"
#include "platform/os/files.h"

namespace {

// Captures what a build reports through its JobContext, so a test can compare the exact log lines
// and progress texts and can cancel at a chosen moment. The context holds the address of this
// object and of its cancel flag, so a Log has to stay in place and outlive the build that was
// given its ctx.
struct Log {
  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::string> progress;
  std::atomic<int> cancel{0};
  // While this is empty no progress text cancels the build.
  std::string cancel_at;  // progress text that sets the cancel flag
  JobContext ctx;

  Log() {
    ctx.user_data = this;
    ctx.cancel_flag = &cancel;
    // The callbacks are lambdas without captures, so that they convert to plain function pointers;
    // the Log they belong to comes back to them through user_data.
    ctx.log = [](void* u, int level, const char* text) { static_cast<Log*>(u)->lines.emplace_back(level, text); };
    ctx.progress = [](void* u, int, double, int, int, const char* text) {
      auto* self = static_cast<Log*>(u);
      self->progress.push_back(text);
      // The flag is set from inside the progress call, while the build is still running, so the
      // build has to notice it by itself at a later check. The text must match in full.
      if (!self->cancel_at.empty() && self->cancel_at == text) self->cancel = 1;
    };
  }
  // Matches level and whole text, not a part of it, so a changed word or number in a message makes
  // the calling test fail.
  bool has(int level, const std::string& text) const {
    for (auto& [l, t] : lines)
      if (l == level && t == text) return true;
    return false;
  }
  int errors() const {
    int n = 0;
    // The comparison adds 1 for an error line and 0 for the others.
    for (auto& [l, t] : lines) n += l == LOG_ERROR;
    return n;
  }
  // Joins each line with its level in front, for the failure messages of the assertions.
  std::string all() const {
    std::string out;
    for (auto& [l, t] : lines) out += std::to_string(l) + " " + t + "\n";
    return out;
  }
};

// Gives each test a fresh temporary folder with a small source tree, and one image path that
// successful builds write to. The usual course is build(), which saves the stream, then
// udf_listing() or an outside tool run on the saved image, so that the checks rest on readers
// other than the code under test.
class BuildFileSystemImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, COM's answer for a thread that is already initialised; the
    // fixture does not uninitialise COM between tests.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(folder.create("kestrila-fsimage-"), S_OK);
    put_file(folder.file("photos/a.jpg"), "picture a");
    put_file(folder.file("photos/trip/b.jpg"), "picture b");
    put_file(folder.file("notes.txt"), "notes");
  }
  // Builds and returns the HRESULT; the image goes to image_path when it succeeds.
  HRESULT build(std::vector<std::string> paths, const DataDiscOptions& options, Log& log, LONG* blocks = nullptr) {
    // Nothing is saved when the build fails, so image_path() then still holds the image of an
    // earlier successful build, if there was one. A test that reads the image must assert S_OK
    // first.
    ComPtr<IStream> stream;
    HRESULT hr = build_file_system_image(paths, &options, nullptr, nullptr,
                                         stream.put(), blocks, &log.ctx);
    if (SUCCEEDED(hr)) save(stream.get());
    return hr;
  }
  // Kept apart from build() because gtest's ASSERT macros return without a value and so need a
  // void function. A failed assertion here leaves only save(); build() still returns its own
  // HRESULT.
  void save(IStream* stream) {
    File out;
    ASSERT_EQ(out.create(image_path()), S_OK);
    std::vector<uint8_t> buffer(1 << 20);
    // Copies in pieces of 1 MiB until a read delivers no bytes, so the last piece may be shorter
    // than the buffer.
    for (ULONG got = 0; SUCCEEDED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) && got;)
      ASSERT_EQ(out.write_all(buffer.data(), got), S_OK);
  }
  std::string image_path() { return folder.file("image.iso"); }
  // "path size" lines of the UDF namespace as 7z lists them.
  std::string udf_listing() {
    std::string out;
    // 7z prints a Path line for the archive itself above the dashed line; awk starts after that
    // line, so only entries inside the image remain. Sorting makes the result independent of the
    // order in the image.
    run_tool("7z l -slt -tudf " + shell_quote(image_path()) + " | awk '/^----------/{f=1} f && /^Path = /' | sort", &out);
    return out;
  }

  TempFolder folder;
};

// Each row asks for a set of file systems (1 ISO 9660, 2 Joliet, 4 UDF, 0 automatic) and a UDF
// revision (0 automatic), and names the line the build must log. With a file of 0xFFFFFFFF bytes
// or more the image falls back to UDF alone, even where only ISO 9660 was asked for. The automatic
// revision then becomes 2.50, while an explicit 0x102 is kept.
TEST_F(BuildFileSystemImageTest, AutomaticFileSystemsAndUdfRevision) {
  struct Case {
    uint32_t file_systems, udf_revision;
    uint64_t big;  // size of an added sparse file, 0 for none
    const char* line;
    bool warning;
  } cases[] = {
      {0, 0, 0, "File systems: ISO9660 (Rock Ridge) Joliet UDF 1.02", false},
      {0, 0, 0xFFFFFFFF, "File systems: UDF 2.50", true},
      {1, 0, 5000000000ull, "File systems: UDF 2.50", true},
      {7, 0x102, 0xFFFFFFFF, "File systems: UDF 1.02", true},
      {7, 0x201, 0, "File systems: ISO9660 (Rock Ridge) Joliet UDF 2.01", false},
      {3, 0, 0, "File systems: ISO9660 (Rock Ridge) Joliet ", false},
      {4, 0, 0xFFFFFFFE, "File systems: UDF 1.02", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> paths = {folder.file("photos")};
    if (c.big) {
      // The file is sparse, so gigabytes of nominal size need hardly any disk space.
      put_sparse_file(folder.file("big/movie.mkv"), c.big);
      paths.push_back(folder.file("big"));
    }
    DataDiscOptions options;
    options.file_systems = c.file_systems;
    options.udf_revision = c.udf_revision;
    Log log;
    LONG blocks = 0;
    ComPtr<IStream> stream;
    // Called directly and not through build(), which would write the whole image to disk, several
    // gigabytes in the large cases.
    ASSERT_EQ(build_file_system_image(paths, &options, nullptr, nullptr,
                                      stream.put(), &blocks, &log.ctx),
              S_OK)
        << log.all();
    EXPECT_TRUE(log.has(LOG_INFO, c.line)) << log.all();
    EXPECT_EQ(log.has(LOG_WARNING, "A file is 4 GB or larger: ISO9660/Joliet cannot store it, using UDF only."),
              c.warning)
        << log.all();
    // The block count is widened before the multiplication because the byte size does not fit 32
    // bits: 5,000,000,000 bytes alone take 2,441,407 blocks of 2048.
    EXPECT_GT(uint64_t(blocks) * 2048, c.big);
    // Clears the large file before the next row makes its own; for rows without one, remove_all
    // finds nothing and returns 0.
    std::filesystem::remove_all(folder.file("big"));
  }
}

// A null label and an empty one both give the default volume name. A source written with a
// trailing slash still appears under its folder name, and contents_at_root drops the folder
// itself, so that photos/a.jpg becomes a.jpg.
TEST_F(BuildFileSystemImageTest, LabelFoldersAndContentsAtRoot) {
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    int contents_at_root;
    const char* volume;
    const char* listing;
  } cases[] = {
      {nullptr, {"photos", "notes.txt"}, 0, "KESTRILA",
       "Path = notes.txt\nPath = photos\nPath = photos/a.jpg\nPath = photos/trip\nPath = photos/trip/b.jpg\n"},
      {"", {"photos/"}, 0, "KESTRILA", "Path = photos\nPath = photos/a.jpg\nPath = photos/trip\nPath = photos/trip/b.jpg\n"},
      {"Holiday 2024", {"photos"}, 1, "HOLIDAY_2024", "Path = a.jpg\nPath = trip\nPath = trip/b.jpg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    std::vector<std::string> paths;
    for (auto& p : c.paths) paths.push_back(folder.file(p));
    DataDiscOptions options;
    options.volume_label = c.label;
    options.contents_at_root = c.contents_at_root;
    Log log;
    ASSERT_EQ(build(paths, options, log), S_OK) << log.all();
    EXPECT_EQ(udf_listing(), c.listing);
    std::string info;
    // The volume name is read from the ISO 9660 side, where "Holiday 2024" appears in capitals
    // with an underscore for the space; the listing above comes from the UDF side of the same
    // image.
    run_tool("isoinfo -d -i " + shell_quote(image_path()) + " | grep '^Volume id'", &info);
    EXPECT_EQ(info, std::string("Volume id: ") + c.volume + "\n");
    EXPECT_EQ(log.progress.back(), "Creating file system");
  }
}

// Four builds share one options object, so the sector limit is set only before the last of them;
// set earlier, it would apply to the other builds too.
TEST_F(BuildFileSystemImageTest, FailuresAreLoggedOnceAndCancelIsSilent) {
  DataDiscOptions options;
  Log missing;
  std::vector<std::string> gone = {folder.file("photos"), folder.file("vanished")};
  // ENOENT is 2, which the macro turns into 0x80070002, the code at the end of the expected
  // message.
  EXPECT_EQ(build(gone, options, missing), HRESULT_FROM_WIN32(ENOENT));
  EXPECT_TRUE(missing.has(LOG_ERROR, "Reading \"" + folder.file("vanished") +
                                         "\" failed: No such file or directory (0x80070002)"))
      << missing.all();
  EXPECT_EQ(missing.errors(), 1);

  put_file(folder.file("other/notes.txt"), "other notes");
  Log twice;
  EXPECT_EQ(build({folder.file("notes.txt"), folder.file("other/notes.txt")}, options, twice), IMAPI_E_DUP_NAME);
  EXPECT_EQ(twice.lines.back().second, "Adding \"" + folder.file("other/notes.txt") +
                                           "\" (the image already holds \"/notes.txt\"; only folders of one name join) "
                                           "failed: An item with the same name already exists. (0xC0AAB112)")
      << twice.all();
  EXPECT_EQ(twice.errors(), 1);

  Log cancelled;
  // The flag is raised when the second of three sources is announced, so work remains in which the
  // build can see it. Naming photos twice is no conflict, since folders of one name join.
  cancelled.cancel_at = "Adding notes.txt";
  EXPECT_EQ(build({folder.file("photos"), folder.file("notes.txt"), folder.file("photos")}, options, cancelled), E_ABORT);
  EXPECT_EQ(cancelled.errors(), 0) << cancelled.all();

  Log full;
  // The limit is in sectors of 2048 bytes: 100 allow 204,800 bytes, while the layout needs 281, or
  // 575,488 bytes.
  options.target_sectors = 100;
  EXPECT_EQ(build({folder.file("photos")}, options, full), IMAPI_E_IMAGE_TOO_BIG);
  // The sizes come from laying the image out again without the limit.
  EXPECT_EQ(full.lines.back().second, "Not enough space in the image's target size (281 sectors needed, 100 available).");
  EXPECT_EQ(full.errors(), 1);
}

// A source folder's links are kept as links (UDF symbolic links, left out of ISO 9660 and Joliet),
// its FIFOs and sockets are named and never opened, and the scan counts what the image holds: a
// link to a 5 GB file does not trip the 4 GB rule unless links are followed.
TEST_F(BuildFileSystemImageTest, LinksAndSpecialFilesOfSourcesAreCountedAsStored) {
  put_file(folder.file("mix/own.txt"), "own");
  put_sparse_file(folder.file("elsewhere/huge.bin"), 5000000000ull);
  std::filesystem::create_symlink("own.txt", folder.file("mix/rel"));
  std::filesystem::create_symlink(folder.file("elsewhere/huge.bin"), folder.file("mix/huge"));
  std::filesystem::create_symlink("nowhere", folder.file("mix/dangling"));
  // Points back at its own folder, so a walk that followed it without a check would never end.
  std::filesystem::create_symlink(".", folder.file("mix/up"));
  // Opening a FIFO for reading waits for a writer, and none ever comes here: a build that opened
  // it would hang instead of failing.
  ASSERT_EQ(mkfifo(folder.file("mix/fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = folder.file("mix/sock");
  // Strictly less, so that a zero byte remains after the copied path; the structure was zeroed
  // when it was declared.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the name that bind created, so the socket stays in the
  // folder as a source entry.
  close(sock);

  DataDiscOptions options;
  Log log;
  ASSERT_EQ(build({folder.file("mix")}, options, log), S_OK) << log.all();
  // Only own.txt counts, with its 3 bytes. The four links and the two special files are reported
  // on lines of their own.
  EXPECT_TRUE(log.has(LOG_INFO, "Source: 1 files, 3 bytes")) << log.all();
  EXPECT_TRUE(log.has(LOG_WARNING, "Left out 2 FIFOs, sockets and devices (never read): " + folder.file("mix/fifo") +
                                       ", " + sock_path))
      << log.all();
  EXPECT_TRUE(log.has(LOG_INFO, "File systems: ISO9660 (Rock Ridge) Joliet UDF 1.02")) << log.all();
  EXPECT_TRUE(log.has(LOG_INFO, "Symbolic links: 4, stored as links in Rock Ridge and UDF (Joliet does not show them).")) << log.all();
  // 7-Zip reads no UDF with symbolic links (it opens the ISO 9660 tree instead); pycdlib does.
  std::string links;
  // Entries without an identifier are skipped, and sorting makes the printed list independent of
  // the directory order.
  EXPECT_EQ(run_tool("/usr/bin/python3 -c \"import pycdlib,sys; i=pycdlib.PyCdlib(); i.open(sys.argv[1]); "
                     "print(sorted((c.file_identifier().decode(), c.is_symlink()) "
                     "for c in i.list_children(udf_path='/mix') if c and c.file_identifier()))\" " +
                         shell_quote(image_path()),
                     &links),
            0)
      << links;
  EXPECT_EQ(links, "[('dangling', True), ('huge', True), ('own.txt', False), ('rel', True), ('up', True)]\n");
  std::string iso;
  run_tool("isoinfo -f -i " + shell_quote(image_path()), &iso);
  // The ISO 9660 tree holds the links as Rock Ridge links (empty files to a reader without it).
  EXPECT_EQ(iso, "/MIX\n/MIX/DANGLING.;1\n/MIX/HUGE.;1\n/MIX/OWN.TXT;1\n/MIX/REL.;1\n/MIX/UP.;1\n");

  Log followed;
  // Following turns rel and huge into files: 3 + 3 + 5,000,000,000 bytes is 4.66 GB in 3 files.
  // The dangling link and the one back to its own folder cannot be followed to an end and stay
  // links, hence the 2 below.
  options.follow_links = true;
  // ISO 9660 and Joliet are requested so that the 5 GB file forces the change to UDF only.
  options.file_systems = 3;
  ComPtr<IStream> big;  // not saved: 5 GB
  std::vector<std::string> mix = {folder.file("mix")};
  ASSERT_EQ(build_file_system_image(mix, &options, nullptr, nullptr, big.put(), nullptr, &followed.ctx), S_OK)
      << followed.all();
  EXPECT_TRUE(followed.has(LOG_INFO, "Source: 3 files, 4.66 GB")) << followed.all();
  EXPECT_TRUE(followed.has(LOG_WARNING, "A file is 4 GB or larger: ISO9660/Joliet cannot store it, using UDF only."))
      << followed.all();
  EXPECT_TRUE(followed.has(LOG_INFO, "Symbolic links: 2, stored as links in UDF.")) << followed.all();

  Log iso_only;
  // Without this link three remain, the ones named in the warning. The options still ask for file
  // systems 3 from the build above, and with Rock Ridge off neither of the two can store a link.
  std::filesystem::remove(folder.file("mix/huge"));
  options.follow_links = false;
  options.rock_ridge = false;
  ASSERT_EQ(build({folder.file("mix")}, options, iso_only), S_OK) << iso_only.all();
  EXPECT_TRUE(iso_only.has(LOG_INFO, "File systems: ISO9660 Joliet ")) << iso_only.all();
  EXPECT_TRUE(iso_only.has(LOG_WARNING, "Left out 3 symbolic links (ISO9660 and Joliet cannot hold links; Rock Ridge "
                                        "and UDF can): " +
                                            folder.file("mix/dangling") + ", " + folder.file("mix/rel") + ", " +
                                            folder.file("mix/up")))
      << iso_only.all();
}

// Joliet and a boot catalog need the ISO 9660 tree, which carries Rock Ridge unless it is turned
// off: the log names the file systems the image holds and where its links are, as isoinfo reads it.
TEST_F(BuildFileSystemImageTest, FileSystemsLoggedAreThoseTheImageHolds) {
  // The folder holds one file and one link to it; the boot image lies outside, so it enters the
  // image only through the boot option.
  put_file(folder.file("linked/own.txt"), "own");
  std::filesystem::create_symlink("own.txt", folder.file("linked/rel"));
  put_file(folder.file("boot.img"), std::string(2048, 'b'));
  struct Case {
    uint32_t file_systems;
    bool rock_ridge, boot;
    std::string file_systems_line, iso_line, links_line;  // links_line empty: left out
    bool rock_ridge_link;
  } cases[] = {
      {2, true, false, "File systems: ISO9660 (Rock Ridge) Joliet ",
       "ISO9660 is written too: a Joliet disc holds an ISO9660 tree beside its Joliet tree.",
       "Symbolic links: 1, stored as links in Rock Ridge (Joliet does not show them).", true},
      {6, true, false, "File systems: ISO9660 (Rock Ridge) Joliet UDF 1.02",
       "ISO9660 is written too: a Joliet disc holds an ISO9660 tree beside its Joliet tree.",
       "Symbolic links: 1, stored as links in Rock Ridge and UDF (Joliet does not show them).", true},
      {2, false, false, "File systems: ISO9660 Joliet ",
       "ISO9660 is written too: a Joliet disc holds an ISO9660 tree beside its Joliet tree.", "", false},
      {4, true, true, "File systems: ISO9660 (Rock Ridge) UDF 1.02",
       "ISO9660 is written too: the boot catalog is found through its descriptors.",
       "Symbolic links: 1, stored as links in Rock Ridge and UDF.", true},
  };
  // Each row leaves ISO 9660 out of the request, yet the image has it: Joliet brings it in for the
  // first three, the boot image for the last. Links survive wherever Rock Ridge or UDF is present,
  // so only the Joliet row without Rock Ridge loses its link.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_systems_line);
    DataDiscOptions options;
    options.file_systems = c.file_systems;
    options.rock_ridge = c.rock_ridge;
    // The options take a bare pointer to the path, so the string has a name here and lives until
    // the build is done; a temporary would be gone by then.
    const std::string boot = folder.file("boot.img");
    if (c.boot) options.boot_image = boot.c_str();
    Log log;
    ASSERT_EQ(build({folder.file("linked")}, options, log), S_OK) << log.all();
    EXPECT_TRUE(log.has(LOG_INFO, c.file_systems_line)) << log.all();
    EXPECT_TRUE(log.has(LOG_INFO, c.iso_line)) << log.all();
    if (c.links_line.empty())
      EXPECT_TRUE(log.has(LOG_WARNING, "Left out 1 symbolic links (ISO9660 and Joliet cannot hold links; Rock Ridge and "
                                       "UDF can): " + folder.file("linked/rel")))
          << log.all();
    else
      EXPECT_TRUE(log.has(LOG_INFO, c.links_line)) << log.all();
    std::string listing;
    ASSERT_EQ(run_tool("isoinfo -R -l -i " + shell_quote(image_path()), &listing), 0) << listing;
    // With -R isoinfo shows Rock Ridge names and link targets, so the arrow appears just when the
    // tree carries them.
    EXPECT_EQ(listing.find(" rel -> own.txt") != std::string::npos, c.rock_ridge_link) << listing;
  }
  // The counterpart: when ISO 9660 itself was asked for, no line may say that it was added.
  Log plain;
  DataDiscOptions options;
  options.file_systems = 1;
  ASSERT_EQ(build({folder.file("linked")}, options, plain), S_OK) << plain.all();
  for (auto& [level, text] : plain.lines) EXPECT_EQ(text.find("is written too"), std::string::npos) << text;
}

// An ISO 9660 tree deeper than eight levels: Rock Ridge moves its deep folders without a word;
// without Rock Ridge they stay where they are (isoinfo lists them there) and one warning counts
// them, a long path shortened so that it reads whole.
TEST_F(BuildFileSystemImageTest, DeepFoldersWithoutRockRidgeAreCountedInOneWarning) {
  std::string path;  // /bbb/ccc/.../kkk: the root and "deep" make hhh the ninth level
  // Ten nested folders of three letters each. Counting the root as level 1 and deep as 2, ggg is
  // the eighth level, so hhh, iii, jjj and kkk are the four folders in the warning, and hhh is its
  // example.
  for (char c = 'b'; c <= 'k'; ++c) path.append(1, '/').append(3, c);
  put_file(folder.file("deep" + path + "/f.txt"), "deep");
  const std::string warning = "4 folders lie below ISO9660's eight levels and, without Rock Ridge, stay there: "
                              "strict ISO9660 readers may not open them (Joliet and UDF hold any depth); for example ";
  struct Case {
    uint32_t file_systems;
    bool rock_ridge;
    std::string warning;  // empty: none
  } cases[] = {
      {1, true, ""},
      {7, true, ""},
      {1, false, warning + "\"/deep/bbb/ccc/ddd/eee/fff/ggg/hhh\"."},
      {7, false, warning + "\"/deep/bbb/ccc/ddd/eee/fff/ggg/hhh\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_systems) + (c.rock_ridge ? " with Rock Ridge" : ""));
    DataDiscOptions options;
    options.file_systems = c.file_systems;
    options.rock_ridge = c.rock_ridge;
    Log log;
    ASSERT_EQ(build({folder.file("deep")}, options, log), S_OK) << log.all();
    size_t warnings = 0;
    // Counts by a fragment of the text, so a second warning with other wording around it, such as
    // one per folder, would be noticed as well.
    for (auto& [level, text] : log.lines) warnings += text.find("eight levels") != std::string::npos;
    EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u) << log.all();
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.has(LOG_WARNING, c.warning)) << log.all();
    }
    std::string listing;
    ASSERT_EQ(run_tool("isoinfo -l -i " + shell_quote(image_path()) + " | grep '^Directory listing of '", &listing), 0);
    // The folder iii is listed below hhh only when the deep folders stayed in place; Rock Ridge
    // moves them, and this path is then absent.
    EXPECT_EQ(listing.find("/DEEP/BBB/CCC/DDD/EEE/FFF/GGG/HHH/III/") != std::string::npos, !c.rock_ridge) << listing;
  }
  // A path of more than 399 characters keeps its start and says how long it is.
  std::string long_path = "/long";
  // Adds eight levels of 61 characters, slash included, to "/long": 5 + 8 * 61 = 493 characters.
  // The root and long are levels 1 and 2, so the last two folders lie too deep.
  for (int level = 0; level < 8; ++level) long_path.append(1, '/').append(60, static_cast<char>('a' + level));
  put_file(folder.file(long_path.substr(1) + "/g.txt"), "deeper");
  // Cutting the last folder off leaves 493 - 61 = 432 characters, more than 399, so the message
  // must show the first 399 and state the 432.
  const std::string first = long_path.substr(0, long_path.rfind('/'));  // the ninth level
  DataDiscOptions options;
  options.file_systems = 1;
  options.rock_ridge = false;
  Log log;
  ASSERT_EQ(build({folder.file("long")}, options, log), S_OK) << log.all();
  EXPECT_TRUE(log.has(LOG_WARNING, "2 folders lie below ISO9660's eight levels and, without Rock Ridge, stay there: "
                                   "strict ISO9660 readers may not open them (Joliet and UDF hold any depth); for "
                                   "example \"" + first.substr(0, 399) + "...\" (" + std::to_string(first.size()) +
                                   " characters, shortened here)."))
      << log.all();
}

// Runs the whole job three times onto one output path: a Blu-ray folder, a data build that fails
// for space, and a data build that replaces the image. The order matters, since the second build
// needs the first one's image to show that a failure does not touch it.
TEST_F(BuildFileSystemImageTest, BuildIsoJobWritesDataAndBlurayImages) {
  put_file(folder.file("movie/BDMV/index.bdmv"), "INDX0200");
  put_file(folder.file("movie/BDMV/STREAM/00000.m2ts"), std::string(10000, 'v'));
  // The source is the folder that contains BDMV. The job recognises it and puts BDMV at the root
  // of the image, without the movie folder, although the options ask for nothing special.
  std::vector<std::string> bluray = {folder.file("movie")};
  DataDiscOptions options;
  Log log;
  ASSERT_EQ(build_iso_job(bluray, image_path().c_str(), &options, &log.ctx), JOB_OK) << log.all();
  EXPECT_TRUE(log.has(LOG_INFO, "Blu-ray Video (BDMV/AVCHD): UDF 2.50 only.")) << log.all();
  EXPECT_TRUE(log.has(LOG_INFO, "File systems: UDF 2.50")) << log.all();
  EXPECT_EQ(udf_listing(), "Path = BDMV\nPath = BDMV/STREAM\nPath = BDMV/STREAM/00000.m2ts\nPath = BDMV/index.bdmv\n");

  std::vector<std::string> data = {folder.file("photos")};
  Log small;
  options.target_sectors = 100;
  EXPECT_EQ(build_iso_job(data, image_path().c_str(), &options, &small.ctx), JOB_NO_SPACE);
  EXPECT_EQ(udf_listing(), "Path = BDMV\nPath = BDMV/STREAM\nPath = BDMV/STREAM/00000.m2ts\nPath = BDMV/index.bdmv\n")
      << "a build that fails leaves an existing file alone";
  Log ok;
  // Zero means no limit. The options object is the one used for the failing build, so its limit
  // has to be lifted here.
  options.target_sectors = 0;
  ASSERT_EQ(build_iso_job(data, image_path().c_str(), &options, &ok.ctx), JOB_OK) << ok.all();
  EXPECT_EQ(udf_listing(), "Path = photos\nPath = photos/a.jpg\nPath = photos/trip\nPath = photos/trip/b.jpg\n");
}

}  // namespace

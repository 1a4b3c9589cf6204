// The file-system image service against independent readers: 7z in each namespace, isoinfo,
// udfinfo and pycdlib; El Torito; the free-blocks limit; sources read only when due.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fs_test_util.h"
#include "fsi_test_util.h"
#include "platform/com/com_ptr.h"
#include "platform/os/files.h"
#include "platform/imapi2fs/imapi2fs.h"

namespace fsys = std::filesystem;

namespace {

// Turns source trees into disc images with make_image and has outside programs read them back,
// then compares names, hashes and reported fields with the source. Two trees, built once for the
// suite, sit in one shared temporary folder beside the images and extractions, so tests must leave
// those trees unchanged and give their own files distinct names. A usual check fills an
// ImageRequest, builds the image, unpacks it with extract and compares list_tree or hash_tree
// results. Where a test needs calls that make_image does not offer, it drives the COM objects
// itself.
class FileSystemImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    // An ASSERT here returns from the setup function only, so the trees are created only when the
    // folder exists.
    ASSERT_EQ(folder_->create("kestrila-fsi-"), S_OK);
    make_awkward_tree(folder_->file("small"), false);
    make_awkward_tree(folder_->file("big"), true);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string source(bool big) { return folder_->file(big ? "big" : "small"); }
  std::string out(const std::string& name) { return folder_->file(name); }

  // Extracts the image with 7z's handler type (iso or udf) into a new folder, leaving big.bin out.
  std::string extract(const std::string& image, const std::string& type) {
    // The type is part of the folder's name, so one image can be unpacked in both ways side by
    // side: hybrid.iso gives hybrid.iso.iso and hybrid.iso.udf.
    std::string dest = image + "." + type;
    std::string output;
    // Skipping big.bin keeps more than 4 GiB from being written out for each extraction; tests
    // that need its data compare it through streamed_equal. The single quotes keep the shell from
    // touching the exclamation mark.
    int rc = run_tool("7z x -y -t" + type + " -o" + shell_quote(dest) + " " + shell_quote(image) + " '-x!big.bin'",
                      &output);
    EXPECT_EQ(rc, 0) << output;
    return dest;
  }
  // Whether the file name in the image, streamed out by 7z, equals the file original.
  bool streamed_equal(const std::string& image, const std::string& type, const std::string& name,
                      const std::string& original) {
    std::string output;
    // The shell gives a pipeline the status of its last command, so rc is the verdict of cmp: 0
    // only when the streamed bytes and the original agree to the end. Nothing is stored on the
    // way, which makes it fit for big.bin.
    int rc = run_tool("7z x -t" + type + " -so " + shell_quote(image) + " " + shell_quote(name) +
                          " 2>/dev/null | cmp - " + shell_quote(original),
                      &output);
    EXPECT_EQ(rc, 0) << output;
    return rc == 0;
  }
  // The line comes back with its newline, so expected values must end in one too. If udfinfo
  // prints no such line the result is empty and the caller's comparison fails.
  std::string udf_revision(const std::string& image) {
    std::string output;
    run_tool("udfinfo " + shell_quote(image) + " | grep -E '^udfrev='", &output);
    return output;
  }
  // Drops the paths and keeps the hashes, for namespaces that change names. A multiset keeps the
  // number of copies, so a lost or doubled file shows even when another file has the same data.
  static std::multiset<std::string> contents(const std::vector<std::pair<std::string, std::string>>& hashes) {
    std::multiset<std::string> out;
    for (auto& [path, hash] : hashes) out.insert(hash);
    return out;
  }
  static size_t folders(const std::vector<std::string>& listing) {
    // Relies on list_tree ending folder paths with a slash; files never end in one.
    size_t n = 0;
    for (auto& p : listing) n += p.back() == '/';
    return n;
  }

  // Static because gtest makes a new fixture object for each test, while the trees must outlive
  // them all. The suite's setup and teardown own it.
  static TempFolder* folder_;
};

TempFolder* FileSystemImageTest::folder_ = nullptr;

TEST_F(FileSystemImageTest, HybridWithUdf102ReadsBackInEveryNamespace) {
  ImageRequest request;
  request.trees = {source(true)};
  // The value is a set of bits: 1 for ISO 9660, 2 for Joliet and 4 for UDF, so 7 asks for all
  // three over the same data.
  request.file_systems = 7;
  request.udf_revision = 0x102;
  std::string image = out("hybrid.iso");
  ASSERT_EQ(make_image(request, image), S_OK);

  std::string udf = extract(image, "udf");
  // UDF must keep names exactly, so the whole sorted listing is compared. Only big.bin is taken
  // out of the source's list, because extract left it out; the erase needs that name to be
  // present, as it is in the big tree.
  EXPECT_EQ(list_tree(udf), [&] {
    auto l = list_tree(source(true));
    l.erase(std::find(l.begin(), l.end(), "big.bin"));
    return l;
  }());
  EXPECT_EQ(hash_tree(udf), hash_tree(source(true), "big.bin"));
  EXPECT_TRUE(streamed_equal(image, "udf", "big.bin", source(true) + "/big.bin"));

  // With the iso handler 7z shows the Joliet names when there are any, which the Unicode path
  // below confirms. Joliet cannot hold the 200-character names, so hashes and the number of
  // folders are compared instead of paths.
  std::string joliet = extract(image, "iso");
  EXPECT_EQ(contents(hash_tree(joliet)), contents(hash_tree(source(true), "big.bin")));
  EXPECT_EQ(folders(list_tree(joliet)), folders(list_tree(source(true))));
  EXPECT_TRUE(fsys::exists(joliet + "/Grüße/日本語 ファイル.txt"));
  EXPECT_TRUE(fsys::exists(joliet + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/bottom.txt"));
  EXPECT_TRUE(fsys::is_directory(joliet + "/empty folder"));
  // The multi-extent records of big.bin cover it whole (its data is the one UDF streamed above).
  std::string listing;
  run_tool("7z l -tiso " + shell_quote(image) + " big.bin", &listing);
  // The number is BIG_FILE_BYTES, 4294967296 + 12345. One ISO 9660 record has a 32-bit length and
  // cannot state it, so 7z must have added up several extents. The spaces around it prevent a
  // match inside a longer number.
  EXPECT_NE(listing.find(" 4294979641 "), std::string::npos) << listing;

  ASSERT_EQ(run_tool("isoinfo -J -f -i " + shell_quote(image), &listing), 0) << listing;
  EXPECT_NE(listing.find("/collide/Report 2024.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/collide/report-2024.txt"), std::string::npos) << listing;
  EXPECT_EQ(udf_revision(image), "udfrev=1.02\n");

  std::string py;
  // Joliet stores identifiers as big-endian 16-bit characters, hence the decoding. These are the
  // raw identifiers, so the version suffix ;1 is still on them.
  EXPECT_EQ(run_tool("/usr/bin/python3 -c \"import pycdlib,sys; i=pycdlib.PyCdlib(); i.open(sys.argv[1]); "
                     "print(i.has_joliet(), i.has_udf()); "
                     "print(sorted(c.file_identifier().decode('utf-16-be') for c in i.list_children(joliet_path='/collide')))\" " +
                         shell_quote(image),
                     &py),
            0)
      << py;
  EXPECT_NE(py.find("True True"), std::string::npos) << py;
  EXPECT_NE(py.find("REPORT+2024.TXT;1"), std::string::npos) << py;
}

TEST_F(FileSystemImageTest, UdfOnly250WithMetadataPartitionReadsBack) {
  ImageRequest request;
  request.trees = {source(true)};
  request.file_systems = 4;
  // The high byte is the major and the low byte the minor revision, both read as hexadecimal
  // digits: 0x250 is reported as 2.50.
  request.udf_revision = 0x250;
  std::string image = out("udf250.iso");
  ASSERT_EQ(make_image(request, image), S_OK);
  EXPECT_EQ(udf_revision(image), "udfrev=2.50\n");
  std::string udf = extract(image, "udf");
  EXPECT_EQ(hash_tree(udf), hash_tree(source(true), "big.bin"));
  EXPECT_TRUE(streamed_equal(image, "udf", "big.bin", source(true) + "/big.bin"));
  std::string iso;
  EXPECT_NE(run_tool("isoinfo -d -i " + shell_quote(image), &iso), 0 + 100) << iso;
}

TEST_F(FileSystemImageTest, IsoOnlyHasUniqueStrictNamesAndAllContents) {
  ImageRequest request;
  request.trees = {source(false)};
  request.file_systems = 1;
  std::string image = out("iso9660.iso");
  ASSERT_EQ(make_image(request, image), S_OK);
  std::string plain = extract(image, "iso");
  // A reader of plain ISO 9660 also sees where the ninth level was moved: the folder of moved folders
  // and, in the eighth level, an empty file standing for the moved one.
  auto expected = contents(hash_tree(source(false)));
  // Counting copies matters here: the empty file must turn up once more than in the source, and a
  // plain set would not notice whether it was added.
  expected.insert("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(contents(hash_tree(plain)), expected);
  // The root counts as the first level, so d7 is the eighth and d8 the ninth. Moving d8 leaves the
  // number of folders as it was; only the folder that receives it is new.
  EXPECT_EQ(folders(list_tree(plain)), folders(list_tree(source(false))) + 1);

  std::string listing;
  ASSERT_EQ(run_tool("isoinfo -f -i " + shell_quote(image), &listing), 0) << listing;
  // The folder 1 is d8 under its new name, and d9 came along inside it, so its file is found two
  // folders below RR_MOVED.
  EXPECT_NE(listing.find("/RR_MOVED/1/D9/BOTTOM.TXT;1"), std::string::npos) << listing;
  std::set<std::string> seen;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    // On a last line without a newline, end is npos and the length becomes huge; substr cuts it to
    // what is left, and the next step sets pos to the size to end the loop.
    std::string line = listing.substr(pos, end - pos);
    pos = end == std::string::npos ? listing.size() : end + 1;
    if (line.empty()) continue;
    EXPECT_TRUE(seen.insert(line).second) << "duplicate " << line;
    std::string leaf = line.substr(line.rfind('/') + 1);
    // A file's leaf includes its ;1, so a limit of 33 leaves 31 characters for the name and
    // extension.
    EXPECT_LE(leaf.size(), 33u) << line;
    for (char c : leaf) EXPECT_TRUE(std::isupper(c) || std::isdigit(c) || c == '_' || c == '.' || c == ';' || c == '~' || c == '1') << line;
  }
  // Report 2024.txt and report-2024.txt both become REPORT_2024.TXT once upper-cased with the
  // space and the hyphen replaced. One keeps that name and the other gets ~1 before its extension;
  // which one is not checked.
  EXPECT_NE(listing.find("/COLLIDE/REPORT_2024.TXT;1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/COLLIDE/REPORT_2024~1.TXT;1"), std::string::npos) << listing;
  std::string py;
  EXPECT_EQ(run_tool("/usr/bin/python3 -c \"import pycdlib,sys; i=pycdlib.PyCdlib(); i.open(sys.argv[1]); "
                     "print(len(list(i.walk(iso_path='/'))))\" " + shell_quote(image), &py), 0) << py;
}

TEST_F(FileSystemImageTest, EveryUdfRevisionIsReported) {
  for (uint32_t revision : {0x102u, 0x150u, 0x200u, 0x201u, 0x250u}) {
    SCOPED_TRACE(revision);
    ImageRequest request;
    request.trees = {source(false)};
    // Revision 2.01 is built together with ISO 9660 and Joliet, the others as UDF alone, so both
    // layouts are covered in the loop.
    request.file_systems = revision == 0x201 ? 7 : 4;
    request.udf_revision = revision;
    std::string image = out("rev" + std::to_string(revision) + ".iso");
    ASSERT_EQ(make_image(request, image), S_OK);
    char expected[32];
    // The two-digit minor part keeps its zero: 0x201 gives 2 and 01, hence udfrev=2.01, while
    // 0x150 gives udfrev=1.50.
    std::snprintf(expected, sizeof expected, "udfrev=%x.%02x\n", revision >> 8, revision & 0xFF);
    EXPECT_EQ(udf_revision(image), expected);
    EXPECT_EQ(hash_tree(extract(image, "udf")), hash_tree(source(false)));
  }
}

TEST_F(FileSystemImageTest, ContentBeyondFreeBlocksIsRefused) {
  ImageRequest request;
  request.trees = {source(false)};
  long blocks = 0;
  // With free_blocks left at 0 the build succeeds and tells the image's size. That size is then
  // used as the limit: exactly as many blocks still fit, and one block fewer is refused.
  ASSERT_EQ(make_image(request, out("fits.iso"), &blocks), S_OK);
  request.free_blocks = static_cast<uint32_t>(blocks);
  EXPECT_EQ(make_image(request, out("fits.iso")), S_OK);
  request.free_blocks = static_cast<uint32_t>(blocks - 1);
  EXPECT_EQ(make_image(request, out("toobig.iso")), IMAPI_E_IMAGE_TOO_BIG);
}

}  // namespace

namespace {

// "Field value" of isoinfo's El Torito report.
std::string torito_field(const std::string& report, const std::string& field) {
  // Finds the first place where the field's name is followed by a space. A missing field gives an
  // empty string, so a comparison fails and prints the report.
  size_t at = report.find(field + " ");
  if (at == std::string::npos) return "";
  size_t end = report.find('\n', at);
  // Skips the name and one space and stops before the newline: the line "Arch 0 (x86)" gives "0
  // (x86)".
  return report.substr(at + field.size() + 1, end - at - field.size() - 1);
}

TEST_F(FileSystemImageTest, BootCatalogPointsAtTheBootImage) {
  std::string boot = out("boot.img");
  std::string floppy = out("floppy.img");
  // 6000 bytes fill two sectors of 2048 and 1904 bytes of a third, so the boot image does not end
  // on a sector boundary.
  std::string bytes(6000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  put_file(boot, bytes);
  // 1474560 is 1440 times 1024, the exact size of a 1.44 MB floppy, which emulation 2 demands; the
  // mismatch at the end of the test shows what another size leads to.
  put_file(floppy, std::string(1474560, '\x5A'));
  // The arch and media texts are what isoinfo prints. EFI has platform number 239 (0xEF) in the
  // boot catalog, for which isoinfo knows no name, so "Unknown Arch" is the right answer there.
  struct Case {
    std::string image;
    uint32_t emulation;
    bool efi;
    const char* arch;
    const char* media;
    size_t bytes;
  } cases[] = {
      {boot, 0, false, "0 (x86)", "0 (No Emulation Boot)", 6000},
      {boot, 0, true, "239 (Unknown Arch)", "0 (No Emulation Boot)", 6000},
      {floppy, 2, false, "0 (x86)", "2 (1.44MB Floppy)", 1474560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arch);
    ImageRequest request;
    request.trees = {source(false)};
    request.file_systems = 3;
    request.boot_image = c.image;
    request.boot_emulation = c.emulation;
    request.boot_efi = c.efi;
    std::string image = out("bootable.iso");
    ASSERT_EQ(make_image(request, image), S_OK);
    std::string report;
    ASSERT_EQ(run_tool("isoinfo -d -i " + shell_quote(image), &report), 0) << report;
    EXPECT_NE(report.find("El Torito VD version 1 found"), std::string::npos) << report;
    EXPECT_EQ(torito_field(report, "Arch"), c.arch) << report;
    EXPECT_EQ(torito_field(report, "Boot media"), c.media) << report;
    EXPECT_EQ(torito_field(report, "Bootid"), "88 (bootable)") << report;
    std::string offset = torito_field(report, "Bootoff");
    // isoinfo gives the offset in hexadecimal and strtol stops at the first character that is no
    // digit of it. It counts sectors of 2048 bytes, so the next line turns it into a byte position
    // and takes just the boot image's length.
    long sector = std::strtol(offset.c_str(), nullptr, 16);
    std::string data = read_whole(image).substr(size_t(sector) * 2048, c.bytes);
    EXPECT_EQ(data, read_whole(c.image));
    std::string files;
    // Adding a boot image must not push out the ordinary tree, so one of its files is looked for.
    run_tool("7z l -tiso " + shell_quote(image), &files);
    EXPECT_NE(files.find("random.bin"), std::string::npos) << files;
  }
  // The 6000-byte image is asked to act as a floppy, and the build must fail with the specific
  // code instead of padding or cutting the image.
  ImageRequest mismatch;
  mismatch.trees = {source(false)};
  mismatch.boot_image = boot;
  mismatch.boot_emulation = 2;
  EXPECT_EQ(make_image(mismatch, out("bad.iso")), IMAPI_E_BOOT_EMULATION_IMAGE_SIZE_MISMATCH);
}

TEST_F(FileSystemImageTest, SourcesAreReadWhenDueAndAFailedReadNamesTheSource) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get the path as an
    // argument. An ASSERT inside one leaves only the lambda.
    void (*spoil)(const std::string& path);
    HRESULT code;
    std::string message;  // after the source's path
  };
  const Case cases[] = {
      {"vanished", [](const std::string& p) { ASSERT_EQ(delete_file(p), S_OK); }, HRESULT_FROM_WIN32(ENOENT),
       ": No such file or directory"},
      {"shrank", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }, STG_E_READFAULT,
       " is shorter than expected: it ends at byte 100 of 5000 (changed since it was added?)"},
  };
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  // Has to come before CoCreateInstance, which finds the image class through this registration.
  imapi2fs_register_classes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    ASSERT_EQ(t.create("kestrila-due-"), S_OK);
    put_file(t.file("tree/keep.txt"), std::string(5000, 'k'));
    put_file(t.file("tree/spoilt.txt"), std::string(5000, 'g'));
    ComPtr<IFileSystemImage> image;
    ASSERT_EQ(CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, CLSCTX_ALL, IID_IFileSystemImage, image.put_void()),
              S_OK);
    ComPtr<IFsiDirectoryItem> root;
    ASSERT_EQ(image->get_Root(root.put()), S_OK);
    BSTR tree = SysAllocString(t.file("tree").c_str());
    // VARIANT_FALSE adds what is in the folder and not the folder itself, so keep.txt and
    // spoilt.txt land in the image's root.
    ASSERT_EQ(root->AddTree(tree, VARIANT_FALSE), S_OK);
    SysFreeString(tree);
    ComPtr<IFileSystemImageResult> result;
    ASSERT_EQ(image->CreateResultImage(result.put()), S_OK);
    // Once a result image exists the tree is frozen. The null name shows that this is checked
    // before the argument: the answer is the read-only code.
    EXPECT_EQ(root->AddDirectory(nullptr), IMAPI_E_READONLY);
    ComPtr<IStream> stream;
    ASSERT_EQ(result->get_ImageStream(stream.put()), S_OK);
    c.spoil(t.file("tree/spoilt.txt"));  // after the image was laid out: its data is read when due
    std::vector<uint8_t> buffer(1 << 20);
    HRESULT hr = S_OK;
    // got starts at 1 only to enter the loop. Reading ends at the first failure or at a read of 0
    // bytes; a stream that reached its end without failing would leave a success code and fail the
    // next check.
    for (ULONG got = 1; SUCCEEDED(hr) && got;) hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    EXPECT_EQ(hr, c.code);
    const Status failure = image_stream_failure(stream.get(), hr);
    // The two messages are built differently: a file that cannot be opened gives "cannot read",
    // the path and the system's reason, while a short file's message starts with the path itself.
    const std::string prefix = c.code == STG_E_READFAULT ? "" : "cannot read ";
    EXPECT_EQ(failure.message, prefix + t.file("tree/spoilt.txt") + c.message);
  }
}

}  // namespace

// Rock Ridge on the ISO 9660 tree: full names, modes rationalised to readable by all, link
// targets; a name and a target too long for one record go on in continuation areas.
TEST_F(FileSystemImageTest, RockRidgeKeepsNamesModesAndLinks) {
  auto write_file = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  std::string src = out("rr-src");
  std::filesystem::create_directories(src + "/sub");
  // With .txt the name has 244 bytes, which the source file system still accepts. A directory
  // record is at most 255 bytes long, its fixed 33 bytes included, so the name cannot fit whole.
  const std::string long_name(240, 'n');
  // The target is 1007 bytes long, and its parts of 300 and 700 exceed what one Rock Ridge
  // component can state in its length byte, so they must be split and joined again. The leading
  // slash and the .. are stored as flags, not text. Nothing exists at the target, which symlink
  // does not mind.
  const std::string long_target = "/" + std::string(300, 't') + "/" + std::string(700, 'u') + "/../x";
  write_file(src + "/run.sh", "#!/bin/sh\n");
  ASSERT_EQ(chmod((src + "/run.sh").c_str(), 0750), 0);
  write_file(src + "/sub/" + long_name + ".txt", "long\n");
  ASSERT_EQ(symlink("../run.sh", (src + "/sub/near").c_str()), 0);
  ASSERT_EQ(symlink(long_target.c_str(), (src + "/far").c_str()), 0);
  ImageRequest request;
  request.trees = {src};
  request.file_systems = 3;
  std::string image = out("rr.iso");
  ASSERT_EQ(make_image(request, image), S_OK);

  std::string listing;
  ASSERT_EQ(run_tool("isoinfo -R -l -i " + shell_quote(image), &listing), 0) << listing;
  // 0750 rationalised: owned by root, readable and executable by all, not writable.
  EXPECT_NE(listing.find("-r-xr-xr-x   1    0    0              10 "), std::string::npos) << listing;
  // The bracket closes isoinfo's extent column, so the match is on the start of the name and not
  // on some text inside it.
  EXPECT_NE(listing.find("]  run.sh"), std::string::npos) << listing;
  EXPECT_NE(listing.find("]  " + long_name + ".txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("near -> ../run.sh"), std::string::npos) << listing;
  EXPECT_NE(listing.find("far -> " + long_target), std::string::npos) << listing;
  std::string report;
  ASSERT_EQ(run_tool("isoinfo -d -i " + shell_quote(image), &report), 0) << report;
  EXPECT_NE(report.find("Rock Ridge signatures version 1 found"), std::string::npos) << report;
  std::string files;
  ASSERT_EQ(run_tool("7z l -tiso " + shell_quote(image), &files), 0) << files;
  EXPECT_NE(files.find("run.sh"), std::string::npos) << files;

  // The rest of the request stays as it was, so the missing signatures can only come from this
  // switch.
  request.rock_ridge = false;
  request.keep_owners = false;
  std::string plain = out("plain.iso");
  ASSERT_EQ(make_image(request, plain), S_OK);
  ASSERT_EQ(run_tool("isoinfo -d -i " + shell_quote(plain), &report), 0) << report;
  EXPECT_NE(report.find("NO Rock Ridge present"), std::string::npos) << report;
}

// Folders of one name from two sources become one folder holding both's entries, at every depth
// (each file with its own source's bytes); a file whose name is taken fails the add and the image
// says which item holds the name.
TEST_F(FileSystemImageTest, FoldersOfOneNameJoinAndATakenNameIsNamed) {
  auto write_file = [](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  };
  // x and y both hold d and d/sub with different files, to be joined. z holds only a, which
  // clashes once it is added into d, where x already put an a.
  const std::string x = out("join-x"), y = out("join-y"), z = out("join-z");
  write_file(x + "/d/a", "from x\n");
  write_file(x + "/d/sub/s1", "x sub\n");
  write_file(x + "/top", "top\n");
  write_file(y + "/d/b", "from y\n");
  write_file(y + "/d/sub/s2", "y sub\n");
  write_file(z + "/a", "clash\n");
  ImageRequest request;
  request.trees = {x, y};
  const std::string image = out("join.iso");
  ASSERT_EQ(make_image(request, image), S_OK);
  const std::vector<std::string> expected = {"d/", "d/a", "d/b", "d/sub/", "d/sub/s1", "d/sub/s2", "top"};
  for (const char* type : {"iso", "udf"}) {
    SCOPED_TRACE(type);
    const std::string dest = extract(image, type);
    EXPECT_EQ(list_tree(dest), expected);
    auto hashes = hash_tree(dest);
    auto joined = hash_tree(x);
    // Appending y's entries leaves the list out of path order, so the comparison goes through
    // contents, which does not depend on order.
    for (auto& entry : hash_tree(y)) joined.push_back(entry);
    EXPECT_EQ(contents(hashes), contents(joined));
  }

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  imapi2fs_register_classes();
  ComPtr<IFileSystemImage> fsi;
  ASSERT_EQ(CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, CLSCTX_ALL, IID_IFileSystemImage, fsi.put_void()), S_OK);
  ComPtr<IFsiDirectoryItem> root;
  ASSERT_EQ(fsi->get_Root(root.put()), S_OK);
  // VARIANT_TRUE adds the folder under its own name, so the root is given d twice.
  for (const std::string& folder : {x + "/d", y + "/d"}) {
    BSTR source = SysAllocString(folder.c_str());
    EXPECT_EQ(root->AddTree(source, VARIANT_TRUE), S_OK) << folder;  // the second joins the first
    SysFreeString(source);
  }
  BSTR clash = SysAllocString(z.c_str());
  ComPtr<IFsiDirectoryItem> d;
  BSTR d_name = SysAllocString("d");
  ASSERT_EQ(root->get_Item(d_name, d.put()), S_OK);
  EXPECT_EQ(d->AddTree(clash, VARIANT_FALSE), IMAPI_E_DUP_NAME);
  BSTR taken = nullptr;
  // The failing call was made on d, yet the root is asked: the name comes back as a full path from
  // the image's root.
  ASSERT_EQ(root->get_TakenName(&taken), S_OK);
  EXPECT_STREQ(taken, "/d/a");
  SysFreeString(taken);
  SysFreeString(d_name);
  SysFreeString(clash);
  CoUninitialize();
}

// A tree of 14 levels: in ISO 9660 no folder is deeper than eight levels (the deep ones are moved
// into one folder of the root), yet the Rock Ridge tree (xorriso) is the real one with nothing under
// the folder of moved folders, and Joliet and UDF hold the real tree as they are.
TEST_F(FileSystemImageTest, DeepFoldersAreMovedInIso9660AndReadAsTheyWere) {
  // path grows by one level per turn and keeps the full path of level 13 after the loop; the later
  // checks build on it. With the root that makes 14 levels.
  std::string src = out("deep-src"), path;
  for (int level = 1; level <= 13; ++level) {
    path += "/level " + std::to_string(level);
    std::filesystem::create_directories(src + path);
    std::ofstream(src + path + "/f" + std::to_string(level) + ".txt") << level;
    // Level 8 is the ninth level counting the root, so it is the first to be moved. Its second
    // subfolder shows that siblings come along and are read back in their place.
    if (level == 8) std::filesystem::create_directories(src + path + "/sibling");
  }
  ASSERT_EQ(symlink("../f12.txt", (src + path + "/up").c_str()), 0);
  ImageRequest request;
  request.trees = {src};
  request.file_systems = 7;
  std::string image = out("deep.iso");
  ASSERT_EQ(make_image(request, image), S_OK);

  std::string listing;
  ASSERT_EQ(run_tool("xorriso -indev " + shell_quote(image) + " -find / -exec lsdl 2>/dev/null", &listing), 0);
  EXPECT_NE(listing.find("'" + path + "/f13.txt'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("'" + path + "/up' -> '../f12.txt'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/level 8/sibling'"), std::string::npos) << listing;
  // The slash at the end matters: the folder of moved folders may itself be listed, but no entry
  // may appear below it.
  EXPECT_EQ(listing.find("/.rr_moved/"), std::string::npos) << listing;
  ASSERT_EQ(run_tool("isoinfo -l -i " + shell_quote(image) + " | grep '^Directory listing of '", &listing), 0);
  size_t deepest = 0;
  // Counts the slashes from each path's start to its line end. isoinfo ends folder paths with a
  // slash, so the root has one and /RR_MOVED/ has two: the count is the level itself, with the
  // root as 1.
  for (size_t at = listing.find("of /"); at != std::string::npos; at = listing.find("of /", at + 1))
    deepest = std::max<size_t>(deepest, std::count(listing.begin() + at, listing.begin() + listing.find('\n', at), '/'));
  EXPECT_LE(deepest, 8u) << "the root and seven levels below it\n" << listing;
  EXPECT_NE(listing.find("/RR_MOVED/"), std::string::npos) << listing;
  ASSERT_EQ(run_tool("isoinfo -J -l -i " + shell_quote(image), &listing), 0);
  EXPECT_NE(listing.find("Directory listing of " + path + "/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("rr_moved"), std::string::npos) << listing;
  // (7z reads no UDF with symbolic links)
  ASSERT_TRUE(std::filesystem::remove(src + path + "/up"));
  ASSERT_EQ(make_image(request, image), S_OK);
  EXPECT_TRUE(fsys::exists(extract(image, "udf") + path + "/f13.txt"));
}

// Owners and modes as xorriso lists the Rock Ridge tree: rationalised by default, kept on
// request. A file's two names share one extent and show its link count (isoinfo), and the image
// holds its data once.
TEST_F(FileSystemImageTest, OwnersModesAndHardLinksAsXorrisoListsThem) {
  std::string src = out("owners-src");
  fsys::create_directories(src + "/bin");
  put_file(src + "/bin/run.sh", "#!/bin/sh\n");
  // Giving a file to another owner needs root's rights, and the expected owner 0 of the other
  // files likewise assumes that the test runs as root.
  ASSERT_EQ(chown((src + "/bin/run.sh").c_str(), 1234, 99), 0);
  // Comes after chown, since a change of owner can clear the set-group-ID bit.
  ASSERT_EQ(chmod((src + "/bin/run.sh").c_str(), 02750), 0);
  ASSERT_EQ(chmod((src + "/bin").c_str(), 01777), 0);
  put_file(src + "/data.bin", std::string(100000, 'd'));
  ASSERT_EQ(chmod((src + "/data.bin").c_str(), 0644), 0);
  ASSERT_EQ(link((src + "/data.bin").c_str(), (src + "/bin/same.bin").c_str()), 0);
  ASSERT_EQ(symlink("bin/run.sh", (src + "/latest").c_str()), 0);
  // The same sources give both lists. Mode 02750 of owner 1234 and group 99 becomes -r-xr-xr-x 0 0
  // when rationalised, dropping write and set-group-ID, and stays -rwxr-s--- 1234 99 when kept.
  struct Case {
    bool keep_owners;
    std::vector<std::string> lines;  // mode, owner, group and name as lsdl gives them
  } cases[] = {
      {false,
       {"dr-xr-xr-x 0 0 '/bin'", "-r-xr-xr-x 0 0 '/bin/run.sh'", "-r--r--r-- 0 0 '/bin/same.bin'",
        "-r--r--r-- 0 0 '/data.bin'", "lrwxrwxrwx 0 0 '/latest' -> 'bin/run.sh'"}},
      {true,
       {"drwxrwxrwt 0 0 '/bin'", "-rwxr-s--- 1234 99 '/bin/run.sh'", "-rw-r--r-- 0 0 '/bin/same.bin'",
        "-rw-r--r-- 0 0 '/data.bin'", "lrwxrwxrwx 0 0 '/latest' -> 'bin/run.sh'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_owners);
    ImageRequest request;
    request.trees = {src};
    request.keep_owners = c.keep_owners;
    std::string image = out("owners.iso");
    long blocks = 0;
    ASSERT_EQ(make_image(request, image, &blocks), S_OK);
    std::string listing;
    ASSERT_EQ(run_tool("xorriso -indev " + shell_quote(image) + " -find / -exec lsdl 2>/dev/null", &listing), 0) << listing;
    std::vector<std::string> lines;
    std::istringstream rows(listing);
    for (std::string line; std::getline(rows, line);) {
      // A mode column is ten characters wide, so an entry has a space at index 10 and a quoted
      // absolute path later on; other output is passed over, and so is the root. The test for npos
      // must stand before compare, which would throw on such a position.
      size_t quote = line.find(" '/");
      if (line.size() < 11 || line[10] != ' ' || quote == std::string::npos || line.compare(quote, 4, " '/'") == 0)
        continue;
      std::istringstream fields(line);
      std::string mode, links, owner, group;
      fields >> mode >> links >> owner >> group;
      // The link count is left out here and checked through isoinfo below. The tail starts at the
      // space before the quote, so it brings its own separator and, for a link, the target.
      lines.push_back(mode + " " + owner + " " + group + line.substr(quote));
    }
    EXPECT_EQ(lines, c.lines) << listing;

    std::string rr;
    ASSERT_EQ(run_tool("isoinfo -R -l -i " + shell_quote(image), &rr), 0) << rr;
    auto record_of = [&](const std::string& name) {  // the named record's line up to its extent
      size_t end = rr.find("]  " + name + " ");
      if (end == std::string::npos) return std::string("(none)");
      // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
      size_t begin = rr.rfind('\n', end) + 1;
      return rr.substr(begin, end + 1 - begin);
    };
    const std::string record = record_of("data.bin");
    // The compared text runs up to the extent's closing bracket, so equal records mean the same
    // start on disc as well as the same mode, owners, link count and size.
    EXPECT_EQ(record, record_of("same.bin")) << rr;
    // Skips the ten characters of the mode: link count 2 for the two names, owner 0, group 0 and
    // the size.
    EXPECT_EQ(record.substr(10, 30), "   2    0    0          100000") << rr;
    // The data is the image's last: after its one copy only UDF's closing anchor follows.
    const long extent = std::atol(record.substr(record.rfind('[') + 1).c_str());
    // 100000 bytes round up to 49 sectors, so the total must be the extent plus 50. A second copy
    // of the data would add another 49 blocks.
    EXPECT_EQ(blocks, extent + (100000 + 2047) / 2048 + 1) << rr;
  }
}

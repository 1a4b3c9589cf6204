// The Burn files job: the file-system image written by the own writer when a simulation or
// overburning is asked, read back from the disc; an empty selection and a vanished source;
// sessions added to open discs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "formats/byte_order.h"
#include "imapi/file_system_image.h"
#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "platform/com/com_ptr.h"
#include "platform/imapi2/drive_commands.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "support/writers_fixture.h"

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class BurnFilesTest : public WriterTest {};

TEST_F(BurnFilesTest, OverburnWritesTheFileSystemImageWithTheOwnWriter) {
  RecorderInfo r = add_recorder("cd-r");
  std::string tree = temp_.file("photos");
  std::filesystem::create_directories(tree + "/trip");
  // Each temporary stream closes at the end of its statement, so the files are complete on disk
  // before the job reads them. The sizes, 50000 and 13 bytes, are looked for in the listing below.
  std::ofstream(tree + "/trip/beach.jpg") << std::string(50000, 'b');
  std::ofstream(tree + "/notes.txt") << "holiday notes";
  std::vector<std::string> paths = {tree};
  DataDiscOptions data;
  data.volume_label = "HOLIDAY";
  BurnOptions burn;
  burn.overburn = 1;
  // Full verification makes the job read the disc back itself, before the test reads it with
  // another tool.
  burn.verify = VERIFY_FULL;
  ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &burn, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("Burning 1 item(s) to " + r.display_name)) << rc_.all();
  EXPECT_TRUE(rc_.logged("File systems: ISO9660 (Rock Ridge) Joliet UDF 1.02")) << rc_.all();
  EXPECT_TRUE(rc_.logged("Verify OK: the disc matches the source exactly.")) << rc_.all();
  std::string iso = path_join(folder(r), "disc-0001.iso");  // ejected; the changer loaded a blank one
  // With only the Path and Size lines left, each file's size directly follows its path, and one
  // search string can check that the two belong together.
  CommandResult listing = run_command("7z l -slt -tudf " + shell_quote(iso) + " | grep -E '^(Path|Size) = '");
  EXPECT_NE(listing.out.find("Path = photos/trip/beach.jpg\nSize = 50000"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("Path = photos/notes.txt\nSize = 13"), std::string::npos) << listing.out;
}

// Both selections are useless in different ways: the first is empty, the second names a path that
// does not exist. The disc is looked at once, at the end, because neither run may have touched it.
TEST_F(BurnFilesTest, NothingSelectedOrASourceGoneFailsBeforeTheDisc) {
  RecorderInfo r = add_recorder("dvd-r");
  std::vector<std::string> none;
  DataDiscOptions data;
  BurnOptions burn;
  EXPECT_EQ(JOB_FAILED, burn_files_job(&r, none, &data, &burn, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("No files were selected.", LOG_ERROR));
  std::vector<std::string> gone = {temp_.file("gone")};
  burn.simulate = 1;
  EXPECT_EQ(JOB_FAILED, burn_files_job(&r, gone, &data, &burn, &rc_.ctx));
  // 0x80070002 is the Windows "file not found" error as an HRESULT; the line carries it together
  // with the system's error text.
  EXPECT_TRUE(rc_.logged("Reading \"" + temp_.file("gone") + "\" failed: No such file or directory (0x80070002)",
                         LOG_ERROR))
      << rc_.all();
  EXPECT_EQ(DiscState::blank, disc(r).status) << "nothing was written";
}

// The previous session of 3,000 files is read with its counts shown, and a cancel given at the
// first count stops the import at its next batch: the job is cancelled and nothing is written.
std::vector<std::string> import_texts;
TEST_F(BurnFilesTest, ImportShowsItsCountsAndStopsOnCancel) {
  RecorderInfo r = add_recorder("dvd+r");
  std::string tree = temp_.file("many");
  std::filesystem::create_directories(tree);
  // The files are empty: their number matters here, since the import has to go through enough
  // entries to report its counts more than once.
  for (int i = 0; i < 3000; ++i) std::ofstream(tree + "/" + std::to_string(i).append(".txt"));
  std::vector<std::string> paths = {tree};
  DataDiscOptions data;
  BurnOptions burn;
  // An open disc that stays in the drive is what the second job needs. Finalizing would leave
  // nothing to append to, and ejecting would take the disc away.
  burn.finalize = 0;
  burn.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &burn, &rc_.ctx)) << rc_.all();
  // A copy, not a reference: it is compared with the disc's state after the cancelled job.
  const VirtualDisc before = disc(r);
  ASSERT_EQ(DiscState::appendable, before.status);

  // Replaces the fixture's progress callback. The lambda captures nothing, so it stores the texts
  // in the vector outside the test and reaches the cancel flag through the user pointer. Texts
  // from other phases are ignored, which keeps the cancel from landing before the import has
  // begun.
  rc_.ctx.progress = [](void* user, int, double, int, int, const char* text) {
    if (std::string(text).rfind("Reading the previous session", 0) != 0) return;
    import_texts.emplace_back(text);
    static_cast<RecordingContext*>(user)->cancel = 1;
  };
  std::filesystem::create_directories(temp_.file("next"));
  std::vector<std::string> next = {temp_.file("next")};
  EXPECT_EQ(JOB_CANCELLED, burn_files_job(&r, next, &data, &burn, &rc_.ctx)) << rc_.all();
  // The flag is raised by the opening text, which has no counts yet. The import still reports at
  // least once more before it notices, and the upper limit of 4 texts shows that it does not go on
  // through all 3,000 files.
  ASSERT_GE(import_texts.size(), 2u);
  EXPECT_EQ(import_texts[0], "Reading the previous session");
  EXPECT_EQ(import_texts[1], "Reading the previous session: 1 folders, 0 files");
  EXPECT_LE(import_texts.size(), 4u) << "stopped at the batch after the cancel: " << import_texts.back();
  EXPECT_FALSE(rc_.logged_part("Importing previous session")) << rc_.all();
  EXPECT_EQ(before.readable_sectors(), disc(r).readable_sectors()) << "nothing written";
  EXPECT_EQ(before.sessions, disc(r).sessions);
}

// A first session left open by the own writer, then read back through the recorder for the next
// one: the imported tree, and the new session placed at the disc's next writable address.
TEST_F(BurnFilesTest, OpenSessionIsImportedThroughTheRecorder) {
  RecorderInfo r = add_recorder("cd-r");
  std::string tree = temp_.file("first");
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/one.txt") << "first run";
  std::vector<std::string> paths = {tree};
  DataDiscOptions data;
  BurnOptions burn;
  // Overburning is what sends this burn to the own writer; the session stays open because finalize
  // is off.
  burn.overburn = 1;
  burn.finalize = 0;
  burn.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &burn, &rc_.ctx)) << rc_.all();
  ASSERT_EQ(DiscState::appendable, disc(r).status) << "appendable";

  // Has to run before CoCreateInstance, which looks up the file system image class.
  imapi2fs_register_classes();
  ComPtr<IDiscRecorder2> recorder;
  ASSERT_EQ(S_OK, open_recorder(r.unique_id, recorder));
  ComPtr<IFileSystemImage> image;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, CLSCTX_ALL, IID_IFileSystemImage,
                                   image.put_void()));
  // The multisession property takes a SAFEARRAY of VARIANTs, here a single one that holds the
  // recorder.
  SAFEARRAY* interfaces = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT item;
  VariantInit(&item);
  item.vt = VT_UNKNOWN;
  // The variant borrows the pointer without a reference of its own, so it is not cleared
  // afterwards; VariantClear would release a reference that belongs to the ComPtr.
  // SafeArrayPutElement copies the variant and adds the array's own reference, which
  // SafeArrayDestroy gives back.
  item.punkVal = recorder.get();
  LONG index = 0;
  ASSERT_EQ(S_OK, SafeArrayPutElement(interfaces, &index, &item));
  ASSERT_EQ(S_OK, image->put_MultisessionInterfaces(interfaces));
  ASSERT_EQ(S_OK, SafeArrayDestroy(interfaces));
  FsiFileSystems imported = FsiFileSystemNone;
  ASSERT_EQ(S_OK, image->ImportFileSystem(&imported));
  // The flags are ISO9660 = 1, Joliet = 2 and UDF = 4, so 7 means that all three were found in the
  // session.
  EXPECT_EQ(7u, static_cast<uint32_t>(imported));
  ComPtr<IFsiDirectoryItem> root;
  ASSERT_EQ(S_OK, image->get_Root(root.put()));
  LONG count = 0;
  ASSERT_EQ(S_OK, root->get_Count(&count));
  EXPECT_EQ(1, count) << "the folder of the first run";
  BSTR name = SysAllocString("first");
  // The name clash shows that the imported folder is a real entry of the new tree. As the call
  // fails, the tree is unchanged when the result image is made.
  EXPECT_EQ(IMAPI_E_DUP_NAME, root->AddDirectory(name));
  SysFreeString(name);
  ComPtr<IFileSystemImageResult> result;
  ASSERT_EQ(S_OK, image->CreateResultImage(result.put()));
  ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, result->get_ImageStream(stream.put()));
  // Sectors 0 to 16. ISO 9660 puts the primary volume descriptor in sector 16, so 17 sectors are
  // just enough to contain it.
  std::vector<uint8_t> pvd(17 * 2048);
  ULONG got = 0;
  ASSERT_EQ(S_OK, stream->Read(pvd.data(), static_cast<ULONG>(pvd.size()), &got));
  LONG blocks = 0;
  ASSERT_EQ(S_OK, result->get_TotalBlocks(&blocks));
  ComPtr<IDiscFormat2Data> writer;
  ASSERT_EQ(S_OK, open_data_writer(recorder.get(), writer));
  LONG next = 0;
  ASSERT_EQ(S_OK, writer->get_NextWritableAddress(&next));
  EXPECT_GT(next, 0);
  // Offset 80 of the descriptor holds the volume space size, little-endian half first. In an
  // appended session it counts from the start of the disc, not of the session: with a next address
  // of 12000 and 400 new blocks it would be 12400.
  EXPECT_EQ(uint32_t(next + blocks), get32le(pvd.data() + 16 * 2048 + 80)) << "volume space ends with the new session";
}

// The 4 GB rule against an imported session: without UDF the build stops; with UDF the session's
// file systems stay and the log names UDF only (the 5 GB file then does not fit the CD's free
// blocks, which the image refuses).
TEST_F(BurnFilesTest, LargeFileAgainstAnImportedSession) {
  // first_session is a set of file system flags: 3 is ISO9660 with Joliet, 7 adds UDF. The second
  // build gets default options in both cases, so the difference in outcome comes from the disc
  // alone.
  struct Case {
    uint32_t first_session;
    HRESULT result;
    const char* line;
  } cases[] = {
      {3, E_INVALIDARG, "A file is 4 GB or larger, but the existing session has no UDF file system. Burn to a new disc instead."},
      {7, IMAPI_E_IMAGE_TOO_BIG, "File systems: UDF 1.02"},
  };
  std::string big = temp_.file("big/movie.mkv");
  std::filesystem::create_directories(temp_.file("big"));
  { std::ofstream(big.c_str()); }
  // Grows the empty file without writing any data, which takes almost no space where the file
  // system supports holes. 5,000,000,000 bytes are above 4 GiB (4,294,967,296) and need 2,441,407
  // sectors, many times what a CD holds.
  std::filesystem::resize_file(big, 5000000000ull);
  // Each case gets its own drive and its own source folder, so no session carries over from one to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RecorderInfo r = add_recorder("cd-r");
    std::string tree = temp_.file("first" + std::to_string(c.first_session));
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/one.txt") << "first run";
    std::vector<std::string> paths = {tree};
    DataDiscOptions data;
    data.file_systems = c.first_session;
    BurnOptions burn;
    burn.overburn = 1;
    burn.finalize = 0;
    burn.eject_when_done = 0;
    ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &burn, &rc_.ctx)) << rc_.all();
    ComPtr<IDiscRecorder2> recorder;
    ASSERT_EQ(S_OK, open_recorder(r.unique_id, recorder));
    ComPtr<IDiscFormat2Data> writer;
    ASSERT_EQ(S_OK, open_data_writer(recorder.get(), writer));
    // The first burn logs its file systems too. Without clearing, its lines could satisfy the
    // checks on the second build.
    rc_.lines.clear();
    DataDiscOptions second;
    std::vector<std::string> more = {temp_.file("big")};
    ComPtr<IStream> stream;
    // Calls the image builder directly instead of the whole job, because the exact HRESULT is what
    // tells the two refusals apart.
    EXPECT_EQ(c.result, build_file_system_image(more, &second, recorder.get(), writer.get(), stream.put(),
                                                nullptr, &rc_.ctx));
    // Each name in the log line is followed by a space, the last one included, so the trailing
    // space belongs to the expected text.
    std::string imported = c.first_session == 3 ? "ISO9660 Joliet " : "ISO9660 Joliet UDF ";
    EXPECT_TRUE(rc_.logged("Appending to existing disc (imported " + imported + ").")) << rc_.all();
    EXPECT_TRUE(rc_.logged(c.line)) << rc_.all();
  }
}

// Two runs onto one CD-R through the data writer, the first left open: the disc holds two sessions
// and a reader of the last one lists the files of both runs.
TEST_F(BurnFilesTest, SecondRunAppendsASessionWithTheFilesOfBoth) {
  RecorderInfo r = add_recorder("cd-r");
  // Both runs use the same drive, and nothing is ejected between them, so the second meets the
  // disc that the first left open.
  for (const char* run : {"first", "second"}) {
    std::string tree = temp_.file(run);
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/" + run + ".txt") << "written by the " << run << " run";
    std::vector<std::string> paths = {tree};
    DataDiscOptions data;
    BurnOptions burn;
    // False for the first run, which leaves the disc open, and true for the second, which closes
    // it.
    burn.finalize = std::string(run) == "second";
    burn.eject_when_done = 0;
    ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &burn, &rc_.ctx)) << rc_.all();
  }
  EXPECT_TRUE(rc_.logged("Appending to existing disc (imported ISO9660 Joliet ).")) << rc_.all();
  VirtualDisc written = disc(r);
  ASSERT_EQ(2u, written.sessions);
  ASSERT_EQ(2u, written.tracks.size());
  std::string iso = path_join(folder(r), written.name + ".iso");
  // The start of the second track is where the second session begins. isoinfo -T reads the volume
  // descriptors from there; without it the first session's directory would be listed.
  std::string session = std::to_string(written.tracks[1].start);
  CommandResult listing = run_command("isoinfo -T " + session + " -J -f -i " + shell_quote(iso));
  EXPECT_EQ("/first\n/second\n/first/first.txt;1\n/second/second.txt;1\n", listing.out);
  // A listing proves only the directory entries. Reading the file through the last session shows
  // that its entry still points at the data written by the first run.
  CommandResult text = run_command("isoinfo -T " + session + " -J -x '/first/first.txt;1' -i " + shell_quote(iso));
  EXPECT_EQ("written by the first run", text.out);
}

// An audio CD left open holds no file system to import: the files go into a data session of its
// own laid out for the session's start (an Enhanced CD), which the readers of the last session
// list, while the audio track keeps its sectors. A data session that cannot be read is never
// passed over that way: the burn fails as before and writes nothing.
TEST_F(BurnFilesTest, AudioOnlyDiscTakesAFreshDataSessionAndUnreadableDataStillFails) {
  RecorderInfo r = add_recorder("cd-r");
  const std::string wav = temp_.file("tone.wav");
  ASSERT_EQ(0, run_command("sox -n -r 44100 -c 2 -b 16 " + shell_quote(wav) + " synth 5 sine 440").exit_code);
  std::vector<std::string> tracks = {wav};
  BurnOptions open_audio;
  open_audio.finalize = false;
  open_audio.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, audio_cd_job(&r, tracks, &open_audio, &rc_.ctx)) << rc_.all();
  const VirtualDisc audio = disc(r);
  ASSERT_EQ(DiscState::appendable, audio.status);
  const std::string bin = path_join(folder(r), audio.name + ".bin");
  const std::vector<uint8_t> audio_sectors = read_file(bin);

  std::string tree = temp_.file("extra");
  std::filesystem::create_directories(tree + "/docs");
  std::ofstream(tree + "/docs/readme.txt") << "data beside the audio";
  std::vector<std::string> paths = {tree};
  DataDiscOptions data;
  BurnOptions burn;
  burn.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &burn, &rc_.ctx)) << rc_.all();
  EXPECT_TRUE(rc_.logged("The disc holds no file system (audio only): the files go into a new data session.")) << rc_.all();
  EXPECT_FALSE(rc_.logged_part("Importing previous session")) << rc_.all();
  const VirtualDisc extra = disc(r);
  ASSERT_EQ(2u, extra.sessions);
  ASSERT_EQ(2u, extra.tracks.size());
  EXPECT_EQ(0, extra.tracks[0].control & 4) << "track 1 stays audio";
  EXPECT_EQ(4, extra.tracks[1].control & 4) << "track 2 holds data";
  const std::string session = std::to_string(extra.tracks[1].start);
  const std::string iso = path_join(folder(r), extra.name + ".iso");
  EXPECT_EQ("/extra\n/extra/docs\n/extra/docs/readme.txt;1\n",
            run_command("isoinfo -T " + session + " -J -f -i " + shell_quote(iso)).out);
  EXPECT_EQ("data beside the audio",
            run_command("isoinfo -T " + session + " -J -x '/extra/docs/readme.txt;1' -i " + shell_quote(iso)).out);
  std::vector<uint8_t> view = read_file(iso);
  ASSERT_GE(view.size(), (size_t{extra.tracks[1].start} + 17) * 2048);
  EXPECT_EQ(0, std::memcmp(view.data() + (size_t{extra.tracks[1].start} + 16) * 2048, "\x01" "CD001", 6))
      << "the volume descriptors start at the session's sector 16";
  // The Rock Ridge tree, from the session alone placed back at its address.
  const std::string alone = temp_.file("session.iso");
  ASSERT_EQ(0, run_command("dd if=" + shell_quote(iso) + " of=" + shell_quote(alone) + " bs=2048 skip=" + session +
                           " status=none")
                   .exit_code);
  EXPECT_NE(std::string::npos, run_command("xorriso -displacement -" + session + " -indev " + shell_quote(alone) +
                                           " -find / -exec lsdl 2>/dev/null")
                                   .out.find("'/extra/docs/readme.txt'"));
  const std::string info =
      run_command("cd-info --no-device-info --no-cddb --cue-file " + shell_quote(path_join(folder(r), extra.name + ".cue"))).out;
  EXPECT_NE(std::string::npos, info.find("CD-Plus/Extra")) << info;
  EXPECT_NE(std::string::npos, info.find("session #2 starts at track  2, LSN: " + session)) << info;
  std::vector<uint8_t> after = read_file(bin);
  ASSERT_GE(after.size(), audio_sectors.size());
  after.resize(audio_sectors.size());
  EXPECT_TRUE(after == audio_sectors) << "the audio session is untouched";

  // An open data CD whose session cannot be read takes nothing.
  RecorderInfo d = add_recorder("cd-r");
  BurnOptions open_data;
  open_data.finalize = false;
  open_data.eject_when_done = 0;
  ASSERT_EQ(JOB_OK, burn_files_job(&d, paths, &data, &open_data, &rc_.ctx)) << rc_.all();
  drive(d)->fault_unreadable(16);
  EXPECT_EQ(JOB_FAILED, burn_files_job(&d, paths, &data, &burn, &rc_.ctx));
  EXPECT_TRUE(rc_.logged_part("Importing previous session failed: A read failed while importing the disc's file system"))
      << rc_.all();
  EXPECT_EQ(1u, disc(d).sessions) << "nothing was written";
}

// A disc whose only session an interrupted burn left unfinished (sectors written, nothing closed)
// takes no session, and the job says what the disc holds instead of calling it empty.
TEST_F(BurnFilesTest, UnfinishedSessionOfAnInterruptedBurnIsNamed) {
  RecorderInfo r = add_recorder("dvd+r");
  {
    // The inner block releases both interfaces before the job opens the same drive.
    ComPtr<IDiscRecorder2> recorder;
    ASSERT_EQ(S_OK, open_recorder(r.unique_id, recorder));
    ComPtr<IDiscRecorder2Ex> ex;
    ASSERT_EQ(S_OK, recorder->QueryInterface(IID_IDiscRecorder2Ex, ex.put_void()));
    std::vector<uint8_t> sectors(32 * 2048, 0x41);
    // Writes 32 sectors from address 0 straight to the drive and sends no close command, which
    // leaves the session as an interrupted burn would.
    ASSERT_TRUE(drive_write10(ex.get(), 0, 32, sectors.data(), 32 * 2048).ok());
  }
  std::string tree = temp_.file("next");
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/next.txt") << "next";
  std::vector<std::string> paths = {tree};
  DataDiscOptions data;
  BurnOptions burn;
  EXPECT_EQ(JOB_UNSUITABLE_DISC, burn_files_job(&r, paths, &data, &burn, &rc_.ctx));
  EXPECT_TRUE(rc_.logged("The disc holds only an unfinished session left by an interrupted burn and no complete one. "
                         "Nothing can be added to it safely.",
                         LOG_ERROR))
      << rc_.all();
  // The track still holds just the 32 sectors written above. at() throws if the disc has no track,
  // so a missing one fails the test as well.
  EXPECT_EQ(32u, disc(r).tracks.at(0).written) << "nothing more was written";
}

}  // namespace

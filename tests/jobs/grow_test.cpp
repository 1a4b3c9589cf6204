// Burn files on random-writable discs (DVD+RW, DVD-RAM, BD-RE, restricted-overwrite DVD-RW) that already hold a file system: the
// file system grows in place, and independent readers of the disc's data list the files of every
// run; a write that fails keeps the old file system, one that failed between the two descriptor
// writes is refused by the next burn, and --overwrite starts afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "imapi/recorders.h"
#include "jobs/jobs.h"
#include "support/writers_fixture.h"

namespace {

class GrowTest : public WriterTest {
 protected:
  // One folder named run holding run.txt ("written by the <run> run") and, when big, a 300 KB file.
  std::vector<std::string> make_run(const std::string& run, bool big = false) {
    std::string tree = temp_.file(run);
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/" + run + ".txt") << "written by the " << run << " run";
    if (big) std::ofstream(tree + "/" + run + ".bin") << std::string(300000, 'g');
    return {tree};
  }
  JobResult burn(const RecorderInfo& r, const std::string& run, bool overwrite = false, bool big = false) {
    std::vector<std::string> paths = make_run(run, big);
    DataDiscOptions data;
    BurnOptions options;
    options.eject_when_done = 0;
    options.overwrite = overwrite;
    return burn_files_job(&r, paths, &data, &options, &rc_.ctx);
  }
  std::string iso(const RecorderInfo& r) { return shell_quote(path_join(folder(r), disc(r).name + ".iso")); }
};

struct Reader {
  const char* name;
  const char* list;     // command listing the disc's files: %1$s the image
  const char* extract;  // command printing one file: %s the image, then the run's name twice
  bool iso9660;         // reads ISO 9660, which the BD-RE's default (UDF only) does not have
};

const Reader kReaders[] = {
    {"isoinfo", "isoinfo -l -i %1$s", "isoinfo -J -x '/%2$s/%2$s.txt;1' -i %1$s", true},
    {"7z iso", "7z l -tiso %1$s", "7z e -so -tiso %1$s %2$s/%2$s.txt", true},
    {"7z udf", "7z l -tudf %1$s", "7z e -so -tudf %1$s %2$s/%2$s.txt", false},
    {"udfinfo", "udfinfo %1$s", nullptr, false},
    {"xorriso", "xorriso -abort_on NEVER -indev %1$s -find /", nullptr, true},
};

// Two and three runs onto each medium: after each one every reader finds the files of all the runs
// so far with their contents; the job says it kept the files. A DVD-RW formatted for restricted
// overwrite grows the same way, its first run taking the freshly formatted disc as it is.
TEST_F(GrowTest, RunsGrowOneFileSystemThatEveryReaderLists) {
  for (std::string type : {"dvd+rw", "dvd-ram", "bd-re", "dvd-rw"}) {
    RecorderInfo r = add_recorder(type);
    if (type == "dvd-rw") {
      FormatOptions restricted{false, FORMAT_LAYOUT_RESTRICTED_OVERWRITE};
      ASSERT_EQ(JOB_OK, format_job(&r, &restricted, &rc_.ctx)) << rc_.all();
      ASSERT_EQ("dvd-rw-ro", disc(r).type);
    }
    std::vector<std::string> runs;
    for (std::string run : {"first", "second", "third"}) {
      SCOPED_TRACE(type + ", " + run + " run");
      rc_.lines.clear();
      ASSERT_EQ(JOB_OK, burn(r, run, false, run == "second")) << rc_.all();
      if (run != "first") {
        EXPECT_TRUE(rc_.logged("The disc holds a file system: the files are added to it, the files on it are kept."))
            << rc_.all();
        EXPECT_TRUE(rc_.logged_part("Appending to existing disc (imported ")) << rc_.all();
      }
      runs.push_back(run);
      for (const Reader& reader : kReaders) {
        if (reader.iso9660 && type == "bd-re") continue;
        SCOPED_TRACE(reader.name);
        char command[512];
        std::snprintf(command, sizeof command, reader.list, iso(r).c_str());
        CommandResult listing = run_command(command);
        ASSERT_EQ(0, listing.exit_code) << listing.out;
        if (std::string(reader.name) == "udfinfo") {  // counts only: folders are the root and one per run
          EXPECT_NE(std::string::npos, listing.out.find("numdirs=" + std::to_string(runs.size() + 1))) << listing.out;
          continue;
        }
        for (const std::string& done : runs) {
          std::string lower = listing.out;
          std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
          EXPECT_NE(std::string::npos, lower.find(done + ".txt")) << listing.out;
          if (!reader.extract) continue;
          std::snprintf(command, sizeof command, reader.extract, iso(r).c_str(), done.c_str());
          CommandResult text = run_command(command);
          EXPECT_NE(std::string::npos, text.out.find("written by the " + done + " run")) << command << "\n" << text.out;
        }
      }
    }
    // --overwrite starts afresh: only its own files
    ASSERT_EQ(JOB_OK, burn(r, "fresh", true)) << rc_.all();
    CommandResult listing = run_command("7z l -tudf " + iso(r));
    EXPECT_NE(std::string::npos, listing.out.find("fresh.txt")) << listing.out;
    EXPECT_EQ(std::string::npos, listing.out.find("first.txt")) << listing.out;
  }
}

// A later run that brings a folder of a name the disc already has adds its files to that folder,
// on a disc grown in place and on one that takes a new session alike.
TEST_F(GrowTest, AFolderOfANameOnTheDiscJoinsIt) {
  for (std::string type : {"dvd+rw", "cd-r"}) {
    SCOPED_TRACE(type);
    RecorderInfo r = add_recorder(type);
    DataDiscOptions data;
    BurnOptions options;
    options.eject_when_done = 0;
    options.finalize = false;
    for (std::string run : {"one", "two"}) {
      const std::string docs = temp_.file(type + "-" + run + "/docs");
      std::filesystem::create_directories(docs);
      std::ofstream(docs + "/" + run + ".txt") << "written by the " << run << " run";
      std::vector<std::string> paths = {docs};
      ASSERT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &options, &rc_.ctx)) << rc_.all();
    }
    // The CD's second session is read from its start (isoinfo -T); the grown disc reads as one.
    const std::string session = type == "cd-r" ? "-T " + std::to_string(disc(r).tracks.back().start) + " " : "";
    std::vector<std::string> commands = {"isoinfo " + session + "-J -x '/docs/%2$s.txt;1' -i %1$s"};
    if (type != "cd-r") commands.insert(commands.end(), {"7z e -so -tiso %1$s docs/%2$s.txt", "7z e -so -tudf %1$s docs/%2$s.txt"});
    for (std::string run : {"one", "two"}) {
      for (const std::string& command : commands) {
        char line[512];
        std::snprintf(line, sizeof line, command.c_str(), iso(r).c_str(), run.c_str());
        CommandResult text = run_command(line);
        EXPECT_EQ("written by the " + run + " run", text.out) << line;
      }
    }
  }
}

// A write error in the new data: the job fails, says the old files are kept, and the disc still
// reads as before; the next burn grows it normally.
TEST_F(GrowTest, FailedDataWriteKeepsThePreviousFileSystem) {
  RecorderInfo r = add_recorder("dvd+rw");
  ASSERT_EQ(JOB_OK, burn(r, "first")) << rc_.all();
  CommandResult before = run_command("isoinfo -f -i " + iso(r));
  drive(r)->fault_write_error(disc(r).tracks.at(0).written + 40);
  rc_.lines.clear();
  EXPECT_EQ(JOB_FAILED, burn(r, "second", false, true));
  EXPECT_TRUE(rc_.logged_part("The files burnt before are kept: the disc still reads as its previous file system")) << rc_.all();
  EXPECT_EQ(before.out, run_command("isoinfo -f -i " + iso(r)).out);
  ASSERT_EQ(JOB_OK, burn(r, "third")) << rc_.all();
  CommandResult after = run_command("isoinfo -f -i " + iso(r));
  EXPECT_NE(std::string::npos, after.out.find("FIRST.TXT")) << after.out;
  EXPECT_NE(std::string::npos, after.out.find("THIRD.TXT")) << after.out;
}

// A write stopped between the UDF anchor and the descriptors at 16: the disc's two file systems
// disagree, the job says so, and the next burn refuses it (nothing is read from it) until it is
// overwritten.
TEST_F(GrowTest, InterruptedDescriptorReplacementIsRefused) {
  RecorderInfo r = add_recorder("dvd+rw");
  ASSERT_EQ(JOB_OK, burn(r, "first")) << rc_.all();
  drive(r)->fault_write_error(16);
  rc_.lines.clear();
  EXPECT_EQ(JOB_FAILED, burn(r, "second"));
  EXPECT_TRUE(rc_.logged_part("The write stopped while the disc's descriptors were being replaced")) << rc_.all();
  rc_.lines.clear();
  EXPECT_EQ(JOB_UNSUITABLE_DISC, burn(r, "third"));
  EXPECT_TRUE(rc_.logged_part("The disc's file system was being extended by a burn that was interrupted"))
      << rc_.all();
  EXPECT_FALSE(rc_.logged_part("Reading the previous session")) << rc_.all();
  ASSERT_EQ(JOB_OK, burn(r, "fresh", true)) << rc_.all();
  EXPECT_NE(std::string::npos, run_command("isoinfo -f -i " + iso(r)).out.find("FRESH.TXT"));
}

// The free space of a formatted disc is what its file system leaves: the capacity from where the
// next run goes (the end of what the disc holds, rounded up to 32 sectors). The media status says
// so, the disc formatted and not closed; a run that would fit the capacity but not what is left is
// refused before anything is written, and with --overwrite the whole disc is free for it again.
TEST_F(GrowTest, FreeSpaceIsWhatTheFileSystemLeaves) {
  for (std::string type : {"dvd+rw", "dvd-ram", "bd-re", "dvd-rw"}) {
    SCOPED_TRACE(type);
    RecorderInfo r = add_recorder(type);
    if (type == "dvd-rw") {
      FormatOptions restricted{false, FORMAT_LAYOUT_RESTRICTED_OVERWRITE};
      ASSERT_EQ(JOB_OK, format_job(&r, &restricted, &rc_.ctx)) << rc_.all();
    }
    ASSERT_EQ(JOB_OK, burn(r, "first")) << rc_.all();
    set_disc_field(r, disc(r).name, "capacity", "4000");  // after the format a first write may do
    MediaStatus s;
    ASSERT_EQ(0, query_media_status(r.unique_id, &s, &rc_.ctx));
    const uint32_t next = (disc(r).readable_sectors() + 31) / 32 * 32;
    ASSERT_EQ(s.total_sectors, 4000u);
    EXPECT_EQ(s.free_sectors, 4000u - next);
    EXPECT_EQ(s.formatted, 1u);
    EXPECT_EQ(s.finalized, 0u);
    EXPECT_NE(format_media_line(s).find("  -  formatted, rewritable  -  free: "), std::string::npos) << format_media_line(s);

    const std::string big = temp_.file(type + "-big");
    std::filesystem::create_directories(big);
    std::ofstream(big + "/big.bin").close();
    // The image's own sectors, about as many as the first run's, are more than 64: the file fits
    // the disc's 4000 sectors, not what the first run left.
    std::filesystem::resize_file(big + "/big.bin", (s.free_sectors - 64) * 2048ull);
    std::vector<std::string> paths = {big};
    DataDiscOptions data;
    BurnOptions options;
    options.eject_when_done = 0;
    const int writes = count_ops(r, 0x2A);
    rc_.lines.clear();
    EXPECT_EQ(JOB_NO_SPACE, burn_files_job(&r, paths, &data, &options, &rc_.ctx)) << rc_.all();
    EXPECT_TRUE(rc_.logged_part(", " + std::to_string(s.free_sectors) + " available).")) << rc_.all();
    EXPECT_EQ(writes, count_ops(r, 0x2A)) << "nothing is written";
    options.overwrite = true;
    EXPECT_EQ(JOB_OK, burn_files_job(&r, paths, &data, &options, &rc_.ctx)) << rc_.all();
  }
}

}  // namespace

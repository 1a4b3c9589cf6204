// Virtual recorders: the writing rules with their sense data, persistence and the changer,
// exclusive access across recorder objects, busy periods counted in polls, test writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <array>
#include <cstring>
#include <functional>

#include "formats/byte_order.h"
#include "formats/cd_sector.h"
#include "platform/os/imapi2_errors.h"
#include "platform/vrec/virtual_drive_support.h"

namespace {

// Recorder and scratch folder for one test. The recorder keeps its files in the subfolder "rec",
// which is how tests open a second recorder on the same store or look at its files. Keep folder
// declared before r: members are destroyed in reverse order, so the recorder goes before the
// directory it writes to.
struct Drive {
  TempFolder folder;
  std::shared_ptr<VirtualRecorder> r;
  explicit Drive(const char* type, bool empty = false) {
    EXPECT_EQ(S_OK, folder.create());
    EXPECT_EQ(VirtualRecorder::open(type, folder.file("rec"), empty, 0, r), S_OK);
  }
};

// CLOSE TRACK/SESSION with the immediate bit set, so the command returns before the work is over
// and the drive may answer busy afterwards. Function 1 closes the given track, 2 the session, and
// 5 finalizes a DVD+R. The track goes out as one byte and matters for function 1.
uint32_t close_function(VirtualRecorder& r, uint8_t function, uint8_t track = 1) {
  return send_cdb(r, {0x5B, 0x01, function, 0, 0, track, 0, 0, 0, 0});
}

// MODE SELECT(10) of the write parameters page: an 8-byte header, then the page code, its length
// of 50 and the page. In byte2, 0x40 is buffer underrun protection, 0x10 Test Write and the low
// four bits the write type, so 0x51 is a track-at-once test write and 0x42 disc-at-once. In byte3
// the top two bits say whether another session may follow: 0xC4 keeps the disc open, 0x04 does
// not.
uint32_t set_write_page(VirtualRecorder& r, uint8_t byte2, uint8_t byte3 = 0x05) {
  uint8_t list[8 + 52] = {};
  list[8] = 0x05, list[9] = 50, list[10] = byte2, list[11] = byte3, list[12] = 0x08;
  return send_cdb(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof list, 0}, 1, list, sizeof list);
}

// FORMAT UNIT with a 4-byte list header and one 8-byte format descriptor. Format type 0 sits in
// byte 8 of the list, and the block count of all ones asks for the largest size. A BD-RE must pass
// through this before it takes writes.
uint32_t format_unit(VirtualRecorder& r) {
  uint8_t list[12] = {0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0};  // full size, waits until done
  return send_cdb(r, {0x04, 0x11, 0, 0, 0, 0}, 1, list, sizeof list);
}

// READ DISC INFORMATION. The low two bits of byte 2 are the disc status the tests compare: 0
// blank, 1 appendable, 2 complete. The check is an EXPECT because a fatal ASSERT cannot be used in
// a function that returns a value; after a refused command the caller gets whatever the buffer
// holds, normally zeros.
std::vector<uint8_t> disc_information(VirtualRecorder& r) {
  std::vector<uint8_t> info(34);
  EXPECT_EQ(send_cdb(r, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 2, info.data(), 34), 0u);
  return info;
}

// One row of a rule table. setup brings a fresh drive into the state, command sends the one
// command under test, and expected is its packed sense, with 0 for a command that must be
// accepted. Most setups ignore the results of their own commands, so a setup that went wrong shows
// up as an unexpected answer to command.
struct RuleCase {
  const char* name;
  const char* type;
  std::function<void(VirtualRecorder&)> setup;
  std::function<uint32_t(VirtualRecorder&)> command;
  uint32_t expected;
};

// Rows are independent because each gets its own drive and folder, so they can be added or
// reordered freely. The packed sense reads as key, code and qualifier: sense_of(5, 0x21, 2) is
// 0x052102.
TEST(VirtualRecorder, RefusesWhatADriveRefusesWithItsSense) {
  const RuleCase cases[] = {
      {"write at next writable address", "dvd+r", [](VirtualRecorder&) {}, [](VirtualRecorder& r) { return write_sectors(r, 0, 16); }, 0},
      {"write beyond next writable address", "dvd+r", [](VirtualRecorder& r) { write_sectors(r, 0, 16); },
       [](VirtualRecorder& r) { return write_sectors(r, 32, 16); }, sense_of(5, 0x21, 2)},
      {"write on a pressed disc", "dvd-rom", [](VirtualRecorder&) {}, [](VirtualRecorder& r) { return write_sectors(r, 0, 1); },
       sense_of(5, 0x30, 5)},
      {"write-protected disc", "dvd+r", [](VirtualRecorder& r) { r.fault_write_protect(true); },
       [](VirtualRecorder& r) { return write_sectors(r, 0, 1); }, sense_of(7, 0x27, 0)},
      {"no disc", "dvd+r,empty", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) { return send_cdb(r, {0x00, 0, 0, 0, 0, 0}); }, sense_of(2, 0x3A, 0)},
      {"random write past capacity", "dvd+rw", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) { return write_sectors(r, 2295104 - 1, 2); }, sense_of(5, 0x21, 0)},
      {"random write anywhere below capacity", "bd-re", [](VirtualRecorder& r) { ASSERT_EQ(format_unit(r), 0u); },
       [](VirtualRecorder& r) { return write_sectors(r, 5000, 2); }, 0},
      {"write to a BD-RE not formatted yet", "bd-re", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) { return write_sectors(r, 0, 2); }, sense_of(5, 0x30, 0x10)},
      {"sequential write past the overburn limit", "cd-r74", [](VirtualRecorder& r) { set_write_page(r, 0x51); },
       [](VirtualRecorder& r) {  // a test write up to the end, then one sector more
         // 255 sectors is the largest transfer here because the CDB below fills just the low byte
         // of the sector count. The buffer of zeros is reused for the whole run.
         std::vector<uint8_t> data(255 * 2048);
         uint32_t lba = 0, code = 0;
         // 332850 is 74 minutes of 75 sectors a second, 333000, less the 150 sectors that lie
         // before LBA 0. The overburn allowance is added on top, so the refusal is expected after
         // it and not at the nominal capacity.
         const uint32_t end = 332850 + VIRTUAL_CD_OVERBURN;
         while (!code && lba < end) {
           // The last transfer is cut to what remains, so the run ends exactly at the limit and
           // the extra sector is the first one past it.
           uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(255, end - lba));
           code = send_cdb(r, {0x2A, 0, 0, uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, uint8_t(n), 0}, 1,
                           data.data(), n * 2048u);
           lba += n;
         }
         return code ? code : write_sectors(r, lba, 1);  // the one sector beyond
       },
       sense_of(5, 0x63, 0)},
      {"a track-at-once CD track shorter than four seconds", "cd-r", [](VirtualRecorder& r) { write_sectors(r, 0, 299); },
       [](VirtualRecorder& r) { return send_cdb(r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, sense_of(5, 0x2C, 0)},
      {"FORMAT UNIT of a write-once disc", "dvd+r", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) {
         // The same list as in format_unit except for byte 8: 0x98 is format type 26h shifted left
         // by two, the DVD+RW format. A write-once disc has to refuse it as an invalid field.
         uint8_t list[12] = {0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x98, 0, 0, 0};
         return send_cdb(r, {0x04, 0x11, 0, 0, 0, 0}, 1, list, sizeof list);
       }, sense_of(5, 0x24, 0)},
      {"DVD-R disc-at-once without RESERVE TRACK", "dvd-r", [](VirtualRecorder& r) { set_write_page(r, 0x42); },
       [](VirtualRecorder& r) { return write_sectors(r, 0, 16); }, sense_of(5, 0x2C, 0)},
      {"DVD-R disc-at-once past the reservation", "dvd-r",
       [](VirtualRecorder& r) { set_write_page(r, 0x42); send_cdb(r, {0x53, 0, 0, 0, 0, 0, 0, 0, 16, 0}); },
       [](VirtualRecorder& r) { return write_sectors(r, 0, 32); }, sense_of(5, 0x21, 2)},
      {"CD disc-at-once without a cue sheet", "cd-r", [](VirtualRecorder& r) { set_write_page(r, 0x42); },
       [](VirtualRecorder& r) { return write_sectors(r, 0, 1); }, sense_of(5, 0x2C, 0)},
      {"track-at-once write type on a DVD", "dvd+r", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) { return set_write_page(r, 0x41); }, sense_of(5, 0x26, 0)},
      {"BLANK on write-once media", "dvd+r", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) { return send_cdb(r, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, sense_of(5, 0x24, 0)},
      {"close session on a blank disc", "dvd+r", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) { return close_function(r, 2); }, sense_of(5, 0x2C, 0)},
      {"write after finalizing", "dvd+r",
       [](VirtualRecorder& r) { write_sectors(r, 0, 16); close_function(r, 5); r.fault_busy(0); },
       [](VirtualRecorder& r) { return write_sectors(r, 16, 16); }, sense_of(5, 0x30, 5)},
      {"layer 0 capacity not a multiple of 16", "dvd+r-dl", [](VirtualRecorder&) {},
       [](VirtualRecorder& r) {
         // Bytes 8 to 11 hold the layer 0 size, big-endian: 0x00100008 is 1048584 sectors, 8 more
         // than a multiple of 16. The disc is still blank here, so the size alone causes the
         // refusal.
         uint8_t d[12] = {0, 10, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x08};
         return send_cdb(r, {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, 1, d, 12);
       },
       sense_of(5, 0x24, 0)},
      {"layer 0 capacity after writing began", "dvd+r-dl", [](VirtualRecorder& r) { write_sectors(r, 0, 16); },
       [](VirtualRecorder& r) {
         // 0x00100000 is 1048576 sectors, a proper multiple of 16, so what gets refused here is
         // the timing: the setup has already written to the disc.
         uint8_t d[12] = {0, 10, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x00};
         return send_cdb(r, {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, 1, d, 12);
       },
       sense_of(5, 0x24, 0)},
      {"READ(10) of an unwritten sector", "dvd+r", [](VirtualRecorder& r) { write_sectors(r, 0, 16); },
       [](VirtualRecorder& r) { uint8_t b[2048]; return send_cdb(r, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2, b, 2048); },
       sense_of(5, 0x21, 0)},
      {"READ(10) of an unreadable sector", "dvd+r", [](VirtualRecorder& r) { write_sectors(r, 0, 16); r.fault_unreadable(3); },
       [](VirtualRecorder& r) { uint8_t b[4 * 2048]; return send_cdb(r, {0x28, 0, 0, 0, 0, 2, 0, 0, 4, 0}, 2, b, sizeof b); },
       sense_of(3, 0x11, 0)},
      {"injected write error", "dvd+r", [](VirtualRecorder& r) { r.fault_write_error(5); },
       [](VirtualRecorder& r) { return write_sectors(r, 0, 16); }, sense_of(3, 0x0C, 0)},
      {"injected refusal", "dvd+r", [](VirtualRecorder& r) { r.fault_refuse(0xBB, sense_of(5, 0x24, 0), 1); },
       [](VirtualRecorder& r) { return send_cdb(r, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}); }, sense_of(5, 0x24, 0)},
  };
  // SCOPED_TRACE adds the row's name to any failure inside the loop body; without it a mismatch
  // would show two sense numbers and no hint of the rule.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string type = c.type;
    bool empty = type.ends_with(",empty");
    // Strips the six characters of ",empty", turning "dvd+r,empty" into "dvd+r". The suffix
    // belongs to this table and becomes the empty argument of Drive.
    if (empty) type.resize(type.size() - 6);
    Drive d(type.c_str(), empty);
    // A pressed disc cannot be produced by writing, so an 8-sector image is loaded in place of the
    // row's setup. The image folder lives until the end of this block, which keeps the source file
    // in place while the command runs.
    if (std::string(c.type) == "dvd-rom") {
      TempFolder images;
      ASSERT_EQ(S_OK, images.create());
      ASSERT_EQ(d.r->load_image(make_pattern_image(images, "p.iso", 8)), S_OK);
      EXPECT_EQ(c.command(*d.r), c.expected);
      continue;
    }
    c.setup(*d.r);
    EXPECT_EQ(c.command(*d.r), c.expected);
  }
}

// Two recorder objects share one folder here: d.r writes the disc, and again must learn everything
// about it from the files. The later steps separate tray movements, which keep the disc, from
// changer loads, which replace it.
TEST(VirtualRecorder, WrittenDiscSurvivesInTheFolderAndOnlyTheChangerLoadsABlankOne) {
  Drive d("dvd+r");
  ASSERT_EQ(write_sectors(*d.r, 0, 32), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  // Closing the session leaves the DVD+R open for more, which is why the reopened recorder must
  // report one session and an appendable disc, not a complete one.
  ASSERT_EQ(close_function(*d.r, 2), 0u);

  std::shared_ptr<VirtualRecorder> again;  // as a second process sees the folder
  ASSERT_EQ(VirtualRecorder::open("dvd+r", d.folder.file("rec"), false, 1, again), S_OK);
  VirtualDisc disc;
  ASSERT_TRUE(again->disc(disc));
  EXPECT_EQ(disc.status, DiscState::appendable);
  EXPECT_EQ(disc.sessions, 1u);
  ASSERT_EQ(disc.tracks.size(), 1u);
  EXPECT_EQ(disc.tracks[0].written, 32u);
  EXPECT_EQ(again->readable_sectors(), 32u);
  uint64_t bytes = 0;
  EXPECT_EQ(file_size(d.folder.file("rec/" + disc.name + ".iso"), bytes), S_OK);
  // The .iso holds the written sectors and no padding up to the disc's capacity: 32 sectors of
  // 2048 bytes are 65536 bytes.
  EXPECT_EQ(bytes, 32u * 2048);

  // Eject and close the tray, or eject and use the drive: the same disc. LOAD/UNLOAD MEDIUM from
  // slot 0: the changer's next blank one; no other slot; refused while another writer holds it.
  again->fault_busy(0);
  // START STOP UNIT takes its action from byte 4: 0x02 ejects and 0x03 pulls the tray in. The
  // disc's name is compared afterwards, since a fresh blank would also answer as ready.
  send_cdb(*again, {0x1B, 0, 0, 0, 0x02, 0});
  send_cdb(*again, {0x1B, 0, 0, 0, 0x03, 0});
  VirtualDisc same;
  ASSERT_TRUE(again->disc(same));
  EXPECT_EQ(same.name, disc.name);
  // This time nothing closes the tray explicitly. The TEST UNIT READY that follows has to pull it
  // in and find the same disc.
  send_cdb(*again, {0x1B, 0, 0, 0, 0x02, 0});
  EXPECT_EQ(send_cdb(*again, {0x00, 0, 0, 0, 0, 0}), 0u);
  ASSERT_TRUE(again->disc(same));
  EXPECT_EQ(same.name, disc.name);
  EXPECT_EQ(disc_information(*again)[2] & 3, 1);
  // Byte 8 of LOAD/UNLOAD MEDIUM is the slot. Slot 1 does not exist in this changer, so the answer
  // is an invalid element address and the disc stays.
  EXPECT_EQ(send_cdb(*again, {0xA6, 0, 0, 0, 0x03, 0, 0, 0, 1, 0, 0, 0}), sense_of(5, 0x21, 1));
  // The address of this variable is the identity of the exclusive owner; its value is not used.
  // The lock is taken through d.r and must stop the changer when it is asked through again, by CDB
  // as well as by the direct call.
  int owner = 0;
  ASSERT_EQ(d.r->acquire_exclusive(&owner), S_OK);
  EXPECT_EQ(send_cdb(*again, {0xA6, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}), sense_of(5, 0x53, 2));
  EXPECT_EQ(again->load_new_blank(), E_IMAPI_RECORDER_LOCKED);
  d.r->release_exclusive(&owner);
  EXPECT_EQ(send_cdb(*again, {0xA6, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}), 0u);
  VirtualDisc next;
  ASSERT_TRUE(again->disc(next));
  EXPECT_NE(next.name, disc.name);
  EXPECT_EQ(next.status, DiscState::blank);
  EXPECT_EQ(disc_information(*again)[2] & 3, 0);
  // The loaded disc is already blank, yet another one is fetched. The name check below tells a
  // real change from a call that leaves the unused blank in place.
  EXPECT_EQ(again->load_new_blank(), S_OK);
  VirtualDisc third;
  ASSERT_TRUE(again->disc(third));
  EXPECT_NE(third.name, next.name);
  EXPECT_EQ(path_exists(d.folder.file("rec/" + disc.name + ".iso")), true) << "the written disc stays in the folder";
}

// A recorder opened empty has no disc to fall back on: an image can be loaded into it, but after
// an eject the tray closes on nothing, where the recorder in the test above found its old disc
// again.
TEST(VirtualRecorder, EmptyTrayRecorderStaysEmptyAfterEject) {
  Drive d("cd-rw", true);
  int changes = 0;
  // The callback is registered for the process, not for one recorder, and it gets a pointer to a
  // local variable. It therefore has to be taken off again before changes goes out of scope.
  virtual_recorders_on_media_change([](void* user) { ++*static_cast<int*>(user); }, &changes);
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(2, 0x3A, 0));
  TempFolder images;
  ASSERT_EQ(S_OK, images.create());
  ASSERT_EQ(d.r->load_image(make_pattern_image(images, "p.iso", 4)), S_OK);
  EXPECT_EQ(d.r->readable_sectors(), 4u);
  send_cdb(*d.r, {0x1B, 0, 0, 0, 0x02, 0});
  // This command closes the empty tray, which is the third media change counted below. The eject
  // itself was the second, so removing this line would change the count.
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(2, 0x3A, 0));
  EXPECT_EQ(d.r->readable_sectors(), 0u);
  virtual_recorders_on_media_change(nullptr, nullptr);
  EXPECT_EQ(changes, 3);  // loaded, ejected onto the tray, tray closed empty
}

// No file of this process may grow while it lives (the host refusing to store anything).
struct NoFileGrowth {
  rlimit saved{};
  NoFileGrowth() {
    // By default a write beyond the size limit kills the process with SIGXFSZ. With the signal
    // ignored the write fails with EFBIG instead, which is the error the test wants to see
    // reported. This has to come before the limit is lowered.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit none = saved;
    // Only the soft limit drops to 0. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges. The limit covers every file the process writes, so
    // keep the object's scope short.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileGrowth() {
    // The limit is lifted before the signal gets its default action back. In the other order there
    // would be a moment in which any file write could kill the test process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
  }
};

// The tray moves only once its new state is stored, and a tray or disc state that cannot be read
// is not an empty drive: both are the write error of every store failure, with the host's reason.
TEST(VirtualRecorder, ATrayTheStoreCannotKeepOrReadIsAWriteError) {
  Drive d("dvd+r");
  ASSERT_EQ(write_sectors(*d.r, 0, 16), 0u);
  uint8_t sense[18] = {};
  // The eject is sent through execute and not through send_cdb, because send_cdb drops the sense
  // buffer and the test needs the bytes behind the packed code.
  const uint8_t eject[6] = {0x1B, 0, 0, 0, 0x02, 0};
  {
    // The block limits the growth ban to one command. The eject has to record the new tray state,
    // cannot, and must then leave the tray where it was.
    NoFileGrowth limit;
    EXPECT_EQ(d.r->execute(eject, 6, 0, nullptr, 0, nullptr, sense), sense_of(3, 0x0C, 0));
  }
  // Bytes 8 to 11 of fixed-format sense are the command-specific information. The recorder puts
  // the host's errno there, big-endian, so a full or unreadable store can be told from a media
  // error with the same sense code.
  EXPECT_EQ(get32be(sense + 8), uint32_t(EFBIG));
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), 0u);  // the disc is still in, as stored
  VirtualDisc disc;
  ASSERT_TRUE(d.r->disc(disc));
  EXPECT_EQ(d.r->readable_sectors(), 16u);

  // These are the two files a loaded disc depends on: "tray" names the disc and the .state file
  // describes it. Losing sight of either must give an error and not the "no medium" answer of an
  // empty drive.
  for (const std::string& name : {std::string("tray"), disc.name + ".state"}) {
    std::string path = d.folder.file("rec/" + name), aside = path + ".aside";
    ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
    // The link target is the bare name, resolved in the link's own folder, so it points back at
    // itself. This fails for root too, where taking away read permission would have no effect.
    ASSERT_EQ(::symlink(name.c_str(), path.c_str()), 0);  // a link to itself: every open fails with ELOOP
    EXPECT_EQ(d.r->execute(eject, 6, 0, nullptr, 0, nullptr, sense), sense_of(3, 0x0C, 0)) << name;
    EXPECT_EQ(get32be(sense + 8), uint32_t(ELOOP)) << name;
    EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(3, 0x0C, 0)) << name;
    EXPECT_EQ(d.r->readable_sectors(), 0u) << name;
    // rename replaces the link itself and does not follow it, so the original file returns in one
    // step. The same recorder object must then work again without being reopened: the earlier
    // failure is not remembered.
    ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
    EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), 0u) << name;
    EXPECT_EQ(d.r->readable_sectors(), 16u) << name;
  }
}

// The lock belongs to the recorder's folder and to an owner pointer. A second owner is turned away
// both on the same object and on another object opened on that folder.
TEST(VirtualRecorder, ExclusiveAccessHoldsAcrossRecorderObjectsAndKeepsTheDiscIn) {
  Drive d("dvd-r");
  std::shared_ptr<VirtualRecorder> other;
  ASSERT_EQ(VirtualRecorder::open("dvd-r", d.folder.file("rec"), false, 1, other), S_OK);
  int first_owner = 0, second_owner = 0;
  ASSERT_EQ(d.r->acquire_exclusive(&first_owner), S_OK);
  EXPECT_EQ(d.r->acquire_exclusive(&second_owner), make_hresult(0xC0AA0210));
  EXPECT_EQ(other->acquire_exclusive(&second_owner), make_hresult(0xC0AA0210));
  EXPECT_EQ(send_cdb(*other, {0x1B, 0, 0, 0, 0x02, 0}), sense_of(5, 0x53, 2));
  // send_cdb passes a null owner, so even a command sent through the object that took the lock
  // counts as foreign and may not move the tray.
  EXPECT_EQ(send_cdb(*d.r, {0x1B, 0, 0, 0, 0x02, 0}), sense_of(5, 0x53, 2));  // not sent by the owner
  d.r->release_exclusive(&second_owner);  // not the owner: nothing changes
  EXPECT_EQ(other->acquire_exclusive(&second_owner), make_hresult(0xC0AA0210));
  d.r->release_exclusive(&first_owner);
  EXPECT_EQ(other->acquire_exclusive(&second_owner), S_OK);
  other->release_exclusive(&second_owner);
  // From here acquiring fails although nobody holds the lock. The test checks for failure in
  // general and does not tie the injected refusal to one error code.
  d.r->fault_refuse_exclusive(true);
  EXPECT_TRUE(FAILED(d.r->acquire_exclusive(&first_owner)));
}

TEST(VirtualRecorder, TestWriteChecksEverythingAndLeavesTheDiscBlank) {
  Drive d("dvd-r");
  // 0x50 sets Test Write with write type 0, incremental recording. The address rules stay in
  // force, and nothing may reach the disc.
  ASSERT_EQ(set_write_page(*d.r, 0x50), 0u);  // Test Write
  EXPECT_EQ(write_sectors(*d.r, 0, 16), 0u);
  // Accepted because the simulated write position has moved on to 16 although no sector was
  // stored. It then stands at 32, which is why the write at 64 below is refused.
  EXPECT_EQ(write_sectors(*d.r, 16, 16), 0u);
  EXPECT_EQ(write_sectors(*d.r, 64, 16), sense_of(5, 0x21, 2));
  EXPECT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(close_function(*d.r, 2), 0u);
  VirtualDisc disc;
  ASSERT_TRUE(d.r->disc(disc));
  // The flush and the session close above both succeeded, yet the stored disc must show no trace
  // of them: no tracks, no readable sectors, still blank.
  EXPECT_EQ(disc.status, DiscState::blank);
  EXPECT_TRUE(disc.tracks.empty());
  EXPECT_EQ(d.r->readable_sectors(), 0u);
}

TEST(VirtualRecorder, OperationsLeaveTheDriveBusyForSomePolls) {
  Drive d("cd-rw");
  d.r->set_busy_polls_after_operation(3);
  // 300 sectors are four seconds at 75 a second, the shortest track a CD accepts. With fewer,
  // closing the track on the next line would be refused.
  ASSERT_EQ(write_sectors(*d.r, 0, 300), 0u);
  ASSERT_EQ(close_function(*d.r, 1), 0u);
  // Each TEST UNIT READY counts as one poll and uses up one busy answer. With the setting of 3,
  // three polls report an operation in progress and the fourth succeeds, with no clock involved.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(2, 0x04, 7));
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), 0u);
  ASSERT_EQ(close_function(*d.r, 2), 0u);  // multisession 0: the disc is complete
  // The answers are ignored: these calls just use up the three busy polls, so that the disc
  // information is read from an idle drive.
  for (int i = 0; i < 3; ++i) send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 2);
  // Byte 1 combines the immediate bit, 0x10, with blanking type 1, the minimal blank. The command
  // returns at once, and the next poll still finds the drive busy.
  ASSERT_EQ(send_cdb(*d.r, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(2, 0x04, 7));
  for (int i = 0; i < 3; ++i) send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 0);
}

TEST(VirtualRecorder, DvdMinusRDiscAtOnceClosesItselfAfterTheLastSector) {
  Drive d("dvd-r");
  ASSERT_EQ(set_write_page(*d.r, 0x42), 0u);
  // RESERVE TRACK announces 32 sectors, matching the two writes of 16 below. Disc-at-once
  // recording on DVD-R is refused without a reservation or beyond its end, so both numbers must
  // change together.
  ASSERT_EQ(send_cdb(*d.r, {0x53, 0, 0, 0, 0, 0, 0, 0, 32, 0}), 0u);
  ASSERT_EQ(write_sectors(*d.r, 0, 16), 0u);
  ASSERT_EQ(write_sectors(*d.r, 16, 16), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  // The disc closes without any close command: filling the reservation and flushing is enough.
  // Until that is done the drive answers 2/04/08, a long write in progress; fault_busy(0) then
  // ends the wait without polling.
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(2, 0x04, 8));
  d.r->fault_busy(0);
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 2);
  // the data track reads back as written
  uint8_t sector[2048];
  // Sector 20 comes from the second write. write_sectors fills each sector with the low byte of
  // its LBA, so the first and last byte must both be 20.
  ASSERT_EQ(send_cdb(*d.r, {0x28, 0, 0, 0, 0, 20, 0, 0, 1, 0}, 2, sector, 2048), 0u);
  EXPECT_EQ(sector[0], 20);
  EXPECT_EQ(sector[2047], 20);
}

// Cue sheet entries for a CD: CTL/ADR, track, index, data form, then the time of an LBA.
std::vector<uint8_t> cue(std::initializer_list<std::array<int, 5>> entries) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) {
    // Cue sheet times count from the start of the first pregap, 150 frames before LBA 0, so an LBA
    // of -150 gives 00:00:00. LBA 500 becomes 650 frames: 0 minutes, 8 seconds, 50 frames. The
    // result is plain binary, not BCD.
    uint32_t a = static_cast<uint32_t>(e[4] + 150);
    out.insert(out.end(), {uint8_t(e[0]), uint8_t(e[1]), uint8_t(e[2]), uint8_t(e[3]), 0, uint8_t(a / 4500),
                           uint8_t(a / 75 % 60), uint8_t(a % 75)});
  }
  return out;
}

// The sheet is taken by value because send_cdb wants a writable pointer, though the data only goes
// out. Its length in bytes fills the 24-bit field in bytes 6 to 8.
uint32_t send_cue(VirtualRecorder& r, std::vector<uint8_t> sheet) {
  uint32_t n = static_cast<uint32_t>(sheet.size());
  return send_cdb(r, {0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, 1, sheet.data(), n);
}

// WRITE(10) of count sectors of the given size at a (possibly negative) LBA.
uint32_t write_raw(VirtualRecorder& r, int32_t lba, uint16_t count, uint32_t size, uint8_t fill) {
  std::vector<uint8_t> data(size_t(count) * size, fill);
  // The cast keeps the two's complement bits, so -150 goes out as FFFFFF6A, the form in which a
  // drive expects addresses in the first pregap. The count travels in a single byte, so callers
  // must stay at 255 sectors or fewer.
  uint32_t a = static_cast<uint32_t>(lba);
  return send_cdb(r, {0x2A, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0, 0, uint8_t(count), 0},
                  1, data.data(), static_cast<uint32_t>(data.size()));
}

TEST(VirtualRecorder, CdDiscAtOnceFollowsTheCueSheetAndKeepsABinCueImage) {
  Drive d("cd-r");
  ASSERT_EQ(set_write_page(*d.r, 0x42, 0x04), 0u);
  // Layout used by all the numbers below: track 1 is data with its pregap at -150 and sectors 0 to
  // 299; track 2 is audio with its pregap from 300, its start at 450 and index 2 at 500; the
  // lead-out is at 650.
  auto sheet = cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
                    {0x01, 2, 0, 0x00, 300}, {0x01, 2, 1, 0x00, 450}, {0x01, 2, 2, 0x00, 500},
                    {0x01, 0xAA, 1, 0x01, 650}});
  // The 13-digit catalog number needs two 8-byte entries, seven digits in the first and six plus a
  // zero in the second. The ISRC below is split the same way, six characters to an entry, with the
  // track number in its second byte.
  const uint8_t catalog[16] = {0x42, '1', '2', '3', '4', '5', '6', '7', 0x42, '8', '9', '0', '1', '2', '3', 0};
  const uint8_t isrc[16] = {0x03, 2, 'U', 'S', 'A', 'B', 'C', '9', 0x03, 2, '9', '0', '0', '0', '0', '1'};
  sheet.insert(sheet.begin(), catalog, catalog + 16);
  // The offset skips the 16 catalog bytes just inserted and three 8-byte entries: the lead-in and
  // the two indexes of track 1.
  sheet.insert(sheet.begin() + 16 + 24, isrc, isrc + 16);  // before track 2's entries
  EXPECT_EQ(write_raw(*d.r, -150, 10, 2048, 0), sense_of(5, 0x2C, 0));  // no cue sheet yet
  ASSERT_EQ(send_cue(*d.r, sheet), 0u);
  EXPECT_EQ(write_raw(*d.r, 0, 10, 2048, 0), sense_of(5, 0x21, 2));  // must start at -150
  int32_t lba = -150;
  for (; lba < 300; lba += 25) ASSERT_EQ(write_raw(*d.r, lba, 25, 2048, 0x11), 0u) << lba;
  // Here lba is 300, the first sector of track 2. The refused write must not move the write
  // position, because the next loop carries on from the same address.
  EXPECT_EQ(write_raw(*d.r, lba, 10, 2048, 0x22), sense_of(5, 0x24, 0));  // audio sectors are 2352 bytes
  for (; lba < 650; lba += 25) ASSERT_EQ(write_raw(*d.r, lba, 25, 2352, 0x22), 0u) << lba;
  EXPECT_EQ(write_raw(*d.r, lba, 1, 2352, 0x22), sense_of(5, 0x21, 2));  // past the lead-out
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0}), sense_of(2, 0x04, 8));
  d.r->fault_busy(0);
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 2);

  uint8_t toc[4 + 3 * 8] = {};
  ASSERT_EQ(send_cdb(*d.r, {0x43, 0, 0, 0, 0, 0, 0, 0, sizeof toc, 0}, 2, toc, sizeof toc), 0u);
  // Control and address nibbles are swapped between the two formats: the sheet's 0x41 for a data
  // track comes back as 0x14 in the table of contents, and the audio track's 0x01 as 0x10.
  EXPECT_EQ(toc[5], 0x14);  // track 1: data
  EXPECT_EQ(toc[4 + 8 + 1], 0x10);  // track 2: audio
  EXPECT_EQ(toc[4 + 8 + 7], 450 & 0xFF);
  EXPECT_EQ(toc[4 + 16 + 2], 0xAA);
  EXPECT_EQ(toc[4 + 16 + 6] << 8 | toc[4 + 16 + 7], 650);
  uint8_t sector[2048];
  // 0x01F4 is LBA 500, inside the audio track. READ(10) returns 2048-byte data sectors, so the
  // drive must refuse with an illegal mode for this track and not hand out part of an audio frame.
  EXPECT_EQ(send_cdb(*d.r, {0x28, 0, 0, 0, 0x01, 0xF4, 0, 0, 1, 0}, 2, sector, 2048), sense_of(5, 0x64, 0));
  ASSERT_EQ(send_cdb(*d.r, {0x28, 0, 0, 0, 0, 10, 0, 0, 1, 0}, 2, sector, 2048), 0u);
  EXPECT_EQ(sector[100], 0x11);

  VirtualDisc disc;
  ASSERT_TRUE(d.r->disc(disc));
  std::string base = d.folder.file("rec/" + disc.name);
  uint64_t bin_bytes = 0;
  ASSERT_EQ(file_size(base + ".bin", bin_bytes), S_OK);
  // The .bin starts at LBA 0, so the first 150 sectors written are not in it, while the pregap of
  // track 2 is: 300 + 150 + 200 frames of 2352 bytes make 650.
  EXPECT_EQ(bin_bytes, 650u * 2352);
  File bin;
  ASSERT_EQ(bin.open_read(base + ".bin"), S_OK);
  uint8_t frame[2352];
  size_t got = 0;
  ASSERT_EQ(bin.read_at(10 * 2352, frame, sizeof frame, got), S_OK);
  // The expected start of a raw Mode 1 frame: 12 sync bytes, the address in BCD and the mode. LBA
  // 10 is frame 160 with the 150-frame offset, 2 seconds and 10 frames, hence 0x00, 0x02, 0x10.
  // User data begins at byte 16.
  const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x10, 1};
  EXPECT_EQ(std::memcmp(frame, header, 16), 0);
  EXPECT_EQ(frame[16], 0x11);
  ASSERT_EQ(bin.read_at(500 * 2352, frame, sizeof frame, got), S_OK);
  EXPECT_EQ(frame[0], 0x22);
  File cue_file;
  ASSERT_EQ(cue_file.open_read(base + ".cue"), S_OK);
  std::string text(4096, '\0');
  ASSERT_EQ(S_OK, cue_file.read_at(0, text.data(), text.size(), got));
  text.resize(got);
  // Times in the .cue count from the start of the .bin, without the 150-frame offset: 300 is
  // 00:04:00, 450 is 00:06:00, and 500 is 00:06:50.
  EXPECT_EQ(text, "CATALOG 1234567890123\nFILE \"" + disc.name +
                      ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                      "  TRACK 02 AUDIO\n    ISRC USABC9900001\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
                      "    INDEX 02 00:06:50\n");
  std::shared_ptr<VirtualRecorder> reopened;  // the facts survive in the state file
  ASSERT_EQ(VirtualRecorder::open("cd-r", d.folder.file("rec"), false, 1, reopened), S_OK);
  VirtualDisc again;
  ASSERT_TRUE(reopened->disc(again));
  EXPECT_EQ(again.catalog, "1234567890123");
  ASSERT_EQ(again.tracks.size(), 2u);
  EXPECT_EQ(again.tracks[1].isrc, "USABC9900001");
  // The list holds the indexes from 2 on, since index 1 is the track's start. Likewise the pregap,
  // 450 - 300 = 150, is kept apart from written, 650 - 450 = 200.
  EXPECT_EQ(again.tracks[1].indexes, std::vector<uint32_t>{500});
  EXPECT_EQ(again.tracks[1].pregap, 150u);
  EXPECT_EQ(again.tracks[1].written, 200u);
}

// A session at once after a closed session: its sheet starts with the next track's pregap where
// the drive starts the next session (lead-out and lead-in after the first), nowhere else.
TEST(VirtualRecorder, CdSessionAtOnceFollowsAClosedSession) {
  Drive d("cd-r");
  ASSERT_EQ(set_write_page(*d.r, 0x42, 0xC4), 0u);  // keep the disc open for another session
  ASSERT_EQ(send_cue(*d.r, cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
                                {0x41, 0xAA, 1, 0x14, 300}})),
            0u);
  for (int32_t lba = -150; lba < 300; lba += 50) ASSERT_EQ(write_raw(*d.r, lba, 50, 2048, 0x11), 0u) << lba;
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  d.r->fault_busy(0);
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 1);  // appendable

  // The second session's pregap starts 11250 sectors after the first lead-out position: 6750 of
  // lead-out and 4500 of lead-in. That puts the pregap at 11550, the track at 11700 and its end at
  // 12000.
  const int32_t pregap = 300 + 11250, start = pregap + 150, end = start + 300;
  // Builds a sheet for a one-track session at any address: pregap at at, track 150 sectors later,
  // lead-out after 300 sectors of data. Varying the two arguments yields sheets that are well
  // formed in themselves but wrong for this disc.
  auto second = [&](int32_t at, int track) {
    return cue({{0x41, 0, 0, 0x14, at}, {0x41, track, 0, 0x10, at}, {0x41, track, 1, 0x10, at + 150},
                {0x41, 0xAA, 1, 0x14, at + 450}});
  };
  EXPECT_EQ(send_cue(*d.r, second(-150, 2)), sense_of(5, 0x26, 0));      // over the first session
  EXPECT_EQ(send_cue(*d.r, second(pregap - 75, 2)), sense_of(5, 0x26, 0));  // inside the lead-in
  EXPECT_EQ(send_cue(*d.r, second(pregap, 1)), sense_of(5, 0x26, 0));    // a track number taken
  ASSERT_EQ(set_write_page(*d.r, 0x42, 0x04), 0u);  // the last session closes the disc
  ASSERT_EQ(send_cue(*d.r, second(pregap, 2)), 0u);
  // Sending the track's own start is refused although the address lies within the sheet. The host
  // has to supply the pregap too, so writing begins at 11550 and not at 11700.
  EXPECT_EQ(write_raw(*d.r, start, 10, 2048, 0x22), sense_of(5, 0x21, 2));  // from the pregap on
  for (int32_t lba = pregap; lba < end; lba += 50) ASSERT_EQ(write_raw(*d.r, lba, 50, 2048, 0x22), 0u) << lba;
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  d.r->fault_busy(0);
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 2);  // complete
  VirtualDisc disc;
  ASSERT_TRUE(d.r->disc(disc));
  ASSERT_EQ(disc.tracks.size(), 2u);
  EXPECT_EQ(disc.sessions, 2u);
  EXPECT_EQ(disc.tracks[1].session, 2u);
  EXPECT_EQ(disc.tracks[1].start, uint32_t(start));
  EXPECT_EQ(disc.tracks[1].pregap, 150u);
  EXPECT_EQ(disc.tracks[1].written, 300u);
}

TEST(VirtualRecorder, RefusesMalformedCueSheets) {
  const std::vector<uint8_t> sheets[] = {
      cue({{0x41, 1, 1, 0x10, 0}, {0x41, 0xAA, 1, 0x14, 100}}),                              // no lead-in
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0}}),       // no lead-out
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
           {0x41, 2, 1, 0x10, 0}, {0x41, 0xAA, 1, 0x14, 100}}),                               // times not ascending
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x00, -150}, {0x41, 1, 1, 0x00, 0},
           {0x41, 0xAA, 1, 0x14, 100}}),                                                      // audio form, data track
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
           {0x41, 0xAA, 1, 0x14, 100}, {0x41, 2, 1, 0x10, 200}}),                             // lead-out not last
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
           {0x41, 3, 1, 0x10, 50}, {0x41, 0xAA, 1, 0x14, 100}}),                              // a track skipped
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 1, 0x10, -150}, {0x41, 0xAA, 1, 0x14, 100}}),  // track 1 without pregap
      cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, -75},
           {0x41, 0xAA, 1, 0x14, 100}}),                                                      // a one-second pregap
  };
  // A new drive for each sheet keeps one answer from influencing the next. With disc-at-once
  // selected beforehand, the refusal concerns the contents of the sheet, 5/26/00, and not the
  // command's order.
  for (size_t i = 0; i < std::size(sheets); ++i) {
    SCOPED_TRACE(i);
    Drive d("cd-rw");
    ASSERT_EQ(set_write_page(*d.r, 0x42), 0u);
    EXPECT_EQ(send_cue(*d.r, sheets[i]), sense_of(5, 0x26, 0));
  }
  // The sheet has the usual lead-in, pregap, track and lead-out, so the different sense code, a
  // command sequence error, comes from the write type.
  Drive tao("cd-r");  // a cue sheet needs the disc-at-once write type
  EXPECT_EQ(send_cue(*tao.r, cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
                                  {0x41, 0xAA, 1, 0x14, 100}})),
            sense_of(5, 0x2C, 0));
}

// A data track then an audio track, disc-at-once: the sheet of the mixed-mode tests below.
std::vector<uint8_t> mixed_sheet() {
  return cue({{0x41, 0, 0, 0x14, -150}, {0x41, 1, 0, 0x10, -150}, {0x41, 1, 1, 0x10, 0},
              {0x01, 2, 0, 0x00, 300}, {0x01, 2, 1, 0x00, 450}, {0x01, 0xAA, 1, 0x01, 650}});
}

// Sends the layer 0 size of a dual-layer DVD+R with SEND DISC STRUCTURE, format 20h. The leading
// 10 counts the bytes after the length field, and the size follows big-endian in bytes 8 to 11:
// 1024 becomes 0, 0, 4, 0.
uint32_t send_layer0(VirtualRecorder& r, uint32_t sectors) {
  uint8_t d[12] = {0, 10, 0, 0, 0, 0, 0, 0, uint8_t(sectors >> 24), uint8_t(sectors >> 16), uint8_t(sectors >> 8),
                   uint8_t(sectors)};
  return send_cdb(r, {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, 1, d, 12);
}

// Rules a lenient emulator let through: each sequence is refused as a drive refuses it.
TEST(VirtualRecorder, RefusesWhatOnlyAStrictDriveRefuses) {
  const RuleCase cases[] = {
      {"test write on DVD+R", "dvd+r", [](VirtualRecorder&) {}, [](VirtualRecorder& r) { return set_write_page(r, 0x52); },
       sense_of(5, 0x26, 0)},
      {"test write on DVD+RW", "dvd+rw", [](VirtualRecorder&) {}, [](VirtualRecorder& r) { return set_write_page(r, 0x52); },
       sense_of(5, 0x26, 0)},
      {"test write on BD-RE", "bd-re", [](VirtualRecorder&) {}, [](VirtualRecorder& r) { return set_write_page(r, 0x52); },
       sense_of(5, 0x26, 0)},
      {"test write on DVD-RW", "dvd-rw", [](VirtualRecorder&) {}, [](VirtualRecorder& r) { return set_write_page(r, 0x52); }, 0},
      {"write past twice the layer 0 size", "dvd+r-dl", [](VirtualRecorder& r) {
         // With 16 sectors on layer 0 the disc holds 32 in all, and the next line fills it. The
         // write at 32 is at the right address and is refused because the disc is full.
         send_layer0(r, 16);
         write_sectors(r, 0, 32);
       },
       [](VirtualRecorder& r) { return write_sectors(r, 32, 16); }, sense_of(5, 0x63, 0)},
      {"a second cue sheet while writing", "cd-r", [](VirtualRecorder& r) {
         set_write_page(r, 0x42, 0x04);
         send_cue(r, mixed_sheet());
         write_raw(r, -150, 25, 2048, 0);
       },
       [](VirtualRecorder& r) { return send_cue(r, mixed_sheet()); }, sense_of(5, 0x2C, 0)},
      {"one write across a Mode 1 and an audio track", "cd-r", [](VirtualRecorder& r) {
         set_write_page(r, 0x42, 0x04);
         send_cue(r, mixed_sheet());
         // Sixteen writes of 25 sectors bring the write position to 250, 50 sectors before the
         // audio pregap at 300. The command under test then starts at the right address and
         // crosses the border halfway.
         for (int32_t lba = -150; lba < 250; lba += 25) write_raw(r, lba, 25, 2048, 0);
       },
       [](VirtualRecorder& r) {  // 50 Mode 1 sectors then 50 audio ones in one command
         // The buffer has the exact size for the mix, 50 x 2048 + 50 x 2352 = 220000 bytes, so the
         // refusal cannot come from a wrong transfer length.
         std::vector<uint8_t> data(50 * 2048 + 50 * 2352);
         return send_cdb(r, {0x2A, 0, 0, 0, 0, 250, 0, 0, 100, 0}, 1, data.data(), static_cast<uint32_t>(data.size()));
       },
       sense_of(5, 0x21, 2)},
      {"closing a track that a test write never laid", "cd-r", [](VirtualRecorder& r) { set_write_page(r, 0x51); },
       [](VirtualRecorder& r) { return close_function(r, 1, 1); }, sense_of(5, 0x24, 0)},
      {"closing a session of a blank disc in a test write", "dvd-r", [](VirtualRecorder& r) { set_write_page(r, 0x50); },
       [](VirtualRecorder& r) { return close_function(r, 2); }, sense_of(5, 0x2C, 0)},
      {"closing a too short track in a test write", "cd-r", [](VirtualRecorder& r) {
         // A test write of 100 sectors, well below the 300 of a minimum track. The length rule has
         // to be applied to the simulated track, because the disc itself holds none.
         set_write_page(r, 0x51);
         write_sectors(r, 0, 100);
       },
       [](VirtualRecorder& r) { return close_function(r, 1, 1); }, sense_of(5, 0x2C, 0)},
      {"BLANK of a restricted-overwrite DVD-RW", "dvd-rw-ro", [](VirtualRecorder& r) { write_sectors(r, 0, 16); },
       [](VirtualRecorder& r) { return send_cdb(r, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d(c.type);
    c.setup(*d.r);
    EXPECT_EQ(c.command(*d.r), c.expected);
  }

  Drive dl("dvd+r-dl");  // capacity and free space follow the layer 0 size
  ASSERT_EQ(send_layer0(*dl.r, 1024), 0u);
  uint8_t track[40] = {};
  ASSERT_EQ(send_cdb(*dl.r, {0x52, 1, 0, 0, 0, 1, 0, 0, 40, 0}, 2, track, 40), 0u);
  // The second layer can hold no more than the first, so 1024 sectors on layer 0 leave 2 x 1024 =
  // 2048 free blocks on a blank disc.
  EXPECT_EQ(get32be(track + 16), 2048u);  // free blocks

  Drive rw("dvd-rw-ro");  // blanking brings a restricted-overwrite DVD-RW back to sequential recording
  ASSERT_EQ(write_sectors(*rw.r, 0, 16), 0u);
  ASSERT_EQ(send_cdb(*rw.r, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  uint8_t config[8] = {};
  ASSERT_EQ(send_cdb(*rw.r, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 2, config, 8), 0u);
  // Bytes 6 and 7 of the GET CONFIGURATION header are the current profile. 0x14 is DVD-RW in
  // sequential recording; restricted overwrite would read 0x13.
  EXPECT_EQ(get16be(config + 6), 0x14);
  EXPECT_EQ(disc_information(*rw.r)[2] & 3, 0);
}

// READ BUFFER CAPACITY: writes fill the buffer, every later command drains it at the write speed
// in force (10 ms of recording a command), SYNCHRONIZE CACHE empties it.
TEST(VirtualRecorder, BufferFillsWithWritesAndDrainsAtTheWriteSpeed) {
  // Returns the buffer's total size and its free bytes. The query is a command like the others and
  // drains the buffer before answering, so it has to be counted in every expected value below.
  auto free_bytes = [](VirtualRecorder& r) {
    uint8_t b[12] = {};
    EXPECT_EQ(send_cdb(r, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 2, b, 12), 0u);
    return std::pair<uint32_t, uint32_t>(get32be(b + 4), get32be(b + 8));
  };
  Drive d("cd-r");
  auto [size, empty] = free_bytes(*d.r);
  EXPECT_EQ(size, empty);
  ASSERT_EQ(send_cdb(*d.r, {0xBB, 0, 0xFF, 0xFF, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}), 0u);  // 706 kB/s: 4x
  ASSERT_EQ(write_sectors(*d.r, 0, 32), 0u);
  uint32_t after_write = free_bytes(*d.r).second;  // the READ BUFFER CAPACITY itself drained 10 ms
  // The write stored 65536 bytes and the query drained 7060, 10 ms at 706 kB/s, leaving 58476 in
  // the buffer.
  EXPECT_EQ(after_write, size - 32 * 2048 + 7060);
  for (int i = 0; i < 3; ++i) send_cdb(*d.r, {0x00, 0, 0, 0, 0, 0});
  // Three TEST UNIT READY commands and the query make four drains, 28240 bytes. That is less than
  // the 58476 left in the buffer, so it has not run empty and the sum is exact.
  EXPECT_EQ(free_bytes(*d.r).second, after_write + 4 * 7060);
  // Nine more writes bring the track to 320 sectors. It has to reach 300, because the SYNCHRONIZE
  // CACHE below also ends the track and a shorter one would be refused.
  for (uint32_t lba = 32; lba < 320; lba += 32) ASSERT_EQ(write_sectors(*d.r, lba, 32), 0u);  // a whole track
  EXPECT_LT(free_bytes(*d.r).second, after_write);  // written faster than 4x drains: it fills
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(free_bytes(*d.r).second, size);
}

}  // namespace

// Track-at-once CD tracks and sessions: link blocks and pregaps between tracks, the gap before a
// later session, and the table of contents in formats 0, 1 and 2.
TEST(VirtualRecorder, CdTrackAtOnceSessionsAndTableOfContents) {
  Drive d("cd-r");
  // With no busy polls after flushes and closes, each following command is answered at once and
  // the test needs no waiting loops.
  d.r->set_busy_polls_after_operation(0);
  // Track FFh in READ TRACK INFORMATION stands for the open track at the end of the disc. Bytes 12
  // to 15 give its next writable address, which after a closed track or session already includes
  // the gap laid before the next one.
  auto nwa = [&] {
    uint8_t t[40] = {};
    EXPECT_EQ(send_cdb(*d.r, {0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 40, 0}, 2, t, 40), 0u);
    return get32be(t + 12);
  };
  ASSERT_EQ(set_write_page(*d.r, 0x41, 0xC4), 0u);  // track-at-once, keep the disc appendable
  ASSERT_EQ(write_sectors(*d.r, 0, 300), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);  // ends the track
  EXPECT_EQ(nwa(), 300u + CD_LINK_BLOCKS + 150) << "link blocks and a two-second data pregap";
  ASSERT_EQ(write_sectors(*d.r, 300 + CD_LINK_BLOCKS + 150, 300), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  ASSERT_EQ(close_function(*d.r, 2), 0u);
  // The end of the first session's data and so its lead-out start. The address of the third track
  // and the checks of the full table of contents build on it.
  const uint32_t second_end = 300 + CD_LINK_BLOCKS + 150 + 300;
  EXPECT_EQ(nwa(), second_end + CD_FIRST_SESSION_GAP) << "lead-out, lead-in and pregap of the next session";
  ASSERT_EQ(write_sectors(*d.r, second_end + CD_FIRST_SESSION_GAP, 300), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  ASSERT_EQ(close_function(*d.r, 2), 0u);
  auto info = disc_information(*d.r);
  EXPECT_EQ(info[2] & 3, 1);
  EXPECT_EQ(info[4], 3) << "two closed sessions and the open one";
  const uint32_t third = second_end + CD_FIRST_SESSION_GAP;
  // After the second session the gap is a different constant, because the lead-out of a later
  // session is shorter than the first one's.
  EXPECT_EQ(nwa(), third + 300 + CD_LATER_SESSION_GAP);

  uint8_t toc[512] = {};
  ASSERT_EQ(send_cdb(*d.r, {0x43, 0, 1, 0, 0, 0, 0, 0x02, 0, 0}, 2, toc, sizeof toc), 0u);
  EXPECT_EQ(toc[3], 2) << "format 1: the last complete session";
  EXPECT_EQ(toc[6], 3);
  EXPECT_EQ(get32be(toc + 8), third);
  // Clears the answer to format 1, so that bytes left from it cannot satisfy the checks on format
  // 2.
  std::memset(toc, 0, sizeof toc);
  ASSERT_EQ(send_cdb(*d.r, {0x43, 0, 2, 0, 0, 0, 0, 0x02, 0, 0}, 2, toc, sizeof toc), 0u);
  // The length field does not count its own two bytes. The 11-byte entries follow the 4-byte
  // header, and the loop stops before an incomplete one.
  size_t length = get16be(toc) + 2u;
  std::vector<std::array<uint8_t, 11>> entries;
  for (size_t at = 4; at + 11 <= length; at += 11) {
    std::array<uint8_t, 11> e;
    std::memcpy(e.data(), toc + at, 11);
    entries.push_back(e);
  }
  // Looks up an entry by session number and point. The pointer leads into entries, which must not
  // change while it is in use. Null means no such entry, so the ASSERT_TRUE lines have to come
  // before the results are read.
  auto find = [&](uint8_t session, uint8_t point) -> const uint8_t* {
    for (const auto& e : entries)
      if (e[0] == session && e[3] == point) return e.data();
    return nullptr;
  };
  // The reverse of the time in cue: 00:06:00 is 450 frames, less 150 gives LBA 300. The times in
  // this format are binary as well.
  auto lba = [](const uint8_t* m) { return (m[0] * 60u + m[1]) * 75u + m[2] - 150u; };
  ASSERT_TRUE(find(1, 0xA0) && find(1, 0xA1) && find(1, 0xA2) && find(1, 1) && find(1, 2) && find(1, 0xB0));
  EXPECT_EQ(find(1, 0xA1)[8], 2);
  EXPECT_EQ(lba(find(1, 0xA2) + 8), second_end);
  EXPECT_EQ(lba(find(1, 2) + 8), 300u + CD_LINK_BLOCKS + 150);
  EXPECT_EQ(lba(find(1, 0xB0) + 4), third) << "B0: where the next session starts";
  ASSERT_TRUE(find(2, 3) && find(2, 0xB0));
  EXPECT_EQ(lba(find(2, 0xB0) + 4), third + 300 + CD_LATER_SESSION_GAP);

  // The pregaps the drive laid before the data tracks, in the session and before the next one,
  // read back as it recorded them: Mode 1 sectors of zeros with their addresses, EDC and ECC.
  for (const uint32_t pregap : {300 + CD_LINK_BLOCKS, third - 150}) {
    std::vector<uint8_t> frames(150 * CD_FRAME_BYTES);
    // READ CD with 0xF8 asks for sync, headers, user data and EDC/ECC, the whole raw frame.
    // READ(10) would return just the zeros and could not show a wrong address or checksum.
    ASSERT_EQ(send_cdb(*d.r, {0xBE, 0, uint8_t(pregap >> 24), uint8_t(pregap >> 16), uint8_t(pregap >> 8),
                              uint8_t(pregap), 0, 0, 150, 0xF8, 0, 0},
                       2, frames.data(), static_cast<uint32_t>(frames.size())),
              0u);
    const uint8_t zeros[2048] = {};
    uint8_t expected[CD_FRAME_BYTES];
    for (uint32_t i = 0; i < 150; ++i) {
      cd_encode_mode1(static_cast<int32_t>(pregap + i), zeros, expected);
      ASSERT_EQ(0, std::memcmp(expected, &frames[i * CD_FRAME_BYTES], CD_FRAME_BYTES)) << "LBA " << pregap + i;
    }
  }
}

// BLANK with the immediate bit reports its progress in the sense data of each busy answer; a
// formatted DVD+RW reads as formatted, never blank.
TEST(VirtualRecorder, BlankProgressAndFormatUnit) {
  Drive d("cd-rw");
  d.r->set_busy_polls_after_operation(2);
  ASSERT_EQ(write_sectors(*d.r, 0, 300), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
  ASSERT_EQ(send_cdb(*d.r, {0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);  // full: 4 x 2 polls
  std::vector<int> progress;
  // Polls until the drive is ready. Any answer other than "operation in progress" ends the test at
  // once, so an unexpected error cannot keep the loop going.
  for (;;) {
    uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0}, sense[18] = {};
    uint32_t code = d.r->execute(cdb, 6, 0, nullptr, 0, nullptr, sense);
    if (!code) break;
    ASSERT_EQ(code, sense_of(2, 0x04, 7));
    ASSERT_TRUE(sense[15] & 0x80) << "sense-key specific bytes carry the progress";
    // Bytes 16 and 17 are a fraction of 65536. With eight polls the values rise in steps of 8192,
    // from 0 to 7 x 8192 = 57344; completion is reported by the good status and never as 65536.
    progress.push_back(sense[16] << 8 | sense[17]);
  }
  ASSERT_EQ(progress.size(), 8u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 7 * 65536 / 8);
  EXPECT_EQ(disc_information(*d.r)[2] & 3, 0);

  Drive plus("dvd+rw");
  EXPECT_EQ(disc_information(*plus.r)[2] & 3, 0);
  uint8_t list[12] = {0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x98, 0, 0, 0};
  ASSERT_EQ(send_cdb(*plus.r, {0x04, 0x11, 0, 0, 0, 0}, 1, list, sizeof list), 0u);
  EXPECT_EQ(disc_information(*plus.r)[2] & 3, 2);
  // Without the 0x10 bit in byte 1 the command announces no parameter list, and the recorder
  // refuses to pick a format by itself.
  EXPECT_EQ(send_cdb(*plus.r, {0x04, 0x01, 0, 0, 0, 0}), sense_of(5, 0x24, 0)) << "no format list";
}

namespace {
// Reads a whole file. A file that cannot be opened or measured gives an empty vector, which
// callers notice when they check the size or search the text. The final resize drops what a short
// read did not fill.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  File f;
  uint64_t size = 0;
  if (FAILED(f.open_read(path)) || FAILED(f.size(size))) return out;
  out.resize(size);
  size_t done = 0;
  EXPECT_EQ(f.read_at(0, out.data(), out.size(), done), S_OK);
  out.resize(done);
  return out;
}

void put_file(const std::string& path, const std::string& text) {
  ASSERT_EQ(write_file_atomically(path, text.data(), text.size()), S_OK);
}

}  // namespace

// Session and track numbers above 255 (a BD-R can hold thousands) come with their MSB bytes.
TEST(VirtualRecorder, DiscAndTrackInformationCarryNumbersAbove255) {
  TempFolder folder;
  ASSERT_EQ(folder.create(), S_OK);
  std::string rec = folder.file("rec");
  // The folder is made by hand because the state and tray files are placed in it before any
  // recorder has opened it.
  ASSERT_EQ(::mkdir(rec.c_str(), 0755), 0);
  // Writing the state file directly spares the test from recording 300 sessions. It uses the
  // recorder's own text format, so a change to that format has to be repeated here.
  std::string state = "type=bd-r\nstatus=1\ncapacity=12219392\nsessions=300\n";
  for (uint32_t n = 1; n <= 300; ++n)  // track n, alone in session n, 16 sectors at LBA 32 (n - 1)
    state += "track=" + std::to_string(n) + "," + std::to_string(n) + "," + std::to_string(32 * (n - 1)) + ",16,0,0\n";
  put_file(rec + "/disc-0001.state", state);
  // The tray file holds the loaded disc's name without extension; the recorder finds
  // disc-0001.state through it.
  put_file(rec + "/tray", "disc-0001");
  std::shared_ptr<VirtualRecorder> r;
  ASSERT_EQ(VirtualRecorder::open("bd-r", rec, false, 0, r), S_OK);

  auto info = disc_information(*r);
  // The low byte is in byte 4 and the high byte in byte 9: 301 is 0x012D, so they hold 0x2D and 1.
  // Reading byte 4 alone would give 45.
  EXPECT_EQ(info[9] << 8 | info[4], 301) << "sessions, the empty last one included";
  EXPECT_EQ(info[10] << 8 | info[5], 301) << "first track in the last session";
  EXPECT_EQ(info[11] << 8 | info[6], 301) << "last track in the last session";
  // The starts follow from the state written above: track 256 at 8160, track 300 at 9568. Track
  // 301 has no line there; it begins where the 16 sectors of track 300 end, at 9584.
  struct Case { uint16_t asked; uint32_t start; } cases[] = {{256, 32 * 255}, {300, 32 * 299}, {301, 32 * 300 - 16}};  // 301: the invisible track after the last
  for (const auto& c : cases) {
    uint8_t t[40] = {};
    ASSERT_EQ(send_cdb(*r, {0x52, 0x01, 0, 0, uint8_t(c.asked >> 8), uint8_t(c.asked), 0, 0, 40, 0}, 2, t, 40), 0u);
    EXPECT_EQ(t[32] << 8 | t[2], c.asked) << "track number of " << c.asked;
    EXPECT_EQ(t[33] << 8 | t[3], c.asked) << "session number of " << c.asked;
    EXPECT_EQ(get32be(t + 8), c.start) << "start of " << c.asked;
  }
}

// A CD's .bin is its store of record. Whatever state a crash left (the writer killed before its
// flush, the host down before the .iso reached storage), reopening the recorder gives a .iso that
// holds every data sector the .bin holds, and reads that agree with both.
TEST(VirtualRecorder, CdIsoViewIsRebuiltFromTheBinAfterACrash) {
  // The case none is the control: a normal shutdown must pass the same checks. The other two
  // differ in whether the flush took place, and so in what the state file says about the .iso.
  enum Crash { none, writer_killed_before_flush, host_down_after_flush };
  for (Crash crash : {none, writer_killed_before_flush, host_down_after_flush}) {
    SCOPED_TRACE("crash " + std::to_string(crash));
    Drive d("cd-r");
    ASSERT_EQ(write_sectors(*d.r, 0, 200), 0u);  // track-at-once, Mode 1
    ASSERT_EQ(write_sectors(*d.r, 200, 150), 0u);
    if (crash != writer_killed_before_flush) {
      ASSERT_EQ(send_cdb(*d.r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
    }
    VirtualDisc disc;
    ASSERT_TRUE(d.r->disc(disc));
    const std::string base = d.folder.file("rec/" + disc.name);
    // Destroying the recorder makes sure the next open starts from the files alone. The disc's
    // name had to be read before this, as it leads to those files.
    d.r.reset();  // the process ends here
    // What the host had not written back is lost: here all of the .iso.
    if (crash != none) put_file(base + ".iso", "");
    if (crash == host_down_after_flush) {
      auto bytes = file_bytes(base + ".state");
      std::string state(bytes.begin(), bytes.end());
      // Replaces the value up to the end of its line and keeps the other facts. With a different
      // boot on record, the recorder can no longer take the .iso as stored and has to rebuild it
      // from the .bin.
      auto at = state.find("iso_view=");
      ASSERT_NE(at, std::string::npos) << "a flushed CD says in which boot its view was made";
      state.replace(at, state.find('\n', at) - at, "iso_view=an-earlier-boot");
      put_file(base + ".state", state);
    }

    ASSERT_EQ(VirtualRecorder::open("cd-r", d.folder.file("rec"), false, 0, d.r), S_OK);
    // All 350 sectors must be there even when the writer was killed before its flush, since the
    // .bin received them as they were written.
    ASSERT_EQ(d.r->readable_sectors(), 350u);
    auto iso = file_bytes(base + ".iso");
    auto bin = file_bytes(base + ".bin");
    ASSERT_EQ(iso.size(), 350u * 2048);
    ASSERT_EQ(bin.size(), 350u * 2352);
    std::vector<uint8_t> sector(2048);
    for (uint32_t s = 0; s < 350; ++s) {
      const uint8_t* frame = &bin[size_t(s) * 2352];
      ASSERT_EQ(frame[15], 1) << "a Mode 1 header at " << s;
      // First the .bin is checked against what was written, the low byte of the LBA, so sector 300
      // holds 44. Only then does it serve as the reference for the .iso and the volume read.
      ASSERT_TRUE(std::all_of(frame + 16, frame + 16 + 2048, [&](uint8_t b) { return b == (s & 0xFF); })) << s;
      ASSERT_EQ(std::memcmp(&iso[size_t(s) * 2048], frame + 16, 2048), 0) << "the .iso at sector " << s;
      uint32_t done = 0;
      ASSERT_EQ(d.r->read_volume_sectors(s, 1, sector.data(), done), S_OK);
      ASSERT_EQ(std::memcmp(sector.data(), frame + 16, 2048), 0) << "the volume at sector " << s;
    }
  }
}

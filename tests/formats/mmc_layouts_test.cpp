// MMC command blocks byte for byte, and the answer layouts at full field width.
#include <gtest/gtest.h>

#include <vector>

#include "formats/mmc_layouts.h"

namespace {

// Takes the first length bytes of the block, so a comparison with a byte list checks the stored
// length as well as the contents: a 10-byte command marked as 12 bytes would fail on size.
std::vector<uint8_t> bytes_of(const MmcCdb& c) { return {c.data(), c.data() + c.length}; }

// Compares each built block with a byte list written out by hand, so field order, byte order and
// command length are checked without help from the builder's own constants.
TEST(MmcLayouts, EveryBuilderFillsItsCommandBlock) {
  struct Case {
    const char* name;
    MmcCdb cdb;
    std::vector<uint8_t> expected;
  };
  // The arguments have a different value in each byte, so a swap shows. read10 puts address
  // 0x01020304 into bytes 2 to 5 and count 0x0506 into bytes 7 and 8, high byte first. write10
  // takes 0xFFFFFF6A, which is -150 as a 32-bit two's complement number. Track 300 is 0x012C, and
  // speed 1411 is 0x0583. In the mode sense rows the second argument goes into the top two bits of
  // byte 2: 1 << 6 | 0x05 gives 0x45.
  const Case cases[] = {
      {"test unit ready", mmc_cdb_test_unit_ready(), {0x00, 0, 0, 0, 0, 0}},
      {"inquiry", mmc_cdb_inquiry(36), {0x12, 0, 0, 0, 36, 0}},
      {"eject", mmc_cdb_start_stop_unit(true, false), {0x1B, 0, 0, 0, 0x02, 0}},
      {"load", mmc_cdb_start_stop_unit(true, true), {0x1B, 0, 0, 0, 0x03, 0}},
      {"read capacity", mmc_cdb_read_capacity(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"read10", mmc_cdb_read10(0x01020304, 0x0506), {0x28, 0, 1, 2, 3, 4, 0, 5, 6, 0}},
      {"write10", mmc_cdb_write10(0xFFFFFF6A, 32), {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 32, 0}},
      {"synchronize cache", mmc_cdb_synchronize_cache(), {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"current profile", mmc_cdb_get_configuration(2, 0, 8), {0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}},
      {"profile list", mmc_cdb_get_configuration(0, 0x0102, 0x1234), {0x46, 0, 1, 2, 0, 0, 0, 0x12, 0x34, 0}},
      {"disc information", mmc_cdb_read_disc_information(34), {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}},
      {"track 300", mmc_cdb_read_track_information(300, 40), {0x52, 1, 0, 0, 0x01, 0x2C, 0, 0, 40, 0}},
      {"invisible track", mmc_cdb_read_track_information(MMC_INVISIBLE_TRACK, 40), {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 40, 0}},
      {"reserve track", mmc_cdb_reserve_track(0x00ABCDEF), {0x53, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0}},
      {"calibrate", mmc_cdb_send_opc_information(), {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"mode select", mmc_cdb_mode_select10(60), {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}},
      {"mode sense 05h", mmc_cdb_mode_sense10(0x05, 0, 72), {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 72, 0}},
      {"changeable 05h", mmc_cdb_mode_sense10(0x05, 1, 72), {0x5A, 0x08, 0x45, 0, 0, 0, 0, 0, 72, 0}},
      {"close track 258", mmc_cdb_close_track_session(MMC_CLOSE_TRACK, 258), {0x5B, 1, 1, 0, 1, 2, 0, 0, 0, 0}},
      {"close session", mmc_cdb_close_track_session(MMC_CLOSE_SESSION, 0), {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"buffer capacity", mmc_cdb_read_buffer_capacity(12), {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}},
      {"cue sheet", mmc_cdb_send_cue_sheet(0x012345), {0x5D, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0}},
      {"full blank", mmc_cdb_blank(0), {0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"quick blank", mmc_cdb_blank(1), {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"format unit", mmc_cdb_format_unit(), {0x04, 0x11, 0, 0, 0, 0}},
      {"write speeds", mmc_cdb_get_performance_write_speeds(32), {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 32, 3, 0}},
      {"layer boundary", mmc_cdb_read_dvd_structure(MMC_DVD_LAYER_BOUNDARY, 12), {0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}},
      {"set layer boundary", mmc_cdb_send_dvd_structure(MMC_DVD_LAYER_BOUNDARY, 12), {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}},
      {"cd speed", mmc_cdb_set_cd_speed(1411), {0xBB, 0, 0xFF, 0xFF, 0x05, 0x83, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(c.cdb), c.expected) << c.name;
    // Ties the name table to the builders: an opcode that a builder in the table emits must also
    // have a name.
    EXPECT_NE(mmc_opcode_name(c.cdb.bytes[0]), nullptr) << c.name;
  }
  // An opcode without a name gives a null pointer, not a placeholder text, so callers have to
  // check before printing.
  EXPECT_EQ(mmc_opcode_name(0xFE), nullptr);
}

TEST(MmcLayouts, DiscInformationReadsTheHighBytesOfSessionAndTrackNumbers) {
  // Byte 1 holds 32 because the length leaves out its own two bytes: 34 - 2. Bytes not set below
  // stay zero.
  uint8_t d[MMC_DISC_INFORMATION_BYTES] = {0, 32};
  d[2] = 0x10 | 1 << 2 | 1;         // erasable, incomplete last session, appendable
  d[3] = 1;
  // The low and high bytes of these numbers lie apart. 300 is 0x012C, with 0x2C in byte 4 and 0x01
  // in byte 9; a decoder that read the low byte alone would return 44.
  d[4] = 0x2C, d[9] = 0x01;         // 300 sessions
  d[5] = 0x2B, d[10] = 0x01;        // first track of the last session 299
  d[6] = 0x2D, d[11] = 0x01;        // last track 301
  d[7] = 0x20;                      // unrestricted use
  // Big-endian 0x004F3B4A, which read byte by byte is 0, 79, 59, 74.
  d[16] = 0x00, d[17] = 0x4F, d[18] = 0x3B, d[19] = 0x4A;
  // No field check below covers these four bytes, but the comparison after encoding still requires
  // the encoder to produce 0xFF here.
  d[20] = d[21] = d[22] = d[23] = 0xFF;
  MmcDiscInformation info = mmc_decode_disc_information(d);
  EXPECT_EQ(info.status, MmcDiscStatus::appendable);
  EXPECT_EQ(info.last_session_state, 1);
  EXPECT_TRUE(info.erasable);
  EXPECT_EQ(info.sessions, 300);
  EXPECT_EQ(info.first_track_last_session, 299);
  EXPECT_EQ(info.last_track_last_session, 301);
  EXPECT_EQ(info.last_session_lead_in, 0x004F3B4Au);

  // Left uninitialised on purpose of the comparison: the encoder has to write the zero bytes too,
  // not just the fields that carry a value.
  uint8_t again[MMC_DISC_INFORMATION_BYTES];
  mmc_encode_disc_information(info, again);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 34), std::vector<uint8_t>(d, d + 34));
}

TEST(MmcLayouts, TrackInformationRoundTripsAtFullWidth) {
  MmcTrackInformation t;
  // Both numbers need more than eight bits, so each must be split between a low byte near the
  // start of the answer and a high byte near its end.
  t.number = 0x1FF;
  t.session = 0x102;
  t.track_mode = 4;
  t.blank = true;
  t.packet = true;
  t.data_mode = 0x0F;
  t.next_writable_valid = true;
  t.start = 0x00123456;
  t.next_writable = 0x00123470;
  t.free_blocks = 0x0BADCAFE;
  t.size = 0x0C000000;
  uint8_t d[MMC_TRACK_INFORMATION_BYTES];
  mmc_encode_track_information(t, d);
  EXPECT_EQ(d[2], 0xFF);
  EXPECT_EQ(d[32], 0x01);
  EXPECT_EQ(d[3], 0x02);
  EXPECT_EQ(d[33], 0x01);
  // Blank is 0x40, packet is 0x20 and the data mode fills the low four bits. The bits 0x80 and
  // 0x10 must stay clear, since reserved and fixed packet were not set.
  EXPECT_EQ(d[6], 0x40 | 0x20 | 0x0F);
  // Bit 0 marks the next writable address as valid. The flag for the last recorded address shares
  // this byte and must not be switched on with it.
  EXPECT_EQ(d[7], 0x01);
  MmcTrackInformation back = mmc_decode_track_information(d);
  EXPECT_EQ(back.number, 0x1FF);
  EXPECT_EQ(back.session, 0x102);
  EXPECT_TRUE(back.blank && back.packet && back.next_writable_valid);
  // These flags were left at their defaults, so a true value here would mean that a neighbouring
  // bit had leaked into them.
  EXPECT_FALSE(back.reserved || back.fixed_packet || back.last_recorded_valid);
  EXPECT_EQ(back.start, 0x00123456u);
  EXPECT_EQ(back.next_writable, 0x00123470u);
  EXPECT_EQ(back.free_blocks, 0x0BADCAFEu);
  EXPECT_EQ(back.size, 0x0C000000u);
}

// The page is first filled with a pattern, then encoded over. Fields the encoder knows must
// replace the pattern, and bytes it does not know must still show it, which matters when a page
// read from a drive is changed and sent back.
TEST(MmcLayouts, WriteParametersPageKeepsTheBytesItDoesNotName) {
  uint8_t page[MMC_WRITE_PARAMETERS_PAGE_BYTES];
  // Gives each of the 52 bytes its own value, from 0xA0 to 0xD3, so a byte that was moved or
  // overwritten can be told from its neighbours.
  for (size_t i = 0; i < sizeof page; ++i) page[i] = uint8_t(0xA0 + i);
  MmcWriteParameters p;
  p.underrun_protection = true;
  p.test_write = true;
  p.write_type = 2;
  p.multisession = 3;
  p.track_mode = 4;
  p.data_block_type = 8;
  p.session_format = 0x20;
  p.audio_pause = 0x0123;
  mmc_encode_write_parameters(p, page);
  EXPECT_EQ(page[0], 0x05);
  // The page length leaves out the two bytes before the data: 52 - 2 = 50.
  EXPECT_EQ(page[1], 50);
  // Replaced as a whole, not merged: the pattern left 0xA2 here, and OR-ing the flags into it
  // would give 0xF2 instead of 0x52.
  EXPECT_EQ(page[2], 0x40 | 0x10 | 2);
  // The multisession value sits in the top two bits, 3 << 6 = 0xC0, with the track mode in the low
  // bits.
  EXPECT_EQ(page[3], 0xC0 | 4);
  EXPECT_EQ(page[4], 8);
  EXPECT_EQ(page[14], 0x01);
  EXPECT_EQ(page[15], 0x23);
  EXPECT_EQ(page[16], 0xA0 + 16);  // catalog number untouched
  // The last byte of the page, so an encoder that cleared the tail would be caught here.
  EXPECT_EQ(page[51], 0xA0 + 51);
  MmcWriteParameters back = mmc_decode_write_parameters(page);
  EXPECT_TRUE(back.underrun_protection && back.test_write);
  EXPECT_EQ(back.write_type, 2);
  EXPECT_EQ(back.multisession, 3);
  EXPECT_EQ(back.session_format, 0x20);
  EXPECT_EQ(back.audio_pause, 0x0123);
}

TEST(MmcLayouts, SmallAnswers) {
  uint8_t header[MMC_CONFIGURATION_HEADER_BYTES];
  mmc_encode_configuration_header(16, MmcProfile::bd_r_sequential, header);
  // The length does not count its own four bytes: 16 - 4 = 12.
  EXPECT_EQ(header[3], 12);
  EXPECT_EQ(mmc_decode_current_profile(header), MmcProfile::bd_r_sequential);

  uint8_t mode[MMC_MODE_HEADER_BYTES];
  mmc_encode_mode_header(60, true, mode);
  // Here the length field is two bytes long, so 60 bytes in total are stored as 58.
  EXPECT_EQ(mode[1], 58);
  EXPECT_TRUE(mmc_mode_write_protected(mode));
  // With no block descriptors the mode page follows directly after the header.
  EXPECT_EQ(mmc_mode_block_descriptor_length(mode), 0);

  uint8_t boundary[MMC_LAYER_BOUNDARY_BYTES];
  mmc_encode_layer_boundary({true, 2084960}, boundary);
  MmcLayerBoundary b = mmc_decode_layer_boundary(boundary);
  EXPECT_TRUE(b.initialized);
  EXPECT_EQ(b.layer0_capacity, 2084960u);

  uint8_t speeds[MMC_PERFORMANCE_HEADER_BYTES + 2 * MMC_WRITE_SPEED_DESCRIPTOR_BYTES] = {};
  // The length counts what comes after its own four bytes: the other 4 header bytes and two
  // descriptors of 16, so 36 out of 40.
  speeds[3] = 4 + 2 * 16;
  // Fills the second descriptor, at offset 24, and leaves the first zero, so the decode at the end
  // has to come from the right place.
  mmc_encode_write_speed({2295103, 11080, 5540}, speeds + 8 + 16);
  EXPECT_EQ(mmc_write_speed_count(speeds, sizeof speeds), 2u);
  // The length field still claims two descriptors, but 27 received bytes hold the 8-byte header,
  // one whole descriptor and 3 bytes over. The smaller count wins, which keeps a caller from
  // decoding past the received data.
  EXPECT_EQ(mmc_write_speed_count(speeds, 8 + 16 + 3), 1u);  // a short answer holds fewer
  EXPECT_EQ(mmc_decode_write_speed(speeds + 24).write_kbps, 5540u);
}

TEST(MmcLayouts, SenseCarriesProgressAndTheCommandSpecificInformation) {
  MmcSense busy = mmc_sense_of(mmc_sense_codes::long_write_in_progress);
  busy.progress = 0x8000;
  busy.information = 28;
  uint8_t s[MMC_SENSE_BYTES];
  mmc_encode_sense(busy, s);
  MmcSense back = mmc_decode_sense(s);
  // The code packs sense key, additional code and qualifier into one number: 2, 0x04 and 0x08 give
  // 0x020408.
  EXPECT_EQ(back.code(), 0x020408u);
  EXPECT_EQ(back.progress, 0x8000);
  EXPECT_EQ(back.information, 28u);
  EXPECT_TRUE(mmc_sense_busy(back));

  mmc_encode_sense(mmc_sense_of(mmc_sense_codes::no_medium), s);
  // Without progress the decoder returns -1, which keeps it apart from a reported progress of 0.
  // The buffer still held the previous answer, so this also shows that the encoder clears old
  // progress.
  EXPECT_EQ(mmc_decode_sense(s).progress, -1);
  EXPECT_FALSE(mmc_sense_busy(mmc_decode_sense(s)));
  EXPECT_FALSE(mmc_sense_busy(mmc_sense(2, 0x04, 0x02)));  // needs an initialising command: not passing
  mmc_encode_sense(MmcSense{}, s);
  // A default sense has a first byte of 0, not a response code.
  EXPECT_EQ(s[0], 0);
}

TEST(MmcLayouts, ProfilePredicates) {
  struct Case {
    MmcProfile p;
    bool cd, writable, random, rewritable;
  };
  // The predicates are independent of each other. Restricted and sequential DVD-RW are both
  // rewritable, but only the first is random writable; DVD+R DL is writable and not rewritable.
  const Case cases[] = {
      {MmcProfile::none, false, false, false, false},
      {MmcProfile::cd_rom, true, false, false, false},
      {MmcProfile::cd_rw, true, true, false, true},
      {MmcProfile::dvd_rw_restricted, false, true, true, true},
      {MmcProfile::dvd_rw_sequential, false, true, false, true},
      {MmcProfile::dvd_plus_r_dl, false, true, false, false},
      {MmcProfile::dvd_plus_rw_dl, false, true, true, true},
      {MmcProfile::bd_rom, false, false, false, false},
      {MmcProfile::bd_re, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mmc_profile_name(c.p));
    EXPECT_EQ(mmc_profile_cd(c.p), c.cd);
    EXPECT_EQ(mmc_profile_writable(c.p), c.writable);
    EXPECT_EQ(mmc_profile_random_writable(c.p), c.random);
    EXPECT_EQ(mmc_profile_rewritable(c.p), c.rewritable);
  }
  EXPECT_TRUE(mmc_profile_dvd(MmcProfile::dvd_plus_rw_dl));
  EXPECT_FALSE(mmc_profile_dvd(MmcProfile::bd_r_sequential));
  EXPECT_TRUE(mmc_profile_bd(MmcProfile::bd_r_random));
  // A value outside the named profiles still yields a text, so the name can go straight into a
  // message.
  EXPECT_STREQ(mmc_profile_name(static_cast<MmcProfile>(0x50)), "unknown");
}

}  // namespace

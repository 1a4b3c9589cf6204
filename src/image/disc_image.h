// The loaded disc image: tracks, the segments their sectors come from, the files those segments
// point into, the CD layout and the warnings found while loading. disc_image_load turns an image
// file (plain ISO/BIN/IMG, .cue, .ccd, .nrg, .mds) into this record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <string>
#include <vector>

#include "formats/cd_text.h"
#include "platform/os/status.h"

// Track modes: 0 audio, 1 Mode 1, 2 Mode 2 (CD-ROM XA).
using TrackMode = int32_t;
constexpr TrackMode TRACK_AUDIO = 0;
constexpr TrackMode TRACK_MODE1 = 1;
constexpr TrackMode TRACK_MODE2 = 2;

constexpr int IMAGE_MAX_TRACKS = 99;
constexpr int IMAGE_MAX_FILES = 100;
constexpr int IMAGE_MAX_SEGMENTS = 8;
constexpr int IMAGE_MAX_INDEXES = 98;
constexpr size_t IMAGE_NOTES_SIZE = 512;
constexpr size_t IMAGE_PATH_CHARS = 1024;          // characters of ImageFile::path, NUL included
constexpr size_t IMAGE_PATH_SIZE = 4 * IMAGE_PATH_CHARS;  // bytes: room for 1023 UTF-8 characters
constexpr size_t IMAGE_ERROR_SIZE = 600;           // longest message of a descriptor parser, in bytes
constexpr int32_t CD_PREGAP_SECTORS = 150;         // the two-second pregap of a CD's first track
constexpr int32_t CD_MAX_SECTORS = 405000;         // 90 minutes; a longer single Mode 1 track is DVD/BD data
// Sectors from a session's lead-out to the pregap of the next session's first track: the lead-out
// (1:30 after the first session, 0:30 after later ones) and the next lead-in (1:00).
constexpr int32_t CD_GAP_AFTER_FIRST_SESSION = 11250;
constexpr int32_t CD_GAP_AFTER_LATER_SESSION = 6750;

// A run of sectors, read from a file or all zeros.
struct ImageSegment {
  int32_t from_file;          // 1: from files[file_index]; 0: zeros (only sector_count matters)
  int32_t file_index;
  uint64_t file_offset;       // byte offset of the run's first stored sector
  uint32_t file_sector_size;  // bytes each sector occupies in the file (2048, 2336, 2352, 2448...)
  uint32_t data_offset;       // bytes skipped at the start of each stored sector (16 for raw data)
  uint32_t sector_count;
  int32_t swap_bytes;         // 1: every byte pair is swapped when read (big-endian audio)
};

struct ImageTrack {
  int32_t number;             // as the descriptor gives it
  TrackMode mode;
  uint32_t control;           // Q control bits: 0x1 pre-emphasis, 0x2 copy permitted, 0x4 data, 0x8 4-channel
  int32_t pregap;             // sectors before index 1
  int32_t length;             // sectors from index 1 to the end, postgap included
  int32_t index_offsets[IMAGE_MAX_INDEXES];  // indexes 2, 3, ...: offsets from index 1 in sectors
  int32_t index_count;
  ImageSegment segments[IMAGE_MAX_SEGMENTS];  // pregap sectors first, then the body
  int32_t segment_count;
  char isrc[13];              // 12 characters, or empty
  int32_t lba;                // LBA of index 1
  int32_t session;            // the session it is written in: 1, 2, ... (0 is read as 1)
};

struct ImageFile {
  char path[IMAGE_PATH_SIZE];  // full path, UTF-8, NUL-terminated
  int32_t needs_decoding;      // 1: container audio (WAVE, MP3, AIFF, FLAC, Ogg) still to decode
  int32_t temporary;           // 1: made by decoding, deleted when the job ends
  int32_t big_endian;          // 1: raw audio stored most significant byte first
  uint64_t size;               // bytes (for audio still to decode: its decoded CD audio size)
  uint64_t audio_frames;       // decoded audio: the frames of CD audio before the padding (0 otherwise)
};

// One heap-allocated, zero-filled record that owns no other memory.
struct DiscImage {
  char format_tag[8];          // "CUE", "CCD", "NRG", "MDS", "ISO", "BIN", "AUDIO", "DATA"
  int32_t track_count;
  ImageTrack tracks[IMAGE_MAX_TRACKS];
  int32_t file_count;
  ImageFile files[IMAGE_MAX_FILES];
  char catalog[14];            // 13 characters, or empty
  uint32_t session_format;     // 0x00 CD-DA/CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
  int32_t dvd_bd_data;         // 1: one data track from LBA 0 without CD pregap
  int32_t session_count;       // sessions in the descriptor (cue sheets load all; other formats the first)
  int32_t leadout_lba;
  char notes[IMAGE_NOTES_SIZE];  // warnings separated by single spaces
  uint8_t cd_text[CD_TEXT_MAX_PACKS * CD_TEXT_PACK_BYTES];  // the lead-in's CD-TEXT packs, block 0
  int32_t cd_text_packs;       // 0: no CD-TEXT
};

// Display name of a mode: "Audio", "Mode 1", "Mode 2 XA" ("" for anything else).
const char* track_mode_name(TrackMode mode);

// A new zero-filled record with the given format tag and session_count 1, or null without memory.
DiscImage* disc_image_new(const char* format_tag);
// Loads the image at path (UTF-8) into a new record in *image. A failure stores nothing; its
// message is "<path>: <reason>", its code the errno code of a file that could not be opened or read,
// E_OUTOFMEMORY, or E_FAIL for a malformed or unsupported descriptor.
Status disc_image_load(const char* path, DiscImage** image);
// Releases the record (null is ignored). Temporary decoded files are removed by the caller first.
void disc_image_free(DiscImage* image);

struct DiscImageDeleter {
  void operator()(DiscImage* image) const { disc_image_free(image); }
};
using DiscImagePtr = std::unique_ptr<DiscImage, DiscImageDeleter>;

// One Mode 1 track: written as a data disc.
bool disc_image_is_plain_data(const DiscImage* image);
// Gives track 1 and the first track of every later session a pregap of at least 150, mode-change
// pregaps, the data control bit, every lba (a later session after the gap from the previous
// session's end), leadout_lba (the last session's) and session_format 0x20 for Mode 2 images.
void disc_image_finish_cd_layout(DiscImage* image);
// The sessions the tracks are laid out in (1 for an image without tracks).
int disc_image_session_total(const DiscImage* image);
// The tracks of a session as indexes [first, end); an empty range for a session with no track.
void disc_image_session_tracks(const DiscImage* image, int session, int* first, int* end);
// LBA where a session's writing starts (its first track's pregap) and its lead-out LBA.
int32_t disc_image_session_start(const DiscImage* image, int session);
int32_t disc_image_session_lead_out(const DiscImage* image, int session);
// "Track 01  Mode 1     00:13:25  (1000 sectors, LBA 0)..." cut to capacity bytes.
void disc_image_describe_track(const DiscImage* image, int track_index, char* text, size_t capacity);
// Encodes text as the image's CD-TEXT packs (none when it is empty); what the encoder had to leave
// out or change becomes a note.
void disc_image_set_cd_text(DiscImage* image, const CdText& text);
// The image's CD-TEXT decoded into text: false without packs; false with error set (the reason)
// when its packs cannot be decoded.
bool disc_image_cd_text(const DiscImage* image, CdText& text, std::string& error);
// The image's CD-TEXT as lines for a description: the album's fields, then each track's
// ("  CD-TEXT: TITLE \"...\", PERFORMER \"...\"", "  CD-TEXT track 1: TITLE \"...\""); none without it.
std::vector<std::string> disc_image_describe_cd_text(const DiscImage* image);
// Appends a printf-style warning to notes; dropped whole once fewer than five bytes remain.
void disc_image_add_note(DiscImage* image, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Index of the file with this exact path (unchanged when present), else a new entry with the file's
// current size (0 when missing); -1 when 100 files are registered.
int disc_image_add_file(DiscImage* image, const char* path, int needs_decoding);

// The .cue branch of the loader: a text sheet of FILE, TRACK and INDEX lines over raw or audio files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/msf.h"
#include "image/cue_audio.h"
#include "image/descriptor_input.h"
#include "platform/os/text.h"

namespace {

// Tokens::next cuts a longer token at this length instead of rejecting it, and hands the remainder
// out on the following call.
constexpr size_t kTokenLimit = 1023;
constexpr size_t kTypeLimit = 63;
constexpr int kIndexes = 100;
// The 5 extra bytes leave room for the 4-byte header and one trailing byte, the largest remainder
// cd_text_file_line accepts.
constexpr size_t CD_TEXT_FILE_LIMIT = CD_TEXT_MAX_PACKS * 8 * CD_TEXT_PACK_BYTES + 5;

struct TrackType {
  const char* name;
  TrackMode mode;
  uint32_t sector_size;
  uint32_t data_offset;
};
// data_offset is where the payload starts inside a stored sector. Raw 2352-byte data sectors have
// 12 sync and 4 header bytes first, hence 16. For the Mode 2 types that leaves 2336 bytes, the
// same payload the 2336-byte types store from offset 0.
const TrackType kTrackTypes[] = {
    {"AUDIO", TRACK_AUDIO, 2352, 0},       {"CDG", TRACK_AUDIO, 2448, 0},
    {"MODE1/2048", TRACK_MODE1, 2048, 0},  {"MODE1/2352", TRACK_MODE1, 2352, 16},
    {"MODE2/2336", TRACK_MODE2, 2336, 0},  {"MODE2/2352", TRACK_MODE2, 2352, 16},
    {"CDI/2336", TRACK_MODE2, 2336, 0},    {"CDI/2352", TRACK_MODE2, 2352, 16},
};
// These types mark the file as needing decoding. Any other type word, known or not, makes the file
// a raw one.
const char* const kAudioFileTypes[] = {"WAVE", "MP3", "AIFF", "FLAC", "OGG"};

// file is an index into the image's files, and a negative one means the sheet gave no such INDEX.
// Test set() before using position.
struct IndexEntry {
  int file = -1;
  int64_t position = -1;  // frames from the start of the file
  bool set() const { return file >= 0; }
};

// What the sheet says about one track, kept until the whole sheet is read: a track's length
// usually depends on where the next track starts, so lay_out can only fill the ImageTrack
// afterwards.
struct PendingTrack {
  int number = 0;
  int session = 1;
  TrackMode mode = TRACK_AUDIO;
  uint32_t control = 0;
  uint32_t sector_size = 0;
  uint32_t data_offset = 0;
  IndexEntry index[kIndexes];
  int64_t pregap = 0;   // PREGAP frames
  int64_t postgap = 0;  // POSTGAP frames
  char isrc[13] = {};
};

// A point in a file from which sectors have a given size. Tracks of different sector sizes can
// share one file, so a frame position can't be turned into a byte offset with a single
// multiplication.
struct Anchor {
  int64_t position;
  uint64_t offset;
  uint32_t sector_size;
};

// Splits one line into tokens: quoted tokens run to the next quote, others to a space or tab.
class Tokens {
 public:
  explicit Tokens(std::string_view line) : rest_(line) {}
  // Returns "" at the end of the line, and also for an empty quoted token. A quote that is not
  // closed runs to the end of the line.
  std::string next(size_t limit = kTokenLimit) {
    size_t start = rest_.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      rest_ = {};
      return {};
    }
    rest_.remove_prefix(start);
    std::string_view token;
    // While pending_quote_ is set, the text continues a quoted token that was cut at the limit, so
    // a quote here closes it and must not open a new one.
    if (!pending_quote_ && rest_[0] == '"') {
      rest_.remove_prefix(1);
      pending_quote_ = true;
    }
    size_t end = pending_quote_ ? rest_.find('"') : rest_.find_first_of(" \t");
    if (end == std::string_view::npos) end = rest_.size();
    token = rest_.substr(0, end);
    // pending_quote_ stays as it is on this path, so the remainder of a long quoted name is still
    // read up to its closing quote and not split at spaces.
    if (token.size() > limit) {  // the rest is read as the next token
      rest_.remove_prefix(limit);
      return std::string(token.substr(0, limit));
    }
    rest_.remove_prefix(end);
    if (pending_quote_ && !rest_.empty()) rest_.remove_prefix(1);  // the closing quote
    pending_quote_ = false;
    return std::string(token);
  }

 private:
  std::string_view rest_;
  bool pending_quote_ = false;
};

// The integer a token starts with (0 when none); clamped to the int range.
int token_int(const std::string& token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int64_t value = 0;
  // Digits stop being added once value reaches 10^12. It therefore stays below 10^13, far from
  // overflowing 64 bits, yet large enough for the clamp below to see that it is out of range.
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
    if (value < 1000000000000LL) value = value * 10 + (token[i] - '0');
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

// mm:ss:ff with minutes >= 0, seconds < 60 and frames < 75; false when invalid.
bool parse_time(const std::string& token, int64_t& frames) {
  int64_t parts[3] = {};
  size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    size_t digits = 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
      // Nine digits a part keep the sum far inside 64 bits. Minutes have no other upper limit, so
      // sheets for images longer than a CD pass.
      if (++digits > 9) return false;
      parts[part] = parts[part] * 10 + (token[i++] - '0');
    }
    if (digits == 0) return false;
    if (part < 2) {
      if (i >= token.size() || token[i] != ':') return false;
      ++i;
    }
  }
  // Comparing i with the size refuses trailing characters, so "00:02:00x" is invalid.
  if (i != token.size() || parts[1] >= 60 || parts[2] > 74) return false;
  // 02:03:04 gives 2 * 4500 + 3 * 75 + 4 = 9229. frames is written only here, so a failed parse
  // leaves the caller's value alone.
  frames = parts[0] * MSF_FRAMES_PER_MINUTE + parts[1] * MSF_FRAMES_PER_SECOND + parts[2];
  return true;
}

// Works in two passes. The lines first fill tracks_, anchors_ and text_, while files go straight
// into the image; lay_out then turns the collected tracks into segments. A failure can leave the
// image half filled, so the caller has to discard it.
class CueParser {
 public:
  CueParser(const std::string& path, DiscImage* image)
      : path_(path), folder_(descriptor_folder(path)), image_(image) {}

  Status parse(std::string_view text) {
    std::string_view line;
    while (next_line(text, line))
      if (Status handled = handle_line(line); !handled.ok()) return handled;
    // finish_cd_text reads tracks_.front(), so an empty sheet has to stop here.
    if (tracks_.empty()) return load_fail(E_FAIL, "the cue sheet contains no tracks");
    if (Status laid = lay_out(); !laid.ok()) return laid;
    finish_cd_text();
    return {};
  }

 private:
  Status handle_line(std::string_view line) {
    Tokens tokens(line);
    std::string keyword = tokens.next();
    if (equals_ignore_case(keyword, "REM")) {
      std::string word = tokens.next();
      if (equals_ignore_case(word, "SESSION")) return session_line(tokens);
      // The result is dropped on purpose of form: a remark whose word names no field is just a
      // remark.
      text_line(word, tokens);  // COMPOSER, GENRE ... as remarks
      return {};
    }
    // Text fields are tried before the structural keywords and are accepted both before and after
    // the first TRACK.
    if (text_line(keyword, tokens)) return {};
    if (equals_ignore_case(keyword, "CDTEXTFILE")) return cd_text_file_line(tokens);
    if (equals_ignore_case(keyword, "FILE")) return file_line(tokens);
    if (equals_ignore_case(keyword, "TRACK")) return track_line(tokens);
    if (equals_ignore_case(keyword, "CATALOG")) {
      std::string code = tokens.next();
      // A code that is not 13 characters long is ignored without a note.
      if (code.size() == 13) copy_text(image_->catalog, sizeof image_->catalog, code);
      return {};
    }
    // The keywords below describe the current track; before the first TRACK they are skipped.
    // Unknown keywords fall through to the end and are ignored as well.
    if (tracks_.empty()) return {};
    PendingTrack& track = tracks_.back();
    if (equals_ignore_case(keyword, "INDEX")) return index_line(tokens, track);
    int64_t frames = 0;
    if (equals_ignore_case(keyword, "PREGAP")) {
      if (!parse_time(tokens.next(), frames)) return load_fail(E_FAIL, "bad PREGAP line in track %d", track.number);
      // These frames are not in any file: lay_out adds them as a segment without file data, in
      // front of a pregap stored through INDEX 00.
      track.pregap = frames;
    } else if (equals_ignore_case(keyword, "POSTGAP")) {
      if (!parse_time(tokens.next(), frames)) return load_fail(E_FAIL, "bad POSTGAP line in track %d", track.number);
      track.postgap = frames;
    } else if (equals_ignore_case(keyword, "FLAGS")) {
      // Flags add up over several words and lines, and unknown words are skipped. The data bit 0x4
      // is not taken from here, since disc_image_finish_cd_layout sets it from the track's mode.
      for (std::string word = tokens.next(); !word.empty(); word = tokens.next()) {
        if (equals_ignore_case(word, "DCP")) track.control |= 0x2;
        if (equals_ignore_case(word, "PRE")) track.control |= 0x1;
        if (equals_ignore_case(word, "4CH")) track.control |= 0x8;
      }
    } else if (equals_ignore_case(keyword, "ISRC")) {
      std::string code = tokens.next();
      // An ISRC has 12 characters, and the field holds one more for the terminator. Other lengths
      // are ignored.
      if (code.size() == 12) copy_text(track.isrc, sizeof track.isrc, code);
    }
    return {};
  }

  // REM SESSION nn: the tracks that follow are written in session nn, the sessions in order.
  Status session_line(Tokens& tokens) {
    const int number = token_int(tokens.next());
    if (number < 1) return {};  // a remark without a session number
    // Numbers may repeat or skip but not fall. Gaps are closed later by
    // disc_image_finish_cd_layout, which turns sessions 1 and 3 into 1 and 2.
    if (number < session_ || number > IMAGE_MAX_TRACKS)
      return load_fail(E_FAIL, "bad REM SESSION line (session %d after session %d)", number, session_);
    session_ = number;
    if (session_ > image_->session_count) image_->session_count = session_;
    return {};
  }

  // A CD-TEXT field line (TITLE "..." and the like): the album's before the first TRACK, else the
  // last track's. False when keyword names no field.
  bool text_line(const std::string& keyword, Tokens& tokens) {
    int field = -1;
    // The UPC/ISRC field is left out of the name search and reached only through UPC_EAN, so ISRC
    // lines get to their own branch in handle_line.
    for (int f = 0; f < CD_TEXT_FIELD_COUNT && field < 0; ++f)
      if (f != CD_TEXT_UPC_ISRC && equals_ignore_case(keyword, cd_text_field_name(f))) field = f;
    if (equals_ignore_case(keyword, "UPC_EAN")) field = CD_TEXT_UPC_ISRC;
    if (field < 0) return false;
    std::string value = text_from_descriptor(tokens.next());
    if (tracks_.empty()) {
      // A repeated line replaces the earlier value. Disc ID, genre and UPC belong to the album
      // alone: after the first TRACK such a line is consumed but its value dropped.
      text_.album[field] = value;
    } else if (field != CD_TEXT_DISC_ID && field != CD_TEXT_GENRE && field != CD_TEXT_UPC_ISRC) {
      // The list grows only when a track has text. Resizing to the current track count gives
      // tracks without text an empty entry and makes back() the entry of the current track.
      text_.tracks.resize(tracks_.size());
      text_.tracks.back()[field] = value;
    }
    return true;
  }

  // CDTEXTFILE: the packs of a lead-in (with or without the 4-byte header of a READ TOC answer).
  Status cd_text_file_line(Tokens& tokens) {
    std::string name = tokens.next();
    std::string shown = text_from_descriptor(name);
    std::string bytes;
    // CD-TEXT is optional, so an unreadable or damaged file becomes a note and the sheet still
    // loads.
    if (HRESULT hr = read_descriptor(resolve_descriptor_name(folder_, name), CD_TEXT_FILE_LIMIT, bytes); FAILED(hr)) {
      disc_image_add_note(image_, "The CD-TEXT file \"%s\" could not be read; it is not used.", shown.c_str());
      return {};
    }
    // Packs have 18 bytes, so the remainder tells the form: 0 is bare packs, 4 a header before
    // them, 5 a header and one trailing byte. A 40-byte file leaves 4 and holds 2 packs. For any
    // other remainder skip becomes the whole size, which the test below rejects.
    size_t skip = bytes.size() % CD_TEXT_PACK_BYTES;
    if (skip != 0 && skip != 4 && skip != 5) skip = bytes.size();  // not packs
    const size_t count = (bytes.size() - std::min(skip, bytes.size())) / CD_TEXT_PACK_BYTES;
    CdText text;
    std::string error;
    if (skip == bytes.size() || count == 0 ||
        !cd_text_decode(reinterpret_cast<const uint8_t*>(bytes.data()) + (skip >= 4 ? 4 : 0), count, text, error)) {
      disc_image_add_note(image_, "The CD-TEXT file \"%s\" is damaged (%s); it is not used.", shown.c_str(),
                          error.empty() ? "not CD-TEXT packs" : error.c_str());
      return {};
    }
    // Reached only after a successful decode, so a bad file leaves the text of an earlier
    // CDTEXTFILE line in place.
    text_file_ = std::move(text);
    has_text_file_ = true;
    return {};
  }

  // The CD-TEXT the sheet gave (a CDTEXTFILE wins over its lines), with the catalog and ISRCs.
  void finish_cd_text() {
    if (has_text_file_) return disc_image_set_cd_text(image_, text_file_);
    // Tested before the catalog and ISRCs are merged in, so a sheet that has only those gets no
    // CD-TEXT.
    if (text_.empty()) return;
    text_.first_track = tracks_.front().number;
    text_.tracks.resize(tracks_.size());
    // The CATALOG code fills the field only when no UPC_EAN line did.
    if (text_.album[CD_TEXT_UPC_ISRC].empty()) text_.album[CD_TEXT_UPC_ISRC] = image_->catalog;
    for (size_t i = 0; i < tracks_.size(); ++i) text_.tracks[i][CD_TEXT_UPC_ISRC] = tracks_[i].isrc;
    disc_image_set_cd_text(image_, text_);
  }

  Status file_line(Tokens& tokens) {
    std::string name = tokens.next();
    // A FILE line without a name is ignored, and the previous file stays current.
    if (name.empty()) return {};
    std::string type = tokens.next(kTypeLimit);
    if (type.empty()) type = "BINARY";
    bool audio = false;
    for (const char* t : kAudioFileTypes) audio = audio || equals_ignore_case(type, t);
    std::string shown = text_from_descriptor(name);
    std::string path = resolve_descriptor_name(folder_, name);
    // Must come before file_exists, which is also false for a pipe or folder and would lead to the
    // .bin fallback or a misleading "not found".
    if (exists_but_not_regular(path))
      return load_fail(HRESULT_FROM_WIN32(EINVAL), "the cue sheet refers to \"%s\", which is not a regular file",
                       shown.c_str());
    if (!file_exists(path)) {
      // A raw file that was renamed together with its sheet is found under the sheet's own name
      // with .bin. Audio files get no such fallback, as a .bin would not be decodable.
      std::string replacement = replace_extension(path_, ".bin");
      if (audio || !file_exists(replacement))
        return load_fail(HRESULT_FROM_WIN32(ENOENT), "the cue sheet refers to \"%s\", which was not found next to it",
                         shown.c_str());
      disc_image_add_note(image_, "File \"%s\" not found; using %s instead.", shown.c_str(),
                          std::string(utf8_prefix_bytes(replacement, 511)).c_str());
      path = replacement;
    }
    // A path already added gives back its earlier index, so several FILE lines for one file share
    // its entry and its anchors.
    int index = disc_image_add_file(image_, path.c_str(), audio ? 1 : 0);
    if (index < 0) return load_fail(E_FAIL, "too many files");
    ImageFile& file = image_->files[index];
    if (audio) {
      uint64_t frames = 0;
      if (Status probed = probe_cue_audio(file.path, frames); !probed.ok()) return probed;
      // One CD sector holds 588 audio frames. The decoded length is rounded up to whole sectors
      // and stored as a size in raw bytes, so that rest_of_file treats it like a raw file: 589
      // frames give 2 sectors, 4704 bytes.
      file.size = (frames + 587) / 588 * 2352;
    }
    file.big_endian = equals_ignore_case(type, "MOTOROLA") ? 1 : 0;
    // Keeps an anchor list for each file index, which index_line and byte_offset rely on when they
    // index anchors_.
    if (static_cast<size_t>(index) >= anchors_.size()) anchors_.resize(index + 1);
    current_file_ = index;
    return {};
  }

  Status track_line(Tokens& tokens) {
    // Also bounds the writes to image_->tracks in lay_out.
    if (tracks_.size() >= IMAGE_MAX_TRACKS) return load_fail(E_FAIL, "more than 99 tracks");
    // index_line uses current_file_ as an index without checking it, so no track may exist before
    // a file does.
    if (current_file_ < 0) return load_fail(E_FAIL, "TRACK before FILE in cue sheet");
    PendingTrack track;
    track.number = token_int(tokens.next());
    // Track numbers run from 1 to 99 and rise from one track to the next.
    if (track.number < 1 || track.number > 99)
      return load_fail(E_FAIL, "bad TRACK line (track number %d)", track.number);
    if (!tracks_.empty() && track.number <= tracks_.back().number)
      return load_fail(E_FAIL, "bad TRACK line: track %d follows track %d", track.number, tracks_.back().number);
    std::string type = tokens.next();
    const TrackType* found = nullptr;
    for (const auto& t : kTrackTypes)
      if (equals_ignore_case(type, t.name)) found = &t;
    if (!found)
      return load_fail(E_FAIL, "unsupported track type \"%s\" (track %d)", text_from_descriptor(type).c_str(),
                       track.number);
    track.session = session_;
    track.mode = found->mode;
    track.sector_size = found->sector_size;
    track.data_offset = found->data_offset;
    // A decoder delivers audio samples only, so a data mode on such a file is refused.
    if (image_->files[current_file_].needs_decoding && track.mode != TRACK_AUDIO)
      return load_fail(E_FAIL, "data track %d cannot come from an audio file", track.number);
    tracks_.push_back(track);
    return {};
  }

  Status index_line(Tokens& tokens, PendingTrack& track) {
    std::string number = tokens.next();
    int n = token_int(number);
    int64_t position = 0;
    // The empty test is needed because token_int gives 0 for an empty token, which would pass as
    // INDEX 00.
    if (number.empty() || n < 0 || n >= kIndexes || !parse_time(tokens.next(), position))
      return load_fail(E_FAIL, "bad INDEX line in track %d", track.number);
    track.index[n] = {current_file_, position};
    // The sector size can change only where a track begins in the file: at INDEX 00, or at INDEX
    // 01 when INDEX 00 is absent or in another file. Later indexes need no anchor.
    if (n == 0 || (n == 1 && track.index[0].file != current_file_)) {
      std::vector<Anchor>& list = anchors_[current_file_];
      uint64_t offset = static_cast<uint64_t>(position) * track.sector_size;
      if (!list.empty()) {
        const Anchor& prev = list.back();
        // The stretch since the previous anchor is counted in the previous track's sector size.
        // With 2352-byte sectors from 0 and a 2048-byte track at frame 1000, the new anchor's
        // offset is 2352000.
        offset = prev.offset + static_cast<uint64_t>(position - prev.position) * prev.sector_size;
      }
      list.push_back({position, offset, track.sector_size});
    }
    return {};
  }

  // Sectors a file running across sessions holds between the end of a session's last track and the
  // first stored sector of the next session's first track: the lead-out and lead-in, and what the
  // file does not hold of the first track's two-second pregap.
  static int64_t session_gap_in_file(bool after_first_session, const PendingTrack& next) {
    // Only a pregap whose two indexes lie in one file counts as stored.
    const int64_t stored_pregap = next.index[0].set() && next.index[0].file == next.index[1].file
                                      ? next.index[1].position - next.index[0].position
                                      : 0;
    // PREGAP frames are taken off too, since lay_out adds them itself. With 100 stored frames and
    // no PREGAP, 50 of the 150 are missing.
    const int64_t missing_pregap = std::max<int64_t>(0, CD_PREGAP_SECTORS - stored_pregap - next.pregap);
    return (after_first_session ? CD_GAP_AFTER_FIRST_SESSION : CD_GAP_AFTER_LATER_SESSION) + missing_pregap;
  }

  // Byte offset of a position in a file, from the last anchor at or before it.
  uint64_t byte_offset(int file, int64_t position, uint32_t sector_size) const {
    // With an anchor of 2048-byte sectors at frame 1000 and offset 2352000, frame 1010 is at
    // 2352000 + 10 * 2048 = 2372480. Without anchors the track's own sector size applies from the
    // start of the file.
    const std::vector<Anchor>& list = anchors_[file];
    if (list.empty()) return static_cast<uint64_t>(position) * sector_size;
    const Anchor* use = &list.front();
    // Searches from the end for the latest match. The first anchor is not tested, as it is the
    // fallback.
    for (size_t i = list.size() - 1; i >= 1; --i)
      if (list[i].position <= position) {
        use = &list[i];
        break;
      }
    return use->offset + static_cast<uint64_t>(position - use->position) * use->sector_size;
  }

  // A negative file makes a segment without file data, used for PREGAP and POSTGAP. lay_out adds
  // at most four segments per track.
  void add_segment(ImageTrack& out, int file, uint64_t offset, const PendingTrack& in, int64_t count) {
    if (out.segment_count >= IMAGE_MAX_SEGMENTS) return;
    ImageSegment& seg = out.segments[out.segment_count++];
    seg = ImageSegment{};
    if (file < 0) {
      seg.sector_count = static_cast<uint32_t>(count);
      return;
    }
    seg.from_file = 1;
    seg.file_index = file;
    seg.file_offset = offset;
    seg.file_sector_size = in.sector_size;
    seg.data_offset = in.data_offset;
    seg.sector_count = static_cast<uint32_t>(count);
    // Byte order matters only for audio samples; data sectors of a MOTOROLA file are left as
    // stored.
    seg.swap_bytes = in.mode == TRACK_AUDIO && image_->files[file].big_endian ? 1 : 0;
  }

  // Sectors from offset to the end of the file, or 0.
  int64_t rest_of_file(int file, uint64_t offset, uint32_t sector_size) const {
    uint64_t size = image_->files[file].size;
    if (offset >= size || sector_size == 0) return 0;
    // An incomplete last sector is dropped: 5000 bytes left at 2352 bytes a sector count as 2.
    return static_cast<int64_t>((size - offset) / sector_size);
  }

  Status lay_out() {
    for (size_t i = 0; i < tracks_.size(); ++i) {
      const PendingTrack& in = tracks_[i];
      ImageTrack& out = image_->tracks[i];
      const IndexEntry& i1 = in.index[1];
      const IndexEntry& i0 = in.index[0];
      if (!i1.set()) return load_fail(E_FAIL, "track %d has no INDEX 01", in.number);
      out.number = in.number;
      out.session = in.session;
      out.mode = in.mode;
      out.control = in.control;
      std::memcpy(out.isrc, in.isrc, sizeof out.isrc);
      uint64_t body_offset = byte_offset(i1.file, i1.position, in.sector_size);
      // -1 means the end is not known from the next track, because there is none or it starts in
      // another file. The body then runs to the end of its file.
      int64_t body = -1;
      if (i + 1 < tracks_.size()) {
        const PendingTrack& next = tracks_[i + 1];
        // A track's body ends at the next track's INDEX 00 when there is one, as the frames up to
        // INDEX 01 are the next track's pregap. With INDEX 00 at 1000 and INDEX 01 at 1150, this
        // body ends at 1000 and the next pregap has 150 frames. A next track without INDEX 01 is
        // reported on its own turn.
        const IndexEntry& start = next.index[0].set() ? next.index[0] : next.index[1];
        if (start.file == i1.file) {
          if (start.position < i1.position) return load_fail(E_FAIL, "track %d: indexes go backwards", next.number);
          body = start.position - i1.position;
          // One file across sessions holds the disc's sectors at their addresses: the lead-out
          // and lead-in between the sessions are in it, and are not the track's.
          if (next.session != in.session) {
            const int64_t gap = session_gap_in_file(in.session == tracks_.front().session, next);
            if (body <= gap)
              return load_fail(E_FAIL, "session %d starts too early: track %d needs %lld sectors before it", next.session,
                               next.number, static_cast<long long>(gap));
            body -= gap;
          }
        }
      }
      if (body < 0) body = rest_of_file(i1.file, body_offset, in.sector_size);
      if (body == 0) return load_fail(E_FAIL, "track %d has no data (is the image file complete?)", in.number);
      int64_t stored_pregap = 0;
      uint64_t pregap_offset = 0;
      if (i0.set()) {
        pregap_offset = byte_offset(i0.file, i0.position, in.sector_size);
        if (i0.file == i1.file) {
          if (i0.position > i1.position) return load_fail(E_FAIL, "track %d: indexes go backwards", in.number);
          stored_pregap = i1.position - i0.position;
        } else {
          // INDEX 00 in another file: the pregap is the tail of that file, and the body starts in
          // the file of INDEX 01.
          stored_pregap = rest_of_file(i0.file, pregap_offset, in.sector_size);
        }
      }
      int64_t pregap = in.pregap + stored_pregap;
      int64_t length = body + in.postgap;
      // Checked in 64 bits before the narrowing casts below.
      if (pregap > INT32_MAX || length > INT32_MAX || body > UINT32_MAX || stored_pregap > UINT32_MAX)
        return load_fail(E_FAIL, "track %d is too long", in.number);
      // Segments are added in disc order, and their counts sum to out.pregap + out.length.
      if (in.pregap) add_segment(out, -1, 0, in, in.pregap);
      if (stored_pregap) add_segment(out, i0.file, pregap_offset, in, stored_pregap);
      add_segment(out, i1.file, body_offset, in, body);
      if (in.postgap) add_segment(out, -1, 0, in, in.postgap);
      out.pregap = static_cast<int32_t>(pregap);
      out.length = static_cast<int32_t>(length);
      // Offsets count from INDEX 01, so INDEX 02 at 1400 after INDEX 01 at 1150 is stored as 250.
      // Indexes in another file or not after INDEX 01 are left out.
      for (int n = 2; n < kIndexes && out.index_count < IMAGE_MAX_INDEXES; ++n) {
        const IndexEntry& e = in.index[n];
        if (e.set() && e.file == i1.file && e.position > i1.position && e.position - i1.position <= INT32_MAX)
          out.index_offsets[out.index_count++] = static_cast<int32_t>(e.position - i1.position);
      }
    }
    image_->track_count = static_cast<int32_t>(tracks_.size());
    return {};
  }

  // A reference: the string passed to the constructor has to outlive the parser.
  const std::string& path_;
  std::string folder_;
  DiscImage* image_;
  std::vector<PendingTrack> tracks_;
  // Indexed by image file index, each list in the order of the INDEX lines.
  std::vector<std::vector<Anchor>> anchors_;
  int current_file_ = -1;
  int session_ = 1;
  CdText text_;
  CdText text_file_;
  bool has_text_file_ = false;
};

}  // namespace

Status load_cue_sheet(const std::string& path, DiscImagePtr& out) {
  DiscImagePtr image(disc_image_new("CUE"));
  if (!image) return load_fail(E_OUTOFMEMORY, "out of memory");
  std::string text;
  if (HRESULT hr = read_descriptor(path, CUE_SHEET_LIMIT, text); FAILED(hr))
    return load_fail(hr, "cannot read the cue sheet");
  std::string_view view(text);
  // A UTF-8 byte order mark would otherwise stick to the first keyword and keep it from being
  // recognised.
  if (view.size() > 2 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  CueParser parser(path, image.get());
  // On failure the partly filled image is dropped here and out stays untouched.
  if (Status parsed = parser.parse(view); !parsed.ok()) return parsed;
  disc_image_complete(image.get(), false);
  out = std::move(image);
  return {};
}

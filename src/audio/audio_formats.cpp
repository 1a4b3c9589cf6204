// Format recognition, opening and reading of the four audio library kinds, and the probe.
#include <sndfile.h>
#include <mpg123.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "audio/audio_formats.h"
#include "audio/vorbis_comments.h"
#include "platform/os/text.h"

namespace {

const char kUnrecognised[] = "unrecognised audio format (supported: WAV, AIFF, MP3, FLAC, Ogg Vorbis)";
// One message covers every failure of the open helpers, because they report only success or
// failure and not which step went wrong.
const char kDamaged[] = "the file could not be opened or is damaged";
// The Vorbis decoder sizes its tables from the stream's headers; a fixed arena bounds what a
// damaged or hostile header can make it allocate. Pages it never touches cost nothing.
constexpr int kVorbisArenaBytes = 16 << 20;
constexpr size_t kMpegBufferBytes = 1 << 20;

// The length test keeps path + n - e from pointing before the string. A path that is nothing but
// ".mp3" still matches, since n may equal e.
bool has_extension(const char* path, const char* extension) {
  size_t n = std::strlen(path), e = std::strlen(extension);
  return n >= e && equals_ignore_case(std::string_view(path + n - e, e), extension);
}

// The fallback for when the first bytes settle nothing. AIFF shares the WAV kind because
// libsndfile reads both.
int32_t kind_from_extension(const char* path) {
  if (has_extension(path, ".mp3") || has_extension(path, ".mp2")) return AUDIO_KIND_MP3;
  if (has_extension(path, ".flac")) return AUDIO_KIND_FLAC;
  if (has_extension(path, ".ogg") || has_extension(path, ".oga")) return AUDIO_KIND_VORBIS;
  if (has_extension(path, ".wav") || has_extension(path, ".aif") || has_extension(path, ".aiff"))
    return AUDIO_KIND_WAV;
  return AUDIO_KIND_NONE;
}

// The kind named by the first bytes of the file, else by its extension; AUDIO_KIND_NONE when
// neither names one. Sets open_error to the errno when the file cannot be opened.
int32_t recognise(const char* path, int& open_error, bool& bw64) {
  unsigned char head[12] = {};
  size_t got = 0;
  open_error = 0;
  bw64 = false;
  if (FILE* f = std::fopen(path, "rb")) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  } else {
    open_error = errno;
    return AUDIO_KIND_NONE;
  }
  // Checking got as well as the bytes keeps a file shorter than the tag from being compared
  // against the zeros head was filled with.
  auto starts = [&](const char* tag, size_t n) { return got >= n && std::memcmp(head, tag, n) == 0; };
  if (got >= 4) {
    // Reported beside the kind because BW64 is an ordinary WAV kind to the caller but has to be
    // opened through Bw64View.
    bw64 = starts("BW64", 4);
    // The lower-case "riff" begins a Wave64 file, which sndfile_major_fits accepts as
    // SF_FORMAT_W64.
    if (starts("RIFF", 4) || starts("RF64", 4) || starts("FORM", 4) || starts("riff", 4) || starts("BW64", 4))
      return AUDIO_KIND_WAV;
    if (starts("fLaC", 4)) return AUDIO_KIND_FLAC;
    if (starts("OggS", 4)) return AUDIO_KIND_VORBIS;
  }
  // An ID3v2 tag can stand in front of FLAC data as well as MPEG audio, so here the extension
  // decides, with MP3 as the default.
  if (starts("ID3", 3)) return has_extension(path, ".flac") ? AUDIO_KIND_FLAC : AUDIO_KIND_MP3;
  // An MPEG frame starts with eleven set bits. FF FB passes, as 0xFB & 0xE0 is 0xE0; FF D8 does
  // not, as 0xD8 & 0xE0 is 0xC0.
  if (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return AUDIO_KIND_MP3;
  return kind_from_extension(path);
}

// Integer sample width of a libsndfile subtype; 0 for floating point and compressed encodings.
uint32_t sndfile_bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
  }
}

// Checks what libsndfile found against the kind chosen by recognise, since the library reads more
// formats than this decoder takes. An AU file named "x.wav", for instance, gets the WAV kind from
// its extension and opens, but its major format is refused here. The mask strips the subtype and
// byte order bits before the comparison.
bool sndfile_major_fits(int32_t kind, int format) {
  int major = format & SF_FORMAT_TYPEMASK;
  if (kind == AUDIO_KIND_FLAC) return major == SF_FORMAT_FLAC;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
         major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF;
}

// A BW64 file is an RF64 file with another tag in its first four bytes: libsndfile reads it
// through this view of the file, which shows "RF64" there.
struct Bw64View {
  std::FILE* file;
  sf_count_t size;
};

sf_count_t bw64_length(void* user) { return static_cast<Bw64View*>(user)->size; }
sf_count_t bw64_seek(sf_count_t offset, int whence, void* user) {
  auto* v = static_cast<Bw64View*>(user);
  if (fseeko(v->file, static_cast<off_t>(offset), whence) != 0) return -1;
  return static_cast<sf_count_t>(ftello(v->file));
}
sf_count_t bw64_tell(void* user) { return static_cast<sf_count_t>(ftello(static_cast<Bw64View*>(user)->file)); }
// Reads from the real file, then overwrites whichever of file bytes 0 to 3 fell into the buffer. A
// read of 4 bytes at offset 2 gets "64" in its first two places; a read from offset 4 onwards is
// left as it is. The position is taken before fread because fread moves it.
sf_count_t bw64_read(void* buffer, sf_count_t count, void* user) {
  auto* v = static_cast<Bw64View*>(user);
  off_t at = ftello(v->file);
  size_t got = std::fread(buffer, 1, static_cast<size_t>(count), v->file);
  for (off_t i = at; i < 4 && i < at + static_cast<off_t>(got); ++i) static_cast<char*>(buffer)[i - at] = "RF64"[i];
  return static_cast<sf_count_t>(got);
}
// Fills the write slot of SF_VIRTUAL_IO; the file is opened with SFM_READ, and this reports that
// nothing was written.
sf_count_t bw64_write(const void*, sf_count_t, void*) { return 0; }

// Until the view is stored in d->sndfile_io, this function cleans up its own failures. From then
// on audio_close owns the view and its FILE, also when sf_open_virtual returns null.
SNDFILE* open_bw64(AudioDecoder* d, const char* path, SF_INFO* info) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return nullptr;
  auto* view = new (std::nothrow) Bw64View{file, 0};
  if (!view || fseeko(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    delete view;
    return nullptr;
  }
  view->size = static_cast<sf_count_t>(ftello(file));
  // libsndfile starts reading at the current position, which the size measurement left at the end
  // of the file.
  rewind(file);
  d->sndfile_io = view;
  // The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell. One table serves all
  // files because the state of each file travels in view.
  static SF_VIRTUAL_IO io = {bw64_length, bw64_seek, bw64_read, bw64_write, bw64_tell};
  return sf_open_virtual(&io, SFM_READ, info, view);
}

// Accepts null, since audio_close passes sndfile_io for every kind of decoder. It must run after
// sf_close, which may still use the view.
void close_bw64(void* user) {
  auto* view = static_cast<Bw64View*>(user);
  if (!view) return;
  std::fclose(view->file);
  delete view;
}

// A false return can leave d->sndfile open, as when the format does not fit; audio_open then
// releases it through audio_close.
bool open_sndfile(AudioDecoder* d, const char* path, bool bw64) {
  SF_INFO info = {};
  d->sndfile = bw64 ? open_bw64(d, path, &info) : sf_open(path, SFM_READ, &info);
  if (!d->sndfile) return false;
  // The signs are tested before the casts below, which would turn a negative count into a huge
  // unsigned one.
  if (!sndfile_major_fits(d->kind, info.format) || info.samplerate < 0 || info.channels < 0 || info.frames < 0)
    return false;
  d->sample_rate = static_cast<uint32_t>(info.samplerate);
  d->channels = static_cast<uint32_t>(info.channels);
  d->bits_per_sample = sndfile_bits(info.format);
  d->source_frames = static_cast<uint64_t>(info.frames);
  return true;
}

// Must come before any handle is created. call_once makes threads that open files at the same
// moment wait for a single initialisation.
void mpeg_library_init() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

// The reader libmpg123 reads an MPEG file through: large reads into a buffer, so that parsing a
// frame (its header, then its body) costs no system call of its own.
struct MpegInput {
  int fd = -1;
  std::unique_ptr<unsigned char[]> buffer;
  size_t start = 0, end = 0;  // the buffered bytes not yet handed out
  off_t file_offset = 0;      // the file's offset after the buffered bytes
};

// Fills the request completely unless the file ends or a read fails, refilling the buffer as often
// as needed. With 10 bytes buffered and 4096 wanted, it copies 10, reads up to 1 MiB, then copies
// the other 4086 from it. At the end of the file it returns what it has, which is 0 when nothing
// was left.
mpg123_ssize_t mpeg_input_read(void* handle, void* out, size_t bytes) {
  auto* in = static_cast<MpegInput*>(handle);
  auto* to = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < bytes) {
    if (in->start == in->end) {
      ssize_t got = ::read(in->fd, in->buffer.get(), kMpegBufferBytes);
      if (got < 0 && errno == EINTR) continue;
      // Bytes already copied are delivered first; the failure is returned only by a call that has
      // none to give.
      if (got < 0) return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
      if (got == 0) break;
      // The refill happens only with start equal to end, so no byte still to be handed out is
      // overwritten.
      in->start = 0;
      in->end = static_cast<size_t>(got);
      in->file_offset += got;
    }
    size_t piece = std::min(bytes - done, in->end - in->start);
    std::memcpy(to + done, in->buffer.get() + in->start, piece);
    in->start += piece;
    done += piece;
  }
  return static_cast<mpg123_ssize_t>(done);
}

// Moves the logical position, the one libmpg123 believes in, which lies behind the descriptor's
// own offset by the bytes still buffered. With file_offset 1048576, start 100 and end 1048576,
// here is 100.
off_t mpeg_input_seek(void* handle, off_t offset, int whence) {
  auto* in = static_cast<MpegInput*>(handle);
  const off_t here = in->file_offset - static_cast<off_t>(in->end - in->start);
  if (whence == SEEK_CUR) {
    // Within the buffer (as the library's peeks at the next header are) no system call is made.
    if (offset >= -static_cast<off_t>(in->start) && offset <= static_cast<off_t>(in->end - in->start)) {
      // With start 100 and end 1000, offsets from -100 to 900 land here: bytes already handed out
      // stay in the buffer and can be read again.
      in->start = static_cast<size_t>(static_cast<off_t>(in->start) + offset);
      return here + offset;
    }
    // A relative lseek would count from the descriptor's offset, past the unread bytes, so the
    // target is made absolute first.
    offset += here;
    whence = SEEK_SET;
  }
  // A failed seek returns before the buffer or file_offset changes, so the old position stays
  // usable.
  off_t to = ::lseek(in->fd, offset, whence);
  if (to < 0) return -1;
  // The buffered bytes belong to the old position. They are dropped even when the target lies
  // among them.
  in->start = in->end = 0;
  in->file_offset = to;
  return to;
}

// Must follow mpg123_close, as the handle reads through this object until then. An fd of -1 means
// the file was never opened.
void close_mpeg_input(void* handle) {
  auto* in = static_cast<MpegInput*>(handle);
  if (!in) return;
  if (in->fd >= 0) ::close(in->fd);
  delete in;
}

// The stream's length in frames when its header states it exactly: a LAME tag (which comes with
// the Xing/Info frame count) gives it with the encoder's delay and padding removed. -1 otherwise.
int64_t mpeg_header_length(mpg123_handle* h) {
  long delay = -1;
  double unused = 0;
  // Without the delay from the tag, mpg123_length may be no more than an estimate from the file
  // size, so it is not asked.
  if (mpg123_getstate(h, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK || delay < 0) return -1;
  off_t length = mpg123_length(h);
  return length >= 0 ? static_cast<int64_t>(length) : -1;
}

// Length of an MPEG stream in frames from a scan of its frame headers (with the encoder's delay
// and padding removed), else by decoding the whole stream; the stream is then read from its start.
uint64_t mpeg_scanned_length(mpg123_handle* h, uint32_t channels) {
  // The scan walks the whole file, so its cost grows with the file's size; afterwards the
  // library's length is a count and not an estimate.
  if (mpg123_scan(h) == MPG123_OK) {
    off_t length = mpg123_length(h);
    if (length >= 0) return static_cast<uint64_t>(length);
  }
  uint64_t frames = 0;
  unsigned char buffer[16384];
  for (;;) {
    size_t done = 0;
    int rc = mpg123_read(h, buffer, sizeof buffer, &done);
    // open_mpeg allows only 32-bit float output, so a stereo frame takes 8 bytes and a full buffer
    // of 16384 bytes counts as 2048 frames.
    frames += done / (sizeof(float) * channels);
    // A format notice does not end the count. The end of the stream and any error do, so a damaged
    // stream counts up to the damage.
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
  }
  // Counting consumed the stream; without this the first audio_read_float would find it at its
  // end.
  mpg123_seek(h, 0, SEEK_SET);
  return frames;
}

// Each resource is stored in d as soon as it exists, so every early return can leave the cleanup
// to the audio_close in audio_open.
bool open_mpeg(AudioDecoder* d, const char* path, bool exact_length) {
  mpeg_library_init();
  int err = 0;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return false;
  d->mpeg = h;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  // Every rate the library knows, mono or stereo, as 32-bit float.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  // Since the list was emptied first, float is the only encoding the library may choose, and
  // audio_read_float relies on that when it decodes straight into the caller's floats. Listing
  // each rate lets a stream keep its own rate instead of being refused.
  for (size_t i = 0; i < rate_count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  auto* input = new (std::nothrow) MpegInput;
  if (!input) return false;
  d->mpeg_input = input;
  input->buffer.reset(new (std::nothrow) unsigned char[kMpegBufferBytes]);
  if (!input->buffer) return false;
  input->fd = ::open(path, O_RDONLY | O_CLOEXEC);
  // The null cleanup callback leaves the MpegInput with the decoder; close_mpeg_input is what
  // closes the fd and frees it.
  if (input->fd < 0 || mpg123_replace_reader_handle(h, mpeg_input_read, mpeg_input_seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(h, input) != MPG123_OK)
    return false;
  long rate = 0;
  int channels = 0, encoding = 0;
  // Asking for the format makes the library read up to the first MPEG frame, so a file that was
  // taken for MP3 but holds no audio fails here.
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0 ||
      encoding != MPG123_ENC_FLOAT_32)
    return false;
  d->sample_rate = static_cast<uint32_t>(rate);
  d->channels = static_cast<uint32_t>(channels);
  d->bits_per_sample = 0;
  // Tried from cheap to costly: the length stated in the header, then a scan of the whole file if
  // the caller wants an exact length. Otherwise source_frames is left unset and length_counted
  // tells that no length is known in advance.
  if (int64_t stated = mpeg_header_length(h); stated >= 0) {
    d->source_frames = static_cast<uint64_t>(stated);
  } else if (exact_length) {
    d->source_frames = mpeg_scanned_length(h, d->channels);
  } else {
    d->length_counted = true;
  }
  return true;
}

bool open_vorbis(AudioDecoder* d, const char* path) {
  // The file stays ours: the library's own closing on failure differs between its versions.
  d->vorbis_file = std::fopen(path, "rb");
  if (!d->vorbis_file) return false;
  // The decoder builds its state inside this block, so the block has to outlive d->vorbis.
  d->vorbis_memory = std::malloc(kVorbisArenaBytes);
  if (!d->vorbis_memory) return false;
  stb_vorbis_alloc arena{static_cast<char*>(d->vorbis_memory), kVorbisArenaBytes};
  int err = 0;
  // The 0 tells the library not to close the FILE with the decoder; audio_close does that itself.
  d->vorbis = stb_vorbis_open_file(d->vorbis_file, 0, &err, &arena);
  if (!d->vorbis) return false;
  stb_vorbis_info info = stb_vorbis_get_info(d->vorbis);
  d->sample_rate = info.sample_rate;
  d->channels = info.channels > 0 ? static_cast<uint32_t>(info.channels) : 0;
  d->bits_per_sample = 0;
  unsigned int length = stb_vorbis_stream_length_in_samples(d->vorbis);
  // All bits set is taken as an unknown length and stored as 0. The library's samples are per
  // channel, which makes them frames here.
  d->source_frames = length == 0xFFFFFFFFu ? 0 : length;
  return true;
}

// Null for a regular file (or a link to one) and a missing one (opening then says why); else
// the refusal, given before anything opens the file, so a pipe cannot block the job.
const char* not_a_regular_file(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  return "not a regular file (pipes, devices and folders cannot be read as audio)";
}

}  // namespace

const char* audio_format_name(int32_t kind) {
  switch (kind) {
    case AUDIO_KIND_WAV: return "WAV/AIFF";
    case AUDIO_KIND_MP3: return "MP3";
    case AUDIO_KIND_FLAC: return "FLAC";
    case AUDIO_KIND_VORBIS: return "Ogg Vorbis";
    default: return "";
  }
}

// Overwrites the decoder without closing it, so one that is still open must go through audio_close
// first. On failure the decoder holds no resources and needs no audio_close.
Status audio_open(AudioDecoder* decoder, const char* path, bool exact_length) {
  *decoder = AudioDecoder{};
  const std::string named = std::string(path) + ": ";
  int open_error = 0;
  bool bw64 = false;
  if (const char* refusal = not_a_regular_file(path)) return status_fail(E_FAIL, named + refusal);
  int32_t kind = recognise(path, open_error, bw64);
  // Tested before the kind, because recognise returns AUDIO_KIND_NONE for a file it could not open
  // too, and the errno gives the better message.
  if (open_error) return status_from_errno(open_error, "cannot open " + std::string(path));
  if (kind == AUDIO_KIND_NONE) return status_fail(E_FAIL, named + kUnrecognised);
  // Set before opening because open_sndfile compares the file's format with it.
  decoder->kind = kind;
  bool opened = false;
  switch (kind) {
    case AUDIO_KIND_WAV:
    case AUDIO_KIND_FLAC: opened = open_sndfile(decoder, path, bw64); break;
    case AUDIO_KIND_MP3: opened = open_mpeg(decoder, path, exact_length); break;
    case AUDIO_KIND_VORBIS: opened = open_vorbis(decoder, path); break;
  }
  if (!opened) {
    audio_close(decoder);
    return status_fail(E_FAIL, named + kDamaged);
  }
  // Beyond refusing odd streams, this guarantees a nonzero rate and channel count to the divisions
  // in later reads and length calculations.
  if (decoder->sample_rate < AUDIO_MIN_RATE || decoder->sample_rate > AUDIO_MAX_RATE || decoder->channels < 1 ||
      decoder->channels > AUDIO_MAX_CHANNELS) {
    // The message is built before audio_close, which resets the rate and channel count it prints.
    Status refused = status_fail(E_FAIL, named + format_text(200, "unsupported stream (%u Hz, %u channels)",
                                                             decoder->sample_rate, decoder->channels));
    audio_close(decoder);
    return refused;
  }
  return {};
}

// Releases whatever was acquired, including the remains of an open that failed halfway. Each
// library handle goes before the things it reads from or lives in: sndfile before its view, mpeg
// before its input, vorbis before its FILE and its arena. The final reset makes a second call
// harmless.
void audio_close(AudioDecoder* decoder) {
  if (decoder->sndfile) sf_close(decoder->sndfile);
  close_bw64(decoder->sndfile_io);
  if (decoder->mpeg) {
    mpg123_close(decoder->mpeg);
    mpg123_delete(decoder->mpeg);
  }
  close_mpeg_input(decoder->mpeg_input);
  if (decoder->vorbis) stb_vorbis_close(decoder->vorbis);
  if (decoder->vorbis_file) std::fclose(decoder->vorbis_file);
  std::free(decoder->vorbis_memory);
  *decoder = AudioDecoder{};
}

// The bit depth rules out a floating-point WAV even at 44100 Hz stereo, since sndfile_bits gives 0
// for it.
bool audio_is_bit_perfect(const AudioDecoder* decoder) {
  return decoder->sample_rate == CD_SAMPLE_RATE && decoder->channels == 2 && decoder->bits_per_sample == 16 &&
         (decoder->kind == AUDIO_KIND_WAV || decoder->kind == AUDIO_KIND_FLAC);
}

uint64_t audio_cd_frames(uint64_t source_frames, uint32_t sample_rate) {
  if (sample_rate == CD_SAMPLE_RATE) return source_frames;
  if (sample_rate == 0) return 0;
  // Adding sample_rate - 1 before dividing rounds up: 1000 frames at 48000 Hz are 918.75 CD
  // frames, and (44100000 + 47999) / 48000 gives 919. The product is formed in 128 bits because it
  // can exceed 64, and a result that is still too large is clamped to UINT64_MAX.
  unsigned __int128 scaled = static_cast<unsigned __int128>(source_frames) * CD_SAMPLE_RATE + sample_rate - 1;
  scaled /= sample_rate;
  return scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled);
}

namespace {

// fill counts the terminating zero as well, so strnlen cuts the text at the first zero and stays
// within the bytes in use.
std::string mpeg_text(const mpg123_string* s) { return s && s->p ? std::string(s->p, strnlen(s->p, s->fill)) : ""; }
// ID3v1 fields have a fixed width, padded with zeros or spaces, and a full one has no terminator,
// hence the bounded length and the trimming.
std::string id3v1_text(const char* field, size_t size) {
  std::string text(field, strnlen(field, size));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text_from_descriptor(text);
}

// The tags of the open file at path. Only a FLAC file's metadata can fail to be read (passed on).
Status read_tags(AudioDecoder& d, const char* path, AudioTags& tags) {
  // FLAC tags are read from the path by a separate reader, not through the open decoder. This
  // comes first because a FLAC file has d.sndfile set too.
  if (d.kind == AUDIO_KIND_FLAC) return flac_read_tags(path, tags);
  if (d.sndfile) {
    auto get = [&](int which) {
      const char* s = sf_get_string(d.sndfile, which);
      return s ? text_from_descriptor(s) : std::string();
    };
    tags.title = get(SF_STR_TITLE);
    tags.performer = get(SF_STR_ARTIST);
    tags.album = get(SF_STR_ALBUM);
    tags.genre = get(SF_STR_GENRE);
  } else if (d.vorbis) {
    stb_vorbis_comment comments = stb_vorbis_get_comment(d.vorbis);
    for (int i = 0; i < comments.comment_list_length; ++i)
      if (comments.comment_list[i]) vorbis_comment_tag(comments.comment_list[i], tags);
  } else if (d.mpeg) {
    // Both structures belong to the mpg123 handle, so their texts are copied into tags while the
    // decoder is still open.
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (mpg123_id3(d.mpeg, &v1, &v2) != MPG123_OK) return {};  // fails only without a handle
    if (v2) {
      tags.title = mpeg_text(v2->title);
      tags.performer = mpeg_text(v2->artist);
      tags.album = mpeg_text(v2->album);
      tags.genre = mpeg_text(v2->genre);
      for (size_t i = 0; i < v2->texts; ++i) {
        const mpg123_text& t = v2->text[i];
        // The id is four characters without a terminator, hence memcmp. TPE2 and TCOM have no
        // named field in mpg123_id3v2, and if one occurs twice the later one wins.
        if (std::memcmp(t.id, "TPE2", 4) == 0) tags.album_performer = mpeg_text(&t.text);
        if (std::memcmp(t.id, "TCOM", 4) == 0) tags.composer = mpeg_text(&t.text);
      }
    }
    // ID3v1 fills only what ID3v2 left empty, because its fields are cut off at 30 bytes.
    if (v1) {
      if (tags.title.empty()) tags.title = id3v1_text(v1->title, sizeof v1->title);
      if (tags.performer.empty()) tags.performer = id3v1_text(v1->artist, sizeof v1->artist);
      if (tags.album.empty()) tags.album = id3v1_text(v1->album, sizeof v1->album);
    }
  }
  return {};
}

}  // namespace

// info, duration and tags may each be null. When only the tags fail to read, the failure is
// returned although info and duration have already been filled in.
Status audio_probe(const char* path, AudioInfo* info, double* duration, AudioTags* tags) {
  AudioDecoder d;
  if (Status opened = audio_open(&d, path); !opened.ok()) return opened;
  if (info) {
    info->format_name = audio_format_name(d.kind);
    info->sample_rate = d.sample_rate;
    info->channels = d.channels;
    info->bit_perfect = audio_is_bit_perfect(&d) ? 1 : 0;
    // The frame count is converted to the CD rate, whereas duration below uses the source's own
    // rate: 480000 frames at 48000 Hz give 441000 frames here and 10.0 seconds there.
    info->frames = audio_cd_frames(d.source_frames, d.sample_rate);
  }
  if (duration)
    *duration = d.sample_rate ? static_cast<double>(d.source_frames) / d.sample_rate : 0.0;
  Status tagged;
  if (tags) {
    *tags = AudioTags{};
    tagged = read_tags(d, path, *tags);
  }
  // Closing has to wait until read_tags is done, which takes texts from the open library handles.
  audio_close(&d);
  return tagged;
}

// MPEG errors come from the code audio_read_float saved, the others from libsndfile's own state. A
// Vorbis stream has neither, so it gives null.
const char* audio_read_error(const AudioDecoder* decoder) {
  if (decoder->mpeg_error == MPG123_NEW_FORMAT) return "the stream changes its sample rate or channels";
  if (decoder->mpeg_error != MPG123_OK) return mpg123_plain_strerror(decoder->mpeg_error);
  if (!decoder->sndfile || sf_error(decoder->sndfile) == SF_ERR_NO_ERROR) return nullptr;
  return sf_strerror(decoder->sndfile);
}

// Frames above INT64_MAX are refused because sf_count_t is signed and the cast would turn them
// negative. Comparing the position reached with the one asked for also catches the -1 of a failed
// seek.
bool audio_seek_flac(AudioDecoder* decoder, uint64_t frame) {
  if (decoder->kind != AUDIO_KIND_FLAC || !decoder->sndfile || frame > INT64_MAX) return false;
  return sf_seek(decoder->sndfile, static_cast<sf_count_t>(frame), SEEK_SET) == static_cast<sf_count_t>(frame);
}

// samples needs room for frames times channels values. Vorbis and MP3 streams get 0, as they have
// no sndfile handle.
size_t audio_read_s16(AudioDecoder* decoder, int16_t* samples, size_t frames) {
  if (!decoder->sndfile) return 0;
  sf_count_t got = sf_readf_short(decoder->sndfile, samples, static_cast<sf_count_t>(frames));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// Whichever library handle is set picks the branch. samples needs room for frames times channels
// floats, and the result counts frames, not floats.
size_t audio_read_float(AudioDecoder* decoder, float* samples, size_t frames) {
  if (decoder->sndfile) {
    sf_count_t got = sf_readf_float(decoder->sndfile, samples, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  if (decoder->vorbis) {
    size_t total = 0;
    while (total < frames) {
      // The library takes the room left in floats but returns frames. In stereo, with 1000 frames
      // wanted and 400 already read, it writes from float 800 and is offered room for 1200.
      int got = stb_vorbis_get_samples_float_interleaved(decoder->vorbis, static_cast<int>(decoder->channels),
                                                         samples + total * decoder->channels,
                                                         static_cast<int>((frames - total) * decoder->channels));
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
    return total;
  }
  // A saved error is final: later calls return 0 instead of decoding past the damage.
  if (decoder->mpeg && decoder->mpeg_error == MPG123_OK) {
    const size_t frame_bytes = sizeof(float) * decoder->channels;
    unsigned char* out = reinterpret_cast<unsigned char*>(samples);
    size_t filled = 0, wanted = frames * frame_bytes;
    while (filled < wanted) {
      size_t done = 0;
      int rc = mpg123_read(decoder->mpeg, out + filled, wanted - filled, &done);
      filled += done;
      // The library may also announce a format that equals the current one, so only a real change
      // ends the stream; otherwise decoding goes on with the bytes gathered so far.
      if (rc == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(decoder->mpeg, &rate, &channels, &encoding);
        // A stream that changes its rate or layout midway ends here.
        if (static_cast<uint32_t>(rate) != decoder->sample_rate ||
            static_cast<uint32_t>(channels) != decoder->channels) {
          // Frames decoded before the change are still returned by this call. The saved code makes
          // the next call return 0 and gives audio_read_error its reason.
          decoder->mpeg_error = MPG123_NEW_FORMAT;
          break;
        }
        continue;
      }
      if (rc != MPG123_OK) {
        // MPG123_DONE is the normal end and is not saved, so audio_read_error stays null after a
        // complete read.
        if (rc != MPG123_DONE) decoder->mpeg_error = rc;
        break;
      }
    }
    return filled / frame_bytes;
  }
  return 0;
}

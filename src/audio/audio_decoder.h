// Audio file decoder: recognises WAV/RF64/BW64/Wave64/AIFF, MP3/MP2, FLAC and Ogg Vorbis files and
// turns them into CD audio (44100 Hz, two channels, signed 16-bit), with a bit-exact path for files
// that already are CD audio and channel mixing, windowed-sinc resampling and dithered quantisation
// for everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/os/status.h"

typedef struct sf_private_tag SNDFILE;
struct mpg123_handle_struct;
struct stb_vorbis;

// Format kinds (AudioDecoder::kind).
constexpr int32_t AUDIO_KIND_NONE = 0;
constexpr int32_t AUDIO_KIND_WAV = 1;     // "WAV/AIFF"
constexpr int32_t AUDIO_KIND_MP3 = 2;     // "MP3"
constexpr int32_t AUDIO_KIND_FLAC = 3;    // "FLAC"
constexpr int32_t AUDIO_KIND_VORBIS = 4;  // "Ogg Vorbis"

constexpr uint32_t CD_SAMPLE_RATE = 44100;
constexpr uint32_t AUDIO_BLOCK_FRAMES = 65536;  // source frames read per block

// An open audio file. Cleared by audio_open; release with audio_close.
struct AudioDecoder {
  int32_t kind;
  SNDFILE* sndfile;                     // WAV/AIFF and FLAC
  void* sndfile_io;                     // the file behind a BW64 stream read through a virtual I/O, owned here
  mpg123_handle_struct* mpeg;           // MP3/MP2
  void* mpeg_input;                     // the buffered reader the MP3/MP2 decoder reads through, owned here
  int mpeg_error;                       // the libmpg123 code that ended an MP3/MP2 stream before its end (0: none)
  stb_vorbis* vorbis;                   // Ogg Vorbis
  std::FILE* vorbis_file;               // the file the Vorbis decoder reads, owned here
  void* vorbis_memory;                  // the fixed arena every Vorbis allocation comes from
  uint32_t sample_rate;                 // frames per second of the source
  uint32_t channels;                    // channels of the source
  uint32_t bits_per_sample;             // integer PCM width for WAV/AIFF and FLAC; 0 for float, MP3, Vorbis
  uint64_t source_frames;               // length of the source in its own frames
  bool length_counted;                  // source_frames is unknown (0): the stream's length is what decoding
                                        // delivers when it reaches the end without an error
};

// The tags of a file that name it (UTF-8; empty when absent): ID3v2 or ID3v1 of MP3, Vorbis
// comments of FLAC and Ogg Vorbis, the INFO list of WAV.
struct AudioTags {
  std::string title;
  std::string performer;  // artist
  std::string album;
  std::string album_performer;  // album artist
  std::string composer;
  std::string genre;
};

// Probe result.
struct AudioInfo {
  const char* format_name;  // static text: "WAV/AIFF", "MP3", "FLAC" or "Ogg Vorbis"
  uint32_t sample_rate;
  uint32_t channels;
  int32_t bit_perfect;      // 1 when the samples pass through unchanged (16-bit 44100 Hz stereo PCM)
  uint64_t frames;          // length in 44100 Hz frames, rounded up
};

// Receives each block of CD audio: frame_count frames of interleaved left/right samples in machine
// order. A non-zero return stops the decode.
typedef int (*AudioSink)(void* context, const int16_t* samples, uint32_t frame_count);

// Opens path and recognises its format. A failure's message names the path and the reason: the
// system's (a missing or unreadable file), or the format's (unrecognised, damaged, unsupported).
// Without exact_length, an MP3 whose header does not state its length is not scanned for it: the
// decoder then has length_counted set.
Status audio_open(AudioDecoder* decoder, const char* path, bool exact_length = true);
// Releases the library state of whichever kind is open; safe on a cleared or closed decoder.
void audio_close(AudioDecoder* decoder);
// Opens, measures and closes path. info, duration (seconds of source audio) and tags may be null.
// Failures as audio_open; with tags, also a FLAC file whose metadata cannot be read or is damaged
// (flac_read_tags in audio/vorbis_comments.h).
Status audio_probe(const char* path, AudioInfo* info, double* duration, AudioTags* tags = nullptr);
// Reads the whole stream without converting it: S_OK when it delivers every frame its header states;
// a failure as audio_open, or "<path>: the stream ends early (N of M frames ...)" when it does not.
Status audio_check_stream(const char* path);
// Decodes the whole file into sink as CD audio. S_OK when all was delivered, S_FALSE when the sink
// asked to stop; a failure names the path (as audio_open, or as audio_check_stream for a stream
// that delivers fewer frames than it states).
Status audio_decode_file(const char* path, AudioSink sink, void* sink_context);

// The text shown for a format kind ("" for AUDIO_KIND_NONE).
const char* audio_format_name(int32_t kind);

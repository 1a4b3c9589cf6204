// Writing CD audio to a WAV or FLAC file with libsndfile: 44.1 kHz 16-bit stereo, named by its tags
// (title, artist, album, genre, track number).
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_decoder.h"
#include "platform/os/status.h"

enum class AudioFileFormat { wav, flac };

// "wav" or "flac" as a format; false for any other name.
bool audio_file_format_from_name(const std::string& name, AudioFileFormat& format);
// The file name extension of a format, with its dot (".wav").
const char* audio_file_format_extension(AudioFileFormat format);

class AudioFileWriter {
 public:
  AudioFileWriter() = default;
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Starts the file on fd (left open; path names it in messages) with the tags and the track
  // number (0: none). A failure names path and libsndfile's reason.
  Status open(int fd, const std::string& path, AudioFileFormat format, const AudioTags& tags, int track_number);
  // Appends frames of CD audio as a CD holds them: little-endian 16-bit left/right samples.
  Status write_cd_frames(const uint8_t* bytes, uint32_t frames);
  // Completes the file (headers, tags); the fd stays open for the caller to sync and rename.
  Status finish();

 private:
  SNDFILE* file_ = nullptr;  // declared by audio_decoder.h
  std::string path_;
};

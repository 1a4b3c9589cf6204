// WAV and FLAC files of CD audio through libsndfile.
#include "audio/audio_file_writer.h"

#include <sndfile.h>

#include <vector>

// The match is case-sensitive, so "WAV" is refused; on false, format keeps the value the caller
// gave it.
bool audio_file_format_from_name(const std::string& name, AudioFileFormat& format) {
  if (name == "wav") format = AudioFileFormat::wav;
  else if (name == "flac") format = AudioFileFormat::flac;
  else return false;
  return true;
}

const char* audio_file_format_extension(AudioFileFormat format) {
  return format == AudioFileFormat::flac ? ".flac" : ".wav";
}

AudioFileWriter::~AudioFileWriter() {
  if (file_) sf_close(file_);  // an unfinished file: the caller removes it
}

// Comes before write_cd_frames. When tagging fails, file_ stays set and the destructor closes it.
Status AudioFileWriter::open(int fd, const std::string& path, AudioFileFormat format, const AudioTags& tags,
                             int track_number) {
  path_ = path;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = (format == AudioFileFormat::flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  // SF_FALSE keeps fd the caller's: sf_close will not close it.
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  // There is no handle to ask yet, so a null one fetches libsndfile's global error.
  if (!file_) return status_fail(E_FAIL, "cannot write " + path + ": " + sf_strerror(nullptr));
  const std::string number = track_number > 0 ? std::to_string(track_number) : std::string();
  const std::pair<int, const std::string*> strings[] = {{SF_STR_TITLE, &tags.title},
                                                        {SF_STR_ARTIST, &tags.performer},
                                                        {SF_STR_ALBUM, &tags.album},
                                                        {SF_STR_GENRE, &tags.genre},
                                                        {SF_STR_TRACKNUMBER, &number}};
  // Tags are set before the first sample so that they can go into the header; empty ones are
  // skipped, which is how track number 0 writes no tag.
  for (const auto& [which, text] : strings)
    if (!text->empty() && sf_set_string(file_, which, text->c_str()) != 0)
      return status_fail(E_FAIL, "cannot tag " + path + ": " + sf_strerror(file_));
  return {};
}

Status AudioFileWriter::write_cd_frames(const uint8_t* bytes, uint32_t frames) {
  std::vector<short> samples(size_t(frames) * 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  if (sf_writef_short(file_, samples.data(), frames) != static_cast<sf_count_t>(frames))
    return status_fail(E_FAIL, "cannot write " + path_ + ": " + sf_strerror(file_));
  return {};
}

// Needs a successful open. file_ is cleared before the close, so the destructor does not close it
// again even when sf_close fails.
Status AudioFileWriter::finish() {
  SNDFILE* file = file_;
  file_ = nullptr;
  if (sf_close(file) != 0) return status_fail(E_FAIL, "cannot write " + path_ + ": " + sf_strerror(nullptr));
  return {};
}

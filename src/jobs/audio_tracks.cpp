// Temporary CD-audio files for the audio files of an image.
#include "jobs/audio_tracks.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include "audio/audio_decoder.h"
#include "audio/cd_audio_file.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

constexpr char kFolderPrefix[] = "kestrila-audio-";
constexpr size_t kProgressPathChars = 299;

// Decodes one file into temp_path, stopping at the next block once cancel's flag is set (E_ABORT).
// The partial file is deleted unless it succeeds.
Status decode_to_temporary(const ImageFile& entry, const std::string& temp_path, uint64_t& bytes, uint64_t& frames,
                           const JobContext* cancel) {
  File file;
  if (HRESULT hr = file.create(temp_path, true); FAILED(hr))
    return status_from_hresult(hr, "cannot create the temporary file " + temp_path);
  CdAudioFileSink sink;
  sink.file = &file;
  sink.path = temp_path;
  sink.cancel = cancel;
  Status status = audio_decode_file(entry.path, cd_audio_file_sink, &sink);
  frames = sink.bytes_written / 4;  // the decoded frames, before the padding
  // A failed write or a cancel stops the decoder without a message of its own.
  if (!sink.write_failure.ok()) status = sink.write_failure;
  else if (sink.cancelled) status = status_fail(E_ABORT, "cancelled");
  else if (status.ok()) status = cd_audio_file_pad(sink);
  file.close();
  if (!status.ok()) {
    (void)delete_file(temp_path);  // best effort in the job's private folder; the failure is what is reported
    return status;
  }
  bytes = sink.bytes_written;
  return {};
}

}  // namespace

Status disc_image_decode_audio_files(DiscImage* image, const char* temp_folder, DecodeProgress progress,
                                     void* context, const JobContext* cancel) {
  int total = 0;
  for (int i = 0; i < image->file_count; ++i) total += image->files[i].needs_decoding ? 1 : 0;
  int done = 0;
  for (int i = 0; i < image->file_count; ++i) {
    ImageFile& entry = image->files[i];
    if (!entry.needs_decoding) continue;
    if (progress && progress(context, done, total, entry.path) != 0) return status_fail(E_ABORT, "cancelled");
    std::string temp_path = path_join(temp_folder, format_text(32, "kstrack%02d.pcm", i));
    if (utf8_length(temp_path) >= IMAGE_PATH_CHARS || temp_path.size() >= IMAGE_PATH_SIZE)
      return status_fail(HRESULT_FROM_WIN32(ENAMETOOLONG), "cannot create the temporary file " + temp_path +
                                                               ": the path is too long");
    uint64_t bytes = 0, frames = 0;
    if (Status decoded = decode_to_temporary(entry, temp_path, bytes, frames, cancel); !decoded.ok()) return decoded;
    copy_text(entry.path, sizeof entry.path, temp_path);
    entry.needs_decoding = 0;
    entry.temporary = 1;
    entry.size = bytes;
    entry.audio_frames = frames;
    ++done;
  }
  return {};
}

void disc_image_remove_temp_files(DiscImage* image) {
  for (int i = 0; i < image->file_count; ++i) {
    ImageFile& entry = image->files[i];
    if (!entry.temporary) continue;
    (void)delete_file(entry.path);  // best effort: a leftover stays in the job's private folder under $TMPDIR
    entry.temporary = 0;
    std::string folder = path_folder(entry.path);
    if (path_file_name(folder).starts_with(kFolderPrefix)) {
      std::error_code ec;
      std::filesystem::remove(folder, ec);  // only once empty
    }
  }
}

int decode_progress(void* context, int done, int total, const char* path) {
  const auto* ctx = static_cast<const JobContext*>(context);
  std::string text = "Decoding " + std::string(utf8_prefix(path, kProgressPathChars));
  job_progress(ctx, PHASE_PREPARING, total ? done * 100.0 / total : -1.0, -1, -1, text.c_str());
  return job_cancelled(ctx);
}

JobResult decode_image_audio(DiscImage* image, const JobContext* ctx) {
  int count = 0;
  for (int i = 0; i < image->file_count; ++i) count += image->files[i].needs_decoding ? 1 : 0;
  if (count == 0) return JOB_OK;
  job_log(ctx, LOG_INFO, "Decoding %d audio file(s) to CD audio...", count);
  remove_stale_temp_folders(kFolderPrefix);  // decoded audio of processes that were killed
  TempFolder folder;
  Status decoded;
  if (HRESULT hr = folder.create(kFolderPrefix, true); FAILED(hr))
    decoded = status_from_hresult(hr, "cannot create a private temporary folder");
  else
    decoded = disc_image_decode_audio_files(image, folder.path().c_str(), decode_progress, const_cast<JobContext*>(ctx), ctx);
  if (decoded.ok()) {
    folder.release();  // now removed with the files by disc_image_remove_temp_files
    return JOB_OK;
  }
  disc_image_remove_temp_files(image);
  if (decoded.code == E_ABORT) return JOB_CANCELLED;
  job_log(ctx, LOG_ERROR, "Audio decoding failed: %s", decoded.message.c_str());
  return JOB_FAILED;
}

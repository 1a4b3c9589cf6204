// Temporary CD-audio files for the audio files of an image.
#include "jobs/audio_tracks.h"

#include <filesystem>
#include <string>

#include "audio/audio_decoder.h"
#include "audio/cd_audio_file.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

constexpr char kFolderPrefix[] = "kestrila-audio-";
constexpr size_t kDecodeErrorSize = 600;
constexpr size_t kProgressPathChars = 299;

// Decodes one file into temp_path, stopping at the next block once cancel's flag is set; 0, 1 when
// cancelled or -1 with the message in error. The partial file is deleted unless 0.
int decode_to_temporary(const ImageFile& entry, const std::string& temp_path, uint64_t& bytes, char* error,
                        size_t error_capacity, const JobContext* cancel) {
  File file;
  if (FAILED(file.create(temp_path, true))) {
    copy_text(error, error_capacity, "cannot create a temporary file");
    return -1;
  }
  CdAudioFileSink sink;
  sink.file = &file;
  sink.cancel = cancel;
  char reason[kDecodeErrorSize] = "";
  int rc = audio_decode_file(entry.path, cd_audio_file_sink, &sink, reason, sizeof reason);
  bool written = rc == 0 && SUCCEEDED(sink.write_error) && SUCCEEDED(cd_audio_file_pad(sink));
  file.close();
  if (!written) {
    (void)delete_file(temp_path);  // best effort in the job's private folder; the failure is what is reported
    if (sink.cancelled) {
      copy_text(error, error_capacity, "cancelled");
      return 1;
    }
    // A failed write stops the decoder without a message of its own.
    if (rc != -1) reason[0] = '\0';
    copy_text(error, error_capacity, format_text(error_capacity, "decoding %s: %s", entry.path, reason));
    return -1;
  }
  bytes = sink.bytes_written;
  return 0;
}

}  // namespace

int disc_image_decode_audio_files(DiscImage* image, const char* temp_folder, DecodeProgress progress,
                                  void* context, char* error, size_t error_capacity, const JobContext* cancel) {
  int total = 0;
  for (int i = 0; i < image->file_count; ++i) total += image->files[i].needs_decoding ? 1 : 0;
  int done = 0;
  for (int i = 0; i < image->file_count; ++i) {
    ImageFile& entry = image->files[i];
    if (!entry.needs_decoding) continue;
    if (progress && progress(context, done, total, entry.path) != 0) {
      copy_text(error, error_capacity, "cancelled");
      return 1;
    }
    std::string temp_path = path_join(temp_folder, format_text(32, "kstrack%02d.pcm", i));
    if (utf8_length(temp_path) >= IMAGE_PATH_CHARS || temp_path.size() >= IMAGE_PATH_SIZE) {
      copy_text(error, error_capacity, "cannot create a temporary file");
      return -1;
    }
    uint64_t bytes = 0;
    if (int rc = decode_to_temporary(entry, temp_path, bytes, error, error_capacity, cancel)) return rc;
    copy_text(entry.path, sizeof entry.path, temp_path);
    entry.needs_decoding = 0;
    entry.temporary = 1;
    entry.size = bytes;
    ++done;
  }
  return 0;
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
  char error[kDecodeErrorSize] = "";
  TempFolder folder;
  int rc = -1;
  if (FAILED(folder.create(kFolderPrefix)))
    copy_text(error, sizeof error, "cannot create a temporary file");
  else
    rc = disc_image_decode_audio_files(image, folder.path().c_str(), decode_progress, const_cast<JobContext*>(ctx),
                                       error, sizeof error, ctx);
  if (rc == 0) {
    folder.release();  // now removed with the files by disc_image_remove_temp_files
    return JOB_OK;
  }
  disc_image_remove_temp_files(image);
  if (rc == 1) return JOB_CANCELLED;
  job_log(ctx, LOG_ERROR, "Audio decoding failed: %s", error);
  return JOB_FAILED;
}

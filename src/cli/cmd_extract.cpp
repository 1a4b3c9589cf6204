// kestrila-cli extract: writes one track of a disc image as delivered sectors (2048, 2336 or 2352
// bytes each, index 1 to the end of the track): a Mode 1 track becomes an ISO file. The track is
// written aside and renamed over --out only when complete: a failed extract keeps what was there.

#include <cstdlib>
#include <memory>

#include "cli/cli_command.h"
#include "cli/console_host.h"
#include "jobs/audio_tracks.h"
#include "image/disc_image.h"
#include "jobs/jobs.h"
#include "image/image_reader.h"
#include "platform/os/files.h"
#include "platform/os/output_file.h"

namespace {

// Loads an image, finds the wanted track, decodes the image's audio where needed and copies the
// track in batches to an output file that is committed only on success. run owns all resources
// through local objects, whose reverse order of destruction matters: the output goes first, then
// the reader, then the decoded temporary files, and the image last. copy_track does the reading
// and writing and reports back by JobResult, which run turns into a commit or an abandon.
struct ReaderCloser {
  void operator()(ImageReader* reader) const { image_reader_close(reader); }
};

// Removes the decoded audio of the image when the command ends.
struct TempFilesRemover {
  // Not owned: the image must outlive this object, so the remover is declared after the
  // DiscImagePtr in run.
  DiscImage* image;
  ~TempFilesRemover() { disc_image_remove_temp_files(image); }
};

// Copies the track body into out; JOB_OK, JOB_FAILED (logged) or JOB_CANCELLED.
JobResult copy_track(const JobContext& ctx, ImageReader* reader, int index, const ImageTrack& track, File& out,
                     const std::string& out_path) {
  // Bytes per delivered sector, which depends on the track's mode; the buffer below holds one full
  // batch of them.
  const uint32_t d = track_data_size(track.mode);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(IMAGE_READER_BATCH) * d]);
  // Sector numbers given to the reader count from the start of the pregap, so starting at its
  // length skips to index 1. With a pregap of 150, the first sector read is 150.
  const auto first = static_cast<uint32_t>(track.pregap);
  const auto total = static_cast<uint32_t>(track.length);
  for (uint32_t done = 0; done < total;) {
    // Polled once per batch, so a cancel waits for at most the batch in progress.
    if (job_cancelled(&ctx)) return JOB_CANCELLED;
    // The last batch may be short: with a batch of 32, a track of 100 sectors is read as 32, 32,
    // 32 and 4. A length of zero never enters the loop and gives an empty file.
    uint32_t n = total - done < IMAGE_READER_BATCH ? total - done : IMAGE_READER_BATCH;
    if (image_reader_read(reader, index, first + done, n, buffer.get()) != 0) return JOB_FAILED;  // logged
    HRESULT hr = out.write_all(buffer.get(), static_cast<size_t>(n) * d);
    if (FAILED(hr)) {
      job_log_hresult(&ctx, hr, ("Writing " + out_path).c_str());
      return JOB_FAILED;
    }
    done += n;
  }
  return JOB_OK;
}

int run(const CliArgs& args) {
  if (args.positional.size() != 1) return cli_usage_error("extract needs exactly one IMAGE");
  if (!args.has("track") || !args.has("out")) return cli_usage_error("extract needs --track N and --out FILE");
  char* end = nullptr;
  std::string number_text = args.value("track");
  long number = std::strtol(number_text.c_str(), &end, 10);
  // The *end test refuses trailing text such as "3a", and the empty test is needed because strtol
  // sees no error in "".
  if (number_text.empty() || *end || number < 1 || number > 99) return cli_usage_error("--track takes a number from 1 to 99");
  const std::string& path = args.positional[0];
  const std::string out_path = args.value("out");
  JobContext ctx = console_direct_context();

  DiscImage* loaded = nullptr;
  if (int result = job_load_image(path.c_str(), &loaded, &ctx)) return result;
  // Takes ownership at once, so every return from here on frees the image.
  DiscImagePtr image(loaded);
  int index = -1;
  // index is a position in the array, not the track number; an image whose first track is number 5
  // gives index 0 for --track 5.
  for (int i = 0; i < image->track_count; ++i)
    if (image->tracks[i].number == number) index = i;
  if (index < 0) {
    job_log(&ctx, LOG_ERROR, "The image has no track %ld.", number);
    return JOB_FAILED;
  }
  // Must come before the output is created: committing over one of the image's own files would
  // replace the source. The path given on the command line is compared as well as the listed
  // files.
  for (int i = 0; i < image->file_count; ++i)
    if (same_file(out_path, image->files[i].path) || same_file(out_path, path)) {
      job_log(&ctx, LOG_ERROR, "The output %s is a file of the image itself.", out_path.c_str());
      return JOB_FAILED;
    }
  // Set up before the decoding, so temporary files of a decode that fails or is cancelled halfway
  // are removed too.
  TempFilesRemover remover{image.get()};
  int decoded = decode_image_audio(image.get(), &ctx);
  if (decoded != JOB_OK) return decoded;
  ImageReader* opened_reader = nullptr;
  Status opened = image_reader_open(image.get(), &opened_reader);
  // Wrapped before the status is tested, so a reader is closed on the error path too; a null
  // pointer never reaches the deleter.
  std::unique_ptr<ImageReader, ReaderCloser> reader(opened_reader);
  if (!opened.ok()) {
    job_log(&ctx, LOG_ERROR, "%s", status_text(opened).c_str());
    return JOB_FAILED;
  }
  reader->ctx = &ctx;
  OutputFile out;  // a failed or cancelled extract removes its temporary file and keeps what --out held
  HRESULT hr = out.create(out_path);
  if (FAILED(hr)) {
    job_log_hresult(&ctx, hr, ("Creating " + out_path).c_str());
    return JOB_FAILED;
  }
  const ImageTrack& track = image->tracks[index];
  JobResult result = copy_track(ctx, reader.get(), index, track, out.file(), out_path);
  // A failed commit changes result to JOB_FAILED, so it falls into the same abandon path as a
  // failed copy.
  if (result == JOB_OK)
    if (hr = out.commit(); FAILED(hr)) {
      job_log_hresult(&ctx, hr, ("Writing " + out_path).c_str());
      result = JOB_FAILED;
    }
  if (result != JOB_OK) {
    out.abandon();
    if (result == JOB_CANCELLED) job_log(&ctx, LOG_WARNING, "Cancelled; %s was left as it was.", out_path.c_str());
    return result;
  }
  job_log(&ctx, LOG_INFO, "Track %02d (%s): %d sectors of %u bytes written to %s", track.number,
          track_mode_name(track.mode), track.length, track_data_size(track.mode), out_path.c_str());
  return JOB_OK;
}

CliRegistrar reg({"extract", "IMAGE",
                  "Write one track of a disc image as the sectors a drive delivers (2048, 2336 or 2352 bytes): a "
                  "Mode 1 track gives an ISO image.",
                  {{"track", "N", "the track number (required)"}, {"out", "FILE", "the file to write (required)"}},
                  run, CLI_IMAGE_FILES});

}  // namespace

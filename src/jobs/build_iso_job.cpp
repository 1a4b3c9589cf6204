// The Build ISO job: a compilation written into an image file instead of onto a disc.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "fs/bridge_image.h"
#include "fs/dvd_video.h"
#include "imapi/data_sources.h"
#include "imapi/file_system_image.h"
#include "jobs/jobs.h"
#include "platform/imapi2fs/imapi2fs.h"
#include "core/sector_source.h"
#include "platform/os/clock.h"
#include "platform/com/com_ptr.h"
#include "platform/os/files.h"
#include "platform/os/output_file.h"

namespace {

// Also the interval of cancel checks and progress reports: 1048576 bytes are 512 sectors of 2048
// bytes.
constexpr ULONG kCopyBytes = 1048576;

// A duplicate of standard output to write the image to.
HRESULT open_stdout(File& out) {
  // Closing the duplicate leaves the process's own descriptor 1 open, and close-on-exec keeps
  // programs started meanwhile from inheriting it.
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return hresult_from_errno();
  out.adopt(fd);
  return S_OK;
}

// Copies the whole stream into the open output file (path as logged) with progress.
JobResult copy_image(IStream* stream, uint64_t total, File& out, const std::string& path, const JobContext* ctx) {
  AlignedBuffer buffer(kCopyBytes);
  if (!buffer) {
    job_log(ctx, LOG_ERROR, "Out of memory.");
    return JOB_FAILED;
  }
  // The clock is an unsigned 32-bit millisecond count, so the subtraction below stays right even
  // if it wraps once during the copy.
  const uint32_t start = GetTickCount();
  uint64_t written = 0;
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buffer.data(), kCopyBytes, &got);
    if (FAILED(hr)) {
      // The log line uses the status image_stream_failure draws from the stream and hr; the job's
      // result is mapped from hr alone.
      job_log_status(ctx, image_stream_failure(stream, hr), "Reading image data");
      return job_result_from_hresult(hr);
    }
    if (got == 0) return JOB_OK;
    hr = out.write_all(buffer.data(), got);
    if (FAILED(hr)) {
      job_log_hresult(ctx, hr, ("Writing " + path).c_str());
      return job_result_from_hresult(hr);
    }
    // Asked after the write, so a cancel takes effect at a block boundary. It also wins over a
    // block that was the last one: the caller then treats the image as unfinished.
    if (job_cancelled(ctx)) return JOB_CANCELLED;
    written += got;
    uint32_t elapsed_ms = GetTickCount() - start;
    int elapsed = static_cast<int>(elapsed_ms / 1000);
    // Assumes the average speed so far holds: with 100 of 700 MiB written in 10 s, 600 * 10 / 100
    // gives 60 s. During the first second elapsed is still 0 and would predict no time left, so -1
    // (unknown) is reported instead.
    int remaining = written > 0 && elapsed_ms >= 1000
                        ? static_cast<int>(static_cast<double>(total - written) * elapsed / static_cast<double>(written))
                        : -1;
    double percent = total ? static_cast<double>(written) * 100.0 / static_cast<double>(total) : -1;
    job_progress_amount(ctx, written);
    std::string text = format_size(written, 24) + " of " + format_size(total, 24);
    if (text.size() > 63) text.resize(63);
    job_progress(ctx, PHASE_WRITING, percent, elapsed, remaining, text.c_str());
    // A short block that reaches the total ends the copy without another read: 2.5 MiB ends at its
    // third block, of 512 KiB. An image of exactly 2 MiB has only full blocks and ends at the read
    // that returns 0 bytes.
    if (got < kCopyBytes && written >= total) return JOB_OK;
  }
}

}  // namespace

// Opens the output before building the image, so that an output that cannot be created fails
// early. Both layouts then end in the same pair, a stream and a sector count, which is all the
// size check and the copy need.
JobResult build_iso_job(std::span<const std::string> paths, const char* output_path,
                        const DataDiscOptions* data, const JobContext* ctx) {
  // A compilation may consist of the options' tree alone, so empty paths are an error only when
  // that is missing or empty too.
  if (paths.empty() && (!data || data->tree.empty())) {
    job_log(ctx, LOG_ERROR, "No files were selected.");
    return JOB_FAILED;
  }
  // Sources and output are checked first: a source that cannot be read, an output that is a folder
  // or in a missing folder are reported before any work starts.
  if (HRESULT hr = check_sources(paths, nullptr, ctx); FAILED(hr)) return job_result_from_hresult(hr);
  const std::string out_path = output_path ? output_path : "";
  const bool to_stdout = out_path == STDOUT_IMAGE;
  OutputFile out;  // written aside and renamed into place: a failed build keeps what was there
  File piped;      // or standard output, written in order from the first byte to the last
  HRESULT hr = to_stdout ? open_stdout(piped) : out.create(out_path);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, to_stdout ? "Opening standard output" : ("Creating \"" + out_path + "\"").c_str());
    return job_result_from_hresult(hr);
  }
  // A working copy: the caller's options are const, while the layout steps below take the address
  // of this one and Blu-ray replaces it.
  DataDiscOptions options = data ? *data : DataDiscOptions{};
  int layout = choose_layout(paths, &options);
  BridgeImagePtr image;
  ComPtr<IStream> stream;
  uint32_t sectors = 0;
  if (layout == LAYOUT_DVD_VIDEO) {
    BridgeImage* built = nullptr;
    if (build_dvd_video_image(paths, &options, &built, ctx) != JOB_OK) return JOB_FAILED;
    // From here the smart pointer owns the bridge image, so the returns below release it.
    image.reset(built);
    SectorSource source;
    bridge_image_source_init(image.get(), &source);
    stream = ComPtr<IStream>(sector_stream_create(&source));
    if (!stream) {
      job_log(ctx, LOG_ERROR, "Out of memory.");
      return JOB_FAILED;
    }
    sectors = source.sector_count;
  } else {
    if (layout == LAYOUT_BLURAY_VIDEO) {
      options = bluray_options(paths, &options);
      job_log(ctx, LOG_INFO, "Blu-ray Video (BDMV/AVCHD): UDF 2.50 only.");
    }
    LONG blocks = 0;
    hr = build_file_system_image(paths, &options, nullptr, nullptr, stream.put(), &blocks, ctx);
    if (FAILED(hr)) return job_result_from_hresult(hr);
    sectors = static_cast<uint32_t>(blocks);
  }
  job_log(ctx, LOG_INFO, "Image size: %ld sectors (%s)", static_cast<long>(sectors),
          format_size(uint64_t{sectors} * SECTOR_BYTES, 40).c_str());
  // A target of 0 or less sets no limit. With a target of 1000 sectors an image of 1000 passes and
  // one of 1001 is refused. This has to come before copy_image, because bytes sent to standard
  // output cannot be taken back.
  if (options.target_sectors > 0 && static_cast<uint32_t>(options.target_sectors) < sectors)
    return job_log_no_space(ctx, IMAGE_TARGET_SPACE, sectors, static_cast<uint32_t>(options.target_sectors));
  const std::string shown = to_stdout ? "standard output" : "\"" + out_path + "\"";
  JobResult result = copy_image(stream.get(), uint64_t{sectors} * SECTOR_BYTES, to_stdout ? piped : out.file(), shown, ctx);
  if (result == JOB_OK && to_stdout) {
    // The stream is released before the bridge image, since for DVD-Video it reads from that
    // image. The same order is kept for a file below.
    stream.reset();
    image.reset();
    job_progress(ctx, PHASE_DONE, 100, -1, 0, "Image created");
    job_log(ctx, LOG_INFO, "ISO image written to standard output: %s.", format_size(uint64_t{sectors} * SECTOR_BYTES).c_str());
    return JOB_OK;
  }
  // A pipe has nothing to rename or delete, so the reader can only be told; a cancel is still
  // returned as a cancel.
  if (to_stdout) {
    job_log(ctx, LOG_ERROR, "The image written to standard output is incomplete.");
    return result;
  }
  // Only a complete copy is committed. A failed commit replaces the result, so it skips the
  // success message and reaches abandon() below like a failed copy.
  if (result == JOB_OK && FAILED(hr = out.commit())) {
    job_log_hresult(ctx, hr, ("Writing \"" + out_path + "\"").c_str());
    result = job_result_from_hresult(hr);
  }
  stream.reset();
  image.reset();
  if (result == JOB_OK) {
    job_progress(ctx, PHASE_DONE, 100, -1, 0, "Image created");
    job_log(ctx, LOG_INFO, "ISO image written: %s", out_path.c_str());
    return JOB_OK;
  }
  // Reached after a failed copy, a cancel or a failed commit; the file written aside is dropped
  // and an earlier file of that name stays.
  out.abandon();
  if (result == JOB_CANCELLED) {
    job_log(ctx, LOG_WARNING, "Cancelled - partial image deleted.");
    return JOB_CANCELLED;
  }
  return result;
}

// The job entry points. Each returns a JobResult and logs the reason of every failure.
#pragma once

#include <span>
#include <string>

#include "core/job_context.h"
#include "jobs/job_request.h"

// The image path that stands for standard input: a plain data image of options->image_bytes, read
// once as it comes and verified against the checksum it had as it streamed.
constexpr const char* STDIN_IMAGE = "-";
JobResult burn_image_job(const RecorderInfo* recorder, const char* image_path, const BurnOptions* options,
                         const JobContext* ctx);
JobResult burn_files_job(const RecorderInfo* recorder, std::span<const std::string> paths,
                         const DataDiscOptions* data, const BurnOptions* options, const JobContext* ctx);
// The output path that stands for standard output: the image streams there in order (no seeking).
constexpr const char* STDOUT_IMAGE = "-";
JobResult build_iso_job(std::span<const std::string> paths, const char* output_path,
                        const DataDiscOptions* data, const JobContext* ctx);
JobResult audio_cd_job(const RecorderInfo* recorder, std::span<const std::string> paths,
                       const BurnOptions* options, const JobContext* ctx);
// The same burns onto every recorder of recorders at once (recorders_burn.h): the result of the
// first that failed, JOB_OK when all succeeded; each recorder's own result is left in its entry.
struct RecorderBurn;
JobResult burn_image_to_recorders(std::span<RecorderBurn> recorders, const char* image_path, const BurnOptions* options,
                                  const JobContext* ctx);
JobResult burn_files_to_recorders(std::span<RecorderBurn> recorders, std::span<const std::string> paths,
                                  const DataDiscOptions* data, const BurnOptions* options, const JobContext* ctx);
JobResult audio_cd_to_recorders(std::span<RecorderBurn> recorders, std::span<const std::string> paths,
                                const BurnOptions* options, const JobContext* ctx);
JobResult read_disc_job(const RecorderInfo* recorder, const char* output_path, const JobContext* ctx);
JobResult erase_job(const RecorderInfo* recorder, uint32_t full_erase, const JobContext* ctx);
// Formats the DVD+RW, DVD-RAM, BD-RE or DVD-RW in the recorder as options ask, with the drive's
// progress; any other disc is refused with JOB_UNSUITABLE_DISC and the reason.
JobResult format_job(const RecorderInfo* recorder, const FormatOptions* options, const JobContext* ctx);
// Rips the CD's audio tracks (all, or options->tracks) into files in folder, named and tagged from
// the disc's CD-TEXT. An unreadable sector, retried, fails the job naming its LBA; the track being
// read then leaves no file, and no file that was in the folder is ever replaced.
JobResult rip_job(const RecorderInfo* recorder, const char* folder, const RipOptions* options, const JobContext* ctx);

// Copies every session of the CD into a BIN/CUE pair: cue_path, the .bin beside it and, when the
// disc has CD-TEXT, a .cdt of its packs. Each sector that stays unreadable after retries is logged
// with its LBA; then nothing is saved and the job fails. Files already there are never replaced.
JobResult copy_cd_job(const RecorderInfo* recorder, const char* cue_path, const JobContext* ctx);

struct DiscImage;
// Loads an image for a job; on failure logs "Cannot use this image: <reason>" and returns JOB_FAILED
// with *out null. The caller frees a loaded image with disc_image_free.
JobResult job_load_image(const char* path, DiscImage** out, const JobContext* ctx);
// The lines the image burn logs about a loaded image: the image line, one line per track unless it
// is plain data, the catalog, and the load notes as a warning.
void log_image_summary(const char* path, const DiscImage* image, const JobContext* ctx);

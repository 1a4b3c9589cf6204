// Verification after burning: the disc read back as a volume and compared sector by sector with
// the source that was meant to be written.
#pragma once

#include <string>

#include "imapi/recorder_info.h"
#include "core/job_context.h"
#include "core/sector_source.h"
#include "platform/os/files.h"

// A SectorSource over an image file; a last partial sector reads as if padded with zeros.
struct FileSectorSource {
  SectorSource source;
  File file;
};

// 0 once the recorder's volume reports a size, 1 when it does not within seconds (or there is no
// volume), 2 when cancelled while waiting. Polls every 500 ms.
[[nodiscard]] int wait_for_volume(const RecorderInfo& recorder, const JobContext* ctx, int seconds);
// Logs "Verify OK: ..." and reports the verification done: a disc that matched its source.
void log_verify_ok(const JobContext* ctx);
// JOB_OK identical, JOB_FAILED no comparison possible, JOB_CANCELLED, JOB_VERIFY_MISMATCH. Logs the
// checksum of the disc's data as it was read (SHA-256, or the kind of expected_checksum); a disc whose
// checksum differs from a given expected_checksum (hexadecimal MD5 or SHA-256) is a mismatch too.
JobResult verify_disc(const RecorderInfo& recorder, const SectorSource* source, const JobContext* ctx,
                      const std::string& expected_checksum = {});
// verify_disc without the source at hand: the disc's first sector_count sectors must have
// expected_checksum (hexadecimal MD5 or SHA-256); the same results.
JobResult verify_disc_checksum(const RecorderInfo& recorder, uint32_t sector_count, const std::string& expected_checksum,
                               const JobContext* ctx);
// verify_disc against an image file; the same results.
JobResult verify_image_file(const RecorderInfo& recorder, const std::string& image_path, const JobContext* ctx,
                            const std::string& expected_checksum = {});

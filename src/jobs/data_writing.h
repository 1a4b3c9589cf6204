// Writing 2048-byte data with IMAPI2's data writer: an image file, a sector source or a file list
// (built into a file system image, appended as a new session where the disc allows it), with the
// media checks, quick erase or forced overwrite of used rewritables, the space check, speed,
// finalizing, verification and copies.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "imapi/recorder_info.h"
#include "core/job_context.h"
#include "jobs/job_request.h"
#include "core/sector_source.h"
#include "platform/imapi2/imapi2.h"

enum DataWriteKind : int { DATA_WRITE_IMAGE_FILE = 0, DATA_WRITE_FILE_LIST = 1, DATA_WRITE_SECTOR_SOURCE = 2 };

// What to write; only the fields of its kind are set.
struct DataWriteSource {
  int kind = DATA_WRITE_IMAGE_FILE;
  const SectorSource* sector_source = nullptr;      // kind 2
  std::string image_path;                           // kind 0
  std::span<const std::string> paths;               // kind 1
  const DataDiscOptions* options = nullptr;         // kind 1
};

// Writes one disc (copy is 1-based); a JobResult, failures logged.
JobResult write_data_disc(const RecorderInfo& recorder, const DataWriteSource& source, const BurnOptions* options, int copy,
                          const JobContext* ctx);
// options->copies discs (at least one), ejecting between them and after the last when asked.
JobResult write_data_copies(const RecorderInfo& recorder, const DataWriteSource& source, const BurnOptions* options,
                            const JobContext* ctx);
// SetWriteSpeed for an "x" factor of the family (maximum for 0 or less) and the log line.
void apply_write_speed(IDiscFormat2Data* writer, double speed, uint32_t family, const JobContext* ctx);
// IBurnVerification's level when the writer has it; silent otherwise.
void set_burn_verification(IDiscFormat2Data* writer, uint32_t level);

// Burning the same data onto the discs in several recorders at once: a writer thread per recorder,
// all fed by one read of the source (FanOutSource), copy round by copy round. A recorder that fails
// drops out; the others go on.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "core/job_context.h"
#include "core/sector_source.h"
#include "imapi/recorder_info.h"
#include "jobs/job_request.h"

// One recorder of such a burn: its own context (log lines, progress and prompts that the front end
// tells apart from the other recorders') and, once the burn is over, its result.
struct RecorderBurn {
  RecorderInfo recorder;
  JobContext ctx;
  JobResult result = JOB_OK;
};

// Writes options->copies copies of source onto every recorder's disc, each round reading the
// source once. A full verification compares each disc's checksum with the source's as it streamed
// (or with options->verify_checksum). cells, when given, are the layer-break candidates. Returns
// the first failing recorder's result (in list order), JOB_OK when every one succeeded; ctx gets
// the summary line.
JobResult burn_to_recorders(std::span<RecorderBurn> recorders, const SectorSource* source, const uint32_t* cells,
                            int cell_count, const BurnOptions* options, const JobContext* ctx);

// Runs burn(entry, i) for every entry still at JOB_OK, the i-th of them on its own thread (in its own
// COM apartment), and waits for all; each entry's result is what its burn returned. An entry whose
// thread could not start fails (logged) and not_started(i), when given, is told.
void burn_at_once(std::span<RecorderBurn> recorders, const std::function<JobResult(RecorderBurn&, uint32_t)>& burn,
                  const std::function<void(uint32_t)>& not_started = {});
// The result of a burn onto several recorders: the first failing entry's, JOB_OK when all succeeded;
// logs "Burnt on N of M recorders." to ctx when there are several.
JobResult recorders_burn_result(std::span<RecorderBurn> recorders, const JobContext* ctx);

/*
 * Writes one source to several discs in parallel, reading it once per copy. burn_to_recorders runs
 * the rounds; burn_round puts a ChecksummedSource and a FanOutSource in front of the source, and
 * burn_copy, on a thread for each recorder, writes from its own reader, verifies and ejects. The
 * result in each RecorderBurn decides who takes part: once it is no longer JOB_OK, later rounds
 * pass that entry over. Reader numbers and thread numbers are both the position among the entries
 * still at JOB_OK, so the two must be counted alike. A reader is finished however its copy ends,
 * even if its thread never started.
 */
#include "jobs/recorders_burn.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "fs/layer_break.h"
#include "imapi/recorders.h"
#include "jobs/data_burn.h"
#include "jobs/data_writing.h"
#include "jobs/disc_prompts.h"
#include "jobs/verify.h"
#include "jobs/worker.h"
#include "platform/os/checksum.h"

namespace {

// The source as the fan-out reads it, once and in order, with the checksum of what went through
// when a verification needs it.
struct ChecksummedSource {
  SectorSource source;
  // Borrowed, not owned: the caller's source has to outlive this object.
  const SectorSource* upstream;
  Checksum checksum;
  bool wanted;
  uint32_t next = 0;
  // Once false it stays false, and hex then remains empty for the whole round.
  bool in_order = true;
  std::string hex;  // set once the last sector went through in order

  ChecksummedSource(const SectorSource* from, ChecksumKind kind, bool wanted)
      : upstream(from), checksum(kind), wanted(wanted) {
    // The source points back at this object, so it must stay where it was built: a copy or a move
    // would leave the context aimed at the old one.
    source.context = this;
    source.sector_count = from->sector_count;
    source.read = [](void* context, uint32_t first, uint32_t count, void* buffer) {
      auto* self = static_cast<ChecksummedSource*>(context);
      if (self->upstream->read(self->upstream->context, first, count, buffer) != 0) return -1;
      if (!self->wanted) return 0;
      // A read out of order is still served; it only spoils the checksum. For 100 sectors, reads
      // of 0-63 and 64-99 bring next to 100 and set hex. Reading 0-63 twice finds first 0 where
      // next is 64, and hex is never set.
      if (first != self->next) self->in_order = false;
      self->checksum.update(buffer, size_t{count} * SECTOR_BYTES);
      self->next = first + count;
      if (self->next == self->source.sector_count && self->in_order) self->hex = self->checksum.finish_hex();
      return 0;
    };
  }
};

// True for the cases that burn_copy sends to dvd_image_burn instead of write_data_disc: a
// simulation, an overburn, or a layer break other than the default on a dual-layer DVD+R.
bool own_writers_needed(const BurnOptions& options, const MediaStatus& status) {
  return options.simulate || options.overburn ||
         (options.layer_break != LAYER_BREAK_DEFAULT && status.physical_type == IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER);
}

// One copy onto one recorder's disc: write (the reader is finished as soon as the writer is done
// with it), verify, eject as asked.
JobResult burn_copy(RecorderBurn& burn, FanOutSource& fan_out, uint32_t reader, const ChecksummedSource& streamed,
                    const uint32_t* cells, int cell_count, const BurnOptions* options, int copy) {
  const JobContext* ctx = &burn.ctx;
  const int count = options->copies < 1 ? 1 : options->copies;
  if (count > 1) job_log(ctx, LOG_INFO, "=== Copy %d of %d ===", copy, count);
  // Each writer copies once and verifies nothing itself: the source cannot be read a second time.
  BurnOptions one = *options;
  one.copies = 1;
  one.eject_when_done = 0;
  one.verify_checksum.clear();
  // Only the copy of the options changes. The check after the write still looks at the caller's
  // options, so a full verification takes place there.
  if (one.verify == VERIFY_FULL) one.verify = VERIFY_NONE;
  MediaStatus status;
  JobResult result = prompt_for_disc(burn.recorder, &status, copy, count, ctx);
  if (result == JOB_OK && own_writers_needed(one, status)) {
    result = dvd_image_burn(burn.recorder, fan_out.reader(reader), cells, cell_count, &one, ctx);
  } else if (result == JOB_OK) {
    DataWriteSource write;
    write.kind = DATA_WRITE_SECTOR_SOURCE;
    write.sector_source = fan_out.reader(reader);
    result = write_data_disc(burn.recorder, write, &one, 1, ctx);
  }
  // Runs before any return, even when the prompt failed and nothing was read, and before the
  // verification, which needs only the sector count from the reader.
  fan_out.finish(reader);
  if (result != JOB_OK) return result;
  if (options->verify == VERIFY_FULL && !options->simulate) {
    // A checksum given by the caller wins. The streamed one is empty unless the whole source went
    // through in order.
    const std::string& expected = options->verify_checksum.empty() ? streamed.hex : options->verify_checksum;
    if (expected.empty()) {
      job_log(ctx, LOG_ERROR, "The source was not read in order, so there is no checksum to verify the disc against.");
      return JOB_FAILED;
    }
    (void)cycle_tray(burn.recorder.unique_id, ctx);  // a tray that did not cycle shows in the verification
    // A failed verification returns before finish_copy, so that step is left out for the disc.
    if (JobResult verified = verify_disc_checksum(burn.recorder, fan_out.reader(reader)->sector_count, expected, ctx))
      return verified;
  }
  if (!options->simulate) finish_copy(burn.recorder, copy, count, options->eject_when_done, ctx);
  return JOB_OK;
}

// One round: a copy onto every recorder still in the burn, in parallel, from one read of source.
void burn_round(std::span<RecorderBurn> recorders, const SectorSource* source, const uint32_t* cells, int cell_count,
                const BurnOptions* options, int copy, const JobContext* ctx) {
  uint32_t active = 0;
  // The same test as in burn_at_once, so reader i belongs to thread i. With recorders A, B and C
  // and B already failed, A gets reader 0 and C gets reader 1.
  for (RecorderBurn& burn : recorders) active += burn.result == JOB_OK;
  ChecksumKind kind = ChecksumKind::sha256;
  if (!options->verify_checksum.empty() && !checksum_kind_of_hex(options->verify_checksum, kind)) kind = ChecksumKind::sha256;
  ChecksummedSource streamed(source, kind, options->verify == VERIFY_FULL && !options->simulate);
  // Built on streamed and declared after it, so it is destroyed first. Both outlive the writers
  // because burn_at_once joins every thread before it returns.
  FanOutSource fan_out(streamed.source, active);
  if (!fan_out.ok()) {
    job_log(ctx, LOG_ERROR, "Out of memory.");
    for (RecorderBurn& burn : recorders)
      if (burn.result == JOB_OK) burn.result = JOB_FAILED;
    return;
  }
  burn_at_once(
      recorders,
      [&](RecorderBurn& burn, uint32_t i) {
        return burn_copy(burn, fan_out, i, streamed, cells, cell_count, options, copy);
      },
      [&](uint32_t i) { fan_out.finish(i); });
}

}  // namespace

void burn_at_once(std::span<RecorderBurn> recorders, const std::function<JobResult(RecorderBurn&, uint32_t)>& burn,
                  const std::function<void(uint32_t)>& not_started) {
  // The list is complete before the first thread starts: the threads change the results it is
  // chosen by, and they index into it.
  std::vector<RecorderBurn*> active;
  for (RecorderBurn& entry : recorders)
    if (entry.result == JOB_OK) active.push_back(&entry);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < active.size(); ++i) {
    try {
      // i is captured by value because the loop moves on while the thread runs. The other captures
      // are references, which stay valid until the joins below. Each thread stores only its own
      // entry's result.
      threads.emplace_back([&, i] {
        (void)com_init_thread();  // the recorder objects are this thread's; a failure shows when they are opened
        active[i]->result = burn(*active[i], i);
        CoUninitialize();
      });
    } catch (const std::system_error& error) {
      // Only this recorder fails; the loop goes on to start the others.
      job_log(&active[i]->ctx, LOG_ERROR, "Could not start the writer thread: %s", error.what());
      active[i]->result = JOB_FAILED;
      if (not_started) not_started(i);
    }
  }
  for (std::thread& thread : threads) thread.join();
}

JobResult recorders_burn_result(std::span<RecorderBurn> recorders, const JobContext* ctx) {
  JobResult first_failure = JOB_OK;
  size_t succeeded = 0;
  for (RecorderBurn& burn : recorders) {
    // First means first in the list, not first in time, so the result does not depend on which
    // thread ended sooner.
    if (burn.result == JOB_OK) ++succeeded;
    else if (first_failure == JOB_OK) first_failure = burn.result;
  }
  if (recorders.size() > 1)
    job_log(ctx, succeeded == recorders.size() ? LOG_INFO : LOG_ERROR, "Burnt on %zu of %zu recorders.", succeeded,
            recorders.size());
  return first_failure;
}

JobResult burn_to_recorders(std::span<RecorderBurn> recorders, const SectorSource* source, const uint32_t* cells,
                            int cell_count, const BurnOptions* options, const JobContext* ctx) {
  const int count = options->copies < 1 ? 1 : options->copies;
  if (recorders.size() > 1) job_log(ctx, LOG_INFO, "Writing to %zu recorders at once.", recorders.size());
  // The writers read the source only forward, so the layer-break candidates are looked up first.
  uint32_t found[256];
  if (!cells && options->layer_break == LAYER_BREAK_AUTO) {
    // A negative answer from the search becomes an empty list. The array belongs to this function,
    // so cells stays valid through all the rounds.
    cell_count = std::max(find_cell_boundaries(source->read, source->context, source->sector_count, found, 256), 0);
    cells = found;
  }
  for (int copy = 1; copy <= count; ++copy) {
    burn_round(recorders, source, cells, cell_count, options, copy, ctx);
    // Not asked after the last copy, when there is nothing left to cancel. Recorders that failed
    // earlier keep their own result.
    if (copy < count && job_cancelled(ctx)) {
      for (RecorderBurn& burn : recorders)
        if (burn.result == JOB_OK) burn.result = JOB_CANCELLED;
      job_log(ctx, LOG_WARNING, "Cancelled after copy %d of %d; that copy is complete.", copy, count);
      break;
    }
  }
  for (RecorderBurn& burn : recorders)
    if (burn.result == JOB_OK) job_progress(&burn.ctx, PHASE_DONE, 100.0, -1, 0, "Operation successfully completed");
  return recorders_burn_result(recorders, ctx);
}

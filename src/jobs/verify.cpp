/*
 * Reads a burned disc back through the recorder's volume and checks it against a sector source, an
 * image file or a bare checksum. The verify functions all lead into verify_disc_sectors, which
 * waits for the volume, opens it and hands it to compare. That loop fills a Tally, a count of
 * unreadable sectors and a running Checksum in one pass over the disc. The three are judged only
 * after the loop has run to its end, so one run can report several kinds of failure together.
 */
#include "jobs/verify.h"

#include <algorithm>
#include <cstring>

#include "jobs/disc_volume.h"
#include "platform/os/checksum.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"

namespace {

// With 2048-byte sectors this is 512 sectors. It must stay a whole number of sectors, because
// compare turns byte positions into sector numbers by division.
constexpr uint64_t CHUNK_BYTES = 1 << 20;
// Marks "no mismatch yet"; 0 would not do, since the very first sector can differ.
constexpr uint64_t NO_LBA = ~uint64_t{0};

// Clears whatever the file could not fill, so the caller never compares stale buffer contents. A
// 5000-byte file read as 3 sectors wants 6144 bytes, gets 5000 and has the last 1144 set to zero.
int file_source_read(void* context, uint32_t first, uint32_t count, void* buffer) {
  auto* record = static_cast<FileSectorSource*>(context);
  size_t want = size_t{count} * SECTOR_BYTES, done = 0;
  if (FAILED(record->file.read_at(uint64_t{first} * SECTOR_BYTES, buffer, want, done))) return -1;
  if (done < want) std::memset(static_cast<uint8_t*>(buffer) + done, 0, want - done);
  return 0;
}

struct Tally {
  uint64_t mismatches = 0;
  uint64_t first_lba = NO_LBA;
  // Keeps the first LBA it is given, which is the lowest one only because compare adds mismatches
  // in rising order.
  void add(uint64_t lba, uint64_t count) {
    if (count == 0) return;
    mismatches += count;
    if (first_lba == NO_LBA) first_lba = lba;
  }
};

// Needs pos above 0, as it divides by it; compare calls it after advancing. The remaining time
// stays -1 during the first second, then scales the elapsed time: 10 s for a quarter of the total
// leaves 30 s.
void report(const JobContext* ctx, uint32_t start_tick, uint64_t pos, uint64_t total, uint64_t n, const Tally& tally) {
  uint32_t elapsed_ms = GetTickCount() - start_tick;
  int elapsed_s = 0, remaining_s = -1;
  if (elapsed_ms >= 1000) {
    elapsed_s = static_cast<int>(elapsed_ms / 1000);
    remaining_s = static_cast<int>((total - pos) * static_cast<uint64_t>(elapsed_s) / pos);
  }
  std::string text = format_text(95, "Sector %llu of %llu  |  mismatches %llu", static_cast<unsigned long long>(pos / 2048),
                                 static_cast<unsigned long long>(n), static_cast<unsigned long long>(tally.mismatches));
  job_progress_amount(ctx, pos);
  job_progress(ctx, PHASE_VERIFYING, static_cast<double>(pos) * 100.0 / static_cast<double>(total), elapsed_s,
               remaining_s, text.c_str());
}

// The comparison loop: JOB_OK when it ran to the end (tally holds the differences), else the result.
// Without a source only the disc is read (for its checksum).
JobResult compare(Volume* volume, uint64_t disc_size, const SectorSource* source, uint64_t n, const JobContext* ctx,
                  Tally& tally, uint64_t& unreadable, Checksum& checksum) {
  const uint64_t total = n * SECTOR_BYTES;
  AlignedBuffer disc(CHUNK_BYTES), data(CHUNK_BYTES);
  if (!disc || !data) {
    job_log(ctx, LOG_ERROR, "Out of memory.");
    return JOB_FAILED;
  }
  const uint32_t start_tick = GetTickCount();
  for (uint64_t pos = 0; pos < total;) {
    const uint64_t chunk = std::min(total - pos, CHUNK_BYTES);
    // The source is read before the disc's end is checked, so a source that fails there still ends
    // the job instead of being counted as mismatches.
    if (source && source->read(source->context, static_cast<uint32_t>(pos / SECTOR_BYTES),
                     static_cast<uint32_t>(chunk / SECTOR_BYTES), data.data()) != 0) {
      job_log(ctx, LOG_ERROR, "Reading the source failed.");
      return JOB_FAILED;
    }
    // Past the disc's end the rest is counted at once. For 1200 source sectors on a 1000-sector
    // disc, the second chunk finds sectors 1000 to 1023 missing, and this adds the other 176 from
    // LBA 1024: 200 mismatches, the first at 1000.
    if (pos >= disc_size) {
      tally.add(pos / SECTOR_BYTES, (total - pos) / SECTOR_BYTES);
      break;
    }
    const uint64_t on_disc = std::min(chunk, disc_size - pos);
    if (JobResult result = read_volume(volume, pos, disc.data(), static_cast<uint32_t>(on_disc), ctx, &unreadable))
      return result;
    // Only bytes the disc holds go into the checksum; a short disc is not padded, so its checksum
    // covers less than n sectors.
    checksum.update(disc.data(), on_disc);
    for (uint64_t k = 0; k < chunk; k += SECTOR_BYTES)
      if (k >= on_disc || (source && std::memcmp(disc.data() + k, data.data() + k, SECTOR_BYTES) != 0))
        tally.add((pos + k) / SECTOR_BYTES, 1);
    pos += chunk;
    if (job_cancelled(ctx)) return JOB_CANCELLED;
    report(ctx, start_tick, pos, total, n, tally);
  }
  return JOB_OK;
}

}  // namespace

// Opens the volume anew on each attempt, because a handle from before the disc became ready is of
// no use here. Seconds become two attempts each, so 90 gives 180 attempts with 500 ms between
// them, plus the time the opening itself takes.
int wait_for_volume(const RecorderInfo& recorder, const JobContext* ctx, int seconds) {
  if (recorder.volume.empty() || seconds <= 0) return 1;
  for (int attempt = 0; attempt < 2 * seconds; ++attempt) {
    std::unique_ptr<Volume> volume;
    uint64_t length = 0;
    if (open_recorder_volume(recorder.volume, volume).ok() && SUCCEEDED(volume->length(length)) && length > 0) return 0;
    if (job_cancelled(ctx)) return 2;
    Sleep(500);
  }
  return 1;
}

namespace {

// verify_disc against source, or against expected_checksum alone over n sectors without one.
JobResult verify_disc_sectors(const RecorderInfo& recorder, const SectorSource* source, uint64_t n,
                              const JobContext* ctx, const std::string& expected_checksum) {
  // SHA-256 stays the kind when no checksum is given. A malformed one is turned down here, before
  // up to 90 seconds of waiting and a full read of the disc.
  ChecksumKind kind = ChecksumKind::sha256;
  if (!expected_checksum.empty() && !checksum_kind_of_hex(expected_checksum, kind)) {
    job_log(ctx, LOG_ERROR, "The checksum to verify against, %s, is neither an MD5 nor a SHA-256 in hexadecimal.",
            expected_checksum.c_str());
    return JOB_FAILED;
  }
  const uint64_t total = n * SECTOR_BYTES;
  job_progress(ctx, PHASE_VERIFYING, -1.0, -1, -1, "Waiting for the disc to become readable");
  if (wait_for_volume(recorder, ctx, 90) != 0) {
    job_log(ctx, LOG_ERROR, "The disc did not become readable; verification skipped.");
    return JOB_FAILED;
  }
  uint64_t disc_size = 0;
  std::unique_ptr<Volume> volume = open_volume(recorder, &disc_size, ctx);
  if (!volume) return JOB_FAILED;
  if (disc_size < total)
    job_log(ctx, LOG_WARNING, "Disc reports %llu sectors, source has %llu; comparing what is available.",
            static_cast<unsigned long long>(disc_size / SECTOR_BYTES), static_cast<unsigned long long>(n));
  job_log(ctx, LOG_INFO, "Verifying %llu sectors...", static_cast<unsigned long long>(n));
  Tally tally;
  uint64_t unreadable = 0;
  Checksum checksum(kind);
  // Relies on JOB_OK being zero: any other result leaves before a checksum of partial data could
  // be logged or reported.
  if (JobResult result = compare(volume.get(), disc_size, source, n, ctx, tally, unreadable, checksum)) return result;
  const std::string hex = checksum.finish_hex();
  job_log(ctx, LOG_INFO, "%s of the disc's data: %s", checksum_label(kind), hex.c_str());
  job_checksum(ctx, checksum_label(kind), hex.c_str());
  // Only the expected text is lower-cased, so the comparison needs finish_hex to deliver lowercase
  // digits.
  const bool checksum_differs = !expected_checksum.empty() && hex != ascii_lower(expected_checksum);
  if (checksum_differs)
    job_log(ctx, LOG_ERROR, "Verify FAILED: the disc's %s is not the expected %s.", checksum_label(kind),
            expected_checksum.c_str());
  if (tally.mismatches)
    job_log(ctx, LOG_ERROR, "Verify FAILED: %llu sector(s) differ (first at LBA %llu).",
            static_cast<unsigned long long>(tally.mismatches), static_cast<unsigned long long>(tally.first_lba));
  // A sector that could not be read was not confirmed, even where the source holds zeros.
  if (unreadable)
    job_log(ctx, LOG_ERROR, "Verify FAILED: %llu sector(s) of the disc could not be read.",
            static_cast<unsigned long long>(unreadable));
  if (tally.mismatches || unreadable || checksum_differs) return JOB_VERIFY_MISMATCH;
  log_verify_ok(ctx);
  return JOB_OK;
}

}  // namespace

JobResult verify_disc(const RecorderInfo& recorder, const SectorSource* source, const JobContext* ctx,
                      const std::string& expected_checksum) {
  // Takes the sector count from source, which therefore must not be null here.
  return verify_disc_sectors(recorder, source, source->sector_count, ctx, expected_checksum);
}

JobResult verify_disc_checksum(const RecorderInfo& recorder, uint32_t sector_count, const std::string& expected_checksum,
                               const JobContext* ctx) {
  // With a null source, only the checksum, unreadable sectors and a disc that is too short can
  // fail the check.
  return verify_disc_sectors(recorder, nullptr, sector_count, ctx, expected_checksum);
}

void log_verify_ok(const JobContext* ctx) {
  job_log(ctx, LOG_INFO, "Verify OK: the disc matches the source exactly.");
  job_progress(ctx, PHASE_DONE, 100.0, -1, 0, "Verify OK");
}

JobResult verify_image_file(const RecorderInfo& recorder, const std::string& image_path, const JobContext* ctx,
                            const std::string& expected_checksum) {
  FileSectorSource record;
  HRESULT hr = record.file.open_read(image_path);
  uint64_t size = 0;
  if (SUCCEEDED(hr)) hr = record.file.size(size);
  if (FAILED(hr)) {
    job_log_hresult(ctx, hr, ("Opening \"" + image_path + "\" to verify the disc").c_str());
    return job_result_from_hresult(hr);
  }
  // The source points back into record, so record must neither move nor go away until verify_disc
  // returns.
  record.source.context = &record;
  // Rounds up so that a partial last sector is verified too: 5000 bytes make 3 sectors.
  record.source.sector_count = static_cast<uint32_t>((size + SECTOR_BYTES - 1) / SECTOR_BYTES);
  record.source.read = file_source_read;
  return verify_disc(recorder, &record.source, ctx, expected_checksum);
}

// Throughput of the own DVD writer: a data image of the given size written to a virtual DVD-R,
// against dd copying the same file with 64 KiB blocks in the same run.
//   bench_dvd_write WORK_FOLDER [GIB]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "imapi/recorders.h"
#include "jobs/image_sources.h"
#include "mmc/dvd_writer.h"
#include "platform/os/files.h"
#include "platform/vrec/virtual_recorder.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes bytes of a repeating non-trivial pattern.
bool make_source(const std::string& path, uint64_t bytes) {
  File f;
  if (FAILED(f.create(path))) return false;
  std::vector<uint8_t> block(1 << 20);
  uint32_t x = 12345;
  // Each step advances a linear congruential generator with 32-bit wraparound and keeps bits 16 to
  // 23, because the lowest bits of such a generator repeat after very short cycles.
  for (auto& b : block) x = x * 1103515245 + 12345, b = static_cast<uint8_t>(x >> 16);
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    // The block is reused, so its first byte is set to the low byte of the MiB index: the third
    // block starts with 2, and block 256 starts with 0 again.
    block[0] = static_cast<uint8_t>(done >> 20);
    if (FAILED(f.write_all(block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done))))) return false;
  }
  // Flushing here keeps the write-back of the source from running on into the timed rounds.
  return SUCCEEDED(f.sync());
}

// Returns the wall time including the start of the shell, or -1 when the command was killed by a
// signal or exited with a nonzero status.
double time_command(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_dvd_write WORK_FOLDER [GIB]\n");
    return 64;
  }
  const std::string work = argv[1];
  const double gib = argc > 2 ? std::atof(argv[2]) : 4.0;
  // Rounds down to whole 2048-byte sectors. The default 4.0 gives 4294967296 bytes, or 2097152
  // sectors; 0.001 gives 1073741 bytes, cut to 524 sectors.
  const uint64_t bytes = static_cast<uint64_t>(gib * 1073741824.0) / 2048 * 2048;
  const std::string source = path_join(work, "source.iso"), copy = path_join(work, "copy.iso");
  if (!make_source(source, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", source.c_str());
    return 1;
  }
  const double mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("data: %.0f MiB (%llu sectors)\n", mib, static_cast<unsigned long long>(bytes / 2048));

  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // any result leaves this thread in an apartment
  DiscImage* loaded = nullptr;
  if (Status status = disc_image_load(source.c_str(), &loaded); !status.ok()) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    return 1;
  }
  // The owner sits outside the loop because each round opens its track source on this same image.
  DiscImagePtr image(loaded);

  // Best of two rounds each, interleaved so that neither side always meets a busy disk.
  double dd = 1e30, dd_sync = 1e30, burn = 1e30;
  for (int round = 0; round < 2; ++round) {
    double t = time_command("dd if='" + source + "' of='" + copy + "' bs=64k status=none");
    // The test also catches the -1 of a failed command. Deleting the copy makes the next dd create
    // a new file and keeps the work folder from filling up with copies.
    if (t <= 0 || FAILED(delete_file(copy))) return 1;
    dd = std::min(dd, t);
    // With conv=fsync dd flushes the copy before it exits, so this time includes reaching the
    // disk, while the first run may end with data still in the page cache.
    t = time_command("dd if='" + source + "' of='" + copy + "' bs=64k conv=fsync status=none");
    if (t <= 0 || FAILED(delete_file(copy))) return 1;
    dd_sync = std::min(dd_sync, t);

    std::shared_ptr<VirtualRecorder> drive;
    // Each round gets a new recorder in a folder of its own, recorder0 and then recorder1, so the
    // second burn doesn't meet the disc of the first.
    std::string folder = path_join(work, "recorder" + std::to_string(round));
    if (FAILED(virtual_recorder_add("dvd-r", folder, false, &drive))) return 1;
    ImageTrackSource track;
    if (Status opened = image_track_source_open(&track, image.get(), 0); !opened.ok()) {
      std::fprintf(stderr, "%s\n", opened.message.c_str());
      return 1;
    }
    WriterOptions options;
    // The clock starts once the recorder exists and the track is open, so the figure covers
    // dvd_write alone.
    auto start = std::chrono::steady_clock::now();
    int result = dvd_write(drive->unique_id(), &track.source, &options, nullptr);
    burn = std::min(burn, seconds_since(start));
    image_track_source_close(&track);
    // The disc file is as large as the source, so it is removed before the next round needs the
    // space.
    if (FAILED(delete_file(path_join(folder, "disc-0001.iso")))) return 1;
    if (result != 0) {
      std::fprintf(stderr, "failed: writer result %d\n", result);
      return 1;
    }
  }
  std::printf("dd bs=64k:                             %7.2f s  %8.1f MiB/s\n", dd, mib / dd);
  std::printf("dd bs=64k conv=fsync:                  %7.2f s  %8.1f MiB/s\n", dd_sync, mib / dd_sync);
  std::printf("DVD writer -> virtual DVD-R (flushed): %7.2f s  %8.1f MiB/s\n", burn, mib / burn);
  // Throughput relative to dd is the inverse ratio of the times: dd in 2.0 s and the writer in 2.5
  // s give 80 %.
  std::printf("writer / dd:                           %5.1f %%\n", 100.0 * dd / burn);
  std::printf("writer / dd conv=fsync:                %5.1f %%\n", 100.0 * dd_sync / burn);
  return 0;
}

// Throughput of image_reader_read on a raw 2352-byte Mode 1 track against plain sequential reads
// of the same file in 64-sector pieces without conversion. Prints the figures; no pass/fail.
//
//   bench_image_reader [--size-mib N] [--rounds N] [FILE]
//
// Without FILE a temporary raw image of N MiB (default 1024) is written first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/image_reader.h"
#include "platform/os/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills one batch buffer again and again, so memory use doesn't grow with the track. The last
// batch is cut to what is left: 456522 sectors in batches of 64 end with a batch of 10.
bool write_raw_track(const std::string& path, uint64_t sectors) {
  File f;
  if (FAILED(f.create(path))) return false;
  std::vector<uint8_t> chunk(IMAGE_READER_BATCH * 2352);
  for (uint64_t done = 0; done < sectors;) {
    uint64_t n = std::min<uint64_t>(IMAGE_READER_BATCH, sectors - done);
    for (uint64_t k = 0; k < n; ++k) {
      uint8_t* s = chunk.data() + k * 2352;
      // The 12-byte sync pattern is a zero, ten 0xFF bytes and another zero.
      std::memset(s + 1, 0xFF, 10);
      s[0] = s[11] = 0;
      // The rest of the sector repeats the low byte of its number, so sector 256 looks like sector
      // 0. This fill also covers the header's mode byte at offset 15, which is why that byte is
      // set to 1 afterwards.
      std::memset(s + 12, static_cast<int>((done + k) & 0xFF), 2352 - 12);
      s[15] = 1;
    }
    if (FAILED(f.write_all(chunk.data(), n * 2352))) return false;
    done += n;
  }
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sequential 64-sector reads of the file as it is stored.
double plain_reads(const std::string& path, uint64_t& checksum) {
  File f;
  if (FAILED(f.open_read(path))) return -1;
  std::vector<uint8_t> buffer(IMAGE_READER_BATCH * 2352);
  // Opening the file and allocating the buffer stay outside the measured time, as they do in
  // reader_reads.
  auto start = Clock::now();
  uint64_t offset = 0;
  size_t done = 0;
  while (SUCCEEDED(f.read_at(offset, buffer.data(), buffer.size(), done)) && done > 0) {
    // Using one byte of every piece gives the reads a visible result; main prints the sum at the
    // end.
    checksum += buffer[done - 1];
    offset += done;
  }
  return seconds_since(start);
}

// The whole track through the image reader in 64-sector requests (2048 bytes delivered each).
double reader_reads(const DiscImage* image, uint64_t& checksum) {
  ImageReader* reader = nullptr;
  if (Status opened = image_reader_open(image, &reader); !opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.message.c_str());
    return -1;
  }
  const ImageTrack& t = image->tracks[0];
  std::vector<uint8_t> out(IMAGE_READER_BATCH * 2048);
  // Sector numbers passed to the reader count from the start of the pregap, so the track's own
  // data begins at pregap. With a pregap of 150 and a length of 1000, sectors 150 to 1149 are
  // read.
  const auto end = static_cast<uint32_t>(t.pregap + t.length);
  auto start = Clock::now();
  for (uint32_t s = static_cast<uint32_t>(t.pregap); s < end; s += IMAGE_READER_BATCH) {
    uint32_t n = std::min<uint32_t>(IMAGE_READER_BATCH, end - s);
    if (image_reader_read(reader, 0, s, n, out.data()) != 0) return 1;
    // Each sector arrives as 2048 bytes, so this is the last byte delivered even when the final
    // request is shorter than a batch.
    checksum += out[n * 2048 - 1];
  }
  double elapsed = seconds_since(start);
  image_reader_close(reader);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t size_mib = 1024;
  int rounds = 7;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size-mib" && i + 1 < argc) size_mib = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else path = a;
  }
  // Declared outside the if so that the folder object lives through all the rounds, not just while
  // the file is written.
  TempFolder temp;
  if (path.empty()) {
    if (FAILED(temp.create("kestrila-bench-"))) return 1;
    path = temp.file("track.bin");
    // Division rounds down to whole sectors: 1024 MiB is 1073741824 bytes, which gives 456522
    // sectors and drops the remaining 2080 bytes.
    uint64_t sectors = size_mib * 1024 * 1024 / 2352;
    std::printf("writing %llu raw Mode 1 sectors (%.0f MiB) to %s\n", static_cast<unsigned long long>(sectors),
                sectors * 2352.0 / 1048576, path.c_str());
    if (!write_raw_track(path, sectors)) return 1;
  }
  DiscImage* loaded = nullptr;
  if (Status status = disc_image_load(path.c_str(), &loaded); !status.ok()) {
    std::fprintf(stderr, "cannot load %s\n", status.message.c_str());
    return 1;
  }
  DiscImagePtr image(loaded);
  const ImageTrack& t = image->tracks[0];
  // The byte count below multiplies the track length by 2352, which holds only for raw sectors,
  // and reader_reads asks for track 0 alone.
  if (image->track_count != 1 || t.mode != TRACK_MODE1 || t.segments[t.segment_count - 1].file_sector_size != 2352) {
    std::fprintf(stderr, "%s is not one raw 2352-byte Mode 1 track\n", path.c_str());
    return 1;
  }
  uint64_t file_bytes = static_cast<uint64_t>(t.length) * 2352;
  uint64_t checksum = 0;
  plain_reads(path, checksum);  // warm the page cache
  double best_plain = 1e9, best_reader = 1e9;
  std::vector<double> plain_times, reader_times;
  // Both measurements alternate within a round, so a slow spell of the machine tends to touch both
  // and not just one.
  for (int r = 0; r < rounds; ++r) {
    double p = plain_reads(path, checksum);
    double q = reader_reads(image.get(), checksum);
    // Both rates are based on stored bytes, although the reader hands over 2048 of every 2352, so
    // they can be compared directly.
    std::printf("round %d: plain %.3f s (%.0f MiB/s)   image_reader_read %.3f s (%.0f MiB/s of stored sectors)\n", r + 1,
                p, file_bytes / p / 1048576, q, file_bytes / q / 1048576);
    plain_times.push_back(p);
    reader_times.push_back(q);
    best_plain = std::min(best_plain, p);
    best_reader = std::min(best_reader, q);
  }
  // The percentage is a ratio of times, plain over reader: 0.5 s against 0.8 s gives 62.5 %. The
  // delivered rate is 2048/2352, about 87 %, of the stored one.
  std::printf("best: plain %.0f MiB/s, image_reader_read %.0f MiB/s stored (%.0f MiB/s delivered): %.1f %% of plain\n",
              file_bytes / best_plain / 1048576, file_bytes / best_reader / 1048576,
              t.length * 2048.0 / best_reader / 1048576, 100.0 * best_plain / best_reader);
  std::sort(plain_times.begin(), plain_times.end());
  std::sort(reader_times.begin(), reader_times.end());
  // With the default 7 rounds this picks index 3, the middle value; an even count takes the upper
  // of the two middle values.
  double median_plain = plain_times[plain_times.size() / 2], median_reader = reader_times[reader_times.size() / 2];
  std::printf("median: plain %.0f MiB/s, image_reader_read %.0f MiB/s stored: %.1f %% of plain\n",
              file_bytes / median_plain / 1048576, file_bytes / median_reader / 1048576,
              100.0 * median_plain / median_reader);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
  return 0;
}

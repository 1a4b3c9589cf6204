// Builds a plain bridge image of the given paths and streams it into a file through a SectorStream
// in 1 MiB reads, printing the metadata build time and the streaming throughput.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fs/bridge_image.h"
#include "core/sector_source.h"
#include "platform/com/com_ptr.h"
#include "platform/os/files.h"

// Turns the paths into an image in memory, wraps it as a sector source and then as a stream, and
// copies that stream to the output file. The image and the source are declared before the stream,
// so they are destroyed after it. Two intervals are timed: t0 to t1 is the build, t1 to t2
// everything from source setup to closing the file.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.iso PATH...\n", argv[0]);
    return 64;
  }
  std::vector<std::string> paths(argv + 2, argv + argc);
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  BridgeImage* built = nullptr;
  if (Status status = build_bridge_image(paths, "BENCH", false, &built); !status.ok()) {
    std::fprintf(stderr, "build failed: %s\n", status.message.c_str());
    return 1;
  }
  BridgeImagePtr image(built);
  auto t1 = clock::now();
  SectorSource source;
  bridge_image_source_init(image.get(), &source);
  ComPtr<IStream> stream(sector_stream_create(&source));
  File out;
  if (!stream || FAILED(out.create(argv[1]))) return 1;
  AlignedBuffer buffer(1 << 20);
  uint64_t total = 0;
  // A read may deliver less than 1 MiB, so just the bytes reported in got are written and counted;
  // a successful read of zero bytes marks the end.
  for (;;) {
    ULONG got = 0;
    if (FAILED(stream->Read(buffer.data(), 1 << 20, &got))) return 1;
    if (got == 0) break;
    if (FAILED(out.write_all(buffer.data(), got))) return 1;
    total += got;
  }
  out.close();
  auto t2 = clock::now();
  double build_s = std::chrono::duration<double>(t1 - t0).count();
  double stream_s = std::chrono::duration<double>(t2 - t1).count();
  std::printf("kestrila: %d files, %d folders, %u sectors; metadata build %.3f s; streaming %.1f MB in %.3f s = %.1f MB/s\n",
              image->file_count, image->folder_count, image->total_sectors, build_s, total / 1e6, stream_s,
              total / 1e6 / stream_s);
  return 0;
}

// Cost of making raw Mode 1 CD sectors (sync, header, EDC, ECC P and Q) from user data.
//   bench_cd_sector [SECTORS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/cd_sector.h"

int main(int argc, char** argv) {
  const long sectors = argc > 1 ? std::atol(argv[1]) : 200000;
  std::vector<uint8_t> user(2048 * 64);
  uint32_t x = 1;
  for (auto& b : user) x = x * 1103515245 + 12345, b = static_cast<uint8_t>(x >> 16);
  uint8_t out[CD_RAW_SECTOR_BYTES];
  uint32_t check = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < sectors; ++i) {
    cd_encode_mode1(static_cast<int32_t>(i), &user[(i % 64) * 2048], out);
    check += out[2351];
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld Mode 1 sectors in %.3f s: %.2f us a sector, %.0f MiB/s of user data (check %u)\n", sectors, s,
              s * 1e6 / sectors, sectors * 2048.0 / 1048576.0 / s, check);
  return 0;
}

#!/usr/bin/env bash
# Installs the packages, checks that dependencies point one way, then configures, builds and runs
# every test in two configurations: release (build/release) and ASan+UBSan (build/sanitize). After
# the release build, clang checks that no [[nodiscard]] result is dropped (g++ misses virtual calls).
# The release suite includes vm_drives: the drive scenarios on Debian's kernel under QEMU (scripts/vm).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-packages.sh
python3 scripts/check-layers.py
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
for config in release sanitize; do
  dir=build/$config
  if [[ $config == sanitize ]]; then flags=(-DCMAKE_BUILD_TYPE=Debug -DKESTRILA_SANITIZE=ON)
  else flags=(-DCMAKE_BUILD_TYPE=Release); fi
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  [[ $config == release ]] && python3 scripts/check-results.py "$dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
done
echo "All tests passed in both configurations."

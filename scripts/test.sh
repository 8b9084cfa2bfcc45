#!/usr/bin/env bash
# Installs missing packages, builds, and runs every test.
# With --sanitize: builds into build-sanitize with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test there (any further arguments go to ctest in both cases).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"

if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  if [[ ! -f "$root/build-sanitize/build.ninja" ]]; then
    cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNOVELLE_SANITIZE=ON
  fi
  cmake --build "$root/build-sanitize"
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cd "$root/build-sanitize"
  # Slower under the sanitizers: fewer tests at once, more time for each.
  ctest --output-on-failure -j "$(( ($(nproc) + 1) / 2 ))" --timeout 900 "$@"
  exit
fi

"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"

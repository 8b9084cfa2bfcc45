#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers in build-fuzz/, then runs each one for the
# given number of seconds (default 600), FUZZ_JOBS of them at a time (default 2: the machine is shared).
# Targets may be named (doc docx pptx unzip pdf lan-inbound http-answer service-json); default all.
# Crashes land in build-fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(doc docx pptx unzip pdf lan-inbound http-answer service-json)
fi
jobs=${FUZZ_JOBS:-2}
if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed: the fuzz targets need clang (apt-get install clang)" >&2
  exit 1
fi
build="$root/build-fuzz"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
fi
cmake --build "$build" --target "${targets[@]/#/fuzz-}"

# Seeds: the committed Word fixtures, small XML parts, small PDFs, small packages, LAN messages, HTTP
# answers and service answers.
seeds="$build/seeds"
for target in "${targets[@]}"; do
  mkdir -p "$seeds/$target"
done
[[ -d "$seeds/doc" ]] && cp "$root"/tests/documents/fixtures/*.doc "$seeds/doc/"
for target in docx pptx pdf unzip lan-inbound http-answer service-json; do
  if [[ -d "$seeds/$target" && -d "$root/bench/fuzz/seeds/$target" ]]; then
    cp "$root"/bench/fuzz/seeds/$target/* "$seeds/$target/"
  fi
done

status=0
running=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  (cd "$build/findings/$target" && "$build/bin/fuzz-$target" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 "$build/corpus/$target" "$seeds/$target" \
     > "$build/findings/$target/log.txt" 2>&1) &
  running+=($!)
  if [[ ${#running[@]} -ge $jobs ]]; then
    wait "${running[0]}" || status=1
    running=("${running[@]:1}")
  fi
done
for pid in "${running[@]}"; do
  wait "$pid" || status=1
done
for target in "${targets[@]}"; do
  echo "== fuzz-$target: $(grep -E '^(stat::number_of_executed_units|Done)' "$build/findings/$target/log.txt" | tr '\n' ' ')"
  ls "$build/findings/$target" | grep -E '^(crash|leak|timeout|oom)-' || true
done
exit $status

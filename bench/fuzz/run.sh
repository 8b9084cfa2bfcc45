#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers in build-fuzz/, then runs each one for the
# given number of seconds (default 600), all side by side. Crashes land in build-fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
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
cmake --build "$build" --target fuzz-doc fuzz-docx fuzz-pptx fuzz-unzip fuzz-lan-inbound

# Seeds: the committed Word fixtures, small XML parts, and small packages from the benchmark's generator.
seeds="$build/seeds"
mkdir -p "$seeds/doc" "$seeds/docx" "$seeds/pptx" "$seeds/unzip" "$seeds/lan-inbound"
cp "$root"/tests/documents/fixtures/*.doc "$seeds/doc/"
cp "$root"/bench/fuzz/seeds/docx/* "$seeds/docx/"
cp "$root"/bench/fuzz/seeds/pptx/* "$seeds/pptx/"
cp "$root"/bench/fuzz/seeds/lan-inbound/* "$seeds/lan-inbound/"
if [[ ! -f "$seeds/unzip/small.docx" ]]; then
  python3 - "$seeds/unzip" "$root/bench/extract" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import make_corpus
make_corpus.write_docx(sys.argv[1] + "/small.docx", 1, 1)
make_corpus.write_pptx(sys.argv[1] + "/small.pptx", 2, 2)
PY
fi

pids=()
for target in doc docx pptx unzip lan-inbound; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  (cd "$build/findings/$target" && "$build/bin/fuzz-$target" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 "$build/corpus/$target" "$seeds/$target" \
     > "$build/findings/$target/log.txt" 2>&1) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for target in doc docx pptx unzip lan-inbound; do
  echo "== fuzz-$target: $(grep -E '^(stat::number_of_executed_units|Done)' "$build/findings/$target/log.txt" | tr '\n' ' ')"
  ls "$build/findings/$target" | grep -E '^(crash|leak|timeout|oom)-' || true
done
exit $status

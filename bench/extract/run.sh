#!/usr/bin/env bash
# Installs the peers (pandoc, pdftotext), builds, writes the corpus once, and runs bench-extract.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
missing=()
for p in pandoc poppler-utils python3; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
"$root/scripts/deps.sh"
"$root/scripts/build.sh" --target bench-extract doc2md
corpus="$root/build/bench-corpus"
[[ -f "$corpus/corpus.json" ]] || python3 "$root/bench/extract/make_corpus.py" "$corpus"
exec "$root/build/bin/bench-extract" "$corpus"

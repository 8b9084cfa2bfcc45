#!/usr/bin/env bash
# Fails when a source file includes a header of a layer listed after its own in src/LAYERS.
# A file belongs to the longest layer folder that holds it; src/main.cpp sits above every layer.
set -euo pipefail
src=$(cd "$(dirname "$0")/../src" && pwd)
cd "$src"
find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) -printf '%P\n' | sort |
  xargs grep -nH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' /dev/null |
  awk -v layers_file="LAYERS" '
    BEGIN {
      n = 0
      while ((getline line < layers_file) > 0) {
        if (line ~ /^[a-z]/) { layer[n++] = line }
      }
      status = 0
    }
    # The index of the longest layer folder holding a path, or -1.
    function layer_of(path,    i, best, len) {
      best = -1; len = 0
      for (i = 0; i < n; i++) {
        if (index(path, layer[i] "/") == 1 && length(layer[i]) > len) { best = i; len = length(layer[i]) }
      }
      return best
    }
    {
      split($0, parts, ":")
      file = parts[1]; lineno = parts[2]
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      own = (file == "main.cpp") ? n : layer_of(file)
      if (own < 0) { printf "check-layers: src/%s is in no layer of src/LAYERS\n", file; status = 1; next }
      dep = layer_of(target)
      if (dep > own) {
        printf "check-layers: src/%s:%s includes \"%s\" of %s, a layer above %s\n", file, lineno, target, layer[dep], layer[own]
        status = 1
      }
    }
    END {
      if (status == 0) { print "check-layers: every include points to its own layer or one below" }
      exit status
    }'

#!/usr/bin/env bash
# Installs the peer (curl) when missing, builds, and runs bench-upload with the given options.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
status=$(dpkg-query -W -f='${Status}' curl 2>/dev/null || true)
if [[ "$status" != "install ok installed" ]]; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends curl
fi
"$root/scripts/deps.sh"
"$root/scripts/build.sh" --target bench-upload
exec "$root/build/bin/bench-upload" "$@"

#!/usr/bin/env bash
# Installs missing packages, builds, and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --run
"$root/scripts/build.sh"
# Without a display the application still runs, without windows on screen.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$root/build/bin/tarnovelle" "$@"

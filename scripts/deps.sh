#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
# With --run, also those the application needs when it runs (the updater installs packages through
# pkexec); the tests never run pkexec.
set -euo pipefail

packages=(
  g++ make pkg-config cmake ninja-build
  qt6-base-dev qt6-base-private-dev qt6-websockets-dev libqt6sql6-sqlite qt6-translations-l10n
  libprotobuf-dev protobuf-compiler
  libpoppler-cpp-dev libqrencode-dev libzip-dev zlib1g-dev qtkeychain-qt6-dev
  libgtest-dev libgmock-dev
  shared-mime-info xvfb xauth xclip fonts-wqy-microhei
  qt6-image-formats-plugins
  libxcb1-dev libxcb-xinput-dev libxcb-xfixes0-dev libatspi2.0-dev at-spi2-core
  zbar-tools xdotool dbus-daemon gettext iproute2
)
run_packages=(pkexec)
if [[ "${1:-}" == "--run" ]]; then
  packages+=("${run_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# Idempotent and quick when everything is present; as a non-root user it prints the
# one apt-get line to run instead.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config file
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-serialport-dev qt6-multimedia-dev libqt6xml6
  qt6-qpa-plugins libgl1-mesa-dev libqt6opengl6-dev
  libcurl4-openssl-dev libmspack-dev libsodium-dev
  gcab cabextract socat tinyproxy xvfb xauth
  shared-mime-info desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

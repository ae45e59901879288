#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Quiet and quick when all is there.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libzzip-dev zlib1g-dev libcrypto++-dev lzma-dev xdelta3 libzip-dev
  qt6-base-dev fonts-noto-cjk libcpp-httplib-dev libgtest-dev nginx
  xz-utils ca-certificates
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null

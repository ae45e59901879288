#!/usr/bin/env bash
# The test command: installs packages, builds, runs every test. SANITIZE=1 builds with ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
if [ "${SANITIZE:-0}" = 1 ]; then
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  extra+=(-DLAUNCHER_SANITIZE=ON)
fi
bash scripts/build.sh "${extra[@]}"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j2 --timeout 600

#!/usr/bin/env bash
# Builds the program alone (no tests, no test packages) and starts it. Installs the missing
# Debian packages first. Extra arguments go to CMake (for example -DQF_GITHUB_CLIENT_ID=...).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@"
cmake --build build/run --parallel "$(nproc)" --target quillfern
exec build/run/src/app/quillfern

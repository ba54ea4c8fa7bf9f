#!/usr/bin/env bash
# Builds one configuration of the installer.
#   scripts/build.sh test     the sanitizer build with loopback settings, and its tests (build/test)
#   scripts/build.sh release  the fully static, optimised binary (build/release)
# Extra arguments go to cmake's configure step (for example -DZELVORA_VERSION=1.2.3).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-test}
shift || true
jobs=$(nproc)
case "$kind" in
  test)
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON -DZELVORA_WERROR=ON \
      -C cmake/test-settings.cmake "$@" >/dev/null
    cmake --build build/test -j"$jobs"
    ;;
  release)
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZELVORA_STATIC=ON -DZELVORA_WERROR=ON \
      -DZELVORA_TESTS=OFF "$@" >/dev/null
    cmake --build build/release -j"$jobs"
    ;;
  *)
    echo "usage: $0 test|release [cmake options]" >&2
    exit 2
    ;;
esac

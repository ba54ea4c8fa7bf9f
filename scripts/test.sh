#!/usr/bin/env bash
# Builds and runs every test of the installer:
#   1. checks that the build packages are installed (installs them as root),
#      that no folder of src/ includes a layer above it, and that every C++
#      source follows .clang-format,
#   2. lints the manual page and the Ansible role,
#   3. builds the release binary and checks that it is portable: statically
#      linked, and able to print its version inside an empty chroot (needs root),
#   4. builds the test build (sanitizers, warnings as errors) and runs all
#      tests through ctest, whose summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "set-up"
scripts/setup.sh

step "layering: no folder of src/ includes a layer above it"
python3 scripts/check_layers.py

step "C++ sources follow .clang-format"
git ls-files -z '*.cpp' '*.h' ':!third_party' | xargs -0 clang-format --dry-run -Werror
echo "clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1): clean"

step "manual page renders without warnings"
man_page_lint() {
  groff -man -ww -z docs/zelvora-installer.8
  groff -man -Tutf8 -ww -z docs/zelvora-installer.8
  groff -man -Tutf8 -ww -z -rLL=80n docs/zelvora-installer.8
  mandoc -T lint -W warning docs/zelvora-installer.8
}
if ! complaints=$(man_page_lint 2>&1) || [ -n "$complaints" ]; then
  printf '%s\n' "$complaints" >&2
  echo "test: docs/zelvora-installer.8 does not render cleanly" >&2
  exit 1
fi
echo "groff -ww and mandoc -T lint: clean"

step "Ansible role passes ansible-lint"
(cd deploy/ansible && ansible-lint --offline --nocolor)

step "release build"
scripts/build.sh release
binary=build/release/zelvora-installer

step "release folder carries the manual page"
cmp docs/zelvora-installer.8 build/release/zelvora-installer.8
echo "build/release/zelvora-installer.8"

step "release binary is statically linked"
description=$(file -b "$binary")
echo "$description"
case "$description" in
  *"statically linked"*) ;;
  *) echo "test: $binary is not statically linked" >&2; exit 1 ;;
esac

step "release binary prints its version inside an empty chroot"
if [ "$(id -u)" -eq 0 ]; then
  jail=$(mktemp -d)
  trap 'rm -rf "$jail"' EXIT
  cp "$binary" "$jail/zelvora-installer"
  report=$(chroot "$jail" /zelvora-installer --version)
  echo "$report"
  if ! grep -Eq '^\{"Version":"[^"]*","CommitHash":"[^"]*","BuildNumber":"[^"]*","Date":"[^"]*"\}$' \
      <<<"$report"; then
    echo "test: the version report inside the chroot is not what it should be" >&2
    exit 1
  fi
else
  echo "skipped: chroot needs root; run scripts/test.sh as root for this check"
fi

step "test build"
scripts/build.sh test

step "tests"
cd build/test
ctest --output-on-failure -j2

#!/usr/bin/env bash
# Builds the release binary and runs the installer on this machine, as an
# operator would on a fresh host. Arguments are passed to the installer
# (for example: scripts/demo.sh -install-by-profile almalinux-8-mn).
#
# This build machine is Debian, not a RHEL 8 family host, so the installer
# refuses it: the general pre-checks list why (or, before they see the host,
# the unsupported OS version ends the run). It changes nothing on the host
# except appending to /var/log/zelvora/installer.log.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: the installer runs as root; run this script as root (sudo scripts/demo.sh)" >&2
  exit 1
fi

scripts/build.sh release
status=0
build/release/zelvora-installer "$@" || status=$?
echo "demo: the installer ended with exit status $status (log: /var/log/zelvora/installer.log)"

#!/usr/bin/env bash
# Runs the installer, exactly as an operator would, on a fresh simulated
# AlmaLinux 8 host, then shows where its log and the host's changed files are.
#
#   scripts/demo.sh        the KVM virtualization node (menu answer 1)
#   scripts/demo.sh mn     the management node (menu answer 2)
#
# The simulated host is this machine's root seen through an overlay, in its own
# mount, network and PID namespaces, with stand-ins for the RHEL host programs
# (dnf, rpm, systemctl, ...): the installer changes only the overlay's upper
# layer, never this machine. Needs root (namespaces, mounts, chroot). The binary
# is the test build, whose servers are loopback ones inside the simulated host.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-kvm}" in
  kvm) answer=1 node="KVM virtualization node" ;;
  mn) answer=2 node="Management node" ;;
  *)
    echo "usage: $0 [kvm|mn]" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: the simulated host needs root (namespaces, mounts, chroot); run it as root" >&2
  exit 1
fi

# The test build's configuration (scripts/build.sh test), but only the two programs the demo runs.
echo "demo: building the installer (test build, loopback settings) and the simulated host..."
mkdir -p build
if ! { cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON -DZELVORA_WERROR=ON \
    -C cmake/test-settings.cmake &&
  cmake --build build/test --target zelvora-installer zelvora-simhost -j"$(nproc)"; } \
  >build/demo-build.log 2>&1; then
  cat build/demo-build.log >&2
  echo "demo: the build failed (see above)" >&2
  exit 1
fi

installer=$PWD/build/test/zelvora-installer
simhost=$PWD/build/test/tests/e2e/zelvora-simhost
host=$(mktemp -d /tmp/zelvora-demo-XXXXXX)
"$simhost" --new-case "$host" --os almalinux-8

echo "demo: a fresh AlmaLinux 8.9 host is ready; the operator runs the installer and answers"
echo "demo: the menu with $answer ($node); the answer comes through standard input, so the"
echo "demo: terminal does not echo it after the prompt."
echo
sleep 1
status=0
printf '%s\n' "$answer" | "$simhost" --case "$host" -- "$installer" || status=$?

echo
echo "demo: the installer ended with exit status $status."
if grep -q "not available in this build yet" "$host/upper/var/log/zelvora/installer.log" 2>/dev/null
then
  echo "demo: this build has no installation sequences yet: the run went as far as the installer"
  echo "demo: goes today (pre-checks, menu, the chosen profile) and stopped there."
fi
echo
echo "demo: the installation log:  $host/upper/var/log/zelvora/installer.log"
echo "demo: files the installer changed on the host (the overlay's upper layer, $host/upper):"
(cd "$host/upper" && find . -mindepth 1 \( -type f -o -type l \) -printf '  /%P\n' | sort)
echo "demo: host programs it ran (name and arguments), from $host/state/calls.jsonl:"
if [ -s "$host/state/calls.jsonl" ]; then
  python3 -c 'import json,sys
for line in open(sys.argv[1]): print("  " + " ".join(json.loads(line)))' "$host/state/calls.jsonl"
else
  echo "  (none)"
fi
echo "demo: nothing is mounted any more; remove the simulated host with: rm -rf $host"

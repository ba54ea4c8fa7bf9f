#!/usr/bin/env bash
# Runs the installer, exactly as an operator would, on a fresh simulated
# AlmaLinux 8 host, then shows where its log and the host's changed files are.
#
#   scripts/demo.sh        the KVM virtualization node (menu answer 1)
#   scripts/demo.sh mn     the management node (menu answer 2)
#
# The simulated host is this machine's root seen through an overlay, in its own
# mount, network and PID namespaces, with the real dnf and rpm over a fresh RHEL 8
# package database and local repositories of small packages, and stand-ins for the
# other host programs (systemctl, ...): the installer changes only the overlay's
# upper layer, never this machine. Needs root (namespaces, mounts, chroot). The binary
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

# The test build's configuration (scripts/build.sh test), but only the two programs the demo runs
# and the simulated host's packages.
# A first build takes minutes: each finished part is reported as it comes (full output in
# build/demo-build.log).
echo "demo: building the installer (test build, loopback settings) and the simulated host;"
echo "demo: a first build takes several minutes, each finished part is listed below..."
mkdir -p build
if ! { cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DZELVORA_SANITIZE=ON -DZELVORA_WERROR=ON \
    -C cmake/test-settings.cmake &&
  cmake --build build/test --target zelvora-installer zelvora-simhost simhost-packages -j"$(nproc)"; } 2>&1 |
  tee build/demo-build.log | sed -un 's/^\[ *\([0-9]*%\)\] Built target \(.*\)$/demo:   built \2 (\1)/p'
then
  cat build/demo-build.log >&2
  echo "demo: the build failed (see above)" >&2
  exit 1
fi

installer=$PWD/build/test/zelvora-installer
simhost=$PWD/build/test/tests/e2e/zelvora-simhost
host=$(mktemp -d /tmp/zelvora-demo-XXXXXX)
packages=$PWD/build/test/simhost-packages
# The host and the panel's two servers of the test build: the signed release archives
# (port 18082) and the signed repository file with the panel's packages (port 18081); the
# distribution's mirror (port 18084) and the libguestfs server (port 18083); all on
# loopback inside the host.
"$simhost" --new-case "$host" --os almalinux-8 --panel-release --real-packages
servers=(--serve 18082=/var/lib/simhost/www/files --serve 18081=/var/lib/simhost/www/repo
  --serve "18084=$packages/mirror" --serve "18083=$packages/libguestfs")

echo "demo: a fresh AlmaLinux 8.9 host is ready; the operator runs the installer and answers"
echo "demo: the menu with $answer ($node); the answer comes through standard input, so the"
echo "demo: terminal does not echo it after the prompt. The installer clears the screen first;"
echo "demo: a summary follows when it ends."
echo
sleep 2
status=0
# Standard output is kept too, to show the completion report again at the end.
printf '%s\n' "$answer" | "$simhost" --case "$host" "${servers[@]}" -- "$installer" |
  tee "$host/installer-output.txt" || status=${PIPESTATUS[1]}

log=$host/upper/var/log/zelvora/installer.log
echo
echo "demo: ---- what happened --------------------------------------------------------------"
echo "demo: the installer ran on a fresh simulated AlmaLinux 8 host (it cleared the screen when it"
echo "demo: started, so its banner and menu scrolled away) and ended with exit status $status."
if [ "$status" -eq 0 ]; then
  echo "demo: the $node is installed; the completion report above tells the operator what to"
  if [ "$answer" = 2 ]; then
    echo "demo: do next (for a management node: the panel's addresses and its first login)."
  else
    echo "demo: do next (for a KVM node: its identifier and key for the master)."
  fi
else
  echo "demo: the installation failed; its reason is the last (fatal) entry of the log below."
fi
echo
echo "demo: the installation log, $log (time, level, message):"
sed 's/^/  /' "$log" 2>/dev/null || echo "  (none)"
echo
echo "demo: files the installer changed on the host (the overlay's upper layer, $host/upper):"
(cd "$host/upper" && find . -mindepth 1 \( -type f -o -type l \) \
  -not -path './var/lib/simhost/*' -not -path './var/lib/mysql/*' -not -path './var/cache/dnf/*' \
  -not -path './var/lib/dnf/*' -not -path './var/lib/rpm/*' -printf '  /%P\n' | sort)
echo "  /var/lib/rpm/..., /var/lib/dnf/..., /var/cache/dnf/... (the package database and dnf's state)"
if [ -d "$host/upper/var/lib/mysql" ]; then
  echo "  /var/lib/mysql/... (the database server's data directory:" \
    "$(find "$host/upper/var/lib/mysql" -type f | wc -l) files)"
fi
echo "demo: the packages installed now (rpm -qa inside the simulated host, newest first):"
"$simhost" --case "$host" -- rpm -qa --last | sed 's/^/  /'
echo "demo: host programs it ran besides dnf and rpm, which are the real ones (name and arguments,"
echo "demo: the database password that mysqladmin was given shown as ******), from"
echo "demo: $host/state/calls.jsonl:"
if [ -s "$host/state/calls.jsonl" ]; then
  python3 -c 'import json,sys
for line in open(sys.argv[1]):
    call = json.loads(line)
    if call[:4] == ["mysqladmin", "-u", "root", "password"]:
        call[4:] = ["******"]
    print("  " + " ".join(call))' "$host/state/calls.jsonl"
else
  echo "  (none)"
fi
if [ "$status" -eq 0 ] && [ "$answer" = 2 ]; then
  # The server ended with the installer's run (its processes live as long as the simulated
  # host); it is started again, as at the host's next boot, and asked as the panel's account
  # with the password of the credentials file, which stays out of the terminal.
  echo "demo: the panel's database, asked inside the simulated host as the panel's account"
  echo "demo: (the server started again, the password taken from the credentials file):"
  "$simhost" --case "$host" -- /bin/sh -c '
    systemctl start mariadb >/dev/null 2>&1 || { echo "the server did not start"; exit 1; }
    IFS=: read -r db user password _ _ </usr/local/zelvora/includes/zelvora.conf
    MYSQL_PWD=$password mysql -u "$user" -t -e "SHOW TABLES FROM \`$db\`;
      SELECT nodeid, name, ip, hostname, osversion, port, status, arch FROM \`$db\`.nodes
      WHERE nodeid = 1"' | sed 's/^/  /' || status=1
fi
if [ "$status" -eq 0 ]; then
  # A later check of the node, as an operator runs it: the host read again against the receipt
  # the installation kept, nothing changed (a management node's server started first, as at
  # the host's next boot, so that its options and the panel's login can be asked).
  echo "demo: later, the operator checks the node against its installation's receipt"
  echo "demo: (zelvora-installer -verify inside the simulated host; it changes nothing):"
  verify=0
  "$simhost" --case "$host" -- /bin/sh -c '
    [ "$1" = 2 ] && { systemctl start mariadb >/dev/null 2>&1 || echo "the server did not start"; }
    exec "$0" -verify' "$installer" "$answer" 2>&1 | sed 's/^/  /' || verify=${PIPESTATUS[0]}
  echo "demo: -verify ended with status $verify (0: the node is what its installation made it)"
  [ "$verify" -eq 0 ] || status=1
fi
if [ "$status" -eq 0 ]; then
  echo "demo: the completion report, as the installer printed it at the end of its run:"
  sed -n '/Installation has been completed/,$p' "$host/installer-output.txt" | sed 's/^/  /'
fi
echo "demo: exit status $status; nothing is mounted any more; remove the simulated host with:"
echo "demo:   rm -rf $host"
exit "$status"

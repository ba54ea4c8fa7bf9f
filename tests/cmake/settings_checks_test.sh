#!/usr/bin/env bash
# The configure step refuses wrong build-time settings, naming the variable and
# the form it needs, and accepts the good ones: each case configures one scratch
# build folder (without the tests) with the test settings and one value changed.
#   settings_checks_test.sh SOURCE_DIR [CMAKE]
set -uo pipefail
source_dir=$1
cmake=${2:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

good=(
  -DZELVORA_TEST_BUILD=ON
  -DZELVORA_VERSION=1.0.0
  -DZELVORA_FILES_BASE_URL=http://127.0.0.1:18082
  -DZELVORA_REPO_BASE_URL=http://127.0.0.1:18081
  -DZELVORA_LIBGUESTFS_BASE_URL=http://127.0.0.1:18083
  -DZELVORA_LIBGUESTFS_GPGKEY_URL=http://127.0.0.1:18083/RPM-GPG-KEY-libguestfs
  -DZELVORA_OUTBOUND_PROBE_IPV4=192.0.2.1
  -DZELVORA_RELEASE_PUBKEY=MCowBQYDK2VwAyEAhvtVCjdiyBCwAuZ3oHUp+WbntFeIhFedxCppPUbE+0M=
  -DZELVORA_MAX_ARCHIVE_BYTES=4294967296
  -DZELVORA_ARCHIVE_DOWNLOAD_SECONDS=7200
)

declare -A form=(
  [ZELVORA_VERSION]="three dotted numbers"
  [ZELVORA_FILES_BASE_URL]="http:// or https:// followed by a host and an optional :port (1 to 65535), with no path and no trailing slash"
  [ZELVORA_REPO_BASE_URL]="http:// or https:// followed by a host and an optional :port (1 to 65535), with no path and no trailing slash"
  [ZELVORA_LIBGUESTFS_BASE_URL]="http:// or https:// followed by a host and an optional :port (1 to 65535), with no path and no trailing slash"
  [ZELVORA_LIBGUESTFS_GPGKEY_URL]="an https:// URL with a host, an optional :port and the path of the key file, with no blanks, such as https://libguestfs.example.net/RPM-GPG-KEY-libguestfs (http:// only from a loopback or .test host, and only in a test build)"
  [ZELVORA_OUTBOUND_PROBE_IPV4]="a dotted IPv4 address, four numbers from 0 to 255 without leading zeros"
  [ZELVORA_RELEASE_PUBKEY]="an Ed25519 public key: the base64 of its 44-byte DER SubjectPublicKeyInfo"
  [ZELVORA_MAX_ARCHIVE_BYTES]="a whole number of bytes from 1048576 (1 MiB) to 1099511627776 (1 TiB)"
  [ZELVORA_ARCHIVE_DOWNLOAD_SECONDS]="a whole number of seconds from 60 (a minute) to 604800 (a week)"
)

ed25519=MCowBQYDK2VwAyEApGX9wffYMySgECirKMUgzLuEyz7wOnc4a/oyFH+YMXg=
x25519=MCowBQYDK2VuAyEAaxQzOGL0OyR+MTiXp4x+loObY1DWblGp4stbHeJyths=
ed448=MEMwBQYDK2VxAzoA9Ci0TqLvSHWoOB/QZmSO0SUZaK8wHFV6pFXcSiUDlwREA+zMQwpt1u439bS9qyfiQSBX/m5SwzEA

# variable | value | accepted or refused
cases=(
  "ZELVORA_MAX_ARCHIVE_BYTES|8589934592|accepted"
  "ZELVORA_MAX_ARCHIVE_BYTES|1048575|refused"
  "ZELVORA_MAX_ARCHIVE_BYTES|4GiB|refused"
  "ZELVORA_MAX_ARCHIVE_BYTES|1099511627777|refused"
  "ZELVORA_MAX_ARCHIVE_BYTES|99999999999999999999|refused"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|60|accepted"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|604800|accepted"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|59|refused"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|604801|refused"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|2h|refused"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|07200|refused"
  "ZELVORA_ARCHIVE_DOWNLOAD_SECONDS|99999999999999999999|refused"
  "ZELVORA_VERSION|10.20.30|accepted"
  "ZELVORA_VERSION|1.2|refused"
  "ZELVORA_VERSION|1.2.3.4|refused"
  "ZELVORA_VERSION|v1.2.3|refused"
  "ZELVORA_VERSION|1.2.3-rc1|refused"
  "ZELVORA_VERSION||refused"
  "ZELVORA_FILES_BASE_URL|https://files.example.net:8443|accepted"
  "ZELVORA_FILES_BASE_URL|http://files.example.net|accepted"
  "ZELVORA_FILES_BASE_URL|http://[::1]:8080|accepted"
  "ZELVORA_FILES_BASE_URL|http://files.example.net/|refused"
  "ZELVORA_FILES_BASE_URL|http://files.example.net/zelvora|refused"
  "ZELVORA_FILES_BASE_URL|files.example.net|refused"
  "ZELVORA_FILES_BASE_URL|ftp://files.example.net|refused"
  "ZELVORA_FILES_BASE_URL|http://|refused"
  "ZELVORA_FILES_BASE_URL|http://files.example.net:0|refused"
  "ZELVORA_FILES_BASE_URL|http://files.example.net:65536|refused"
  "ZELVORA_FILES_BASE_URL|http://files.example.net:|refused"
  "ZELVORA_FILES_BASE_URL|http://user@files.example.net|refused"
  "ZELVORA_FILES_BASE_URL|http://files.example.net?x=1|refused"
  "ZELVORA_REPO_BASE_URL|http://repo.example.net/php7|refused"
  "ZELVORA_LIBGUESTFS_BASE_URL|https://libguestfs.example.net/|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|https://libguestfs.example.net:8443/keys/RPM-GPG-KEY|accepted"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://libguestfs.example.net|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://libguestfs.example.net/|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|libguestfs.example.net/RPM-GPG-KEY|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|file:///etc/pki/rpm-gpg/RPM-GPG-KEY|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://libguestfs.example.net/RPM GPG KEY|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://libguestfs.example.net:99999/RPM-GPG-KEY|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://libguestfs.example.net/RPM-GPG-KEY|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://test.example.net/RPM-GPG-KEY|refused"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://keys.test:8080/RPM-GPG-KEY|accepted"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://[::1]/RPM-GPG-KEY|accepted"
  "ZELVORA_LIBGUESTFS_GPGKEY_URL|http://localhost/RPM-GPG-KEY|accepted"
  "ZELVORA_OUTBOUND_PROBE_IPV4|8.8.8.8|accepted"
  "ZELVORA_OUTBOUND_PROBE_IPV4|0.0.0.0|accepted"
  "ZELVORA_OUTBOUND_PROBE_IPV4|255.255.255.255|accepted"
  "ZELVORA_OUTBOUND_PROBE_IPV4|8.8.8|refused"
  "ZELVORA_OUTBOUND_PROBE_IPV4|8.8.8.8.8|refused"
  "ZELVORA_OUTBOUND_PROBE_IPV4|256.8.8.8|refused"
  "ZELVORA_OUTBOUND_PROBE_IPV4|08.8.8.8|refused"
  "ZELVORA_OUTBOUND_PROBE_IPV4|dns.google|refused"
  "ZELVORA_OUTBOUND_PROBE_IPV4|2001:4860:4860::8888|refused"
  "ZELVORA_RELEASE_PUBKEY|$ed25519|accepted"
  "ZELVORA_RELEASE_PUBKEY|$x25519|refused"
  "ZELVORA_RELEASE_PUBKEY|$ed448|refused"
  "ZELVORA_RELEASE_PUBKEY|MCowBQYDK2VwAyEA|refused"
  "ZELVORA_RELEASE_PUBKEY|${ed25519%????}|refused"
  "ZELVORA_RELEASE_PUBKEY|${ed25519%=}|refused"
  "ZELVORA_RELEASE_PUBKEY|${ed25519%=}A=|refused"
  "ZELVORA_RELEASE_PUBKEY|${ed25519/wffY/wf=Y}|refused"
  "ZELVORA_RELEASE_PUBKEY|${ed25519/wffY/wf!Y}|refused"
)

passed=0
failed=0
fail() {
  echo "FAIL: $1"
  echo "$2" | sed 's/^/    /'
  failed=$((failed + 1))
}

# Runs the configure step with the good settings and then `$@`; sets `status`
# and `messages` (the output with its line wrapping undone).
configure() {
  local output
  output=$("$cmake" -S "$source_dir" -B "$work/build" -DZELVORA_TESTS=OFF "${good[@]}" "$@" 2>&1)
  status=$?
  messages=$(tr -s ' \n' ' ' <<<"$output")
  raw=$output
}

for c in "${cases[@]}"; do
  IFS='|' read -r name value expected <<<"$c"
  what="$name=\"$value\" $expected"
  configure "-D$name=$value"
  errors=$(grep -o 'CMake Error' <<<"$raw" | wc -l)
  if [ "$expected" = accepted ]; then
    if [ "$status" -ne 0 ] || [ "$errors" -ne 0 ]; then fail "$what" "$raw"; continue; fi
  else
    want="$name is \"$value\": it must be ${form[$name]}"
    if [ "$status" -eq 0 ] || [ "$errors" -ne 1 ] || [[ "$messages" != *"$want"* ]]; then
      fail "$what: expected exactly one error, with: $want" "$raw"
      continue
    fi
  fi
  passed=$((passed + 1))
done

# Every wrong setting is reported in one go, not only the first.
configure -DZELVORA_VERSION=1 -DZELVORA_FILES_BASE_URL=x -DZELVORA_REPO_BASE_URL=x \
  -DZELVORA_LIBGUESTFS_BASE_URL=x -DZELVORA_LIBGUESTFS_GPGKEY_URL=x \
  -DZELVORA_OUTBOUND_PROBE_IPV4=x -DZELVORA_RELEASE_PUBKEY=x -DZELVORA_MAX_ARCHIVE_BYTES=x \
  -DZELVORA_ARCHIVE_DOWNLOAD_SECONDS=x
all_reported=1
for name in "${!form[@]}"; do
  [[ "$messages" == *"$name is \"x\": it must be ${form[$name]}"* ||
    "$messages" == *"$name is \"1\": it must be ${form[$name]}"* ]] || all_reported=0
done
if [ "$status" -ne 0 ] && [ "$all_reported" -eq 1 ]; then
  passed=$((passed + 1))
else
  fail "every wrong setting reported at once" "$raw"
fi

# Outside a test build a repository key comes over https from any host, never
# over http, not even from loopback.
for c in "https://127.0.0.1:18083/RPM-GPG-KEY|accepted" "http://127.0.0.1:18083/RPM-GPG-KEY|refused" \
  "http://keys.test/RPM-GPG-KEY|refused"; do
  IFS='|' read -r value expected <<<"$c"
  configure -DZELVORA_TEST_BUILD=OFF "-DZELVORA_LIBGUESTFS_GPGKEY_URL=$value"
  want="ZELVORA_LIBGUESTFS_GPGKEY_URL is \"$value\": it must be ${form[ZELVORA_LIBGUESTFS_GPGKEY_URL]}"
  if { [ "$expected" = accepted ] && [ "$status" -eq 0 ] && [[ "$raw" != *"CMake Error"* ]]; } ||
    { [ "$expected" = refused ] && [ "$status" -ne 0 ] && [[ "$messages" == *"$want"* ]]; }; then
    passed=$((passed + 1))
  else
    fail "release build: ZELVORA_LIBGUESTFS_GPGKEY_URL=\"$value\" $expected" "$raw"
  fi
done

# An empty key is allowed with its warning: such a build refuses every archive.
configure -DZELVORA_RELEASE_PUBKEY=
if [ "$status" -eq 0 ] && [[ "$messages" == *"ZELVORA_RELEASE_PUBKEY is empty: this build refuses every release archive"* ]] &&
  [[ "$raw" != *"CMake Error"* ]]; then
  passed=$((passed + 1))
else
  fail "empty release key: accepted with its warning" "$raw"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

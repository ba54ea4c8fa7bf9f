#!/usr/bin/env bash
# Installs every Debian package that building and testing the installer needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config file
  libssl-dev zlib1g-dev libarchive-dev libmariadb-dev libboost-dev
  libacl1-dev libzstd-dev liblz4-dev libbz2-dev liblzma-dev libxml2-dev nettle-dev
  libfmt-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  mariadb-server mariadb-client iproute2 openssl python3 python3-jsonschema tar gzip tzdata
  groff-base mandoc man-db ansible ansible-lint
  dnf dnf-plugins-core python3-rpm rpm createrepo-c gpg gpgconf
  libfuse3-dev fuse3 libtoml11-dev libspdlog-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

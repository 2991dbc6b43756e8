#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libgeotiff-dev
  libproj-dev libgdal-dev gdal-bin libssl-dev libimath-dev libopenjp2-7-dev
  locales python3
  # A folder that folds letter case, mounted by the side-file name tests.
  exfat-fuse exfatprogs
  # A FUSE file system of the tests' own, with the quirks of remote folders.
  libfuse3-dev
  # rclone's default mount, which brings a file removed while open back at its close.
  rclone
  # ext4 through FUSE, served on several threads: a file removed before the server has taken its
  # release is hidden as .fuse_hidden<n>. mkfs.ext4 makes its image.
  fuse2fs e2fsprogs
  # A folder passed through FUSE as it is.
  bindfs
  # This machine's own sshd, for rclone's mount over SFTP; ssh-keygen makes its keys.
  openssh-server openssh-client
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Tests check that numbers in side files keep their "." under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

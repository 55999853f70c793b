#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing korvo need.
# Does nothing when every package is already installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev
  qt6-base-dev libzip-dev zlib1g-dev libdeflate-dev libisal-dev
  libssl-dev libssh2-1-dev
  openssh-server openssh-client
  python3 python3-pyftpdlib
  vsftpd openssl ca-certificates
  zip unzip 7zip python3-cryptography libarchive-tools
  xvfb xauth tmux
  man-db groff-base dpkg-dev
  clang libclang-rt-14-dev
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >&2

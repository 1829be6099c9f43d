#!/usr/bin/env bash
# Installs the Debian packages the 32-bit build and its tests need; does nothing when they are present.
set -euo pipefail

pkgs=(g++-multilib cmake ninja-build googletest
      zlib1g-dev:i386 libjpeg62-turbo-dev:i386 libsdl2-dev:i386
      xvfb xauth xdotool libx11-dev:i386 libgl1-mesa-dri:i386 libgl1:i386
      clang libclang-rt-14-dev llvm-14)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs every Debian package Brondavox needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  lld llvm  # the sanitizer builds: linker, and llvm-symbolizer for readable findings
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsdl2-dev libpulse-dev
  libespeak-ng-dev espeak-ng-data libopencc-dev opencc
  libxcb1-dev libdbus-1-dev
  libsodium-dev  # the exit password's salted hash
  fonts-noto-cjk qt6-translations-l10n  # the windows' Chinese text and Qt's own Chinese buttons
  # tests: fixtures, peers and a private sound server
  libgtest-dev libgmock-dev googletest
  liberfa-dev  # the solar-term generator (tools/solarterms)
  espeak-ng  # the speech benchmark's peer
  sox libsox-fmt-all ffmpeg libjmac-java default-jre-headless python3 python3-mutagen
  pulseaudio pulseaudio-utils xvfb xauth xdotool
  dbus-daemon  # a private session bus for the desktop portal's stand-in
)

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -y
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs, on a Debian machine, the packages that building and testing need.
# Does nothing (and quickly) when everything is already there; uses sudo when not root.
set -euo pipefail

need_i386=0
packages=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for p in cmake make g++ binutils ninja-build googletest libgtest-dev libbenchmark-dev libasio-dev \
         g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine clang libclang-rt-14-dev \
         libcli11-dev nlohmann-json3-dev groff-base zip lld llvm pkg-config clang-format clang-tidy \
         python3 python3-setuptools python3-wheel python3-pytest python3-venv python3-pip \
         python3-mypy libsqlite3-dev dpkg-dev xz-utils debian-archive-keyring \
         chromium chromium-driver python3-selenium ansible-core openssh-server openssh-client \
         mono-complete; do
  have "$p" || packages+=("$p")
done
# The console's Win32 build fetches the SQLite amalgamation with npm pack
# (cmake/YotSqlite.cmake); any npm will do (Debian's, or one that came with
# Node.js).
command -v npm >/dev/null || packages+=("npm")
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi
have wine32:i386 || packages+=("wine32:i386")
# The Wine tests under code page 936 run the programs in a Chinese locale,
# which glibc must have (Wine takes its ANSI code page from it).
have locales || packages+=("locales")
need_locale=0
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || need_locale=1
make_locale() {
  if [ $need_locale -eq 1 ]; then
    $sudo localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
  fi
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if [ ${#packages[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  make_locale
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${packages[*]}" >&2; exit 1; }
  sudo="sudo"
fi
if [ $need_i386 -eq 1 ]; then
  $sudo dpkg --add-architecture i386
fi
echo "deps.sh: installing ${packages[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
make_locale

#!/bin/sh
# cpp-httplib as one header for the console: Debian's libcpp-httplib-dev
# installs its declarations only (the rest is a shared library built with
# TLS and compression, which the tool does not need and which the Win32
# build cannot link), so the builds compile the library's own single header,
# taken from Debian's source package with Debian's patches applied.
# apt-get fetches it with a private source list made from the machine's own
# (nothing of the machine's apt configuration changes) and checks every file
# against the archive's signed index. The upstream series is fixed (0.11.x,
# the console's code is written for its interface); the Debian revision is
# the newest the index offers in it, since the archive drops a revision when
# a security update replaces it. The revision used is printed and kept
# beside the header as httplib.version.
#   fetch-httplib.sh DEST_FOLDER     writes DEST_FOLDER/httplib.h
set -eu
series="${YOT_HTTPLIB_SERIES:-0.11}"  # the variable only to try the refusal
dest=$1
[ -f "$dest/httplib.h" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/src" "$dest"
# The source archives of the archives this machine's packages come from: the
# private list is the machine's own apt sources with their type changed.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  if [ -f "$list" ]; then sed -n 's/^deb[[:space:]]/deb-src /p' "$list"; fi
done > "$work/sources.list"
for list in /etc/apt/sources.list.d/*.sources; do
  if [ -f "$list" ]; then sed 's/^Types:.*/Types: deb-src/' "$list"; echo; fi
done > "$work/parts/machine.sources"
set -- -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts" \
  -o "Dir::State::Lists=$work/lists" -o Dir::Cache::srcpkgcache= -o Dir::Cache::pkgcache= -o APT::Sandbox::User=root -q
if ! apt-get "$@" update >"$work/update.log" 2>&1; then
  echo "fetch-httplib.sh: apt-get update of the source indexes failed:" >&2
  cat "$work/update.log" >&2
  exit 1
fi
# The newest version of the series among those the signed index offers.
version=""
for offered in $(apt-cache "$@" showsrc cpp-httplib 2>/dev/null | sed -n 's/^Version: //p'); do
  case "$offered" in
    "$series".*) ;;
    *) continue ;;
  esac
  if [ -z "$version" ] || dpkg --compare-versions "$offered" gt "$version"; then
    version=$offered
  fi
done
if [ -z "$version" ]; then
  offered=$(apt-cache "$@" showsrc cpp-httplib 2>/dev/null | sed -n 's/^Version: //p' | tr '\n' ' ')
  echo "fetch-httplib.sh: the source indexes of this machine's apt sources offer no cpp-httplib" \
    "$series.x (offered: ${offered:-none}); the console needs its single header" >&2
  exit 1
fi
echo "fetch-httplib.sh: cpp-httplib $version (Debian source package)" >&2
if ! (cd "$work/src" && apt-get "$@" source --download-only "cpp-httplib=$version" >"$work/source.log" 2>&1); then
  echo "fetch-httplib.sh: apt-get source cpp-httplib=$version failed:" >&2
  cat "$work/source.log" >&2
  exit 1
fi
if ! (cd "$work/src" && dpkg-source -q -x "cpp-httplib_$version.dsc" unpacked >"$work/unpack.log" 2>&1); then
  echo "fetch-httplib.sh: dpkg-source could not unpack cpp-httplib $version:" >&2
  cat "$work/unpack.log" >&2
  exit 1
fi
cp "$work/src/unpacked/httplib.h" "$dest/httplib.h.new"
echo "$version" > "$dest/httplib.version"
mv "$dest/httplib.h.new" "$dest/httplib.h"

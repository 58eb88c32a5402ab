#!/bin/sh
# cpp-httplib as one header for the console: Debian's libcpp-httplib-dev
# installs its declarations only (the rest is a shared library built with
# TLS and compression, which the tool does not need and which the Win32
# build cannot link), so the builds compile the library's own single header,
# taken from Debian's source package of the same version with Debian's
# patches applied. apt-get fetches it with a private source list made from
# the machine's own (nothing of the machine's apt configuration changes) and checks it against the
# archive's signed index; dpkg-source unpacks it; the header is then checked
# against its pinned sha256.
#   fetch-httplib.sh DEST_FOLDER     writes DEST_FOLDER/httplib.h
set -eu
version="0.11.4+ds-1+deb12u1"
sha256="2bcaaeb62b3fee7beed69aa51e14f811f4d0bac3a0c1d6f0f095b02655d80a4e"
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
apt-get "$@" update >/dev/null
(cd "$work/src" && apt-get "$@" source --download-only "cpp-httplib=$version" >/dev/null 2>&1)
(cd "$work/src" && dpkg-source -q -x "cpp-httplib_$version.dsc" unpacked >/dev/null 2>&1)
echo "$sha256  $work/src/unpacked/httplib.h" | sha256sum -c --quiet
cp "$work/src/unpacked/httplib.h" "$dest/httplib.h.new"
mv "$dest/httplib.h.new" "$dest/httplib.h"

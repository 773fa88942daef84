#!/usr/bin/env bash
# Fetches and unpacks the Debian source packages named in a list (name,
# version, suite a line) into a folder: DIR/<name> holds each package's tree.
# apt works from a configuration of its own under DIR, with a deb-src entry for
# the mirror the machine's Debian sources name; the machine's sources stay as
# they are. A package already unpacked at its version is not fetched again.
set -euo pipefail
dir=$(realpath -m "$1")
list=$2

wanted=()
suites=()
while read -r name version suite _; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  [ -f "$dir/$name.version" ] && [ "$(cat "$dir/$name.version")" = "$version" ] && continue
  wanted+=("$name=$version")
  [[ " ${suites[*]} " == *" $suite "* ]] || suites+=("$suite")
done <"$list"
[ ${#wanted[@]} -eq 0 ] && exit 0

mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
fi
if [ -z "$mirror" ]; then
  echo "windows-sources: no Debian mirror found in /etc/apt/sources.list(.d)" >&2
  exit 1
fi

apt="$dir/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$dir/download"
for suite in "${suites[@]}"; do echo "deb-src $mirror $suite main"; done >"$apt/sources.list"
cat >"$apt/apt.conf" <<CONF
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$apt/apt.conf
echo "windows-sources: fetching ${wanted[*]}"
apt-get update -qq
cd "$dir/download"
apt-get source -qq --download-only "${wanted[@]}"
for entry in "${wanted[@]}"; do
  name=${entry%%=*}
  version=${entry#*=}
  rm -rf "${dir:?}/$name"
  dpkg-source --no-check -x "${name}_${version#*:}.dsc" "$dir/$name" >/dev/null
  echo "$version" >"$dir/$name.version"
done

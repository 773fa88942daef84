#!/usr/bin/env bash
# Installs the Debian packages named in the given lists (one a line, # starts
# a comment) that are not installed yet; prints nothing when all are there.
# A name with an architecture (wine32:i386) adds that architecture to dpkg
# first, where it is not there yet.
set -euo pipefail

wanted=()
for list in "$@"; do
  while read -r name _; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    wanted+=("$name")
  done <"$list"
done
[ ${#wanted[@]} -eq 0 ] && exit 0

# dpkg-query names unknown packages on stderr only; they count as missing.
# A package of another architecture is named with it (wine32:i386).
installed=$(dpkg-query -W -f='${Package} ${binary:Package} ${db:Status-Status}\n' "${wanted[@]}" \
  2>/dev/null | awk '$3 == "installed" { print $1; print $2 }' || true)
missing=()
for name in "${wanted[@]}"; do
  grep -qxF -- "$name" <<<"$installed" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for name in "${missing[@]}"; do
  [[ "$name" == *:* ]] || continue
  arch=${name##*:}
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qxF -- "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"

#!/usr/bin/env bash
# Checks a Debian package of the program: its dependencies name the package
# of every library the program links, and the program it installs, unpacked
# into a scratch root, runs a list-only pass.
# usage: tests/package/check.sh brelvanto_VERSION_ARCH.deb
set -euo pipefail
deb=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
program=$scratch/root/usr/bin/brelvanto

# The package that ships a library file, whichever of the merged /lib and
# /usr/lib names dpkg knows it by.
owner() {
  local file candidate
  file=$(readlink -f "$1")
  for candidate in "$1" "$file" "/usr$file" "${file#/usr}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
  echo "no package ships $1" >&2
  return 1
}

depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one a line: "libc6 (>= 2.34), libssl3" gives
# "libc6" and "libssl3".
names=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
while read -r library path; do
  package=$(owner "$path")
  if ! grep -qxF "$package" <<<"$names"; then
    echo "$deb: links $library from $package, which Depends does not name: $depends" >&2
    exit 1
  fi
done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}')

mkdir "$scratch/tree"
printf 'same' >"$scratch/tree/first"
printf 'same' >"$scratch/tree/second"
found=$(printf 'n\ny\n%s\nn\n\n' "$scratch/tree" | "$program" 2>&1)
for name in first second; do
  if ! grep -qF "发现相同文件:  '$scratch/tree/$name'" <<<"$found"; then
    echo "the packaged program did not find the copies:" >&2
    echo "$found" >&2
    exit 1
  fi
done
echo "$deb: depends on $depends; its program runs"

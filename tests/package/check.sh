#!/usr/bin/env bash
# Checks the Debian source package and its binary package: the binary holds
# the program, its manual page, copyright and changelogs; the manual page
# reads without a warning; lintian, Debian's package checker, finds no error
# and no warning in either; hardening-check finds every hardening flag; its
# dependencies name the package of every library the program links, and its
# recommendations the libcrypto it loads; and the program it installs,
# unpacked into a scratch root, runs a list-only pass.
# usage: tests/package/check.sh brelvanto_VERSION.dsc brelvanto_VERSION_ARCH.deb
set -euo pipefail
dsc=$1
deb=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
program=$scratch/root/usr/bin/brelvanto

contents=$(dpkg -c "$deb" | awk '{print $6}')
for file in usr/bin/brelvanto usr/share/man/man1/brelvanto.1.gz \
            usr/share/doc/brelvanto/copyright usr/share/doc/brelvanto/changelog.gz \
            usr/share/doc/brelvanto/changelog.Debian.gz; do
  if ! grep -qxF "./$file" <<<"$contents"; then
    echo "$deb does not hold $file; it holds:" >&2
    echo "$contents" >&2
    exit 1
  fi
done

# The manual page as man shows it, with every warning groff can give, and
# the NAME line that man -k and whatis read.
page=$scratch/root/usr/share/man/man1/brelvanto.1.gz
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "the manual page gives warnings:" >&2
  echo "$warnings" >&2
  exit 1
fi
lexgrog "$page" | grep -qF '"brelvanto - find files with identical contents'

# Every tag lintian has, shown; only errors and warnings fail. Lintian is
# meant to run unprivileged (as root it warns), so it runs as nobody, on
# copies of the packages in a folder of its own that also holds its home and
# its lab (TMPDIR), and where it starts: the checkout may lie in a folder
# nobody cannot enter.
lint=$scratch/lintian
mkdir -p "$lint/tmp"
dcmd cp "$dsc" "$lint/"
cp "$deb" "$lint/"
chown -R 65534:65534 "$lint"
chmod a+x "$scratch"
(cd "$lint" &&
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$lint" TMPDIR="$lint/tmp" \
    setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    lintian -I --pedantic --fail-on error,warning "$lint/${dsc##*/}" "$lint/${deb##*/}")
# Bookworm's C start files carry no CET marks, so no program linked there
# can have control-flow protection: that check alone is left out.
hardening-check --nocfprotection "$program"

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

# The package names alone, one a line: "libc6 (>= 2.34), libssl3" gives
# "libc6" and "libssl3".
names() {
  sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$1"
}

# Fails unless field $1 names the package of each library that the lines
# of standard input give ("NAME PATH").
names_packages() {
  local field value library path package
  field=$1
  value=$(dpkg-deb -f "$deb" "$field")
  while read -r library path; do
    package=$(owner "$path")
    if ! grep -qxF "$package" <<<"$(names "$value")"; then
      echo "$deb: uses $library from $package, which $field does not name: $value" >&2
      exit 1
    fi
  done
}

ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | names_packages Depends
# The libcrypto it loads when it first takes an MD5, only recommended: the
# program has its own MD5 when it cannot load it.
strings -a "$program" | grep -xE 'libcrypto\.so\.[0-9]+' | sort -u |
  while read -r name; do
    ldconfig -p | awk -v n="$name" '$1 == n {print n, $NF; exit}'
  done | names_packages Recommends
if [[ -z $(strings -a "$program" | grep -xE 'libcrypto\.so\.[0-9]+') ]]; then
  echo "$program names no libcrypto to load" >&2
  exit 1
fi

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
echo "$deb: holds its manual page and copyright, passes lintian and hardening-check," \
  "depends on $(dpkg-deb -f "$deb" Depends), recommends $(dpkg-deb -f "$deb" Recommends); its program runs"

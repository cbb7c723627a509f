#!/usr/bin/env bash
# Checks the Windows installer: read back with msiinfo, it is of the version
# CMakeLists.txt gives, keeps the upgrade code every release has (so that a
# later one replaces it), installs the program, its README and licence under
# Program Files\Brelvanto and a Start-menu shortcut to it; installed under
# Wine with msiexec in a prefix of its own, the installed program finds a
# pair of identical files; uninstalled, it leaves nothing under Program
# Files and no shortcut.
# usage: tests/package/check_msi.sh brelvanto-VERSION-win64.msi WINEPREFIX
set -euo pipefail
msi=$(realpath "$1")
WINEPREFIX=$(realpath -m "$2")
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko installer, and no desktop entries made for the shortcuts
# the installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's home, beside its prefix: what Wine makes in a home and its server's
# folder (under TMPDIR) stay there, out of the user's home and /tmp.
home=$WINEPREFIX-home
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache TMPDIR=$home/tmp
wine=/usr/lib/wine/wine64
checkout=$(cd "$(dirname "$0")/../.." && pwd)
# The upgrade code of every release: were it to change, Windows would keep
# the old version installed beside the new one.
upgrade_code='{A8578F4F-CBD6-4C89-B777-A894BCBC59FA}'

fail() {
  echo "$msi: $*" >&2
  exit 1
}

# The rows of one table, without the three header lines of msiinfo export.
table() {
  msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'
}

# A row of the table whose tab-separated fields match the given pattern.
has_row() {
  table "$1" | grep -qE "$2" || fail "its $1 table has no row like '$2'; it has:
$(table "$1")"
}

version=$(sed -nE 's/^project\(brelvanto VERSION ([0-9.]+).*/\1/p' "$checkout/CMakeLists.txt")
tables=$(msiinfo tables "$msi") || fail "msiinfo cannot read it"
for name in Component Directory File Shortcut Upgrade InstallExecuteSequence; do
  grep -qxF "$name" <<<"$tables" || fail "it has no $name table"
done
has_row Property "^ProductVersion	$version\$"
has_row Property "^UpgradeCode	$upgrade_code\$"
# MajorUpgrade: earlier versions of the same upgrade code are found, then
# removed, and a later one already installed stops the installation.
has_row Upgrade "^$upgrade_code		$version	.*	1	.*WIX_UPGRADE_DETECTED"
has_row Upgrade "^$upgrade_code	$version		.*	2	.*WIX_DOWNGRADE_DETECTED"
has_row InstallExecuteSequence "^RemoveExistingProducts	"
has_row Directory "^INSTALLDIR	ProgramFiles64Folder	Brelvanto\$"
for file in brelvanto.exe README.txt LICENSE.txt; do
  has_row File "^[^	]+	[^	]+	([^	|]+\|)?$file	"
done
has_row Shortcut "^[^	]+	ProgramMenuFolder	Brelvanto	[^	]+	\[#brelvanto.exe\]	"

installed="$WINEPREFIX/drive_c/Program Files/Brelvanto"
# The shortcut in a Start menu: Windows puts it in every user's for a
# machine-wide installation, Wine's msiexec in the installing user's.
shortcuts() {
  find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Brelvanto.lnk'
}
rm -rf "$WINEPREFIX" "$home"
mkdir -p "$TMPDIR"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
windows_msi=Z:${msi//\//\\}
"$wine" msiexec /i "$windows_msi" /qn || fail "msiexec /i failed"
/usr/lib/wine/wineserver -w
for file in brelvanto.exe README.txt LICENSE.txt; do
  [[ -f $installed/$file ]] || fail "installing it put no $file in Program Files\\Brelvanto"
done
[[ -n $(shortcuts) ]] || fail "installing it made no Start-menu shortcut"

# The installed program, answered: search once, only list, the folder,
# then leave everything as it is.
printf 'same' >"$scratch/first"
printf 'same' >"$scratch/second"
root=Z:${scratch//\//\\}
status=0
found=$(printf 'n\ny\n%s\nn\n\n' "$root" |
        "$wine" 'C:\Program Files\Brelvanto\brelvanto.exe' 2>"$scratch/stderr") || status=$?
[[ $status -eq 0 ]] || fail "the installed program ended with status $status: $(cat "$scratch/stderr")"
for name in first second; do
  line="发现相同文件:  '${root//\\/\\\\}\\\\$name'"
  grep -qF "$line" <<<"$found" || fail "the installed program did not list $name:
$found"
done

"$wine" msiexec /x "$windows_msi" /qn || fail "msiexec /x failed"
/usr/lib/wine/wineserver -w
[[ ! -e $installed ]] || fail "uninstalling it left Program Files\\Brelvanto: $(ls -A "$installed")"
[[ -z $(shortcuts) ]] || fail "uninstalling it left the Start-menu shortcut: $(shortcuts)"
echo "$msi: installs, finds a pair and uninstalls under Wine"

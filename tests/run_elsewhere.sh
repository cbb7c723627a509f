#!/usr/bin/env bash
# The run command, started from another folder and answered ".", searches
# that folder and not the checkout.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/elsewhere"
printf 'same' >"$scratch/elsewhere/first"
printf 'same' >"$scratch/elsewhere/second"
found=$(cd "$scratch/elsewhere" &&
        printf 'n\ny\n.\nn\n\n' | bash "$checkout/scripts/run" 2>"$scratch/run.err" || true)
if ! grep -q "发现相同文件:  './first'" <<<"$found" || grep -q "CMakeLists" <<<"$found"; then
  echo "scripts/run did not search the folder it was started from:" >&2
  cat "$scratch/run.err" >&2
  echo "$found" >&2
  exit 1
fi

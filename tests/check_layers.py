"""Fails when a source file includes a folder its own folder may not: the
layers of ARCHITECTURE.md, checked on every #include "folder/..." in src/."""
import pathlib
import re
import sys

MAY_INCLUDE = {
    "common": {"common"},
    "platform": {"common", "platform"},
    "search": {"common", "platform", "search"},
    "disposal": {"common", "platform", "disposal"},
    "terminal": {"common", "platform", "terminal"},
    "dialogue": {"common", "platform", "search", "disposal", "terminal", "dialogue"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)

src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
broken = []
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    folder = path.relative_to(src).parts[0]
    allowed = MAY_INCLUDE.get(folder)
    if allowed is None:
        broken.append(f"{path}: the folder {folder}/ has no place in the layers")
        continue
    for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
        if included not in allowed:
            broken.append(f"{path}: {folder}/ may not include {included}/")
for line in broken:
    print(line)
print(f"{len(MAY_INCLUDE)} layers checked: {'broken' if broken else 'all includes allowed'}")
sys.exit(1 if broken else 0)

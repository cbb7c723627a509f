"""Checks the Windows zip: it holds brelvanto.exe, LICENSE.txt and README.txt,
the two texts with the line ends Windows' own editors expect (CRLF alone).

usage: python3 tests/package/check_zip.py brelvanto-VERSION-win64.zip
"""
import os
import re
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    held = {os.path.basename(name): archive.read(name) for name in archive.namelist()}
for name in ("brelvanto.exe", "LICENSE.txt", "README.txt"):
    if name not in held:
        sys.exit(f"{sys.argv[1]} does not hold {name}; it holds {sorted(held)}")
for name in ("LICENSE.txt", "README.txt"):
    if re.search(rb"(?<!\r)\n", held[name]) or b"\r\n" not in held[name]:
        sys.exit(f"{name} in {sys.argv[1]} has lines that do not end in CRLF")
if b"MIT" not in held["LICENSE.txt"]:
    sys.exit(f"LICENSE.txt in {sys.argv[1]} is not the MIT licence")
print(f"{sys.argv[1]}: holds brelvanto.exe, LICENSE.txt and README.txt")

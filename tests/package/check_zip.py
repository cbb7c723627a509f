"""Checks the Windows zip: it holds brelvanto.exe, LICENSE.txt and README.txt,
the two texts with the line ends Windows' own editors expect (CRLF alone), and
nothing that differs from one build to the next: every member has the same
time and no extra fields (where zip tools keep an owner and other times).

usage: python3 tests/package/check_zip.py brelvanto-VERSION-win64.zip
"""
import os
import re
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    held = {os.path.basename(name): archive.read(name) for name in archive.namelist()}
    members = archive.infolist()
for name in ("brelvanto.exe", "LICENSE.txt", "README.txt"):
    if name not in held:
        sys.exit(f"{sys.argv[1]} does not hold {name}; it holds {sorted(held)}")
for name in ("LICENSE.txt", "README.txt"):
    if re.search(rb"(?<!\r)\n", held[name]) or b"\r\n" not in held[name]:
        sys.exit(f"{name} in {sys.argv[1]} has lines that do not end in CRLF")
if b"MIT" not in held["LICENSE.txt"]:
    sys.exit(f"LICENSE.txt in {sys.argv[1]} is not the MIT licence")
if len({member.date_time for member in members}) != 1:
    sys.exit(f"{sys.argv[1]}'s members have different times: "
             f"{[(m.filename, m.date_time) for m in members]}")
with_extra = [member.filename for member in members if member.extra]
if with_extra:
    sys.exit(f"{sys.argv[1]}: these members carry extra fields (owner, times): {with_extra}")
print(f"{sys.argv[1]}: holds brelvanto.exe, LICENSE.txt and README.txt, at one time,"
      " with no owner")

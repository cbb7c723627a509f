"""Makes the Windows zip so that one commit always gives the same bytes: every
member has the same time (SOURCE_DATE_EPOCH, else the last commit's, else the
time of the checkout's CMakeLists.txt, which `git archive` sets to the
commit's), fixed permissions, and no owner or extra timestamp fields. CPack's
zip records the time but also the uid and gid of whoever builds it.

usage: python3 make_zip.py OUT.zip FOLDER SOURCE_DIR FILE...
(the files go under FOLDER/ in the zip, in the order given)
"""
import os
import pathlib
import subprocess
import sys
import time
import zipfile

# A zip's times are DOS times, which begin in 1980.
EARLIEST = 315532800


def source_date_epoch(source_dir):
    """The time every member carries, in seconds since 1970 (UTC)."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        last_commit = subprocess.run(
            ["git", "-C", source_dir, "log", "-1", "--format=%ct"],
            capture_output=True, text=True, check=False)
        if last_commit.returncode == 0 and last_commit.stdout.strip():
            return int(last_commit.stdout)
    except FileNotFoundError:
        pass  # no git on this machine: a checkout made elsewhere
    return int(pathlib.Path(source_dir, "CMakeLists.txt").stat().st_mtime)


def member(folder, path, epoch):
    """The entry for one file: its name under folder, the time, rwxr-xr-x for
    the program and rw-r--r-- for the rest, as a Unix zip tool records them."""
    info = zipfile.ZipInfo(f"{folder}/{path.name}",
                           date_time=time.gmtime(max(epoch, EARLIEST))[:6])
    mode = 0o755 if path.suffix == ".exe" else 0o644
    info.external_attr = (0o100000 | mode) << 16
    info.create_system = 3
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    out, folder, source_dir, *files = sys.argv[1:]
    epoch = source_date_epoch(source_dir)
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in files:
            path = pathlib.Path(name)
            archive.writestr(member(folder, path, epoch), path.read_bytes(),
                             compresslevel=9)
    os.replace(partial, out)


main()

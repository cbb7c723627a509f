"""Checks what brelvanto.exe says of itself: a PE header with no build time,
a version resource whose numbers and strings are the project's version, and
an application manifest for Windows 10 on, aware of long paths, run as the
user who starts it, leaving the code page alone. Every fault is listed.

usage: /usr/bin/python3 tests/package/check_exe.py build/windows/brelvanto.exe
(python3-pefile, from scripts/setup --windows, reads the file)
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

import pefile

WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


def project_version():
    """The version CMakeLists.txt gives the project, as "MAJOR.MINOR.PATCH"."""
    cmake = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    return re.search(r"project\(brelvanto VERSION ([0-9.]+)", cmake.read_text()).group(1)


def version_strings(pe):
    """The StringFileInfo strings, decoded, or {} when there are none."""
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def fixed_version(pe):
    """VS_FIXEDFILEINFO's file and product versions as "a.b.c.d", or None."""
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return None, None
    fixed = pe.VS_FIXEDFILEINFO[0]

    def dotted(high, low):
        return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"

    return (dotted(fixed.FileVersionMS, fixed.FileVersionLS),
            dotted(fixed.ProductVersionMS, fixed.ProductVersionLS))


def manifest(pe):
    """The XML of the manifest the process is created with (RT_MANIFEST 1),
    parsed, or None."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            if name.id == 1:
                data = name.directory.entries[0].data.struct
                raw = pe.get_data(data.OffsetToData, data.Size)
                return ElementTree.fromstring(raw)
    return None


def manifest_facts(root):
    """What the checks read from the manifest."""
    if root is None:
        return {}
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                      f"{ASM_V3}requestedExecutionLevel")
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    long_paths = settings.find(f"{SETTINGS_2016}longPathAware") if settings is not None else None
    code_page = settings.find(f"{SETTINGS_2019}activeCodePage") if settings is not None else None
    identity = root.find(f"{ASM_V1}assemblyIdentity")
    return {
        "supportedOS": sorted(e.get("Id") for e in root.iter(f"{COMPATIBILITY}supportedOS")),
        "requestedExecutionLevel": level.get("level") if level is not None else None,
        "longPathAware": long_paths.text.strip() if long_paths is not None else None,
        "activeCodePage": code_page.text if code_page is not None else None,
        "assemblyIdentity version": identity.get("version") if identity is not None else None,
    }


def main():
    exe = sys.argv[1]
    version = project_version()
    pe = pefile.PE(exe)
    strings = version_strings(pe)
    file_version, product_version = fixed_version(pe)
    facts = manifest_facts(manifest(pe))
    checks = [
        ("the PE header's TimeDateStamp", pe.FILE_HEADER.TimeDateStamp, 0),
        ("FILEVERSION", file_version, f"{version}.0"),
        ("PRODUCTVERSION", product_version, f"{version}.0"),
        ("FileVersion", strings.get("FileVersion"), version),
        ("ProductVersion", strings.get("ProductVersion"), version),
        ("ProductName", strings.get("ProductName"), "Brelvanto"),
        ("OriginalFilename", strings.get("OriginalFilename"), "brelvanto.exe"),
        ("LegalCopyright names the MIT licence", "MIT" in strings.get("LegalCopyright", ""), True),
        ("FileDescription is given", bool(strings.get("FileDescription")), True),
        ("the manifest's supportedOS", facts.get("supportedOS"), [WINDOWS_10]),
        ("requestedExecutionLevel", facts.get("requestedExecutionLevel"), "asInvoker"),
        ("longPathAware", facts.get("longPathAware"), "true"),
        ("activeCodePage (the code page stays the system's)", facts.get("activeCodePage"), None),
        ("the manifest's assemblyIdentity version", facts.get("assemblyIdentity version"),
         f"{version}.0"),
    ]
    faults = [f"{what}: {found!r}, not {wanted!r}" for what, found, wanted in checks
              if found != wanted]
    if faults:
        sys.exit(f"{exe}:\n  " + "\n  ".join(faults))
    print(f"{exe}: version {version}, manifest for Windows 10 on, long paths, as invoker,"
          " no build time")


main()

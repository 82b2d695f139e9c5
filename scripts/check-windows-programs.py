#!/usr/bin/python3
"""The Windows programs as Windows reads them: prints and checks each one's version resource (what
Explorer's properties show), its application manifest and the PE header's security flags.

Usage: scripts/check-windows-programs.py VERSION KORV47xx.exe KORV47xx-sim.exe
Expected: the project's VERSION in the fixed and the string file and product versions, the copyright
line of LICENSE, the file's own name as OriginalFilename, the vendor of cmake/korv_program.cmake; a
manifest that runs the program as its caller (asInvoker), with UTF-8 as its active code page, long
paths and the Windows 10 and 11 compatibility entry; ASLR (high entropy) and DEP on.
Needs Debian's python3-pefile (scripts/install-deps.sh), hence /usr/bin/python3.
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def expected_texts(version):
    with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright (c) "))
    with open(os.path.join(ROOT, "cmake", "korv_program.cmake"), encoding="utf-8") as f:
        vendor = re.search(r'set\(KORV_VENDOR "([^"]+)"\)', f.read()).group(1)
    parts = (version.split(".") + ["0", "0", "0"])[:4]
    return {"CompanyName": vendor, "LegalCopyright": copyright_line, "ProductName": "KORV47xx",
            "ProductVersion": version, "FileVersion": ".".join(parts)}, tuple(int(p) for p in parts)


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return strings


def manifest(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            data = kind.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    return None


def check(path, version):
    problems = []
    name = os.path.basename(path)
    pe = pefile.PE(path)
    texts, quad = expected_texts(version)
    texts["OriginalFilename"] = name
    strings = version_strings(pe)
    print("%s: version resource" % name)
    for key, value in sorted(strings.items()):
        print("    %-17s %s" % (key, value))
    for key, value in texts.items():
        if strings.get(key) != value:
            problems.append("%s is %r, not %r" % (key, strings.get(key), value))
    if not strings.get("FileDescription"):
        problems.append("no FileDescription")
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field in ("FileVersion", "ProductVersion"):
        ms, ls = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != quad:
            problems.append("fixed %s is %s, not %s" % (field, got, quad))

    text = manifest(pe)
    if text is None:
        problems.append("no manifest")
    else:
        print("%s: manifest (resource 1, RT_MANIFEST)" % name)
        print("    " + text.strip().replace("\n", "\n    "))
        root = ElementTree.fromstring(text)
        level = root.find(".//" + ASM_V3 + "requestedExecutionLevel")
        if level is None or level.get("level") != "asInvoker":
            problems.append("the manifest does not run it asInvoker")
        settings = {element.tag.split("}")[1]: (element.text or "").strip()
                    for element in root.iter() if element.tag.endswith(("activeCodePage", "longPathAware"))}
        if settings.get("activeCodePage") != "UTF-8":
            problems.append("active code page %r, not UTF-8" % settings.get("activeCodePage"))
        if settings.get("longPathAware") != "true":
            problems.append("not long path aware")
        if WINDOWS_10_AND_11 not in [e.get("Id") for e in root.iter() if e.tag.endswith("supportedOS")]:
            problems.append("no supportedOS entry for Windows 10 and 11")

    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    wanted = ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
              "IMAGE_DLLCHARACTERISTICS_NX_COMPAT")
    print("%s: DllCharacteristics 0x%04x (%s)" % (name, flags, ", ".join(
        w.split("_", 2)[2] for w in wanted if flags & pefile.DLL_CHARACTERISTICS[w])))
    for w in wanted:
        if not flags & pefile.DLL_CHARACTERISTICS[w]:
            problems.append("%s off" % w)
    for problem in problems:
        print("%s: %s" % (name, problem))
    return not problems


def main():
    version, paths = sys.argv[1], sys.argv[2:]
    results = [check(path, version) for path in paths]
    return 0 if paths and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())

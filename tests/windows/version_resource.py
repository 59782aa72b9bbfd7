#!/usr/bin/env python3
"""What Windows shows of quarn-launcher.exe, read from the file's resource section as Explorer's
properties and Task Manager read it: the version information (its fixed version numbers and its
strings) and the icon the shell draws the file and its shortcuts with.

    version_resource.py LAUNCHER_EXE VERSION
"""
import struct
import sys

exe, version = sys.argv[1:3]
data = open(exe, "rb").read()
failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


def resource_section():
    """The resource section's bytes and its virtual address, through the PE headers."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{exe} is no PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise SystemExit(f"{exe} is no 64-bit PE file")
    rva, size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)  # data directory 2: resources
    for i in range(sections):
        _, vsize, vaddr, raw_size, raw = struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
        if vaddr <= rva < vaddr + max(vsize, raw_size):
            start = raw + rva - vaddr
            return data[start:start + size], rva
    raise SystemExit(f"{exe} has no resource section")


rsrc, rsrc_rva = resource_section()


def entries(offset):
    """(id, offset, is_directory) of a resource directory's numbered entries."""
    named, numbered = struct.unpack_from("<HH", rsrc, offset + 12)
    result = []
    for i in range(named, named + numbered):
        ident, target = struct.unpack_from("<II", rsrc, offset + 16 + 8 * i)
        result.append((ident, target & 0x7FFFFFFF, bool(target & 0x80000000)))
    return result


def first_resource(type_id):
    """The bytes of the first resource of a type (its first name, its first language), or None."""
    for ident, offset, _ in entries(0):
        if ident == type_id:
            _, names, _ = entries(offset)[0]
            _, leaf, _ = entries(names)[0]
            rva, size = struct.unpack_from("<II", rsrc, leaf)
            return rsrc[rva - rsrc_rva:rva - rsrc_rva + size]
    return None


def version_node(block, pos=0):
    """One node of the version information: (key, value bytes, is text, children)."""
    length, value_length, is_text = struct.unpack_from("<HHH", block, pos)
    end = pos + length
    key_end = pos + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[pos + 6:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = block[at:at + value_size]
    child = (at + value_size + 3) & ~3
    children = []
    while child < end:
        node = version_node(block, child)
        children.append(node[:4])
        child = (child + node[4] + 3) & ~3
    return key, value, is_text, children, length


padded = [int(part) for part in (version + ".0.0.0").split(".")[:4]]
info = first_resource(16)
check(info is not None, "the executable carries version information")
if info is not None:
    key, fixed, _, children, _ = version_node(info)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    numbers = [file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF]
    check(key == "VS_VERSION_INFO" and signature == 0xFEEF04BD, "its fixed part is well formed")
    check(numbers == padded and (product_ms, product_ls) == (file_ms, file_ls),
          f"file and product version {'.'.join(map(str, numbers))} are {version}")
    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, table in tables:
                for name, value, _, _ in table:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {"ProductName": "Quarn Launcher", "FileDescription": "Velmora Launcher", "FileVersion": version,
                "ProductVersion": version, "CompanyName": "The Quarn Launcher developers",
                "OriginalFilename": "quarn-launcher.exe"}
    check({k: strings.get(k) for k in expected} == expected, f"its strings name the product: {strings}")
    check(strings.get("LegalCopyright", "").startswith("© ") and
          strings["LegalCopyright"].endswith(" The Quarn Launcher developers"),
          f"its copyright: {strings.get('LegalCopyright')!r}")

# The icon group the shell takes for the file: every size from 16 to 256 pixels.
group = first_resource(14)
sizes = []
if group is not None:
    count = struct.unpack_from("<H", group, 4)[0]
    sizes = sorted((group[6 + 14 * i] or 256) for i in range(count))
check(sizes == [16, 24, 32, 48, 64, 128, 256], f"the executable carries the launcher's icon in every size: {sizes}")

sys.exit(1 if failures else 0)

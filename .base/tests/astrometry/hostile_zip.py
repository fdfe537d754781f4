"""Writes a zip archive whose entries are given as KIND:NAME:PAYLOAD, where KIND is
file (a plain file), setuid (a file with mode 4755) or link (a symbolic link whose
target is PAYLOAD); names are stored exactly as given, '..' and absolute ones too."""
import stat
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for spec in sys.argv[2:]:
        kind, name, payload = spec.split(":", 2)
        info = zipfile.ZipInfo(name)
        info.create_system = 3  # Unix, so that the mode bits are read
        mode = {"file": stat.S_IFREG | 0o644, "setuid": stat.S_IFREG | 0o4755, "link": stat.S_IFLNK | 0o777}[kind]
        info.external_attr = mode << 16
        archive.writestr(info, payload)

#!/usr/bin/env python3
"""stamp_msi.py MSI EPOCH UPGRADE_CODE: makes the installer that wixl wrote the same bytes from
every build of one source, and says that it needs no administrator's rights of its own.

wixl stamps the summary information with the clock (its creation and last-saved dates) and a
random package code (the revision number). Here the dates become EPOCH (SOURCE_DATE_EPOCH), and
the package code the name-based (SHA-1) UUID, in UPGRADE_CODE's namespace, of the SHA-256 of the
package with those dates and a package code of zeros: the same package gives the same code, and
any other content another one, as Windows Installer expects of a package code. The word count
gets "elevated privileges are not required" (8): a per-user install (MSIINSTALLPERUSER=1) then
asks for no administrator, while a per-machine one still does.

The database is rewritten through libmsi (msitools' library, which wixl itself uses).
"""
import ctypes
import hashlib
import sys
import uuid

# Summary information property ids.
PID_REVNUMBER = 9
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
PID_WORDCOUNT = 15
WORDCOUNT_NO_ELEVATION = 8
LIBMSI_DB_FLAGS_TRANSACT = 1 << 2
# A FILETIME counts 100 ns from 1601-01-01, UTC.
FILETIME_1970 = 11644473600 * 10_000_000


class GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int), ("message", ctypes.c_char_p)]


GErrorPtr = ctypes.POINTER(GError)


def load_libmsi():
    msi = ctypes.CDLL("libmsi.so.0")
    gobject = ctypes.CDLL("libgobject-2.0.so.0")
    err = ctypes.POINTER(GErrorPtr)
    msi.libmsi_database_new.restype = ctypes.c_void_p
    msi.libmsi_database_new.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_char_p, err]
    msi.libmsi_database_commit.restype = ctypes.c_int
    msi.libmsi_database_commit.argtypes = [ctypes.c_void_p, err]
    msi.libmsi_summary_info_new.restype = ctypes.c_void_p
    msi.libmsi_summary_info_new.argtypes = [ctypes.c_void_p, ctypes.c_uint, err]
    msi.libmsi_summary_info_get_int.restype = ctypes.c_int
    msi.libmsi_summary_info_get_int.argtypes = [ctypes.c_void_p, ctypes.c_int, err]
    msi.libmsi_summary_info_set_int.restype = ctypes.c_int
    msi.libmsi_summary_info_set_int.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, err]
    msi.libmsi_summary_info_set_string.restype = ctypes.c_int
    msi.libmsi_summary_info_set_string.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, err]
    msi.libmsi_summary_info_set_filetime.restype = ctypes.c_int
    msi.libmsi_summary_info_set_filetime.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint64, err]
    msi.libmsi_summary_info_persist.restype = ctypes.c_int
    msi.libmsi_summary_info_persist.argtypes = [ctypes.c_void_p, err]
    gobject.g_object_unref.argtypes = [ctypes.c_void_p]
    return msi, gobject


def checked(what, error, ok=True):
    if error or not ok:
        message = error.contents.message.decode(errors="replace") if error else "failed"
        sys.exit(f"stamp_msi.py: {what}: {message}")


def stamp(msi, gobject, path, filetime, package_code):
    """Sets the summary information's dates, package code and word count, and writes the file."""
    error = GErrorPtr()
    database = msi.libmsi_database_new(path.encode(), LIBMSI_DB_FLAGS_TRANSACT, None, ctypes.byref(error))
    checked(f"opening {path}", error, database)
    info = msi.libmsi_summary_info_new(database, 4, ctypes.byref(error))
    checked("reading the summary information", error, info)
    word_count = msi.libmsi_summary_info_get_int(info, PID_WORDCOUNT, ctypes.byref(error))
    checked("reading the word count", error)
    for what, ok in (
        ("the package code", msi.libmsi_summary_info_set_string(
            info, PID_REVNUMBER, package_code.encode(), ctypes.byref(error))),
        ("the creation date", msi.libmsi_summary_info_set_filetime(
            info, PID_CREATE_DTM, filetime, ctypes.byref(error))),
        ("the last-saved date", msi.libmsi_summary_info_set_filetime(
            info, PID_LASTSAVE_DTM, filetime, ctypes.byref(error))),
        ("the word count", msi.libmsi_summary_info_set_int(
            info, PID_WORDCOUNT, word_count | WORDCOUNT_NO_ELEVATION, ctypes.byref(error))),
        ("writing the summary information", msi.libmsi_summary_info_persist(info, ctypes.byref(error))),
        (f"writing {path}", msi.libmsi_database_commit(database, ctypes.byref(error))),
    ):
        checked(what, error, ok)
    gobject.g_object_unref(info)
    gobject.g_object_unref(database)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: stamp_msi.py MSI EPOCH UPGRADE_CODE")
    path, epoch, upgrade_code = sys.argv[1], int(sys.argv[2]), uuid.UUID(sys.argv[3])
    msi, gobject = load_libmsi()
    filetime = FILETIME_1970 + epoch * 10_000_000
    stamp(msi, gobject, path, filetime, "{%s}" % str(uuid.UUID(int=0)).upper())
    with open(path, "rb") as package:
        digest = hashlib.sha256(package.read()).hexdigest()
    package_code = "{%s}" % str(uuid.uuid5(upgrade_code, digest)).upper()
    stamp(msi, gobject, path, filetime, package_code)


if __name__ == "__main__":
    main()

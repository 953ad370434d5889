#!/usr/bin/python3
"""Prints the program that a desktop entry's Exec key starts, read the way GLib's GIO reads it.

Usage: desktop_exec.py FILE
The Exec value comes through GLib's key file reader (which undoes the string escapes), its "%%"
become "%" and GLib's shell parser splits it; the first argument is written to standard output
as UTF-8, without a line end. Exits 1 when the file or its Exec cannot be read.
"""
import sys

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402


def main():
    keys = GLib.KeyFile()
    try:
        keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
        exec_value = keys.get_string("Desktop Entry", "Exec")
        _, argv = GLib.shell_parse_argv(exec_value.replace("%%", "%"))
    except GLib.Error as error:
        print(error.message, file=sys.stderr)
        return 1
    sys.stdout.buffer.write(argv[0].encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

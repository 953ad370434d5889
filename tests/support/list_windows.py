#!/usr/bin/python3
"""Prints the title and geometry of every viewable X11 window, one per line, for a test's
failure message.

Usage: list_windows.py
"""
from Xlib import X, display, error


def walk(window, depth, lines):
    try:
        attributes = window.get_attributes()
        name = window.get_wm_name()
        children = window.query_tree().children
        if attributes.map_state == X.IsViewable and name:
            geometry = window.get_geometry()
            lines.append("%s%r %dx%d+%d+%d" % ("  " * depth, name, geometry.width,
                                                geometry.height, geometry.x, geometry.y))
    except error.XError:
        return
    for child in children:
        walk(child, depth + 1, lines)


def main():
    lines = []
    walk(display.Display().screen().root, 0, lines)
    print("\n".join(lines) if lines else "(no viewable window with a title)")


if __name__ == "__main__":
    main()

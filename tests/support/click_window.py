#!/usr/bin/python3
"""Clicks into an X11 window with the XTEST extension, as a user's mouse does.

Usage: click_window.py TITLE X Y TIMEOUT_SECONDS
Waits for a viewable window titled TITLE and clicks the left button at (X, Y) in the window's
own coordinates; exits 0, or 1 if no such window appears.
"""
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest

from close_window import find


def main():
    title, x, y, timeout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    d = display.Display()
    root = d.screen().root
    deadline = time.monotonic() + timeout
    window = find(root, title)
    while window is None:
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.1)
        window = find(root, title)
    origin = window.translate_coords(root, 0, 0)
    xtest.fake_input(d, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
    d.sync()
    time.sleep(0.05)
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    time.sleep(0.05)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())

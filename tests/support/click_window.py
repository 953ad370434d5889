#!/usr/bin/python3
"""Clicks into an X11 window with the left mouse button, as a user does (XTEST).

Usage: click_window.py TITLE X Y TIMEOUT_SECONDS
Waits for a viewable window titled TITLE, moves the pointer to (X, Y) in the window's own
coordinates, presses and releases the left button and exits 0; exits 1 if no window appears.
"""
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest

from close_window import wait_for_window


def main():
    title, x, y, timeout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    d = display.Display()
    window = wait_for_window(d, title, timeout)
    if window is None:
        return 1
    position = d.screen().root.translate_coords(window, x, y)
    xtest.fake_input(d, X.MotionNotify, x=position.x, y=position.y)
    d.sync()
    time.sleep(0.1)
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    time.sleep(0.05)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())

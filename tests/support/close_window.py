#!/usr/bin/python3
"""Asks an X11 window to close, as a window manager's close button does.

Usage: close_window.py TITLE TIMEOUT_SECONDS [SETTLE_SECONDS]
Waits for a window titled TITLE (and then SETTLE_SECONDS more, 0 by default), sends it
WM_DELETE_WINDOW, exits 0; exits 1 if none appears.
"""
import sys
import time

from Xlib import X, display, error, protocol


def find(window, title):
    try:
        if window.get_wm_name() == title and window.get_attributes().map_state == X.IsViewable:
            return window
        children = window.query_tree().children
    except error.XError:
        return None
    for child in children:
        found = find(child, title)
        if found is not None:
            return found
    return None


def wait_for_window(d, title, timeout):
    """The viewable window titled `title`, or None if none appears within `timeout` seconds."""
    root = d.screen().root
    deadline = time.monotonic() + timeout
    window = find(root, title)
    while window is None and time.monotonic() <= deadline:
        time.sleep(0.1)
        window = find(root, title)
    return window


def main():
    title, timeout = sys.argv[1], float(sys.argv[2])
    settle = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    d = display.Display()
    window = wait_for_window(d, title, timeout)
    if window is None:
        return 1
    time.sleep(settle)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Minimises an X11 window through the window manager, and tells whether it is in front.

Usage: window_state.py minimise TITLE TIMEOUT_SECONDS
           Waits for a viewable window titled TITLE, asks the window manager to minimise it
           (WM_CHANGE_STATE, as a minimise button does) and waits until it is minimised.
       window_state.py front TITLE TIMEOUT_SECONDS
           Waits until the window titled TITLE is shown (viewable, not minimised) and is the
           window manager's active window.
       window_state.py minimised TITLE
           Whether the window titled TITLE is minimised now.
Exits 0 when so, else 1 with the window's state on standard error. Needs a window manager that
follows the EWMH (openbox).
"""
import sys
import time

from Xlib import X, display, error, protocol

from close_window import wait_for_window

NORMAL_STATE = 1
ICONIC_STATE = 3


def find(window, title):
    """The window titled `title` below `window`, mapped or not."""
    try:
        if window.get_wm_name() == title:
            return window
        children = window.query_tree().children
    except error.XError:
        return None
    for child in children:
        found = find(child, title)
        if found is not None:
            return found
    return None


def state(d, window):
    """(WM_STATE, viewable, active) of `window`."""
    wm_state_atom = d.intern_atom("WM_STATE")
    wm_state = window.get_full_property(wm_state_atom, wm_state_atom)
    active = d.screen().root.get_full_property(
        d.intern_atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
    return (wm_state.value[0] if wm_state is not None else None,
            window.get_attributes().map_state == X.IsViewable,
            active is not None and len(active.value) > 0 and active.value[0] == window.id)


def wait_for(d, window, condition, timeout, quiet=False):
    """0 once `condition` holds for the window's state, 1 (and the state on standard error
    unless `quiet`) if it does not within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition(*state(d, window)):
        if time.monotonic() > deadline:
            wm_state, viewable, active = state(d, window)
            if not quiet:
                print(f"WM_STATE {wm_state}, viewable {viewable}, active {active}",
                      file=sys.stderr)
            return 1
        time.sleep(0.05)
    return 0


def main():
    command, title = sys.argv[1], sys.argv[2]
    d = display.Display()
    if command == "minimise":
        window = wait_for_window(d, title, float(sys.argv[3]))
        if window is None:
            print("no window", file=sys.stderr)
            return 1
        event = protocol.event.ClientMessage(
            window=window, client_type=d.intern_atom("WM_CHANGE_STATE"),
            data=(32, [ICONIC_STATE, 0, 0, 0, 0]))
        deadline = time.monotonic() + float(sys.argv[3])
        # Asked again until it is done: a window manager that is still starting misses it.
        while True:
            d.screen().root.send_event(
                event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            d.flush()
            last = time.monotonic() > deadline
            if wait_for(d, window, lambda s, viewable, active: s == ICONIC_STATE, 0.5,
                        quiet=not last) == 0:
                return 0
            if last:
                return 1
    window = find(d.screen().root, title)
    if window is None:
        print("no window", file=sys.stderr)
        return 1
    if command == "front":
        return wait_for(d, window,
                        lambda s, viewable, active: s == NORMAL_STATE and viewable and active,
                        float(sys.argv[3]))
    return wait_for(d, window, lambda s, viewable, active: s == ICONIC_STATE, 0)


if __name__ == "__main__":
    sys.exit(main())

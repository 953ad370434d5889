#!/usr/bin/python3
"""RTSP test server for capture tests and benchmarks.

Serves an H.264 MP4 file at rtsp://127.0.0.1:PORT/stream1 in real time through GStreamer's RTSP
server, optionally behind basic authentication, or plays a "silent camera" that accepts TCP
connections and never answers.

Usage:
  rtsp_test_server.py --video FILE [--port N] [--auth USER:PASSWORD ...]
  rtsp_test_server.py --silent [--port N]

--port 0 (the default) binds a free port. When the server listens it prints one line
"READY port=N" on standard output (N is the bound port) and flushes it; it prints nothing else
there. It runs until SIGTERM or SIGINT. Every client gets its own playback from the start of the
file; the stream ends when the file ends. Credentials are never printed.
Must be run with the system Python (/usr/bin/python3), which has PyGObject.
"""

import argparse
import signal
import socket
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

ADDRESS = "127.0.0.1"
MOUNT = "/stream1"
ROLE = "viewer"


def parse_args():
    parser = argparse.ArgumentParser(description="RTSP test server")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--video", help="H.264 MP4 file served at /stream1")
    mode.add_argument("--silent", action="store_true",
                      help="accept TCP connections and never answer")
    parser.add_argument("--port", type=int, default=0, help="TCP port, 0 for a free one")
    parser.add_argument("--auth", action="append", default=[], metavar="USER:PASSWORD",
                        help="accepted credentials (split at the first colon); repeatable")
    return parser.parse_args()


def announce(port):
    sys.stdout.write(f"READY port={port}\n")
    sys.stdout.flush()


def quote_for_launch(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run_rtsp(video, port, credentials):
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(ADDRESS)
    server.set_service(str(port))

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        f"( filesrc location={quote_for_launch(video)} ! qtdemux ! h264parse ! "
        "rtph264pay name=pay0 pt=96 config-interval=1 )")
    factory.set_shared(False)

    if credentials:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, ROLE)
        for user, password in credentials:
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(Gst.Structure.new_empty(ROLE))
        permissions.add_permission_for_role(
            ROLE, GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        permissions.add_permission_for_role(
            ROLE, GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
        factory.set_permissions(permissions)

    server.get_mount_points().add_factory(MOUNT, factory)
    if server.attach(None) == 0:
        sys.exit(f"cannot listen on {ADDRESS}:{port}")

    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    announce(server.get_bound_port())
    loop.run()


def run_silent(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((ADDRESS, port))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=accept_forever, daemon=True).start()
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    announce(listener.getsockname()[1])
    while not stop.wait(0.2):
        pass


def main():
    args = parse_args()
    if args.silent:
        run_silent(args.port)
        return
    credentials = []
    for entry in args.auth:
        user, colon, password = entry.partition(":")
        if not colon:
            sys.exit("--auth needs USER:PASSWORD")
        credentials.append((user, password))
    run_rtsp(args.video, args.port, credentials)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""What a user's own OpenCV script with a preview costs: reads every frame of a stream through
Debian's python3-opencv (its FFmpeg capture, over TCP), thresholds the 150 x 150 region in the
middle and shows each frame in a 720 x 540 window with cv2.imshow, until the stream ends. Prints
one line of key=value figures: the frames read and this process's CPU seconds (user + system)
from the open to the end.

Usage: opencv_imshow_loop.py URL
"""

import os
import resource
import sys

os.environ["OPENCV_FFMPEG_CAPTURE_OPTIONS"] = "rtsp_transport;tcp"
import cv2  # noqa: E402  (reads the options at import on some builds)

SIDE = 150


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) != 2:
        print("usage: opencv_imshow_loop.py URL", file=sys.stderr)
        return 2
    cpu_before = cpu_seconds()
    capture = cv2.VideoCapture(sys.argv[1], cv2.CAP_FFMPEG)
    if not capture.isOpened():
        print("opencv_imshow_loop: cannot open the stream", file=sys.stderr)
        return 1
    cv2.namedWindow("preview", cv2.WINDOW_NORMAL)
    cv2.resizeWindow("preview", 720, 540)
    frames = 0
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        frames += 1
        height, width = frame.shape[:2]
        top, left = (height - SIDE) // 2, (width - SIDE) // 2
        grey = cv2.cvtColor(frame[top:top + SIDE, left:left + SIDE], cv2.COLOR_BGR2GRAY)
        cv2.threshold(grey, 200, 255, cv2.THRESH_BINARY)
        cv2.imshow("preview", frame)
        cv2.waitKey(1)
    print(f"frames={frames} cpu_s={cpu_seconds() - cpu_before:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Where the application's CPU time per frame goes, from a sampled profile.

Usage: perf script -i PROFILE | bench_profile.py STREAM FRAMES

PROFILE is `perf record -e cpu-clock -F 1000 --call-graph dwarf` of bench_end_to_end measuring
a stream of FRAMES frames. Each sample (1 ms of CPU) goes to the first part of the program
found on its call stack, in the order of PARTS; samples of FFmpeg's own threads, whose stacks
do not reach the program, go by their library. Prints one Markdown table row per part:
milliseconds of CPU per frame.
"""

import collections
import sys

# (part, substrings of a stack frame's symbol or library), first match wins.
PARTS = [
    ("display conversion", ["nearest_to_rgb32", "draw_display_part"]),
    ("detection, counting, annotation",
     ["FrameProcessor::", "detect_marker", "annotate_frame"]),
    ("Qt painting and X11", ["paintAndFlush", "QBackingStore", "QXcb", "WindowPixels"]),
    ("status line, cards and snapshots",
     ["QLabel::", "_frame_status", "_set_status", "MainApp::snapshot_changed", "Wheel::_publish"]),
    ("rest of the display loop", ["Wheel::tick", "FrameFeed::tick", "QTimerInfoList"]),
    ("event loop waiting", ["__poll", "g_main_context", "QEventDispatcherGlib"]),
    ("capture worker: the picture at the window's size", ["convert_shown", "pick_nearest"]),
    ("capture worker: the sensor region", ["convert_part"]),
    ("FFmpeg decoding (on the capture worker, or on FFmpeg's threads above 1080p60)",
     ["libavcodec"]),
    ("capture worker: reading, demuxing, whole pictures",
     ["VideoThread::", "FfmpegReader::", "cv::VideoCapture"]),
    ("FFmpeg's threads, other work", ["libswscale", "libavutil"]),
]
START_UP = "start-up and shut-down (library loading, main thread outside its event loop)"
KERNEL = "kernel work without a user stack (page faults, TLB flushes)"
OTHER = "other (unresolved stacks)"


def part_of(stack):
    for part, keys in PARTS:
        if any(key in frame for frame in stack for key in keys):
            return part
    on_main_thread = any("__libc_start_main" in frame for frame in stack)
    loading = any("ld-linux" in frame for frame in stack)
    if loading or (on_main_thread and not any("QCoreApplication::exec" in frame for frame in stack)):
        return START_UP
    if all("[kernel.kallsyms]" in frame for frame in stack):
        return KERNEL
    return OTHER


def main():
    stream, frames = sys.argv[1], int(sys.argv[2])
    counts = collections.Counter()
    stack = []
    for line in sys.stdin:
        if not line.strip():
            if stack:
                counts[part_of(stack)] += 1
            stack = []
        elif line[0] in " \t":
            stack.append(line.strip())
    if stack:
        counts[part_of(stack)] += 1
    for part in [p for p, _ in PARTS] + [START_UP, KERNEL, OTHER]:
        print(f"| {stream} | {part} | {counts[part] / frames:.2f} |")
    print(f"| {stream} | total | {sum(counts.values()) / frames:.2f} |")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The tables of scripts/bench, from its results file.

Usage: bench_tables.py RESULTS SECONDS RUNS PAUSE_AT

RESULTS holds one line per measurement, "KIND STREAM key=value ...": a "stream" line per stream
(frames in the file, entries the replay tool counts), then per run "ffmpeg", "ffmpeg_bgr",
"ffmpeg_one_thread", "ffmpeg_file_one_thread", "ffmpeg_after" (ffmpeg again after the
application's runs), "ffplay" (CPU seconds of the process), "loop"
(bench_opencv_loop's line), "imshow" (opencv_imshow_loop.py's line), "app", "app_settings" and
"app_minimised" (bench_end_to_end's lines). Prints the tables in Markdown with the medians over
the runs.
"""

import statistics
import sys


def parse(path):
    streams = {}
    runs = {}
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if len(words) < 2:
            continue
        kind, stream = words[0], words[1]
        values = dict(word.split("=", 1) for word in words[2:] if "=" in word)
        if kind == "stream":
            streams[stream] = values
        else:
            runs.setdefault((kind, stream), []).append(values)
    return streams, runs


def median(values):
    return statistics.median(values) if values else float("nan")


def number(values, key):
    return [float(v[key]) for v in values if key in v]


def main():
    path, seconds, run_count, pause_at = sys.argv[1:5]
    streams, runs = parse(path)

    def per_frame_ms(kind, stream, frames_key=None):
        """Median CPU ms per frame of a kind of measurement over the runs."""
        figures = []
        for values in runs.get((kind, stream), []):
            if "cpu_s" not in values:
                continue
            frames = float(values[frames_key]) if frames_key else float(streams[stream]["frames"])
            if frames > 0:
                figures.append(float(values["cpu_s"]) / frames * 1000)
        return median(figures)

    def references(stream):
        """Per run, ffmpeg's CPU ms per frame: the mean of its runs before and after the
        window's (the first alone where the run has no second)."""
        before = runs.get(("ffmpeg", stream), [])
        after = runs.get(("ffmpeg_after", stream), [])
        figures = []
        for i, first in enumerate(before):
            seconds = [float(v["cpu_s"]) for v in [first] + after[i:i + 1] if "cpu_s" in v]
            figures.append(statistics.mean(seconds) / float(streams[stream]["frames"]) * 1000
                           if seconds else float("nan"))
        return figures

    print(f"A generated wheel video (two reflective markers, {seconds} s, H.264) is streamed by the")
    print("RTSP test server over TCP. Each program reads the same stream, one after another, alone")
    print("on the machine, under a private X server (Xvfb, Qt's xcb platform). CPU is the process's")
    print("user + system time per frame. Medians of " + run_count + " runs.")
    print()
    print("- ffmpeg: `ffmpeg -i URL -f null -`, before the other programs; to BGR: the same with")
    print("  `-vf format=bgr24`. `app / ffmpeg` takes the mean of that run and one more after the")
    print("  window's runs.")
    print("- loop: `bench/bench_opencv_loop`, OpenCV's FFmpeg capture reading every frame and")
    print("  thresholding the 150 x 150 centre: the floor of any program that reads the stream.")
    print("- app: `bench/bench_end_to_end`, the real main window measuring until the stream ends,")
    print(f"  CPU from the start of the measurement, with one 250 ms pause of its GUI thread at {pause_at} s.")
    print()
    print("| stream | ffmpeg ms/frame | ffmpeg to BGR ms/frame | loop ms/frame | frames read by the loop |")
    print("|---|---|---|---|---|")
    for stream in streams:
        print(f"| {stream} | {per_frame_ms('ffmpeg', stream):.2f} | "
              f"{per_frame_ms('ffmpeg_bgr', stream):.2f} | "
              f"{per_frame_ms('loop', stream, 'frames'):.2f} | "
              f"{median(number(runs.get(('loop', stream), []), 'frames')):.0f} "
              f"of {streams[stream]['frames']} |")
    print()
    print("| stream | settings window | app ms/frame | app / ffmpeg | app / ffmpeg to BGR | "
          "app / loop | app's own ms/frame (app − loop) | frames counted / read since the start "
          "| entries counted / replay tool | peak RSS MB | peak RSS after the pause MB | "
          "arrival to screen, median ms | p99 ms |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for stream in streams:
        loop = per_frame_ms("loop", stream, "frames")
        for kind, window in (("app", "closed"), ("app_settings", "open")):
            values = runs.get((kind, stream), [])
            app = per_frame_ms(kind, stream, "read")
            counted = median(number(values, "counted_frames"))
            read = median([float(v["read"]) - float(v["first_counted"]) + 1 for v in values
                           if "read" in v and "first_counted" in v])
            out_of_order = sum(number(values, "out_of_order"))
            entries = [int(v["sensor_count"]) for v in values if "sensor_count" in v]
            entries_text = "/".join(str(e) for e in entries)
            order_text = "" if out_of_order == 0 else f" ({out_of_order:.0f} out of order)"
            print(f"| {stream} | {window} | {app:.2f} | "
                  f"{app / median(references(stream)):.2f} | "
                  f"{app / per_frame_ms('ffmpeg_bgr', stream):.2f} | {app / loop:.2f} | "
                  f"{app - loop:.2f} | {counted:.0f} / {read:.0f}{order_text} | "
                  f"{entries_text} / {streams[stream]['replay']} | "
                  f"{median(number(values, 'peak_rss_mb')):.1f} | "
                  f"{median(number(values, 'peak_rss_after_pause_mb')):.1f} | "
                  f"{median(number(values, 'latency_median_ms')):.2f} | "
                  f"{median(number(values, 'latency_p99_ms')):.2f} |")
    print()
    print("Against the decoder, and what a user would run instead. Ratios are each run's CPU per")
    print("frame over `ffmpeg` decoding the same stream in the same run: the mean of `ffmpeg` run")
    print("before the window's runs and once more after them (medians of the runs; the ffmpeg")
    print("column is the median of those means). The OpenCV script with `cv2.imshow`")
    print("(`bench/opencv_imshow_loop.py`, Debian's python3-opencv) and `ffplay` (SDL's software")
    print("renderer) show the stream in a 720 x 540 window.")
    print()
    print("| stream | ffmpeg ms/frame | window shown ms/frame | shown / ffmpeg | target | "
          "minimised ms/frame | minimised / ffmpeg | target | entries minimised / replay tool | "
          "OpenCV script with cv2.imshow ms/frame | ffplay ms/frame |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    targets = {"1920x1080@30": (1.3, 1.1), "640x480@30": (1.5, 1.2)}

    def ratio(kind, stream):
        """Median over the runs of a kind's CPU per frame over ffmpeg's in the same run."""
        ratios = []
        for app, ffmpeg_ms in zip(runs.get((kind, stream), []), references(stream)):
            if "cpu_s" in app and "read" in app and ffmpeg_ms == ffmpeg_ms:
                app_ms = float(app["cpu_s"]) / float(app["read"]) * 1000
                ratios.append(app_ms / ffmpeg_ms)
        return median(ratios)

    def verdict(value, target):
        if target is None:
            return "–"
        return f"≤ {target:.1f}× ({'met' if value <= target else 'not met'})"

    def optional(value):
        return "–" if value != value else f"{value:.2f}"

    for stream in streams:
        shown_target, minimised_target = targets.get(stream, (None, None))
        shown = ratio("app", stream)
        minimised = ratio("app_minimised", stream)
        entries = "/".join(v["sensor_count"] for v in runs.get(("app_minimised", stream), [])
                           if "sensor_count" in v)
        print(f"| {stream} | {median(references(stream)):.2f} | "
              f"{per_frame_ms('app', stream, 'read'):.2f} | {shown:.2f} | "
              f"{verdict(shown, shown_target)} | "
              f"{per_frame_ms('app_minimised', stream, 'read'):.2f} | {minimised:.2f} | "
              f"{verdict(minimised, minimised_target)} | {entries} / {streams[stream]['replay']} | "
              f"{optional(per_frame_ms('imshow', stream, 'frames'))} | "
              f"{optional(per_frame_ms('ffplay', stream))} |")
    print()
    print("Against one decoding thread, which is what the capture worker runs up to 1080p at 60")
    print("frames a second: `ffmpeg -threads 1` on the stream, and on the video file as fast as")
    print("it decodes (no pace: the same work with warm caches). The window's CPU is split into")
    print("its GUI thread (detection, counting, annotation, Qt, the X11 requests, the event loop)")
    print("and the rest (the capture worker: reading, decoding, the sensor region and the picture")
    print("at the window's size; FFmpeg's threads above 1080p60).")
    print()
    print("| stream | ffmpeg one thread ms/frame | the file in a loop, one thread ms/frame | "
          "window shown ms/frame | GUI thread ms/frame | capture and FFmpeg ms/frame | "
          "shown / ffmpeg one thread |")
    print("|---|---|---|---|---|---|---|")

    def gui_ms(stream):
        figures = [float(v["gui_cpu_s"]) / float(v["read"]) * 1000
                   for v in runs.get(("app", stream), []) if "gui_cpu_s" in v and "read" in v]
        return median(figures)

    for stream in streams:
        shown_ms = per_frame_ms("app", stream, "read")
        one_thread = per_frame_ms("ffmpeg_one_thread", stream)
        print(f"| {stream} | {optional(one_thread)} | "
              f"{optional(per_frame_ms('ffmpeg_file_one_thread', stream))} | {shown_ms:.2f} | "
              f"{optional(gui_ms(stream))} | {optional(shown_ms - gui_ms(stream))} | "
              f"{optional(shown_ms / one_thread)} |")
    print()
    print("Entries are listed per run. Targets: entries equal to the replay tool's on every stream,")
    print("with and without the settings window; every frame read since the start passed through")
    print("counting; the app's own cost at most 0.6 ms per frame at 1920x1080@30 and 640x480@30;")
    print("peak RSS under 200 MB at 1920x1080@60; median arrival-to-screen latency under 10 ms.")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The tables of scripts/bench-phone, from its results file.

Usage: bench_phone_tables.py RESULTS PHONE_SECONDS RUNS

RESULTS holds a "stream STREAM sensor_count=N" line (the entries the replay tool counts), then
per run an "off" and an "on" line: bench_end_to_end's line with the phone page off, and with it
on and polled (--phone-clients). Prints the tables in Markdown with the medians over the runs.
"""

import statistics
import sys


def parse(path):
    stream = {}
    runs = {"off": [], "on": []}
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if len(words) < 2:
            continue
        if words[0] == "stream":
            stream = dict(word.split("=", 1) for word in words[2:] if "=" in word)
            stream["name"] = words[1]
        elif words[0] in runs:
            runs[words[0]].append(dict(word.split("=", 1) for word in words[1:] if "=" in word))
    return stream, runs


def median(values):
    return statistics.median(values) if values else float("nan")


def figure(values, key):
    return median([float(v[key]) for v in values if key in v])


def main():
    path, phone_seconds, run_count = sys.argv[1:4]
    stream, runs = parse(path)
    off, on = runs["off"], runs["on"]
    clients = int(figure(on, "phone_clients"))
    requests = figure(on, "phone_requests")

    print(f"The main window measures a generated wheel video ({stream.get('name', '?')}, H.264,")
    print("streamed by the RTSP test server) under a private X server, as in the tables above,")
    print(f"once with the phone page off and once with it on 127.0.0.1, while {clients} phones")
    print("(threads of `bench/bench_end_to_end --phone-clients`, each from a loopback address of")
    print("its own, on one kept-alive HTTP/1.1 connection) ask for `/api/now` with the token")
    print(f"every 200 ms for {phone_seconds} s; then 100 connections come at once, each with one")
    runs_text = "One run" if run_count == "1" else f"Medians of {run_count} runs"
    print(f"request. {runs_text} of each, off and on alternating.")
    print()
    print("| phone page | process CPU s | frames counted / read | entries / replay tool "
          "| arrival to screen, median ms | p99 ms |")
    print("|---|---|---|---|---|---|")
    for name, values in (("off", off), ("on, polled", on)):
        frames = " ".join(f"{v.get('counted_frames')}/{v.get('read')}" for v in values)
        entries = "/".join(v.get("sensor_count", "?") for v in values)
        print(f"| {name} | {figure(values, 'cpu_s'):.2f} | {frames} | {entries} / "
              f"{stream.get('sensor_count', '?')} | {figure(values, 'latency_median_ms'):.2f} | "
              f"{figure(values, 'latency_p99_ms'):.2f} |")
    print()

    server_ms = [float(v["server_poll_cpu_s"]) * 1000 / float(v["phone_requests"])
                 for v in on if float(v.get("server_poll_cpu_s", -1)) >= 0
                 and float(v.get("phone_requests", 0)) > 0]
    # The process's CPU with the page polled, less the phones' own threads, less the run with
    # the page off, per request (polls and bursts).
    per_process = []
    for page_on, page_off in zip(on, off):
        served = (float(page_on["phone_requests"]) + float(page_on["burst_many_served"])
                  + float(page_on["burst_many_waited"]) + float(page_on["burst_one_served"])
                  + float(page_on["burst_one_waited"]))
        extra = (float(page_on["cpu_s"]) - float(page_on["clients_cpu_s"])
                 - float(page_off["cpu_s"]))
        if served > 0:
            per_process.append(extra * 1000 / served)
    print("| polls answered 200 | not answered | connections opened | round trip, median ms "
          "| p99 ms | server thread CPU ms/request | process CPU ms/request (on − phones − off) |")
    print("|---|---|---|---|---|---|---|")
    print(f"| {requests:.0f} | {figure(on, 'phone_failed'):.0f} | "
          f"{figure(on, 'phone_connections'):.0f} | {figure(on, 'phone_median_ms'):.2f} | "
          f"{figure(on, 'phone_p99_ms'):.2f} | {median(server_ms):.3f} | "
          f"{median(per_process):.3f} |")
    print()
    print("The server thread's CPU is its own time on the processor while the phones poll, from")
    print("`/proc/self/task/TID/schedstat` of libmicrohttpd's thread (`MHD-single`), divided by")
    print("the polls answered. The process figure would also hold whatever the page costs the")
    print("other threads, but it is the difference of two runs of many seconds of CPU each: the")
    print("runs' own spread outweighs it, and on a virtual machine a process woken often can run")
    print("its other work cheaper (below zero, it says only that).")
    print()
    print("| 100 connections at once | served within 100 ms | waited, answered later "
          "| other status | refused or closed unanswered | latest answer ms |")
    print("|---|---|---|---|---|---|")
    for name, key in (("from 100 addresses", "burst_many"), ("from one address", "burst_one")):
        print(f"| {name} | {figure(on, key + '_served'):.0f} | {figure(on, key + '_waited'):.0f} | "
              f"{figure(on, key + '_other'):.0f} | {figure(on, key + '_refused'):.0f} | "
              f"{figure(on, key + '_slowest_ms'):.0f} |")
    print()
    print("Each column is its own median over the runs, so a row need not add up to 100.")
    print("The server serves 16 connections at once, 8 from one address, and leaves 16 more in")
    print("the system's listen queue; past that the system drops a new connection's first")
    print("packet and the client sends it again after a second. Connections past 8 from one")
    print("address are closed at once.")


main()

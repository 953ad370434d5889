#!/usr/bin/env python3
"""Compiles the Windows branches of every Qt-free source file of the program.

No Windows machine and no Qt or OpenCV built for MinGW are at hand, so each Qt-free .cpp of
the program's folders is compiled for Windows with MinGW-w64 (syntax only), against an include
folder that holds only the OpenCV, FFmpeg, libmicrohttpd and nlohmann headers. A file counts as Qt-dependent when it
or a project header it includes (directly or through other project headers) includes a Qt or
QtKeychain header; those are left out. Any error or warning fails the check.

Usage: windows_syntax_check.py <source root>
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

COMPILER = "x86_64-w64-mingw32-g++-posix"
FOLDERS = [
    "app",
    "core/activity",
    "core/automation",
    "core/capture",
    "core/common",
    "core/detection",
    "core/records",
    "core/settings",
    "core/wheel",
    "core/web",
    "platform",
    "tools",
    "windows/history",
    "windows/look",
    "windows/main",
    "windows/settings",
]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_PREFIXES = ("Q", "qt6keychain/")


def main():
    root = os.path.abspath(sys.argv[1])
    verdicts = {}

    def uses_qt(path):
        if path in verdicts:
            return verdicts[path]
        verdicts[path] = False  # an include cycle adds nothing
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for kind, name in INCLUDE.findall(text):
            if kind == "<":
                found = name.startswith(QT_PREFIXES)
            else:
                near = os.path.join(os.path.dirname(path), name)
                header = near if os.path.isfile(near) else os.path.join(root, name)
                found = os.path.isfile(header) and uses_qt(header)
            if found:
                verdicts[path] = True
                return True
        return False

    sources = sorted(
        os.path.join(folder, name)
        for folder in FOLDERS
        for name in os.listdir(os.path.join(root, folder))
        if name.endswith(".cpp"))
    checked = [s for s in sources if not uses_qt(os.path.join(root, s))]
    if not checked:
        print("no Qt-free source file found")
        return 1

    with tempfile.TemporaryDirectory() as include:
        os.symlink("/usr/include/opencv4/opencv2", os.path.join(include, "opencv2"))
        os.symlink("/usr/include/nlohmann", os.path.join(include, "nlohmann"))
        os.symlink("/usr/include/microhttpd.h", os.path.join(include, "microhttpd.h"))
        for library in ("libavcodec", "libavformat", "libavutil", "libswscale"):
            os.symlink(os.path.join("/usr/include/x86_64-linux-gnu", library),
                       os.path.join(include, library))

        def compile_for_windows(source):
            return subprocess.run(
                [COMPILER, "-fsyntax-only", "-std=c++20", "-Wall", "-Wextra", "-Wpedantic",
                 "-Werror", "-I", root, "-isystem", include, os.path.join(root, source)],
                capture_output=True, text=True)

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            results = list(pool.map(compile_for_windows, checked))
    failures = 0
    for source, result in zip(checked, results):
        print(("ok      " if result.returncode == 0 else "FAILED  ") + source)
        if result.returncode != 0:
            failures += 1
            print(result.stdout + result.stderr)
    skipped = len(sources) - len(checked)
    print(f"{len(checked)} files compiled for Windows, {failures} failed; "
          f"{skipped} files use Qt and were left out")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times lumidex with the real MediaInfo and ExifTool over real media, beside
what its tools cannot avoid doing, in one run of interleaved rounds:

  bench/lumidex.sh [--lumidex BINARY]... [--workers N] [--rounds N] [--media DIR]

The media are what scripts/make-media.sh makes (ExifTool's sample images and
clips), made once in DIR (default /var/tmp/lumidex-media). Each round runs, in
an order that rotates from round to round:
  - every lumidex given (default build/lumidex/lumidex), workers N;
  - the floor of the tools kept running (bench/lumidex_floor.c, N threads):
    MediaInfo once over each of N slices of the list, then one ExifTool kept
    running per slice, asked for each of its files; nothing parsed;
  - the floor of a tool per file: N threads, each starting MediaInfo and then
    ExifTool for each file of its slice.
The table gives each command's median, and its ratio to the first lumidex and
to the kept floor; every lumidex's documents must be byte for byte those of
the first. Peak memory is GNU time's maximum resident set of one process
(lumidex or one of the tools it waited for).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def die(message):
    print("lumidex_bench: " + message, file=sys.stderr)
    sys.exit(1)


def build_floor(folder):
    binary = os.path.join(folder, "lumidex_floor")
    subprocess.run(["gcc", "-O2", "-pthread", "-o", binary,
                    os.path.join(ROOT, "bench", "lumidex_floor.c")], check=True)
    return binary


def media_files(folder):
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "make-media.sh"), folder], check=True)
    files = []
    for base, _, names in os.walk(folder):
        files += [os.path.join(base, n) for n in names if n != ".complete"]
    return sorted(files)


def timed(argv):
    """Runs argv under GNU time; gives (seconds, peak KiB)."""
    with tempfile.NamedTemporaryFile("r") as report:
        result = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%e %M"] + argv,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            die("%s failed (%d): %s" % (argv[0], result.returncode, result.stderr.decode()))
        seconds, kib = report.read().split()
        return float(seconds), int(kib)


def warm(files):
    """This machine pages out page cache left idle for about a minute."""
    for path in files:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lumidex", action="append", help="a lumidex to time (repeat to compare)")
    p.add_argument("--workers", type=int, default=8)
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--media", default="/var/tmp/lumidex-media")
    args = p.parse_args()
    binaries = args.lumidex or [os.path.join(ROOT, "build", "lumidex", "lumidex")]
    for b in binaries:
        if not os.access(b, os.X_OK):
            die("no lumidex at " + b)

    files = media_files(args.media)
    work = tempfile.mkdtemp(prefix="lumidex-bench-")
    floor = build_floor(work)
    bin_dir = os.path.join(work, "bin")
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "make_bin_dir.sh"), bin_dir], check=True)
    mediainfo = os.path.join(bin_dir, "mediainfo.exe")
    exiftool = os.path.join(bin_dir, "probecore.exe")
    paths = os.path.join(work, "paths.txt")
    with open(paths, "w") as f:
        f.write("".join(path + "\n" for path in files))

    commands = []
    for i, b in enumerate(binaries):
        out = os.path.join(work, "out-%d.json" % i)
        report = os.path.join(work, "report-%d.json" % i)
        commands.append(("lumidex %d (%s)" % (i + 1, b),
                         [b, paths, out, bin_dir, str(args.workers), report], (out, report)))
    commands.append(("floor: tools kept running",
                     [floor, str(args.workers), mediainfo, exiftool, paths], None))
    commands.append(("floor: a tool per file",
                     [floor, "-1", str(args.workers), mediainfo, exiftool, paths], None))

    times = {label: [] for label, _, _ in commands}
    peaks = {label: 0 for label, _, _ in commands}
    documents = {}
    for round_index in range(args.rounds + 1):
        warm(files)
        order = commands[round_index % len(commands):] + commands[:round_index % len(commands)]
        for label, argv, outputs in order:
            seconds, kib = timed(argv)
            if round_index == 0:
                continue  # the first round only warms the tools up
            times[label].append(seconds)
            peaks[label] = max(peaks[label], kib)
            if outputs:
                got = tuple(open(o, "rb").read() for o in outputs)
                documents.setdefault(label, got)
                if got != documents[label]:
                    die(label + ": its documents changed from one round to the next")
    first = commands[0][0]
    for label, _, outputs in commands:
        if outputs and documents[label] != documents[first]:
            die(label + ": its documents differ from those of " + first)

    cores = os.cpu_count()
    print("lumidex over %d files, workers %d, %d rounds, %d processors" %
          (len(files), args.workers, args.rounds, cores))
    base = statistics.median(times[first])
    kept = statistics.median(times["floor: tools kept running"])
    print("%-60s %9s %10s %9s %10s" % ("command", "median s", "x lumidex1", "x floor", "peak MiB"))
    for label, _, _ in commands:
        m = statistics.median(times[label])
        print("%-60s %9.3f %10.2f %9.2f %10.1f" % (label[:60], m, m / base, m / kept,
                                                   peaks[label] / 1024))
    print("every lumidex wrote the documents of the first, byte for byte")


if __name__ == "__main__":
    main()

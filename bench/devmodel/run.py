#!/usr/bin/env python3
"""Times twinsift, its peers and two plain readers on a modelled spinning disk
and a modelled network share (bench/devmodel/devmodel.c, mounted with FUSE).

Run through bench/devmodel/run.sh, which installs what this needs first. See
README.md in this folder for the model and what the table shows, and --help
for the options.

Per set, device and round, every program gets a fresh mount of the model over
the set (so the kernel has cached nothing of it) after the set's own pages were
dropped from the page cache, and is timed alone. Twinsift's output must be the
same byte for byte in every run, and its groups must be those jdupes and rdfind
report; the two readers must read exactly the size-shared files.
"""

import argparse
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))
sys.dont_write_bytecode = True  # no __pycache__ left in the worktree
import twinsift_bench as tb  # noqa: E402  (the data sets' generator and the output checks)

MB = 10**6
SET_NAMES = ("media", "photos", "small", "long")
DEVICES = ("disk", "share")


def die(message):
    print(f"\ndevmodel-bench: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def note(message=""):
    print(message, flush=True)


# ---------------------------------------------------------------- data sets
#
# Each set mixes files of unique size with the shapes a duplicate finder must
# tell apart: true duplicates (2 or 3 copies), pairs of the same size and
# different content, and pairs of the same size whose first 4 KiB agree and
# whose tails differ (one byte changed in the middle or at the end). Sizes
# drawn at random may also collide by chance, as in real archives (the small
# set has many such).


def shaped(rng, n, draw_size):
    """(size, seed, flip) for n files: about 12% in true duplicate groups, 6% in
    same-size pairs, 6% in same-head pairs, the rest single."""
    files = []
    left = n
    dup_files = max(2, n * 12 // 100)
    while dup_files >= 2 and left >= 2:
        k = min(rng.choice((2, 2, 3)), dup_files, left)
        size, seed = draw_size(), rng.getrandbits(64)
        files += [(size, seed, -1)] * k
        dup_files -= k
        left -= k
    for _ in range(max(1, n * 3 // 100)):
        if left < 2:
            break
        size = draw_size()
        files += [(size, rng.getrandbits(64), -1), (size, rng.getrandbits(64), -1)]
        left -= 2
    for k in range(max(1, n * 3 // 100)):
        if left < 2:
            break
        size, seed = draw_size(), rng.getrandbits(64)
        if size <= 4096:
            # No tail after the first 4 KiB: the last byte differs instead.
            flip = size - 1
        else:
            flip = size // 2 if k % 2 == 0 else size - 1
        files += [(size, seed, -1), (size, seed, flip)]
        left -= 2
    files += [(draw_size(), rng.getrandbits(64), -1) for _ in range(left)]
    rng.shuffle(files)
    return files


def log_uniform(rng, lo, hi):
    return lambda: round(lo * (hi / lo) ** rng.random())


def placed(files, per_folder):
    return [(f"d{i // per_folder:03d}/f{i:05d}.bin", size, seed, flip)
            for i, (size, seed, flip) in enumerate(files)]


def set_media(rng, scale):
    return placed(shaped(rng, max(4, 300 // scale), log_uniform(rng, 1 * MB, 40 * MB)), 100)


def set_photos(rng, scale):
    return placed(shaped(rng, max(4, 3000 // scale), log_uniform(rng, MB // 10, 8 * MB)), 100)


def set_small(rng, scale):
    return placed(shaped(rng, max(4, 5000 // scale), lambda: rng.randint(1, 4096)), 100)


def set_long(rng, scale):
    """Long streams: a pair of copies of about a gigabyte, and a pair of one
    size whose first 4 KiB agree and whose halves differ, each beside a file
    of a size of its own."""
    def size(gb):
        return max(8 * MB, round(gb * 1000 * MB / scale) + rng.randrange(4096))
    copy, half = size(1.0), size(1.2)
    first, second = rng.getrandbits(64), rng.getrandbits(64)
    files = [(copy, first, -1), (copy, first, -1), (half, second, -1), (half, second, half // 2),
             (size(0.3), rng.getrandbits(64), -1)]
    rng.shuffle(files)
    return placed(files, 100)


tb.SETS.update({"media": set_media, "photos": set_photos, "small": set_small,
                "long": set_long})


def size_shared(paths):
    sizes = [os.stat(p).st_size for p in paths]
    count = {}
    for s in sizes:
        count[s] = count.get(s, 0) + 1
    shared = [s for s in sizes if count[s] > 1]
    return len(shared), sum(shared)


# ------------------------------------------------------------------ mounts


class Model:
    """One mount of the device model over a set, from start to summary."""

    def __init__(self, tools, dataset, device, mount, args, extra=()):
        self.summary = tools.tmp / "summary.json"
        self.summary.unlink(missing_ok=True)
        self.log = open(tools.tmp / "devmodel.log", "ab")
        argv = [str(tools.devmodel), "--device", device, "--source", str(dataset.data),
                "--mount", str(mount), "--summary", str(self.summary),
                "--series-ms", str(args.series_ms), "--capacity-gb", str(args.capacity_gb),
                *extra]
        self.mount = mount
        self.process = subprocess.Popen(argv, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 60
        while not os.path.ismount(mount):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                die(f"the device model did not mount (see {tools.tmp / 'devmodel.log'})")
            time.sleep(0.01)

    def close(self):
        """Unmounts, waits for the model to write its summary and returns it."""
        if self.process.poll() is None:
            for _ in range(100):
                if not os.path.ismount(self.mount):
                    break
                done = subprocess.run(["fusermount3", "-u", str(self.mount)],
                                      stderr=subprocess.DEVNULL)
                if done.returncode == 0:
                    break
                time.sleep(0.1)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        if self.summary.exists():
            return json.loads(self.summary.read_text())
        return None


# ------------------------------------------------------------- model check
#
# Before any timing, the model is checked on a few files against figures worked
# out here from its stated parameters: a mount that silently lost its 1 MiB
# readahead or its threads would still give plausible, wrong tables.


def check_model(tools, args):
    root = tools.tmp / "check"
    source, mount = root / "data", root / "mnt"
    source.mkdir(parents=True)
    mount.mkdir()
    rng = random.Random(1)
    names = [f"f{i:02d}" for i in range(32)]
    for name in names:
        (source / name).write_bytes(rng.randbytes(rng.randint(2 * MB, 3 * MB)))
    paths = [str(source / n) for n in names]
    (root / "paths.txt").write_text("".join(p + "\n" for p in paths))
    dataset = argparse.Namespace(data=source, paths=root / "paths.txt")
    layout = root / "layout.txt"

    def mounted(device, work):
        tools.chore("evict", dataset.paths)
        model = Model(tools, dataset, device, mount, args, ["--layout", str(layout)])
        try:
            started = time.perf_counter()
            work()
            wall = time.perf_counter() - started
        finally:
            summary = model.close()
        if summary is None:
            die("model check: the model wrote no summary")
        return summary, wall

    def read_whole(name):
        with open(mount / name, "rb", buffering=0) as f:
            while f.read(MB):
                pass

    def read_all():
        # Opened first and released together, so the reads meet in the device
        # however slowly this loaded machine starts threads.
        files = [open(mount / n, "rb", buffering=0) for n in names]
        start = threading.Barrier(len(files))

        def read_file(f):
            start.wait()
            while f.read(MB):
                pass

        threads = [threading.Thread(target=read_file, args=(f,)) for f in files]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for f in files:
            f.close()

    def expect(what, ok):
        if not ok:
            die(f"model check: {what}")

    # One file alone on the disk: the inode-table chunk at 0, a positioning to
    # the file, then nothing but transfer.
    summary, wall = mounted("disk", lambda: read_whole(names[0]))
    places = {p[3]: (int(p[0]), int(p[1]), int(p[2])) for p in
              (line.split(maxsplit=3) for line in layout.read_text().splitlines())}
    offset, size, ino = places[names[0]]
    rate, turn, track = 160e6, 60 / 7200, 160e6 * 60 / 7200
    data = -(-size // 4096) * 4096
    gap = offset - 128 * 1024
    position = gap / rate if gap < track else (
        1e-3 + 15e-3 * math.sqrt(gap / (args.capacity_gb * 1e9)) + turn / 2)
    busy = (128 * 1024 + data) / rate + position
    expect(f"kernel readahead {summary['kernel_readahead_kib']} KiB, not 1024",
           summary["kernel_readahead_kib"] == 1024)
    expect(f"{summary['data_bytes']} bytes charged for a file of {size}",
           summary["data_bytes"] == data)
    expect(f"{summary['data_requests']} requests for {size} bytes: reads are not 1 MiB",
           summary["data_requests"] <= -(-size // MB) + 1)
    # The kernel sends a read and its readahead together, and now and then the
    # later one reaches the head first: the earlier one then costs up to a turn.
    expect(f"busy {summary['busy_s']:.4f} s reading one file, {busy:.4f} s expected",
           busy - 1e-3 < summary["busy_s"] < busy + 2 * turn + 1e-3)
    expect(f"wall {wall:.3f} s shorter than busy {busy:.3f} s: requests do not wait",
           wall >= busy * 0.95)

    # All files at once: 32 readers keep about 32 requests in the device,
    # and the place of each file is visible through the mount.
    def read_all_and_look():
        read_all()
        for name in names:
            offset, _, ino = places[name]
            expect(f"st_ino of {name} not passed through", os.stat(mount / name).st_ino == ino)
            expect(f"user.devmodel.offset of {name} not its place",
                   os.getxattr(mount / name, "user.devmodel.offset") == str(offset).encode())

    summary, _ = mounted("disk", read_all_and_look)
    expect(f"at most {summary['in_flight']['max']} requests in flight from 32 readers",
           summary["in_flight"]["max"] >= 24)

    # The share: with 32 readers the link is busy all the time. (Opens queue
    # behind the bulk on the link, so the readers start staggered here.)
    summary, _ = mounted("share", read_all)
    link = summary["data_bytes"] / 110e6
    expect(f"share busy {summary['busy_s']:.3f} s for {link:.3f} s of transfer",
           link <= summary["busy_s"] <= link * 1.1 + 0.01)
    shutil.rmtree(root)
    note("model check passed: readahead, threads, layout and the charged times as stated")


# ------------------------------------------------------------------ programs


class Program:
    def __init__(self, label, argv, check):
        self.label, self.argv, self.check = label, argv, check
        self.runs = []  # (wall seconds, summary) per round


def make_programs(binaries, tools, mount, mount_paths, expected, state, peers=True):
    def check_twinsift(out, err):
        if err:
            die(f"twinsift wrote to standard error: {err[:500]!r}")
        if state.get("reference") is None:
            state["reference"] = out
            state["groups"] = tb.twinsift_groups(out)
        elif out != state["reference"]:
            die("twinsift's output differs from its first output of this set")

    def check_peer(label, parse):
        # The first round starts with twinsift, so its groups are known here.
        def check(out, _err):
            got = parse(out)
            if got != state["groups"]:
                die(tb.describe_difference(label, got, state["groups"]))
        return check

    def check_reader(label):
        def check(out, _err):
            files, _, read = out.decode().split()[:3]
            if (int(files), int(read)) != expected:
                die(f"{label} read {files} files, {read} bytes; the set has {expected[0]} "
                    f"size-shared files of {expected[1]} bytes")
        return check

    results = tools.tmp / "results.txt"
    programs = [Program(label, [binary, str(mount_paths)], check_twinsift)
                for label, binary in binaries]
    if peers:
        programs += [
            Program("jdupes -Q", ["jdupes", "-r", "-q", "-Q", str(mount)],
                    check_peer("jdupes -Q", tb.jdupes_groups)),
            # rdfind writes results.txt into its working folder, the scratch one.
            Program("rdfind", ["rdfind", "-dryrun", "true", str(mount)],
                    check_peer("rdfind", lambda _out: tb.rdfind_groups(results))),
        ]
    return programs + [
        Program("1-at-a-time phys", [str(tools.floor), "-j", "1", "physical", str(mount_paths)],
                check_reader("the physical-order reader")),
        Program("32-deep", [str(tools.floor), "-j", "32", "read", str(mount_paths)],
                check_reader("the 32-deep reader")),
    ]


def run_program(program, tools, dataset, device, mount, args):
    tools.chore("evict", dataset.paths)
    (tools.tmp / "results.txt").unlink(missing_ok=True)
    model = Model(tools, dataset, device, mount, args)
    out, err = tools.tmp / "stdout", tools.tmp / "stderr"
    try:
        with open(out, "wb") as o, open(err, "wb") as e:
            started = time.perf_counter()
            done = subprocess.run(program.argv, stdout=o, stderr=e, cwd=tools.tmp)
            wall = time.perf_counter() - started
    finally:
        summary = model.close()
    if done.returncode != 0:
        die(f"{program.label} exited with {done.returncode}: {' '.join(program.argv)}\n"
            + err.read_text(errors="replace")[-2000:])
    if summary is None:
        die(f"the device model wrote no summary for {program.label}")
    program.check(out.read_bytes(), err.read_bytes())
    program.runs.append((wall, summary))


# ------------------------------------------------------------------ report


def med(values):
    return statistics.median(values) if values else 0.0


def timeline(series, columns=16):
    """The mean number in flight over `columns` equal parts of the run."""
    if not series:
        return ""
    parts = []
    for k in range(columns):
        a = k * len(series) // columns
        b = max(a + 1, (k + 1) * len(series) // columns)
        chunk = series[a:min(b, len(series))]
        parts.append(sum(chunk) / len(chunk) if chunk else 0.0)
    return " ".join(f"{p:4.1f}" for p in parts)


def report(dataset, device, programs, rounds):
    reference = next(p for p in programs if p.label.startswith("1-at-a-time"))
    ref_busy = med([s["busy_s"] for _, s in reference.runs])
    ref_wall = med([w for w, _ in reference.runs])
    rows = [f"\n== {dataset.name} on the {device}: {dataset.files:,} files, "
            f"{dataset.bytes / 1e9:.2f} GB; size-shared {dataset.shared_files:,} files, "
            f"{dataset.shared_bytes / 1e9:.3f} GB; median of {rounds} rounds ==",
            f"{'':17} {'busy s':>8} {'x phys':>6} {'wall s':>8} {'x phys':>6} {'requests':>8} "
            f"{'MB moved':>8} {'seeks':>6} {'seek GB':>8} {'in flight':>9} {'max':>4}"]
    lines = []
    table = []
    for p in programs:
        busy = med([s["busy_s"] for _, s in p.runs])
        wall = med([w for w, _ in p.runs])
        requests = med([s["requests"] for _, s in p.runs])
        moved = med([(s["data_bytes"] + s["meta_bytes"]) / MB for _, s in p.runs])
        seeks = med([s.get("seeks", 0) for _, s in p.runs])
        seek_gb = med([s.get("seek_distance_bytes", 0) / 1e9 for _, s in p.runs])
        in_flight = med([s["in_flight"]["mean_while_busy"] for _, s in p.runs])
        peak = med([s["in_flight"]["max"] for _, s in p.runs])
        seeks_text = f"{seeks:6.0f} {seek_gb:8.2f}" if device == "disk" else f"{'-':>6} {'-':>8}"
        rows.append(f"{p.label:17} {busy:8.2f} {busy / ref_busy:6.2f} {wall:8.2f} "
                    f"{wall / ref_wall:6.2f} {requests:8.0f} {moved:8.0f} {seeks_text} "
                    f"{in_flight:9.1f} {peak:4.0f}")
        # The timeline of the round whose busy time is the median.
        runs = sorted(p.runs, key=lambda r: r[1]["busy_s"])
        lines.append(f"  {p.label:17} {timeline(runs[len(runs) // 2][1]['series'])}")
        table.append({"program": p.label, "busy_s": busy, "wall_s": wall,
                      "busy_x_phys": busy / ref_busy, "wall_x_phys": wall / ref_wall,
                      "requests": requests, "mb_moved": moved, "seeks": seeks,
                      "seek_gb": seek_gb, "mean_in_flight": in_flight, "max_in_flight": peak,
                      "runs": [{"wall_s": w, "summary": s} for w, s in p.runs]})
    for row in rows:
        note(row)
    note("requests in flight over each run, in 16 equal parts (median round):")
    for line in lines:
        note(line)
    return table


# -------------------------------------------------------------------- main


def parse_args():
    p = argparse.ArgumentParser(
        description="Times twinsift, jdupes -Q, rdfind and two plain readers on a modelled "
                    "7200 rpm disk and a modelled gigabit share.",
        epilog="A quick run (about 3 minutes): bench/devmodel/run.sh --scale 5")
    p.add_argument("--twinsift", metavar="BINARY", action="append",
                   help="the twinsift to time (default: build/twinsift/twinsift, built when "
                        "missing); give it twice to compare two builds in the same rounds")
    p.add_argument("--no-peers", action="store_true",
                   help="leave out jdupes and rdfind (twinsift's groups are then checked only "
                        "against its own first output)")
    p.add_argument("--sets", default=",".join(SET_NAMES),
                   help=f"comma-separated subset of {','.join(SET_NAMES)} (default: all)")
    p.add_argument("--devices", default=",".join(DEVICES),
                   help="comma-separated subset of disk,share (default: both)")
    p.add_argument("--rounds", type=int, default=2, help="rounds per set and device (default 2)")
    p.add_argument("--scale", type=int, default=1,
                   help="divide every set's file count by this (default 1)")
    p.add_argument("--root", default="/var/tmp/twinsift-devmodel",
                   help="folder of the data sets, the mount point and the results "
                        "(default /var/tmp/twinsift-devmodel)")
    p.add_argument("--seed", type=int, default=11, help="generator seed (default 11)")
    p.add_argument("--capacity-gb", type=float, default=1000,
                   help="the modelled disk's size, which the seek curve spans (default 1000)")
    p.add_argument("--series-ms", type=float, default=100,
                   help="resolution of the in-flight series (default 100 ms)")
    args = p.parse_args()
    args.sets = args.sets.split(",")
    args.devices = args.devices.split(",")
    for name in args.sets:
        if name not in SET_NAMES:
            p.error(f"unknown set {name!r}")
    for name in args.devices:
        if name not in DEVICES:
            p.error(f"unknown device {name!r}")
    if args.rounds < 1 or args.scale < 1:
        p.error("rounds and scale must be at least 1")
    return args


def main():
    args = parse_args()
    root = Path(args.root).resolve()
    if root == REPO or REPO in root.parents:
        sys.exit("devmodel-bench: --root must lie outside the repository")
    root.mkdir(parents=True, exist_ok=True)
    binaries = tb.twinsift_binaries(args.twinsift, "devmodel-bench")
    mount = root / "mnt"
    mount.mkdir(exist_ok=True)
    if os.path.ismount(mount):
        die(f"{mount} is mounted already: is another run going on?")

    tools = tb.Tools(root, 2)
    tools.devmodel = tools.tmp / "devmodel"
    cflags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.split()
    subprocess.run([os.environ.get("CC", "cc"), "-O2", "-pthread", "-Wall", "-Wextra", "-o",
                    str(tools.devmodel), str(HERE / "devmodel.c"), *cflags, "-lm"], check=True)
    started = time.monotonic()
    results = {"twinsift": dict(binaries), "scale": args.scale, "rounds": args.rounds, "sets": {}}
    try:
        check_model(tools, args)
        for name in args.sets:
            dataset = tb.DataSet(root, name, args.scale, args.seed)
            dataset.ensure(str(tools.fill))
            listed = dataset.paths.read_text().splitlines()
            dataset.shared_files, dataset.shared_bytes = size_shared(listed)
            prefix = str(dataset.data)
            mount_paths = tools.tmp / f"{name}-paths.txt"
            mount_paths.write_text("".join(str(mount) + line[len(prefix):] + "\n"
                                           for line in listed))
            state = {}
            for device in args.devices:
                programs = make_programs(binaries, tools, mount, mount_paths,
                                         (dataset.shared_files, dataset.shared_bytes), state,
                                         peers=not args.no_peers)
                note(f"\n{name} on the {device}: {args.rounds} rounds of {len(programs)} programs"
                     f" (load average {os.getloadavg()[0]:.1f})")
                for round_index in range(args.rounds):
                    k = round_index % len(programs)
                    for program in programs[k:] + programs[:k]:
                        run_program(program, tools, dataset, device, mount, args)
                        print(".", end="", flush=True)
                print()
                results["sets"].setdefault(name, {})[device] = report(
                    dataset, device, programs, args.rounds)
    finally:
        if os.path.ismount(mount):
            subprocess.run(["fusermount3", "-u", str(mount)], stderr=subprocess.DEVNULL)
        tools.close()
    stamp = time.strftime("%Y%m%d-%H%M%S")
    out = root / f"results-{stamp}.json"
    out.write_text(json.dumps(results, indent=1) + "\n")
    peers = "" if args.no_peers else ", its groups those of jdupes -Q and rdfind"
    note(f"\nChecks passed: twinsift's output the same in every run{peers}, both readers "
         f"reading exactly the size-shared files.")
    note(f"Every run's summary: {out}; {time.monotonic() - started:.0f} s in all.")


if __name__ == "__main__":
    main()

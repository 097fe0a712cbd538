#!/usr/bin/env python3
"""Times twinsift against jdupes, rdfind and two floors on generated data sets.

Run through bench/twinsift.sh, which installs what this needs first. See
--help for the options and README.md (Benchmarks) for what the table shows.

Per data set: the data is read once (warm page cache), one untimed round
checks every command and levels the field, then timed rounds run every
command once each, in an order rotated from round to round, with the data
read again before each round (this machine pages out page cache left idle).
Every twinsift output must equal the first one byte for byte, and its groups
must equal those jdupes and rdfind report. The cold mode drops the data
set's own pages before each timed run, nothing else.
"""

import argparse
import hashlib
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BENCH = REPO / "bench"
# Bump when a set's contents change, so existing sets are made anew.
GENERATOR_VERSION = 1
MIB = 1 << 20
SET_NAMES = ("mixed", "same-size", "large", "many-small")

# Speed goals for the twinsift run without a cache: its median over the
# fastest peer's.
PEER_GOALS = {"mixed": 0.4, "same-size": 0.6, "large": 0.4, "many-small": 0.45}
# The warm-cache rerun over the stat floor, on this set. The floor stats on
# STAT_THREADS whatever --threads says, as the goal was set against that.
WARM_GOAL = ("many-small", 1.3)
STAT_THREADS = 2
# Peak resident bytes per listed path, with a cache entry for each, for the
# run that writes the cache and the rerun that reads it; and for the rerun
# also what it holds beyond the paths file's own text, which every run must
# keep whole.
MEMORY_RUNS = ("first run, writes the cache", "rerun with that cache")
MEMORY_GOAL = 300
BEYOND_TEXT_GOAL = ("rerun with that cache", 150)


def die(message):
    print(f"\ntwinsift-bench: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def note(message):
    print(message, flush=True)


# ---------------------------------------------------------------- data sets
#
# A set is a list of files (relative path, size, seed, flip): files with the
# same seed and size have the same bytes, flip >= 0 changes one byte of a
# twin. Counts are divided by the scale; the large set, which has few files,
# divides its sizes instead.


def multiplicities(rng, files, in_groups):
    """Copies per distinct content: groups of 2 to 4 holding `in_groups` files, singles after."""
    counts = []
    left = in_groups
    while left >= 2:
        k = min(rng.choice((2, 2, 2, 3, 4)), left)
        if left - k == 1:
            k = left if k < 4 else k - 1
        counts.append(k)
        left -= k
    counts += [1] * (files - sum(counts))
    return counts


def lognormal_sizes(rng, copies, total, cap, sigma=2.0):
    """Log-normal sizes in [1, cap], one per distinct content, that with their copies
    come closest to total bytes."""
    z = [rng.gauss(0.0, 1.0) for _ in copies]

    def sizes(mu):
        return [max(1, min(cap, round(math.exp(mu + sigma * x)))) for x in z]

    lo, hi = 0.0, math.log(cap)
    for _ in range(50):
        mid = (lo + hi) / 2
        weighed = sum(s * c for s, c in zip(sizes(mid), copies))
        lo, hi = (mid, hi) if weighed < total else (lo, mid)
    return sizes(lo)


def spread(rng, contents, folder_count, name_of):
    """Expands (size, seed, copies) into files shuffled over the folders."""
    files = [(size, seed, -1) for size, seed, copies in contents for _ in range(copies)]
    rng.shuffle(files)
    return [(name_of(i % folder_count, i), size, seed, flip)
            for i, (size, seed, flip) in enumerate(files)]


def seeds(rng, n):
    return [rng.getrandbits(64) for _ in range(n)]


def two_level(folder, i):
    return f"d{folder // 10:03d}/e{folder % 10}/f{i:07d}.bin"


def set_mixed(rng, scale):
    n = 20000 // scale
    counts = multiplicities(rng, n, n // 4)
    sizes = lognormal_sizes(rng, counts, 1.85e9 * n / 20000, 8 * 10**6)
    contents = list(zip(sizes, seeds(rng, len(counts)), counts))
    return spread(rng, contents, max(1, n // 100), two_level)


def set_same_size(rng, scale):
    n = 5000 // scale
    pairs = max(1, 50 // scale)
    counts = [2] * pairs + [1] * (n - 2 * pairs)
    contents = [(256 * 1024, s, c) for s, c in zip(seeds(rng, len(counts)), counts)]
    return spread(rng, contents, max(1, n // 100), two_level)


def set_large(rng, scale):
    lo, hi, exact = 60 * 10**6 // scale, 97 * 10**6 // scale, 64 * MIB // scale
    free_sizes = [s for s in rng.sample(range(lo, hi + 1), 6 + 4 + 8 + 1) if s != exact][:18]
    pair_sizes, near_sizes, single_sizes = free_sizes[:6], free_sizes[6:10], free_sizes[10:]
    files = []
    for seed in seeds(rng, 12):
        files.append((exact, seed, -1))
    for size, seed in zip(pair_sizes, seeds(rng, 6)):
        files += [(size, seed, -1), (size, seed, -1)]
    # Near twins: one byte changed in the middle (two pairs) or the last byte.
    for k, (size, seed) in enumerate(zip(near_sizes, seeds(rng, 4))):
        files += [(size, seed, -1), (size, seed, size // 2 if k < 2 else size - 1)]
    for size, seed in zip(single_sizes, seeds(rng, 8)):
        files.append((size, seed, -1))
    rng.shuffle(files)
    return [(f"big/f{i:02d}.bin", size, seed, flip) for i, (size, seed, flip) in enumerate(files)]


def set_many_small(rng, scale):
    n = 200000 // scale
    counts = multiplicities(rng, n, n // 4)
    contents = [(rng.randint(1, 4096), s, c) for s, c in zip(seeds(rng, len(counts)), counts)]
    return spread(rng, contents, max(1, 2000 // scale), two_level)


def set_memory(rng, scale):
    n = 1000000 // scale
    # Paths of about 60 bytes under the default folder, the length the memory
    # goal assumes.
    contents = [(rng.randint(1, 64), s, 1) for s in seeds(rng, n)]
    return spread(rng, contents, max(1, 10000 // scale),
                  lambda folder, i: f"dir{folder:05d}/file-{i:07d}.bin")


SETS = {"mixed": set_mixed, "same-size": set_same_size, "large": set_large,
        "many-small": set_many_small, "memory": set_memory}


class DataSet:
    def __init__(self, root, name, scale, seed):
        self.name = name
        self.dir = root / (name if scale == 1 else f"{name}-scale{scale}")
        self.data = self.dir / "data"
        self.paths = self.dir / "paths.txt"
        self.stamp = self.dir / "stamp.json"
        self.identity = {"generator": GENERATOR_VERSION, "set": name, "scale": scale, "seed": seed}
        self.scale = scale
        self.seed = seed

    def ensure(self, fill):
        if self.stamp.exists() and self.paths.exists():
            stamp = json.loads(self.stamp.read_text())
            if stamp.get("identity") == self.identity:
                self.files, self.bytes = stamp["files"], stamp["bytes"]
                return
        if self.dir.exists():
            shutil.rmtree(self.dir)
        rng = random.Random(f"{self.seed}/{self.name}")
        files = SETS[self.name](rng, self.scale)
        self.files, self.bytes = len(files), sum(f[1] for f in files)
        note(f"generating {self.name}: {self.files:,} files, {self.bytes / 1e9:.2f} GB "
             f"in {self.data}")
        started = time.monotonic()
        for folder in sorted({os.path.dirname(f[0]) for f in files}):
            (self.data / folder).mkdir(parents=True, exist_ok=True)
        manifest = "".join(f"{size} {seed} {flip} {self.data / rel}\n"
                           for rel, size, seed, flip in files)
        subprocess.run([fill], input=manifest.encode(), check=True)
        with open(self.paths, "wb") as out:
            subprocess.run(["find", str(self.data), "-type", "f"], stdout=out, check=True)
        listed = self.paths.read_bytes().count(b"\n")
        if listed != self.files:
            die(f"{self.paths} lists {listed} files, {self.files} were written")
        self.stamp.write_text(json.dumps(
            {"identity": self.identity, "files": self.files, "bytes": self.bytes}) + "\n")
        note(f"  done in {time.monotonic() - started:.0f} s")


# ------------------------------------------------------------ running tools


class Tools:
    """The compiled helpers and a scratch folder for outputs, caches and rdfind."""

    def __init__(self, root, threads):
        self.tmp = Path(tempfile.mkdtemp(prefix="run-", dir=root))
        self.floor = self.tmp / "floor"
        self.fill = self.tmp / "fill"
        cc = os.environ.get("CC", "cc")
        for program, source in ((self.floor, "floor.c"), (self.fill, "fill.c")):
            subprocess.run([cc, "-O2", "-pthread", "-Wall", "-Wextra", "-o", str(program),
                            str(BENCH / source)], check=True)
        self.threads = str(threads)

    def floor_cmd(self, mode, paths, threads=None):
        return [str(self.floor), "-j", str(threads or self.threads), mode, str(paths)]

    def chore(self, mode, paths):
        """An untimed page-cache chore; returns what the helper printed."""
        done = subprocess.run(self.floor_cmd(mode, paths), stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            die(f"floor {mode} {paths} failed")
        return done.stdout.strip()

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class Command:
    """One row of the table: what to run, what to do before it, how to check it.
    kind is "twinsift", "peer" or "floor"; against names the floor row a twinsift
    row is compared with; cold rows are also timed in the cold mode."""

    def __init__(self, label, argv, kind, against=None, prepare=None, check=None, cold=False):
        self.label, self.argv, self.kind, self.against = label, argv, kind, against
        self.prepare, self.check, self.cold = prepare, check, cold
        self.times, self.cold_times = [], []


def run_once(command, tools):
    if command.prepare:
        command.prepare()
    out, err = tools.tmp / "stdout", tools.tmp / "stderr"
    with open(out, "wb") as o, open(err, "wb") as e:
        started = time.perf_counter()
        done = subprocess.run(command.argv, stdout=o, stderr=e, cwd=tools.tmp)
        elapsed = time.perf_counter() - started
    if done.returncode != 0:
        die(f"{command.label} exited with {done.returncode}: {' '.join(command.argv)}\n"
            + err.read_text(errors="replace")[-2000:])
    if command.check:
        command.check(out.read_bytes(), err.read_bytes())
    return elapsed


def twinsift_groups(document):
    try:
        return {frozenset(g["paths"]) for g in json.loads(document)["groups"]}
    except (ValueError, KeyError, TypeError) as e:
        die(f"twinsift printed no groups document ({e}): {document[:200]!r}")


def jdupes_groups(output):
    groups = set()
    for block in output.decode().split("\n\n"):
        paths = [line for line in block.split("\n") if line]
        if paths:
            groups.add(frozenset(paths))
    return groups


def rdfind_groups(results):
    """Groups from rdfind's results file: each group's rows share one id, up to its sign."""
    by_id = {}
    for line in results.read_text().splitlines():
        if line.startswith("#"):
            continue
        fields = line.split(" ", 7)
        by_id.setdefault(abs(int(fields[1])), []).append(fields[7])
    return {frozenset(paths) for paths in by_id.values()}


def describe_difference(label, got, want):
    missing, extra = want - got, got - want
    lines = [f"{label} groups differ from twinsift's: {len(missing)} of twinsift's groups "
             f"missing, {len(extra)} others"]
    for g in list(missing)[:3]:
        lines.append("  twinsift only: " + " | ".join(sorted(g)))
    for g in list(extra)[:3]:
        lines.append(f"  {label} only: " + " | ".join(sorted(g)))
    return "\n".join(lines)


def make_commands(dataset, binaries, tools, state):
    """The rows for one set. state["reference"] holds twinsift's first document."""
    paths, data = str(dataset.paths), str(dataset.data)

    def check_twinsift(label):
        def check(out, err):
            if err:
                die(f"{label} wrote to standard error: {err[:500]!r}")
            if state.get("reference") is None:
                state["reference"] = out
                state["groups"] = twinsift_groups(out)
            elif out != state["reference"]:
                (dataset.dir / "first-output.json").write_bytes(state["reference"])
                (dataset.dir / "differing-output.json").write_bytes(out)
                die(f"{label}: output differs from the first twinsift output on {dataset.name} "
                    f"(both kept in {dataset.dir})")
        return check

    def check_peer(label, parse):
        def check(out, _err):
            got = parse(out)
            if got != state["groups"]:
                die(describe_difference(label, got, state["groups"]))
        return check

    commands = []
    for label, binary in binaries:
        new_cache = tools.tmp / f"{label}-new.json"
        warm_cache = tools.tmp / f"{label}-warm.json"
        commands += [
            Command(f"{label} no cache", [binary, paths], "twinsift", "read floor",
                    check=check_twinsift(f"{label} no cache"), cold=True),
            Command(f"{label} new cache", [binary, paths, str(new_cache)], "twinsift",
                    "read floor", prepare=lambda c=new_cache: c.unlink(missing_ok=True),
                    check=check_twinsift(f"{label} new cache")),
            Command(f"{label} warm rerun", [binary, paths, str(warm_cache)], "twinsift",
                    "stat floor", check=check_twinsift(f"{label} warm rerun")),
        ]
    rdfind_results = tools.tmp / "results.txt"
    commands += [
        Command("jdupes -r -q -Q", ["jdupes", "-r", "-q", "-Q", data], "peer",
                check=check_peer("jdupes -Q", jdupes_groups), cold=True),
        Command("jdupes -r -q", ["jdupes", "-r", "-q", data], "peer",
                check=check_peer("jdupes", jdupes_groups), cold=True),
        # rdfind writes its results.txt into the working folder: the scratch one.
        Command("rdfind -dryrun true", ["rdfind", "-dryrun", "true", data], "peer",
                prepare=lambda: rdfind_results.unlink(missing_ok=True),
                check=check_peer("rdfind", lambda _out: rdfind_groups(rdfind_results)),
                cold=True),
        Command("read floor", tools.floor_cmd("read", dataset.paths), "floor", cold=True),
        Command("stat floor", tools.floor_cmd("stat", dataset.paths, STAT_THREADS), "floor"),
    ]
    return commands


def prime_warm_caches(tools, commands):
    """The warm rerun's cache comes from an earlier run of the same binary."""
    for command in commands:
        if command.label.endswith("warm rerun"):
            Path(command.argv[2]).unlink(missing_ok=True)
            run_once(command, tools)


def rotated(commands, round_index):
    k = round_index % len(commands)
    return commands[k:] + commands[:k]


def bench_set(dataset, binaries, tools, args):
    state = {}
    commands = make_commands(dataset, binaries, tools, state)
    note(f"\n{dataset.name}: reading the data, then 1 untimed and {args.rounds} timed rounds"
         f" (load average {os.getloadavg()[0]:.1f})")
    tools.chore("warm", dataset.paths)
    shared = subprocess.run(tools.floor_cmd("read", dataset.paths), stdout=subprocess.PIPE,
                            text=True, check=True).stdout.split()
    dataset.shared_files, dataset.shared_bytes = int(shared[0]), int(shared[2])
    # The first twinsift run is the reference every later one must equal.
    prime_warm_caches(tools, commands)
    for round_index in range(args.rounds + 1):
        tools.chore("warm", dataset.paths)
        for command in rotated(commands, round_index):
            elapsed = run_once(command, tools)
            if round_index > 0:
                command.times.append(elapsed)
        print("." if round_index else "o", end="", flush=True)
    print()
    if args.cold:
        worst = 0.0
        cold = [c for c in commands if c.cold]
        for round_index in range(args.cold_rounds):
            for command in rotated(cold, round_index):
                resident, _, pages = tools.chore("evict", dataset.paths).split()[:3]
                worst = max(worst, int(resident) / max(1, int(pages)))
                command.cold_times.append(run_once(command, tools))
            print("c", end="", flush=True)
        print()
        dataset.cold_resident = worst
    dataset.load_after = os.getloadavg()[0]
    listed = subprocess.run(["find", str(dataset.data), "-type", "f"], stdout=subprocess.PIPE,
                            check=True).stdout
    if listed != dataset.paths.read_bytes():
        die(f"the files under {dataset.data} changed during the runs")
    return commands


# ------------------------------------------------------------------ report


def median(times):
    return statistics.median(times) if times else None


def table(dataset, commands, cold):
    """The rows of one table and the goals they were held to."""
    rows, results = [], []
    pick = (lambda c: c.cold_times) if cold else (lambda c: c.times)
    timed = [c for c in commands if pick(c)]
    fastest_peer = min(median(pick(c)) for c in timed if c.kind == "peer")
    floors = {c.label: median(pick(c)) for c in timed if c.kind == "floor"}
    rows.append(f"{'':22} {'median s':>9} {'range s':>15} {'x peer':>7} {'x floor':>9}  "
                f"{'goal':<16}")
    for c in timed:
        times = pick(c)
        m = median(times)
        floor = floors.get(c.against)
        x_floor = f"{m / floor:7.2f} {c.against[0]}" if floor else ""
        goal, verdict = "", ""
        if not cold and c.label.endswith("no cache") and dataset.name in PEER_GOALS:
            limit = PEER_GOALS[dataset.name]
            goal, ok = f"<= {limit:.2f} x peer", m / fastest_peer <= limit
            verdict = "met" if ok else "NOT MET"
            results.append((f"{dataset.name}: {c.label} {m / fastest_peer:.2f} x peer", goal, ok))
        elif not cold and c.label.endswith("warm rerun") and dataset.name == WARM_GOAL[0]:
            limit = WARM_GOAL[1]
            goal, ok = f"<= {limit:.2f} x stat", m / floor <= limit
            verdict = "met" if ok else "NOT MET"
            results.append((f"{dataset.name}: {c.label} {m / floor:.2f} x stat floor", goal, ok))
        star = "*" if c.kind == "peer" and m == fastest_peer else " "
        rows.append(f"{c.label:22} {m:9.3f} {min(times):7.3f}-{max(times):<7.3f} "
                    f"{m / fastest_peer:6.2f}{star} {x_floor:>9}  {goal:<16} {verdict}")
    return rows, results


def print_set(dataset, commands, args):
    scale_note = f", scale 1/{args.scale} (goals are for scale 1)" if args.scale > 1 else ""
    note(f"\n== {dataset.name}: {dataset.files:,} files, {dataset.bytes / 1e9:.2f} GB; "
         f"size-shared {dataset.shared_files:,} files, {dataset.shared_bytes / 1e9:.2f} GB"
         f"{scale_note} ==")
    rows, results = table(dataset, commands, False)
    note(f"warm page cache, median of {args.rounds} interleaved rounds; load average "
         f"{dataset.load_after:.1f} after")
    for row in rows:
        note(row)
    if args.cold:
        rows, _ = table(dataset, commands, True)
        note(f"cold: the set's pages dropped before each run (at most "
             f"{dataset.cold_resident:.1%} still resident), median of {args.cold_rounds} rounds")
        if dataset.cold_resident > 0.05:
            note("WARNING: the pages were not dropped: these runs were not cold")
        for row in rows:
            note(row)
    return results


# ------------------------------------------------------------------ memory


def bench_memory(dataset, binaries, tools):
    note(f"\nmemory: {dataset.files:,} listed paths (mean length "
         f"{dataset.paths.stat().st_size / dataset.files - 1:.0f} bytes), each with a cache entry")
    results = []
    reference = None
    for label, binary in binaries:
        cache = tools.tmp / f"{label}-memory.json"
        cache.unlink(missing_ok=True)
        for run in MEMORY_RUNS:
            tools.chore("warm", dataset.paths)
            out, used = tools.tmp / "stdout", tools.tmp / "time"
            argv = ["/usr/bin/time", "-f", "%M %e", "-o", str(used), binary, str(dataset.paths),
                    str(cache)]
            with open(out, "wb") as o:
                done = subprocess.run(argv, stdout=o)
            if done.returncode != 0:
                die(f"{label} exited with {done.returncode} on the memory set")
            if reference is None:
                reference = out.read_bytes()
            elif out.read_bytes() != reference:
                die(f"{label} {run}: output differs from the first run on the memory set")
            kib, seconds = used.read_text().split()[-2:]
            per_path = int(kib) * 1024 / dataset.files
            beyond = (int(kib) * 1024 - dataset.paths.stat().st_size) / dataset.files
            ok = per_path <= MEMORY_GOAL
            note(f"{label} {run:30} peak {int(kib) / 1024:7.1f} MiB = {per_path:6.0f} B/path "
                 f"({beyond:.0f} beyond the list's text), {float(seconds):6.2f} s   "
                 f"goal <= {MEMORY_GOAL} B/path {'met' if ok else 'NOT MET'}")
            results.append((f"memory: {label} {run} {per_path:.0f} B/path",
                            f"<= {MEMORY_GOAL} B/path", ok))
            if run == BEYOND_TEXT_GOAL[0]:
                ok = beyond <= BEYOND_TEXT_GOAL[1]
                results.append((f"memory: {label} {run} {beyond:.0f} B/path beyond the list's text",
                                f"<= {BEYOND_TEXT_GOAL[1]} B/path", ok))
    return results


# -------------------------------------------------------------------- main


def twinsift_binaries(given, program):
    """(label, path) of each twinsift binary given (default_binary() when none),
    each noted with its digest; `program` names the caller in an error."""
    paths = given or [str(default_binary())]
    binaries = []
    for i, path in enumerate(paths):
        path = Path(path).resolve()
        if not os.access(path, os.X_OK):
            sys.exit(f"{program}: {path} is not an executable")
        label = "twinsift" if len(paths) == 1 else f"twinsift[{i + 1}]"
        digest = hashlib.sha256(path.read_bytes()).hexdigest()[:12]
        note(f"{label}: {path} (sha256 {digest}…)")
        binaries.append((label, str(path)))
    return binaries


def default_binary():
    binary = REPO / "build/twinsift/twinsift"
    if not binary.exists():
        # A configured build/ keeps its own choice of tests; only a fresh one
        # is configured here, without them.
        if (REPO / "build/CMakeCache.txt").exists():
            subprocess.run(["cmake", "--build", "build", "-j2", "--target", "twinsift"],
                           cwd=REPO, check=True)
        else:
            subprocess.run(["bash", "scripts/build.sh", "-DBUILD_TESTING=OFF"], cwd=REPO,
                           check=True)
    return binary


def parse_args():
    p = argparse.ArgumentParser(
        description="Times twinsift against jdupes, rdfind and a read and a stat floor.",
        epilog="Example, a minute's iteration: bench/twinsift.sh --sets same-size --scale 10 "
               "--rounds 3")
    p.add_argument("--twinsift", action="append", metavar="BINARY",
                   help="twinsift binary; give it twice to compare two builds in the same "
                        "rounds (default: build/twinsift/twinsift, built when missing)")
    p.add_argument("--sets", default=",".join(SET_NAMES),
                   help=f"comma-separated subset of {','.join(SET_NAMES)} (default: all); "
                        "'none' for the memory case alone")
    p.add_argument("--rounds", type=int, default=5, help="timed warm rounds (default 5)")
    p.add_argument("--cold", action="store_true",
                   help="also time cold runs: the set's own pages dropped before each run")
    p.add_argument("--cold-rounds", type=int, default=3, help="cold rounds (default 3)")
    p.add_argument("--memory", action="store_true",
                   help="also measure peak memory over 1,000,000 listed paths with a cache "
                        "entry each (generates 1M small files)")
    p.add_argument("--scale", type=int, default=1,
                   help="divide file counts (the large set: sizes) by this, e.g. 10 or 100")
    p.add_argument("--root", default="/var/tmp/twinsift-bench",
                   help="folder of the data sets, reused when present "
                        "(default /var/tmp/twinsift-bench)")
    p.add_argument("--seed", type=int, default=7, help="generator seed (default 7)")
    p.add_argument("--threads", type=int, default=2, help="read floor threads (default 2); the stat floor always runs on "
                        f"{STAT_THREADS}")
    p.add_argument("--generate-only", action="store_true", help="make the sets and stop")
    args = p.parse_args()
    args.sets = [] if args.sets == "none" else args.sets.split(",")
    for name in args.sets:
        if name not in SET_NAMES:
            p.error(f"unknown set {name!r}")
    if args.rounds < 1 or args.scale < 1 or args.cold_rounds < 1:
        p.error("rounds and scale must be at least 1")
    return args


def main():
    args = parse_args()
    root = Path(args.root).resolve()
    if root == REPO or REPO in root.parents:
        sys.exit("twinsift-bench: --root must lie outside the repository")
    root.mkdir(parents=True, exist_ok=True)
    binaries = twinsift_binaries(args.twinsift, "twinsift-bench")

    tools = Tools(root, args.threads)
    try:
        names = args.sets + (["memory"] if args.memory else [])
        datasets = [DataSet(root, name, args.scale, args.seed) for name in names]
        for dataset in datasets:
            dataset.ensure(str(tools.fill))
        if args.generate_only:
            return
        results = []
        for dataset in datasets:
            if dataset.name == "memory":
                results += bench_memory(dataset, binaries, tools)
                continue
            commands = bench_set(dataset, binaries, tools, args)
            results += print_set(dataset, commands, args)
        note("\nChecks passed: every twinsift output equal to the first of its set"
             + (", its groups equal to jdupes's and rdfind's." if args.sets else "."))
        if results:
            note("\nGoals:")
            for what, goal, ok in results:
                note(f"  {'met    ' if ok else 'NOT MET'}  {what}  (goal {goal})")
    finally:
        tools.close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where Lexmill's time goes: one run in stream mode (output to /dev/null)
and one on an 80x25 pseudo-terminal, each profiled, the time summed into a
few categories, per thread.

    python3 bench/profile.py --mib 256

It builds and writes a corpus as bench/run.py does (its code, imported),
then runs Lexmill under `perf record -e cpu-clock -g` and sorts every
sample by the first frame of its call chain, from the leaf up, that a
category's patterns match (CATEGORIES below). When perf cannot sample the
kernel, only the program's own side is sampled and the output says so;
when perf cannot record at all, `perf stat` is used; without perf, the
threads' CPU times are read from /proc while the program runs. See
bench/README.md. Standard library only.
"""

import argparse
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (bench/run.py: the build, the corpus, the runners)

# The categories, in the order they are tried on each frame: (name, the
# side of the frame, fnmatch patterns on its function's name). The name is
# demangled, "(anonymous namespace)::" and the arguments left out, e.g.
# lexmill::cutter::take_plain. Adjust these when function names change.
CATEGORIES = [
    ("copy in", "kernel", ["copy_user*", "*copy_to_user*", "filemap_read*", "*read_iter*",
                           "copy_page_to_iter*", "_copy_to_iter*"]),
    ("cutting", "user", ["*cut*", "*take_plain*", "*take_short*", "*eol*"]),
    ("count texts", "user", ["*count*", "*write_run*", "*texts*"]),
    ("copy out", "kernel", ["generic_perform_write", "shmem_write*", "clear_page*",
                            "*write_iter*", "copy_page_from_iter*", "_copy_from_iter*"]),
    ("waits", "kernel", ["futex*", "*schedule*", "pipe_wait*", "pipe_read"]),
    ("names", "kernel", ["path_openat", "path_lookupat", "link_path_walk*", "vfs_statx*", "do_readlinkat",
                         "*sys_getcwd", "__fput*", "do_sys_openat2", "__x64_sys_close"]),
]
OTHER = "other"
PERF = "/usr/bin/perf"
# What perf record is asked, best first. cpu-clock is a software event: it
# works without hardware counters (as in most virtual machines), and its
# period is in nanoseconds, so the samples add up to seconds on a CPU.
RECORD_OPTIONS = [
    (["-e", "cpu-clock", "-g"], "kernel and user space, with call chains"),
    (["-e", "cpu-clock:u", "-g", "--user-callchains"], "user space only, with call chains"),
    (["-e", "cpu-clock:u"], "user space only, the leaf function alone"),
]


def say(*parts):
    print(*parts, flush=True)


# ---------------------------------------------------------------------------
# Sorting samples.

def function_name(symbol):
    """The name the patterns see: no "(anonymous namespace)::", no
    arguments, no "[clone ...]"."""
    name = symbol.replace("(anonymous namespace)::", "")
    return name.split("(", 1)[0].strip()


def category_of(frames):
    """frames: (side, name) from the leaf up. The first frame that a
    category matches decides; none: other."""
    for side, name in frames:
        for category, where, patterns in CATEGORIES:
            if where == side and any(fnmatch.fnmatchcase(name, p) for p in patterns):
                return category
    return OTHER


HEADER = re.compile(r"^(?P<comm>.*?)\s+(?P<pid>\d+)/(?P<tid>\d+)\s+(?P<period>\d+)\s*$")


def samples(script_text):
    """Parses `perf script -F comm,pid,tid,period,ip,sym,dso`: yields
    (comm, pid, tid, period, frames), frames as (side, name) from the leaf
    up."""
    head = None
    frames = []
    for line in script_text.splitlines() + [""]:
        if not line.strip():
            if head:
                yield head + (frames,)
            head, frames = None, []
        elif not line[0].isspace():
            m = HEADER.match(line)
            head = (m["comm"], int(m["pid"]), int(m["tid"]), int(m["period"])) if m else None
        elif head:
            parts = line.split(None, 1)
            if len(parts) < 2:
                continue
            symbol, _, dso = parts[1].rpartition(" (")
            side = "kernel" if dso.startswith("[kernel") or parts[0].startswith("ffff") else "user"
            frames.append((side, function_name(symbol)))


class Tally:
    """Seconds by category and thread, and by leaf function."""

    def __init__(self):
        self.by = {}        # (category, thread) -> seconds
        self.threads = {}   # thread -> label
        self.leaves = {}    # (leaf name, category) -> seconds

    def add(self, thread, label, category, leaf, seconds):
        self.threads.setdefault(thread, label)
        self.by[(category, thread)] = self.by.get((category, thread), 0.0) + seconds
        self.leaves[(leaf, category)] = self.leaves.get((leaf, category), 0.0) + seconds

    def total(self, category=None, thread=None):
        return sum(s for (c, t), s in self.by.items()
                   if (category is None or c == category) and (thread is None or t == thread))


def tally_script(script_text):
    """The samples of a cpu-clock recording (its period is in ns)."""
    tally = Tally()
    for comm, pid, tid, period, frames in samples(script_text):
        label = "%s/%d%s" % (comm, tid, " (main)" if tid == pid else "")
        leaf = frames[0][1] if frames else "[unknown]"
        tally.add(tid, label, category_of(frames), leaf, period / 1e9)
    return tally


def show_tally(tally, wall, top, kernel):
    """The categories by thread, then the leaf functions that cost most;
    wall: the run's time without the profiler; kernel: whether the kernel
    was sampled."""
    total = tally.total()
    threads = sorted(tally.threads, key=lambda t: -tally.total(thread=t))
    names = [c for c, _, _ in CATEGORIES] + [OTHER]
    heads = ["", "seconds", "%"] + [tally.threads[t] for t in threads]
    rows = [[c, "%.3f" % tally.total(c), "%.1f" % (100 * tally.total(c) / total if total else 0)]
            + ["%.3f" % tally.total(c, t) for t in threads] for c in names]
    rows.append(["on a CPU", "%.3f" % total, "100.0"] + ["%.3f" % tally.total(thread=t) for t in threads])
    say(table(heads, rows))
    main = [t for t in threads if tally.threads[t].endswith("(main)")]
    if main:
        say("  (the main thread %s: about %.3f s of the %.3f s wall time without perf)"
            % ("off a CPU, waiting or preempted" if kernel else "in the kernel or off a CPU",
               max(0.0, wall - tally.total(thread=main[0])), wall))
    leaves = sorted(tally.leaves.items(), key=lambda item: -item[1])[:top]
    say("\n  the %d leaf functions that cost most" % len(leaves))
    say(table(["", "category", "seconds", "%"],
              [[name[:70], c, "%.3f" % s, "%.1f" % (100 * s / total if total else 0)]
               for (name, c), s in leaves]))


def table(heads, rows):
    widths = [max(len(r[i]) for r in [heads] + rows) for i in range(len(heads))]
    out = []
    for r in [heads] + rows:
        out.append(("  " + "  ".join([r[0].ljust(widths[0])] +
                                     [c.rjust(w) for c, w in zip(r[1:], widths[1:])])).rstrip())
    return "\n".join(out)


# ---------------------------------------------------------------------------
# What works here: perf record with the kernel, perf record of the program
# only, perf stat, or /proc.

def perf_works(argv):
    try:
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              errors="replace", timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


def choose_tool(wanted, scratch):
    """(tool, perf record's options, note): "record" of the kernel and the
    program, of the program only (user space: what perf_event_paranoid 2
    allows one who is not root), "stat", or "proc"; the best that works
    here, or the one asked for with --tool (if it works)."""
    try:
        with open("/proc/sys/kernel/perf_event_paranoid") as f:
            paranoid = f.read().strip()
    except OSError:
        paranoid = "?"
    why = "perf_event_paranoid %s, %s" % (paranoid, "root" if os.geteuid() == 0 else "not root")
    data = os.path.join(scratch, "probe.data")
    have_perf = os.access(PERF, os.X_OK)
    failed = "not at %s" % PERF if not have_perf else "cannot record here (%s)" % why
    if wanted in ("auto", "record") and have_perf:
        for options, side in RECORD_OPTIONS:
            if perf_works([PERF, "record", "-q"] + options + ["-o", data, "--", "true"]):
                note = "perf record %s: samples %s (%s)" % (" ".join(options), side, why)
                if "cpu-clock:u" in options:
                    note += "; the kernel is not sampled, so copy in, copy out and waits stay empty"
                return "record", options, note
    if wanted in ("auto", "stat") and have_perf:
        if perf_works([PERF, "stat", "-o", data, "--", "true"]):
            return "stat", None, "perf stat (%s): no categories, only its counts" % (
                "asked for" if wanted == "stat" else "perf " + failed)
    if wanted != "auto" and wanted != "proc":
        raise run.Abort("--tool %s does not work here: perf %s" % (wanted, failed))
    return "proc", None, ("per-thread CPU times read from /proc/PID/task/*/stat every 5 ms, "
                          "in 10 ms ticks (%s)" % ("asked for" if wanted == "proc" else "perf " + failed))


# ---------------------------------------------------------------------------
# One profiled run in one mode, by each tool.

def run_mode(mode, argv, cwd, env, cpus):
    """argv in cwd in the mode ("stream" or "terminal") as run.py runs it;
    returns the Result, after checking the run succeeded."""
    err = os.path.join(cwd, "stderr.txt")
    if mode == "terminal":
        result, _ = run.run_terminal(argv, cwd, err, env, cpus)
    else:
        result = run.run_plain(argv, cwd, None, err, env, cpus)
    if result.status != 0:
        raise run.Abort("%s mode: exit status %s: %s" % (mode, result.status, run.tail_of(err, 800)))
    os.remove(os.path.join(cwd, run.OUTPUT))
    return result


def by_record(mode, lexmill, cwd, env, cpus, wall, options, top):
    data = os.path.join(cwd, "perf-%s.data" % mode)
    argv = [PERF, "record", "-q"] + options + ["-o", data, "--", lexmill, run.PATTERN, run.OUTPUT]
    result = run_mode(mode, argv, cwd, env, cpus)
    script = subprocess.run([PERF, "script", "-i", data, "-F", "comm,pid,tid,period,ip,sym,dso"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            errors="replace").stdout
    os.remove(data)
    say("%s mode: %.3f s wall without perf, %.3f s under it" % (mode, wall, result.seconds))
    show_tally(tally_script(script), wall, top, "cpu-clock" in options)


def by_stat(mode, lexmill, cwd, env, cpus, wall):
    out = os.path.join(cwd, "perf-stat.txt")
    argv = [PERF, "stat", "-o", out, "--", lexmill, run.PATTERN, run.OUTPUT]
    result = run_mode(mode, argv, cwd, env, cpus)
    say("%s mode: %.3f s wall without perf, %.3f s under perf stat" % (mode, wall, result.seconds))
    with open(out) as f:
        for line in f:
            if (line.strip() and not line.startswith("#") and "Performance counter" not in line
                    and "<not supported>" not in line):
                say("  " + line.strip())
    os.remove(out)


def thread_times(pid):
    """{tid: (comm, user s, system s)} of a live process, from /proc."""
    ticks = os.sysconf("SC_CLK_TCK")
    found = {}
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return found
    for tid in tids:
        try:
            with open("%s/%s/stat" % (base, tid)) as f:
                text = f.read()
        except OSError:
            continue
        comm = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        found[int(tid)] = (comm, int(fields[11]) / ticks, int(fields[12]) / ticks)
    return found


def by_proc(mode, lexmill, cwd, env, cpus, wall):
    """Polls the threads of this process's child (the one run) every 5 ms;
    a thread's last poll before it ends is its figure."""
    seen = {}
    done = threading.Event()

    def poll():
        me = os.getpid()
        while not done.is_set():
            try:
                with open("/proc/%d/task/%d/children" % (me, me)) as f:
                    children = [int(p) for p in f.read().split()]
            except OSError:
                children = []
            for pid in children:
                for tid, times in thread_times(pid).items():
                    seen[tid] = (pid,) + times
            time.sleep(0.005)

    poller = threading.Thread(target=poll, daemon=True)
    poller.start()
    try:
        result = run_mode(mode, [lexmill, run.PATTERN, run.OUTPUT], cwd, env, cpus)
    finally:
        done.set()
        poller.join()
    say("%s mode: %.3f s wall unwatched, %.3f s watched" % (mode, wall, result.seconds))
    rows = [["%s/%d%s" % (comm, tid, " (main)" if tid == pid else ""), "%.2f" % user, "%.2f" % system]
            for tid, (pid, comm, user, system) in sorted(seen.items())]
    say(table(["thread", "user s", "system s"], rows))


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mib", type=float, default=256.0, help="corpus size in MiB (default 256)")
    ap.add_argument("--files", type=int, default=64, help="number of corpus files (default 64)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (default 1)")
    ap.add_argument("--mode", choices=("both", "stream", "terminal"), default="both")
    ap.add_argument("--tool", choices=("auto", "record", "stat", "proc"), default="auto",
                    help="what measures: the best that works here (default), or this one")
    ap.add_argument("--top", type=int, default=12, help="how many leaf functions to list")
    ap.add_argument("--lexmill", help="the program to profile (default: BUILD/lexmill)")
    ap.add_argument("--corpusgen", help="the corpus generator (default: BUILD/bench/corpusgen)")
    ap.add_argument("--build", help="build directory (default: build/ in the repository)")
    ap.add_argument("--no-build", action="store_true", help="do not run cmake first")
    ap.add_argument("--dir", help="where to make the temporary directory (default as run.py)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("--cpus", metavar="LIST", help="pin Lexmill to these CPUs (e.g. 0,1)")
    args = ap.parse_args()
    args.without_lexmill = False
    if args.cpus:
        try:
            args.cpus = run.parse_cpus(args.cpus)
        except ValueError:
            ap.error("--cpus: a list such as 0,1 or 0-3, not %r" % args.cpus)
    try:
        return profile(args)
    except run.Abort as e:
        say("\nABORTED: %s" % e)
        return 1


def profile(args):
    lexmill, corpusgen, _ = run.build(args)
    top = run.workdir(args, int(args.mib * run.MIB * 1.2) + 64 * run.MIB)
    env = dict(os.environ, LC_ALL="C")
    env.pop("TERM", None)
    try:
        cwd = os.path.join(top, "main")
        facts, _ = run.generate(corpusgen, cwd, args.mib, args.files, args.seed)
        tool, options, note = choose_tool(args.tool, top)
        kind, point = run.fs_type(top)
        say("Lexmill profile: %s, %g MiB in %d files (%s lines) on %s (%s)"
            % (lexmill, args.mib, facts["files"], format(facts["lines"], ","), point, kind))
        say("  measured by %s" % note)
        if tool == "record":
            say("  categories: the first frame from the leaf up that matches (CATEGORIES in "
                "bench/profile.py); only time on a CPU is sampled")
        for mode in (("stream", "terminal") if args.mode == "both" else (args.mode,)):
            say("")
            # A run without the profiler first: the warm-up, and the wall
            # time (perf's start and end take longer than a short run).
            wall = run_mode(mode, [lexmill, run.PATTERN, run.OUTPUT], cwd, env, args.cpus).seconds
            if tool == "record":
                by_record(mode, lexmill, cwd, env, args.cpus, wall, options, args.top)
            elif tool == "stat":
                by_stat(mode, lexmill, cwd, env, args.cpus, wall)
            else:
                by_proc(mode, lexmill, cwd, env, args.cpus, wall)
        return 0
    finally:
        if args.keep:
            say("kept %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

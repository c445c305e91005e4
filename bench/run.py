#!/usr/bin/env python3
"""Lexmill benchmark: checks, then times, Lexmill against a copy floor and
the fastest standard shell pipeline that gives the same bytes.

    python3 bench/run.py --mib 1024

It builds Lexmill and the corpus generator (in build/, unless told
otherwise), writes a corpus into a temporary directory (on tmpfs when it has
room), checks Lexmill's output against a reference written here and against
every pipeline, and only then times, round by round after a warm-up:
Lexmill with its output to /dev/null (stream mode), Lexmill on an 80x25
pseudo-terminal (terminal mode), cat of the same files (the floor) and each
pipeline that gave identical bytes. See bench/README.md for how to read the
figures. Standard library only.
"""

import argparse
import concurrent.futures
import errno
import fcntl
import multiprocessing
import os
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LISTFILE = b"123list.txt"
MAXLINE = 32767
PATTERN = "words/*.dic"
OUTPUT = "out.txt"
CURSORQUERY = b"\x1b[6n"
CURSORREPLY = b"\x1b[25;1R"
ANYKEY = b"any key"
MIB = 1 << 20


class Abort(Exception):
    """A check failed: nothing is timed."""


def say(*parts):
    print(*parts, flush=True)


# ---------------------------------------------------------------------------
# The reference: what Lexmill must write, from the rules alone.

def globmatch(glob, name):
    """'*' is any run of bytes, '?' any one byte, ASCII letters match either
    case, every other byte only itself."""

    def fold(c):
        return c | 0x20 if 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A else c

    g = n = 0
    star = -1
    mark = 0
    while n < len(name):
        if g < len(glob) and glob[g] == 0x2A:
            star, mark = g, n
            g += 1
        elif g < len(glob) and (glob[g] == 0x3F or fold(glob[g]) == fold(name[n])):
            g += 1
            n += 1
        elif star >= 0:
            g = star + 1
            mark += 1
            n = mark
        else:
            return False
    while g < len(glob) and glob[g] == 0x2A:
        g += 1
    return g == len(glob)


def listing(cwd, pattern, output):
    """The files a run in cwd gathers, in order, as names relative to cwd."""
    pattern = os.fsencode(pattern)
    cut = pattern.rfind(b"/") + 1
    prefix, glob = pattern[:cut], pattern[cut:]
    where = os.path.join(os.fsencode(cwd), prefix) if prefix else os.fsencode(cwd)
    outpath = os.path.join(os.fsencode(cwd), os.fsencode(output))
    found = []
    for name in os.listdir(where):
        if name.startswith(b".") and not glob.startswith(b"."):
            continue
        if not globmatch(glob, name):
            continue
        path = os.path.join(where, name)
        if not os.path.isfile(path):
            continue
        if name == LISTFILE and os.path.realpath(where) == os.path.realpath(os.fsencode(cwd)):
            continue
        if os.path.exists(outpath) and os.path.samefile(path, outpath):
            continue
        found.append(prefix + name)
    return [os.fsdecode(f) for f in sorted(found)]


def convert(data):
    """One file's contribution to the output."""
    lines = data.replace(b"\r", b"\n").split(b"\n")
    # The last piece is what follows the last line end: a line of its own
    # unless it is empty or the DOS end mark alone.
    if lines[-1] == b"\x1a":
        lines[-1] = b""
    if max(map(len, lines)) > MAXLINE:
        raise Abort("the corpus has a line longer than %d bytes" % MAXLINE)
    kept = [line for line in lines if line and line[0] != 0x23]
    return b"\r\n".join(kept) + b"\r\n" if kept else b""


def convert_file(job):
    source, target = job
    with open(source, "rb") as f:
        data = convert(f.read())
    with open(target, "wb") as f:
        f.write(data)


def reference(cwd, files, outpath):
    """Writes the reference output; the files are converted in parallel,
    each into a part of its own, and the parts joined in order."""
    parts = ["%s.%d" % (outpath, i) for i in range(len(files))]
    jobs = [(os.path.join(cwd, name), part) for name, part in zip(files, parts)]
    workers = max(1, min(8, len(files), os.cpu_count() or 1))
    if workers > 1:
        context = multiprocessing.get_context("fork")
        with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
            list(pool.map(convert_file, jobs))
    else:
        for job in jobs:
            convert_file(job)
    with open(outpath, "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out, 8 * MIB)
            os.remove(part)


# The reference's own check: hand-written cases, run every time (it takes
# microseconds) so a wrong reference can never bless a wrong program.
CONVERTCASES = [
    (b"", b""),
    (b"a", b"a\r\n"),
    (b"a\nb\n", b"a\r\nb\r\n"),
    (b"a\r\nb\n\rc\rd", b"a\r\nb\r\nc\r\nd\r\n"),
    (b"\n\n\r\r\n", b""),
    (b"#x\n#\nx#\n #y\n", b"x#\r\n #y\r\n"),
    (b"a\n#tail", b"a\r\n"),
    (b"a\n\x1a", b"a\r\n"),
    (b"a\r\x1a", b"a\r\n"),
    (b"\x1a", b""),
    (b"a\x1a", b"a\x1a\r\n"),
    (b"\x1a\n", b"\x1a\r\n"),
    (b"a\n\x1a\x1a", b"a\r\n\x1a\x1a\r\n"),
    (b" \t\n\x00\x80\xff\x1aq\n", b" \t\r\n\x00\x80\xff\x1aq\r\n"),
]
GLOBCASES = [
    (b"*.dic", b"w0007.DIC", True),
    (b"*.DIC", b"w0001.dic", True),
    (b"*.dic", b"w0001.dic.bak", False),
    (b"w?.txt", b"w1.txt", True),
    (b"w?.txt", b"w12.txt", False),
    (b"*a*b", b"xxaxxb", True),
    (b"*a*b", b"xxabx", False),
    (b"*", b"", True),
    (b"[a]*", b"[A]x", True),
    (b"\xe9*", b"\xc9x", False),
]


def selfcheck():
    for data, want in CONVERTCASES:
        got = convert(data)
        if got != want:
            raise Abort("reference self-check: %r gives %r, not %r" % (data, got, want))
    for glob, name, want in GLOBCASES:
        if globmatch(glob, name) != want:
            raise Abort("reference self-check: glob %r on %r is not %r" % (glob, name, want))


# ---------------------------------------------------------------------------
# Comparing outputs.

def difference(want_path, got_path):
    """None when the files are identical, else a message naming the first
    differing byte and the line it falls in."""
    chunk = 8 * MIB
    offset = 0
    lineno = 1
    with open(want_path, "rb") as a, open(got_path, "rb") as b:
        while True:
            x = a.read(chunk)
            y = b.read(chunk)
            if x == y:
                if not x:
                    return None
                lineno += x.count(b"\n")
                offset += len(x)
                continue
            i = 0
            limit = min(len(x), len(y))
            while i < limit and x[i] == y[i]:
                i += 1
            lineno += x.count(b"\n", 0, i)
            at = offset + i
            a.seek(max(0, at - 40))
            b.seek(max(0, at - 40))
            want = a.read(80)
            got = b.read(80)
            sizes = (os.path.getsize(want_path), os.path.getsize(got_path))
            return ("first difference at byte %d (output line %d; sizes %d expected, %d got)\n"
                    "      expected ...%r...\n      got      ...%r..."
                    % (at, lineno, sizes[0], sizes[1], want, got))


# ---------------------------------------------------------------------------
# Running things.

class Result:
    def __init__(self, seconds, status, maxrss_kib, note=""):
        self.seconds = seconds
        self.status = status
        self.maxrss_kib = maxrss_kib
        self.note = note


def tail_of(path, size=3000):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - size))
            return f.read().decode("latin-1")
    except OSError:
        return ""


def reap(proc):
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_maxrss


def pinner(cpus):
    """What the child runs before its exec: pins it, and so everything it
    starts, to the CPUs of --cpus (None: no pinning)."""
    if not cpus:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def run_plain(argv, cwd, outpath, errpath, env, cpus=None):
    """argv with its standard output to outpath (or /dev/null)."""
    with open(outpath or os.devnull, "wb") as out, open(errpath, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=env, start_new_session=True, preexec_fn=pinner(cpus))
        status, rss = reap(proc)
        return Result(time.perf_counter() - start, status, rss)


def run_counted(argv, cwd, errpath, env, cpus=None):
    """argv with its standard output read here: counts the bytes, keeps the
    last few kilobytes (for a failure's report). Not timed."""
    with open(errpath, "wb") as err:
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=err, env=env, start_new_session=True,
                                preexec_fn=pinner(cpus))
        count = 0
        last = b""
        fd = proc.stdout.fileno()
        while True:
            data = os.read(fd, MIB)
            if not data:
                break
            count += len(data)
            last = (last + data)[-4000:]
        proc.stdout.close()
        status, rss = reap(proc)
    return Result(0.0, status, rss, "%d bytes of output" % count), last


def run_terminal(argv, cwd, errpath, env, cpus=None):
    """argv on an 80x25 pseudo-terminal (standard input and output), whose
    output is read as fast as it comes; every cursor-position query is
    answered at once. Timed from the start to the program's exit. Only the
    program is pinned to cpus: the reader here plays the terminal, which
    runs on a CPU of its own."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(env, TERM="xterm")
    with open(errpath, "wb") as err:
        start = time.perf_counter()
        try:
            proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=err, env=env,
                                    start_new_session=True, preexec_fn=pinner(cpus))
        finally:
            os.close(slave)
    pidfd = os.pidfd_open(proc.pid) if hasattr(os, "pidfd_open") else None
    status = rss = None
    end = None
    count = queries = 0
    keyed = False
    carry = b""
    last = b""
    try:
        while True:
            watch = [master] + ([pidfd] if pidfd is not None and end is None else [])
            ready, _, _ = select.select(watch, [], [], None if pidfd is not None else 0.005)
            if pidfd is not None and pidfd in ready:
                status, rss = reap(proc)
                end = time.perf_counter()
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError as e:
                    if e.errno != errno.EIO:
                        raise
                    data = b""
                if not data:
                    break
                count += len(data)
                seen = carry + data
                n = seen.count(CURSORQUERY)
                for _ in range(n):
                    os.write(master, CURSORREPLY)
                queries += n
                # A failure waits for a key on a terminal: give it one, so
                # the run ends and its status tells.
                if not keyed and ANYKEY in (last + data)[-len(data) - len(ANYKEY):]:
                    os.write(master, b"\r")
                    keyed = True
                carry = seen[-(len(CURSORQUERY) - 1):]
                last = (last + data)[-4000:]
            elif pidfd is None and end is None:
                done, st, usage = os.wait4(proc.pid, os.WNOHANG)
                if done:
                    proc.returncode = os.waitstatus_to_exitcode(st)
                    status, rss = proc.returncode, usage.ru_maxrss
                    end = time.perf_counter()
    finally:
        os.close(master)
        if pidfd is not None:
            os.close(pidfd)
    if end is None:
        status, rss = reap(proc)
        end = time.perf_counter()
    note = "%d bytes to the terminal, %d cursor quer%s answered" % (
        count, queries, "y" if queries == 1 else "ies")
    return Result(end - start, status, rss, note), last


# ---------------------------------------------------------------------------
# The peers: the standard pipelines. Each is a bash script over the files
# ("$@", in the listing's order) writing to standard output; run with
# LC_ALL=C. The ones that read a translated stream ("tr" first) add a line
# end after each file, so that a last line without one stays a line of its
# own; the corpus has no line that is exactly 0x1A but the end marks, so
# dropping such lines drops exactly the marks.

TR = r"""for f; do tr '\r' '\n' < "$f"; echo; done"""


def pipelines():
    found = []

    def need(*tools):
        return all(shutil.which(t) for t in tools)

    if need("tr", "grep", "sed"):
        found.append(("tr|grep|sed", TR + r""" | grep -a -v -e '^#' -e '^$' -e $'^\x1a$' | sed 's/$/\r/'"""))
    if need("tr", "grep", "paste"):
        found.append(("tr|grep|paste", TR + r""" | grep -a $'^[^#\x1a]\\|^\x1a.' | paste -d $'\r' - /dev/null"""))
    if need("tr", "sed"):
        found.append(("tr|sed", TR + r""" | sed -e '/^#/d' -e '/^$/d' -e $'/^\x1a$/d' -e 's/$/\r/'"""))
    awks = []
    for name in ("mawk", "gawk", "awk"):
        path = shutil.which(name)
        if path and os.path.realpath(path) not in [os.path.realpath(p) for _, p in awks]:
            awks.append((name, path))
    for name, _ in awks:
        found.append(("tr|" + name, TR + r""" | %s '$0 != "" && !/^#/ && $0 != "\032" { print $0 "\r" }'""" % name))
        found.append((name + " RS", r"""%s 'BEGIN { RS = "[\r\n]"; ORS = "\r\n" } $0 != "" && !/^#/ && $0 != "\032"' "$@" """ % name))
    if need("tr", "perl"):
        found.append(("tr|perl", TR + r""" | perl -ne 'next if /^(?:#|\x1a?$)/; chop; print $_, "\r\n"'"""))
    if need("perl"):
        found.append(("perl split", r"""perl -0777 -ne 'print map { "$_\r\n" } grep { length && !/^#/ && $_ ne "\x1a" } split /[\r\n]+/' "$@" """))
    return found


# ---------------------------------------------------------------------------
# Setting up.

def quiet(argv):
    """Runs argv; shows what it printed only when it fails."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    if done.returncode != 0:
        raise Abort("%s failed:\n%s" % (" ".join(argv), done.stdout[-3000:]))


def build(args):
    """Builds the two binaries (unless --no-build) and returns their paths."""
    builddir = os.path.abspath(args.build or os.path.join(REPO, "build"))
    lexmill = os.path.abspath(args.lexmill) if args.lexmill else os.path.join(builddir, "lexmill")
    corpusgen = (os.path.abspath(args.corpusgen) if args.corpusgen
                 else os.path.join(builddir, "bench", "corpusgen"))
    if not args.no_build:
        targets = [t for t, given in (("lexmill", args.lexmill or args.without_lexmill),
                                      ("corpusgen", args.corpusgen),
                                      ("peakrss", args.corpusgen)) if not given]
        if targets:
            if not shutil.which("cmake"):
                raise Abort("cmake is not installed; build by hand and pass --no-build")
            if not os.path.exists(os.path.join(builddir, "CMakeCache.txt")):
                say("configuring %s (Release)" % builddir)
                quiet(["cmake", "-S", REPO, "-B", builddir, "-G", "Ninja",
                       "-DCMAKE_BUILD_TYPE=Release", "-DLEXMILL_TESTS=OFF"])
            quiet(["cmake", "--build", builddir, "--target"] + targets)
            cache = open(os.path.join(builddir, "CMakeCache.txt"), encoding="utf-8", errors="replace").read()
            if "CMAKE_BUILD_TYPE:STRING=Release" not in cache:
                say("warning: %s is not a Release build; the times say little" % builddir)
            if "LEXMILL_SANITIZE:BOOL=ON" in cache:
                say("warning: %s is built with sanitizers; the times say little" % builddir)
    for path, what in ((corpusgen, "corpus generator"), (lexmill, "lexmill")):
        if what == "lexmill" and args.without_lexmill:
            continue
        if not os.access(path, os.X_OK):
            raise Abort("no %s at %s (build it, or give its path)" % (what, path))
    peakrss = os.path.join(os.path.dirname(corpusgen), "peakrss")
    if not os.access(peakrss, os.X_OK):
        raise Abort("no peakrss beside the corpus generator, at %s" % peakrss)
    return lexmill, corpusgen, peakrss


def meminfo(key):
    """A /proc/meminfo figure in bytes, or None."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def workdir(args, need):
    """A fresh directory on tmpfs when it has room, else in the temp dir."""
    if args.dir:
        base = args.dir
    else:
        base = tempfile.gettempdir()
        if os.path.isdir("/dev/shm"):
            st = os.statvfs("/dev/shm")
            mem = meminfo("MemAvailable")
            if st.f_bavail * st.f_frsize > need and (mem is None or mem > need + 2 * 1024 * MIB):
                base = "/dev/shm"
    st = os.statvfs(base)
    if st.f_bavail * st.f_frsize < need:
        say("warning: %s has %.0f MiB free; this run needs about %.0f MiB"
            % (base, st.f_bavail * st.f_frsize / MIB, need / MIB))
    return tempfile.mkdtemp(prefix="lexmill-bench-", dir=base)


def generate(corpusgen, where, mib, files, seed):
    os.makedirs(where)
    start = time.perf_counter()
    out = subprocess.run([corpusgen, "--out", os.path.join(where, "words"), "--mib", repr(mib),
                          "--files", str(files), "--seed", str(seed)],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    facts = dict(part.split("=") for part in out.split())
    return {k: int(v) for k, v in facts.items()}, time.perf_counter() - start

# ---------------------------------------------------------------------------
# Where and how it runs: what the header of the figures says.

SETTLE = 0.25   # seconds of quiet after os.sync(), with --sync


def parse_cpus(text):
    """'0,1' or '0-3,8' as a set of CPU numbers."""
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.strip().partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def cpu_list(cpus):
    """The set as parse_cpus reads it, runs as ranges: 0-3,8."""
    parts = []
    for c in sorted(cpus):
        if parts and parts[-1][1] == c - 1:
            parts[-1][1] = c
        else:
            parts.append([c, c])
    return ",".join(",".join(map(str, range(a, b + 1))) if b - a < 2 else "%d-%d" % (a, b)
                    for a, b in parts)


def fs_type(path):
    """(type, mount point) of the file system that holds path: the longest
    mount point in /proc/mounts above it (the last one mounted there, when
    several are)."""
    path = os.path.realpath(path)
    found = ("unknown", "?")
    try:
        with open("/proc/mounts") as f:
            mounts = [line.split() for line in f]
    except OSError:
        return found
    longest = -1
    for fields in mounts:
        if len(fields) < 3:
            continue
        # /proc/mounts writes a space in a mount point as \040.
        point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[1])
        if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= longest:
            longest, found = len(point), (fields[2], point)
    return found


def loadavg():
    return "%.2f %.2f %.2f" % os.getloadavg()


def settle(sync):
    """With --sync, before each timed run: what the runs before left dirty is
    written back now, not during this run."""
    if sync:
        os.sync()
        time.sleep(SETTLE)


def conditions(args, top, programs):
    """The header of the figures, as (what, value) pairs."""
    kind, point = fs_type(top)
    usable = os.sched_getaffinity(0)
    rows = [(label, path) for label, path in programs]
    rows += [("temp dir", "%s (%s, mounted at %s)" % (top, kind, point)),
             ("CPUs", "%d usable by the runner (%s) of %d" % (len(usable), cpu_list(usable),
                                                              os.cpu_count() or 0)),
             ("pinned", ("every timed command to CPUs %s (the pty reader is not)" % cpu_list(args.cpus))
              if args.cpus else "no"),
             ("sync", ("os.sync() and %.2f s of quiet before every timed run" % SETTLE)
              if args.sync else "no")]
    return rows


# ---------------------------------------------------------------------------
# The contestants and their checks.

class Contestant:
    """One thing the rounds time: a Lexmill program in one mode, cat, or a
    pipeline."""

    def __init__(self, name, kind, run, output):
        self.name = name
        self.kind = kind        # "lexmill", "cat" or "pipeline"
        self.run = run          # () -> Result
        self.output = output    # the file it writes, removed after each run
        self.times = []         # seconds: one a round (cat: each of its runs)
        self.floors = []        # a round's cat time that its ratio to cat divides by
        self.rounds = []        # cat only: its times, a list a round
        self.maxrss_kib = 0


def fmt_mib(kib):
    return "%.1f MiB" % (kib / 1024)


def lexmill_check(name, runner, cwd, refpath):
    """One run of Lexmill in one mode; aborts unless it succeeded and wrote
    exactly the reference."""
    result, last = runner()
    out = os.path.join(cwd, OUTPUT)
    err = os.path.join(cwd, "stderr.txt")
    if result.status != 0:
        raise Abort("%s: exit status %s\n  last output: %r\n  stderr: %s"
                    % (name, result.status, last[-800:], tail_of(err, 800)))
    if not os.path.exists(out):
        raise Abort("%s: exit status 0 but no %s" % (name, OUTPUT))
    diff = difference(refpath, out)
    if diff:
        raise Abort("%s: wrong output, %s" % (name, diff))
    if os.path.exists(os.path.join(cwd, os.fsdecode(LISTFILE))):
        raise Abort("%s: the list file %s is left behind" % (name, os.fsdecode(LISTFILE)))
    os.remove(out)
    return result


def lexmill_runner(mode, peakrss, lexmill, cwd, env, cpus=None):
    """A callable that runs Lexmill once in cwd, in the given mode ("check":
    stream mode with the output counted; "stream"; "terminal"), under
    peakrss, and returns (Result, the last bytes of its output)."""
    rssfile = os.path.join(cwd, "maxrss.txt")
    err = os.path.join(cwd, "stderr.txt")
    argv = [peakrss, rssfile, lexmill, PATTERN, OUTPUT]

    def run():
        if os.path.exists(rssfile):
            os.remove(rssfile)
        if mode == "check":
            result, last = run_counted(argv, cwd, err, env, cpus)
        elif mode == "terminal":
            result, last = run_terminal(argv, cwd, err, env, cpus)
        else:
            result, last = run_plain(argv, cwd, None, err, env, cpus), ""
        try:
            with open(rssfile) as f:
                result.maxrss_kib = int(f.read())
        except (OSError, ValueError):
            result.maxrss_kib = 0
        return result, last

    return run


def check_lexmills(programs, peakrss, cwd, refpath, env, cpus):
    """Checks each program (label, path) in both modes against the
    reference; returns their contestants, both programs of a mode side by
    side (lexmill stream, old stream, lexmill terminal, old terminal)."""
    out = os.path.join(cwd, OUTPUT)
    for label, path in programs:
        for mode, name in (("check", label + " stream"), ("terminal", label + " terminal")):
            r = lexmill_check(name, lexmill_runner(mode, peakrss, path, cwd, env, cpus), cwd, refpath)
            say("  %-18s identical (%s)" % (name, r.note))
    contestants = []
    for mode in ("stream", "terminal"):
        for label, path in programs:
            once = lexmill_runner(mode, peakrss, path, cwd, env, cpus)
            contestants.append(Contestant("%s %s" % (label, mode), "lexmill",
                                          (lambda once: lambda: once()[0])(once), out))
    return contestants


def check_cat(files, cwd, err, env, cpus):
    """cat of the files into one file: checks it copies every byte."""
    catout = os.path.join(cwd, "cat.txt")
    run = lambda: run_plain(["cat"] + files, cwd, catout, err, env, cpus)
    r = run()
    inbytes = sum(os.path.getsize(os.path.join(cwd, f)) for f in files)
    if r.status != 0 or os.path.getsize(catout) != inbytes:
        raise Abort("cat failed (status %s): %s" % (r.status, tail_of(err, 800)))
    say("  %-18s the floor: copies the %s input bytes" % ("cat", format(inbytes, ",")))
    os.remove(catout)
    return Contestant("cat", "cat", run, catout)


def check_pipelines(args, files, cwd, refpath, err, env):
    """Runs every pipeline once against the reference. Returns the ones to
    time (those within 1.5 times the fastest check, three at most; all with
    --all-pipelines), how many were identical, and the names dropped."""
    pipeout = os.path.join(cwd, "pipe.txt")
    dropped = []
    checked = []
    for name, script in pipelines():
        argv = ["bash", "-c", script, "bash"] + files
        run = (lambda argv: lambda: run_plain(argv, cwd, pipeout, err, env, args.cpus))(argv)
        r = run()
        if r.status != 0:
            why = "exit status %s: %s" % (r.status, tail_of(err, 300).strip())
        else:
            why = difference(refpath, pipeout)
        os.remove(pipeout)
        if why:
            dropped.append(name)
            say("  %-18s DROPPED, not identical: %s" % (name, why))
            continue
        say("  %-18s identical (%.2f s)" % (name, r.seconds))
        checked.append((r.seconds, Contestant(name, "pipeline", run, pipeout)))
    checked.sort(key=lambda pair: pair[0])
    timed = [c for seconds, c in checked
             if args.all_pipelines or seconds <= 1.5 * checked[0][0]][:None if args.all_pipelines else 3]
    slow = [c.name for _, c in checked if c not in timed]
    if slow:
        say("  (left out of the rounds, slower than the three fastest or 1.5x the fastest: %s)"
            % ", ".join(slow))
    return timed, len(checked), dropped


# ---------------------------------------------------------------------------
# The rounds.

def time_once(c, rnd, args, reflen, err):
    """One timed run of c (after the settle of --sync); aborts on a failure
    or, for Lexmill, on an output of the wrong size. Returns its seconds."""
    settle(args.sync)
    r = c.run()
    if r.status != 0:
        raise Abort("%s failed in round %d: status %s: %s"
                    % (c.name, rnd + 1, r.status, tail_of(err, 800)))
    if c.kind == "lexmill":
        size = os.path.getsize(c.output)
        if size != reflen:
            raise Abort("%s wrote %d bytes in round %d, not %d" % (c.name, rnd + 1, size, reflen))
        c.maxrss_kib = max(c.maxrss_kib, r.maxrss_kib)
    os.remove(c.output)
    c.times.append(r.seconds)
    return r.seconds


def run_rounds(args, lexmills, cat, pipes, reflen, err):
    """Times args.runs rounds. A round runs cat, then each Lexmill
    contestant followed by cat again (cat L1 cat L2 cat ...), so that each
    Lexmill run has a cat run just before and just after it: its floor in
    that round is their mean. Every other round takes the Lexmill
    contestants in the reverse order, so none is always first after cat or
    always after the other program. Then each pipeline once; its floor is
    the last cat run."""
    for rnd in range(args.runs):
        cats = [time_once(cat, rnd, args, reflen, err)]
        for c in (lexmills if rnd % 2 == 0 else lexmills[::-1]):
            time_once(c, rnd, args, reflen, err)
            cats.append(time_once(cat, rnd, args, reflen, err))
            c.floors.append((cats[-2] + cats[-1]) / 2)
        for c in pipes:
            time_once(c, rnd, args, reflen, err)
            c.floors.append(cats[-1])
        cat.rounds.append(cats)
        say("  round %d: %s  cat %s" % (rnd + 1, "  ".join("%s %.3f" % (c.name, c.times[-1])
                                                            for c in lexmills + pipes),
                                         "/".join("%.3f" % t for t in cats)))


def quarter_memory(args, programs, corpusgen, peakrss, top, quarter, env):
    """Peak RSS of each program in both modes on a corpus a quarter of the
    size (checked against its reference like the main one): a program that
    streams shows about the same peak on both."""
    qdir = os.path.join(top, "quarter")
    generate(corpusgen, qdir, quarter, args.files, args.seed)
    qfiles = listing(qdir, PATTERN, OUTPUT)
    qref = os.path.join(top, "reference-quarter.txt")
    reference(qdir, qfiles, qref)
    rss = {}
    for label, path in programs:
        for mode in ("stream", "terminal"):
            name = "%s %s" % (label, mode)
            runner = lexmill_runner("terminal" if mode == "terminal" else "check", peakrss, path,
                                    qdir, env, args.cpus)
            rss[name] = lexmill_check(name + " (quarter corpus)", runner, qdir, qref).maxrss_kib
    return rss


# ---------------------------------------------------------------------------
# The figures: computed once into tables, written as text and as Markdown.

class Table:
    """A table of the report: a title, the column heads and rows of texts
    (the first column names the row, the others are figures)."""

    def __init__(self, title, heads, rows, notes=()):
        self.title = title
        self.heads = heads
        self.rows = rows
        self.notes = list(notes)


class Ratio:
    """A ratio taken round by round: its per-round values and their median."""

    def __init__(self, name, values):
        self.name = name
        self.values = values
        self.median = statistics.median(values)


def seconds_row(name, times, per_round, inmib):
    med = statistics.median(times)
    return [name, "%.3f" % med, "%.3f–%.3f" % (min(times), max(times)),
            "%.1f" % (inmib / med if med > 0 else 0), " ".join("%.3f" % t for t in per_round)]


def time_table(lexmills, cat, pipes, inmib):
    rows = [seconds_row(c.name, c.times, c.times, inmib) for c in lexmills]
    per_round = [statistics.median(r) for r in cat.rounds]
    rows.append(seconds_row("cat (%d a round)" % len(cat.rounds[0]), cat.times, per_round, inmib))
    rows += [seconds_row(c.name, c.times, c.times, inmib) for c in pipes]
    return Table("times (seconds; spread = min–max of all runs; input MiB/s of the median)",
                 ["", "median", "min–max", "MiB/s", "per round"], rows,
                 ["cat's per-round figure: the median of its runs in that round"])


def ratios(lexmills, pipes, fastest):
    """Every ratio of the report, each taken round by round: each Lexmill
    contestant over its floor (the cat runs around it); new over old in each
    mode with --compare; the fastest pipeline over each Lexmill contestant
    (over cat when there is none)."""
    found = [Ratio("%s / cat" % c.name, [t / f for t, f in zip(c.times, c.floors)]) for c in lexmills]
    byname = {c.name: c for c in lexmills}
    for mode in ("stream", "terminal"):
        new, old = byname.get("lexmill " + mode), byname.get("old " + mode)
        if new and old:
            found.append(Ratio("%s / %s" % (new.name, old.name),
                               [a / b for a, b in zip(new.times, old.times)]))
    if fastest:
        for c in lexmills:
            found.append(Ratio("%s / %s" % (fastest.name, c.name),
                               [a / b for a, b in zip(fastest.times, c.times)]))
        if not lexmills:
            found.append(Ratio("%s / cat" % fastest.name,
                               [t / f for t, f in zip(fastest.times, fastest.floors)]))
    return found


def ratio_table(found):
    rows = [[r.name, "%.2f" % r.median, "%.2f–%.2f" % (min(r.values), max(r.values)),
             " ".join("%.2f" % v for v in r.values)] for r in found]
    return Table("ratios (the median of the round-by-round ratios; spread = their min–max)",
                 ["", "median", "min–max", "per round"], rows,
                 ["lexmill / cat: over the mean of the cat runs just before and after it; "
                  "pipeline / cat: over the last cat run of the round",
                  "pipeline / X above 1: X is that many times as fast as the pipeline"])


def memory_table(lexmills, qrss, quarter, mib):
    rows = [[c.name, fmt_mib(qrss[c.name]), fmt_mib(c.maxrss_kib)] for c in lexmills]
    return Table("peak resident memory (ru_maxrss; the main corpus: the largest of its runs)",
                 ["", "%g MiB" % quarter, "%g MiB" % mib], rows)


def summary_line(args, byname, found, fastest, qrss, quarter):
    """The one line of figures (the README's results take theirs from it)."""
    r = {x.name: x.median for x in found}
    med = lambda name: statistics.median(byname[name].times)
    if "lexmill stream" not in byname:
        text = "summary: %g MiB: cat %.3f s" % (args.mib, med("cat"))
        if fastest:
            text += ", fastest pipeline %s %.2fx cat" % (fastest.name, r["%s / cat" % fastest.name])
        return text
    text = ("summary: %g MiB: lexmill stream %.3f s (%.2fx cat), terminal %.3f s (%.2fx cat)"
            % (args.mib, med("lexmill stream"), r["lexmill stream / cat"],
               med("lexmill terminal"), r["lexmill terminal / cat"]))
    if "old stream" in byname:
        text += ("; old stream %.3f s, terminal %.3f s; new / old %.2f stream, %.2f terminal"
                 % (med("old stream"), med("old terminal"), r["lexmill stream / old stream"],
                    r["lexmill terminal / old terminal"]))
    if fastest:
        text += "; fastest pipeline %s %.2fx stream, %.2fx terminal" % (
            fastest.name, r["%s / lexmill stream" % fastest.name],
            r["%s / lexmill terminal" % fastest.name])
    main_rss = max(byname[n].maxrss_kib for n in ("lexmill stream", "lexmill terminal"))
    qmax = max(qrss[n] for n in ("lexmill stream", "lexmill terminal"))
    return text + "; peak RSS %s at %g MiB, %s at %g MiB" % (fmt_mib(qmax), quarter,
                                                             fmt_mib(main_rss), args.mib)


def results_row(args, byname, found, fastest, qrss, top, load):
    """A row for the results table of bench/README.md (Lexmill only)."""
    if "lexmill stream" not in byname or not fastest:
        return None
    r = {x.name: x.median for x in found}
    try:
        commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
    except OSError:
        commit = ""
    machine = "%s CPUs%s, %.0f GiB, corpus on %s%s, load %s" % (
        os.cpu_count(), " (pinned to %s)" % cpu_list(args.cpus) if args.cpus else "",
        (meminfo("MemTotal") or 0) / (1024 * MIB), fs_type(top)[0],
        " with sync" if args.sync else "", load.split()[0])
    rss = "%.1f / %.1f MiB" % (max(qrss["lexmill stream"], qrss["lexmill terminal"]) / 1024,
                               max(byname["lexmill stream"].maxrss_kib,
                                   byname["lexmill terminal"].maxrss_kib) / 1024)
    cells = [time.strftime("%Y-%m-%d"), commit or "?", machine,
             "%.2f" % r["lexmill stream / cat"], "%.2f" % r["lexmill terminal / cat"],
             "%.2f (%s)" % (r["%s / lexmill stream" % fastest.name], fastest.name),
             "%.2f" % r["%s / lexmill terminal" % fastest.name], rss]
    return "| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |"


def render_text(header, tables, summary):
    lines = [""]
    lines += ["  %-12s %s" % (what + ":", value) for what, value in header]
    for t in tables:
        lines += ["", t.title]
        widths = [max(len(row[i]) for row in [t.heads] + t.rows) for i in range(len(t.heads))]
        for row in [t.heads] + t.rows:
            cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
            lines.append(("  " + "  ".join(cells)).rstrip())
        lines += ["  (%s)" % note for note in t.notes]
    lines += ["", summary]
    return "\n".join(lines)


def render_markdown(title, header, tables, summary, row):
    cell = lambda text: text.replace("|", "\\|")
    lines = ["## %s" % title, ""]
    lines += ["- %s: %s" % (what, cell(value)) for what, value in header]
    for t in tables:
        lines += ["", "**%s**" % t.title, ""]
        lines.append("| " + " | ".join(cell(h) for h in t.heads) + " |")
        lines.append("| --- |" + " ---: |" * (len(t.heads) - 1))
        lines += ["| " + " | ".join(cell(c) for c in r) + " |" for r in t.rows]
        for note in t.notes:
            lines += ["", "(%s)" % cell(note)]
    lines += ["", "`%s`" % summary]
    if row:
        lines += ["", "A row for the results in bench/README.md:", "", row]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The whole run.

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mib", type=float, help="corpus size in MiB (default 1024; 4 with --quick)")
    ap.add_argument("--files", type=int, help="number of corpus files (default 64; 16 with --quick)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (default 1)")
    ap.add_argument("--runs", type=int, help="timed rounds (default 5; 1 with --quick)")
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: 4 MiB in 16 files, one round")
    ap.add_argument("--lexmill", help="the program to time (default: BUILD/lexmill)")
    ap.add_argument("--compare", metavar="PATH",
                    help="a second Lexmill (an older build): checked and timed in the same rounds")
    ap.add_argument("--corpusgen", help="the corpus generator (default: BUILD/bench/corpusgen)")
    ap.add_argument("--build", help="build directory (default: build/ in the repository)")
    ap.add_argument("--no-build", action="store_true", help="do not run cmake first")
    ap.add_argument("--dir", help="where to make the temporary directory (default: /dev/shm "
                                  "when it has room, else the temp dir)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("--cpus", metavar="LIST",
                    help="pin every command that is checked or timed to these CPUs (e.g. 0,1 or 0-3)")
    ap.add_argument("--sync", action="store_true",
                    help="os.sync() and a short quiet before every timed run (for a disk --dir)")
    ap.add_argument("--markdown", metavar="FILE", help="write the figures as Markdown to FILE too")
    ap.add_argument("--all-pipelines", action="store_true",
                    help="time every identical pipeline in the rounds, not only the fastest")
    ap.add_argument("--without-lexmill", action="store_true",
                    help="check and time only cat and the pipelines (tries the runner itself)")
    args = ap.parse_args()
    for name, normal, quick in (("mib", 1024.0, 4.0), ("files", 64, 16), ("runs", 5, 1)):
        if getattr(args, name) is None:
            setattr(args, name, quick if args.quick else normal)
    if args.mib <= 0 or args.files < 1 or args.runs < 1:
        ap.error("--mib, --files and --runs must be positive")
    if args.compare and args.without_lexmill:
        ap.error("--compare needs Lexmill: not with --without-lexmill")
    if args.compare and not os.access(args.compare, os.X_OK):
        ap.error("--compare: %s is not an executable" % args.compare)
    if args.cpus:
        try:
            args.cpus = parse_cpus(args.cpus)
        except ValueError:
            ap.error("--cpus: a list such as 0,1 or 0-3, not %r" % args.cpus)
        if not args.cpus or not args.cpus <= os.sched_getaffinity(0):
            ap.error("--cpus: %s is not within the CPUs this process may use (%s)"
                     % (cpu_list(args.cpus), cpu_list(os.sched_getaffinity(0))))

    try:
        return bench(args)
    except Abort as e:
        say("\nABORTED: %s" % e)
        say("nothing was timed")
        return 1


def bench(args):
    selfcheck()
    lexmill, corpusgen, peakrss = build(args)
    programs = [] if args.without_lexmill else [("lexmill", lexmill)]
    if args.compare:
        programs.append(("old", os.path.abspath(args.compare)))
    quarter = args.mib / 4
    need = int(args.mib * MIB * 4.6) + 64 * MIB
    top = workdir(args, need)
    env = dict(os.environ, LC_ALL="C")
    env.pop("TERM", None)
    try:
        return measure(args, programs, corpusgen, peakrss, top, quarter, env)
    finally:
        if args.keep:
            say("kept %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)


def measure(args, programs, corpusgen, peakrss, top, quarter, env):
    main_dir = os.path.join(top, "main")
    facts, gen_s = generate(corpusgen, main_dir, args.mib, args.files, args.seed)
    files = listing(main_dir, PATTERN, OUTPUT)
    title = ("Lexmill benchmark: %g MiB in %d files (%s bytes, %s lines), seed %d, %d round%s"
             % (args.mib, len(files), format(facts["bytes"], ","), format(facts["lines"], ","),
                args.seed, args.runs, "" if args.runs == 1 else "s"))
    say(title)
    header = conditions(args, top, programs or [("lexmill", "(left out)")])
    for what, value in header:
        say("  %-12s %s" % (what + ":", value))
    say("  %-12s %s (generated in %.2f s)" % ("corpus:", main_dir, gen_s))
    if len(files) != facts["files"]:
        raise Abort("the listing has %d files, the generator wrote %d" % (len(files), facts["files"]))

    refpath = os.path.join(top, "reference.txt")
    start = time.perf_counter()
    reference(main_dir, files, refpath)
    reflen = os.path.getsize(refpath)
    say("\nchecks (each run also warms up what it runs)")
    say("  %-18s %s bytes expected, written in %.1f s" % ("reference", format(reflen, ","),
                                                          time.perf_counter() - start))
    err = os.path.join(main_dir, "stderr.txt")
    lexmills = check_lexmills(programs, peakrss, main_dir, refpath, env, args.cpus)
    cat = check_cat(files, main_dir, err, env, args.cpus)
    pipes, identical, dropped = check_pipelines(args, files, main_dir, refpath, err, env)
    os.remove(refpath)

    say("\ntiming %d round%s of %s%s"
        % (args.runs, "" if args.runs == 1 else "s", ", ".join(c.name for c in lexmills + [cat] + pipes),
           ", each Lexmill run between two cat runs" if lexmills else ""))
    load = loadavg()
    header.append(("load before", load))
    run_rounds(args, lexmills, cat, pipes, reflen, err)
    header.append(("load after", loadavg()))

    fastest = min(pipes, key=lambda c: statistics.median(c.times)) if pipes else None
    found = ratios(lexmills, pipes, fastest)
    tables = [time_table(lexmills, cat, pipes, facts["bytes"] / MIB), ratio_table(found)]
    if fastest:
        tables[-1].notes.append("fastest pipeline: %s, of %d identical%s" % (
            fastest.name, identical, "; dropped as not identical: " + ", ".join(dropped) if dropped else ""))
    qrss = {}
    if lexmills:
        # The main corpus goes, the quarter corpus comes.
        shutil.rmtree(main_dir, ignore_errors=True)
        qrss = quarter_memory(args, programs, corpusgen, peakrss, top, quarter, env)
        tables.append(memory_table(lexmills, qrss, quarter, args.mib))

    byname = {c.name: c for c in lexmills + [cat] + pipes}
    summary = summary_line(args, byname, found, fastest, qrss, quarter)
    say(render_text(header, tables, summary))
    if args.markdown:
        row = results_row(args, byname, found, fastest, qrss, top, load)
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write(render_markdown(title, header, tables, summary, row))
        say("(the figures in Markdown: %s)" % args.markdown)
    return 0


if __name__ == "__main__":
    sys.exit(main())

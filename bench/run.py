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


def run_plain(argv, cwd, outpath, errpath, env):
    """argv with its standard output to outpath (or /dev/null)."""
    with open(outpath or os.devnull, "wb") as out, open(errpath, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=env, start_new_session=True)
        status, rss = reap(proc)
        return Result(time.perf_counter() - start, status, rss)


def run_counted(argv, cwd, errpath, env):
    """argv with its standard output read here: counts the bytes, keeps the
    last few kilobytes (for a failure's report). Not timed."""
    with open(errpath, "wb") as err:
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=err, env=env, start_new_session=True)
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


def run_terminal(argv, cwd, errpath, env):
    """argv on an 80x25 pseudo-terminal (standard input and output), whose
    output is read as fast as it comes; every cursor-position query is
    answered at once. Timed from the start to the program's exit."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(env, TERM="xterm")
    with open(errpath, "wb") as err:
        start = time.perf_counter()
        try:
            proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=err, env=env,
                                    start_new_session=True)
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


def memavailable():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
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
            mem = memavailable()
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
# The contestants.

class Contestant:
    def __init__(self, name, run, output):
        self.name = name
        self.run = run          # () -> Result, or (Result, tail) for lexmill
        self.output = output    # the file it writes, removed after each run
        self.times = []


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mib", type=float, help="corpus size in MiB (default 1024; 4 with --quick)")
    ap.add_argument("--files", type=int, help="number of corpus files (default 64; 16 with --quick)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (default 1)")
    ap.add_argument("--runs", type=int, help="timed rounds (default 5; 1 with --quick)")
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: 4 MiB in 16 files, one round")
    ap.add_argument("--lexmill", help="the program to time (default: BUILD/lexmill)")
    ap.add_argument("--corpusgen", help="the corpus generator (default: BUILD/bench/corpusgen)")
    ap.add_argument("--build", help="build directory (default: build/ in the repository)")
    ap.add_argument("--no-build", action="store_true", help="do not run cmake first")
    ap.add_argument("--dir", help="where to make the temporary directory (default: /dev/shm "
                                  "when it has room, else the temp dir)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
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

    try:
        return bench(args)
    except Abort as e:
        say("\nABORTED: %s" % e)
        say("nothing was timed")
        return 1


def bench(args):
    selfcheck()
    lexmill, corpusgen, peakrss = build(args)
    quarter = args.mib / 4
    need = int(args.mib * MIB * 4.6) + 64 * MIB
    top = workdir(args, need)
    env = dict(os.environ, LC_ALL="C")
    env.pop("TERM", None)
    try:
        return measure(args, lexmill, corpusgen, peakrss, top, quarter, env)
    finally:
        if args.keep:
            say("kept %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)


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


def lexmill_runner(mode, peakrss, lexmill, cwd, env):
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
            result, last = run_counted(argv, cwd, err, env)
        elif mode == "terminal":
            result, last = run_terminal(argv, cwd, err, env)
        else:
            result, last = run_plain(argv, cwd, None, err, env), ""
        try:
            with open(rssfile) as f:
                result.maxrss_kib = int(f.read())
        except (OSError, ValueError):
            result.maxrss_kib = 0
        return result, last

    return run


def measure(args, lexmill, corpusgen, peakrss, top, quarter, env):
    main_dir = os.path.join(top, "main")
    facts, gen_s = generate(corpusgen, main_dir, args.mib, args.files, args.seed)
    files = listing(main_dir, PATTERN, OUTPUT)
    say("Lexmill benchmark: %g MiB in %d files (%s bytes, %s lines), seed %d, %d round%s"
        % (args.mib, len(files), format(facts["bytes"], ","), format(facts["lines"], ","),
           args.seed, args.runs, "" if args.runs == 1 else "s"))
    say("  lexmill:  %s" % ("(left out)" if args.without_lexmill else lexmill))
    say("  corpus:   %s (generated in %.2f s)" % (main_dir, gen_s))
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
    out = os.path.join(main_dir, OUTPUT)
    contestants = []
    maxrss = {}
    if not args.without_lexmill:
        def runner(mode):
            return lexmill_runner(mode, peakrss, lexmill, main_dir, env)
        r = lexmill_check("lexmill stream", runner("check"), main_dir, refpath)
        say("  %-18s identical (%s)" % ("lexmill stream", r.note))
        r = lexmill_check("lexmill terminal", runner("terminal"), main_dir, refpath)
        say("  %-18s identical (%s)" % ("lexmill terminal", r.note))
        for mode in ("stream", "terminal"):
            once = runner(mode)
            contestants.append(Contestant("lexmill " + mode, (lambda once: lambda: once()[0])(once), out))

    catout = os.path.join(main_dir, "cat.txt")
    catrun = lambda: run_plain(["cat"] + files, main_dir, catout, err, env)
    r = catrun()
    inbytes = sum(os.path.getsize(os.path.join(main_dir, f)) for f in files)
    if r.status != 0 or os.path.getsize(catout) != inbytes:
        raise Abort("cat failed (status %s): %s" % (r.status, tail_of(err, 800)))
    say("  %-18s the floor: copies the %s input bytes" % ("cat", format(os.path.getsize(catout), ",")))
    os.remove(catout)
    contestants.append(Contestant("cat", catrun, catout))

    pipeout = os.path.join(main_dir, "pipe.txt")
    dropped = []
    slow = []
    checked = []
    kept = 0
    fixed = list(contestants)
    for name, script in pipelines():
        argv = ["bash", "-c", script, "bash"] + files
        run = (lambda argv: lambda: run_plain(argv, main_dir, pipeout, err, env))(argv)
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
        kept += 1
        say("  %-18s identical (%.2f s)" % (name, r.seconds))
        checked.append((r.seconds, Contestant(name, run, pipeout)))
    os.remove(refpath)
    # The rounds time the fastest pipelines of the check runs: those within
    # 1.5 times the fastest, three at most (all with --all-pipelines).
    checked.sort(key=lambda pair: pair[0])
    for seconds, c in checked:
        if args.all_pipelines or (seconds <= 1.5 * checked[0][0] and
                                  len(contestants) < len(fixed) + 3):
            contestants.append(c)
        else:
            slow.append(c.name)
    if slow:
        say("  (left out of the rounds, more than 1.5x the fastest check: %s)" % ", ".join(slow))

    say("\ntiming %d round%s of %s" % (args.runs, "" if args.runs == 1 else "s",
                                        ", ".join(c.name for c in contestants)))
    for rnd in range(args.runs):
        for c in contestants:
            r = c.run()
            if r.status != 0:
                raise Abort("%s failed in round %d: status %s: %s"
                            % (c.name, rnd + 1, r.status, tail_of(err, 800)))
            if c.name.startswith("lexmill"):
                size = os.path.getsize(c.output)
                if size != reflen:
                    raise Abort("%s wrote %d bytes in round %d, not %d" % (c.name, rnd + 1, size, reflen))
                maxrss[c.name] = max(maxrss.get(c.name, 0), r.maxrss_kib)
            c.times.append(r.seconds)
            os.remove(c.output)
        say("  round %d: %s" % (rnd + 1, "  ".join("%s %.3f" % (c.name, c.times[-1]) for c in contestants)))

    byname = {c.name: c for c in contestants}
    inmib = facts["bytes"] / MIB
    say("\nmedian times (seconds; input MiB/s)")
    for c in contestants:
        med = statistics.median(c.times)
        say("  %-18s %8.3f  (min %.3f, max %.3f)  %7.1f MiB/s"
            % (c.name, med, min(c.times), max(c.times), inmib / med if med > 0 else 0))

    pipes = [c for c in contestants if c.name not in ("cat", "lexmill stream", "lexmill terminal")]
    fastest = min(pipes, key=lambda c: statistics.median(c.times)) if pipes else None

    def ratio(a, b):
        return statistics.median([x / y for x, y in zip(byname[a].times, byname[b].times) if y > 0])

    ratios = {}
    pairs = []
    if not args.without_lexmill:
        pairs += [("lexmill terminal", "cat"), ("lexmill stream", "cat")]
    if fastest:
        if not args.without_lexmill:
            pairs += [(fastest.name, "lexmill stream"), (fastest.name, "lexmill terminal")]
        else:
            pairs += [(fastest.name, "cat")]
    say("\nratios (median of the round-by-round ratios)")
    for a, b in pairs:
        ratios[(a, b)] = ratio(a, b)
        say("  %-38s %7.2f" % ("%s / %s" % (a, b), ratios[(a, b)]))
    if fastest:
        say("  (fastest pipeline: %s, of %d identical%s)"
            % (fastest.name, kept, "; dropped as not identical: " + ", ".join(dropped) if dropped else ""))

    summary_mem = ""
    if not args.without_lexmill:
        # The main corpus goes, the quarter corpus comes.
        shutil.rmtree(main_dir, ignore_errors=True)
        qdir = os.path.join(top, "quarter")
        qfacts, _ = generate(corpusgen, qdir, quarter, args.files, args.seed)
        qfiles = listing(qdir, PATTERN, OUTPUT)
        qref = os.path.join(top, "reference-quarter.txt")
        reference(qdir, qfiles, qref)
        qrss = {}
        for mode in ("stream", "terminal"):
            qrss["lexmill " + mode] = lexmill_check(
                "lexmill %s (quarter corpus)" % mode,
                lexmill_runner(mode if mode == "terminal" else "check", peakrss, lexmill, qdir, env),
                qdir, qref).maxrss_kib
        say("\npeak resident memory of lexmill (ru_maxrss)")
        say("  %-18s %12s %12s" % ("", "%g MiB" % quarter, "%g MiB" % args.mib))
        for mode in ("lexmill stream", "lexmill terminal"):
            say("  %-18s %12s %12s" % (mode, fmt_mib(qrss[mode]), fmt_mib(maxrss[mode])))
        summary_mem = "; peak RSS %s at %g MiB, %s at %g MiB" % (
            fmt_mib(max(qrss.values())), quarter, fmt_mib(max(maxrss.values())), args.mib)

    if args.without_lexmill:
        summary = "summary: %g MiB: cat %.3f s" % (args.mib, statistics.median(byname["cat"].times))
        if fastest:
            summary += ", fastest pipeline %s %.2fx cat" % (fastest.name, ratios[(fastest.name, "cat")])
    else:
        summary = ("summary: %g MiB: lexmill stream %.3f s (%.2fx cat), terminal %.3f s (%.2fx cat)"
                   % (args.mib, statistics.median(byname["lexmill stream"].times),
                      ratios[("lexmill stream", "cat")],
                      statistics.median(byname["lexmill terminal"].times),
                      ratios[("lexmill terminal", "cat")]))
        if fastest:
            summary += "; fastest pipeline %s %.2fx stream, %.2fx terminal" % (
                fastest.name, ratios[(fastest.name, "lexmill stream")],
                ratios[(fastest.name, "lexmill terminal")])
        summary += summary_mem
    say("\n" + summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())

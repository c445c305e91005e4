#!/usr/bin/env python3
"""Lexmill benchmark: checks, then times, Lexmill against a copy floor and
the fastest standard shell pipeline that gives the same bytes.

    python3 bench/run.py                      # the shapes large and many
    python3 bench/run.py --shapes fifo --compare OLD

It builds Lexmill and the corpus generator (in build/, unless told
otherwise) and, for each shape of corpus asked for (a few large
dictionaries, many small ones, one through a FIFO), writes a corpus into a
temporary directory (on tmpfs when it has room), checks Lexmill's output
against a reference written here and against every pipeline, and only then
times, round by round after a warm-up: Lexmill with its output to /dev/null
(stream mode), Lexmill on an 80x25 pseudo-terminal (terminal mode), cat of
the same files (the floor) and each pipeline that gave identical bytes.
See bench/README.md for how to read the figures. Standard library only."""

import argparse
import concurrent.futures
import ctypes
import errno
import fcntl
import io
import mmap
import multiprocessing
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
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


def convert_stream(read, write, block=8 * MIB):
    """One file's contribution, read block by block (read(n) as a file's):
    each piece up to the last line end in what has been read is converted
    alone, since no line runs across a line end and the empty line that a
    CR LF cut in two gives is dropped anyway; what follows the last line
    end is the file's last piece. A file of hundreds of MiB never stands
    in memory as lines."""
    carry = b""
    while True:
        data = read(block)
        if not data:
            break
        data = carry + data
        cut = max(data.rfind(b"\n"), data.rfind(b"\r")) + 1
        if cut:
            write(convert(data[:cut]))
        carry = data[cut:]
    write(convert(carry))


def convert_files(job):
    """Converts a run of consecutive files into one part."""
    sources, target = job
    with open(target, "wb") as out:
        for source in sources:
            with open(source, "rb") as f:
                convert_stream(f.read, out.write)


def reference(cwd, files, outpath):
    """Writes the reference output; runs of consecutive files (at most 64
    runs, so that 20,000 small files are not 20,000 jobs) are converted in
    parallel, each run into a part of its own, and the parts joined in
    order."""
    paths = [os.path.join(cwd, name) for name in files]
    step = -(-len(paths) // 64)
    runs = [paths[i:i + step] for i in range(0, len(paths), step)]
    parts = ["%s.%d" % (outpath, i) for i in range(len(runs))]
    jobs = list(zip(runs, parts))
    workers = max(1, min(8, len(jobs), os.cpu_count() or 1))
    if workers > 1:
        context = multiprocessing.get_context("fork")
        with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
            list(pool.map(convert_files, jobs))
    else:
        for job in jobs:
            convert_files(job)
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
        for block in (1, 2, 3):
            parts = []
            convert_stream(io.BytesIO(data).read, parts.append, block)
            if b"".join(parts) != want:
                raise Abort("reference self-check: %r read %d bytes at a time gives %r, not %r"
                            % (data, block, b"".join(parts), want))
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
        self.killed = False     # run_plain's limit ended it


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


def timed(start, end, status, rss, feed):
    """The Result of a run that started at start and ended at end: timed
    from its start, or, with a feed (the fifo shape), from the moment the
    feed's writer started to the end of the run and of the feed's reader."""
    if feed is None:
        return Result(end - start, status, rss)
    span, problem = feed.finish(end)
    if problem and status == 0:
        status = problem
    return Result(span if span is not None else end - start, status, rss)


def kill_group(proc):
    """Ends a run that has taken too long: its whole process group (every
    run is started in a session of its own)."""
    if proc.returncode is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def run_plain(argv, cwd, outpath, errpath, env, cpus=None, feed=None, limit=None):
    """argv with its standard output to outpath (or /dev/null). With a
    limit, a run that takes longer is killed; its Result says so."""
    if feed:
        feed.prepare()
    with open(outpath or os.devnull, "wb") as out, open(errpath, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=env, start_new_session=True, preexec_fn=pinner(cpus))
        if feed:
            feed.start()
        timer = threading.Timer(limit, kill_group, (proc,)) if limit else None
        if timer:
            timer.start()
        status, rss = reap(proc)
        end = time.perf_counter()
        if timer:
            timer.cancel()
    result = timed(start, end, status, rss, feed)
    result.killed = bool(timer) and end - start >= limit
    return result


def run_counted(argv, cwd, errpath, env, cpus=None, feed=None):
    """argv with its standard output read here: counts the bytes, keeps the
    last few kilobytes (for a failure's report). Not timed."""
    if feed:
        feed.prepare()
    with open(errpath, "wb") as err:
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=err, env=env, start_new_session=True,
                                preexec_fn=pinner(cpus))
        if feed:
            feed.start()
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
        end = time.perf_counter()
    result = timed(end, end, status, rss, feed)
    result.note = "%d bytes of output" % count
    return result, last


def run_terminal(argv, cwd, errpath, env, cpus=None, feed=None):
    """argv on an 80x25 pseudo-terminal (standard input and output), whose
    output is read as fast as it comes; every cursor-position query is
    answered at once. Timed from the start to the program's exit. Only the
    program is pinned to cpus: the reader here plays the terminal, which
    runs on a CPU of its own."""
    if feed:
        feed.prepare()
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
    if feed:
        feed.start()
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
    result = timed(start, end, status, rss, feed)
    result.note = "%d bytes to the terminal, %d cursor quer%s answered" % (
        count, queries, "y" if queries == 1 else "ies")
    return result, last


# ---------------------------------------------------------------------------
# The fifo shape: one dictionary that comes through a FIFO from a writer,
# and the output into a FIFO that a reader copies into a file.

FIFO_DIR = "fifo"
FIFO_DICTIONARY = FIFO_DIR + "/w0000.dic"
FIFO_OUTPUT = "out.fifo"
FEED_PATIENCE = 60.0    # seconds the feed waits for the listing or a reader


class FifoFeed:
    """The plumbing around one run of the fifo shape. The listing takes
    only regular files, so the dictionary is an empty regular file while
    Lexmill lists and becomes the FIFO (renamed over it) once the listing is
    written; Lexmill then waits in the open of its output, a FIFO whose
    reader (cat, into a file) is started only after the rename. The
    dictionary's writer (cat of the source file) is started the moment a
    reader waits in the dictionary's open: the run is timed from then to
    the end of the run and of the output's reader, so start-up and listing
    are left out alike for Lexmill and for cat (cat's shell opens the
    output FIFO, then cat opens the dictionary). The writer and the reader
    are not pinned with --cpus: they are the world outside the program, as
    the terminal is."""

    def __init__(self, cwd, source, result, listed, env):
        self.cwd = cwd
        self.source = source        # the bytes the writer feeds
        self.result = result        # the file the output's reader writes
        self.listed = listed        # what the list file holds once written (None: no wait)
        self.env = env
        self.dictionary = os.path.join(cwd, FIFO_DICTIONARY)
        self.spare = os.path.join(cwd, FIFO_DIR, "w0000.fifo")
        self.outfifo = os.path.join(cwd, FIFO_OUTPUT)

    def prepare(self):
        """Before the run starts: the regular file to list, and the FIFO."""
        for path in (self.dictionary, self.spare):
            if os.path.lexists(path):
                os.remove(path)
        open(self.dictionary, "wb").close()
        os.mkfifo(self.spare)
        self.ended = threading.Event()
        self.started = self.fed = self.problem = None
        self.helpers = []

    def start(self):
        """Once the run is started: the feed goes on beside it."""
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def wait_for(self, ready, what):
        """Polls ready() until it gives something; None once the run has
        ended (or after FEED_PATIENCE, with the problem noted)."""
        deadline = time.perf_counter() + FEED_PATIENCE
        while not self.ended.is_set():
            got = ready()
            if got is not None:
                return got
            if time.perf_counter() > deadline:
                self.problem = "no %s after %.0f s" % (what, FEED_PATIENCE)
                return None
            time.sleep(0.0005)
        return None

    def is_listed(self):
        try:
            with open(os.path.join(self.cwd, os.fsdecode(LISTFILE)), "rb") as f:
                return True if self.listed in f.read() else None
        except FileNotFoundError:
            return None

    def open_writer(self):
        """The dictionary's write end, once a reader waits in its open."""
        try:
            return os.open(self.dictionary, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as e:
            if e.errno == errno.ENXIO:
                return None
            raise

    def spawn(self, argv, out):
        proc = subprocess.Popen(argv, cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=out,
                                env=self.env, start_new_session=True)
        self.helpers.append(proc)
        return proc

    def feed(self):
        try:
            if self.listed is not None and not self.wait_for(self.is_listed, "listing"):
                return
            os.rename(self.spare, self.dictionary)
            with open(self.result, "wb") as out:
                reader = self.spawn(["cat", self.outfifo], out)
            fd = self.wait_for(self.open_writer, "reader in the dictionary's open")
            if fd is None:
                return
            self.started = time.perf_counter()
            try:
                os.set_blocking(fd, True)
                writer = self.spawn(["cat", self.source], fd)
            finally:
                os.close(fd)
            writer.wait()
            reader.wait()
            self.fed = time.perf_counter()
            if writer.returncode or reader.returncode:
                self.problem = "the FIFOs' writer or reader failed (status %s, %s)" % (
                    writer.returncode, reader.returncode)
        except OSError as e:
            self.problem = "the FIFO feed failed: %s" % e

    def finish(self, end):
        """Once the run has ended (at end): (seconds, None), or (None, what
        went wrong)."""
        self.ended.set()
        self.thread.join(FEED_PATIENCE)
        for proc in self.helpers:
            kill_group(proc)
        self.thread.join()
        for proc in self.helpers:
            proc.wait()
        if self.problem:
            return None, self.problem
        if self.fed is None:
            return None, "the dictionary's FIFO was never opened"
        return max(end, self.fed) - self.started, None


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


def generate(corpusgen, where, mib, files, seed, subdir="words", extras=True):
    """corpusgen's corpus in where/subdir, written one file at a time; its
    facts (files, bytes, lines) and the seconds it took."""
    os.makedirs(where, exist_ok=True)
    start = time.perf_counter()
    out = subprocess.run([corpusgen, "--out", os.path.join(where, subdir), "--mib", repr(mib),
                          "--files", str(files), "--seed", str(seed)]
                         + ([] if extras else ["--no-extras"]),
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    facts = dict(part.split("=") for part in out.split())
    return {k: int(v) for k, v in facts.items()}, time.perf_counter() - start


PAGE = mmap.PAGESIZE
PFN_MASK = (1 << 55) - 1    # a /proc/PID/pagemap entry's page frame number


def physically_next(paths):
    """How the files lie in physical memory (their pages in the page cache;
    on tmpfs, the files themselves): (the share of pages that come right
    after the page before them in the same file, the pages looked at), or
    None where the kernel does not give page frame numbers (to anyone but
    root)."""
    try:
        pagemap = open("/proc/self/pagemap", "rb")
    except OSError:
        return None
    nexts = pairs = 0
    with pagemap:
        for path in paths:
            with open(path, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                if size <= PAGE:
                    continue
                # A private mapping can be addressed from here; reading its
                # pages maps the page cache's own.
                m = mmap.mmap(f.fileno(), size, access=mmap.ACCESS_COPY)
                try:
                    view = ctypes.c_char.from_buffer(m)
                    first = ctypes.addressof(view) // PAGE
                    del view
                    for at in range(0, size, PAGE):
                        m[at]
                    count = -(-size // PAGE)
                    pagemap.seek(first * 8)
                    raw = pagemap.read(8 * count)
                finally:
                    m.close()
            frames = [entry & PFN_MASK for entry in struct.unpack("<%dQ" % count, raw)]
            if not any(frames):
                return None
            nexts += sum(1 for a, b in zip(frames, frames[1:]) if b == a + 1)
            pairs += count - 1
    return (nexts / pairs, pairs) if pairs else None


# ---------------------------------------------------------------------------
# The shapes of corpus.

# name: (MiB, files) by default, (MiB, files) with --quick, what it is.
SHAPES = {
    "large": ((1024, 64), (4, 16), "a few large dictionaries"),
    "many": ((256, 20000), (1, 100), "many small dictionaries"),
    "fifo": ((256, 1), (2, 1), "one dictionary through a FIFO, the output into a FIFO"),
}
DEFAULT_SHAPES = "large,many"
QUICK_SHAPES = "large,many,fifo"


class Shape:
    """A corpus shape with its size: the name of one of SHAPES, MiB and
    the number of files."""

    def __init__(self, name, mib, files):
        self.name = name
        self.mib = mib
        self.files = files

    @property
    def fifo(self):
        return self.name == "fifo"

    def text(self, short=False):
        if self.fifo:
            return "%g MiB" % self.mib + ("" if short else ", one dictionary through a FIFO")
        return "%g MiB in %s files" % (self.mib, format(self.files, ","))

    def quarter(self):
        """The shape a quarter of the size, for the peak memory: large keeps
        its number of files (the files get smaller), many its files' size
        (there are fewer)."""
        files = max(1, self.files // 4) if self.name == "many" else self.files
        return Shape(self.name, self.mib / 4, files)


def parse_shapes(text, mib, files, quick):
    """--shapes: NAME[:MIB[:FILES]],...; --mib and --files (when given)
    size the shapes that give no size of their own."""
    found = []
    for item in text.split(","):
        parts = item.strip().split(":")
        name = parts[0]
        if name not in SHAPES or len(parts) > 3 or (name == "fifo" and len(parts) > 2):
            raise ValueError(item)
        normal, small, _ = SHAPES[name]
        size = list(small if quick else normal)
        if mib is not None:
            size[0] = mib
        if files is not None and name != "fifo":
            size[1] = files
        try:
            if len(parts) > 1:
                size[0] = float(parts[1])
            if len(parts) > 2:
                size[1] = int(parts[2])
        except ValueError:
            raise ValueError(item) from None
        if size[0] <= 0 or size[1] < 1:
            raise ValueError(item)
        found.append(Shape(name, size[0], size[1]))
    if not found:
        raise ValueError(text)
    return found


class Corpus:
    """A shape's corpus in its directory (cwd, where every run is made):
    what Lexmill is given (pattern, output), the files cat and the
    pipelines read (inputs), the file each run's output lands in (result),
    and, for the fifo shape, the source its FIFO is fed from."""

    def __init__(self, shape, cwd, corpusgen, seed):
        self.shape = shape
        self.cwd = cwd
        if shape.fifo:
            self.facts, self.seconds = generate(corpusgen, cwd, shape.mib, 1, seed, "src",
                                                extras=False)
            self.source = os.path.join(cwd, "src", "w0000.dic")
            os.makedirs(os.path.join(cwd, FIFO_DIR))
            os.mkfifo(os.path.join(cwd, FIFO_OUTPUT))
            self.pattern, self.output = FIFO_DIR + "/*.dic", FIFO_OUTPUT
            self.inputs = [os.path.relpath(self.source, cwd)]
        else:
            self.facts, self.seconds = generate(corpusgen, cwd, shape.mib, shape.files, seed)
            self.source = None
            self.pattern, self.output = PATTERN, OUTPUT
            self.inputs = listing(cwd, PATTERN, OUTPUT)
            if len(self.inputs) != self.facts["files"]:
                raise Abort("the listing has %d files, the generator wrote %d"
                            % (len(self.inputs), self.facts["files"]))
        self.result = os.path.join(cwd, OUTPUT)

    def feed(self, result, listed, env):
        """The FIFO plumbing for one run (None but in the fifo shape), its
        reader writing result; listed: wait for Lexmill's listing."""
        if not self.source:
            return None
        return FifoFeed(self.cwd, self.source, result,
                        os.fsencode(FIFO_DICTIONARY) + b"\r\n" if listed else None, env)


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


def lexmill_check(name, runner, corpus, refpath):
    """One run of Lexmill in one mode; aborts unless it succeeded and wrote
    exactly the reference."""
    result, last = runner()
    err = os.path.join(corpus.cwd, "stderr.txt")
    if result.status != 0:
        raise Abort("%s: exit status %s\n  last output: %r\n  stderr: %s"
                    % (name, result.status, last[-800:], tail_of(err, 800)))
    if not os.path.exists(corpus.result):
        raise Abort("%s: exit status 0 but no %s" % (name, os.path.basename(corpus.result)))
    diff = difference(refpath, corpus.result)
    if diff:
        raise Abort("%s: wrong output, %s" % (name, diff))
    if os.path.exists(os.path.join(corpus.cwd, os.fsdecode(LISTFILE))):
        raise Abort("%s: the list file %s is left behind" % (name, os.fsdecode(LISTFILE)))
    os.remove(corpus.result)
    return result


def lexmill_runner(mode, peakrss, lexmill, corpus, env, cpus=None):
    """A callable that runs Lexmill once in the corpus's directory, in the
    given mode ("check": stream mode with the output counted; "stream";
    "terminal"), under peakrss, and returns (Result, the last bytes of its
    output)."""
    cwd = corpus.cwd
    rssfile = os.path.join(cwd, "maxrss.txt")
    err = os.path.join(cwd, "stderr.txt")
    argv = [peakrss, rssfile, lexmill, corpus.pattern, corpus.output]

    def run():
        if os.path.exists(rssfile):
            os.remove(rssfile)
        feed = corpus.feed(corpus.result, True, env)
        if mode == "check":
            result, last = run_counted(argv, cwd, err, env, cpus, feed)
        elif mode == "terminal":
            result, last = run_terminal(argv, cwd, err, env, cpus, feed)
        else:
            result, last = run_plain(argv, cwd, None, err, env, cpus, feed), ""
        try:
            with open(rssfile) as f:
                result.maxrss_kib = int(f.read())
        except (OSError, ValueError):
            result.maxrss_kib = 0
        return result, last

    return run


def check_lexmills(programs, peakrss, corpus, refpath, env, cpus):
    """Checks each program (label, path) in both modes against the
    reference; returns their contestants, both programs of a mode side by
    side (lexmill stream, old stream, lexmill terminal, old terminal)."""
    for label, path in programs:
        for mode, name in (("check", label + " stream"), ("terminal", label + " terminal")):
            r = lexmill_check(name, lexmill_runner(mode, peakrss, path, corpus, env, cpus), corpus,
                              refpath)
            say("  %-18s identical (%s)" % (name, r.note))
    contestants = []
    for mode in ("stream", "terminal"):
        for label, path in programs:
            once = lexmill_runner(mode, peakrss, path, corpus, env, cpus)
            contestants.append(Contestant("%s %s" % (label, mode), "lexmill",
                                          (lambda once: lambda: once()[0])(once), corpus.result))
    return contestants


def check_cat(corpus, err, env, cpus):
    """cat of the files into one file: checks it copies every byte. In the
    fifo shape, cat of the dictionary's FIFO into the output's FIFO."""
    cwd = corpus.cwd
    catout = os.path.join(cwd, "cat.txt")
    if corpus.source:
        argv = ["sh", "-c", 'exec cat -- "$1" > "$2"', "sh", FIFO_DICTIONARY, FIFO_OUTPUT]
        run = lambda: run_plain(argv, cwd, None, err, env, cpus, corpus.feed(catout, False, env))
    else:
        run = lambda: run_plain(["cat"] + corpus.inputs, cwd, catout, err, env, cpus)
    r = run()
    inbytes = sum(os.path.getsize(os.path.join(cwd, f)) for f in corpus.inputs)
    if r.status != 0 or os.path.getsize(catout) != inbytes:
        raise Abort("cat failed (status %s): %s" % (r.status, tail_of(err, 800)))
    say("  %-18s the floor: copies the %s input bytes" % ("cat", format(inbytes, ",")))
    os.remove(catout)
    return Contestant("cat", "cat", run, catout), r.seconds


# A pipeline's check is ended once it takes CHECK_OVER_FASTEST times as
# long as the fastest pipeline's so far, or, before any has passed,
# CHECK_OVER_CAT times as long as cat's check (never before CHECK_FLOOR
# seconds): such a pipeline would not be timed (only those within 1.5 times
# the fastest are), and on 20,000 small files the ones that start a process
# for each file take most of a minute each.
CHECK_OVER_CAT = 30
CHECK_OVER_FASTEST = 2
CHECK_FLOOR = 0.5


def check_pipelines(args, corpus, refpath, err, env, cat_seconds):
    """Runs every pipeline once against the reference. Returns the ones to
    time (those within 1.5 times the fastest check, three at most; all with
    --all-pipelines), how many were identical, the names dropped and the
    names whose check was ended as too slow. None in the fifo shape."""
    if corpus.source:
        say("  (no pipelines in the fifo shape: cat and Lexmill only)")
        return [], 0, [], []
    cwd = corpus.cwd
    pipeout = os.path.join(cwd, "pipe.txt")
    dropped = []
    slow = []
    checked = []
    for name, script in pipelines():
        argv = ["bash", "-c", script, "bash"] + corpus.inputs
        run = (lambda argv: lambda limit=None: run_plain(argv, cwd, pipeout, err, env, args.cpus,
                                                         limit=limit))(argv)
        limit = None
        if not args.all_pipelines:
            limit = CHECK_OVER_FASTEST * checked[0][0] if checked else CHECK_OVER_CAT * cat_seconds
            limit = max(CHECK_FLOOR, limit)
        r = run(limit)
        if r.killed:
            os.remove(pipeout)
            slow.append(name)
            say("  %-18s ended after %.1f s: too slow to be timed" % (name, r.seconds))
            continue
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
    left = [c.name for _, c in checked if c not in timed]
    if left:
        say("  (left out of the rounds, slower than the three fastest or 1.5x the fastest: %s)"
            % ", ".join(left))
    return timed, len(checked), dropped, slow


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


def quarter_memory(args, programs, corpusgen, peakrss, top, shape, env):
    """Peak RSS of each program in both modes on the shape a quarter of the
    size (checked against its reference like the main corpus): a program
    that streams shows about the same peak on both."""
    qdir = os.path.join(top, shape.name + "-quarter")
    corpus = Corpus(shape, qdir, corpusgen, args.seed)
    qref = os.path.join(top, "reference-quarter.txt")
    reference(qdir, corpus.inputs, qref)
    rss = {}
    for label, path in programs:
        for mode in ("stream", "terminal"):
            name = "%s %s" % (label, mode)
            runner = lexmill_runner("terminal" if mode == "terminal" else "check", peakrss, path,
                                    corpus, env, args.cpus)
            rss[name] = lexmill_check(name + " (quarter corpus)", runner, corpus, qref).maxrss_kib
    os.remove(qref)
    if not args.keep:
        shutil.rmtree(qdir, ignore_errors=True)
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


def memory_table(lexmills, qrss, shape):
    rows = [[c.name, fmt_mib(qrss[c.name]), fmt_mib(c.maxrss_kib)] for c in lexmills]
    return Table("peak resident memory (ru_maxrss; the main corpus: the largest of its runs)",
                 ["", shape.quarter().text(True), shape.text(True)], rows)


def spread(ratio, times=""):
    """A ratio's median and its spread: 0.91 (0.86–1.01), or with times
    "x cat": 0.91x cat (0.86–1.01)."""
    return "%.2f%s (%.2f–%.2f)" % (ratio.median, times, min(ratio.values), max(ratio.values))


def summary_line(shape, byname, found, fastest, qrss):
    """The one line of a shape's figures: medians, and the spread of each
    ratio to cat."""
    r = {x.name: x for x in found}
    med = lambda name: statistics.median(byname[name].times)
    text = "summary, %s (%s): " % (shape.name, shape.text())
    if "lexmill stream" not in byname:
        text += "cat %.3f s" % med("cat")
        if fastest:
            text += ", fastest pipeline %s %s" % (fastest.name, spread(r["%s / cat" % fastest.name], "x cat"))
        return text
    text += ("lexmill stream %.3f s, %s, terminal %.3f s, %s"
             % (med("lexmill stream"), spread(r["lexmill stream / cat"], "x cat"),
                med("lexmill terminal"), spread(r["lexmill terminal / cat"], "x cat")))
    if "old stream" in byname:
        text += ("; old stream %.3f s, %s, terminal %.3f s, %s; new / old %.2f stream, "
                 "%.2f terminal" % (med("old stream"), spread(r["old stream / cat"], "x cat"),
                                    med("old terminal"), spread(r["old terminal / cat"], "x cat"),
                                    r["lexmill stream / old stream"].median,
                                    r["lexmill terminal / old terminal"].median))
    if fastest:
        text += "; fastest pipeline %s %.2fx stream, %.2fx terminal" % (
            fastest.name, r["%s / lexmill stream" % fastest.name].median,
            r["%s / lexmill terminal" % fastest.name].median)
    main_rss = max(byname[n].maxrss_kib for n in ("lexmill stream", "lexmill terminal"))
    qmax = max(qrss[n] for n in ("lexmill stream", "lexmill terminal"))
    return text + "; peak RSS %s at %s, %s at %s" % (
        fmt_mib(qmax), shape.quarter().text(True), fmt_mib(main_rss), shape.text(True))


RESULT_HEADS = ["date", "shape", "where", "pages in order", "program", "stream / cat", "terminal / cat",
                "new / old (stream, terminal)", "pipeline / Lexmill (stream, terminal)",
                "peak RSS, quarter / full (stream; terminal)", "load"]


def program_label(path):
    """A short name for a program in the results: its file name, or its
    directory and file name when the file is just "lexmill"."""
    parts = os.path.abspath(path).split(os.sep)
    return "/".join(parts[-2:]) if parts[-1] == "lexmill" else parts[-1]


def results_rows(args, shape, programs, byname, found, fastest, qrss, top, load, layout):
    """Rows for the results table of bench/README.md: one for Lexmill (the
    "after" of a change) and, with --compare, one for the old program (the
    "before"), measured in the same rounds. layout: physically_next() of
    the corpus."""
    if "lexmill stream" not in byname:
        return []
    r = {x.name: x for x in found}
    kind = fs_type(top)[0]
    where = "%s%s, %s" % (kind, " with sync" if args.sync else "",
                          "CPUs %s" % cpu_list(args.cpus) if args.cpus else "%d CPUs" % os.cpu_count())
    rows = []
    for label, path in programs:
        if label == "lexmill" and not args.lexmill:
            try:
                commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                                        text=True, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL).stdout.strip()
            except OSError:
                commit = ""
            name = "new: build of %s" % (commit or "?")
        else:
            name = "%s: %s" % ("new" if label == "lexmill" else "old", program_label(path))
        s, t = "%s stream" % label, "%s terminal" % label
        versus = ""
        if label == "lexmill" and "old stream" in byname:
            versus = "%.2f, %.2f" % (r["lexmill stream / old stream"].median,
                                     r["lexmill terminal / old terminal"].median)
        piped = "–"
        if fastest:
            piped = "%.2f, %.2f (%s)" % (r["%s / %s" % (fastest.name, s)].median,
                                         r["%s / %s" % (fastest.name, t)].median, fastest.name)
        rss = "%.1f / %.1f; %.1f / %.1f MiB" % (qrss[s] / 1024, byname[s].maxrss_kib / 1024,
                                                qrss[t] / 1024, byname[t].maxrss_kib / 1024)
        cells = [time.strftime("%Y-%m-%d"), "%s: %s" % (shape.name, shape.text()), where,
                 "%.0f %%" % (100 * layout[0]) if layout else "?", name,
                 spread(r["%s / cat" % s]), spread(r["%s / cat" % t]), versus, piped, rss,
                 load.split()[0]]
        rows.append("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
    return rows


class Report:
    """One shape's figures: its title, header lines, tables and summary
    line, and its rows for the results."""

    def __init__(self, title, header, tables, summary, rows):
        self.title = title
        self.header = header
        self.tables = tables
        self.summary = summary
        self.rows = rows


def render_text(report):
    lines = [""]
    lines += ["  %-12s %s" % (what + ":", value) for what, value in report.header]
    for t in report.tables:
        lines += ["", t.title]
        widths = [max(len(row[i]) for row in [t.heads] + t.rows) for i in range(len(t.heads))]
        for row in [t.heads] + t.rows:
            cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
            lines.append(("  " + "  ".join(cells)).rstrip())
        lines += ["  (%s)" % note for note in t.notes]
    lines += ["", report.summary]
    return "\n".join(lines)


def render_markdown(header, reports):
    cell = lambda text: text.replace("|", "\\|")
    lines = ["# Lexmill benchmark, %s" % time.strftime("%Y-%m-%d"), ""]
    lines += ["- %s: %s" % (what, cell(value)) for what, value in header]
    for report in reports:
        lines += ["", "## %s" % report.title, ""]
        lines += ["- %s: %s" % (what, cell(value)) for what, value in report.header]
        for t in report.tables:
            lines += ["", "**%s**" % t.title, ""]
            lines.append("| " + " | ".join(cell(h) for h in t.heads) + " |")
            lines.append("| --- |" + " ---: |" * (len(t.heads) - 1))
            lines += ["| " + " | ".join(cell(c) for c in r) + " |" for r in t.rows]
            for note in t.notes:
                lines += ["", "(%s)" % cell(note)]
        lines += ["", "`%s`" % report.summary]
    rows = [row for report in reports for row in report.rows]
    if rows:
        lines += ["", "## Rows for the results in bench/README.md", ""]
        lines.append("| " + " | ".join(RESULT_HEADS) + " |")
        lines.append("|" + " --- |" * len(RESULT_HEADS))
        lines += rows
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The whole run.

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shapes", metavar="LIST",
                    help="the corpus shapes to time, in order: NAME[:MIB[:FILES]],... of %s "
                         "(default %s; %s with --quick)"
                         % (", ".join(SHAPES), DEFAULT_SHAPES, QUICK_SHAPES))
    ap.add_argument("--mib", type=float,
                    help="corpus size in MiB of each shape that --shapes gives none "
                         "(defaults: large 1024, many 256, fifo 256)")
    ap.add_argument("--files", type=int,
                    help="number of corpus files of each shape that --shapes gives none "
                         "(defaults: large 64, many 20000)")
    ap.add_argument("--seed", type=int, default=1, help="corpus seed (default 1)")
    ap.add_argument("--runs", type=int, help="timed rounds (default 15; 1 with --quick)")
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: every shape, a few MiB, one round")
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
                    help="check to the end and time every identical pipeline, not only the fastest")
    ap.add_argument("--without-lexmill", action="store_true",
                    help="check and time only cat and the pipelines (tries the runner itself)")
    args = ap.parse_args()
    if args.runs is None:
        args.runs = 1 if args.quick else 15
    if (args.mib is not None and args.mib <= 0) or (args.files is not None and args.files < 1) \
            or args.runs < 1:
        ap.error("--mib, --files and --runs must be positive")
    try:
        args.shapes = parse_shapes(args.shapes or (QUICK_SHAPES if args.quick else DEFAULT_SHAPES),
                                   args.mib, args.files, args.quick)
    except ValueError as e:
        ap.error("--shapes: NAME[:MIB[:FILES]],... of %s (fifo takes no FILES), not %r"
                 % (", ".join(SHAPES), str(e)))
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
        say("nothing more was timed")
        return 1


def bench(args):
    selfcheck()
    lexmill, corpusgen, peakrss = build(args)
    programs = [] if args.without_lexmill else [("lexmill", lexmill)]
    if args.compare:
        programs.append(("old", os.path.abspath(args.compare)))
    need = int(max(shape.mib for shape in args.shapes) * MIB * 4.6) + 64 * MIB
    top = workdir(args, need)
    env = dict(os.environ, LC_ALL="C")
    env.pop("TERM", None)
    try:
        say("Lexmill benchmark: %s; %d round%s each, seed %d" % (
            ", ".join("%s (%s)" % (shape.name, shape.text()) for shape in args.shapes),
            args.runs, "" if args.runs == 1 else "s", args.seed))
        header = conditions(args, top, programs or [("lexmill", "(left out)")])
        for what, value in header:
            say("  %-12s %s" % (what + ":", value))
        reports = []
        for shape in args.shapes:
            report = measure(args, shape, programs, corpusgen, peakrss, top, env)
            say(render_text(report))
            reports.append(report)
        if len(reports) > 1:
            say("")
            for report in reports:
                say(report.summary)
        if args.markdown:
            with open(args.markdown, "w", encoding="utf-8") as f:
                f.write(render_markdown(header, reports))
            say("(the figures in Markdown: %s)" % args.markdown)
        return 0
    finally:
        if args.keep:
            say("kept %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)


def measure(args, shape, programs, corpusgen, peakrss, top, env):
    """Generates, checks and times one shape; its Report."""
    began = time.perf_counter()
    cwd = os.path.join(top, shape.name)
    corpus = Corpus(shape, cwd, corpusgen, args.seed)
    facts = corpus.facts
    title = "%s: %s (%s bytes, %s lines%s)" % (
        shape.name, shape.text(), format(facts["bytes"], ","), format(facts["lines"], ","),
        "" if shape.fifo else "; %s files listed" % format(len(corpus.inputs), ","))
    say("\n%s\n  %-12s %s (generated in %.2f s)" % (title, "corpus:", cwd, corpus.seconds))
    layout = physically_next([os.path.join(cwd, name) for name in corpus.inputs])
    header = [("corpus pages", "%.0f %% right after the page before in physical memory (of %s)"
               % (100 * layout[0], format(layout[1], ",")) if layout
               else "where in physical memory: not known (the kernel tells root only)")]
    say("  %-12s %s" % (header[0][0] + ":", header[0][1]))

    refpath = os.path.join(top, "reference.txt")
    start = time.perf_counter()
    reference(cwd, corpus.inputs, refpath)
    reflen = os.path.getsize(refpath)
    say("checks (each run also warms up what it runs)")
    say("  %-18s %s bytes expected, written in %.1f s" % ("reference", format(reflen, ","),
                                                          time.perf_counter() - start))
    err = os.path.join(cwd, "stderr.txt")
    lexmills = check_lexmills(programs, peakrss, corpus, refpath, env, args.cpus)
    cat, cat_seconds = check_cat(corpus, err, env, args.cpus)
    pipes, identical, dropped, slow = check_pipelines(args, corpus, refpath, err, env, cat_seconds)
    os.remove(refpath)

    say("timing %d round%s of %s%s"
        % (args.runs, "" if args.runs == 1 else "s", ", ".join(c.name for c in lexmills + [cat] + pipes),
           ", each Lexmill run between two cat runs" if lexmills else ""))
    load = loadavg()
    header.append(("load before", load))
    run_rounds(args, lexmills, cat, pipes, reflen, err)
    header.append(("load after", loadavg()))

    fastest = min(pipes, key=lambda c: statistics.median(c.times)) if pipes else None
    found = ratios(lexmills, pipes, fastest)
    tables = [time_table(lexmills, cat, pipes, facts["bytes"] / MIB), ratio_table(found)]
    if shape.fifo:
        tables[0].notes.append("fifo: from the start of the dictionary's writer to the end of the "
                               "run and of the output's reader")
    if fastest:
        tables[-1].notes.append("fastest pipeline: %s, of %d identical%s%s" % (
            fastest.name, identical,
            "; dropped as not identical: " + ", ".join(dropped) if dropped else "",
            "; checks ended as too slow: " + ", ".join(slow) if slow else ""))
    elif not shape.fifo:
        tables[-1].notes.append("no pipeline timed%s%s" % (
            "; dropped as not identical: " + ", ".join(dropped) if dropped else "",
            "; checks ended as too slow: " + ", ".join(slow) if slow else ""))
    # The main corpus goes, the quarter corpus comes.
    shutil.rmtree(cwd, ignore_errors=True)
    qrss = {}
    if lexmills:
        qrss = quarter_memory(args, programs, corpusgen, peakrss, top, shape.quarter(), env)
        tables.append(memory_table(lexmills, qrss, shape))
    header.append(("took", "%.0f s (generating, checking, timing, the quarter corpus)"
                   % (time.perf_counter() - began)))

    byname = {c.name: c for c in lexmills + [cat] + pipes}
    summary = summary_line(shape, byname, found, fastest, qrss)
    rows = results_rows(args, shape, programs, byname, found, fastest, qrss, top, load, layout)
    return Report("%s, %d round%s" % (title, args.runs, "" if args.runs == 1 else "s"),
                  header, tables, summary, rows)


if __name__ == "__main__":
    sys.exit(main())

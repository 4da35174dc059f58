"""What bench/run and bench/soak share: the build, a song library on disk,
cantilo-service and cantilo-home as children on loopback, and readings of
a process in /proc (CPU clock, per-thread wakeups, memory, descriptors)."""

import ctypes
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARTIST = "Bench Ensemble"
XVFB = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"]


def under_display(argv):
    """Installs what the benchmarks need, then runs this script again under
    a virtual X server when there is no display, so that all its children
    share that one."""
    if os.environ.get("CANTILO_BENCH_XVFB"):
        return  # already done before the X server was started
    subprocess.run([os.path.join(ROOT, "scripts", "setup-deps"), "bench"], check=True)
    if os.environ.get("DISPLAY"):
        return
    env = dict(os.environ, CANTILO_BENCH_XVFB="1")
    os.execvpe(XVFB[0], XVFB + [sys.executable, os.path.abspath(argv[0])] + argv[1:], env)


def build_dir(given):
    """The build folder: one given on the command line or in
    CANTILO_BENCH_BUILD is taken from the current folder; the default is
    build/normal in the tree."""
    given = given or os.environ.get("CANTILO_BENCH_BUILD")
    return os.path.abspath(given) if given else os.path.join(ROOT, "build", "normal")


def build(build_dir, targets):
    """Builds targets in build_dir. The folder is configured every time, so
    that a library installed since (Google Benchmark) is picked up."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target"] + targets, check=True,
                   stdout=subprocess.DEVNULL)


def lrc_time(ms):
    return "[%02d:%02d.%02d]" % (ms // 60000, ms // 1000 % 60, ms % 1000 // 10)


def write_synced(library, title, seconds, first_ms, gap_ms, artist=ARTIST):
    """A synced .lrc file, line k reading "Line k"; the number of lines."""
    rows = ["[ar:%s]" % artist, "[ti:%s]" % title]
    t, k = first_ms, 0
    while t < seconds * 1000:
        rows.append("%sLine %d" % (lrc_time(t), k))
        t += gap_ms
        k += 1
    with open(os.path.join(library, "%s - %s.lrc" % (artist, title)), "w") as f:
        f.write("\n".join(rows) + "\n")
    return k


def write_unsynced(library, title, lines, artist=ARTIST):
    with open(os.path.join(library, "%s - %s.txt" % (artist, title)), "w") as f:
        f.write("\n".join("%s, line %d" % (title, k) for k in range(lines)) + "\n")


def write_ad(ads, name, text):
    with open(os.path.join(ads, name + ".ad"), "w") as f:
        f.write("[Ad]\nText=%s\nUrl=http://127.0.0.1/%s\nProvider=cantilo-bench\n" % (text, name))


def write_playlist(path, tracks):
    """tracks: (title, seconds) pairs, all by ARTIST."""
    with open(path, "w") as f:
        for title, seconds in tracks:
            f.write("%s\t%s\t\t%d\n" % (ARTIST, title, seconds))


def wait_for(path, pattern, timeout, proc=None):
    """Waits until the file holds a match of pattern; the match or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open(path, errors="replace") as f:
            m = re.search(pattern, f.read())
        if m:
            return m
        if proc is not None and proc.poll() is not None:
            return None
        time.sleep(0.05)
    return None


def start_service(build_dir, library, ads, log, quit_after):
    proc = subprocess.Popen(
        [os.path.join(build_dir, "server", "cantilo-service"), "--port", "0", "--bind",
         "127.0.0.1", "--library", library, "--ads", ads, "--catalogue", "",
         "--quit-after", str(int(quit_after))],
        stdin=subprocess.DEVNULL, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    m = wait_for(log, r"listening on http://([^/]+)/ with", 10, proc)
    if not m:
        proc.kill()
        sys.exit("the service did not start:\n" + open(log).read())
    return proc, m.group(1)


class Home:
    """cantilo-home, headless, driven by keys on its standard input."""

    def __init__(self, build_dir, service, playlist, log, quit_after):
        self.log = log
        self.proc = subprocess.Popen(
            [os.path.join(build_dir, "host", "cantilo-home"), "--headless", "--stdin-keys",
             "--service-host", service, "--playlist", playlist, "--quit-after",
             str(int(quit_after))],
            stdin=subprocess.PIPE, stdout=open(log, "w"), stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def key(self, keys):
        self.proc.stdin.write(keys.encode())
        self.proc.stdin.flush()

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout):
        return wait_for(self.log, pattern, timeout, self.proc)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.key("q")
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


# ---- /proc ---------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


def cpu_ns(pid):
    """The process CPU clock of pid, ended threads included."""
    clock = ctypes.c_int()
    if _libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        return None
    return time.clock_gettime_ns(clock.value)


def status_fields(path):
    out = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, value = line.partition(":")
                out[name] = value.strip()
    except OSError:
        pass
    return out


def kib(value):
    return int(value.split()[0]) if value else -1


def threads(pid):
    """{tid: (name, voluntary switches, involuntary, CPU ns)} of the live threads."""
    out = {}
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return out
    for tid in tids:
        d = os.path.join(base, tid)
        try:
            with open(os.path.join(d, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(d, "schedstat")) as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        s = status_fields(os.path.join(d, "status"))
        if "voluntary_ctxt_switches" not in s:
            continue
        out[int(tid)] = (name, int(s["voluntary_ctxt_switches"]),
                         int(s["nonvoluntary_ctxt_switches"]), ns)
    return out


def memory(pid):
    s = status_fields("/proc/%d/status" % pid)
    r = status_fields("/proc/%d/smaps_rollup" % pid)
    return {"rss": kib(s.get("VmRSS")), "hwm": kib(s.get("VmHWM")), "pss": kib(r.get("Pss")),
            "threads": int(s.get("Threads", "0"))}


def open_fds(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


# ---- the results file ----------------------------------------------------
# bench/run writes its table at the head of RESULTS.md; each benchmark of its
# own writes a section between <!-- section:NAME --> and <!-- /section:NAME -->
# lines. The folder is bench/ when the committed figures are to be updated,
# the build folder otherwise; bench/run names it to its children in
# CANTILO_BENCH_OUT.

SECTION_RE = re.compile(r"^<!-- section:([\w.-]+) -->\n.*?^<!-- /section:\1 -->\n?", re.M | re.S)


def out_dir():
    """The folder that RESULTS.md and the benchmarks' pictures go to."""
    return os.environ.get("CANTILO_BENCH_OUT") or os.path.join(ROOT, "bench")


def results_path():
    return os.path.join(out_dir(), "RESULTS.md")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def write_results_head(text, path=None):
    """Replaces everything but the sections in the results file with text."""
    path = path or results_path()
    sections = [m.group(0).rstrip("\n") + "\n" for m in SECTION_RE.finditer(_read(path))]
    with open(path, "w") as f:
        f.write(text.rstrip("\n") + "\n")
        for s in sections:
            f.write("\n" + s)


def write_section(name, text, path=None):
    """Replaces the section NAME of the results file with text, or appends it."""
    path = path or results_path()
    block = "<!-- section:%s -->\n%s\n<!-- /section:%s -->\n" % (name, text.strip("\n"), name)
    old = _read(path)
    pattern = re.compile(r"^<!-- section:%s -->\n.*?^<!-- /section:%s -->\n?" %
                         (re.escape(name), re.escape(name)), re.M | re.S)
    if pattern.search(old):
        new = pattern.sub(lambda m: block, old, count=1)
    else:
        new = old.rstrip("\n") + ("\n\n" if old.strip() else "") + block
    with open(path, "w") as f:
        f.write(new)

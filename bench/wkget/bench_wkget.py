#!/usr/bin/python3
"""wkget against curl, aria2c and axel on files served by a private nginx on 127.0.0.1.

    bench_wkget.py --wkget PATH [--scenario NAME,...] [--quick] [--reps N]
                   [--reference TOOL] [--wkget-args '...'] [--scratch DIR] [--list]

Every scenario prints a Markdown table: wkget's figures beside the peers' measured
in the same run. The tools take turns (one run of each, then the next round, the
order rotating), each figure is the median of the rounds, and every result's
SHA-256 is checked against the served file. Ratio columns compare each tool with
the reference (--reference, else the scenario's own: curl where it runs, axel
otherwise). Wall time is our own clock around the tool; CPU (user + system) and
peak resident memory come from GNU time. The machine's load (1-minute average)
is printed before and after each scenario, as other work on the machine skews
the figures.

Scenarios (default: all of them but "classic"; "all" includes it):
  https-64m          64 MiB over TLS (a test CA made with openssl at run time);
                     wkget -n 5 and -n 1, curl, aria2c -x5 -s5
  https-100k         100 KiB over TLS, many short runs (--short-reps); wkget,
                     curl, aria2c
  plain-512m-blocks  plain HTTP, --size-mib MiB; wkget -n 5 at -b 8k, 64k, 1M,
                     curl, axel -n 5, aria2c -x5 -s5; CPU against curl's
  slow-50k           50 KiB/s per connection (sent in 8 KiB pieces, as a slow
                     link delivers, not in one burst a second): how often wkget's
                     terminal line advances and its state file changes, beside
                     the arrivals on a plain connection; then SIGINT and how
                     much the resumed run fetches again
  slow-20k           20 KiB/s per connection: wkget -T 3 and curl (and aria2c)
                     with a 3 s stall limit; does each complete?
  uneven             one connection in five at 5 MiB/s, the others at 25 MiB/s;
                     axel, aria2c, wkget with 5 connections: MiB/s
  even               every connection at 25 MiB/s; the same tools, and the
                     share of 5 x the limit each reaches
  limit-rate         --limit-rate-mib MiB, unthrottled server, each tool held
                     to --limit-rate for the whole download (wkget -n 5 and
                     -n 1, curl, aria2c -x5 -s5): the share of the limit each
                     reaches, and whether it is within 10%
  classic            the earlier benchmark: unthrottled (also wkget -b for
                     --block-sizes) and at --rate per connection, against wkget

--quick shrinks every size and runs one round (a few minutes for everything).
--wkget-args is split like a shell line and added to every wkget command after
the benchmark's own options, so it can override them (the last one wins).
"""
import argparse
import fcntl
import hashlib
import os
import pty
import re
import shlex
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

CONNECTIONS = 5
KIB = 1 << 10
MIB = 1 << 20

# Every process we start, so that an error or a signal never leaves one behind.
LIVE = set()


def start(argv, **kw):
    p = subprocess.Popen(argv, start_new_session=True, **kw)
    LIVE.add(p)
    return p


def kill_group(p, sig=signal.SIGKILL):
    if p.poll() is None:
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass


def reap(p, grace=5.0):
    """Ends p's process group: SIGTERM, then SIGKILL after the grace time."""
    if p.poll() is None:
        kill_group(p, signal.SIGTERM)
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            kill_group(p)
            p.wait()
    LIVE.discard(p)


def reap_all():
    for p in list(LIVE):
        reap(p, 2.0)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rate_bytes(text):
    """nginx's size notation: "25m" is 25 MiB, "50k" 50 KiB."""
    t = text.strip().lower()
    mult = {"k": KIB, "m": MIB, "g": 1 << 30}.get(t[-1:], 1)
    return float(t[:-1] if t[-1:] in "kmg" else t) * mult


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 22)
            if not b:
                return h.hexdigest()
            h.update(b)


def load_text():
    return "%.1f" % os.getloadavg()[0]


def median(values):
    return statistics.median(values) if values else float("nan")


# ---- files -----------------------------------------------------------------


class Docs:
    """The served files: random bytes (no layer can shortcut them), one per size,
    kept when --scratch is reused, with their checksums."""

    def __init__(self, root):
        self.root = root
        os.makedirs(root, exist_ok=True)
        self.sums = {}

    def file(self, size):
        name = "data-%d.bin" % size
        path = os.path.join(self.root, name)
        if not (os.path.exists(path) and os.path.getsize(path) == size):
            with open(path + ".tmp", "wb") as f:
                left = size
                while left > 0:
                    n = min(left, 1 << 24)
                    f.write(os.urandom(n))
                    left -= n
            os.replace(path + ".tmp", path)
        os.chmod(path, 0o644)  # nginx's workers run as another user
        if name not in self.sums:
            self.sums[name] = sha256(path)
        return name, path, self.sums[name]


# ---- certificates -----------------------------------------------------------


def make_certificates(folder):
    """A test CA and a server certificate for 127.0.0.1 and localhost signed by it."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")

    def ossl(*args):
        r = subprocess.run(["openssl"] + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" % (args[0], r.stderr.decode(errors="replace")))

    ossl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
         "-subj", "/CN=wkget benchmark CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ossl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ossl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
         "-days", "2", "-extfile", ext)
    for p in (key, crt):
        os.chmod(p, 0o644)
    return ca, crt, key


# ---- nginx ------------------------------------------------------------------


class Nginx:
    """One nginx with a plain and a TLS server over the same folder. The path's
    first part picks the rate: /FILE as fast as it goes, /limited/ (--rate),
    /even/ (the fast rate), /uneven/ (one connection in five at the slow rate),
    /slow50/ and /slow20/. /slow50/ runs unthrottled while the flag file exists,
    so that a resume can be measured without waiting for it. Every request is
    logged with its start time and the bytes sent."""

    def __init__(self, scratch, docs, cert, key, args):
        self.dir = os.path.join(scratch, "nginx")
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "access.log")
        self.flag = os.path.join(self.dir, "slow50-unthrottled")
        for sub in ("limited", "even", "uneven", "slow50", "slow20"):
            link = os.path.join(docs, sub)
            if not os.path.islink(link):
                os.symlink(".", link)
        slow, fast = args.uneven_rates.split(",")
        conf = os.path.join(self.dir, "nginx.conf")
        last_error = ""
        for _ in range(3):  # a free port may be taken again before nginx binds it
            self.port, self.tls_port = free_port(), free_port()
            with open(conf, "w") as f:
                f.write(self.config(docs, cert, key, args.rate, slow, fast))
            self.proc = start(["nginx", "-c", conf, "-p", self.dir, "-e", os.path.join(self.dir, "error.log")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self.wait_ready():
                return
            reap(self.proc)
            last_error = self.proc.stderr.read().decode(errors="replace") if self.proc.stderr else ""
        raise RuntimeError("nginx did not start (%s); see %s" % (last_error.strip(), self.dir))

    def config(self, docs, cert, key, rate, slow, fast):
        throttled = "sendfile_max_chunk 256k;"  # else each response's end escapes the limit
        # nginx grants a limited connection a second's worth at a time, up to the
        # chunk: at 50 KiB/s with the chunk above that is one burst a second. A slow
        # link delivers all the time; 8 KiB pieces (one every 160 ms) are closer to it.
        smooth = "sendfile_max_chunk 8k;"
        locations = """
    root %(docs)s;
    location /limited/ { limit_rate %(rate)s; %(t)s }
    location /even/    { limit_rate %(fast)s; %(t)s }
    location /uneven/  { limit_rate $uneven_rate; %(t)s }
    location /slow20/  { limit_rate 20k; %(t)s }
    location /slow50/  {
      set $slow50_rate 50k;
      if (-f %(flag)s) { set $slow50_rate 0; }
      limit_rate $slow50_rate; %(smooth)s
    }
""" % {"docs": docs, "rate": rate, "fast": fast, "t": throttled, "flag": self.flag, "smooth": smooth}
        return """daemon off;
worker_processes 4;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 1024; }
http {
  log_format bench '$msec $request_time $connection $status $body_bytes_sent $bytes_sent "$request_uri" "$http_range"';
  access_log %(log)s bench;
  client_body_temp_path %(d)s; proxy_temp_path %(d)s; fastcgi_temp_path %(d)s;
  uwsgi_temp_path %(d)s; scgi_temp_path %(d)s;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  map $connection $uneven_rate { "~[05]$" %(slow)s; default %(fast)s; }
  server {
    listen 127.0.0.1:%(p)d;
%(loc)s
  }
  server {
    listen 127.0.0.1:%(tp)d ssl;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
%(loc)s
  }
}
""" % {"d": self.dir, "log": self.log, "p": self.port, "tp": self.tls_port, "cert": cert, "key": key,
       "slow": slow, "fast": fast, "loc": locations}

    def wait_ready(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                socket.create_connection(("127.0.0.1", self.tls_port), 0.2).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def url(self, path, tls=False):
        if tls:
            return "https://127.0.0.1:%d/%s" % (self.tls_port, path)
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def stop(self):
        reap(self.proc)

    def entries(self):
        """The log so far: (start time, connection, status, body bytes, bytes, uri, range)."""
        out = []
        try:
            with open(self.log) as f:
                lines = f.readlines()
        except FileNotFoundError:
            return out
        pat = re.compile(r'^(\S+) (\S+) (\d+) (\d+) (\d+) (\d+) "([^"]*)" "([^"]*)"$')
        for line in lines:
            m = pat.match(line.strip())
            if m:
                out.append((float(m.group(1)) - float(m.group(2)), int(m.group(3)), int(m.group(4)),
                            int(m.group(5)), int(m.group(6)), m.group(7), m.group(8)))
        return out

    def settle_log(self, quiet=0.5, limit=8.0):
        """Waits until the log has not grown for a while: nginx logs a request when it
        ends, which for a connection cut off by the client can be a little later."""
        deadline, last, since = time.time() + limit, -1, time.time()
        while time.time() < deadline:
            size = os.path.getsize(self.log) if os.path.exists(self.log) else 0
            if size != last:
                last, since = size, time.time()
            elif time.time() - since >= quiet:
                return
            time.sleep(0.05)


# ---- running a tool ---------------------------------------------------------


class Run:
    def __init__(self, ok, wall, cpu=None, rss=None, rc=None, note=""):
        self.ok, self.wall, self.cpu, self.rss, self.rc, self.note = ok, wall, cpu, rss, rc, note


def parse_time_v(text):
    user = system = 0.0
    rss = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("User time (seconds):"):
            user = float(line.split(":")[1])
        elif line.startswith("System time (seconds):"):
            system = float(line.split(":")[1])
        elif line.startswith("Maximum resident set size (kbytes):"):
            rss = int(line.split(":")[1]) / 1024.0
    return user + system, rss


def clear(folder):
    for entry in os.listdir(folder):
        p = os.path.join(folder, entry)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.remove(p)


def last_lines(data, n=3):
    """The end of a program's error output, on one line."""
    text = data.decode(errors="replace").replace("\r", "\n")
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    return " / ".join(lines[-n:])[-300:]


def run_timed(argv, cwd, timeout, time_file, expected=None, out_name="out.bin", fresh=True):
    """Runs argv under GNU time in cwd (emptied first when fresh); checks the result's
    checksum when expected is given. A run that fails or takes too long is a failed
    Run with the reason, never an exception."""
    if fresh:
        clear(cwd)
    begin = time.monotonic()
    p = start(["/usr/bin/time", "-v", "-o", time_file] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        reap(p)
        return Run(False, time.monotonic() - begin, note="no end after %.0f s (stopped)" % timeout)
    wall = time.monotonic() - begin
    LIVE.discard(p)
    cpu = rss = None
    try:
        with open(time_file) as f:
            cpu, rss = parse_time_v(f.read())
    except OSError:
        pass
    if p.returncode != 0:
        return Run(False, wall, cpu, rss, p.returncode, "exit %d: %s" % (p.returncode, last_lines(err)))
    if expected is not None:
        out = os.path.join(cwd, out_name)
        if not os.path.exists(out):
            return Run(False, wall, cpu, rss, 0, "exit 0 but no %s" % out_name)
        if sha256(out) != expected:
            return Run(False, wall, cpu, rss, 0, "wrong checksum (%d bytes)" % os.path.getsize(out))
    return Run(True, wall, cpu, rss, 0)


def build_info(wkget):
    """The build type and sanitizer of the CMake build holding wkget, if it is one."""
    cache = os.path.join(os.path.dirname(os.path.abspath(wkget)), "CMakeCache.txt")
    found = {}
    try:
        with open(cache) as f:
            for line in f:
                m = re.match(r"^(CMAKE_BUILD_TYPE|WK_SANITIZE):\w+=(.*)$", line.strip())
                if m:
                    found[m.group(1)] = m.group(2)
    except OSError:
        return "build unknown"
    text = "build type %s" % (found.get("CMAKE_BUILD_TYPE") or "RelWithDebInfo (the default)")
    if found.get("WK_SANITIZE"):
        text += ", SANITIZER %s: the figures say little" % found["WK_SANITIZE"]
    return text


def find_ca_option(wkget):
    """wkget's option that trusts an extra CA file, read from its --help ("" if none)."""
    try:
        text = subprocess.run([wkget, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=10).stdout.decode(errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return ""
    m = re.search(r"(--(?:ca[a-z-]*|[a-z-]*trust[a-z-]*))=(?:FILE|PATH|CA\w*)", text)
    return m.group(1) if m else ""


# ---- the tools --------------------------------------------------------------


class Tools:
    def __init__(self, args, ca_file):
        self.wkget = os.path.abspath(args.wkget)
        self.extra = shlex.split(args.wkget_args)
        self.ca = ca_file
        self.missing = {t: shutil.which(t) is None for t in ("curl", "aria2c", "axel")}
        self.ca_option = args.wkget_ca_option or find_ca_option(self.wkget)

    def wkget_tls(self):
        if self.ca_option:
            return ["%s=%s" % (self.ca_option, self.ca)]
        return ["--ignore-cert-authority"]

    def tls_note(self):
        if self.ca_option:
            return "wkget trusts the test CA with %s." % self.ca_option
        return ("wkget has no option to trust a CA file, so it runs with --ignore-cert-authority (its "
                "check of the issuer is off; a relaxed policy also keeps each connection private to "
                "its request). curl and aria2c are given the test CA.")

    def wk(self, opts, url, out="out.bin", tls=False):
        return [self.wkget, "-q"] + opts + (self.wkget_tls() if tls else []) + self.extra + ["-o", out, url]

    def curl(self, url, tls=False, opts=()):
        return ["curl", "-s", "-S", "-f"] + (["--cacert", self.ca] if tls else []) + list(opts) + \
               ["-o", "out.bin", url]

    def aria2c(self, url, tls=False, split=True, opts=()):
        a = ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "--summary-interval=0",
             "--console-log-level=error"]
        if split:
            a += ["-x", str(CONNECTIONS), "-s", str(CONNECTIONS), "--min-split-size=1M"]
        if tls:
            a += ["--ca-certificate=" + self.ca]
        return a + list(opts) + ["-d", ".", "-o", "out.bin", url]

    def axel(self, url):
        return ["axel", "-q", "-n", str(CONNECTIONS), "-o", "out.bin", url]

    def available(self, entries):
        """The entries whose program is installed; says which ones are left out."""
        kept = []
        for name, argv in entries:
            prog = os.path.basename(argv[0])
            if self.missing.get(prog):
                print("note: %s is not installed, so \"%s\" is left out (bash tools/setup.sh --bench-tools "
                      "--no-build installs it)" % (prog, name))
                continue
            kept.append((name, argv))
        return kept


# ---- the comparison table ---------------------------------------------------


def interleaved(entries, reps, one_run):
    """reps rounds of one run of every entry, the order rotating by round."""
    runs = {name: [] for name, _ in entries}
    for r in range(reps):
        k = r % len(entries)
        for name, argv in entries[k:] + entries[:k]:
            res = one_run(name, argv)
            runs[name].append(res)
            print("  %-22s %s" % (name, ("%.2fs" % res.wall) if res.ok else "FAILED " + res.note),
                  file=sys.stderr, flush=True)
    return runs


def summarize(runs):
    good = [r for r in runs if r.ok]
    s = {"n": len(runs), "ok": len(good), "notes": sorted({r.note for r in runs if not r.ok})}
    if good:
        s["wall"] = median([r.wall for r in good])
        s["wmin"], s["wmax"] = min(r.wall for r in good), max(r.wall for r in good)
        cpus = [r.cpu for r in good if r.cpu is not None]
        rss = [r.rss for r in good if r.rss is not None]
        s["cpu"] = median(cpus) if cpus else None
        s["rss"] = max(rss) if rss else None
    return s


def choose_reference(args, names, default):
    def base(n):
        return n.split()[0]

    for want in ([args.reference] if args.reference else []) + [default, "axel", "curl", "aria2c", "wkget"]:
        for n in names:
            if n == want or base(n) == want:
                return n
    return names[0]


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "-"
    return "%.2f" % (a / b)


def table(title, entries, runs, size, ref_name, extra_cols=()):
    """Prints the table; extra_cols are (header, function of the summary) pairs."""
    sums = {name: summarize(runs[name]) for name, _ in entries}
    ref = sums[ref_name]
    print()
    print(title)
    print("ratios against %s; wall is the median of %d rounds (min-max beside it)" % (ref_name, sums[ref_name]["n"]))
    print()
    heads = ["tool", "wall s", "min-max s", "MiB/s", "CPU s", "peak RSS MiB"] + [h for h, _ in extra_cols] + \
            ["wall / ref", "CPU / ref", "RSS / ref", "ok"]
    print("| " + " | ".join(heads) + " |")
    print("|" + "---|" * len(heads))
    for name, _ in entries:
        s = sums[name]
        if not s["ok"]:
            cells = [name, "FAILED"] + ["-"] * (len(heads) - 3) + \
                    ["0/%d (%s)" % (s["n"], "; ".join(s["notes"])[:200])]
            print("| " + " | ".join(cells) + " |")
            continue
        cells = [name, "%.3f" % s["wall"], "%.3f-%.3f" % (s["wmin"], s["wmax"]),
                 "%.1f" % (size / s["wall"] / MIB),
                 "%.2f" % s["cpu"] if s["cpu"] is not None else "-",
                 "%.1f" % s["rss"] if s["rss"] is not None else "-"]
        cells += [f(s) for _, f in extra_cols]
        cells += [ratio(s["wall"], ref.get("wall")), ratio(s["cpu"], ref.get("cpu")),
                  ratio(s["rss"], ref.get("rss")),
                  "%d/%d" % (s["ok"], s["n"]) + (" (" + "; ".join(s["notes"])[:120] + ")" if s["notes"] else "")]
        print("| " + " | ".join(cells) + " |")
    sys.stdout.flush()
    return sums


def with_before(ctx, entries):
    """With --wkget-before, each wkget entry is run a second time by that program, in the same
    rounds, so that two builds are compared under the same load."""
    before = ctx.args.wkget_before
    if not before:
        return entries
    out = []
    for name, argv in entries:
        out.append((name, argv))
        if argv and argv[0] == ctx.tools.wkget:
            out.append(("before: " + name, [before] + argv[1:]))
    return out


def compare(ctx, title, entries, size, expected, default_ref, reps=None, guard=None, extra_cols=()):
    entries = ctx.tools.available(with_before(ctx, entries))
    if not entries:
        print("%s: no tool to run" % title)
        return None
    reps = reps or ctx.args.reps
    guard = guard or (120 + size / (20 * MIB))
    before = load_text()
    runs = interleaved(entries, reps, lambda n, a: run_timed(a, ctx.out, guard, ctx.time_file, expected))
    title = "%s  (load %s before, %s after; %d cores)" % (title, before, load_text(), os.cpu_count())
    ref = choose_reference(ctx.args, [n for n, _ in entries], default_ref)
    return table(title, entries, runs, size, ref, extra_cols)


# ---- scenarios --------------------------------------------------------------


def scenario_https_64m(ctx):
    size = ctx.args.https_mib * MIB
    name, _, expected = ctx.docs.file(size)
    url = ctx.nginx.url(name, tls=True)
    t = ctx.tools
    entries = [("wkget -n 5", t.wk(["-n", "5"], url, tls=True)),
               ("wkget -n 1", t.wk(["-n", "1"], url, tls=True)),
               ("curl", t.curl(url, tls=True)),
               ("aria2c -x5 -s5", t.aria2c(url, tls=True))]
    print()
    print("note: " + t.tls_note())
    compare(ctx, "### https-64m: %d MiB over HTTPS (nginx, TLS, RSA 2048)" % ctx.args.https_mib, entries, size,
            expected, "curl")


def scenario_https_100k(ctx):
    size = ctx.args.short_kib * KIB
    name, _, expected = ctx.docs.file(size)
    url = ctx.nginx.url(name, tls=True)
    t = ctx.tools
    entries = [("wkget -n 5", t.wk(["-n", "5"], url, tls=True)),
               ("wkget -n 1", t.wk(["-n", "1"], url, tls=True)),
               ("curl", t.curl(url, tls=True)),
               ("aria2c", t.aria2c(url, tls=True, split=False))]
    print()
    print("note: " + t.tls_note())
    compare(ctx, "### https-100k: %d KiB over HTTPS, %d short runs each" % (ctx.args.short_kib, ctx.args.short_reps),
            entries, size, expected, "curl", reps=ctx.args.short_reps, guard=60)


def scenario_plain_blocks(ctx):
    size = ctx.args.size_mib * MIB
    name, _, expected = ctx.docs.file(size)
    url = ctx.nginx.url(name)
    t = ctx.tools
    entries = [("wkget -n 5 -b %s" % b, t.wk(["-n", "5", "-b", b], url)) for b in ("8k", "64k", "1M")]
    entries += [("curl", t.curl(url)), ("axel -n 5", t.axel(url)), ("aria2c -x5 -s5", t.aria2c(url))]
    compare(ctx, "### plain-512m-blocks: %d MiB over plain HTTP, unthrottled" % ctx.args.size_mib, entries, size,
            expected, "curl")


def throttled_compare(ctx, label, path, ideal, ideal_text):
    size = ctx.args.uneven_mib * MIB
    name, _, expected = ctx.docs.file(size)
    url = ctx.nginx.url(path + "/" + name)
    t = ctx.tools
    entries = [("axel -n 5", t.axel(url)), ("aria2c -x5 -s5", t.aria2c(url)),
               ("wkget -n 5", t.wk(["-n", "5"], url))]
    slow = rate_bytes(ctx.args.uneven_rates.split(",")[0])
    col = ("% of " + ideal_text, lambda s: "%.1f%%" % (100.0 * size / s["wall"] / ideal))
    compare(ctx, label, entries, size, expected, "axel", guard=120 + 2 * size / slow, extra_cols=[col])


def scenario_uneven(ctx):
    slow, fast = ctx.args.uneven_rates.split(",")
    ideal = 4 * rate_bytes(fast) + rate_bytes(slow)
    throttled_compare(ctx, "### uneven: %d MiB, one connection in five at %s/s, the others at %s/s" % (
        ctx.args.uneven_mib, slow, fast), "uneven", ideal, "4 x %s + %s" % (fast, slow))


def scenario_even(ctx):
    fast = ctx.args.uneven_rates.split(",")[1]
    throttled_compare(ctx, "### even: %d MiB, every connection at %s/s" % (ctx.args.uneven_mib, fast), "even",
                      CONNECTIONS * rate_bytes(fast), "5 x %s" % fast)


def scenario_limit_rate(ctx):
    size = ctx.args.limit_rate_mib * MIB
    name, _, expected = ctx.docs.file(size)
    url = ctx.nginx.url(name)
    limit = ctx.args.limit_rate
    rate = rate_bytes(limit)
    t = ctx.tools
    # Every tool reads k and m as 1024 and 1024 * 1024, as nginx does.
    entries = [("wkget -n 5 --limit-rate %s" % limit, t.wk(["-n", "5", "--limit-rate", limit], url)),
               ("wkget -n 1 --limit-rate %s" % limit, t.wk(["-n", "1", "--limit-rate", limit], url)),
               ("curl --limit-rate %s" % limit, t.curl(url, opts=["--limit-rate", limit])),
               ("aria2c -x5 -s5 --max-overall-download-limit=%s" % limit,
                t.aria2c(url, opts=["--max-overall-download-limit=%s" % limit]))]
    share = lambda s: size / s["wall"] / rate
    cols = [("% of the limit", lambda s: "%.1f%%" % (100.0 * share(s))),
            ("within 10%", lambda s: "yes" if abs(share(s) - 1.0) <= 0.10 else "no")]
    compare(ctx, "### limit-rate: %d MiB at --limit-rate %s for the whole download" % (ctx.args.limit_rate_mib, limit),
            entries, size, expected, "curl", guard=120 + 2 * size / rate, extra_cols=cols)


def scenario_classic(ctx):
    size = ctx.args.size_mib * MIB
    name, _, expected = ctx.docs.file(size)
    t = ctx.tools
    blocks = [b for b in ctx.args.block_sizes.split(",") if b]

    def entries(url, with_blocks):
        e = [("wkget -n 5", t.wk(["-n", "5"], url))]
        if with_blocks:
            e += [("wkget -n 5 -b " + b, t.wk(["-n", "5", "-b", b], url)) for b in blocks]
        return e + [("aria2c -x5 -s5", t.aria2c(url)), ("axel -n 5", t.axel(url)), ("curl", t.curl(url))]

    compare(ctx, "### classic: %d MiB unthrottled" % ctx.args.size_mib, entries(ctx.nginx.url(name), True), size,
            expected, "wkget")
    rate = rate_bytes(ctx.args.rate)
    col = ("% of 5 x limit", lambda s: "%.1f%%" % (100.0 * size / s["wall"] / (CONNECTIONS * rate)))
    compare(ctx, "### classic: %d MiB at limit_rate %s per connection" % (ctx.args.size_mib, ctx.args.rate),
            entries(ctx.nginx.url("limited/" + name), False), size, expected, "wkget",
            guard=120 + 2 * size / rate, extra_cols=[col])


# -- slow-50k: progress, state file, resume --


ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
PERCENT = re.compile(r"(\d+(?:\.\d+)?)%")


class PtyRun:
    """A program on a pseudo-terminal of the given width, so that it draws its
    terminal line; every piece of output is kept with the time it came."""

    def __init__(self, argv, cwd, env, cols=200):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, cols, 0, 0))
        self.master = master
        self.chunks = []
        self.proc = start(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO once the program has closed the terminal
                break
            if not data:
                break
            self.chunks.append((time.monotonic(), data))

    def close(self):
        self.reader.join(5)
        try:
            os.close(self.master)
        except OSError:
            pass
        LIVE.discard(self.proc)

    def lines(self):
        """(time, text) of every line drawn, escapes removed; a line ends at CR or LF."""
        out, buf = [], ""
        for t, data in self.chunks:
            buf += data.decode(errors="replace")
            parts = re.split(r"[\r\n]", buf)
            buf = parts.pop()
            for p in parts:
                p = ANSI.sub("", p).strip()
                if p:
                    out.append((t, p))
        if ANSI.sub("", buf).strip():
            out.append((self.chunks[-1][0], ANSI.sub("", buf).strip()))
        return out


def progress_advances(lines):
    """The times at which the shown progress (the bar and the percent, not the speed
    or the time left) changed, and the last percent shown."""
    times, last_key, last_pct = [], None, None
    for t, text in lines:
        m = PERCENT.search(text)
        if not m:
            continue
        key = text[:m.end()]
        if key != last_key:
            if last_key is not None:
                times.append(t)
            last_key = key
        last_pct = float(m.group(1))
    return times, last_pct


class StatePoller:
    """Samples FILE.wkget at 20 Hz: every rewrite (new inode, time or size) and every
    change of its content, with their times."""

    def __init__(self, path):
        self.path = path
        self.writes, self.changes = [], []
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)
        self.thread.start()

    def poll(self):
        last_sig, last_sum = None, None
        while not self.stop_flag.is_set():
            try:
                st = os.stat(self.path)
                sig = (st.st_ino, st.st_mtime_ns, st.st_size)
                if sig != last_sig:
                    with open(self.path, "rb") as f:
                        digest = hashlib.sha1(f.read()).hexdigest()
                    now = time.monotonic()
                    if last_sig is not None:
                        self.writes.append(now)
                    if last_sum is not None and digest != last_sum:
                        self.changes.append(now)
                    elif last_sum is None:
                        self.changes.append(now)  # its first appearance
                    last_sig, last_sum = sig, digest
            except OSError:
                pass
            self.stop_flag.wait(0.05)

    def stop(self):
        self.stop_flag.set()
        self.thread.join(2)


def gaps(times, begin, end):
    """Intervals between events, and the largest gap counting the stretches from
    begin to the first event and from the last one to end."""
    inner = [b - a for a, b in zip(times, times[1:])]
    edges = [times[0] - begin, end - times[-1]] if times else [end - begin]
    return inner, max(inner + edges)


def bytes_on_disk(partial, source):
    """Bytes of the partial file equal to the source at the same offsets (the source
    is random, so a hole or an unwritten stretch does not match)."""
    if not os.path.exists(partial):
        return 0
    total, page = 0, 1 << 16
    with open(partial, "rb") as a, open(source, "rb") as b:
        while True:
            x, y = a.read(page), b.read(page)
            if not x:
                return total
            if x == y[:len(x)]:
                total += len(x)
                continue
            total += sum(1 for i, j in zip(x, y) if i == j) if any(x) else 0


class ArrivalProbe:
    """One plain connection reading the same throttled URL beside wkget, with the
    time of every piece that arrives: the server's own rhythm (nginx's limit_rate
    grants its bytes in steps), which no client's display can beat."""

    def __init__(self, url):
        m = re.match(r"http://([^:/]+):(\d+)(/.*)", url)
        self.sock = socket.create_connection((m.group(1), int(m.group(2))))
        self.sock.sendall(("GET %s?arrival HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (
            m.group(3), m.group(1))).encode())
        self.times = []
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            try:
                data = self.sock.recv(1 << 16)
            except OSError:
                return
            if not data:
                return
            self.times.append(time.monotonic())

    def stop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(2)
        self.sock.close()


def scenario_slow_50k(ctx):
    size = ctx.args.slow_kib * KIB
    name, source, expected = ctx.docs.file(size)
    url = ctx.nginx.url("slow50/" + name)
    argv = ctx.tools.wk(["-n", "5"], url, out="slow.bin")
    argv.remove("-q")  # the terminal line is what is measured
    state = os.path.join(ctx.out, "slow.bin.wkget")
    if os.path.exists(ctx.nginx.flag):
        os.remove(ctx.nginx.flag)
    clear(ctx.out)
    before = load_text()
    env = dict(os.environ, NO_COLOR="1", TERM="xterm")
    print("  wkget -n 5 at 50k per connection for %.0f s" % ctx.args.slow_seconds, file=sys.stderr, flush=True)
    poller = StatePoller(state)
    begin, begin_epoch = time.monotonic(), time.time()
    probe = ArrivalProbe(url)
    run = PtyRun(argv, ctx.out, env)
    try:
        finished_early = False
        try:
            run.proc.wait(ctx.args.slow_seconds)
            finished_early = True
        except subprocess.TimeoutExpired:
            pass
        stop_at = time.monotonic()
        if not finished_early:
            os.kill(run.proc.pid, signal.SIGINT)
        try:
            run.proc.wait(30)
            stop_note = ""
        except subprocess.TimeoutExpired:
            os.kill(run.proc.pid, signal.SIGINT)  # the second Ctrl-C quits at once
            stop_note = " (needed a second SIGINT)"
            try:
                run.proc.wait(10)
            except subprocess.TimeoutExpired:
                reap(run.proc)
                stop_note = " (killed: no end after two SIGINTs)"
        stopped = time.monotonic()
    finally:
        poller.stop()
        probe.stop()
        reap(run.proc)
        run.close()
    rc = run.proc.returncode
    lines = run.lines()
    adv, last_pct = progress_advances([(t, s) for t, s in lines if t <= stop_at])
    adv_inner, adv_max = gaps(adv, begin, stop_at)
    # The state file's stretches are counted from its first appearance: before it
    # there is nothing to resume.
    st_changes = [t for t in poller.changes if t <= stop_at]
    st_inner, st_max = gaps(st_changes, st_changes[0], stop_at) if st_changes else ([], stop_at - begin)
    arrivals = [t for t in probe.times if t <= stop_at]
    ar_inner, ar_max = gaps(arrivals, arrivals[0], stop_at) if arrivals else ([], stop_at - begin)
    data_files = [os.path.join(ctx.out, f) for f in os.listdir(ctx.out) if not f.endswith(".wkget")]
    on_disk = max([bytes_on_disk(f, source) for f in data_files] or [0])
    missing = size - on_disk

    print()
    print("### slow-50k: %d KiB at 50 KiB/s per connection, wkget -n 5 on a terminal for %.0f s, then SIGINT  "
          "(load %s before, %s after)" % (ctx.args.slow_kib, ctx.args.slow_seconds, before, load_text()))
    print()
    print("| measure | value |")
    print("|---|---|")

    def row(k, v):
        print("| %s | %s |" % (k, v))

    def stats(inner):
        return ("%.2f s / %.2f s" % (median(inner), max(inner))) if inner else "-"

    row("reference: a plain connection beside wkget, interval between arrivals, median / max", stats(ar_inner))
    row("reference: its longest stretch without a byte (from its first, to the stop)", "%.2f s" % ar_max)
    row("terminal line drawn", "%d times" % len([1 for t, _ in lines if t <= stop_at]))
    row("shown progress (bar, percent) advanced", "%d times; first after %s" % (
        len(adv), "%.2f s" % (adv[0] - begin) if adv else "never"))
    row("interval between advances, median / max", stats(adv_inner))
    row("longest stretch without an advance (start and stop included)", "%.2f s" % adv_max)
    row("state file content changed (its first appearance included)", "%d times (rewritten %d times); first after %s" % (
        len(st_changes), len([t for t in poller.writes if t <= stop_at]),
        "%.2f s" % (st_changes[0] - begin) if st_changes else "never"))
    row("interval between state changes, median / max", stats(st_inner))
    row("longest stretch without a state change (from its first, to the stop)", "%.2f s" % st_max)
    row("last percent shown", "%s" % last_pct)
    if finished_early:
        row("result", "finished before the stop (exit %s): no resume to measure; use a larger --slow-kib" % rc)
        return
    row("exit after SIGINT", "%s, %.2f s after the signal%s" % (rc, stopped - stop_at, stop_note))
    row("bytes on disk at the stop (equal to the source)", "%d (%.1f%%)" % (on_disk, 100.0 * on_disk / size))

    # The resume runs unthrottled: only its bytes matter, not its speed.
    open(ctx.nginx.flag, "w").close()
    try:
        ctx.nginx.settle_log()
        resume_from = time.time()
        print("  resuming (unthrottled)", file=sys.stderr, flush=True)
        argv_q = ctx.tools.wk(["-n", "5"], url, out="slow.bin")
        res = run_timed(argv_q, ctx.out, 120 + size / (50 * KIB), ctx.time_file, expected, "slow.bin", fresh=False)
        ctx.nginx.settle_log()
    finally:
        os.remove(ctx.nginx.flag)
    entries = [e for e in ctx.nginx.entries() if e[5].startswith("/slow50/") and not e[5].endswith("?arrival")]
    first = [e for e in entries if begin_epoch - 0.002 <= e[0] < resume_from]
    logged = [e for e in entries if e[0] >= resume_from - 0.002]
    ranged = sum(e[3] for e in logged if e[6] != "-")
    whole = sum(e[3] for e in logged if e[6] == "-")
    first_ranged = sum(e[3] for e in first if e[6] != "-")
    refetched = ranged - missing
    row("first run: body bytes sent in ranges / of them not on disk at the stop",
        "%d / %d" % (first_ranged, first_ranged - on_disk))
    row("resumed run", "%s, %.2f s, %d requests (%d with a range)" % (
        "complete, checksum right" if res.ok else "FAILED " + res.note, res.wall, len(logged),
        len([e for e in logged if e[6] != "-"])))
    # A request without a range is cut off by wkget once it has the headers; nginx
    # counts what the socket took by then (much, with the resume unthrottled).
    row("resume: body bytes sent in ranges / missing bytes", "%d / %d" % (ranged, missing))
    row("resume: body bytes sent for requests without a range (cut off; unthrottled, so the socket took much)",
        "%d" % whole)
    row("bytes fetched again (ranges minus missing)", "%d%s" % (
        refetched, " = %.1f%% of what was on disk" % (100.0 * refetched / on_disk) if on_disk
        else " (nothing was on disk to fetch again)"))
    sys.stdout.flush()


def scenario_slow_20k(ctx):
    size = ctx.args.stall_kib * KIB
    name, _, expected = ctx.docs.file(size)
    url = ctx.nginx.url("slow20/" + name)
    t = ctx.tools
    entries = [("wkget -n 5 -T 3", t.wk(["-n", "5", "-T", "3"], url)),
               ("curl (stall limit 3 s)", t.curl(url, opts=["--connect-timeout", "3", "--speed-limit", "1",
                                                             "--speed-time", "3"])),
               ("aria2c -x5 -s5 --timeout=3", t.aria2c(url, opts=["--timeout=3", "--connect-timeout=3"]))]
    entries = t.available(entries)
    guard = 120 + 3 * size / (20 * KIB)
    before = load_text()
    print("  %d KiB at 20 KiB/s per connection; curl needs about %.0f s" % (ctx.args.stall_kib, size / (20 * KIB)),
          file=sys.stderr, flush=True)
    runs = {n: run_timed(a, ctx.out, guard, ctx.time_file, expected) for n, a in entries}
    print()
    print("### slow-20k: %d KiB at 20 KiB/s per connection, a 3 s limit on stalls  (load %s before, %s after)" % (
        ctx.args.stall_kib, before, load_text()))
    print()
    print("| tool | completes | wall s | MiB/s | result |")
    print("|---|---|---|---|---|")
    for n, _ in entries:
        r = runs[n]
        print("| %s | %s | %.1f | %s | %s |" % (n, "yes" if r.ok else "no", r.wall,
                                             "%.3f" % (size / r.wall / MIB) if r.ok else "-",
                                             "checksum right" if r.ok else r.note))
    sys.stdout.flush()


SCENARIOS = [
    ("https-64m", scenario_https_64m),
    ("https-100k", scenario_https_100k),
    ("plain-512m-blocks", scenario_plain_blocks),
    ("slow-50k", scenario_slow_50k),
    ("slow-20k", scenario_slow_20k),
    ("uneven", scenario_uneven),
    ("even", scenario_even),
    ("limit-rate", scenario_limit_rate),
    ("classic", scenario_classic),
]
DEFAULT = [n for n, _ in SCENARIOS if n != "classic"]


class Context:
    pass


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    ap.add_argument("--wkget", required=True, help="the wkget program")
    ap.add_argument("--scenario", default="", help="comma-separated names (default: all but classic; all: every one)")
    ap.add_argument("--list", action="store_true", help="list the scenarios and exit")
    ap.add_argument("--quick", action="store_true", help="small sizes, one round: a few minutes for all")
    ap.add_argument("--reps", type=int, default=None, help="rounds of the big scenarios (default 3)")
    ap.add_argument("--short-reps", type=int, default=None, help="rounds of https-100k (default 20)")
    ap.add_argument("--reference", default="", help="the tool the ratios compare with (curl, aria2c, axel, wkget)")
    ap.add_argument("--wkget-before", default="",
                    help="another wkget (an earlier build) run beside --wkget in the same rounds")
    ap.add_argument("--wkget-args", default="", help="more wkget options, added after the benchmark's own")
    ap.add_argument("--wkget-ca-option", default="",
                    help="wkget's option that trusts a CA file (default: found in wkget --help)")
    ap.add_argument("--size-mib", type=int, default=None, help="plain-512m-blocks and classic (default 512)")
    ap.add_argument("--https-mib", type=int, default=None, help="https-64m (default 64)")
    ap.add_argument("--short-kib", type=int, default=100, help="https-100k (default 100)")
    ap.add_argument("--uneven-mib", type=int, default=None, help="uneven and even (default 256)")
    ap.add_argument("--uneven-rates", default="5m,25m", help="slow,fast per connection (default 5m,25m)")
    ap.add_argument("--slow-kib", type=int, default=None, help="slow-50k's file (default 8192)")
    ap.add_argument("--slow-seconds", type=float, default=None, help="slow-50k's watch before SIGINT (default 15)")
    ap.add_argument("--stall-kib", type=int, default=None, help="slow-20k's file (default 1200: curl ~60 s)")
    ap.add_argument("--rate", default="25m", help="classic's per-connection limit")
    ap.add_argument("--limit-rate", default="8m", help="limit-rate's speed limit (default 8m)")
    ap.add_argument("--limit-rate-mib", type=int, default=None, help="limit-rate's file (default 64)")
    ap.add_argument("--block-sizes", default="64k,1m,4m", help="classic's extra wkget -b sizes")
    ap.add_argument("--scratch", default="", help="folder for files and servers (kept); default a temporary one")
    a = ap.parse_args()
    quick = {"reps": 1, "short_reps": 5, "size_mib": 64, "https_mib": 16, "uneven_mib": 64, "slow_kib": 2048,
             "slow_seconds": 8.0, "stall_kib": 300, "limit_rate_mib": 16}
    full = {"reps": 3, "short_reps": 20, "size_mib": 512, "https_mib": 64, "uneven_mib": 256, "slow_kib": 8192,
            "slow_seconds": 15.0, "stall_kib": 1200, "limit_rate_mib": 64}
    for k, v in (quick if a.quick else full).items():
        if getattr(a, k) is None:
            setattr(a, k, v)
    return a


def selected(a):
    names = [n for n, _ in SCENARIOS]
    if not a.scenario:
        return DEFAULT
    want = [s.strip() for s in a.scenario.split(",") if s.strip()]
    if "all" in want:
        return names
    unknown = [s for s in want if s not in names]
    if unknown:
        sys.exit("bench_wkget: unknown scenario %s (known: %s)" % (", ".join(unknown), ", ".join(names)))
    return [n for n in names if n in want]


def on_signal(signum, _frame):
    raise SystemExit("bench_wkget: stopped by signal %d" % signum)


def main():
    a = parse_args()
    if a.list:
        doc = __doc__
        print(doc[doc.index("Scenarios"):doc.index("--quick shrinks")].rstrip())
        return
    chosen = selected(a)
    for tool in ("nginx", "openssl", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("bench_wkget: %s is missing (bash tools/setup.sh --bench-tools --no-build)" % tool)
    if not os.access(a.wkget, os.X_OK):
        sys.exit("bench_wkget: no wkget program at %s" % a.wkget)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    scratch = os.path.abspath(a.scratch) if a.scratch else tempfile.mkdtemp(prefix="wkget-bench-")
    os.makedirs(scratch, exist_ok=True)
    ctx = Context()
    ctx.args = a
    ctx.out = os.path.join(scratch, "out")
    ctx.time_file = os.path.join(scratch, "time.txt")
    os.makedirs(ctx.out, exist_ok=True)
    os.chmod(scratch, 0o755)
    nginx = None
    try:
        ctx.docs = Docs(os.path.join(scratch, "docs"))
        os.chmod(ctx.docs.root, 0o755)
        ca, cert, key = make_certificates(os.path.join(scratch, "tls"))
        ctx.tools = Tools(a, ca)
        nginx = ctx.nginx = Nginx(scratch, ctx.docs.root, cert, key, a)
        version = subprocess.run([ctx.tools.wkget, "--version"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT).stdout.decode(errors="replace").strip()
        print("## wkget benchmark, %s%s" % (time.strftime("%Y-%m-%d %H:%M"), " (quick)" if a.quick else ""))
        print()
        print("wkget: %s (%s, %s)%s; %d rounds (https-100k: %d); load %s; %d cores" % (
            ctx.tools.wkget, version.splitlines()[0] if version else "?", build_info(ctx.tools.wkget),
            " with " + a.wkget_args if a.wkget_args else "", a.reps, a.short_reps, load_text(), os.cpu_count()))
        for name, fn in SCENARIOS:
            if name in chosen:
                print("scenario %s" % name, file=sys.stderr, flush=True)
                fn(ctx)
    finally:
        if nginx is not None:
            nginx.stop()
        reap_all()
        if not a.scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

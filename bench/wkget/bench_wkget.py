#!/usr/bin/python3
"""wkget against aria2c, axel and curl on one file served by nginx on 127.0.0.1.

    bench_wkget.py --wkget PATH [--size-mib 512] [--reps 3] [--rate 25m]
                   [--block-sizes 64k,256k,1m,4m] [--scratch DIR]

Two runs of every tool: unthrottled, and with nginx's per-connection limit_rate
(sendfile_max_chunk 256k there, or the end of every response escapes the limit).
Every result's SHA-256 is checked against the served file. Per tool: the median
wall time, the CPU time (user + system) and the peak resident memory of that run,
from GNU time, and their ratios to wkget's. The extra block sizes are measured
unthrottled, as wkget -b SIZE, to choose the command line's default.
"""
import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CONNECTIONS = 5


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 22)
            if not b:
                return h.hexdigest()
            h.update(b)


def make_file(path, size):
    # Random bytes, so that no layer can shortcut the transfer; made once.
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


class Nginx:
    def __init__(self, scratch, docs, rate):
        self.dir = os.path.join(scratch, "nginx")
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off;
worker_processes 4;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(d)s; proxy_temp_path %(d)s; fastcgi_temp_path %(d)s;
  uwsgi_temp_path %(d)s; scgi_temp_path %(d)s;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:%(p)d;
    root %(docs)s;
    location /limited/ { alias %(docs)s/; limit_rate %(rate)s; sendfile_max_chunk 256k; }
  }
}
""" % {"d": self.dir, "p": self.port, "docs": docs, "rate": rate})
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.dir, "-e", os.path.join(self.dir, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not start; see " + self.dir)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def parse_time_v(text):
    wall = cpu = rss = None
    user = system = 0.0
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("User time (seconds):"):
            user = float(line.split(":")[1])
        elif line.startswith("System time (seconds):"):
            system = float(line.split(":")[1])
        elif line.startswith("Maximum resident set size (kbytes):"):
            rss = int(line.split(":")[1]) / 1024.0
        elif line.startswith("Elapsed (wall clock) time"):
            parts = line.split(": ", 1)[1].split(":")
            secs = 0.0
            for p in parts:
                secs = secs * 60 + float(p)
            wall = secs
    cpu = user + system
    return wall, cpu, rss


def run_tool(name, argv, out_dir, out_name, expected):
    for entry in os.listdir(out_dir):
        p = os.path.join(out_dir, entry)
        if os.path.isdir(p):
            shutil.rmtree(p)
        else:
            os.remove(p)
    tfile = os.path.join(out_dir, "..", "time.txt")
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v", "-o", tfile] + argv, cwd=out_dir,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    with open(tfile) as f:
        wall, cpu, rss = parse_time_v(f.read())
    if wall is None or wall < 10:
        wall = elapsed  # GNU time's wall clock has 10 ms steps; keep ours for short runs
    out = os.path.join(out_dir, out_name)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (name, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    if not os.path.exists(out) or sha256(out) != expected:
        raise RuntimeError("%s: wrong result in %s" % (name, out))
    return wall, cpu, rss


def tools(wkget, url, block_sizes):
    t = [("wkget", [wkget, "-q", "-n", str(CONNECTIONS), "-o", "out.bin", url])]
    for b in block_sizes:
        t.append(("wkget -b " + b, [wkget, "-q", "-n", str(CONNECTIONS), "-b", b, "-o", "out.bin", url]))
    t += [
        ("aria2c", ["aria2c", "-q", "-x", str(CONNECTIONS), "-s", str(CONNECTIONS), "--min-split-size=1M",
                    "--allow-overwrite=true", "--auto-file-renaming=false", "--summary-interval=0",
                    "-d", ".", "-o", "out.bin", url]),
        ("axel", ["axel", "-q", "-n", str(CONNECTIONS), "-o", "out.bin", url]),
        ("curl", ["curl", "-s", "-f", "-o", "out.bin", url]),
    ]
    return t


def bench(title, entries, reps, out_dir, expected, size):
    results = []
    for name, argv in entries:
        runs = []
        for _ in range(reps):
            runs.append(run_tool(name, argv, out_dir, "out.bin", expected))
        runs.sort(key=lambda r: r[0])
        wall, cpu, rss = runs[len(runs) // 2]
        results.append((name, wall, cpu, rss, statistics.median(r[1] for r in runs),
                        max(r[2] for r in runs)))
        print("  %-14s %s" % (name, " ".join("%.2fs" % r[0] for r in runs)), file=sys.stderr, flush=True)
    ref = results[0]
    print()
    print(title)
    print("| tool | wall s (median) | MiB/s | CPU s | peak RSS MiB | wall / wkget | CPU / wkget | RSS / wkget |")
    print("|---|---|---|---|---|---|---|---|")
    for name, wall, cpu, rss, cpu_med, rss_max in results:
        print("| %s | %.2f | %.1f | %.2f | %.1f | %.2f | %.2f | %.2f |" % (
            name, wall, size / wall / (1 << 20), cpu_med, rss_max, wall / ref[1], cpu_med / max(ref[4], 1e-9),
            rss_max / max(ref[5], 1e-9)))
    sys.stdout.flush()
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wkget", required=True)
    ap.add_argument("--size-mib", type=int, default=512)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--rate", default="25m")
    ap.add_argument("--block-sizes", default="64k,1m,4m")
    ap.add_argument("--scratch", default="")
    ap.add_argument("--only", default="", help="unthrottled or limited")
    a = ap.parse_args()
    for tool in ("nginx", "aria2c", "axel", "curl", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("bench_wkget: %s is missing (tools/setup.sh --bench-tools --no-build)" % tool)
    scratch = a.scratch or tempfile.mkdtemp(prefix="wkget-bench-")
    docs = os.path.join(scratch, "docs")
    out_dir = os.path.join(scratch, "out")
    os.makedirs(docs, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    size = a.size_mib << 20
    src = os.path.join(docs, "file.bin")
    make_file(src, size)
    # nginx's workers run as another user: they need to reach the file.
    for p, mode in ((scratch, 0o755), (docs, 0o755), (src, 0o644)):
        os.chmod(p, mode)
    expected = sha256(src)
    nginx = Nginx(scratch, docs, a.rate)
    try:
        base = "http://127.0.0.1:%d" % nginx.port
        blocks = [b for b in a.block_sizes.split(",") if b]
        print("wkget benchmark: %d MiB from nginx on 127.0.0.1, %d connections, %d runs each (median)" % (
            a.size_mib, CONNECTIONS, a.reps))
        if a.only in ("", "unthrottled"):
            bench("Unthrottled", tools(a.wkget, base + "/file.bin", blocks), a.reps, out_dir, expected, size)
        if a.only in ("", "limited"):
            res = bench("limit_rate %s per connection, sendfile_max_chunk 256k" % a.rate,
                        tools(a.wkget, base + "/limited/file.bin", []), a.reps, out_dir, expected, size)
            rate = float(a.rate[:-1]) * (1 << 20 if a.rate.endswith("m") else 1 << 10)
            wk = res[0]
            print("wkget reaches %.1f%% of %d x the limit" % (100 * size / wk[1] / (CONNECTIONS * rate), CONNECTIONS))
    finally:
        nginx.stop()
        if not a.scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

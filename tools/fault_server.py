#!/usr/bin/python3
"""A small HTTP/1.1 server that misbehaves on request, for the tests of the
internet layer. Standard library only.

    fault_server.py [--port N]

Prints "PORT <n>" on stdout once it listens (port 0, the default, lets the system
pick). Connections are kept alive between requests unless a behaviour ends them.

Each request names its behaviour by its path; query parameters tune it:

  /body?size=N              N bytes of the test pattern (see pattern_bytes)
        [&chunked=1]        chunked transfer coding instead of Content-Length
        [&nolength=1]       neither: the body ends when the connection closes
        [&gzip=1]           the body is the gzip form of the N bytes, with
                            Content-Encoding: gzip
        [&zeros=1]          zero bytes instead of the pattern (with gzip=1: a
                            small body that decodes to a large one)
        [&gzip=entity]      the resource is the gzip form of the N bytes, with
                            Content-Encoding: gzip, and ranges are ranges of it
                            (as a server sends a stored .gz file)
        [&trailing=TEXT]    with gzip: TEXT (read as UTF-8, sent as Latin-1) after
                            the gzip data, bytes that are no gzip member
        [&ranges=1]         Accept-Ranges: bytes, and Range requests answered (206);
                            without it a Range header is ignored (200, whole body)
        [&ignoreranges=1]   Accept-Ranges: bytes all the same, yet every Range is
                            ignored (200, whole body), as some servers do
        [&slowat=START]     with ranges=1: a range that starts at byte START is sent
        [&slowrate=B]       at B bytes per second (default 262144), the others at
                            full speed: one slow connection among fast ones
        [&rangefault=KIND]  with ranges=1: the first K range requests of this key
        [&rangefaultn=K]    (default 1) whose range starts at byte START (any range
        [&rangefaultat=START]  without it) get the fault KIND: 503, badrange (a
                            Content-Range one byte off), ignorerange (200 and the
                            whole body) or reset (after a part of the body)
        [&badrange=1]       ranges answered with a Content-Range one byte off
        [&rangetext=TEXT]   ranges answered with TEXT as their Content-Range (read
                            as UTF-8, sent as Latin-1: U+009B goes as the byte 0x9B)
        [&lastmod=FORM]     Last-Modified in FORM: rfc1123, rfc850, asctime or bad,
        [&mtime=SECONDS]    of the time SECONDS (Unix time, default 784111777)
        [&etag=TEXT]        an ETag ("TEXT", or W/"TEXT" with weak=1)
        [&weak=1]
        [&changeafter=K]    the resource changes after the K-th request of this key:
        [&changeeach=1]     later requests see version 1 (changeeach=1: each request
        [&grow=D]           sees a version of its own, the first being version 0).
                            Version V has D*V more bytes (grow, default 0), the ETag
                            TEXT-vV, the modification time SECONDS+V and the pattern
                            bytes from offset V on (byte i is pattern byte i+V)
        [&ignoreifrange=1]  a Range is answered even when its If-Range names another
                            version; without it a stale If-Range (not the strong ETag
                            nor the Last-Modified text) gets the whole resource (200)
        [&status=CODE]      another status code
        [&close=1]          "Connection: close" and the connection closed after it
        [&hangup=1]         the connection closed after it without a word (as an
                            idle keep-alive connection that the server dropped);
                            hangup=next: closed once the next request has arrived
        [&cut=B]            the connection closes after B body bytes...
        [&cutn=K]           ...for the first K requests of this key only
        [&disposition=NAME] Content-Disposition: attachment; filename="NAME"
        [&bighead=N]        one more header line, "X-Padding:" and N bytes
        [&pace=BPS]         the body at BPS bytes per second, in pieces of 16 KiB
        [&chaos=P]          P percent of the requests get a fault picked at random
        [&seed=S]           (from S, the key and the request's number): a reset,
                            a stall or an orderly close after a random part of
                            the body, a 503, a hang-up after the answer, and for
                            range requests a Content-Range one byte off or the
                            whole body with 200 instead of the range
  /drip?size=N&every=MS     N pattern bytes, Content-Length N, one piece of
        [&piece=P]          P bytes (default 1) every MS milliseconds
  /stall?after=N            the head (Content-Length N+1000000) and N body bytes,
        [&delay=MS]         (MS milliseconds after the head) then nothing until
                            the client goes; after=-1 stalls before the head
  /reset?after=N            the head of a longer body and N body bytes, then the
        [&chunked=1]        connection is reset (TCP RST)
  /close?after=N            the head of a longer body and N body bytes, then an
                            orderly close: the body ends short
  /status?line=TEXT         TEXT (percent-decoded) as the status line, a small body
  /raw?data=TEXT            TEXT (percent-decoded) as the whole answer, then close
  /empty                    close without answering
  /echo                     200 with the request head as it arrived as the body
  /redirect?to=URL          a redirect (code=302 by default) with a small body
        [&code=CODE]        (loop=1: to the request's own target, for ever)
  /cookie?set=NAME=VALUE    Set-Cookie: NAME=VALUE; Path=/ (Max-Age=SECONDS too, with
        [&maxage=SECONDS]   maxage), and a redirect (code=302 by default) to URL, or
        [&to=URL&code=CODE] a small 200 without to
  /basic?user=U&password=P  Basic authentication: 401 with a challenge (and a body)
                            until the request carries the credentials, then 200
  /digest?user=U&password=P Digest authentication (MD5, qop=auth), the same way;
        [&algorithm=A]      the answer's uri must be the request target as sent;
        [&realm=R]          A is MD5, SHA-256 or SHA-512-256, each also "-sess",
                            and R the realm (written as a quoted string, its
                            quotes and backslashes escaped)

Modifiers every behaviour takes:

  key=K                     names the request for the counters below (default:
                            the path and query without key)
  fail=N&code=C             the first N requests of this key are answered with
        [&retryafter=S]     status C (default 503) and a small body instead
                            (retryafter=S, S percent-decoded: Retry-After: S)
  failnth=K&code=C          only the K-th request of this key is answered so
  maxconns=N                while N requests of this key are being answered, another
        [&limitcode=C]      one is refused: status C (default 503; with retryafter=S
        [&limitfor=K]       also Retry-After: S), or limitcode=reset, a TCP reset
                            before any answer. With limitfor=K only the first K
                            requests of the key are held to it (the server takes
                            more connections later)
  firstdelay=MS             the first request of this key is answered MS
                            milliseconds late (later ones overtake it)
  needcookie=NAME=VALUE     a request whose Cookie header lacks NAME=VALUE is
                            answered with 403
  proxyuser=U&              the server acts as a proxy that wants these Basic
  proxypassword=P           credentials (Digest with proxyscheme=digest): 407 with
        [&proxyscheme=digest]  Proxy-Authenticate until the request carries them
                            (send the request to this server as its proxy; the
                            target's path and query pick the behaviour as above)

Control paths:

  /_stats                   text lines: "connections N", "requests N", then for
                            each key "sent KEY BYTES" (bytes written for requests
                            of that key, head included), "count KEY N",
                            "fault KIND N" (chaos faults injected), and for
                            maxconns= "refused KEY N" and "peak KEY N" (the most
                            requests of the key answered at once)
  /_clear                   forgets the counters

To add a behaviour, write a function handle_<name>(conn, req) and list it in
BEHAVIOURS; conn.send(bytes) writes, req has .method .path .query .headers .head.
"""
import argparse
import base64
import email.utils
import gzip
import hashlib
import os
import random
import re
import socket
import socketserver
import struct
import threading
import time
import urllib.parse
import zlib

LOCK = threading.Lock()
STATS = {"connections": 0, "requests": 0}
SENT = {}
COUNT = {}
NONCES = set()
FAULTS = {}  # chaos faults injected, by kind
RANGE_FAULTS = {}  # range requests that met rangefault=, by key
ACTIVE = {}  # requests being answered, by key (for maxconns=)
PEAK = {}
REFUSED = {}


# Within an aligned block of 256 bytes, byte j of the pattern is (31*j + c) & 255
# with c taken from the block's number alone: the 256 possible blocks are made once
# and a body is joined from them (a byte-wise loop takes seconds per 64 MiB).
PATTERN_ROWS = [bytes((31 * j + c) & 255 for j in range(256)) for c in range(256)]


def pattern_bytes(offset, size):
    """The bytes of the test pattern at offset; the C++ harness (wkTestPeers)
    computes the same: byte(i) = (i*31 + (i>>8)*7 + (i>>16)*13 + (i>>24)*17) & 255."""
    if size <= 0:
        return b""
    first, last = offset >> 8, (offset + size - 1) >> 8
    rows = PATTERN_ROWS
    data = b"".join(rows[(k * 7 + (k >> 8) * 13 + (k >> 16) * 17) & 255] for k in range(first, last + 1))
    skip = offset - (first << 8)
    return data[skip:skip + size]


def zero_bytes(offset, size):
    return bytes(max(0, size))


ENTITIES = {}


def gzip_entity(size, zeros):
    """The gzip form of size bytes (zeros or the pattern), made piece by piece and
    kept, so that a large one is compressed once and never held uncompressed."""
    with LOCK:
        if (size, zeros) in ENTITIES:
            return ENTITIES[(size, zeros)]
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    content = zero_bytes if zeros else pattern_bytes
    parts = [z.compress(content(o, min(1 << 20, size - o))) for o in range(0, size, 1 << 20)]
    data = b"".join(parts) + z.flush()
    with LOCK:
        ENTITIES[(size, zeros)] = data
    return data


def pattern_pieces(offset, size, piece=1 << 20, content=pattern_bytes):
    """The bytes of content(offset, size) in pieces of at most piece bytes."""
    end = offset + size
    while offset < end:
        n = min(piece, end - offset)
        yield content(offset, n)
        offset += n


class Request:
    def __init__(self, head):
        self.head = head
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        self.method = parts[0]
        self.target = parts[1] if len(parts) > 1 else "/"
        url = urllib.parse.urlsplit(self.target)
        self.proxied = bool(url.scheme)
        self.path = url.path
        self.query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        self.headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                self.headers[name.strip().lower()] = value.strip()
        if "key" in self.query:
            self.key = self.query["key"]
        else:
            rest = [(k, v) for k, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True)]
            self.key = self.path + ("?" + urllib.parse.urlencode(rest) if rest else "")
        self.number = 0  # 1 for the first request of this key

    def int(self, name, default):
        return int(self.query.get(name, default))


class Close(Exception):
    """Raised by a behaviour that has ended the connection."""


def send_head(conn, status, headers):
    lines = ["HTTP/1.1 %s" % status] + ["%s: %s" % h for h in headers]
    conn.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))


def send_small(conn, status, headers=(), body=b"small body\n"):
    send_head(conn, status, list(headers) + [("Content-Length", str(len(body)))])
    conn.send(body)


def reset(conn):
    conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.sock.close()
    raise Close()


def wait_for_client_to_go(conn, limit=120):
    conn.sock.settimeout(limit)
    try:
        while conn.sock.recv(65536):
            pass
    except OSError:
        pass
    raise Close()


def http_date(seconds, form):
    t = time.gmtime(seconds)
    if form == "rfc850":
        return time.strftime("%A, %d-%b-%y %H:%M:%S GMT", t)
    if form == "asctime":
        return time.strftime("%a %b ", t) + ("%2d" % t.tm_mday) + time.strftime(" %H:%M:%S %Y", t)
    if form == "bad":
        return "yesterday at noon"
    return email.utils.formatdate(seconds, usegmt=True)


def body_version(req):
    """The version of the /body resource this request sees (see changeafter)."""
    if req.query.get("changeeach") == "1":
        return max(0, req.number - 1)
    if "changeafter" in req.query and req.number > req.int("changeafter", 0):
        return 1
    return 0


def if_range_holds(req, validators):
    """False when the request's If-Range names another version than this one's
    (validators: its strong ETag and its Last-Modified text)."""
    given = req.headers.get("if-range")
    return given is None or req.query.get("ignoreifrange") == "1" or given in validators


def body_range(req, size, headers, fault=None, validators=()):
    """(status, start, end) for /body, adding the range headers."""
    start, end, status = 0, size, req.int("status", 200)
    if req.query.get("ignoreranges") == "1":
        headers.append(("Accept-Ranges", "bytes"))
        return status, start, end
    if req.query.get("ranges") != "1" and req.query.get("badrange") != "1":
        return status, start, end
    headers.append(("Accept-Ranges", "bytes"))
    rng = req.headers.get("range", "")
    if rng.startswith("bytes=") and fault != "ignorerange" and if_range_holds(req, validators):
        first, _, last = rng[6:].partition("-")
        if first:
            start = int(first)
            end = min(size, int(last) + 1) if last else size
        else:
            start = max(0, size - int(last))
        if start >= size:
            headers.append(("Content-Range", "bytes */%d" % size))
            return 416, 0, 0
        shown = start + 1 if req.query.get("badrange") == "1" or fault == "badrange" else start
        text = req.query.get("rangetext", "bytes %d-%d/%d" % (shown, end - 1, size))
        headers.append(("Content-Range", text))
        status = 206
    return status, start, end


def chaos_fault(req):
    """(fault, random source) that chaos=P picks for this request, P percent of
    requests getting one; (None, None) for the others. The choice depends on seed,
    key and the request's number only, so that a run can be repeated."""
    percent = float(req.query.get("chaos", 0))
    if percent <= 0:
        return None, None
    rng = random.Random("%s/%s/%d" % (req.query.get("seed", ""), req.key, req.number))
    if rng.random() * 100 >= percent:
        return None, None
    kinds = ["reset", "stall", "503", "hangup"]
    # A body without a length ends where the connection ends: an orderly close in
    # it is no fault a client could see.
    if req.query.get("nolength") != "1":
        kinds.append("close")
    if req.headers.get("range") and req.query.get("ranges") == "1":
        kinds += ["badrange", "ignorerange"]
    fault = rng.choice(kinds)
    with LOCK:
        FAULTS[fault] = FAULTS.get(fault, 0) + 1
    return fault, rng


def range_fault(req):
    """(fault, random source) that rangefault=KIND gives this request, or
    (None, None): only range requests count, only those from rangefaultat= when
    it is given, and only the first rangefaultn= of them."""
    kind = req.query.get("rangefault")
    rng = req.headers.get("range", "")
    if not kind or not rng.startswith("bytes="):
        return None, None
    if "rangefaultat" in req.query and rng[6:].partition("-")[0].strip() != req.query["rangefaultat"]:
        return None, None
    with LOCK:
        RANGE_FAULTS[req.key] = RANGE_FAULTS.get(req.key, 0) + 1
        n = RANGE_FAULTS[req.key]
    if n > req.int("rangefaultn", 1):
        return None, None
    return kind, random.Random("%s/%d" % (req.key, n))


def send_pieces(conn, pieces, limit=None):
    """Sends the pieces, at most limit bytes of them when limit is given."""
    for piece in pieces:
        if limit is not None:
            if limit <= 0:
                return
            piece = piece[:limit]
            limit -= len(piece)
        conn.send(piece)


def send_throttled(conn, pieces, rate):
    """Sends the pieces at about rate bytes per second, 16 KiB at a time."""
    step = 16384
    began, sent = time.monotonic(), 0
    for piece in pieces:
        for i in range(0, len(piece), step):
            conn.send(piece[i:i + step])
            sent += len(piece[i:i + step])
            ahead = sent / float(rate) - (time.monotonic() - began)
            if ahead > 0:
                time.sleep(ahead)


def handle_body(conn, req):
    version = body_version(req)
    size = req.int("size", 0) + version * req.int("grow", 0)
    fault, rng = chaos_fault(req)
    if fault is None:
        fault, rng = range_fault(req)
    if fault == "503":
        send_small(conn, "503 Chaos", body=b"chaos failure\n")
        return
    headers = [("Content-Type", "application/octet-stream")]
    trailing = req.query.get("trailing", "").encode("latin-1")
    entity = None
    if req.query.get("gzip") == "entity":
        entity = gzip_entity(size, req.query.get("zeros") == "1") + trailing
        size = len(entity)
    validators = []
    if "lastmod" in req.query:
        date = http_date(req.int("mtime", 784111777) + version, req.query["lastmod"])
        headers.append(("Last-Modified", date))
        validators.append(date)
    if "etag" in req.query:
        tag = '"%s"' % (req.query["etag"] + ("-v%d" % version if version else ""))
        if req.query.get("weak") == "1":
            tag = "W/" + tag
        else:
            validators.append(tag)
        headers.append(("ETag", tag))
    status, start, end = body_range(req, size, headers, fault, validators)
    if "disposition" in req.query:
        headers.append(("Content-Disposition", 'attachment; filename="%s"' % req.query["disposition"]))
    if "bighead" in req.query:
        headers.append(("X-Padding", "p" * req.int("bighead", 0)))
    # The body as pieces and its length: a plain body is made piece by piece as it
    # is sent, so that a large one never sits in memory whole.
    if req.query.get("zeros") == "1":
        content = zero_bytes
    else:
        content = lambda offset, n: pattern_bytes(offset + version, n)
    if entity is not None:
        wire = [entity[start:end]]
        headers.append(("Content-Encoding", "gzip"))
    elif req.query.get("gzip") == "1":
        wire = [gzip.compress(content(start, end - start), mtime=0) + trailing]
        headers.append(("Content-Encoding", "gzip"))
    else:
        wire = None
    closing = req.query.get("close") == "1" or req.query.get("nolength") == "1"
    if closing:
        headers.append(("Connection", "close"))
    cut = None
    if "cut" in req.query and req.number <= req.int("cutn", 1 << 30):
        cut = req.int("cut", 0)
    if req.query.get("chunked") == "1":
        data = wire[0] if wire else content(start, end - start)
        send_head(conn, "%d X" % status, headers + [("Transfer-Encoding", "chunked")])
        pieces = [data[i:i + 1000] for i in range(0, len(data), 1000)]
        wire = [b"".join(b"%x\r\n" % len(p) + p + b"\r\n" for p in pieces) + b"0\r\n\r\n"]
        length = len(wire[0])
    else:
        length = len(wire[0]) if wire else end - start
        if req.query.get("nolength") != "1":
            headers.append(("Content-Length", str(length)))
        send_head(conn, "%d X" % status, headers)
        if wire is None:
            wire = pattern_pieces(start, end - start, content=content)
    if req.method == "HEAD":
        wire, length = [], 0
    if fault in ("reset", "stall", "close"):
        send_pieces(conn, wire, rng.randint(0, max(0, length - 1)))
        if fault == "reset":
            reset(conn)
        if fault == "close":
            conn.sock.shutdown(socket.SHUT_WR)
            wait_for_client_to_go(conn, 10)
        wait_for_client_to_go(conn)
    if cut is not None and cut < length:
        send_pieces(conn, wire, cut)
        conn.sock.shutdown(socket.SHUT_WR)
        wait_for_client_to_go(conn, 10)
    if status == 206 and "slowat" in req.query and start == req.int("slowat", -1):
        send_throttled(conn, wire, req.int("slowrate", 262144))
    elif "pace" in req.query:
        send_paced(conn, wire, max(1, req.int("pace", 1)))
    else:
        send_pieces(conn, wire)
    if closing:
        conn.sock.shutdown(socket.SHUT_WR)
        raise Close()
    if req.query.get("hangup") == "1" or fault == "hangup":
        conn.sock.close()
        raise Close()
    if req.query.get("hangup") == "next":
        conn.read_head()
        conn.sock.close()
        raise Close()


def send_paced(conn, wire, pace):
    """Sends the pieces at pace bytes per second."""
    start, sent = time.monotonic(), 0
    for piece in wire:
        for i in range(0, len(piece), 16384):
            part = piece[i:i + 16384]
            conn.send(part)
            sent += len(part)
            ahead = sent / pace - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)


def handle_drip(conn, req):
    size, every, piece = req.int("size", 0), req.int("every", 100), req.int("piece", 1)
    send_head(conn, "200 OK", [("Content-Length", str(size))])
    data = pattern_bytes(0, size)
    for i in range(0, size, piece):
        time.sleep(every / 1000.0)
        conn.send(data[i:i + piece])


def handle_stall(conn, req):
    after = req.int("after", 0)
    if after >= 0:
        send_head(conn, "200 OK", [("Content-Length", str(after + 1000000))])
        if "delay" in req.query:
            time.sleep(req.int("delay", 0) / 1000.0)
        conn.send(pattern_bytes(0, after))
    wait_for_client_to_go(conn)


def handle_reset(conn, req):
    after = req.int("after", 0)
    if req.query.get("chunked") == "1":
        send_head(conn, "200 OK", [("Transfer-Encoding", "chunked")])
        conn.send(b"%x\r\n" % (after + 1000) + pattern_bytes(0, after))
    else:
        send_head(conn, "200 OK", [("Content-Length", str(after + 1000000))])
        conn.send(pattern_bytes(0, after))
    reset(conn)


def handle_close(conn, req):
    after = req.int("after", 0)
    send_head(conn, "200 OK", [("Content-Length", str(after + 1000))])
    conn.send(pattern_bytes(0, after))
    conn.sock.shutdown(socket.SHUT_WR)
    wait_for_client_to_go(conn, 10)


def handle_status(conn, req):
    body = b"status body\n"
    conn.send(req.query.get("line", "").encode("latin-1") + b"\r\n" +
              b"Content-Length: %d\r\n\r\n" % len(body) + body)


def handle_raw(conn, req):
    conn.send(req.query.get("data", "").encode("latin-1"))
    conn.sock.shutdown(socket.SHUT_WR)
    raise Close()


def handle_empty(conn, req):
    raise Close()


def handle_echo(conn, req):
    send_head(conn, "200 OK", [("Content-Type", "text/plain"), ("Content-Length", str(len(req.head)))])
    conn.send(req.head)


def handle_redirect(conn, req):
    body = b"<html>moved</html>\n" * 10
    send_head(conn, "%d Moved" % req.int("code", 302),
              [("Location", req.target if req.query.get("loop") == "1" else req.query.get("to", "/")),
               ("Content-Length", str(len(body)))])
    conn.send(body)


def handle_cookie(conn, req):
    name, _, value = req.query.get("set", "").partition("=")
    cookie = "%s=%s; Path=/" % (name, value)
    if "maxage" in req.query:
        cookie += "; Max-Age=%d" % req.int("maxage", 0)
    if "to" in req.query:
        body = b"<html>moved</html>\n"
        send_head(conn, "%d Moved" % req.int("code", 302),
                  [("Set-Cookie", cookie), ("Location", req.query["to"]), ("Content-Length", str(len(body)))])
        conn.send(body)
        return
    send_small(conn, "200 OK", [("Set-Cookie", cookie)], b"cookie set\n")


def has_cookie(req, wanted):
    """True when the request's Cookie header carries the pair wanted (NAME=VALUE)."""
    pairs = [p.strip() for p in req.headers.get("cookie", "").split(";")]
    return wanted in pairs


def basic_matches(value, user, password):
    if not value.startswith("Basic "):
        return False
    try:
        return base64.b64decode(value[6:]).decode("latin-1") == "%s:%s" % (user, password)
    except ValueError:
        return False


def handle_basic(conn, req):
    if basic_matches(req.headers.get("authorization", ""), req.query.get("user", ""),
                     req.query.get("password", "")):
        send_small(conn, "200 OK", body=b"authorized\n")
        return
    send_small(conn, "401 Unauthorized", [("WWW-Authenticate", 'Basic realm="wk basic"')],
               b"basic challenge body\n" * 5)


def digest_params(value):
    """The parameters of a Digest answer, quoted strings read with their escapes."""
    params = {}
    for m in re.finditer(r'([A-Za-z0-9_-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))', value[len("Digest "):]):
        quoted = m.group(2)
        params[m.group(1).lower()] = re.sub(r"\\(.)", r"\1", quoted) if quoted is not None else m.group(3)
    return params


DIGEST_HASHES = {"md5": "md5", "sha-256": "sha256", "sha-512-256": "sha512_256"}


def digest_matches(value, req, user, password, realm, algorithm):
    """True when value answers one of our Digest challenges for this request: the
    digest-uri must be the request target as sent."""
    if not value.startswith("Digest "):
        return False
    p = digest_params(value)
    name = algorithm.lower()
    sess = name.endswith("-sess")
    impl = DIGEST_HASHES[name[:-5] if sess else name]
    h = lambda s: hashlib.new(impl, s.encode("latin-1")).hexdigest()
    ha1 = h("%s:%s:%s" % (user, realm, password))
    if sess:
        ha1 = h("%s:%s:%s" % (ha1, p.get("nonce"), p.get("cnonce")))
    ha2 = h("%s:%s" % (req.method, p.get("uri", "")))
    want = h("%s:%s:%s:%s:%s:%s" % (ha1, p.get("nonce"), p.get("nc"), p.get("cnonce"), p.get("qop"), ha2))
    with LOCK:
        known = p.get("nonce") in NONCES
    return p.get("username") == user and known and p.get("uri") == req.target and p.get("response") == want


def digest_challenge(realm, algorithm="MD5"):
    nonce = os.urandom(8).hex()
    with LOCK:
        NONCES.add(nonce)
    quoted = realm.replace("\\", "\\\\").replace('"', '\\"')
    return 'Digest realm="%s", nonce="%s", qop="auth", algorithm=%s, opaque="wk"' % (quoted, nonce, algorithm)


def handle_digest(conn, req):
    user, password = req.query.get("user", ""), req.query.get("password", "")
    realm, algorithm = req.query.get("realm", "wk digest"), req.query.get("algorithm", "MD5")
    if digest_matches(req.headers.get("authorization", ""), req, user, password, realm, algorithm):
        send_small(conn, "200 OK", body=b"authorized\n")
        return
    send_small(conn, "401 Unauthorized", [("WWW-Authenticate", digest_challenge(realm, algorithm))],
               b"digest challenge body\n" * 5)


def handle__stats(conn, req):
    with LOCK:
        lines = ["connections %d" % STATS["connections"], "requests %d" % STATS["requests"]]
        lines += ["sent %s %d" % (k, v) for k, v in sorted(SENT.items())]
        lines += ["count %s %d" % (k, v) for k, v in sorted(COUNT.items())]
        lines += ["fault %s %d" % (k, v) for k, v in sorted(FAULTS.items())]
        lines += ["refused %s %d" % (k, v) for k, v in sorted(REFUSED.items())]
        lines += ["peak %s %d" % (k, v) for k, v in sorted(PEAK.items())]
    send_small(conn, "200 OK", [("Content-Type", "text/plain")], ("\n".join(lines) + "\n").encode())


def handle__clear(conn, req):
    with LOCK:
        STATS["connections"] = STATS["requests"] = 0
        SENT.clear()
        COUNT.clear()
        FAULTS.clear()
        RANGE_FAULTS.clear()
        PEAK.clear()
        REFUSED.clear()
    send_small(conn, "200 OK", body=b"cleared\n")


BEHAVIOURS = {
    "/body": handle_body,
    "/drip": handle_drip,
    "/stall": handle_stall,
    "/reset": handle_reset,
    "/close": handle_close,
    "/status": handle_status,
    "/raw": handle_raw,
    "/empty": handle_empty,
    "/echo": handle_echo,
    "/redirect": handle_redirect,
    "/cookie": handle_cookie,
    "/basic": handle_basic,
    "/digest": handle_digest,
    "/_stats": handle__stats,
    "/_clear": handle__clear,
}


def modifiers_answered(conn, req):
    """True when a modifier (proxy credentials, planned failure) answered the request."""
    if "proxyuser" in req.query:
        user, password = req.query["proxyuser"], req.query.get("proxypassword", "")
        given = req.headers.get("proxy-authorization", "")
        if req.query.get("proxyscheme") == "digest":
            if not digest_matches(given, req, user, password, "wk proxy", "MD5"):
                send_small(conn, "407 Proxy Authentication Required",
                           [("Proxy-Authenticate", digest_challenge("wk proxy"))], b"proxy challenge body\n" * 5)
                return True
        elif not basic_matches(given, user, password):
            send_small(conn, "407 Proxy Authentication Required",
                       [("Proxy-Authenticate", 'Basic realm="wk proxy"')], b"proxy challenge body\n" * 5)
            return True
    if "firstdelay" in req.query and req.number == 1:
        time.sleep(req.int("firstdelay", 0) / 1000.0)
    if "needcookie" in req.query and not has_cookie(req, req.query["needcookie"]):
        send_small(conn, "403 No Cookie", body=b"no cookie\n")
        return True
    failing = ("fail" in req.query and req.number <= req.int("fail", 0)) or \
        ("failnth" in req.query and req.number == req.int("failnth", 0))
    if failing:
        headers = []
        if "retryafter" in req.query:
            headers.append(("Retry-After", req.query["retryafter"]))
        send_small(conn, "%d Planned Failure" % req.int("code", 503), headers, b"planned failure\n" * 3)
        return True
    return False


def enter_limit(req):
    """True when maxconns= lets the request be answered now (it then counts as
    active until leave_limit); False when it is to be refused."""
    if "maxconns" not in req.query:
        return True
    held = "limitfor" not in req.query or req.number <= req.int("limitfor", 0)
    with LOCK:
        active = ACTIVE.get(req.key, 0)
        if held and active >= req.int("maxconns", 1):
            REFUSED[req.key] = REFUSED.get(req.key, 0) + 1
            return False
        ACTIVE[req.key] = active + 1
        PEAK[req.key] = max(PEAK.get(req.key, 0), active + 1)
    return True


def leave_limit(req):
    if "maxconns" in req.query:
        with LOCK:
            ACTIVE[req.key] -= 1


def refuse(conn, req):
    if req.query.get("limitcode") == "reset":
        reset(conn)
    headers = [("Retry-After", req.query["retryafter"])] if "retryafter" in req.query else []
    send_small(conn, "%d Too Many Connections" % req.int("limitcode", 503), headers, b"too many connections\n")


class Connection(socketserver.BaseRequestHandler):
    def setup(self):
        self.sock = self.request
        self.buffer = b""
        self.key = None
        with LOCK:
            STATS["connections"] += 1

    def send(self, data):
        if self.key is not None:
            with LOCK:
                SENT[self.key] = SENT.get(self.key, 0) + len(data)
        self.sock.sendall(data)

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
            if len(self.buffer) > 1 << 20:
                return None
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        return head + b"\r\n\r\n"

    def skip_body(self, req):
        length = int(req.headers.get("content-length", "0") or 0)
        while len(self.buffer) < length:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        self.buffer = self.buffer[length:]

    def handle(self):
        try:
            while True:
                head = self.read_head()
                if head is None:
                    return
                req = Request(head)
                self.skip_body(req)
                control = req.path.startswith("/_")
                with LOCK:
                    if not control:
                        STATS["requests"] += 1
                        COUNT[req.key] = COUNT.get(req.key, 0) + 1
                    req.number = COUNT.get(req.key, 0)
                self.key = None if control else req.key
                if modifiers_answered(self, req):
                    continue
                behaviour = BEHAVIOURS.get(req.path)
                if behaviour is None:
                    send_small(self, "404 Not Found", body=b"unknown behaviour\n")
                    continue
                if not enter_limit(req):
                    refuse(self, req)
                    continue
                try:
                    behaviour(self, req)
                finally:
                    leave_limit(req)
        except (Close, OSError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Connection)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Soak verifier: while wrk loads the server, keep checking that every body is exactly right
and throw hostile connections at it (garbage, resets mid-request and mid-body).

usage: soak_client.py FIXTURE_DIR SECONDS
Prints one summary line and exits non-zero on any wrong answer. SOAK_HOSTILE picks the hostile
kinds, comma-separated (default all): garbage, half-request-reset, body-reset, silent.
"""
import hashlib
import http.client
import os
import random
import socket
import struct
import sys
import threading
import time

HOST, PORT = "127.0.0.1", 8181
fixture, seconds = sys.argv[1], float(sys.argv[2])
deadline = time.monotonic() + seconds
files = {}
for name in ("Talvora.js", "Talvora.pck", "Talvora.wasm", "Talvora.png"):
    with open(os.path.join(fixture, "templates", name), "rb") as f:
        files[name] = f.read()
with open(os.path.join(fixture, "expected_page.html"), "rb") as f:
    page = f.read()

lock = threading.Lock()
counts = {"checked": 0, "wrong": 0, "hostile": 0, "downloads": 0}
first_wrong = []


def note(kind, what=None):
    with lock:
        counts[kind] += 1
        if what and not first_wrong:
            first_wrong.append(what)


def check(conn, path, expected, headers=None, status=200):
    conn.request("GET", path, headers=headers or {})
    r = conn.getresponse()
    body = r.read()
    if r.status != status or body != expected:
        note("wrong", f"{path} {headers}: status {r.status}, {len(body)} bytes")
    else:
        note("checked")


def verifier():
    conn = http.client.HTTPConnection(HOST, PORT, timeout=30)
    rng = random.Random()
    while time.monotonic() < deadline:
        try:
            check(conn, "/", page)
            for name in ("Talvora.js", "Talvora.wasm", "Talvora.png"):
                check(conn, "/" + name, files[name])
            data = files["Talvora.pck"]
            a = rng.randrange(len(data))
            b = min(len(data) - 1, a + rng.randrange(1, 65536))
            check(conn, "/Talvora.pck", data[a:b + 1], {"Range": f"bytes={a}-{b}"}, 206)
        except (OSError, http.client.HTTPException) as e:
            note("wrong", f"verifier connection failed: {e!r}")
            conn = http.client.HTTPConnection(HOST, PORT, timeout=30)


def downloader():
    digest = hashlib.sha256(files["Talvora.pck"]).hexdigest()
    while time.monotonic() < deadline:
        conn = http.client.HTTPConnection(HOST, PORT, timeout=60)
        try:
            conn.request("GET", "/Talvora.pck")
            r = conn.getresponse()
            h = hashlib.sha256()
            while chunk := r.read(1 << 20):
                h.update(chunk)
            if r.status != 200 or h.hexdigest() != digest:
                note("wrong", "whole pack digest differs")
            else:
                note("downloads")
        except (OSError, http.client.HTTPException) as e:
            note("wrong", f"download failed: {e!r}")
        finally:
            conn.close()


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


HOSTILE_KINDS = ("garbage", "half-request-reset", "body-reset", "silent")
chosen = os.environ.get("SOAK_HOSTILE", ",".join(HOSTILE_KINDS)).split(",")
kinds = [HOSTILE_KINDS.index(k) for k in chosen if k in HOSTILE_KINDS]


def hostile():
    rng = random.Random()
    while kinds and time.monotonic() < deadline:
        try:
            s = socket.create_connection((HOST, PORT), timeout=10)
            kind = rng.choice(kinds)
            if kind == 0:  # garbage bytes
                s.sendall(os.urandom(rng.randrange(1, 4096)))
                s.close()
            elif kind == 1:  # half a request, then a reset
                s.sendall(b"GET /Talvora.js HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 1000)
                reset(s)
            elif kind == 2:  # a reset in the middle of a large body
                s.sendall(b"GET /Talvora.pck HTTP/1.1\r\nHost: x\r\n\r\n")
                s.recv(1 << 20)
                reset(s)
            else:  # connect and say nothing
                s.close()
            note("hostile")
        except OSError:
            note("hostile")
        time.sleep(0.005)


threads = [threading.Thread(target=f) for f in (verifier, verifier, downloader, hostile, hostile)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("soak client: {checked} answers checked, {downloads} whole-pack downloads, "
      "{hostile} hostile connections, {wrong} wrong".format(**counts))
if first_wrong:
    print("first wrong answer:", first_wrong[0])
sys.exit(1 if counts["wrong"] else 0)

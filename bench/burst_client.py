#!/usr/bin/env python3
"""Burst client: opens COUNT connections, then sends one GET for PATH on every one of them at
once, reads every answer, and closes them all, so the server holds COUNT requests together.

usage: burst_client.py PORT COUNT PATH
Prints "burst count=N ok=N answered=N" and exits non-zero unless every answer was a whole 200.
"""
import resource
import selectors
import socket
import sys
import time

port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
for c in conns:
    c.sendall(request)


def whole(answer):
    head_end = answer.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    length = 0
    for line in answer[:head_end].decode("latin-1").lower().split("\r\n"):
        if line.startswith("content-length:"):
            length = int(line.split(":", 1)[1])
    return len(answer) >= head_end + 4 + length


selector = selectors.DefaultSelector()
got = {}
for c in conns:
    c.setblocking(False)
    selector.register(c, selectors.EVENT_READ)
    got[c] = b""
answered = ok = 0
deadline = time.monotonic() + 120
while answered < count and time.monotonic() < deadline:
    for key, _ in selector.select(timeout=1):
        c = key.fileobj
        data = c.recv(65536)
        got[c] += data
        if not data or whole(got[c]):
            selector.unregister(c)
            answered += 1
            ok += got[c].startswith(b"HTTP/1.1 200 ")
for c in conns:
    c.close()
print(f"burst count={count} ok={ok} answered={answered}", flush=True)
sys.exit(0 if ok == count else 1)

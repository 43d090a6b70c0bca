#!/usr/bin/env python3
"""TLS handshakes per second on a fresh connection each time, as phones reconnect: full
handshakes (no session offered), then resumed ones (the last session's ticket offered), in TLS 1.3
and TLS 1.2, with the share of offered tickets the server accepted.

    bench/load/tls_resume.py PORT [--n 300] [--host 127.0.0.1]

Any TLS server on loopback will do (EmberSlate's phone service, nginx, a reference server), so
the figures can be set side by side. Each connection sends one small request and reads the answer
(TLS 1.3 tickets arrive after the handshake) before it closes."""
import argparse, socket, ssl, time

ap = argparse.ArgumentParser()
ap.add_argument("port", type=int)
ap.add_argument("--n", type=int, default=300)
ap.add_argument("--host", default="127.0.0.1")
ap.add_argument("--path", default="/api/ping")
a = ap.parse_args()


def visit(ctx, session):
    raw = socket.create_connection((a.host, a.port), 5)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s = ctx.wrap_socket(raw, server_hostname=a.host, session=session)
    s.sendall(f"GET {a.path} HTTP/1.1\r\nHost: {a.host}\r\nConnection: close\r\n\r\n".encode())
    while s.recv(65536):
        pass
    reused, new = s.session_reused, s.session
    s.close()
    return reused, new


for name, version in (("TLS 1.3", ssl.TLSVersion.TLSv1_3), ("TLS 1.2", ssl.TLSVersion.TLSv1_2)):
    ctx = ssl._create_unverified_context()
    ctx.minimum_version = ctx.maximum_version = version
    t0 = time.perf_counter()
    for _ in range(a.n):
        visit(ctx, None)
    full = a.n / (time.perf_counter() - t0)
    _, session = visit(ctx, None)
    reused_count = 0
    t0 = time.perf_counter()
    for _ in range(a.n):
        reused, new = visit(ctx, session)
        reused_count += reused
        session = new or session
    resumed = a.n / (time.perf_counter() - t0)
    print(f"{name}: full handshakes {full:.0f}/s, with the ticket offered {resumed:.0f}/s "
          f"({resumed / full:.2f}x), resumed {100 * reused_count / a.n:.0f}%")

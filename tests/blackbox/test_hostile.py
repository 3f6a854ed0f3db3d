"""Hostile clients of the real executable: headers announcing 1 GiB followed by silence, clients
that vanish inside a frame, and a service out of descriptors that keeps failing to accept.

Until the request handler exists the service answers nothing; "still serves others" is checked
as a client whose frames are all read and whose connection the service then closes."""
import resource
import socket
import struct
import sys
import time

import harness
from harness import check

MIB = 1024


def served(svc) -> bool:
    """A new client is accepted and its request answered."""
    sock = svc.connect()
    try:
        return harness.request(sock, b'{"t":"ClickTime","c":0}', timeout=3.0) == \
            b'{"t":"ClickTime","c":0}'
    finally:
        sock.close()


def announced_gibibyte_then_silence(run):
    svc = run.service().start()
    check(served(svc), "not served before")
    time.sleep(0.3)
    before = harness.rss_kib(svc.proc.pid)
    hostile = [svc.connect() for _ in range(20)]
    for s in hostile:
        s.sendall(harness.header_announcing(harness.ipc_frames.MAX_PAYLOAD) + b"x" * 1000)
    time.sleep(1.0)
    check(served(svc), "not served while the hostile clients wait")
    grown = harness.rss_kib(svc.proc.pid) - before
    check(grown < 20 * MIB, f"resident memory grew by {grown} KiB")
    check(all(harness.read_reply_or_eof(s, 0.05) == "open" for s in hostile),
          "a waiting client was dropped")
    check(svc.log_count("connection closed: bytes remaining") == 0, svc.log_text())
    print(f"      resident memory growth with 20 announced GiB: {grown} KiB")


def vanishing_inside_a_frame(run):
    svc = run.service().start()
    steady = svc.connect()
    steady.sendall(harness.frame(b'{"t":"ClickTime","c":null}'))
    for i in range(10):
        s = svc.connect()
        s.sendall(harness.frame(b"y" * 5000)[:2500])
        if i % 2:
            # Reset instead of an orderly close.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    check(svc.wait_log_count("connection closed", 10) == 10, svc.log_text())
    check(svc.log_count(harness.CLOSED_IN_FRAME) >= 5, svc.log_text())
    check(harness.send_and_finish(steady, harness.frame(b'{"t":"ClickTime","c":null}')) == "eof",
          "the steady client was disturbed")
    check(served(svc) and svc.alive(), "the service no longer serves")


def out_of_descriptors_pauses_between_accepts(run):
    svc = run.service()

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))

    svc.start(preexec_fn=few_descriptors)
    # One client served first: UBSan's type check needs free descriptors the first time it meets
    # a type, which this one meets while the table is still open.
    check(served(svc), "not served before")
    clients = []
    # Fill the descriptor table; the clients beyond wait in the backlog and accept fails.
    for _ in range(40):
        clients.append(svc.connect())
    check(svc.wait_log_count("Couldn't get client", 1) >= 1, svc.log_text())
    first = svc.log_count("Couldn't get client")
    time.sleep(1.0)
    in_a_second = svc.log_count("Couldn't get client") - first
    check(in_a_second <= 15, f"{in_a_second} accept errors logged in one second")
    check("Couldn't get client: kind: other, code: 24, message: Too many open files (os error 24)"
          in svc.log_text(), svc.log_text())
    for c in clients:
        c.close()
    check(harness.wait_for(lambda: served(svc), 10), "the service did not recover")
    print(f"      accept errors logged in one second: {in_a_second}")


if __name__ == "__main__":
    sys.exit(harness.main([announced_gibibyte_then_silence, vanishing_inside_a_frame,
                           out_of_descriptors_pauses_between_accepts]))

"""Clients of the real executable: a client of another uid is closed unread, frames that are no
message are skipped while the connection goes on, and many clients are served at once.

The frames sent here take no reply ("ClickTime" with null is no valid message: its payload is a
number), so serving is checked by what the service does with them: it reads everything a client
sends and closes its end once the client has ended its sending side (the log then says "reset by
the peer")."""
import os
import socket
import subprocess
import sys
import textwrap

import harness
from harness import check

NOBODY = 65534


def client_of_another_uid_is_refused(run):
    if os.geteuid() != 0:
        raise harness.Skip("needs root to run a client as uid 65534")
    svc = run.service().start()
    # The child needs nothing from the checkout, which uid 65534 may not be able to read (a clone
    # in a folder of mode 0700): the frame comes ready-made in the script, Python runs isolated
    # (no script folder, working folder or environment on its path) and works in /.
    request = harness.frame(b'{"t":"ClickTime","c":null}')
    script = textwrap.dedent(f"""
        import socket
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect({svc.socket_path!r})
        try:
            s.sendall({request!r})
            print("eof" if s.recv(16) == b"" else "data")
        except (BrokenPipeError, ConnectionResetError):
            print("reset")
    """)
    child = subprocess.run(["/usr/bin/python3", "-I", "-c", script], user=NOBODY, cwd="/",
                           capture_output=True, text=True, timeout=30)
    check(child.returncode == 0, f"client failed: {child.stderr}")
    check(child.stdout.strip() in ("eof", "reset"), f"client saw {child.stdout!r}")
    refused = f"Refused ipc_service client of uid {NOBODY}: only uid 0 and root may connect"
    check(svc.wait_log_count(refused, 1) == 1, svc.log_text())
    # Refused unread: no client task ever started for it.
    check(svc.log_count("connection closed") == 0, svc.log_text())
    # A client of the service's own user is served.
    check(send_and_finish_root(svc) == "eof", "own user's client not served")


def send_and_finish_root(svc):
    return harness.send_and_finish(svc.connect(), harness.frame(b'{"t":"ClickTime","c":null}'))


def frames_that_are_no_message_are_skipped(run):
    svc = run.service().start()
    sock = svc.connect()
    bad = [b"", b"\xff\xfe not UTF-8", b"{not json", b'{"t":"NoSuchVariant","c":null}',
           b'{"t":"ClickTime","c":null} trailing', b"[" * 1000 + b"]" * 1000]
    sock.sendall(b"".join(harness.frame(p) for p in bad))
    # The connection stays open: nothing comes back, and the service does not close it.
    check(harness.read_reply_or_eof(sock, 0.5) == "open", "the service closed the connection")
    check(svc.log_count("connection closed") == 0, svc.log_text())
    good = harness.frame(b'{"t":"ClickTime","c":null}')
    check(harness.send_and_finish(sock, good) == "eof", "the connection did not go on")
    check(svc.wait_log_count(harness.CLOSED_AT_BOUNDARY, 1) == 1, svc.log_text())
    check(svc.log_count("ERROR") == 0 and svc.log_count("WARN") == 0, svc.log_text())


def client_for_people(run):
    svc = run.service().start()
    client = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ipc_client.py")

    def poke(*args):
        return subprocess.run(["/usr/bin/python3", client, *args], capture_output=True, text=True,
                              timeout=30)

    # A refused request (a null payload) gets no reply.
    out = poke("--app", svc.app, "--timeout", "300", '{"t":"ClickTime","c":null}')
    check(out.returncode == 3 and "no reply" in out.stderr, f"{out.returncode} {out.stderr}")
    check(svc.wait_log_count(harness.CLOSED_AT_BOUNDARY, 1) == 1, svc.log_text())
    out = poke("--app", svc.app, "{not json")
    check(out.returncode == 2 and "not JSON" in out.stderr, f"{out.returncode} {out.stderr}")
    out = poke("--socket", svc.socket_path + ".missing", "{}")
    check(out.returncode == 1, f"{out.returncode} {out.stderr}")


def many_clients_at_once(run):
    svc = run.service().start()
    count = 200
    clients = [svc.connect() for _ in range(count)]
    payload = b"".join(harness.frame(b'{"t":"ClickTime","c":null}') for _ in range(20))
    for c in clients:
        c.sendall(payload)
    for c in clients:
        c.shutdown(socket.SHUT_WR)
    outcomes = [harness.read_reply_or_eof(c, 20) for c in clients]
    check(outcomes.count("eof") == count, f"outcomes: {set(map(str, outcomes))}")
    check(svc.wait_log_count(harness.CLOSED_AT_BOUNDARY, count) == count, "closed lines")
    check(svc.alive(), "the service ended")


if __name__ == "__main__":
    sys.exit(harness.main([client_of_another_uid_is_refused,
                           frames_that_are_no_message_are_skipped, client_for_people,
                           many_clients_at_once]))

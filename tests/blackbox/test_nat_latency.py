"""The NAT-type test and the rendezvous latency test of the real executable, in a test network
of the documentation addresses with a fake rendezvous server and a fake main IPC endpoint: the
two probe connections from one source port with their request bytes, the stored type, local
address and server list, the frame limit of a reply, the short cut when the endpoint is missing or of another user, and the
latency test's choice of the only reachable server."""
import json
import os
import subprocess
import sys
import time

import harness
from harness import check, request, wait_for
from peers import Rendezvous, start_ready

REQUEST_FRAME = "14a201020803"  # NatProbeRequest with serial 3, framed

# The fake main endpoint, given to the interpreter inline so that it needs no file of the
# checkout (it may run as a user who cannot read it): it listens on the socket named in argv[1]
# and answers the first frame of every connection with argv[2].
ENDPOINT_CODE = r"""
import os, socket, sys
path, answer = sys.argv[1], sys.argv[2].encode()
try:
    os.unlink(path)
except FileNotFoundError:
    pass
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o777)
server.listen(8)
print("ready", flush=True)
while True:
    conn, _ = server.accept()
    with conn:
        first = conn.recv(1)
        if not first:
            continue
        size = (first[0] & 3) + 1
        header = first + conn.recv(size - 1) if size > 1 else first
        length = int.from_bytes(header, "little") >> 2
        got = b""
        while len(got) < length:
            chunk = conn.recv(length - len(got))
            if not chunk:
                break
            got += chunk
        n = len(answer)
        hsize = 1 if n <= 0x3F else 2 if n <= 0x3FFF else 3
        conn.sendall((n << 2 | (hsize - 1)).to_bytes(hsize, "little") + answer)
        conn.recv(1)
"""
NO_PROXY = json.dumps({"t": "SocksWs", "c": [None, ""]}, separators=(",", ":"))


def start_endpoint(run, svc, answer, uid=None):
    """The fake main endpoint at `ipc` in the service's IPC folder, run as `uid` when given."""
    path = os.path.join(svc.folder, "ipc")

    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)

    proc = start_ready(subprocess.Popen, ["/usr/bin/python3", "-c", ENDPOINT_CODE, path, answer],
                       cwd="/", preexec_fn=drop if uid is not None else None,
                       stdin=subprocess.DEVNULL)
    run.processes.append(proc)
    return proc


def write_settings(svc, text):
    """Writes the settings file of `svc` (not started yet) with `text` as its contents."""
    folder = os.path.join(svc.home, "Library", "Preferences", f"com.corvex.{svc.app}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"{svc.app}2.toml"), "w") as f:
        f.write(text)


def nat_type(sock):
    return json.loads(request(sock, {"t": "NatType", "c": None}))["c"]


def options(sock):
    return json.loads(request(sock, {"t": "Options", "c": None}))["c"]


def settings(sock):
    return json.loads(request(sock, {"t": "SyncConfig", "c": None}))["c"][1]


def set_options(sock, values):
    check(request(sock, {"t": "Options", "c": values}) is not None, "no Options reply")


def wait_nat_type(sock, want, timeout=30.0):
    wait_for(lambda: nat_type(sock) == want, timeout)
    return nat_type(sock)


def nat_test(run, reply="same"):
    """Runs one NAT test against the fake answering `reply`; returns service, socket, fake."""
    net = run.net()
    fake = Rendezvous(net, ["192.0.2.10:21116", "192.0.2.10:21115"], "--reply", *reply)
    svc = run.service().start(net=net)
    start_endpoint(run, svc, NO_PROXY)
    sock = svc.connect()
    set_options(sock, {"allow-websocket": "Y"})  # no longer direct: the test starts
    return svc, sock, fake


def equal_ports_give_asymmetric(run):
    svc, sock, fake = nat_test(run, ["same"])
    check(wait_nat_type(sock, 1) == 1, svc.log_text())
    wait_for(lambda: len(fake.connections()) >= 2, 10)
    seen = fake.connections()
    check([c["listen"] for c in seen] == ["192.0.2.10:21116", "192.0.2.10:21115"], f"{seen}")
    check(all(c["src"] == "192.0.2.10" for c in seen), f"{seen}")
    check(seen[0]["sport"] == seen[1]["sport"], f"two source ports: {seen}")
    check(all(c["bytes"] == REQUEST_FRAME for c in seen), f"{seen}")
    stored = options(sock)
    check(stored.get("local-ip-addr") == "192.0.2.10", f"{stored}")
    # The endpoint's empty text replaced the "Y" of the change.
    check("allow-websocket" not in stored, f"{stored}")
    # The type is seen in memory before the test thread has stored it on disk and logged it.
    wait_for(lambda: svc.log_count("Tested nat type: ASYMMETRIC in ") >= 1)
    check(svc.log_count("Tested nat type: ASYMMETRIC in ") == 1, svc.log_text())


def ports_two_apart_give_symmetric(run):
    svc, sock, fake = nat_test(run, ["plus2"])
    check(wait_nat_type(sock, 2) == 2, svc.log_text())
    # The type is seen in memory before the test thread has stored it on disk and logged it.
    wait_for(lambda: svc.log_count("Tested nat type: SYMMETRIC in ") >= 1)
    check(svc.log_count("Tested nat type: SYMMETRIC in ") == 1, svc.log_text())


def a_server_list_update_is_stored(run):
    svc, sock, fake = nat_test(run, ["update", "--serial", "7", "--servers", "a:1,b:2"])
    check(wait_nat_type(sock, 1) == 1, svc.log_text())
    record = settings(sock)
    check(record["serial"] == 7, f"{record}")
    check(record["options"].get("rendezvous-servers") == "a:1,b:2", f"{record}")


FRAME_LIMIT = 256 * 1024  # the longest frame the probes read


def a_reply_frame_at_the_limit_counts(run):
    svc, sock, fake = nat_test(run, ["padded", "--size", str(FRAME_LIMIT)])
    check(wait_nat_type(sock, 1) == 1, svc.log_text())


def a_reply_frame_above_the_limit_ends_the_attempt(run):
    """The whole padded reply follows its header, yet the attempt ends there: B is never probed,
    the attempt stays undecided, and the next one follows after its wait."""
    svc, sock, fake = nat_test(run, ["padded", "--size", str(FRAME_LIMIT + 1)])
    check(svc.wait_log_count("Testing nat ...", 2, 30) >= 2, svc.log_text())
    wait_for(lambda: len(fake.connections()) >= 1, 10)
    seen = fake.connections()
    check(all(c["listen"] == "192.0.2.10:21116" for c in seen), f"{seen}")
    check(nat_type(sock) == 0, svc.log_text())
    check(svc.log_count("Got nat response") == 0, svc.log_text())


def shortcut(run, endpoint_uid):
    net = run.net()
    fake = Rendezvous(net, ["192.0.2.10:21116", "192.0.2.10:21115"])
    svc = run.service().start(net=net)
    if endpoint_uid is not None:
        start_endpoint(run, svc, NO_PROXY, uid=endpoint_uid)
    sock = svc.connect()
    set_options(sock, {"allow-websocket": "Y"})
    check(wait_nat_type(sock, 2) == 2, svc.log_text())
    check(fake.connections() == [], f"{fake.connections()}")
    check(options(sock).get("allow-websocket") == "Y", "the local value was replaced")


def no_endpoint_takes_the_short_cut(run):
    shortcut(run, None)


def an_endpoint_of_another_user_is_ignored(run):
    if os.geteuid() != 0:
        raise harness.Skip("running the endpoint as uid 65534 needs root")
    shortcut(run, 65534)


def latency_test_keeps_the_reachable_server(run):
    net = run.net()
    fake = Rendezvous(net, ["198.51.100.10:21116"], "--reply", "none")
    svc = run.service().start(net=net)
    sock = svc.connect()
    check(request(sock, {"t": "TestRendezvousServer"}, 0.2) is None, "answered")
    wait_for(lambda: settings(sock)["rendezvous_server"] == "198.51.100.10", 30)
    check(settings(sock)["rendezvous_server"] == "198.51.100.10", svc.log_text())
    wait_for(lambda: len(fake.connections()) >= 1, 10)
    seen = fake.connections()
    check(len(seen) == 1 and seen[0]["bytes"] == "", f"{seen}")


def one_server_is_not_measured(run):
    net = run.net()
    fake = Rendezvous(net, ["198.51.100.10:21116"], "--reply", "none")
    svc = run.service()
    write_settings(svc, 'serial = 4\n[options]\nrendezvous-servers = "198.51.100.10"\n')
    svc.start(net=net)
    sock = svc.connect()
    check(request(sock, {"t": "TestRendezvousServer"}, 0.2) is None, "answered")
    check(svc.wait_log_count("rendezvous server latency test requested", 1) == 1, svc.log_text())
    # A connection would come within moments of the request; a slow machine can only make this
    # check pass where it should not, never fail where it should pass.
    time.sleep(1.0)
    check(fake.connections() == [], f"{fake.connections()}")
    check(settings(sock)["rendezvous_server"] == "", f"{settings(sock)}")


if __name__ == "__main__":
    sys.exit(harness.main([
        equal_ports_give_asymmetric,
        ports_two_apart_give_symmetric,
        a_server_list_update_is_stored,
        a_reply_frame_at_the_limit_counts,
        a_reply_frame_above_the_limit_ends_the_attempt,
        no_endpoint_takes_the_short_cut,
        an_endpoint_of_another_user_is_ignored,
        latency_test_keeps_the_reachable_server,
        one_server_is_not_measured,
    ]))

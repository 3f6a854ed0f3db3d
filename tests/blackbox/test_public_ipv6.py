"""The public IPv6 discovery of the real executable, started by an option change that flips
whether the service reaches the network directly. The service runs in a test network whose
loopback carries the built-in STUN servers' documentation addresses; a real STUN server
(coturn) or the scripted responder of tests/peers listens on the first of them."""
import json
import os
import sys

import harness
import peers
from harness import check, request

FIRST = "2001:db8:1::1"
FIRST_SERVER = f"[{FIRST}]:19302"
LOCAL = "Found public IPv6 address locally: "
VIA = f"Found public IPv6 address via STUN server {FIRST_SERVER}: "
REQUEST_HEAD = "000100182112a442"
REQUEST_TAIL = "80220014" + b"corvex-service/stun1".hex()


def requests_in(record):
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [json.loads(line) for line in f if '"bytes"' in line]


def flip(sock, svc, count):
    """Flips "allow-websocket" (sending the whole option map) and waits for the retest."""
    opts = json.loads(request(sock, {"t": "Options", "c": None}))["c"]
    opts["allow-websocket"] = "" if opts.get("allow-websocket") == "Y" else "Y"
    got = request(sock, {"t": "Options", "c": opts})
    check(got == b'{"t":"Options","c":null}', f"got {got!r}")
    check(svc.wait_log_count("NAT type test requested", count) == count, svc.log_text())


def lines_with(svc, text):
    return [line for line in svc.log_text().splitlines() if text in line]


def coturn_answers_with_the_route_address(run):
    net = run.net()
    if not peers.start_coturn(net, FIRST, 19302):
        raise harness.Skip("coturn (/usr/bin/turnserver) is not installed")
    svc = run.service().start(net=net)
    sock = svc.connect()
    flip(sock, svc, 1)
    check(svc.wait_log_count(VIA, 1, 30) == 1, svc.log_text())
    text = svc.log_text()
    local = text.find(LOCAL + f"[{FIRST}]:0")
    via = text.find(VIA + f"[{FIRST}]:0")
    check(0 <= local < via, f"local step and STUN answer not logged in order:\n{text}")
    check(svc.log_count("Failed to get public IPv6 address") == 0, text)


def the_responders_answer_wins_and_a_second_flip_is_throttled(run):
    net = run.net()
    record = peers.start_stun_responder(net, [{"bind": FIRST, "port": 19302, "mode": "answer",
                                              "mapped": "[2001:db8::5]:443"}])
    svc = run.service().start(net=net)
    sock = svc.connect()
    flip(sock, svc, 1)
    check(svc.wait_log_count(VIA, 1, 30) == 1, svc.log_text())
    check(lines_with(svc, VIA)[0].endswith(VIA + "[2001:db8::5]:0"), svc.log_text())
    got = requests_in(record)
    check(got, "the responder recorded no request")
    for r in got:
        check(r["from"].startswith(f"[{FIRST}]:"), f"request from {r['from']}")
        check(len(r["bytes"]) == 88 and r["bytes"].startswith(REQUEST_HEAD)
              and r["bytes"].endswith(REQUEST_TAIL), f"request bytes {r['bytes']}")
    seen_lines = (svc.log_count(LOCAL), svc.log_count(VIA))
    seen_requests = len(got)
    # A second flip within the minute starts the probes again; the discovery returns at once.
    flip(sock, svc, 2)
    changed = harness.wait_for(
        lambda: (svc.log_count(LOCAL), svc.log_count(VIA)) != seen_lines
        or len(requests_in(record)) != seen_requests, 3.0)
    check(not changed, f"a throttled discovery ran again:\n{svc.log_text()}")


if __name__ == "__main__":
    sys.exit(harness.main([coturn_answers_with_the_route_address,
                           the_responders_answer_wins_and_a_second_flip_is_throttled]))

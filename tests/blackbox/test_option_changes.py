"""Option, proxy and sync changes through the real socket: the replies, what is stored, and the
reactions logged after the change ("server restart" at most once per change, the audio restart,
the voice-call input device, the TLS cache reset and the NAT-type retest). A change that flips
whether the service reaches the network directly starts the probes, so the service runs in a test
network of its own, where the built-in servers' addresses lead only to loopback."""
import json
import sys

import harness
from harness import check, request

RESTART = "server restart"
AUDIO = "restart the audio service, freezing now..."
NAT = "NAT type test requested"
TLS = "TLS caches reset"


def errors_outside_probes(svc):
    """ERROR lines other than the probes' (src/probes, target libtarnwick::common): in a test
    network without servers the probes report their failures at that level."""
    return [line for line in svc.log_text().splitlines()
            if "] ERROR [" in line
            and "src/probes/" not in line.split("] ERROR [", 1)[1].split("]", 1)[0]]


def options(sock):
    reply = json.loads(request(sock, {"t": "Options", "c": None}))
    check(reply["t"] == "Options" and isinstance(reply["c"], dict), f"got {reply}")
    return reply["c"]


def set_options(sock, opts):
    got = request(sock, {"t": "Options", "c": opts})
    check(got == b'{"t":"Options","c":null}', f"got {got!r}")


class Counts:
    """The counts of the reaction lines since the last call."""

    def __init__(self, svc):
        self.svc = svc
        self.seen = {m: 0 for m in (RESTART, AUDIO, NAT, TLS, "socks updated")}

    def new(self, settle_on=None):
        # Reactions run after the reply; a marker request on the same connection comes after.
        now = {m: self.svc.log_count(m) for m in self.seen}
        fresh = {m: now[m] - self.seen[m] for m in now}
        self.seen = now
        return fresh


def option_changes_log_their_reactions(run):
    svc = run.service().start(net=run.net())
    sock = svc.connect()
    counts = Counts(svc)
    base = options(sock)
    cases = [
        # (options to store, restarts, audio lines, NAT tests, TLS resets)
        ({}, 0, 0, 0, 0),
        ({"allow-insecure-tls-fallback": "Y"}, 1, 0, 0, 1),
        ({"allow-insecure-tls-fallback": "Y"}, 0, 0, 0, 0),
        ({"stop-service": "Y", "disable-udp": "Y"}, 1, 0, 0, 1),
        # "api-server" is a built-in option: a stored value never takes effect.
        ({"stop-service": "Y", "disable-udp": "Y", "api-server": "http://127.0.0.1:1"}, 0, 0, 0, 0),
        ({"allow-websocket": "y"}, 1, 0, 0, 0),
        ({"allow-websocket": "Y"}, 1, 0, 1, 0),
        ({"allow-websocket": "Y", "corvex-lan-mode": "Y"}, 1, 0, 0, 0),
        ({"audio-input": "Mic"}, 1, 1, 1, 0),
        ({"audio-input": "Mic", "voice-call-input": "Headset"}, 0, 1, 0, 0),
        ({"audio-input": "Mic", "voice-call-input": "Headset"}, 0, 0, 0, 0),
        ({"audio-input": "Mic"}, 0, 1, 0, 0),
        ({"audio-input": "Speaker", "voice-call-input": "Headset 2"}, 0, 2, 0, 0),
        ({}, 0, 2, 0, 0),
    ]
    for opts, restarts, audio, nat, tls in cases:
        set_options(sock, {**base, **opts})
        check(request(sock, b'{"t":"ClickTime","c":0}') is not None, "no marker reply")
        fresh = counts.new()
        got = (fresh[RESTART], fresh[AUDIO], fresh[NAT], fresh[TLS])
        check(got == (restarts, audio, nat, tls), f"{opts}: got {got}\n" + svc.log_text())
        stored = options(sock)
        for key, value in opts.items():
            check(stored.get(key) == value or key == "api-server", f"{key} not stored: {stored}")
    check(json.loads(request(sock, {"t": "Config", "c": ["voice-call-input", None]}))["c"][1] == "",
          "voice-call device not updated from the options")
    check(not errors_outside_probes(svc), svc.log_text())


def socks_changes(run):
    svc = run.service().start(net=run.net())
    sock = svc.connect()
    counts = Counts(svc)
    proxy = {"proxy": "127.0.0.1:1080", "username": "u", "password": "proxy-secret"}
    cases = [
        # (record, restarts, NAT tests)
        (proxy, 1, 1),
        (proxy, 1, 0),
        ({"proxy": "", "username": "x", "password": "y"}, 1, 1),
        ({"proxy": "", "username": "", "password": ""}, 1, 0),
    ]
    for record, restarts, nat in cases:
        check(request(sock, {"t": "Socks", "c": record}, 0.5) is None, "Socks set was answered")
        check(request(sock, b'{"t":"ClickTime","c":0}') is not None, "no marker reply")
        fresh = counts.new()
        check((fresh[RESTART], fresh["socks updated"], fresh[NAT]) == (restarts, 1, nat),
              f"{record}: {fresh}\n" + svc.log_text())
        got = json.loads(request(sock, b'{"t":"Socks","c":null}'))
        expected = record if record["proxy"] else None
        check(got == {"t": "Socks", "c": expected}, f"got {got}")
        ws = json.loads(request(sock, b'{"t":"SocksWs","c":null}'))
        check(ws == {"t": "SocksWs", "c": [expected, ""]}, f"got {ws}")
    check("proxy-secret" not in svc.log_text(), "the proxy password was logged")


def sync_config_round_trip(run):
    svc = run.service().start(net=run.net())
    sock = svc.connect()
    counts = Counts(svc)
    reply = json.loads(request(sock, b'{"t":"SyncConfig","c":null}'))
    check(reply["t"] == "SyncConfig" and len(reply["c"]) == 2, f"got {reply}")
    config, config2 = reply["c"]
    # The same records back: nothing changes, nothing reacts.
    got = request(sock, {"t": "SyncConfig", "c": [config, config2]})
    check(got == b'{"t":"SyncConfig","c":null}', f"got {got!r}")
    request(sock, b'{"t":"ClickTime","c":0}')
    check(counts.new()[RESTART] == 0, svc.log_text())
    # A new proxy and new options: one restart for the options, no NAT retest.
    config2["socks"] = {"proxy": "127.0.0.1:1080", "username": "", "password": ""}
    config2["options"] = {**config2.get("options", {}), "disable-udp": "Y", "stop-service": "Y"}
    got = request(sock, {"t": "SyncConfig", "c": [config, config2]})
    check(got == b'{"t":"SyncConfig","c":null}', f"got {got!r}")
    request(sock, b'{"t":"ClickTime","c":0}')
    fresh = counts.new()
    check((fresh[RESTART], fresh[NAT]) == (1, 0), f"{fresh}\n" + svc.log_text())
    again = json.loads(request(sock, b'{"t":"SyncConfig","c":null}'))["c"][1]
    check(again["socks"] == config2["socks"] and again["options"]["disable-udp"] == "Y", again)


def voice_call_input_by_name(run):
    svc = run.service().start(net=run.net())
    sock = svc.connect()
    # (value, audio lines so far): the same name again changes nothing, the empty text does.
    for count, (value, audio) in enumerate([("Mic 1", 1), ("Mic 1", 1), ("", 2)], start=1):
        check(request(sock, {"t": "Config", "c": ["voice-call-input", value]}, 0.5) is None, "reply")
        check(svc.wait_log_count("voice-call-input updated", count) == count, svc.log_text())
        check(svc.log_count(AUDIO) == audio, f"{value!r}\n" + svc.log_text())
        got = json.loads(request(sock, {"t": "Config", "c": ["voice-call-input", None]}))["c"][1]
        check(got == value, f"got {got!r}")


if __name__ == "__main__":
    sys.exit(harness.main([option_changes_log_their_reactions, socks_changes,
                           sync_config_round_trip, voice_call_input_by_name]))

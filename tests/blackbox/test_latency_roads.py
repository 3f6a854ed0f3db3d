"""The rendezvous latency test of the real executable over its other roads, in a test network of
the documentation addresses: over WebSocket (the exact opening request), over TLS WebSocket to
three named servers behind stunnel4 (the stack and certificate rule each server needs, learnt in
the first run, used alone in the second, learnt again after the fallback option turns off), and
through an HTTPS proxy (stunnel4 in front of tinyproxy) whose certificate is self-signed.

Which TLS connections were made is read from stunnel's count of accepted connections per
service; a run is over when every server has either reached the fake behind it or failed with
its error line, so the counts are read only once nothing of the run is left."""
import os
import sys

import harness
from harness import check, request, wait_for
from peers import Rendezvous, Stunnel, TestNet, make_pki, start_tinyproxy
from test_nat_latency import options, set_options, settings, write_settings

RUN_TIMEOUT = 60.0

# The named servers: (stunnel service, host, address, backend port, certificate kind, extra
# stunnel lines). rdv1 is plain modern TLS with a leaf of the test CA; rdv2 presents a
# self-signed leaf; rdv3 speaks TLS 1.2 with AES128-SHA alone, which only the platform stack
# offers, with an RSA leaf of the test CA.
NAMED = [
    ("rdv1", "rdv1.corvex.test", "192.0.2.10", 24431, "ec", ""),
    ("rdv2", "rdv2.corvex.test", "198.51.100.10", 24432, "self", ""),
    ("rdv3", "rdv3.corvex.test", "203.0.113.10", 24433, "rsa",
     "sslVersionMax = TLSv1.2\nciphers = AES128-SHA\n"),
]
RETRY_LINE = "; retrying "
ERROR_LINE = "WebSocket connection failed with tls_type "


def start_test(sock):
    check(request(sock, {"t": "TestRendezvousServer"}, 0.2) is None, "answered")


def latency_over_websocket_sends_the_exact_request(run):
    net = run.net()
    fake = Rendezvous(net, ["198.51.100.10:21118"], "--websocket")
    svc = run.service()
    write_settings(svc, '[options]\nallow-websocket = "Y"\n')
    svc.start(net=net)
    sock = svc.connect()
    start_test(sock)
    wait_for(lambda: settings(sock)["rendezvous_server"] == "198.51.100.10", RUN_TIMEOUT)
    check(settings(sock)["rendezvous_server"] == "198.51.100.10", svc.log_text())
    wait_for(lambda: len(fake.connections()) >= 1, 10)
    seen = fake.connections()
    check(len(seen) == 1, f"{seen}")
    lines = seen[0]["request"]
    check(lines[:5] == ["GET / HTTP/1.1", "Host: 198.51.100.10:21118", "Connection: Upgrade",
                        "Upgrade: websocket", "Sec-WebSocket-Version: 13"], f"{lines}")
    key = lines[5].removeprefix("Sec-WebSocket-Key: ") if len(lines) == 6 else ""
    check(len(key) == 24 and lines[5] != key, f"{lines}")
    check(seen[0]["bytes"] == "", f"data after the handshake: {seen}")


class NamedServers:
    """The three named servers behind stunnel4 with the fake WebSocket backends, and a service
    whose settings list them, allow WebSocket and allow the insecure fallback."""

    def __init__(self, run):
        hosts = "127.0.0.1 localhost\n" + "".join(f"{a} {h}\n" for _, h, a, *_ in NAMED)
        net = run.net(hosts)
        pki = make_pki(net, [f"{name}:{kind}:{host}" for name, host, _, _, kind, _ in NAMED])
        self.backend = Rendezvous(net, [f"127.0.0.1:{n[3]}" for n in NAMED], "--websocket")
        self.tls = Stunnel(net, pki, [(name, f"{address}:443", f"127.0.0.1:{port}", name, extra)
                                      for name, _, address, port, _, extra in NAMED])
        self.svc = run.service()
        servers = ",".join(host for _, host, *_ in NAMED)
        write_settings(self.svc, 'serial = 4\n[options]\nallow-websocket = "Y"\n'
                       f'allow-insecure-tls-fallback = "Y"\nrendezvous-servers = "{servers}"\n')
        self.svc.start(net=net, env={"SSL_CERT_FILE": os.path.join(pki, "ca.pem")})
        self.sock = self.svc.connect()

    def counts(self):
        return [self.tls.accepted(name) for name, *_ in NAMED]

    def run_test(self, reached, errors=0):
        """One latency test, waited for until the backends saw `reached` connections in all
        and the log holds `errors` error lines of failed connects; the stunnel counts it added."""
        before = self.counts()
        start_test(self.sock)
        done = wait_for(lambda: len(self.backend.connections()) >= reached and
                        self.svc.log_count(ERROR_LINE) >= errors, RUN_TIMEOUT)
        check(done, f"the run did not end: {self.backend.connections()}\n{self.svc.log_text()}")
        return [after - b for after, b in zip(self.counts(), before)]


def latency_over_wss_learns_each_servers_stack_and_learns_again_after_a_reset(run):
    servers = NamedServers(run)
    svc = servers.svc
    # rdv2's certificate fails and is then accepted; rdv3's suite fails the in-process client
    # and passes the platform stack.
    check(servers.run_test(3) == [1, 2, 2], svc.log_text())
    check(svc.log_count(RETRY_LINE) == 2, svc.log_text())
    seen = servers.backend.connections()
    check(sorted(c["request"][:2] for c in seen) ==
          [["GET /ws/id HTTP/1.1", f"Host: {host}"] for _, host, *_ in NAMED], f"{seen}")
    # The last report may follow the backends' count by a moment.
    chosen = wait_for(lambda: settings(servers.sock)["rendezvous_server"] in
                      [h for _, h, *_ in NAMED], 10)
    check(chosen, f"{settings(servers.sock)}")
    # Each server's stack and rule are cached: one connection each, no warning.
    check(servers.run_test(6) == [1, 1, 1], svc.log_text())
    check(svc.log_count(RETRY_LINE) == 2, svc.log_text())
    check(svc.log_count(ERROR_LINE) == 0, svc.log_text())
    # Turning the fallback off empties the caches: rdv2 now fails on both stacks.
    values = options(servers.sock)
    values["allow-insecure-tls-fallback"] = "N"
    set_options(servers.sock, values)
    check(svc.wait_log_count("TLS caches reset", 1) == 1, svc.log_text())
    check(servers.run_test(8, errors=1) == [1, 2, 2], svc.log_text())
    errors = [line for line in svc.log_text().splitlines() if ERROR_LINE in line]
    check(len(errors) == 1 and "wss://rdv2.corvex.test/ws/id" in errors[0], f"{errors}")


def latency_through_an_https_proxy_learns_the_proxys_rule_once(run):
    net = run.net()
    pki = make_pki(net)
    addresses = [f"{a}:21116" for a in TestNet.IPV4]
    fake = Rendezvous(net, addresses, "--reply", "none")
    start_tinyproxy(net, 18888)
    tls = Stunnel(net, pki, [("proxy", "127.0.0.1:18444", "127.0.0.1:18888", "self", "")])
    svc = run.service()
    write_settings(svc, '[options]\nallow-insecure-tls-fallback = "Y"\n')
    svc.start(net=net)
    sock = svc.connect()
    record = {"proxy": "https://127.0.0.1:18444", "username": "", "password": ""}
    check(request(sock, {"t": "Socks", "c": record}, 0.2) is None, "Socks set was answered")
    warning = "HTTPS proxy: falling back to the in-process TLS client accepting invalid"

    def run_test(reached):
        before = tls.accepted("proxy")
        start_test(sock)
        done = wait_for(lambda: len(fake.connections()) >= reached, RUN_TIMEOUT)
        check(done, f"the run did not end: {fake.connections()}\n{svc.log_text()}")
        per_server = [sum(1 for c in fake.connections() if c["listen"] == a) for a in addresses]
        check(per_server == [reached // 3] * 3, f"{fake.connections()}")
        return tls.accepted("proxy") - before

    # The three tasks race for the proxy's cache entry: each that finds none pays one refused
    # certificate before it accepts the self-signed one.
    first = run_test(3)
    check(3 <= first <= 6, f"{first} TLS connections\n{svc.log_text()}")
    warnings = svc.log_count(warning)
    check(warnings >= 1 and first == 3 + warnings, f"{first}, {warnings}\n{svc.log_text()}")
    chosen = wait_for(lambda: settings(sock)["rendezvous_server"] in TestNet.IPV4, 10)
    check(chosen, f"{settings(sock)}")
    check(run_test(6) == 3, svc.log_text())
    check(svc.log_count(warning) == warnings, svc.log_text())


if __name__ == "__main__":
    sys.exit(harness.main([
        latency_over_websocket_sends_the_exact_request,
        latency_over_wss_learns_each_servers_stack_and_learns_again_after_a_reset,
        latency_through_an_https_proxy_learns_the_proxys_rule_once,
    ]))

"""Resident memory of the real service around a large frame and around bursts of connections,
measured from outside through /proc.

Each scenario starts a fresh service (as the black-box tests do: own app name, temporary HOME,
private network namespace) and reports its resident memory (VmRSS) when idle, before the load,
at the peak (VmHWM) and after the load, beside the goals:

- large frame: one 256 MiB frame that is not JSON, then a request on the same connection that is
  answered; "after" is measured with that connection still open. Goal: after <= before + 32 MiB.
- connect-close burst: 10,000 connections that connect and close at once.
- silent burst: 5,000 connections held open without a byte, then all closed.
  Goal for both bursts: after <= 2 x idle + 16 MiB.

Run it on a Release build made with the test key (the black-box tests' signing key), e.g.:

  cmake -S . -B build/relbench -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVEX_CUSTOM_CONFIG_PUBLIC_KEY=$(cat tests/fixtures/custom_config/test_public_key)
  cmake --build build/relbench --target corvex-service sign_custom_config
  /usr/bin/python3 bench/ipc_memory.py build/relbench/bin/corvex-service \
    build/relbench/bin/sign_custom_config tests/fixtures/custom_config/test_key_seed \
    "$(cat tests/fixtures/custom_config/test_public_key)" tests/fixtures/custom_config/test_public_key

It exits with status 1 when a goal is missed.
"""
import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "blackbox"))
import harness  # noqa: E402
import peers  # noqa: E402

MIB = 1024 * 1024
CLICK = b'{"t":"ClickTime","c":0}'
SETTLE_S = 1.0


class Probe:
    """The resident memory of one service process, in MiB."""

    def __init__(self, svc):
        self.pid = svc.proc.pid
        self.svc = svc

    def rss(self) -> float:
        return harness.status_kib(self.pid, "VmRSS") / 1024

    def peak(self) -> float:
        return harness.status_kib(self.pid, "VmHWM") / 1024

    def reset_peak(self):
        # Writing 5 to clear_refs resets VmHWM to the current resident size.
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")

    def settle(self, fds: int):
        """Waits until the service holds `fds` descriptors again, then a little more."""
        harness.wait_for(lambda: self.svc.fd_count() <= fds, timeout=120, step=0.1)
        time.sleep(SETTLE_S)


def started(run):
    svc = run.service().start(env={"CORVEX_LOG": "info"})
    probe = Probe(svc)
    time.sleep(SETTLE_S)
    return svc, probe


def large_frame(run):
    svc, probe = started(run)
    idle = probe.rss()
    sock = svc.connect(timeout=120)
    harness.check(harness.request(sock, CLICK) is not None, "no reply before the frame")
    fds = svc.fd_count()
    before = probe.rss()
    probe.reset_peak()
    payload = b"x" * (256 * MIB)
    sock.sendall(harness.frame(payload))
    del payload
    # Answered only once the large frame has been read and skipped.
    harness.check(harness.request(sock, CLICK, timeout=120) is not None, "no reply after it")
    probe.settle(fds)
    peak, after = probe.peak(), probe.rss()
    return report("large frame (256 MiB)", idle, before, peak, after, before + 32)


def burst(run, name, count, hold):
    svc, probe = started(run)
    idle = probe.rss()
    fds = svc.fd_count()
    before = probe.rss()
    probe.reset_peak()
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(svc.socket_path)
        if hold:
            held.append(s)
        else:
            s.close()
    if hold:
        harness.wait_for(lambda: svc.fd_count() >= fds + count, timeout=120, step=0.1)
        for s in held:
            s.close()
    probe.settle(fds)
    peak, after = probe.peak(), probe.rss()
    return report(name, idle, before, peak, after, 2 * idle + 16)


def report(name, idle, before, peak, after, goal) -> bool:
    ok = after <= goal
    print(f"{name:32} idle {idle:7.1f} MiB  before {before:7.1f}  peak {peak:7.1f}  "
          f"after {after:7.1f}  goal <= {goal:7.1f}  {'ok' if ok else 'MISSED'}", flush=True)
    return ok


def main() -> int:
    config = harness.Config(sys.argv)
    if not config.uses_test_key or not peers.unshare_works():
        print("needs an executable built with the test key, and unshare -n")
        return 2
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    results = []
    for scenario in (large_frame,
                     lambda run: burst(run, "connect-close burst (10,000)", 10000, False),
                     lambda run: burst(run, "silent burst (5,000)", 5000, True)):
        run = harness.Run(config)
        try:
            results.append(scenario(run))
        finally:
            run.close()
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())

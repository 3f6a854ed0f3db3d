"""Throughput of the real service's IPC server under 64 clients at once, driven from a separate
process, beside the raw poll(2) server of the IPC benchmarks in a process of its own, driven the
same way by the same client.

The service starts as the black-box tests start it (own app name, temporary HOME, private network
namespace, log level info). `ipc_load raw` serves the raw baseline; `ipc_load drive` then runs
rounds on the raw server and the service in turn: in each, 64 clients connect at once, each sends
100 frames of a request that is read and not answered, ends its sending side and waits until the
server has closed the connection. It reports every round and the median frames per second of each
server; the ratio is the service's median over the raw server's. Goal: at least 0.9.

Run it on a Release build made with the test key (the black-box tests' signing key), e.g.:

  cmake -S . -B build/relbench -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVEX_CUSTOM_CONFIG_PUBLIC_KEY=$(cat tests/fixtures/custom_config/test_public_key)
  cmake --build build/relbench --target corvex-service sign_custom_config ipc_load
  /usr/bin/python3 bench/ipc_ratio.py build/relbench/bin/corvex-service \
    build/relbench/bin/sign_custom_config tests/fixtures/custom_config/test_key_seed \
    "$(cat tests/fixtures/custom_config/test_public_key)" tests/fixtures/custom_config/test_public_key \
    build/relbench/bin/ipc_load [ROUNDS]

It exits with status 1 when the goal is missed.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "blackbox"))
import harness  # noqa: E402

CLIENTS = 64
FRAMES = 100
GOAL = 0.9


def main() -> int:
    if len(sys.argv) < 7:
        print("usage: ipc_ratio.py EXE SIGN_TOOL SEED BUILT_KEY TEST_KEY_FILE IPC_LOAD [ROUNDS]")
        return 2
    config = harness.Config(sys.argv[:6])
    load = sys.argv[6]
    rounds = int(sys.argv[7]) if len(sys.argv) > 7 else 15
    if not config.uses_test_key or not harness.unshare_works():
        print("needs an executable built with the test key, and unshare -n")
        return 2
    run = harness.Run(config)
    raw = None
    try:
        svc = run.service().start(env={"CORVEX_LOG": "info"})
        raw = subprocess.Popen([load, "raw"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        raw_path = raw.stdout.readline().strip()
        harness.check(raw_path != "", "the raw server did not start")
        out = subprocess.run([load, "drive", str(rounds), str(CLIENTS), str(FRAMES), raw_path,
                              svc.socket_path], capture_output=True, text=True, check=True,
                             timeout=600).stdout
        print(out, end="")
        medians = [float(m) for m in re.findall(r"^median path \d+: (\d+) frames/s", out, re.M)]
        ratio = medians[1] / medians[0]
        ok = ratio >= GOAL
        print(f"service / raw, {CLIENTS} clients x {FRAMES} frames from another process: "
              f"{ratio:.3f}x  goal >= {GOAL}  {'ok' if ok else 'MISSED'}", flush=True)
        return 0 if ok else 1
    finally:
        if raw is not None:
            raw.stdin.close()
            raw.wait(30)
        run.close()


if __name__ == "__main__":
    sys.exit(main())

"""Resident memory of the real service while a hostile rendezvous server answers its NAT-type
test with a header announcing a payload of 1 GiB - 1 and then streams zeros.

The service and the fake server (tests/peers/fake_rendezvous.py in its flood mode) run in a test
network of the black-box harness, so nothing leaves the machine. The script samples the service's
VmRSS every 50 ms from before the trigger until --seconds after it and prints the idle figure (the
baseline of the same run), the peak, the figure at the end, and what the fake server saw of each
connection (how many zeros it could stream before the service closed it).

Usage, as root (the test network needs unshare), with an executable built with the test key of
tests/fixtures/custom_config (the black-box tests' build; a Release build configured with
-DCORVEX_CUSTOM_CONFIG_PUBLIC_KEY=<test key> gives figures without the sanitizers' overhead):

  /usr/bin/python3 bench/nat_hostile_frame.py BUILD/bin/corvex-service \\
      BUILD/bin/sign_custom_config tests/fixtures/custom_config/test_key_seed \\
      "$(cat tests/fixtures/custom_config/test_public_key)" \\
      tests/fixtures/custom_config/test_public_key [--seconds 25]

The first attempt's read gives up after 18 s at the latest, and the retry follows 1 s later, so the
default of 25 s covers one attempt of a service without a frame limit and its retry.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

import harness  # noqa: E402
import peers  # noqa: E402
import test_nat_latency as nat  # noqa: E402

MIB = 1024  # KiB


def measure(config, seconds: float):
    run = harness.Run(config)
    try:
        net = run.net()
        fake = peers.Rendezvous(net, ["192.0.2.10:21116", "192.0.2.10:21115"], "--reply",
                                "flood")
        svc = run.service().start(net=net)
        nat.start_endpoint(run, svc, nat.NO_PROXY)
        sock = svc.connect()
        time.sleep(0.5)
        idle = harness.rss_kib(svc.proc.pid)
        nat.set_options(sock, {"allow-websocket": "Y"})  # no longer direct: the test starts
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end and svc.alive():
            samples.append(harness.rss_kib(svc.proc.pid))
            time.sleep(0.05)
        alive = svc.alive()
        attempts = svc.log_count("Testing nat ...")
        svc.stop()
        # The fake logs a connection when it ends; stopping the service ends the last one.
        harness.wait_for(lambda: len(fake.connections()) >= attempts, 10)
        return idle, samples, alive, attempts, fake.connections()
    finally:
        run.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("sign_tool")
    parser.add_argument("seed")
    parser.add_argument("built_key")
    parser.add_argument("test_key_file")
    parser.add_argument("--seconds", type=float, default=25.0)
    args = parser.parse_args()
    config = harness.Config([sys.argv[0], args.exe, args.sign_tool, args.seed, args.built_key,
                             args.test_key_file])
    if not config.uses_test_key:
        print("the executable was not built with the test key", file=sys.stderr)
        return 2
    if not peers.unshare_works():
        print("unshare -n -m is refused here", file=sys.stderr)
        return 2
    idle, samples, alive, attempts, connections = measure(config, args.seconds)
    peak = max(samples) if samples else idle
    print(f"{'idle service (baseline)':<34}{idle / MIB:10.1f} MiB")
    print(f"{'peak while flooded':<34}{peak / MIB:10.1f} MiB")
    print(f"{'peak growth over the baseline':<34}{(peak - idle) / MIB:10.1f} MiB")
    print(f"{'at the end (' + str(args.seconds) + ' s)':<34}{samples[-1] / MIB:10.1f} MiB"
          if samples else "no sample")
    print(f"{'service alive at the end':<34}{'yes' if alive else 'no':>10}")
    print(f"{'NAT attempts started':<34}{attempts:10d}")
    for i, c in enumerate(connections):
        flooded = c.get("flooded", 0)
        print(f"connection {i + 1} to {c['listen']}: {flooded / (1 << 20):.1f} MiB of zeros "
              "streamed before it closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

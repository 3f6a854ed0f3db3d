"""The Close request: how the process was started decides whether the service relaunches the
application before it exits, and it always exits with status 255 without a reply. A plain launch
removes the main endpoint's socket, waits, starts the relaunch command (a recorder in the test
build) and keeps serving other clients meanwhile."""
import os
import sys
import time

import harness
from harness import check, request

CLOSE = b'{"t":"Close"}'
CLICK = b'{"t":"ClickTime","c":0}'
SIGPIPE_BIT = 1 << (13 - 1)


def record_path(svc):
    return os.path.join(svc.root, "relaunch-record")


def start(run, args=()):
    svc = run.service()
    svc.start(env={"CORVEX_TEST_RELAUNCH_RECORD": record_path(svc)}, args=list(args))
    return svc


def exits_at_once_without_relaunch(run):
    for args in [["--server"], ["--server", "extra", "args"], ["--help"], ["--server-x"], ["--"]]:
        svc = start(run, args)
        sock = svc.connect()
        started = time.monotonic()
        sock.sendall(harness.frame(CLOSE))
        check(svc.exit_status() == 255, f"{args}: exit status {svc.proc.returncode}")
        check(time.monotonic() - started < 1.4, f"{args}: slept before exiting")
        check(svc.log_count("Receive close message") == 1, svc.log_text())
        check(svc.log_count("fix_key_down_timeout_at_exit") == 1, svc.log_text())
        check(harness.read_reply_or_eof(sock, 1) in ("eof", "reset"), f"{args}: a reply came")
        time.sleep(0.3)
        check(not os.path.exists(record_path(svc)), f"{args}: relaunched")


def relaunch_recorder(run):
    command = run.config.relaunch_command
    if not command.endswith("relaunch_recorder.sh"):
        raise harness.Skip(f"built with relaunch command {command!r}, not the test recorder "
                           "(configure with -DCORVEX_RELAUNCH_COMMAND=<tests/blackbox/"
                           "relaunch_recorder.sh>, as scripts/test.sh does)")


def read_record(svc):
    with open(record_path(svc)) as f:
        return f.read().splitlines()


def plain_launch_relaunches(run):
    relaunch_recorder(run)
    for args, main_socket in [([], True), ([], False), (["x"], True), (["server"], True)]:
        svc = start(run, args)
        main_path = os.path.join(svc.folder, "ipc")
        if main_socket:
            with open(main_path, "w"):
                pass
        other = svc.connect()
        closer = svc.connect()
        started = time.monotonic()
        closer.sendall(harness.frame(CLOSE))
        check(svc.wait_log_count("Receive close message", 1) == 1, svc.log_text())
        # Other clients are answered while the Close path sleeps.
        check(request(other, CLICK) == b'{"t":"ClickTime","c":0}', f"{args}: not served")
        check(not os.path.exists(main_path), f"{args}: main socket left")
        check(harness.wait_for(lambda: os.path.exists(record_path(svc)), 10), "no relaunch")
        waited = time.monotonic() - started
        check(waited >= 1.4, f"{args}: relaunched after {waited:.2f} s")
        check(svc.exit_status() == 255, f"{args}: exit status {svc.proc.returncode}")
        lines = read_record(svc)
        check([l for l in lines if l.startswith("arg ")] ==
              ["arg -n", f"arg /Applications/{svc.app}.app"], f"{args}: {lines}")
        fds = [l for l in lines if l.startswith("fd ")]
        check(not any("socket:" in l or "Library/Logs" in l for l in fds), f"leaked: {fds}")
        ignored = [int(l.split()[1], 16) for l in lines if l.startswith("SigIgn:")]
        check(ignored and not ignored[0] & SIGPIPE_BIT, f"SIGPIPE still ignored: {lines}")
        check(harness.read_reply_or_eof(closer, 1) in ("eof", "reset"), "a reply came")


def second_close_releases_no_keys_again(run):
    """A Close that comes while a plain launch waits to relaunch runs the Close path again, but
    the release of held keys runs once per process."""
    relaunch_recorder(run)
    svc = start(run)
    first = svc.connect()
    second = svc.connect()
    first.sendall(harness.frame(CLOSE))
    check(svc.wait_log_count("Receive close message", 1) == 1, svc.log_text())
    second.sendall(harness.frame(CLOSE))
    check(svc.wait_log_count("Receive close message", 2) == 2, svc.log_text())
    check(svc.exit_status() == 255, f"exit status {svc.proc.returncode}")
    check(svc.log_count("Receive close message") == 2, svc.log_text())
    check(svc.log_count("fix_key_down_timeout_at_exit") == 1, svc.log_text())


if __name__ == "__main__":
    sys.exit(harness.main([exits_at_once_without_relaunch, plain_launch_relaunches,
                           second_close_releases_no_keys_again]))

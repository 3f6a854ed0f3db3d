"""Privacy mode through the real socket: an options update carrying "privacy-mode-impl-key"
is answered and stored whatever its value, and a Close of a service started with "--server"
switches privacy mode off (inactive, so at once) and exits 255 without a line of the native
part on standard error. On Linux the native part runs on the in-memory stand-in: no display is
darkened, no input blocked."""
import json
import subprocess
import sys

import harness
from harness import check, request

KEY = "privacy-mode-impl-key"
CLOSE = b'{"t":"Close"}'
# The beginnings of every line the native part can write.
NATIVE_TEXTS = ("MacSetPrivacyMode", "EventTap", "Display", "DisplayReconfigurationCallback",
                "ApplyBlackoutToDisplay", "Privacy mode shutdown", "Executing deferred",
                "Starting blackout", "Gamma was restored", "Blackout monitoring",
                "Failed to restore gamma", "Failed to get UUID", "Some displays")


def stored_options(sock):
    reply = json.loads(request(sock, {"t": "Options", "c": None}))
    check(reply["t"] == "Options" and isinstance(reply["c"], dict), f"got {reply}")
    return reply["c"]


def options_with_the_key_are_stored(run):
    svc = run.service().start()
    sock = svc.connect()
    for value in ["privacy_mode_impl_macos", "privacy_mode_impl_macos ", "bogus",
                  "privacy_mode_impl_macos"]:
        opts = stored_options(sock)
        opts[KEY] = value
        got = request(sock, {"t": "Options", "c": opts})
        check(got == b'{"t":"Options","c":null}', f"{value!r}: got {got!r}")
        check(stored_options(sock).get(KEY) == value, f"{value!r} not read back")
    check(svc.alive(), "the service ended")


def close_of_a_server_switches_off_quietly(run):
    for before_close in [None, "bogus", "privacy_mode_impl_macos"]:
        svc = run.service()
        svc.start(args=["--server"], stdio=subprocess.PIPE)
        sock = svc.connect()
        if before_close is not None:
            got = request(sock, {"t": "Options", "c": {KEY: before_close}})
            check(got == b'{"t":"Options","c":null}', f"got {got!r}")
        sock.sendall(harness.frame(CLOSE))
        _, stderr = svc.proc.communicate(timeout=harness.STARTUP_TIMEOUT)
        check(svc.proc.returncode == 255, f"exit status {svc.proc.returncode}")
        text = stderr.decode(errors="replace")
        native = [l for l in text.splitlines() if l.startswith(NATIVE_TEXTS)]
        check(not native, f"{before_close!r}: native lines on standard error: {native}")
        check(svc.log_count("Receive close message") == 1, svc.log_text())


if __name__ == "__main__":
    sys.exit(harness.main([options_with_the_key_are_stored,
                           close_of_a_server_switches_off_quietly]))

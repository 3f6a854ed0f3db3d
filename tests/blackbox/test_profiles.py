"""The local access profile list through the real socket: what a fresh configuration lists, a
list planted through Options as the view shows it, the sealing of a legacy verifier in the
settings file and across a restart, a new key pair dropping every sealed profile, the salt kept
while a list is stored, and no verifier text in the log."""
import json
import os
import sys

import harness
from harness import check, request

KEY = "corvex-local-access-profiles-v1"
HEX = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"
DEFAULT_VIEW_ONLY = {"screen": True, "keyboard": False, "clipboard": False, "file_upload": False,
                     "file_download": False, "terminal": False, "port_forward": False,
                     "audio": False, "camera": False, "restart": False, "recording": False,
                     "block_input": False}


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def prefs2(svc):
    path = os.path.join(svc.home, "Library", "Preferences", f"com.corvex.{svc.app}",
                        f"{svc.app}2.toml")
    with open(path) as f:
        return f.read()


def cfg(name, value=None):
    return {"t": "Config", "c": [name, value]}


def get(sock, name):
    reply = json.loads(request(sock, cfg(name)))
    check(reply["t"] == "Config" and reply["c"][0] == name, f"{name}: got {reply}")
    return reply["c"][1]


def plant(sock, text):
    request(sock, {"t": "Options", "c": {KEY: text}}, 0.5)
    check(request(sock, b'{"t":"ClickTime","c":0}') == b'{"t":"ClickTime","c":0}', "no service")


def legacy_profile(pid, name):
    return {"id": pid, "name": name, "scope": "view_only", "permissions": None,
            "verifier_hex": HEX, "enabled": True, "created_at": 1700000000000,
            "expires_at": 0, "schedule": {"weekdays": [1, 5], "start_minute": 0,
                                          "end_minute": 1440}}


def view_of(profile):
    return {"id": profile["id"], "name": profile["name"], "scope": profile["scope"],
            "permissions": profile["permissions"] or DEFAULT_VIEW_ONLY,
            "enabled": profile["enabled"], "created_at": profile["created_at"],
            "has_password": True, "expires_at": profile["expires_at"],
            "schedule": profile["schedule"]}


def fresh_configuration_lists_nothing(run):
    svc = run.service().start()
    check(get(svc.connect(), "local-access-profiles") == "[]", "not empty")


def planted_list_is_sealed_kept_and_shown(run):
    svc = run.service().start()
    sock = svc.connect()
    profiles = [legacy_profile("p1", "Desk"), legacy_profile(" p 2 ", "Lab")]
    profiles[1]["permissions"] = {**DEFAULT_VIEW_ONLY, "camera": True}
    plant(sock, compact(profiles))
    expected = compact([view_of(p) for p in profiles])
    check(get(sock, "local-access-profiles") == expected, get(sock, "local-access-profiles"))
    # The legacy verifier was sealed in the settings file at once.
    settings = prefs2(svc)
    check("protected_verifier" in settings and "verifier_hex" not in settings
          and HEX not in settings, settings)
    svc.stop()
    svc.start()
    sock = svc.connect()
    check(get(sock, "local-access-profiles") == expected, "lost across a restart")
    log = svc.log_text()
    check(HEX not in log and "device-secretbox-v1" not in log, "verifier text in the log")


def new_key_pair_drops_sealed_profiles(run):
    svc = run.service().start()
    sock = svc.connect()
    plant(sock, compact([legacy_profile("p1", "Desk")]))
    check(get(sock, "local-access-profiles") != "[]", "nothing listed")
    config, config2 = json.loads(request(sock, b'{"t":"SyncConfig","c":null}'))["c"]
    secret, public = config["key_pair"]
    check(len(secret) == 64, f"secret key of {len(secret)} bytes")
    secret[0] ^= 1
    config["key_pair"] = [secret, public]
    got = request(sock, {"t": "SyncConfig", "c": [config, config2]})
    check(got == b'{"t":"SyncConfig","c":null}', f"got {got!r}")
    check(get(sock, "local-access-profiles") == "[]", "a sealed profile survived a new key pair")
    check(svc.wait_log_count("Ignoring local access profile p1 with an unreadable verifier", 1)
          >= 1, svc.log_text())


def salt_is_kept_while_a_list_is_stored(run):
    svc = run.service().start()
    sock = svc.connect()
    salt = get(sock, "salt")
    plant(sock, "[]")
    request(sock, cfg("salt", "other-salt"), 0.5)
    check(get(sock, "salt") == salt, "the salt changed under a stored list")


if __name__ == "__main__":
    sys.exit(harness.main([fresh_configuration_lists_nothing,
                           planted_list_is_sealed_kept_and_shown,
                           new_key_pair_drops_sealed_profiles,
                           salt_is_kept_while_a_list_is_stored]))

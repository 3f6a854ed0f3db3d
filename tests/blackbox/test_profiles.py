"""Local access profiles through the real socket.

The list: what a fresh configuration lists, a list planted through Options as the view shows it,
the sealing of a legacy verifier in the settings file and across a restart, a new key pair
dropping every sealed profile, the salt kept while a list is stored.

Changes and their audit log: upsert, update, enable, disable and delete with their exact replies,
the stored list and the audit view; every refusal answered "N" with its log line and both stored
options left byte for byte as they were; the stored chain checked independently
(audit_chain_check.py) under the device public key; a tampered or mixed log shown as the
integrity row and never appended to; an all-legacy log re-signed at its first view. No password
and no verifier text ever reaches the service log."""
import json
import os
import re
import sys
import threading
import time
import tomllib

import audit_chain_check
import harness
from harness import check, request

KEY = "corvex-local-access-profiles-v1"
AUDIT = "corvex-local-access-audit-v1"
UPSERT = "local-access-profile-upsert"
DELETE = "local-access-profile-delete"
REJECTED = "Local access profile update rejected: "
V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
VIEW_MEMBERS = ["action", "details", "device_id", "id", "occurred_at", "peer_id", "profile_id",
                "profile_name"]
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
    # An Options set is answered once it is stored, which can take a while under load; a reply
    # left unread would be taken for the answer to the next request.
    got = request(sock, {"t": "Options", "c": {KEY: text}})
    check(got == b'{"t":"Options","c":null}', f"Options set: got {got!r}")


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
    # The key pair made at the first seal is stored by a thread of its own: wait for it.
    records = []

    def key_pair_stored():
        records[:] = json.loads(request(sock, b'{"t":"SyncConfig","c":null}'))["c"]
        return len(records[0]["key_pair"][0]) == 64

    check(harness.wait_for(key_pair_stored), f"no key pair stored: {records}")
    config, config2 = records
    secret, public = config["key_pair"]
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


# --- Changes over IPC and the audit log ---------------------------------------------------------

FULL_CONTROL = {name: True for name in DEFAULT_VIEW_ONLY}
FILE_TRANSFER = {**{name: False for name in DEFAULT_VIEW_ONLY}, "file_upload": True,
                 "file_download": True}
PASSWORD_RULE = "Password must contain at least 8 characters, a number, and upper/lower case letters"
REFUSED_APPEND = "Refusing to append to an unreadable local access audit"
UNAVAILABLE = "Local access audit signing identity is unavailable"
LOG_LINE = re.compile(r"^\[[^\]]*\] \S+\s+\[[^\]]*\] (.*)$")


class Prefix(str):
    """A refusal text whose end is the JSON reader's own message, which no rule fixes."""


def message_count(svc, message):
    """The log lines whose message is `message` whole (or begins with it, for a Prefix)."""
    count = 0
    for line in svc.log_text().splitlines():
        found = LOG_LINE.match(line)
        if found is None:
            continue
        text = found.group(1)
        if text == message or (isinstance(message, Prefix) and text.startswith(message)
                               and len(text) > len(message)):
            count += 1
    return count


def wait_message_count(svc, message, count, timeout=10.0):
    harness.wait_for(lambda: message_count(svc, message) >= count, timeout)
    return message_count(svc, message)


def answer(sock, name, value):
    """Sends a set that is answered "Y" or "N" and returns the letter; any other reply fails."""
    got = request(sock, cfg(name, value))
    for letter in ("Y", "N"):
        if got == ('{"t":"Config","c":["%s","%s"]}' % (name, letter)).encode():
            return letter
    raise AssertionError(f"{name}: got {got!r}")


def upsert(sock, **request_members):
    return answer(sock, UPSERT, compact(request_members))


def stored_options(svc, sock):
    """The stored list and audit texts, read through the Options request and from the settings
    file; the two must agree. An absent option reads as None."""
    options = json.loads(request(sock, {"t": "Options", "c": None}))["c"]
    in_file = tomllib.loads(prefs2(svc)).get("options", {})
    pair = (options.get(KEY), options.get(AUDIT))
    check(pair == (in_file.get(KEY), in_file.get(AUDIT)), f"Options {pair} but file {in_file}")
    return pair


def replace_options(sock, **changes):
    """Stores the current options with `changes` applied (an Options map replaces them all)."""
    options = json.loads(request(sock, {"t": "Options", "c": None}))["c"]
    options.update({AUDIT if name == "audit" else KEY: value for name, value in changes.items()})
    got = request(sock, {"t": "Options", "c": options})
    check(got == b'{"t":"Options","c":null}', f"Options: got {got!r}")


def stored_list(svc, sock):
    return json.loads(stored_options(svc, sock)[0])


def stored_audit(svc, sock):
    text = stored_options(svc, sock)[1]
    events = json.loads(text)
    # The stored form: compact, every member in its declared order.
    check(text == json.dumps(events, separators=(",", ":"), ensure_ascii=False), text)
    for event in events:
        check(list(event) == audit_chain_check.STORED_MEMBERS, f"stored members {list(event)}")
    return events


def audit_view(sock):
    view = json.loads(get(sock, "local-access-audit"))
    for row in view:
        check(list(row) == VIEW_MEMBERS, f"view members {list(row)}")
    return view


def public_key(sock):
    """The device public key through SyncConfig; the key pair is stored in the background after
    it is made, so this waits for it."""
    def key():
        config = json.loads(request(sock, b'{"t":"SyncConfig","c":null}'))["c"][0]
        pair = config.get("key_pair") or [[], []]
        return bytes(pair[1]) if len(pair[0]) == 64 and len(pair[1]) == 32 else None
    found = harness.wait_for(key, 10.0, 0.05)
    check(found is not None, "no device key pair in SyncConfig")
    return found


def check_chain(svc, sock, key):
    events = stored_audit(svc, sock)
    faults = audit_chain_check.chain_faults(events, key)
    check(not faults, f"{faults}\n{events}")
    return events


def check_log_clean(svc, secrets):
    log = svc.log_text()
    for secret in secrets:
        check(secret not in log, f"{secret!r} reached the log")


def verifier_texts(profile):
    """The sealed verifier and its encoded payload, neither of which may be logged."""
    sealed = profile["protected_verifier"]
    return [sealed, sealed.split(":", 1)[-1]]


def check_stored_profile(profile, name):
    check(V4.match(profile["id"]) is not None, f"id {profile['id']!r}")
    check(profile["name"] == name, f"name {profile['name']!r}")
    check(len(profile["protected_verifier"]) == 116, profile["protected_verifier"])
    check("verifier_hex" not in profile, f"legacy verifier stored: {profile}")


def expected_row(action, profile, device_id):
    return {"action": action, "details": "revoked_sessions=0", "device_id": device_id,
            "peer_id": "", "profile_id": profile["id"], "profile_name": profile["name"]}


def check_view_rows(view, rows):
    """The view newest first: `rows` (also newest first) plus fresh v4 ids and times that never
    grow towards older events."""
    check(len(view) == len(rows), f"{len(view)} rows, expected {len(rows)}: {view}")
    for got, want in zip(view, rows):
        check({k: v for k, v in got.items() if k not in ("id", "occurred_at")} == want,
              f"row {got}, expected {want}")
        check(V4.match(got["id"]) is not None, f"event id {got['id']!r}")
    check(len({row["id"] for row in view}) == len(view), "event ids repeat")
    times = [row["occurred_at"] for row in view]
    check(times == sorted(times, reverse=True) and times[-1] > 0, f"times {times}")


def profile_changes_are_stored_listed_and_audited(run):
    svc = run.service().start()
    sock = svc.connect()
    device_id = get(sock, "id")
    # Quote, backslash and a two-byte character exercise the escaping of the canonical text.
    name = 'Desk "A" \\ caf\u00e9'
    passwords = ["Secret123", "0ther-Pass"]
    check(upsert(sock, name=f"  {name}\t", scope="view_only", password=passwords[0]) == "Y",
          "create")
    [created] = stored_list(svc, sock)
    check_stored_profile(created, name)
    check(created["permissions"] == DEFAULT_VIEW_ONLY and created["enabled"], created)
    pid = created["id"]
    secrets = passwords + verifier_texts(created)
    schedule = {"weekdays": [1, 7], "start_minute": 0, "end_minute": 1440}
    # (request, action, stored name, scope, effective permissions, enabled, new verifier)
    steps = [
        ({"id": f" {pid} ", "name": "Desk 2", "scope": "full_control"}, "profile_updated",
         "Desk 2", "full_control", FULL_CONTROL, True, False),
        ({"id": pid, "name": "Desk 2", "scope": "full_control", "enabled": False},
         "profile_disabled", "Desk 2", "full_control", FULL_CONTROL, False, False),
        ({"id": pid, "name": "Desk 3", "scope": "file_transfer_only", "enabled": False,
          "password": passwords[1]}, "profile_updated", "Desk 3", "file_transfer_only",
         FILE_TRANSFER, False, True),
        # The array form, members in declaration order.
        ([pid, "Desk 4", "view_only", {"screen": True, "camera": True}, "", True, 4102444800000,
          schedule], "profile_enabled", "Desk 4", "view_only",
         {**DEFAULT_VIEW_ONLY, "camera": True}, True, False),
    ]
    rows = [expected_row("profile_created", created, device_id)]
    check_view_rows(audit_view(sock), rows)
    before = created
    for req, action, stored_name, scope, permissions, enabled, new_verifier in steps:
        check(answer(sock, UPSERT, compact(req)) == "Y", f"{action}: {req}")
        [after] = stored_list(svc, sock)
        check(after["id"] == pid and after["created_at"] == created["created_at"], after)
        check(after["name"] == stored_name and after["scope"] == scope, after)
        check(after["permissions"] == permissions and after["enabled"] == enabled, after)
        same = after["protected_verifier"] == before["protected_verifier"]
        check(same != new_verifier, f"verifier kept: {same}, expected a new one: {new_verifier}")
        check_stored_profile(after, stored_name)
        secrets += verifier_texts(after)
        listed = json.loads(get(sock, "local-access-profiles"))
        check(listed == [view_of(after)], f"listed {listed}")
        rows.insert(0, expected_row(action, after, device_id))
        check_view_rows(audit_view(sock), rows)
        before = after
    check(after["expires_at"] == 4102444800000 and after["schedule"] == schedule, after)
    check(answer(sock, DELETE, pid) == "Y", "delete")
    check(stored_options(svc, sock)[0] == "[]", "the list is not empty after the delete")
    check(get(sock, "local-access-profiles") == "[]", "listed after the delete")
    rows.insert(0, expected_row("profile_deleted", after, device_id))
    view = audit_view(sock)
    check_view_rows(view, rows)
    events = check_chain(svc, sock, public_key(sock))
    check([{k: e[k] for k in VIEW_MEMBERS} for e in events] == view, "view and stored log differ")
    check_log_clean(svc, secrets)


def refusals_answer_n_and_change_nothing(run):
    svc = run.service().start()
    sock = svc.connect()
    check(upsert(sock, name="Desk", scope="full_control", password="Secret123") == "Y", "create")
    pid = stored_list(svc, sock)[0]["id"]
    base = {"name": "Lab", "scope": "full_control", "password": "Secret123"}
    off = {name: False for name in DEFAULT_VIEW_ONLY}
    weak = ["Wk1abcd", "weakpass9", "WEAKPASS9", "WeakPassword"]
    table = [
        (UPSERT, '{"id":"p1"}', "Invalid local access profile: missing field `name`"),
        (UPSERT, '{"name":"Lab","scope":"full_control","password":"Secret123"} x',
         Prefix("Invalid local access profile: ")),
        (UPSERT, compact({**base, "scope": "everything"}), Prefix("Invalid local access profile: ")),
        (UPSERT, compact({**base, "name": " \t "}), "Profile name is required"),
        (UPSERT, compact({**base, "name": "x" * 65}), "Profile name must not exceed 64 characters"),
        (UPSERT, compact({**base, "name": "a\u0001b"}),
         "Profile name must not contain control characters"),
        (UPSERT, compact({**base, "name": "a\u0085b"}),
         "Profile name must not contain control characters"),
        (UPSERT, compact({**base, "password": ""}),
         "Password is required for a new local access profile"),
        # An id that names no profile asks for a new one.
        (UPSERT, compact({**base, "id": "no-such-id", "password": ""}),
         "Password is required for a new local access profile"),
        *[(UPSERT, compact({**base, "password": w}), PASSWORD_RULE) for w in weak],
        (UPSERT, compact({**base, "id": pid, "password": "Wk1abcd"}), PASSWORD_RULE),
        (UPSERT, compact({**base, "permissions": {"screen": True, "block_input": True}}),
         "Keyboard control is required to block local input"),
        (UPSERT, compact({**base, "permissions": {"clipboard": True}}),
         "Screen access is required for remote-session permissions"),
        (UPSERT, compact({**base, "permissions": off}), "At least one access permission is required"),
        (UPSERT, compact({**base, "expires_at": -1}), "Profile expiration must not be negative"),
        (UPSERT, compact({**base, "expires_at": 1}), "Profile expiration must be in the future"),
        (UPSERT, compact({**base, "schedule": {"weekdays": [0], "start_minute": 0,
                                                "end_minute": 60}}),
         "Schedule must contain valid weekdays"),
        (UPSERT, compact({**base, "schedule": {"weekdays": [1], "start_minute": 600,
                                                "end_minute": 600}}),
         "Schedule must contain a valid time range"),
        (DELETE, "no-such-id", "Local access profile was not found"),
        (DELETE, "", "Local access profile was not found"),
    ]
    expect_refusals(svc, sock, table)
    check_log_clean(svc, weak + ["Secret123"])
    # The 16 limit: a new profile beyond it is refused, a change of one of the 16 is not.
    # Eight characters just meet the password rule.
    for i in range(15):
        check(upsert(sock, **{**base, "name": f"Lab {i}", "password": "Abcdef12"}) == "Y",
              f"profile {i + 2}")
    expect_refusals(svc, sock, [(UPSERT, compact(base),
                                 "No more than 16 local access profiles are allowed"),
                                # The limit comes before the password requirement.
                                (UPSERT, compact({**base, "password": ""}),
                                 "No more than 16 local access profiles are allowed")])
    check(upsert(sock, **{**base, "id": pid, "name": "Desk 2"}) == "Y", "update at the limit")
    check(len(stored_list(svc, sock)) == 16, "not 16 profiles")


def expect_refusals(svc, sock, table):
    """Each request is answered "N", logs its rejection line and leaves both options as they
    were, byte for byte."""
    expected = {}
    for name, value, error in table:
        before = stored_options(svc, sock)
        line = (Prefix if isinstance(error, Prefix) else str)(REJECTED + error)
        expected[line] = expected.get(line, message_count(svc, line)) + 1
        check(answer(sock, name, value) == "N", f"{name} {value!r} was accepted")
        check(wait_message_count(svc, line, expected[line]) == expected[line],
              f"no line {line!r} for {value!r}\n{svc.log_text()}")
        check(stored_options(svc, sock) == before, f"{value!r} changed the stored options")


def unreadable_list_is_kept(run):
    svc = run.service().start()
    sock = svc.connect()
    check(upsert(sock, name="Desk", scope="full_control", password="Secret123") == "Y", "create")
    replace_options(sock, profiles="{}")
    expect_refusals(svc, sock, [
        (UPSERT, compact({"name": "Lab", "scope": "view_only", "password": "Secret123"}),
         "Local access profile storage is unavailable"),
        (DELETE, stored_audit(svc, sock)[0]["profile_id"], "Local access profile was not found")])
    check(stored_options(svc, sock)[0] == "{}", "the unreadable list was replaced")
    check(get(sock, "local-access-profiles") == "[]", "an unreadable list was listed")
    check(svc.log_count("Failed to parse local access profiles: ") >= 1, svc.log_text())


def stored_id_with_spaces_is_named_trimmed(run):
    svc = run.service().start()
    sock = svc.connect()
    device_id = get(sock, "id")
    replace_options(sock, profiles=compact([legacy_profile(" p1 ", "Desk"),
                                            legacy_profile("p2", "Lab")]))
    check(upsert(sock, id="p1", name="Desk 2", scope="view_only") == "Y", "update by p1")
    changed, kept = stored_list(svc, sock)
    check(changed["id"] == " p1 " and changed["name"] == "Desk 2", changed)
    check(kept["id"] == "p2", kept)
    check(answer(sock, DELETE, "p1") == "Y", "delete by p1")
    check([p["id"] for p in stored_list(svc, sock)] == ["p2"], "not deleted")
    check_view_rows(audit_view(sock), [expected_row("profile_deleted", changed, device_id),
                                       expected_row("profile_updated", changed, device_id)])
    check_chain(svc, sock, public_key(sock))


def integrity_row(device_id, occurred_at):
    return {"action": "audit_integrity_error", "details": "signature_or_chain_invalid",
            "device_id": device_id, "id": "local-access-audit-integrity-error",
            "occurred_at": occurred_at, "peer_id": "", "profile_id": "audit", "profile_name": ""}


def refused_logs_show_the_integrity_row_and_stay(run):
    svc = run.service().start()
    sock = svc.connect()
    device_id = get(sock, "id")
    check(upsert(sock, name="Desk", scope="full_control", password="Secret123") == "Y", "create")
    pid = stored_list(svc, sock)[0]["id"]
    check(upsert(sock, id=pid, name="Desk 2", scope="full_control") == "Y", "update")
    good = stored_options(svc, sock)[1]
    check(len(json.loads(good)) == 2, good)
    # One changed character in the older event's details; one legacy event among chained ones.
    head, member, rest = good.rpartition('"details":"revoked_sessions=0"')
    check(member, good)
    tampered = head + '"details":"revoked_sessions=1"' + rest
    events = json.loads(good)
    events.insert(1, {"id": "legacy-1", "occurred_at": 1700000000000, "action": "profile_created",
                      "profile_id": "old", "profile_name": "Old", "device_id": device_id})
    mixed = json.dumps(events, separators=(",", ":"), ensure_ascii=False)
    for number, planted in enumerate([tampered, mixed], 1):
        replace_options(sock, audit=planted)
        started = int(time.time() * 1000)
        [row] = audit_view(sock)
        finished = int(time.time() * 1000) + 1
        check(started <= row["occurred_at"] <= finished, f"row time {row['occurred_at']}")
        check(row == integrity_row(device_id, row["occurred_at"]), f"row {row}")
        check(svc.log_count("Local access audit integrity check failed; ignoring it") >= number,
              svc.log_text())
        check(upsert(sock, name=f"Lab {number}", scope="view_only", password="Secret123") == "Y",
              "a change was refused for its audit log")
        check(svc.wait_log_count(REFUSED_APPEND, number) == number, svc.log_text())
        check(stored_options(svc, sock)[1] == planted, "the refused log was changed")
        check(len(stored_list(svc, sock)) == 1 + number, "the change was not stored")


# Written unescaped in the canonical text but for the quote and the backslash.
DETAILS = 'quote " and \\ backslash / \u00a0\u2028\ufeff\U0001f600'


def all_legacy_log_is_resigned_at_first_view(run):
    svc = run.service().start()
    sock = svc.connect()
    device_id = get(sock, "id")
    # Newest first: an explicit chain_version 0 with stale chain members, the chain members left
    # out in another member order, and the array form.
    legacy = [
        {"id": "e3", "occurred_at": 1700000300000, "action": "profile_deleted",
         "profile_id": "p1", "profile_name": "Caf\u00e9 \u00a0", "device_id": "123456789",
         "peer_id": "", "details": DETAILS, "chain_version": 0,
         "previous_hash": "stale", "event_hash": "stale", "signature": "stale"},
        {"details": "revoked_sessions=0", "device_id": "123456789", "profile_name": "Desk",
         "profile_id": "p1", "action": "profile_updated", "occurred_at": 1700000200000,
         "id": "e2"},
        ["e1", 1700000100000, "profile_created", "p1", "Desk", "123456789"],
    ]
    replace_options(sock, audit=compact(legacy))
    view = audit_view(sock)
    fields = [(e["id"], e["occurred_at"], e["action"], e["profile_name"], e["details"])
              for e in view]
    check(fields == [("e3", 1700000300000, "profile_deleted", "Caf\u00e9 \u00a0",
                      DETAILS),
                     ("e2", 1700000200000, "profile_updated", "Desk", "revoked_sessions=0"),
                     ("e1", 1700000100000, "profile_created", "Desk", "")], f"view {view}")
    key = public_key(sock)
    events = check_chain(svc, sock, key)
    check(events[-1]["previous_hash"] == "" and all(len(e["signature"]) == 88 for e in events),
          events)
    check([{k: e[k] for k in VIEW_MEMBERS} for e in events] == view, "view and stored log differ")
    # Once chained, a view leaves the stored text as it is, and an append extends the chain.
    resigned = stored_options(svc, sock)[1]
    check(audit_view(sock) == view and stored_options(svc, sock)[1] == resigned, "re-signed again")
    check(upsert(sock, name="Lab", scope="view_only", password="Secret123") == "Y", "create")
    events = check_chain(svc, sock, key)
    check(len(events) == 4 and events[1:] == json.loads(resigned), "the older events changed")
    check(events[0]["device_id"] == device_id and events[0]["action"] == "profile_created",
          events[0])


def overridden_audit_option_is_not_written(run):
    # A custom configuration that fixes the audit option: the append cannot store, says so in
    # its own line, and the change it records stays in effect.
    svc = run.service(custom={"override-settings": {AUDIT: "[]"}}).start()
    sock = svc.connect()
    check(upsert(sock, name="Desk", scope="view_only", password="Secret123") == "Y", "create")
    check(svc.wait_log_count("Failed to store local access audit: another value of the option "
                             "is in force", 1) == 1, svc.log_text())
    in_file = tomllib.loads(prefs2(svc)).get("options", {})
    check(len(json.loads(in_file[KEY])) == 1 and AUDIT not in in_file, in_file)
    check(get(sock, "local-access-audit") == "[]", "the overridden log shows events")


def long_logs_are_kept_within_the_read_limit(run):
    # Legacy events of the longest texts the rules allow, in a three-byte character, fit the
    # read limit as planted but not once re-signed: the migration drops the oldest ones until
    # the stored text fits, and so does the next append, so the log stays readable.
    svc = run.service().start()
    sock = svc.connect()
    wide = "\u20ac"
    legacy = [{"id": f"{i:064d}", "occurred_at": 1700000000000 + 1000 * (110 - i),
               "action": "profile_updated", "profile_id": wide * 128, "profile_name": wide * 64,
               "device_id": wide * 128, "peer_id": wide * 128, "details": wide * 256}
              for i in range(110)]
    planted = json.dumps(legacy, separators=(",", ":"), ensure_ascii=False)
    check(len(planted.encode()) <= 262144, f"planted {len(planted.encode())} bytes")
    replace_options(sock, audit=planted)
    view = audit_view(sock)
    check(view[0]["action"] == "profile_updated", f"refused: {view[0]}")
    key = public_key(sock)
    for step in ("migration", "append"):
        text = stored_options(svc, sock)[1]
        events = check_chain(svc, sock, key)
        check(len(text.encode()) <= 262144, f"{step}: {len(text.encode())} bytes stored")
        check(len(events) < 110, f"{step}: {len(events)} events")
        kept = [e["id"] for e in events if e["profile_id"] == wide * 128]
        check(kept == [e["id"] for e in legacy[:len(kept)]], f"{step}: not the newest kept")
        check(upsert(sock, name="Desk", scope="view_only", password="Secret123") == "Y", step)
    check(audit_view(sock)[0]["action"] == "profile_created", "the log became unreadable")


def concurrent_clients_keep_one_chain(run):
    # Two clients creating profiles side by side: every change is stored and audited once, in
    # one valid chain.
    svc = run.service().start()
    socks = [svc.connect(), svc.connect()]
    answers = [[], []]

    def create(n):
        for i in range(8):
            answers[n].append(upsert(socks[n], name=f"Desk {n}-{i}", scope="view_only",
                                     password="Secret123"))
    threads = [threading.Thread(target=create, args=(n,)) for n in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    check(answers == [["Y"] * 8] * 2, f"answers {answers}")
    ids = {p["id"] for p in stored_list(svc, socks[0])}
    events = check_chain(svc, socks[0], public_key(socks[0]))
    check(len(ids) == 16 and sorted(e["profile_id"] for e in events) == sorted(ids),
          f"{len(ids)} profiles, audited {[e['profile_id'] for e in events]}")


def refused_changes_leave_a_legacy_list_unwritten(run):
    # Every load seals the planted legacy verifiers; only an accepted change may store them.
    svc = run.service().start()
    sock = svc.connect()
    planted = compact([legacy_profile("p1", "Desk"), legacy_profile("p2", "Lab")])
    replace_options(sock, profiles=planted)
    expect_refusals(svc, sock, [
        (UPSERT, compact({"name": "New", "scope": "view_only", "password": "weak"}), PASSWORD_RULE),
        (UPSERT, compact({"id": "p1", "name": "Desk", "scope": "view_only", "password": "weak"}),
         PASSWORD_RULE),
        (UPSERT, compact({"id": "p1", "name": "Desk", "scope": "view_only", "expires_at": 1}),
         "Profile expiration must be in the future"),
        (DELETE, "p3", "Local access profile was not found")])
    check(stored_options(svc, sock) == (planted, None), "a refused change wrote")
    check(HEX in prefs2(svc), "the legacy verifiers left the settings file")
    check(upsert(sock, id="p1", name="Desk 2", scope="view_only") == "Y", "update")
    stored = stored_list(svc, sock)
    check([p["id"] for p in stored] == ["p1", "p2"], f"stored {stored}")
    for profile in stored:
        check(len(profile.get("protected_verifier", "")) == 116 and "verifier_hex" not in profile,
              f"not sealed: {profile}")
    check(HEX not in prefs2(svc), "a legacy verifier is still stored")


def one_delete_records_every_stored_id(run):
    # "p1" names " p1 " and "p1": one event for each stored id, the exact duplicate giving none.
    svc = run.service().start()
    sock = svc.connect()
    device_id = get(sock, "id")
    profiles = [legacy_profile(" p1 ", "A"), legacy_profile("p1", "B"),
                legacy_profile(" p1 ", "C"), legacy_profile("p2", "D")]
    replace_options(sock, profiles=compact(profiles))
    check(answer(sock, DELETE, "p1") == "Y", "delete")
    check([p["id"] for p in stored_list(svc, sock)] == ["p2"], "not deleted")
    check_view_rows(audit_view(sock), [expected_row("profile_deleted", profiles[1], device_id),
                                       expected_row("profile_deleted", profiles[0], device_id)])
    check_chain(svc, sock, public_key(sock))


def unusable_key_pair_stops_the_audit(run):
    # A 32-byte secret key through SyncConfig: no log can be checked or extended, while a change
    # of a legacy profile (whose verifier cannot be sealed now) is still stored.
    svc = run.service().start()
    sock = svc.connect()
    check(upsert(sock, name="Desk", scope="full_control", password="Secret123") == "Y", "create")
    public_key(sock)
    config, config2 = json.loads(request(sock, b'{"t":"SyncConfig","c":null}'))["c"]
    secret, public = config["key_pair"]
    config["key_pair"] = [secret[:32], public]
    got = request(sock, {"t": "SyncConfig", "c": [config, config2]})
    check(got == b'{"t":"SyncConfig","c":null}', f"got {got!r}")
    chained = stored_options(svc, sock)[1]
    [row] = audit_view(sock)
    check(row["action"] == "audit_integrity_error", f"row {row}")
    check(wait_message_count(svc, UNAVAILABLE, 1) == 1, svc.log_text())
    check(upsert(sock, name="Lab", scope="full_control", password="Secret123") == "N",
          "sealed without a whole key")
    check(stored_options(svc, sock)[1] == chained, "the refused log was changed")

    replace_options(sock, profiles=compact([legacy_profile("p1", "Desk")]), audit="[]")
    check(upsert(sock, id="p1", name="Desk 2", scope="view_only") == "Y", "update")
    [kept] = stored_list(svc, sock)
    check(kept["name"] == "Desk 2" and kept["verifier_hex"] == HEX, f"stored {kept}")
    check(answer(sock, DELETE, "p1") == "Y", "delete")
    check(wait_message_count(svc, UNAVAILABLE, 3) == 3, svc.log_text())
    check(stored_options(svc, sock) == ("[]", "[]"), "an event was stored")
    check(message_count(svc, "Failed to migrate local access verifier for p1: Device identity "
                             "is unavailable") >= 1, svc.log_text())


def migrated_log_that_cannot_be_stored_is_shown(run):
    # The override map fixes an all-legacy log: every view re-signs it, cannot store it, says so
    # and shows the events all the same.
    legacy = [["e2", 1700000200000, "profile_updated", "p1", "Desk", "123456789"],
              ["e1", 1700000100000, "profile_created", "p1", "Desk", "123456789"]]
    svc = run.service(custom={"override-settings": {AUDIT: compact(legacy)}}).start()
    sock = svc.connect()
    line = ("Failed to persist migrated local access audit: another value of the option is in "
            "force")
    for number in (1, 2):
        view = audit_view(sock)
        check([(e["id"], e["action"]) for e in view]
              == [("e2", "profile_updated"), ("e1", "profile_created")], f"view {view}")
        check(wait_message_count(svc, line, number) == number, svc.log_text())
    try:
        settings = prefs2(svc)
    except FileNotFoundError:  # nothing was ever stored
        settings = ""
    check(AUDIT not in settings, f"the log was stored: {settings}")


def invalid_audit_texts_are_not_recorded(run):
    # A planted profile whose name breaks the audit's rules can still be deleted; its event is
    # dropped rather than stored, since a stored one would make the whole log unreadable.
    svc = run.service().start()
    sock = svc.connect()
    check(upsert(sock, name="Desk", scope="view_only", password="Secret123") == "Y", "create")
    listed = stored_options(svc, sock)[0]
    audit = stored_options(svc, sock)[1]
    planted = json.loads(listed) + [legacy_profile("p2", "x" * 65)]
    replace_options(sock, profiles=compact(planted), audit=audit)
    check(answer(sock, DELETE, "p2") == "Y", "delete")
    check(svc.wait_log_count("Refusing to record an invalid local access audit event", 1) == 1,
          svc.log_text())
    check(stored_options(svc, sock)[1] == audit, "the audit log changed")
    check(audit_view(sock)[0]["action"] == "profile_created", "the log became unreadable")


if __name__ == "__main__":
    sys.exit(harness.main([fresh_configuration_lists_nothing,
                           planted_list_is_sealed_kept_and_shown,
                           new_key_pair_drops_sealed_profiles,
                           salt_is_kept_while_a_list_is_stored,
                           profile_changes_are_stored_listed_and_audited,
                           refusals_answer_n_and_change_nothing,
                           unreadable_list_is_kept,
                           stored_id_with_spaces_is_named_trimmed,
                           refused_logs_show_the_integrity_row_and_stay,
                           all_legacy_log_is_resigned_at_first_view,
                           long_logs_are_kept_within_the_read_limit,
                           overridden_audit_option_is_not_written,
                           concurrent_clients_keep_one_chain,
                           invalid_audit_texts_are_not_recorded,
                           refused_changes_leave_a_legacy_list_unwritten,
                           one_delete_records_every_stored_id,
                           unusable_key_pair_stops_the_audit,
                           migrated_log_that_cannot_be_stored_is_shown]))

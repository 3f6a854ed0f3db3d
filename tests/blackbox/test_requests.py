"""The request handler through the real socket: the exact reply of every request it answers, the
files its stores write, the log lines of the configuration requests by name, and silence for
every variant it does not act on, with the connection still serving afterwards."""
import json
import os
import re
import subprocess
import sys

import harness
from harness import check, request

# The 36 variants the handler drops.
DROPPED = ["Login", "ChatMessage", "SwitchPermission", "Authorize", "UserSid", "RawMessage", "FS",
           "Test", "ClipboardFileEnabled", "PrivacyModeState", "Keyboard", "KeyboardResponse",
           "Mouse", "Control", "Theme", "Language", "Empty", "Disconnected",
           "DataPortableService", "SwitchSidesBack", "UrlLink", "VoiceCallIncoming",
           "StartVoiceCall", "VoiceCallResponse", "CloseVoiceCall", "FileTransferLog", "CmErr",
           "ReadJobInitResult", "FileBlockFromCM", "FileReadDone", "FileReadError",
           "FileDigestFromCM", "AllFilesResult", "CheckHwcodec", "HwCodecConfig", "Whiteboard"]
CLICK = b'{"t":"ClickTime","c":0}'
NO_REPLY_WAIT = 0.5


def samples(run):
    out = subprocess.run([run.config.data_samples], capture_output=True, check=True).stdout
    return {json.loads(line)["t"]: line for line in out.splitlines()}


def prefs(svc, suffix=""):
    path = os.path.join(svc.home, "Library", "Preferences", f"com.corvex.{svc.app}",
                        f"{svc.app}{suffix}.toml")
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def cfg(name, value=None):
    return {"t": "Config", "c": [name, value]}


def expect_silence(sock, message, what):
    check(request(sock, message, NO_REPLY_WAIT) is None, f"{what} was answered")
    # The connection goes on: the next request is answered.
    check(request(sock, CLICK) == b'{"t":"ClickTime","c":0}', f"no service after {what}")


def dropped_variants_get_no_reply(run):
    svc = run.service().start()
    sock = svc.connect()
    messages = samples(run)
    check(len(messages) == 58, f"{len(messages)} sample messages")
    lines = len(svc.log_text().splitlines())
    for name in DROPPED:
        expect_silence(sock, messages[name], name)
    check(len(svc.log_text().splitlines()) == lines, "a dropped variant logged\n" + svc.log_text())
    check(svc.alive(), "the service ended")


def fixed_replies(run):
    svc = run.service().start()
    sock = svc.connect()
    table = [
        (b'{"t":"ClickTime","c":123}', b'{"t":"ClickTime","c":0}'),
        (b'{"t":"MouseMoveTime","c":-5}', b'{"t":"MouseMoveTime","c":0}'),
        (b'{"t":"OnlineStatus","c":null}', b'{"t":"OnlineStatus","c":[0,false]}'),
        (b'{"t":"NatType","c":7}', b'{"t":"NatType","c":0}'),
        (b'{"t":"ConfirmedKey","c":null}', b'{"t":"ConfirmedKey","c":null}'),
        (b'{"t":"Socks","c":null}', b'{"t":"Socks","c":null}'),
        (b'{"t":"SocksWs","c":null}', b'{"t":"SocksWs","c":[null,""]}'),
        (b'{"t":"VideoConnCount","c":null}', b'{"t":"VideoConnCount","c":0}'),
        (b'{"t":"SwitchSidesUuid","c":["peer","3f1c2a9e-0000-4000-8000-000000000000",null]}',
         b'{"t":"SwitchSidesUuid","c":["peer","3f1c2a9e-0000-4000-8000-000000000000",false]}'),
        (b'{"t":"ControlPermissionsRemoteModify","c":true}',
         b'{"t":"ControlPermissionsRemoteModify","c":null}'),
        (b'{"t":"WaylandScreencastRestoreToken","c":["tok","get"]}',
         b'{"t":"WaylandScreencastRestoreToken","c":["tok",""]}'),
        (b'{"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","get"]}',
         b'{"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","N"]}'),
        (b'{"t":"WaylandScreencastRestoreToken","c":["tok","clear"]}',
         b'{"t":"WaylandScreencastRestoreToken","c":["tok",""]}'),
    ]
    for sent, expected in table:
        got = request(sock, sent)
        check(got == expected, f"{sent!r}: got {got!r}")


def write_prefs(svc, suffix, text):
    folder = os.path.join(svc.home, "Library", "Preferences", f"com.corvex.{svc.app}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"{svc.app}{suffix}.toml"), "w") as f:
        f.write(text)


def punch_option_defaults(run):
    """An unset punch option reads "N" unless the current server is a public one in URL form."""
    servers = 'serial = 4\n[options]\nrendezvous-servers = "{}"\n'
    table = [
        ("enable-udp-punch", None, "N"),
        ("enable-udp-punch", ("2", servers.format("https://rs.corvex.com")), ""),
        ("enable-ipv6-punch", ("2", servers.format("https://rs.corvex.com")), ""),
        ("enable-udp-punch", ("2", servers.format("rs.corvex.com")), "N"),
        ("enable-udp-punch", ("_local", '[options]\nenable-udp-punch = "Y"\n'), "Y"),
        ("Enable-udp-punch", None, ""),
    ]
    for key, prefs_file, expected in table:
        svc = run.service()
        if prefs_file:
            write_prefs(svc, *prefs_file)
        svc.start()
        sent = json.dumps({"t": "WaylandScreencastRestoreToken", "c": [key, "get"]},
                          separators=(",", ":")).encode()
        want = json.dumps({"t": "WaylandScreencastRestoreToken", "c": [key, expected]},
                          separators=(",", ":")).encode()
        got = request(svc.connect(), sent)
        check(got == want, f"{key} with {prefs_file}: got {got!r}")
        svc.stop()


def rejected_payload_forms_get_no_reply(run):
    svc = run.service().start()
    sock = svc.connect()
    for sent in [b'{"t":"ConfirmedKey","c":[[1],[2]]}', b'{"t":"VideoConnCount","c":3}',
                 b'{"t":"SocksWs","c":[null,"Y"]}', b'{"t":"SwitchSidesUuid","c":["p","u",true]}',
                 b'{"t":"SwitchSidesUuid","c":["p","u",false]}',
                 b'{"t":"WaylandScreencastRestoreToken","c":["tok","GET"]}',
                 b'{"t":"WaylandScreencastRestoreToken","c":["tok",""]}',
                 b'{"t":"TestRendezvousServer"}', b'{"t":"InstallOption","c":["a","b"]}',
                 b'{"t":"ControllingSessionCount","c":2}', b'{"t":"ClearTrustedDevices"}',
                 b'{"t":"RemoveTrustedDevices","c":[[1,2]]}']:
        expect_silence(sock, sent, sent)
    check(svc.log_count("rendezvous server latency test requested") == 1, svc.log_text())


def system_info_and_switch_sides(run):
    svc = run.service().start()
    sock = svc.connect()
    got = json.loads(request(sock, b'{"t":"SystemInfo","c":null}'))
    log_path = os.path.join(svc.home, "Library", "Logs", svc.app)
    config = os.path.join(svc.home, "Library", "Preferences", f"com.corvex.{svc.app}",
                          f"{svc.app}.toml")
    user = __import__("pwd").getpwuid(os.geteuid()).pw_name
    check(got == {"t": "SystemInfo", "c": f"log_path: {log_path}, config: {config}, username: {user}"},
          f"got {got}")
    uuids = set()
    for _ in range(2):
        reply = json.loads(request(sock, b'{"t":"SwitchSidesRequest","c":"peer"}'))
        check(reply["t"] == "SwitchSidesRequest", f"got {reply}")
        check(re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                           reply["c"]), f"not a v4 UUID: {reply}")
        uuids.add(reply["c"])
    check(len(uuids) == 2, "the same UUID twice")


def config_gets(run):
    svc = run.service().start()
    sock = svc.connect()

    def get(name):
        reply = json.loads(request(sock, cfg(name)))
        check(reply["t"] == "Config" and reply["c"][0] == name, f"{name}: got {reply}")
        return reply["c"][1]

    # Inside the private network namespace there is no MAC address to derive an ID from, so
    # the store may have none to give; whatever it gives stays the same.
    device_id = get("id")
    check(isinstance(device_id, str), f"id {device_id!r}")
    check(get("id") == device_id, "the id changed between gets")
    salt = get("salt")
    check(salt and get("salt") == salt, f"salt {salt!r}")
    table = {"hide_cm": "false", "unlock-pin": "", "fingerprint": None, "voice-call-input": None,
             "permanent-password": "", "local-access-audit": "[]", "local-access-profiles": "[]",
             "permanent-password-set": "N", "permanent-password-is-preset": "N",
             "permanent-password-storage-and-salt": "\n" + salt, "trusted-devices": "[]",
             "Hide_cm": None, "hide-cm": None, "rendezvous-servers": None, "ID": None,
             "no-such-name": None}
    for name, expected in table.items():
        got = get(name)
        check(got == expected, f"{name}: got {got!r}, expected {expected!r}")
    servers = get("rendezvous_servers")
    check(servers and get("rendezvous_server").endswith("," + servers), "rendezvous_server")
    check(len(get("temporary-password") or "") > 0, "no temporary password")


def config_sets(run):
    svc = run.service().start()
    sock = svc.connect()
    temporary = json.loads(request(sock, cfg("temporary-password")))["c"][1]
    silent = [("temporary-password", ""), ("voice-call-input", "Mic 1"), ("unlock-pin", "4321")]
    for name, value in silent:
        expect_silence(sock, cfg(name, value), name)
        check(svc.wait_log_count(f"{name} updated", 1) == 1, f"{name}\n" + svc.log_text())
    check(json.loads(request(sock, cfg("temporary-password")))["c"][1] != temporary,
          "the temporary password was not renewed")
    check(json.loads(request(sock, cfg("voice-call-input")))["c"][1] == "Mic 1", "voice device")
    check(json.loads(request(sock, cfg("unlock-pin")))["c"][1] == "4321", "unlock pin")
    check("4321" not in prefs(svc, "2") and "unlock_pin" in prefs(svc, "2"), prefs(svc, "2"))
    check("4321" not in svc.log_text_without_names(), "the PIN was logged")
    # Names outside the set table: nothing stored, logged or answered.
    for name in ["fingerprint", "hide_cm", "no-such-name", "Permanent-password"]:
        expect_silence(sock, cfg(name, "x"), name)
        check(svc.log_count(f"{name} updated") == 0, name)


def id_set_restarts_only_on_change(run):
    svc = run.service().start()
    sock = svc.connect()
    current = json.loads(request(sock, cfg("id")))["c"][1]
    expect_silence(sock, cfg("id", current), "same id")
    check(svc.wait_log_count("id updated", 1) == 1, svc.log_text())
    check(svc.log_count("server restart") == 0, "restart for the same id")
    expect_silence(sock, cfg("id", "123456789"), "new id")
    check(svc.wait_log_count("id updated", 2) == 2, svc.log_text())
    check(svc.log_count("server restart") == 1, svc.log_text())
    check(json.loads(request(sock, cfg("id")))["c"][1] == "123456789", "id not stored")
    check("enc_id" in prefs(svc) and "123456789" not in prefs(svc), prefs(svc))


def profile_requests_answer_n(run):
    svc = run.service().start()
    sock = svc.connect()
    for name, value, error in [
            ("local-access-profile-upsert", '{"id":"p1"}',
             "Invalid local access profile: missing field `name`"),
            ("local-access-profile-delete", " p1 ", "Local access profile was not found")]:
        got = request(sock, cfg(name, value))
        check(got == json.dumps([name, "N"], separators=(",", ":")).join(
            [b'{"t":"Config","c":'.decode(), "}"]).encode(), f"{name}: got {got!r}")
        check(svc.wait_log_count(f"Local access profile update rejected: {error}", 1) == 1,
              svc.log_text())
        check(svc.wait_log_count(f"{name} updated", 1) == 1, svc.log_text())


def permanent_password_road(run):
    svc = run.service().start()
    sock = svc.connect()
    salt = json.loads(request(sock, cfg("salt")))["c"][1]
    got = request(sock, cfg("permanent-password", "S3cret-pass"))
    check(got == b'{"t":"Config","c":["permanent-password","Y"]}', f"got {got!r}")
    check(svc.wait_log_count("permanent-password updated", 1) == 1, svc.log_text())
    record = prefs(svc)
    check("S3cret-pass" not in record and re.search(r"password = '01", record), record)
    check("S3cret-pass" not in svc.log_text(), "the password was logged")
    check(json.loads(request(sock, cfg("permanent-password-set")))["c"][1] == "Y", "not set")
    check(json.loads(request(sock, cfg("permanent-password")))["c"][1] == "", "handed out")
    storage, _, stored_salt = json.loads(
        request(sock, cfg("permanent-password-storage-and-salt")))["c"][1].partition("\n")
    check(storage.startswith("01") and stored_salt == salt, f"{storage!r} {stored_salt!r}")
    # The salt is kept while a verifier is stored.
    expect_silence(sock, cfg("salt", "other"), "salt")
    check(json.loads(request(sock, cfg("salt")))["c"][1] == salt, "salt changed")
    # The stored verifier survives a restart of the service.
    svc.stop()
    svc.start()
    sock = svc.connect()
    check(json.loads(request(sock, cfg("permanent-password-set")))["c"][1] == "Y", "lost")


def permanent_password_refused_by_policy(run):
    svc = run.service(custom={"override-settings": {"disable-change-permanent-password": "Y"}})
    svc.start()
    sock = svc.connect()
    got = request(sock, cfg("permanent-password", "S3cret-pass"))
    check(got == b'{"t":"Config","c":["permanent-password","N"]}', f"got {got!r}")
    check(svc.wait_log_count("permanent-password updated", 1) == 1, svc.log_text())
    lines = svc.log_text().splitlines()
    warn = [i for i, l in enumerate(lines) if "Changing permanent password is disabled" in l]
    done = [i for i, l in enumerate(lines) if "permanent-password updated" in l]
    check(len(warn) == 1 and "WARN" in lines[warn[0]] and warn[0] < done[0], svc.log_text())
    check(json.loads(request(sock, cfg("permanent-password-set")))["c"][1] == "N", "stored")
    check("password = '01" not in prefs(svc), prefs(svc))


def trusted_devices_requests(run):
    svc = run.service().start()
    sock = svc.connect()
    expect_silence(sock, b'{"t":"ClearTrustedDevices"}', "clear")
    check(json.loads(request(sock, cfg("trusted-devices")))["c"][1] == "[]", "not empty")


def client_gone_before_reply(run):
    svc = run.service().start()
    fds_before = svc.fd_count()
    sock = svc.connect()
    sock.sendall(harness.frame(b'{"t":"SystemInfo","c":null}') * 50)
    sock.close()
    svc.wait_log_count("libtarnwick::ipc:src/ipc:", 1)
    sent_failed = re.compile(r"DEBUG \[src/ipc/handler.cpp:\d+\] .+, libtarnwick::ipc:src/ipc:\d+:\d+$")
    check(any(sent_failed.search(l) for l in svc.log_text().splitlines()), svc.log_text())
    # The connection ends once every request was read: its task logs the end and closes the socket.
    closed = "ipc '_service' connection closed: "
    check(svc.wait_log_count(closed, 1) == 1, f"the connection did not end:\n{svc.log_text()}")
    check(harness.wait_for(lambda: svc.fd_count() <= fds_before),
          f"the service holds {svc.fd_count()} descriptors, {fds_before} before the client")
    check(request(svc.connect(), CLICK) == b'{"t":"ClickTime","c":0}', "other clients unserved")


if __name__ == "__main__":
    sys.exit(harness.main([dropped_variants_get_no_reply, fixed_replies, punch_option_defaults,
                           rejected_payload_forms_get_no_reply, system_info_and_switch_sides,
                           config_gets, config_sets, id_set_restarts_only_on_change,
                           profile_requests_answer_n, permanent_password_road,
                           permanent_password_refused_by_policy, trusted_devices_requests,
                           client_gone_before_reply]))

"""A scripted STUN responder for tests: UDP sockets that answer Binding requests as told and
record every datagram they get.

    stun_responder.py SCRIPT RECORD

SCRIPT is a JSON file: {"servers": [SERVER, ...], "hold": false, "go_file": null}. Each SERVER
is {"bind": "::1", "port": 0, "mode": MODE, "mapped": "[2001:db8::5]:443"} where MODE is
"mute" (records, never answers), "answer" (a success response with XOR-MAPPED-ADDRESS `mapped`),
"mapped" (a success response with a plain MAPPED-ADDRESS) or "error" (an error response with
"code" and "reason"). With "hold", no answer goes out until every server has had a request and
the file "go_file" exists; then each server answers its latest request, the last listed first.

RECORD gets one JSON line per datagram ({"server": i, "from": "[addr]:port", "bytes": hex}),
one line {"answered": [i, ...]} after a held round of answers, and the first line printed on
standard output is "ready PORT PORT ..." with the bound ports in the order of the script.
Runs until it is stopped by a signal."""
import json
import os
import select
import socket
import struct
import sys

COOKIE = 0x2112A442


def parse_endpoint(text):
    if text.startswith("["):
        host, port = text[1:].split("]:")
    else:
        host, port = text.rsplit(":", 1)
    return host, int(port)


def address_attribute(kind, text, transaction):
    host, port = parse_endpoint(text)
    family = 2 if ":" in host else 1
    raw = socket.inet_pton(socket.AF_INET6 if family == 2 else socket.AF_INET, host)
    if kind == 0x0020:
        mask = struct.pack(">I", COOKIE) + transaction
        raw = bytes(b ^ m for b, m in zip(raw, mask))
        port ^= COOKIE >> 16
    value = struct.pack(">BBH", 0, family, port) + raw
    return struct.pack(">HH", kind, len(value)) + value


def error_attribute(code, reason):
    value = struct.pack(">HBB", 0, code // 100, code % 100) + reason.encode()
    padding = b"\0" * (-len(value) % 4)
    return struct.pack(">HH", 0x0009, len(value)) + value + padding


def answer(server, request):
    transaction = request[8:20]
    mode = server["mode"]
    if mode == "error":
        kind, body = 0x0111, error_attribute(server["code"], server["reason"])
    else:
        attribute = 0x0020 if mode == "answer" else 0x0001
        kind, body = 0x0101, address_attribute(attribute, server["mapped"], transaction)
    return struct.pack(">HHI", kind, len(body), COOKIE) + transaction + body


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    record = open(sys.argv[2], "a", buffering=1)
    servers = script["servers"]
    sockets = []
    for server in servers:
        s = socket.socket(socket.AF_INET6 if ":" in server["bind"] else socket.AF_INET,
                          socket.SOCK_DGRAM)
        s.bind((server["bind"], server.get("port", 0)))
        sockets.append(s)
    print("ready " + " ".join(str(s.getsockname()[1]) for s in sockets), flush=True)
    latest = [None] * len(servers)
    held = bool(script.get("hold"))
    while True:
        ready, _, _ = select.select(sockets, [], [], 0.01 if held else None)
        for s in ready:
            i = sockets.index(s)
            data, peer = s.recvfrom(2048)
            host = peer[0]
            shown = f"[{host}]:{peer[1]}" if ":" in host else f"{host}:{peer[1]}"
            record.write(json.dumps({"server": i, "from": shown, "bytes": data.hex()}) + "\n")
            if servers[i]["mode"] == "mute" or len(data) < 20:
                continue
            latest[i] = (data, peer)
            if not held:
                s.sendto(answer(servers[i], data), peer)
        if held and all(latest) and os.path.exists(script["go_file"]):
            order = list(reversed(range(len(servers))))
            for i in order:
                data, peer = latest[i]
                sockets[i].sendto(answer(servers[i], data), peer)
            record.write(json.dumps({"answered": order}) + "\n")
            held = False


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Sends one message, given as JSON text, as a frame to a running service and prints the reply.

    ipc_client.py [--app NAME | --socket PATH] [--timeout MS] JSON

The socket is /tmp/<app>/ipc_service (app "Corvex" unless the service was renamed). Exit status:
0 with the reply printed, 1 when the socket cannot be reached or written, 2 for a usage error or
text that is not JSON, 3 when no reply came in time or the service closed the connection.
"""
import argparse
import json
import socket
import sys

import ipc_frames


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--app", default="Corvex", help="application name (default: Corvex)")
    where.add_argument("--socket", help="socket path (default: /tmp/<app>/ipc_service)")
    parser.add_argument("--timeout", type=int, default=2000, help="reply time-out in ms")
    parser.add_argument("json", help='the message, e.g. {"t":"ClickTime","c":null}')
    args = parser.parse_args()
    try:
        json.loads(args.json)
    except ValueError as e:
        print(f"ipc_client: not JSON text: {e}", file=sys.stderr)
        return 2
    path = args.socket or f"/tmp/{args.app}/ipc_service"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        try:
            sock.connect(path)
            sock.sendall(ipc_frames.frame(args.json.encode("utf-8")))
        except OSError as e:
            print(f"ipc_client: {path}: {e}", file=sys.stderr)
            return 1
        sock.settimeout(args.timeout / 1000)
        try:
            reply = ipc_frames.read_frame(sock)
        except (socket.timeout, EOFError, OSError) as e:
            print(f"ipc_client: no reply: {e or 'timed out'}", file=sys.stderr)
            return 3
    print(reply.decode("utf-8", errors="replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

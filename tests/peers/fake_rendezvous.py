"""A fake rendezvous server for the black-box tests of the network probes.

It listens on every --listen ADDRESS:PORT and writes one JSON line per connection to --log when
the connection ends: {"listen", "src", "sport", "bytes" (hex of everything received)}, with
"flooded" (the zeros sent) in the flood mode. Each complete frame received is answered with a
NatProbeReply, per --reply:
  same    the source port the connection came from
  plus2   that port on the first listener, that port + 2 on the others
  zero    port 0
  update  the source port and a server list update (--serial, --servers a,b,...)
  padded  the source port in a frame of exactly --size payload bytes (an unknown field fills it)
  flood   a header announcing the largest payload a header can hold, then zeros streamed until
          the client closes (--size bytes at most, when given)
  none    no answer
With --websocket every connection opens with a WebSocket handshake instead: the request head
(its lines without the final empty one) is logged under "request", the server answers 101 with
the accept key, and "bytes" holds what came after the head; frames are not answered.
A line "ready" on standard output says all listeners are up. Stopped by a signal.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import signal
import sys


def varint(n: int) -> bytes:
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field(number: int, wire: int, body: bytes) -> bytes:
    return varint(number << 3 | wire) + body


def length_delimited(number: int, body: bytes) -> bytes:
    return field(number, 2, varint(len(body)) + body)


def nat_probe_reply(port: int, update=None) -> bytes:
    reply = field(1, 0, varint(port)) if port else b""
    if update is not None:
        serial, servers = update
        body = field(1, 0, varint(serial)) if serial else b""
        for server in servers:
            body += length_delimited(2, server.encode())
        reply += length_delimited(2, body)
    return length_delimited(21, reply)  # RendezvousMessage.nat_probe_reply


def padded(message: bytes, size: int) -> bytes:
    """`message` followed by an unknown length-delimited field 1 (undeclared at the top level)
    that makes it exactly `size` bytes."""
    for prefix in range(2, 7):
        body = size - len(message) - prefix
        if body >= 0 and len(varint(1 << 3 | 2) + varint(body)) == prefix:
            return message + length_delimited(1, bytes(body))
    raise ValueError(f"no padding makes {len(message)} bytes into {size}")


MAX_PAYLOAD = (1 << 30) - 1
FLOOD_CHUNK = bytes(1 << 16)


def frame(payload: bytes) -> bytes:
    n = len(payload)
    size = 1 if n <= 0x3F else 2 if n <= 0x3FFF else 3 if n <= 0x3FFFFF else 4
    return (n << 2 | (size - 1)).to_bytes(size, "little") + payload


WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HEAD_LIMIT = 8192


def upgrade_answer(lines) -> bytes:
    key = ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode()


def whole_frames(buffer: bytearray):
    """Removes and yields every complete frame at the front of `buffer`."""
    while buffer:
        size = (buffer[0] & 3) + 1
        if len(buffer) < size:
            return
        length = int.from_bytes(buffer[:size], "little") >> 2
        if len(buffer) < size + length:
            return
        payload = bytes(buffer[size:size + length])
        del buffer[:size + length]
        yield payload


class Server:
    def __init__(self, args):
        self.args = args
        self.log = open(args.log, "a", buffering=1)

    def answer(self, listener: int, sport: int):
        mode = self.args.reply
        if mode == "none":
            return None
        shifted = sport + 2 if listener > 0 else sport
        port = {"same": sport, "plus2": shifted, "zero": 0, "update": sport, "padded": sport}[mode]
        update = None
        if mode == "update":
            servers = self.args.servers.split(",") if self.args.servers else []
            update = (self.args.serial, servers)
        if mode == "padded":
            return frame(padded(nat_probe_reply(port, update), self.args.size))
        return frame(nat_probe_reply(port, update))

    async def flood(self, writer, record):
        """The header of a huge frame, then zeros until the client goes or --size is sent."""
        writer.write((MAX_PAYLOAD << 2 | 3).to_bytes(4, "little"))
        left = self.args.size or MAX_PAYLOAD
        record["flooded"] = 0
        while left > 0 and not writer.is_closing():
            chunk = FLOOD_CHUNK[:left]
            writer.write(chunk)
            await writer.drain()
            left -= len(chunk)
            record["flooded"] += len(chunk)

    async def serve(self, listener, listen, reader, writer):
        src, sport = writer.get_extra_info("peername")[:2]
        record = {"listen": listen, "src": src, "sport": sport}
        received = bytearray()
        pending = bytearray()
        try:
            if self.args.websocket:
                head = bytearray()
                while b"\r\n\r\n" not in head and len(head) < HEAD_LIMIT:
                    chunk = await reader.read(4096)
                    if not chunk:
                        break
                    head += chunk
                text, end, rest = bytes(head).partition(b"\r\n\r\n")
                record["request"] = text.decode("latin-1").split("\r\n")
                if not end:
                    return
                received += rest
                writer.write(upgrade_answer(record["request"]))
                await writer.drain()
            while True:
                chunk = await reader.read(4096)
                if not chunk:
                    break
                received += chunk
                if self.args.websocket:
                    continue
                pending += chunk
                for _ in whole_frames(pending):
                    if self.args.reply == "flood":
                        await self.flood(writer, record)
                        continue
                    out = self.answer(listener, sport)
                    if out:
                        writer.write(out)
                        await writer.drain()
        except ConnectionError:
            pass
        finally:
            record["bytes"] = received.hex()
            self.log.write(json.dumps(record) + "\n")
            writer.close()

    async def run(self):
        servers = []
        for index, listen in enumerate(self.args.listen):
            host, port = listen.rsplit(":", 1)
            host = host.strip("[]")
            servers.append(await asyncio.start_server(
                lambda r, w, i=index, listen=listen: self.serve(i, listen, r, w), host, int(port)))
        print("ready", flush=True)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        await stop.wait()
        for server in servers:
            server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", action="append", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--reply", default="same",
                        choices=["same", "plus2", "zero", "update", "padded", "flood",
                                 "none"])
    parser.add_argument("--serial", type=int, default=0)
    parser.add_argument("--servers", default="")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--websocket", action="store_true")
    asyncio.run(Server(parser.parse_args()).run())


if __name__ == "__main__":
    sys.exit(main())

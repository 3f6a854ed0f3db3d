"""The frame codec of the service's IPC socket, for test clients.

A frame is a 1-to-4-byte little-endian header holding (payload length << 2) | (header length - 1),
then the payload. Payloads of 1 GiB and more cannot be framed.
"""
import socket

MAX_PAYLOAD = (1 << 30) - 1


def frame(payload: bytes) -> bytes:
    n = len(payload)
    if n > MAX_PAYLOAD:
        raise ValueError("payload too long for a frame")
    size = 1 if n <= 0x3F else 2 if n <= 0x3FFF else 3 if n <= 0x3FFFFF else 4
    header = (n << 2 | (size - 1)).to_bytes(size, "little")
    return header + payload


def header_announcing(length: int) -> bytes:
    """A four-byte header announcing `length` payload bytes."""
    return (length << 2 | 3).to_bytes(4, "little")


def read_frame(sock: socket.socket) -> bytes:
    """The next frame's payload; raises EOFError when the stream ends first."""
    first = _read_exactly(sock, 1)
    size = (first[0] & 3) + 1
    header = first + _read_exactly(sock, size - 1)
    length = int.from_bytes(header, "little") >> 2
    return _read_exactly(sock, length)


def _read_exactly(sock: socket.socket, count: int) -> bytes:
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError("the stream ended inside a frame" if data else "the stream ended")
        data += chunk
    return bytes(data)

"""An independent check of the stored local access audit chain, written from the format alone:
the canonical text of each event is rebuilt here (ten members in a fixed order, compact JSON,
the log's own string escaping), hashed with hashlib's SHA-256 and its signature checked with
Ed25519 from Debian's python3-cryptography. Nothing here calls into the service's code.

`chain_faults(events, public_key)` lists what is wrong with a newest-first list of stored events
(empty when the chain holds); `canonical_text` and `escape` are exposed for the tests' own
checks of the escaping.
"""
import base64
import binascii
import hashlib

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f",
                 "\r": "\\r"}
# The members of the stored form, in their stored order.
STORED_MEMBERS = ["id", "occurred_at", "action", "profile_id", "profile_name", "device_id",
                  "peer_id", "details", "chain_version", "previous_hash", "event_hash",
                  "signature"]


def escape(text: str) -> str:
    """A JSON string as the log writes it: the short escapes, \\u00XX for the other characters
    below U+0020, everything else (U+007F and non-ASCII included) unchanged."""
    out = []
    for ch in text:
        if ch in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def canonical_text(event: dict) -> str:
    members = [("chain_version", str(event["chain_version"])), ("id", escape(event["id"])),
               ("occurred_at", str(event["occurred_at"])),
               ("action", escape(event["action"])), ("profile_id", escape(event["profile_id"])),
               ("profile_name", escape(event["profile_name"])),
               ("device_id", escape(event["device_id"])), ("peer_id", escape(event["peer_id"])),
               ("details", escape(event["details"])),
               ("previous_hash", escape(event["previous_hash"]))]
    return "{" + ",".join(f'"{name}":{value}' for name, value in members) + "}"


def event_hash(event: dict) -> str:
    return hashlib.sha256(canonical_text(event).encode("utf-8")).hexdigest()


def signature_bytes(text: str):
    """The 64 bytes of an 88-character standard base64 text with its fill, or None."""
    if len(text) != 88 or not text.endswith("=="):
        return None
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None
    return raw if len(raw) == 64 else None


def chain_faults(events: list, public_key: bytes) -> list:
    key = Ed25519PublicKey.from_public_bytes(public_key)
    faults = []
    for i, event in enumerate(events):
        older = events[i + 1]["event_hash"] if i + 1 < len(events) else ""
        if event.get("chain_version") != 1:
            faults.append(f"event {i}: chain_version {event.get('chain_version')!r}")
            continue
        if event["previous_hash"] != older:
            faults.append(f"event {i}: previous_hash does not name the older event")
        if event["event_hash"] != event_hash(event):
            faults.append(f"event {i}: event_hash is not the hash of its canonical text")
        signature = signature_bytes(event["signature"])
        if signature is None:
            faults.append(f"event {i}: signature {event['signature']!r} is not 64 bytes")
            continue
        try:
            key.verify(signature, event["event_hash"].encode("ascii"))
        except InvalidSignature:
            faults.append(f"event {i}: the signature does not verify")
    return faults

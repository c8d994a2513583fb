"""The bytes form of quorvane_tools.live states and books (docs/tools-live.md),
written out independently of the module, to make snapshots no state gave:
fields forged, the checksum computed again as the format computes it."""

import struct

KINDS = {"sma": 1, "ema": 2, "macd": 3, "atr": 4}
# Each kind's fields in order; SMA and MACD then have their window (u64 n,
# n doubles, oldest first).
FIELDS = {
    "sma": [("period", "I"), ("count", "Q"), ("last", "d"), ("seen", "Q"), ("sum", "d")],
    "ema": [("period", "I"), ("count", "Q"), ("last", "d"), ("run", "Q"), ("value", "d")],
    "macd": [("fast", "I"), ("slow", "I"), ("signal", "I"), ("count", "Q"), ("last_macd", "d"),
             ("last_signal", "d"), ("last_hist", "d"), ("fast_average", "d"),
             ("slow_average", "d"), ("signal_average", "d")],
    "atr": [("period", "I"), ("count", "Q"), ("last", "d"), ("bars", "Q"), ("close", "d"),
            ("value", "d")],
}
WINDOWED = {"sma", "macd"}


def fnv1a(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def sealed(body):
    return body + struct.pack("<Q", fnv1a(body))


def header(kind_byte):
    return b"QVLV" + bytes([1, kind_byte, 0, 0])


def decode(raw):
    """(kind name, {field: value}, window or None) of a state's bytes."""
    kind = {v: k for k, v in KINDS.items()}[raw[5]]
    fmt = "<" + "".join(f for _, f in FIELDS[kind])
    values = struct.unpack_from(fmt, raw, 8)
    fields = dict(zip((name for name, _ in FIELDS[kind]), values))
    window = None
    if kind in WINDOWED:
        at = 8 + struct.calcsize(fmt)
        (n,) = struct.unpack_from("<Q", raw, at)
        window = list(struct.unpack_from(f"<{n}d", raw, at + 8))
    return kind, fields, window


def encode(kind, fields, window=None):
    """A state's bytes, sealed; `window` for SMA and MACD."""
    body = header(KINDS[kind])
    body += struct.pack("<" + "".join(f for _, f in FIELDS[kind]),
                        *(fields[name] for name, _ in FIELDS[kind]))
    if kind in WINDOWED:
        body += struct.pack("<Q", len(window)) + struct.pack(f"<{len(window)}d", *window)
    return sealed(body)


def forged(raw, window=None, **changes):
    """A state's bytes with fields (and the window) changed, sealed again."""
    kind, fields, old_window = decode(raw)
    fields.update(changes)
    return encode(kind, fields, old_window if window is None else window)


def book(kind, fresh, states):
    """A book's bytes from its fresh state's and its symbols' bytes."""
    parts = [header(KINDS[kind] | 0x80), struct.pack("<Q", len(states))]
    for state in [fresh, *states]:
        parts += [struct.pack("<Q", len(state)), state]
    return sealed(b"".join(parts))


def book_pieces(raw):
    """(kind name, fresh state's bytes, symbols' bytes) of a book's bytes."""
    kind = {v: k for k, v in KINDS.items()}[raw[5] & 0x7F]
    at, pieces = 16, []
    while at < len(raw) - 8:
        (length,) = struct.unpack_from("<Q", raw, at)
        pieces.append(raw[at + 8:at + 8 + length])
        at += 8 + length
    return kind, pieces[0], pieces[1:]

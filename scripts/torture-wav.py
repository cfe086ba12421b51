#!/usr/bin/env python3
"""The torture's sound files for lv2apply: writes stereo 32-bit float WAV
files of one input kind, and checks that every sample of a WAV file is
finite, within [-1, 1] and not subnormal.

  torture-wav.py write FILE RATE KIND SEED   (KIND: noise nan inf subnormal mixed silence)
  torture-wav.py check FILE LABEL
"""
import math
import random
import struct
import sys

FRAMES_SECONDS = 0.25


def sample(kind, rng):
    if kind == "mixed":
        kind = rng.choice(["noise", "nan", "inf", "subnormal", "silence"])
    if kind == "noise":
        return rng.uniform(-1.0, 1.0)
    if kind == "nan":
        return float("nan")
    if kind == "inf":
        return rng.choice([float("inf"), float("-inf")])
    if kind == "subnormal":
        return struct.unpack("<f", struct.pack("<I", rng.randrange(1, 0x7FFFFF) | (rng.getrandbits(1) << 31)))[0]
    return 0.0


def write(path, rate, kind, seed):
    rng = random.Random(seed)
    frames = int(rate * FRAMES_SECONDS)
    data = b"".join(struct.pack("<ff", sample(kind, rng), sample(kind, rng)) for _ in range(frames))
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def check(path, label):
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        print(f"FAULT: {label}: the output is not a WAV file")
        return 1
    at, fmt, data = 12, None, None
    while at + 8 <= len(blob):
        tag, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", blob[at + 8:at + 24])
        elif tag == b"data":
            data = blob[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if not fmt or data is None:
        print(f"FAULT: {label}: the output has no format or no data")
        return 1
    tag, channels, rate, _, _, bits = fmt
    if tag == 0xFFFE:
        tag = 3 if bits == 32 else 1
    if tag != 3 or bits != 32:
        print(f"{label}: {len(data)} bytes of {bits}-bit integers: nothing to check beyond the length")
        return 0
    values = struct.unpack(f"<{len(data) // 4}f", data[: len(data) // 4 * 4])
    bad = [v for v in values if not math.isfinite(v) or abs(v) > 1.0 or (v != 0.0 and abs(v) < 1.1754943508222875e-38)]
    if bad:
        print(f"FAULT: {label}: {len(bad)} bad samples of {len(values)}, the first {bad[0]}")
        return 1
    print(f"{label}: {len(values) // max(channels, 1)} frames, every sample finite, within [-1, 1], none subnormal")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)

#!/usr/bin/env python3
"""Writes the committed seeds of pod_parse_fuzz (the input format is
pod_parse_fuzz.cpp's: selector byte, then a text or, with bit 2, a blob):
the config blob of every port, the state blob with an IP database record,
an empty blob, the initial text, and the stored text of the config blob.
    make_pod_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/pod]"""
import base64
import os
import struct
import sys


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def blob(records):
    pad = 0 if (len(records) + 16) % 3 == 0 else 3 - (len(records) + 16) % 3
    return words(0, len(records)) + records + words(0xFFFFFFFF, pad) + b"\0" * pad


INFRA = words(1, 12, 6, 4, 1, 0xFFFFFFFF, 0)
CONFIG = blob(INFRA)


def text(b):
    t = base64.b64encode(b)
    return b"len=%7d;" % len(t) + t + b"\0"


SEEDS = {
    "config_blob": bytes([4]) + CONFIG,
    "uplink_blob": bytes([6]) + CONFIG,
    "state_blob_ipdb": bytes([5]) + blob(INFRA + words(2, 4, 0xFFFFFFFF)),
    "empty_blob": bytes([4]) + blob(b""),
    "init_text": bytes([1]) + b"init=0\0",
    "config_text": bytes([0]) + text(CONFIG),
    "config_text_unterminated": bytes([8]) + text(CONFIG),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "pod")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target into fuzz/corpus (see fuzz/Driver.h)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

SEQ, PANEL, CHANGED, SET, SET_BAD, RENDER, SMART, ABOUT, RAW, NEW, SELECT, PRMR, PARAMS = range(13)
CHANGED_AT = {2: 0, 17: 1, 40: 2, 41: 3, 43: 4, 47: 5, 57: 12, 59: 14, 62: 15, 103: 17, 114: 18}
BAD_AT = {0: 0, -1: 1, 5: 2, 2**31 - 1: 3, 2: 4, 1: 5, 3: 6, 4: 7, "nan": 11, "inf": 12, "-inf": 13,
          1e308: 9}
NONE, NULL_BASIC = 15, 10
SUITES = ["ansi", "param utils", "utility 7", "utility 11", "memory", "pf interface", "stream 7",
          "stream 9", "dynamic stream", "effect"]


def header(suite=NONE, whole=False, command=255, k=0, mode=0, error=0):
    return bytes([suite | (0x80 if whole else 0), command, k, mode, error])


def answers(texts, surrogates=False):
    out = b""
    for t in texts:
        if isinstance(t, int):  # 253 no function, 254 throws
            out += bytes([t])
        elif isinstance(t, tuple):  # a long answer of one byte
            out += bytes([255, t[1]])
        else:
            out += bytes([len(t)]) + t
    return out + bytes([1 if surrogates else 0])


def changed(index):
    return bytes([CHANGED, CHANGED_AT[index]])


def raw(cmd):
    return bytes([RAW]) + struct.pack("<i", cmd)


def set_int(index, value):
    return bytes([SET, index - 1]) + struct.pack("<i", value)


def set_double(index, value):
    return bytes([SET, index - 1]) + struct.pack("<d", value)


def set_bad(index, value):
    return bytes([SET_BAD, index - 1, BAD_AT[value]])


ZEROS = [b"0"] * 9
TYPICAL = [b"1", b"2", b"5", b"1", b"7", b"0", b"1", b"1", b"0"]
PANEL_ON = set_int(57, 1) + set_int(43, 1)

seeds = {
    "main-road": header() + answers(ZEROS) + bytes([SEQ, PANEL]) + set_int(2, 1) + changed(2) +
    bytes([PANEL, RENDER, SMART, ABOUT]),
    "answers-typical": header() + answers(TYPICAL) + PANEL_ON + bytes([SEQ, PANEL, PANEL]),
    "panel-fails-midway": header(command=1, k=20) + answers(TYPICAL) + PANEL_ON +
    bytes([SEQ, PANEL, PANEL]),
    "without-dynamic-stream": header(suite=8, whole=True) + answers(ZEROS) +
    bytes([SEQ, PANEL]) + changed(59) + bytes([PANEL]),
    "query-without-memory": header(suite=4, command=0) + answers(TYPICAL) +
    bytes([SEQ, PANEL, SEQ, PANEL]),
    "long-answer-and-surrogates": header() +
    answers([(255, ord("7")), b"\xff\xfe", b" +5", b"-", b"0x10", b"1e3", b"99999999999", 254, 253],
            surrogates=True) + bytes([SEQ, PANEL]),
    "colour-buttons-fail": header(command=0, k=5, mode=1) + answers(ZEROS) + changed(40) +
    changed(41) + changed(40),
    "stored-defaults-bad-values": header(command=2, k=3, mode=3, error=2) + answers(ZEROS) +
    set_bad(102, "nan") + set_bad(2, 1) + changed(2) + changed(103) + set_bad(114, 2**31 - 1) +
    changed(114) + set_double(102, 1.0) + changed(2) + set_bad(102, "-inf") + changed(2),
    "no-basic-suite": header(suite=NULL_BASIC, whole=True) + answers(ZEROS) +
    bytes([SEQ, PANEL, ABOUT, RENDER, SMART, PARAMS]) + changed(2) + changed(40),
    "odd-commands-and-width-0": header() + answers(TYPICAL) + bytes([NEW, 1, SELECT, 1, SEQ]) +
    bytes([RAW]) + struct.pack("<i", -1) + bytes([RAW]) + struct.pack("<i", 9) +
    bytes([PRMR, ABOUT, PRMR, ABOUT, SELECT, 0, SEQ, SELECT, 1, PANEL]),
    "shape-bad-values": header(command=3, k=1, error=3) + answers(ZEROS) + set_bad(59, 0) +
    changed(59) + set_bad(59, -1) + changed(59) + set_bad(59, 5) + changed(59) +
    set_bad(59, 2**31 - 1) + changed(59) + set_bad(62, 2) + set_bad(47, -1) + bytes([PANEL]),
    "parameter-setup-fails": header(command=0, k=60) + answers(ZEROS) + bytes([PARAMS, PARAMS]),
    "suite-left-out-where-unused": header(suite=2, whole=True) + answers(ZEROS) +
    bytes([RENDER, SMART, ABOUT, SEQ, PANEL]) + changed(2) + changed(40) + raw(4),
    "no-basic-suite-at-width-0": header(suite=NULL_BASIC, whole=True) + answers(ZEROS) +
    bytes([NEW, 1, SELECT, 1, SEQ, PANEL, PRMR, ABOUT]),
    "raw-codes-as-commands": header() + answers(TYPICAL) + PANEL_ON + raw(5) + raw(14) + raw(14) +
    raw(4) + raw(7),
}

corpus = os.path.join(HERE, "corpus")
os.makedirs(corpus, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {corpus}")

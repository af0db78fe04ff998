#!/usr/bin/env python3
# Writes the seed answers of the session fuzz target into corpus/: each file is a plan
# byte and the bytes a hostile server answers to the statement's query.  The corpus
# is replayed by the drv_pgr95 tests; scripts/fuzz grows a working copy of it.
import os, struct

def s(text): return text.encode() + b"\0"
def i16(v): return struct.pack(">h", v)
def i32(v): return struct.pack(">i", v)
def T(*fields):
    m = b"T" + i16(len(fields))
    for name, oid in fields: m += s(name) + i32(oid) + i16(-1) + i32(-1)
    return m
def D(*values, binary=False):
    bitmap = bytearray((len(values) + 7) // 8)
    body = b""
    for k, v in enumerate(values):
        if v is None: continue
        bitmap[k // 8] |= 0x80 >> (k % 8)
        body += i32(len(v) + (0 if binary else 4)) + v
    return (b"B" if binary else b"D") + bytes(bitmap) + body
def C(tag): return b"C" + s(tag)
def E(text): return b"E" + s(text)
def N(text): return b"N" + s(text)
def A(pid, name): return b"A" + i32(pid) + s(name)
Z = b"Z"

seeds = {
    # Answers that once wedged the session or shifted its answers.
    "error-before-rows": bytes.fromhex("454552524f523a2020626f6f6d0a00") +
        bytes.fromhex("540001610000000019ffffffffffff") + D(b"x") + C("SELECT 1") + Z,
    "copy-out-then-select": b"H1\tfoo\n\\.\n" + C("COPY 1") + T(("a", 25)) + D(b"x") + C("SELECT 1") + Z,
    "select-no-columns": bytes.fromhex("54000044444353454c4543542032005a"),
    "stray-ready": C("SELECT 0") + Z + Z,
    "ready-without-outcome": Z,
    "description-swallows-error": b"T" + i16(3) + s("a") + i32(25) + i16(-1) + i32(-1) + E("ERROR:  boom\n") + Z,
    # Well-formed answers.
    "three-rows": T(("a", 25), ("b", 25)) + D(b"1", b"one") + D(b"2", None) + D(None, b"x" * 300) + C("SELECT 3") + Z,
    "two-results": T(("a", 25)) + D(b"1") + C("SELECT 1") + T(("b", 25)) + D(b"2") + D(b"3") + C("SELECT 2") + Z,
    "messages-between": T(("a", 25)) + D(b"1") + N("NOTICE:  hi\n") + A(7, "chan") + D(b"2") + C("SELECT 2") + Z + N("NOTICE:  after\n"),
    "error-mid-rows": T(("a", 25)) + D(b"1") + D(b"2") + E("ERROR:  division by zero\n") + Z,
    # The query's one statement fails after its completion (a deferred constraint at
    # the implicit commit): the error is its own, never a later statement's.
    "error-after-complete": T(("a", 25)) + D(b"1") + C("SELECT 1") + E("ERROR:  boom after complete\n") + Z,
    "binary-row": T(("a", 25)) + D(b"\x00\x01", binary=True) + C("FETCH 1") + Z,
    "empty-query": b"I" + s("") + Z,
    "update-then-select": C("UPDATE 3") + T(("a", 25)) + D(b"z") + C("SELECT 1") + Z,
    "row-after-ready": T(("a", 25)) + D(b"1") + C("SELECT 1") + Z + D(b"2"),
    "error-after-ready": C("SET") + Z + E("FATAL:  terminating connection\n"),
    # A PANIC ends the session as a FATAL does: what follows it is never read.
    "panic-after-ready": C("SET") + Z + E("PANIC:  could not write to file\n") + Z,
    "typed-columns": T(("i", 23), ("d", 1082), ("b", 16)) + D(b"1", b"2006-01-02", b"t") + C("SELECT 1") + Z,
    "copy-in": b"G" + C("COPY 0") + Z,
    "row-without-description": D(b"1") + C("SELECT 1") + Z,
}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")
os.makedirs(out, exist_ok=True)
for name, answer in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([0]) + answer)

# Seeds that need a plan of their own (plan byte: see tests/support/session_fuzz.h):
# the whole answer read, result by result, in blocks of 7 and of 1 row.
planned = [
    ("error-after-complete-every-result", 2, seeds["error-after-complete"]),
    ("error-after-complete-single-rows", 6, seeds["error-after-complete"]),
]
for name, plan, answer in planned:
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([plan]) + answer)

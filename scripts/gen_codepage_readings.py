#!/usr/bin/env python3
"""Writes libsrc/util/codepage_readings_table.cpp: for each encoding of the server
whose text glibc's iconv, with the charset the driver opens for it, reads or writes
otherwise than the server, the rows that mend it, sorted: the byte sequences the
server reads as other characters than glibc (or reads where glibc reads nothing), and
the characters glibc writes as bytes the server reads otherwise.

Run it by hand against a server started by scripts/pg-server, after changing it or when
the server's conversions or glibc's charsets change; the build only compiles its
output.  It takes some minutes (GB18030 has over a million sequences to read).

    eval "$(scripts/pg-server start)"
    scripts/gen_codepage_readings.py [OUTPUT]  (default: libsrc/util/codepage_readings_table.cpp)

Where the data comes from: the server's convert_from and convert_to, and glibc's iconv
through ctypes.  Every byte sequence of the encoding's shape is read both ways: every
single byte, every two bytes from a lead byte above ASCII, and the three- and four-byte
forms where the encoding has them (all of GB18030's four-byte area, which the server
converts by range).  A sequence is one character when the server reads it and none of
its leading parts; so is one the server writes a character as but refuses to read
(its JOHAB verifies text as EUC_KR does), read as that character.  Where the server's
reading (one or two code points) is not glibc's, the sequence is a row of reading.
Then every code point, and every reading of two, is written by glibc: a character the
server holds that glibc writes as bytes the server reads otherwise, or not at all, is a
row of writing with the server's bytes (convert_to); one it lacks that glibc writes as
bytes the server reads as another text is a row of writing with no bytes (the driver
writes '?').  Bytes the server refuses to read are left to it (it reports an error),
and a letter glibc writes as a base and a combining mark reads back as the same text.
Last, every sequence and code point is read and written once more as the driver
will, through the rows and then glibc, and checked against the server.
"""
import ctypes
import multiprocessing
import os
import subprocess
import sys
import unicodedata

# The server's encodings that a setting of the code page names, each with the charset
# of glibc's that the driver opens for it (util/codepage_server_names.cpp) and the
# shapes of its characters beyond one and two bytes: a list of byte ranges each.
ENCODINGS = [
    ('LATIN1', 'ISO-8859-1', []), ('LATIN2', 'ISO-8859-2', []),
    ('LATIN3', 'ISO-8859-3', []), ('LATIN4', 'ISO-8859-4', []),
    ('ISO_8859_5', 'ISO-8859-5', []), ('ISO_8859_6', 'ISO-8859-6', []),
    ('ISO_8859_7', 'ISO-8859-7', []), ('ISO_8859_8', 'ISO-8859-8', []),
    ('LATIN5', 'ISO-8859-9', []), ('LATIN6', 'ISO-8859-10', []),
    ('LATIN7', 'ISO-8859-13', []), ('LATIN8', 'ISO-8859-14', []),
    ('LATIN9', 'ISO-8859-15', []), ('LATIN10', 'ISO-8859-16', []),
    ('WIN1250', 'CP1250', []), ('WIN1251', 'CP1251', []), ('WIN1252', 'CP1252', []),
    ('WIN1253', 'CP1253', []), ('WIN1254', 'CP1254', []), ('WIN1255', 'CP1255', []),
    ('WIN1256', 'CP1256', []), ('WIN1257', 'CP1257', []), ('WIN1258', 'CP1258', []),
    ('WIN866', 'CP866', []), ('WIN874', 'CP874', []),
    ('KOI8R', 'KOI8-R', []), ('KOI8U', 'KOI8-U', []),
    ('SJIS', 'CP932', []),
    ('EUC_JP', 'EUC-JP-MS', [[(0x8F, 0x8F), (0xA1, 0xFE), (0xA1, 0xFE)]]),
    ('EUC_CN', 'EUC-CN', []),
    ('EUC_KR', 'EUC-KR', []),
    ('EUC_TW', 'EUC-TW', [[(0x8E, 0x8E), (0xA1, 0xB0), (0xA1, 0xFE), (0xA1, 0xFE)]]),
    ('GBK', 'GBK', []),
    ('BIG5', 'BIG5', []),
    ('UHC', 'UHC', []),
    ('JOHAB', 'JOHAB', []),
    ('GB18030', 'GB18030', [[(0x81, 0xFE), (0x30, 0x39), (0x81, 0xFE), (0x30, 0x39)]]),
    ('EUC_JIS_2004', 'EUC-JISX0213', [[(0x8F, 0x8F), (0xA1, 0xFE), (0xA1, 0xFE)]]),
    ('SHIFT_JIS_2004', 'SHIFT_JISX0213', []),
]
SINGLE = [(0x01, 0xFF)]
DOUBLE = [(0x80, 0xFF), (0x01, 0xFF)]

# Rows the tables must hold, as the server and glibc read them when this was written:
# a server or a glibc whose conversions drift fails here instead of writing another
# table unnoticed.  Rows of reading (the bytes, then the server's reading) and of
# writing (the text, then the server's bytes, None for '?').
TELLING_READS = {
    'BIG5': {b'\xa1\x45': (0x2022,), b'\xa1\xc2': (0x203E,), b'\xc6\xa1': (0x30FE,)},
    'UHC': {b'\xa2\xe8': (0x327E,), b'\xc9\xa1': (0xE000,), b'\xfe\xfe': (0xE0BB,)},
    'JOHAB': {b'\x5c': (0x5C,)},
    'GB18030': {b'\xa6\xd9': (0xE78D,), b'\xfe\x51': (0xE816,),
                b'\x84\x31\x82\x36': (0xFE10,)},
    'EUC_JIS_2004': {b'\xa1\xb1': (0x203E,), b'\xa1\xef': (0xA5,)},
    'SHIFT_JIS_2004': {b'\x5c': (0x5C,), b'\x7e': (0x7E,), b'\x81\x5f': (0x5C,)},
    'EUC_TW': {b'\x8e\xae\xa1\xa1': (0x4E28,)},
}
TELLING_WRITES = {
    'BIG5': {(0xA5,): b'\xa2\x44', (0xAF,): None},
    'GB18030': {(0x20087,): b'\x95\x32\x90\x31'},
    'JOHAB': {(0x5C,): b'\x5c', (0x20A9,): None},
    'SJIS': {(0xA5,): None, (0x301C,): None},
    'WIN1258': {(0x1E4C,): None},
}


class Failed(Exception):
    """A run that cannot write the table: no server, or conversions of the server's or
    glibc's (or the rows) that are not what they must be."""


libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
FAILED = ctypes.c_size_t(-1).value


class Converter:
    """One of glibc's converters, used a whole input at a time."""

    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, FAILED):
            raise Failed(f'glibc cannot convert from {frm} to {to}')
        self.out = ctypes.create_string_buffer(64)

    def convert(self, data):
        """The output for all of `data`, what the converter holds back included, or
        None where it refuses any of it."""
        libc.iconv(self.cd, None, None, None, None)
        ip = ctypes.c_char_p(data)
        ileft = ctypes.c_size_t(len(data))
        op = ctypes.cast(self.out, ctypes.c_char_p)
        oleft = ctypes.c_size_t(len(self.out))
        if (libc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(ileft), ctypes.byref(op),
                       ctypes.byref(oleft)) == FAILED or ileft.value != 0 or
                libc.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(oleft)) == FAILED):
            return None
        return self.out.raw[:len(self.out) - oleft.value]


def code_points(utf32):
    return tuple(int.from_bytes(utf32[i:i + 4], 'little') for i in range(0, len(utf32), 4))


def utf32(cps):
    return b''.join(cp.to_bytes(4, 'little') for cp in cps)


def psql(script):
    """Runs an SQL script on the server of QV_PG_* (as its superuser) through psql;
    its unaligned output."""
    env = dict(os.environ)
    try:
        env.update(PGHOST=os.environ['QV_PG_HOST'], PGPORT=os.environ['QV_PG_PORT'],
                   PGUSER=os.environ['QV_PG_SUPERUSER'], PGDATABASE=os.environ['QV_PG_DATABASE'])
    except KeyError as e:
        raise Failed(f'{e.args[0]} is not set: start a server with scripts/pg-server first')
    run = subprocess.run(['psql', '-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-f', '-'],
                         input=script, env=env, text=True, capture_output=True)
    if run.returncode != 0:
        raise Failed(f'psql: {run.stderr.strip()}')
    return run.stdout


def server_answers(values, answer):
    """The server's answer for each value (text), where it gives one: `answer` is an SQL
    expression of the value `v`; where it fails, there is none."""
    out = psql(
        'create temporary table c(v text);\n'
        'copy c from stdin;\n' + '\n'.join(values) + '\n\\.\n'
        'create function pg_temp.a(v text) returns text language plpgsql as $$ begin '
        f'return {answer}; exception when others then return null; end $$;\n'
        "select v || ' ' || a from (select v, pg_temp.a(v) as a from c) t where a is not null;\n")
    return dict(line.split(' ') for line in out.splitlines())


def server_readings(encoding, sequences):
    """The server's reading of each sequence (code points), where it reads it."""
    answers = server_answers(
        [s.hex() for s in sequences],
        f"encode(convert_to(convert_from(decode(v, 'hex'), '{encoding}'), 'UTF8'), 'hex')")
    return {bytes.fromhex(seq): tuple(ord(c) for c in bytes.fromhex(text).decode('utf-8'))
            for seq, text in answers.items()}


def server_writings(encoding, texts):
    """The server's bytes for each text (a tuple of code points), where it has them."""
    if not texts:
        return {}
    answers = server_answers(
        [''.join(f'{cp:08x}' for cp in t) for t in texts],
        "encode(convert_to((select string_agg(chr(('x' || substr(v, i, 8))::bit(32)::int), '' "
        f"order by i) from generate_series(1, length(v), 8) i), '{encoding}'), 'hex')")
    return {tuple(int(h[i:i + 8], 16) for i in range(0, len(h), 8)): bytes.fromhex(seq)
            for h, seq in answers.items()}


def shapes_of(extra):
    yield SINGLE
    yield DOUBLE
    yield from extra


def sequences(shape):
    if not shape:
        yield b''
        return
    (lo, hi), rest = shape[0], shape[1:]
    for b in range(lo, hi + 1):
        for tail in sequences(rest):
            yield bytes([b]) + tail


def characters(readings):
    """The sequences the server reads as one character: it reads them, and none of
    their leading parts."""
    return {s: r for s, r in readings.items()
            if not any(s[:n] in readings for n in range(1, len(s)))}


def split(data, chars):
    """`data` cut into characters of `chars`, or None."""
    if not data:
        return []
    for n in range(1, min(4, len(data)) + 1):
        if data[:n] in chars:
            rest = split(data[n:], chars)
            if rest is not None:
                return [data[:n]] + rest
    return None


def reading_of(data, chars):
    """The server's reading of `data`, several characters perhaps, or None."""
    parts = split(data, chars)
    return None if parts is None else sum((chars[p] for p in parts), ())


def same_text(a, b):
    """True when two texts are one text to Unicode (canonically equivalent)."""
    return (a is not None and b is not None and
            unicodedata.normalize('NFD', ''.join(map(chr, a))) ==
            unicodedata.normalize('NFD', ''.join(map(chr, b))))


def tables(encoding, charset, extra):
    """The rows of reading {bytes: code points} and the rows of writing {code points:
    bytes, or None for '?'} of one encoding."""
    candidates = [s for shape in shapes_of(extra) for s in sequences(shape)]
    chars = characters(server_readings(encoding, candidates))
    decoder = Converter('UTF-32LE', charset)
    encoder = Converter(charset, 'UTF-32LE')
    singles = [(cp,) for cp in range(1, 0x110000) if not 0xD800 <= cp <= 0xDFFF]
    pairs = sorted(r for r in chars.values() if len(r) > 1)
    # glibc drops Unicode's tag characters (U+E0000 to U+E007F) in every charset: no
    # bytes at all are no other reading.
    glibc_bytes = {t: out for t in singles + pairs for out in [encoder.convert(utf32(t))]
                   if out != b''}

    # The server writes some characters as bytes it refuses to read back (its JOHAB
    # verifies as EUC_KR does): those are its readings of them too, as it sends them.
    unread = [t for t, out in glibc_bytes.items() if out and reading_of(out, chars) is None]
    writings = server_writings(encoding, unread)
    for t, w in writings.items():
        if reading_of(w, chars) is None:
            chars[w] = t
    held = set(chars.values())

    encode = {}
    writes = writer(encode, glibc_bytes)
    # What the driver would write wrong: a character the server holds as bytes it
    # reads otherwise, or not at all; one it lacks as bytes it reads as another text.
    # (Bytes the server refuses to read it reports as an error; a letter glibc writes
    # as a base and a combining mark reads back as the same text.)  Characters first,
    # then readings of two, which the driver writes with the row of their first.
    for texts in (singles, pairs):
        wrongs = [t for t in texts if wrongly_written(t, writes(t), chars, held)]
        writings.update(server_writings(encoding, [t for t in wrongs if t in held and t not in writings]))
        for t in wrongs:
            w = writings.get(t) if t in held else None
            if t in held and (w is None or reading_of(w, chars) != t):
                raise Failed(f'{encoding}: the server writes {t} as bytes it reads otherwise')
            encode[t] = w

    decode = {}
    for s, r in chars.items():
        out = decoder.convert(s)
        if out is None or code_points(out) != r:
            decode[s] = r
    check(encoding, chars, decode, encode, decoder, writes, singles + pairs)
    return decode, encode


def writer(encode, glibc_bytes):
    """What the driver writes for a text, as it will, through the rows of writing and
    then glibc: its bytes, or None for '?' (or a text glibc cannot write)."""
    def writes(t):
        if t in encode:
            return encode[t]
        if len(t) > 1 and t[:1] in encode:
            head, tail = encode[t[:1]], glibc_bytes.get(t[1:])
            return None if head is None or tail is None else head + tail
        return glibc_bytes.get(t)
    return writes


def wrongly_written(t, out, chars, held):
    if t in held:
        return out is None or reading_of(out, chars) != t
    got = None if out is None else reading_of(out, chars)
    return got is not None and not same_text(got, t)


def check(encoding, chars, decode, encode, decoder, writes, texts):
    """Reads and writes everything once more as the driver will: through the rows,
    then glibc."""
    for s, r in chars.items():
        got = decode.get(s)
        if got is None:
            out = decoder.convert(s)
            got = None if out is None else code_points(out)
        if got != r:
            raise Failed(f'{encoding}: {s.hex()} reads as {got}, the server reads {r}')
    held = set(chars.values())
    for t in texts:
        if wrongly_written(t, writes(t), chars, held):
            raise Failed(f'{encoding}: {t} is written as {writes(t)}, which the server reads otherwise')
    for s, r in TELLING_READS.get(encoding, {}).items():
        if decode.get(s) != r:
            raise Failed(f'{encoding}: {s.hex()} is no row reading {r} (it reads {decode.get(s)})')
    for t, w in TELLING_WRITES.get(encoding, {}).items():
        if t not in encode or encode[t] != w:
            raise Failed(f'{encoding}: {t} is no row writing {w} (it writes {encode.get(t, "-")})')


def rows_of(entry):
    encoding, charset, extra = entry
    decode, encode = tables(encoding, charset, extra)
    return encoding, charset, decode, encode


def identifier(encoding):
    return ''.join(part.capitalize() for part in encoding.split('_'))


def row(data, text):
    """One row in C++: the bytes (none: 0, 0), then the text."""
    code = ', '.join(f'0x{cp:04X}' for cp in text)
    bytes_ = f'0x{data.hex().upper()}, {len(data)}' if data else '0, 0'
    return f'{{{bytes_}, {{{code}}}}},'


def emit_rows(out, name, rows):
    if not rows:
        return
    out.write(f'constexpr CodePageReading {name}[] = {{\n')
    line = '   '
    for r in rows:
        if len(line) + 1 + len(r) > 96:
            out.write(line + '\n')
            line = '   '
        line += ' ' + r
    out.write(line + '\n};\n')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, 'libsrc', 'util', 'codepage_readings_table.cpp')
    try:
        version = psql('show server_version;').split()[0]
    except Failed as e:
        sys.exit(str(e))
    found = []
    with multiprocessing.Pool(min(6, os.cpu_count() or 1)) as pool:
        try:
            for encoding, charset, decode, encode in pool.imap(rows_of, ENCODINGS):
                if decode or encode:
                    found.append((encoding, charset, decode, encode))
                print(f'{encoding} ({charset}): {len(decode)} rows of reading, {len(encode)} of writing')
        except Failed as e:
            sys.exit(str(e))
    libc.gnu_get_libc_version.restype = ctypes.c_char_p
    glibc = libc.gnu_get_libc_version().decode()
    with open(path, 'w', encoding='ascii') as out:
        out.write(f'''// Where the server (PostgreSQL {version}) reads or writes text of its encodings
// otherwise than glibc's iconv ({glibc}) with the charset the driver opens for each,
// generated by scripts/gen_codepage_readings.py from the server's convert_from and
// convert_to over every sequence of each encoding: do not edit by hand.  Rows of
// reading are sorted by length, then bytes; rows of writing by text.
#include "util/codepage_readings.h"

#include <iterator>

namespace {{

''')
        for encoding, charset, decode, encode in found:
            out.write(f'// {encoding}, with glibc\'s {charset}.\n')
            emit_rows(out, f'k{identifier(encoding)}Reads',
                      [row(s, r) for s, r in sorted(decode.items(), key=lambda i: (len(i[0]), i[0]))])
            emit_rows(out, f'k{identifier(encoding)}Writes',
                      [row(w, t) for t, w in sorted(encode.items(), key=lambda i: i[0] + (0,) * (2 - len(i[0])))])
            out.write('\n')
        out.write('}  // namespace\n\nconst CodePageReadings kCodePageReadings[] = {\n')
        for encoding, charset, decode, encode in found:
            reads = f'k{identifier(encoding)}Reads, std::size(k{identifier(encoding)}Reads)' if decode else 'nullptr, 0'
            writes = f'k{identifier(encoding)}Writes, std::size(k{identifier(encoding)}Writes)' if encode else 'nullptr, 0'
            out.write(f'    {{"{encoding}", "{charset}", {reads},\n     {writes}}},\n')
        out.write('};\nconst size_t kCodePageReadingsCount = std::size(kCodePageReadings);\n')
    print(f'{path}: {len(found)} encodings')


if __name__ == '__main__':
    main()

// The table of PostgreSQL encoding names and the iconv charset names that convert
// them, with its two lookups; and the table of client encodings under every name
// glibc's iconv gives their charsets.  Every charset name here is one that glibc's
// iconv opens; older spellings are mapped by PgIconvName (pg_charset_names.h).
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_charset_names.h"

#include <strings.h>

#include "util/codepage_server_names.h"

namespace {

struct EncodingAlias {
    const char *pgName;
    const char *charset;
};

// Searched in this order; the first match wins in both directions.
constexpr EncodingAlias kEncodingAliases[] = {
    {"SQL_ASCII", "ASCII"},
    {"UNICODE", "UTF-8"},
    {"LATIN1", "ISO-8859-1"},
    {"LATIN2", "ISO-8859-2"},
    {"LATIN3", "ISO-8859-3"},
    {"LATIN4", "ISO-8859-4"},
    {"ISO_8859_5", "ISO-8859-5"},
    {"ISO_8859_6", "ISO-8859-6"},
    {"ISO_8859_7", "ISO-8859-7"},
    {"ISO_8859_8", "ISO-8859-8"},
    {"LATIN5", "ISO-8859-9"},
    {"LATIN7", "ISO-8859-13"},
    {"LATIN9", "ISO-8859-15"},
    {"EUC_JP", "EUC-JP-MS"},
    {"EUC_CN", "EUC-CN"},
    {"EUC_KR", "EUC-KR"},
    {"JOHAB", "JOHAB"},
    {"EUC_TW", "EUC-TW"},
    {"SJIS", "CP932"},
    {"BIG5", "BIG5"},
    {"GBK", "GBK"},
    {"UHC", "UHC"},
    {"TCVN", "CP1258"},  // the server's TCVN is WIN1258, not glibc's TCVN5712-1
    {"WIN1256", "CP1256"},
    {"WIN1250", "CP1250"},
    {"WIN874", "CP874"},
    {"WIN", "CP1251"},
    {"ALT", "CP866"},
    {"KOI8", "KOI8-R"},
    {"UNKNOWN", "ASCII"},
    {"LATIN6", "ISO-8859-10"},
    {"LATIN8", "ISO-8859-14"},
    {"WIN1252", "CP1252"},
};

// The client encodings the server speaks, each with glibc's names of its charset
// (the module's name first, then its aliases, upper case as glibc compares them).
// Only charsets whose characters are the server's byte for byte are here: glibc's
// TCVN5712-1 is not the server's TCVN (an alias of WIN1258), KOI8 is GOST's KOI-8,
// ISO-8859-11 and BIG5-HKSCS the server lacks, and its SQL_ASCII converts nothing.
// The code page reads each as the server decodes it (util/codepage_server_names.h):
// the server's SJIS and EUC_JP as glibc's CP932 and EUC-JP-MS, which any of glibc's
// names of its SJIS and EUC-JP stand for there, and the charsets of which the server
// reads some characters otherwise (BIG5, UHC, ...) through the rows of its readings.
struct ClientEncoding {
    const char *pgName;
    const char *charsets;  // blank-separated
};

constexpr ClientEncoding kClientEncodings[] = {
    {"UTF8", "UTF-8 UTF8 ISO-10646/UTF8 ISO-10646/UTF-8 ISO-IR-193 OSF05010001"},
    {"LATIN1", "ISO-8859-1 8859_1 CP819 CSISOLATIN1 IBM819 ISO-IR-100 ISO8859-1 ISO88591 "
               "ISO_8859-1 ISO_8859-1:1987 L1 LATIN1 OSF00010001"},
    {"LATIN2", "ISO-8859-2 8859_2 CP912 CSISOLATIN2 IBM912 ISO-IR-101 ISO8859-2 ISO88592 "
               "ISO_8859-2 ISO_8859-2:1987 L2 LATIN2 OSF00010002"},
    {"LATIN3", "ISO-8859-3 8859_3 CSISOLATIN3 ISO-IR-109 ISO8859-3 ISO88593 ISO_8859-3 "
               "ISO_8859-3:1988 L3 LATIN3 OSF00010003"},
    {"LATIN4", "ISO-8859-4 8859_4 CSISOLATIN4 ISO-IR-110 ISO8859-4 ISO88594 ISO_8859-4 "
               "ISO_8859-4:1988 L4 LATIN4 OSF00010004"},
    {"ISO_8859_5", "ISO-8859-5 8859_5 CP915 CSISOLATINCYRILLIC CYRILLIC IBM915 ISO-IR-144 "
                   "ISO8859-5 ISO88595 ISO_8859-5 ISO_8859-5:1988 OSF00010005"},
    {"ISO_8859_6", "ISO-8859-6 8859_6 ARABIC ASMO-708 CP1089 CSISOLATINARABIC ECMA-114 IBM1089 "
                   "ISO-IR-127 ISO8859-6 ISO88596 ISO_8859-6 ISO_8859-6:1987 OSF00010006"},
    {"ISO_8859_7", "ISO-8859-7 8859_7 CP813 CSISOLATINGREEK ECMA-118 ELOT_928 GREEK GREEK8 IBM813 "
                   "ISO-IR-126 ISO8859-7 ISO88597 ISO_8859-7 ISO_8859-7:1987 ISO_8859-7:2003 "
                   "OSF00010007"},
    {"ISO_8859_8", "ISO-8859-8 8859_8 CP916 CSISOLATINHEBREW HEBREW IBM916 ISO-IR-138 ISO8859-8 "
                   "ISO88598 ISO_8859-8 ISO_8859-8:1988 OSF00010008"},
    {"LATIN5", "ISO-8859-9 8859_9 CP920 CSISOLATIN5 ECMA-128 IBM920 ISO-IR-148 ISO8859-9 ISO88599 "
               "ISO_8859-9 ISO_8859-9:1989 L5 LATIN5 OSF00010009 TS-5881"},
    {"LATIN6", "ISO-8859-10 CSISOLATIN6 ISO-IR-157 ISO8859-10 ISO885910 ISO_8859-10 "
               "ISO_8859-10:1992 L6 LATIN6 OSF0001000A"},
    {"LATIN7", "ISO-8859-13 BALTIC ISO-IR-179 ISO8859-13 ISO885913 L7 LATIN7"},
    {"LATIN8", "ISO-8859-14 ISO-CELTIC ISO-IR-199 ISO8859-14 ISO885914 ISO_8859-14 "
               "ISO_8859-14:1998 L8 LATIN8"},
    {"LATIN9", "ISO-8859-15 ISO-IR-203 ISO8859-15 ISO885915 ISO_8859-15 ISO_8859-15:1998 LATIN-9 "
               "LATIN9"},
    {"LATIN10", "ISO-8859-16 ISO-IR-226 ISO8859-16 ISO885916 ISO_8859-16 ISO_8859-16:2001 L10 "
                "LATIN10"},
    {"WIN1250", "CP1250 MS-EE WINDOWS-1250"},
    {"WIN1251", "CP1251 MS-CYRL WINDOWS-1251"},
    {"WIN1252", "CP1252 MS-ANSI WINDOWS-1252"},
    {"WIN1253", "CP1253 MS-GREEK WINDOWS-1253"},
    {"WIN1254", "CP1254 MS-TURK WINDOWS-1254"},
    {"WIN1255", "CP1255 MS-HEBR WINDOWS-1255"},
    {"WIN1256", "CP1256 MS-ARAB WINDOWS-1256"},
    {"WIN1257", "CP1257 WINBALTRIM WINDOWS-1257"},
    {"WIN1258", "CP1258 WINDOWS-1258"},
    {"WIN874", "IBM874 874 CP874 WINDOWS-874"},
    {"WIN866", "IBM866 866 CP866 CSIBM866"},
    {"KOI8R", "KOI8-R CSKOI8R KOI8R"},
    {"KOI8U", "KOI8-U KOI8U"},
    {"EUC_JP", "EUC-JP-MS EUCJP-MS EUCJP-OPEN EUCJP-WIN"},
    {"EUC_CN", "EUC-CN CN-GB CSGB2312 EUCCN GB2312"},
    {"EUC_KR", "EUC-KR CSEUCKR EUCKR OSF0004000A"},
    {"EUC_TW", "EUC-TW EUCTW OSF0005000A"},
    {"SJIS", "CP932 CSWINDOWS31J MS932 SJIS-OPEN SJIS-WIN WINDOWS-31J"},
    {"GBK", "GBK CP936 GB13000 MS936 WINDOWS-936"},
    {"EUC_JIS_2004", "EUC-JISX0213"},
    {"SHIFT_JIS_2004", "SHIFT_JISX0213 SHIFTJISX0213"},
    {"BIG5", "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CP950"},
    {"GB18030", "GB18030"},
    {"UHC", "UHC CP949 MSCP949 OSF100203B5"},
    {"JOHAB", "JOHAB CP1361 MSCP1361"},
};

// Names that iconv does not know under the spelling callers may use.
constexpr EncodingAlias kIconvSpellings[] = {
    {"UCS-2-INTERNAL", "UTF-16LE"},  // wide values: UTF-16 in the machine's order
    {"ISO-8859_15", "ISO-8859-15"},
    {"KOI8_R", "KOI8-R"},
};

}  // namespace

const char *PgEncodingToCharset(const char *encoding) {
    if (encoding == nullptr) return nullptr;
    for (const auto &a : kEncodingAliases)
        if (strcasecmp(a.pgName, encoding) == 0) return a.charset;
    return nullptr;
}

const char *CharsetToPgEncoding(const char *charset) {
    if (charset == nullptr) return nullptr;
    for (const auto &a : kEncodingAliases)
        if (strcasecmp(a.charset, charset) == 0) return a.pgName;
    return nullptr;
}

const char *PgIconvName(const char *charset) {
    for (const auto &a : kIconvSpellings)
        if (strcasecmp(a.pgName, charset) == 0) return a.charset;
    return charset;
}

const char *PgCharsetClientEncoding(const char *charset) {
    for (const auto &e : kClientEncodings)
        if (CharsetNamed(e.charsets, charset)) return e.pgName;
    return nullptr;
}

size_t PgClientEncodingCount() { return sizeof kClientEncodings / sizeof kClientEncodings[0]; }

const char *PgClientEncodingName(size_t i) {
    return i < PgClientEncodingCount() ? kClientEncodings[i].pgName : nullptr;
}

const char *PgClientEncodingCharsets(size_t i) {
    return i < PgClientEncodingCount() ? kClientEncodings[i].charsets : nullptr;
}

size_t PgEncodingAliasCount() { return sizeof kEncodingAliases / sizeof kEncodingAliases[0]; }

const char *PgEncodingAliasName(size_t i) {
    return i < PgEncodingAliasCount() ? kEncodingAliases[i].pgName : nullptr;
}

const char *PgEncodingAliasCharset(size_t i) {
    return i < PgEncodingAliasCount() ? kEncodingAliases[i].charset : nullptr;
}

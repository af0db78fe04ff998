// The table of PostgreSQL encoding names and the iconv charset names that convert
// them, with its two lookups.  Every charset name here is one that glibc's iconv
// opens; older spellings are mapped by PgIconvName (pg_charset_names.h).
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_charset_names.h"

#include <strings.h>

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
    {"EUC_JP", "EUC-JP"},
    {"EUC_CN", "EUC-CN"},
    {"EUC_KR", "EUC-KR"},
    {"JOHAB", "JOHAB"},
    {"EUC_TW", "EUC-TW"},
    {"SJIS", "SJIS"},
    {"BIG5", "BIG5"},
    {"GBK", "GBK"},
    {"UHC", "UHC"},
    {"TCVN", "TCVN"},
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

size_t PgEncodingAliasCount() { return sizeof kEncodingAliases / sizeof kEncodingAliases[0]; }

const char *PgEncodingAliasCharset(size_t i) {
    return i < PgEncodingAliasCount() ? kEncodingAliases[i].charset : nullptr;
}

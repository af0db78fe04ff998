// The server's encoding names and the charsets they are for iconv.
#include "util/codepage_server_names.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string_view>

namespace {

struct ServerName {
    const char *name;     // as the server compares it
    const char *charset;  // iconv's name; null: no charset to convert in
};

// Every name the server gives an encoding, its own and its aliases, with the charset
// that decodes text as the server does: where glibc has two readings of one name, the
// server's is taken (its SJIS and EUC_JP decode as glibc's CP932 and EUC-JP-MS, which
// read 0x5C as a backslash and the wave dash as U+FF5E, not as glibc's SJIS and
// EUC-JP do).  Where one of the server's names is a Windows code page number (WIN932,
// WINDOWS936, ...) the charset is that code page; 950 and 949 are glibc's BIG5 and UHC
// (CP950 and CP949 are its names of them), which the rows of the server's readings
// are for.
constexpr ServerName kServerNames[] = {
    {"abc", nullptr},
    {"alt", "CP866"},
    {"big5", "BIG5"},
    {"euccn", "EUC-CN"},
    {"eucjis2004", "EUC-JISX0213"},
    {"eucjp", "EUC-JP-MS"},
    {"euckr", "EUC-KR"},
    {"euctw", "EUC-TW"},
    {"gb18030", "GB18030"},
    {"gbk", "GBK"},
    {"iso88591", "ISO-8859-1"},
    {"iso885910", "ISO-8859-10"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso885916", "ISO-8859-16"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "ISO-8859-9"},
    {"johab", "JOHAB"},
    {"koi8", nullptr},
    {"koi8r", "KOI8-R"},
    {"koi8u", "KOI8-U"},
    {"latin1", "ISO-8859-1"},
    {"latin10", "ISO-8859-16"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "ISO-8859-9"},
    {"latin6", "ISO-8859-10"},
    {"latin7", "ISO-8859-13"},
    {"latin8", "ISO-8859-14"},
    {"latin9", "ISO-8859-15"},
    {"mskanji", "CP932"},
    {"muleinternal", nullptr},
    {"shiftjis", "CP932"},
    {"shiftjis2004", "SHIFT_JISX0213"},
    {"sjis", "CP932"},
    {"sqlascii", nullptr},
    {"tcvn", nullptr},
    {"tcvn5712", nullptr},
    {"uhc", "UHC"},
    {"unicode", "UTF-8"},
    {"utf8", "UTF-8"},
    {"vscii", nullptr},
    {"win", "CP1251"},
    {"win1250", "CP1250"},
    {"win1251", "CP1251"},
    {"win1252", "CP1252"},
    {"win1253", "CP1253"},
    {"win1254", "CP1254"},
    {"win1255", "CP1255"},
    {"win1256", "CP1256"},
    {"win1257", "CP1257"},
    {"win1258", "CP1258"},
    {"win866", "CP866"},
    {"win874", "CP874"},
    {"win932", "CP932"},
    {"win936", "CP936"},
    {"win949", "UHC"},
    {"win950", "BIG5"},
    {"windows1250", "CP1250"},
    {"windows1251", "CP1251"},
    {"windows1252", "CP1252"},
    {"windows1253", "CP1253"},
    {"windows1254", "CP1254"},
    {"windows1255", "CP1255"},
    {"windows1256", "CP1256"},
    {"windows1257", "CP1257"},
    {"windows1258", "CP1258"},
    {"windows866", "CP866"},
    {"windows874", "CP874"},
    {"windows932", "CP932"},
    {"windows936", "CP936"},
    {"windows949", "UHC"},
    {"windows950", "BIG5"},
};

// glibc's names of the charsets the server speaks as encodings of its own, where the
// server reads or writes some characters otherwise than glibc's charset of that name,
// each with the charset that reads them as the server does: glibc's SJIS and EUC-JP
// (CSSHIFTJIS, UJIS, ...) as CP932 and EUC-JP-MS, which the server's SJIS and EUC_JP
// decode as; the others as themselves, with the rows of the server's readings
// (util/codepage_readings.h).  Each charset's own name first, then glibc's aliases.
struct ReadAs {
    const char *charset;
    const char *names;  // blank-separated, upper case
};

constexpr ReadAs kReadAs[] = {
    {"CP932", "CP932 CSWINDOWS31J MS932 SJIS-OPEN SJIS-WIN WINDOWS-31J SJIS CSSHIFTJIS MS_KANJI "
              "SHIFT-JIS SHIFT_JIS"},
    {"EUC-JP-MS", "EUC-JP-MS EUCJP-MS EUCJP-OPEN EUCJP-WIN EUC-JP CSEUCPKDFMTJAPANESE EUCJP "
                  "OSF00030010 UJIS"},
    {"EUC-KR", "EUC-KR CSEUCKR EUCKR OSF0004000A"},
    {"EUC-TW", "EUC-TW EUCTW OSF0005000A"},
    {"CP1258", "CP1258 WINDOWS-1258"},
    {"BIG5", "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CP950"},
    {"UHC", "UHC CP949 MSCP949 OSF100203B5"},
    {"JOHAB", "JOHAB CP1361 MSCP1361"},
    {"GB18030", "GB18030"},
    {"EUC-JISX0213", "EUC-JISX0213"},
    {"SHIFT_JISX0213", "SHIFT_JISX0213 SHIFTJISX0213"},
};

// The longest name of the table, and then some: a longer name is none of them.
constexpr size_t kCleanMax = 16;

// `name` as the server compares encoding names, into `out`; false when it is longer
// than any of them.
bool Clean(const char *name, char (&out)[kCleanMax]) {
    size_t n = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
        if (n == kCleanMax - 1) return false;
        out[n++] = c;
    }
    out[n] = '\0';
    return true;
}

}  // namespace

const char *ServerEncodingCharset(const char *name) {
    char clean[kCleanMax];
    if (name == nullptr || !Clean(name, clean)) return nullptr;
    for (const ServerName &s : kServerNames)
        if (std::strcmp(s.name, clean) == 0) return s.charset;
    return nullptr;
}

const char *ServerReadingCharset(const char *name) {
    for (const ReadAs &r : kReadAs)
        if (CharsetNamed(r.names, name)) return r.charset;
    return nullptr;
}

bool CharsetNamed(std::string_view names, const char *charset) {
    if (charset == nullptr) return false;
    // glibc reads "NAME//TRANSLIT" (and the like) as NAME, and writes some names with a
    // closing '/' ("ISO-10646/UTF8/").
    std::string_view name = charset;
    name = name.substr(0, name.find("//"));
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty()) return false;
    while (!names.empty()) {
        const size_t blank = names.find(' ');
        const std::string_view word = names.substr(0, blank);
        if (word.size() == name.size() && strncasecmp(word.data(), name.data(), name.size()) == 0)
            return true;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return false;
}

size_t ServerEncodingNameCount() { return std::size(kServerNames); }

const char *ServerEncodingName(size_t i) {
    return i < std::size(kServerNames) ? kServerNames[i].name : nullptr;
}

const char *ServerEncodingNameCharset(size_t i) {
    return i < std::size(kServerNames) ? kServerNames[i].charset : nullptr;
}

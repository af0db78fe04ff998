// Character-set conversion objects and the conversion routines (see pg_charset.h).
#include "drv_pgr95/pg_charset.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "drv_pgr95/pg_charset_names.h"
#include "util/log.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

const iconv_t kNoConv = reinterpret_cast<iconv_t>(-1);
constexpr size_t kFail = static_cast<size_t>(-1);
constexpr const char *kUtf8 = "UTF-8";
constexpr const char *kUcs2 = "UCS-2-INTERNAL";
constexpr size_t kChunk = 256;

bool IsUtf8(const char *name) { return strcasecmp(name, kUtf8) == 0; }

iconv_t Open(const char *to, const char *from) {
    return iconv_open(PgIconvName(to), PgIconvName(from));
}

bool TowardServer(PgConvDir dir) { return dir <= kConvUcs2ToServer; }

// Source and destination charset names of a direction.
const char *SourceOf(const CharsetConv *cc, PgConvDir dir) {
    switch (dir) {
    case kConvClientToServer: return cc->clientCharset;
    case kConvUtf8ToServer: return kUtf8;
    case kConvUcs2ToServer: return kUcs2;
    default: return cc->serverCharset;
    }
}

const char *DestinationOf(const CharsetConv *cc, PgConvDir dir) {
    switch (dir) {
    case kConvServerToUcs2: return kUcs2;
    case kConvServerToClient: return cc->clientCharset;
    case kConvServerToUtf8: return kUtf8;
    default: return cc->serverCharset;
    }
}

// The number of input bytes that make up the character at `p` in charset `source`,
// for stepping over a character the destination cannot take.  At least 1 when n > 0:
// a byte the source charset itself rejects is stepped over alone.
size_t CharLength(const char *source, iconv_t inUse, const char *p, size_t n) {
    if (n == 0) return 0;
    if (IsUtf8(source)) {
        unsigned char lead = static_cast<unsigned char>(p[0]);
        size_t ones = 0;
        while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
        // A lead byte announces 2 to 4 bytes; anything else is one stray byte.  Stop
        // early at a byte that does not continue the sequence, so that a broken
        // sequence never swallows the character after it.
        size_t len = (ones >= 2 && ones <= 4) ? ones : 1;
        size_t i = 1;
        while (i < len && i < n && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) ++i;
        return i;
    }
    iconv(inUse, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    size_t len = 1;
    iconv_t probe = Open("UCS-4", source);
    if (probe != kNoConv) {
        char scratch[16];
        size_t take = n < sizeof scratch ? n : sizeof scratch;
        memcpy(scratch, p, take);
        char *in = scratch;
        size_t inLeft = take;
        char wide[4];
        char *out = wide;
        size_t room = sizeof wide;
        iconv(probe, &in, &inLeft, &out, &room);  // stops after one character (E2BIG)
        if (in > scratch) len = static_cast<size_t>(in - scratch);
        iconv_close(probe);
    }
    iconv(inUse, nullptr, nullptr, nullptr, nullptr);
    return len;
}

}  // namespace

CharsetConv *CharsetConvCreate(const char *serverCharset, const char *clientCharset) {
    auto *cc = static_cast<CharsetConv *>(s_alloc(1, sizeof(CharsetConv)));
    for (auto &c : cc->conv) c = kNoConv;
    try {
        cc->serverCharset = s_strdup(serverCharset ? serverCharset : "");
        cc->clientCharset = s_strdup(clientCharset ? clientCharset : "");
    } catch (...) {
        CharsetConvFree(cc);
        throw;
    }
    const char *server = cc->serverCharset;
    const char *client = cc->clientCharset;
    if (!IsUtf8(server)) {
        cc->conv[kConvUcs2ToServer] = Open(server, kUcs2);
        cc->conv[kConvServerToUcs2] = Open(kUcs2, server);
        cc->conv[kConvUtf8ToServer] = Open(server, kUtf8);
        cc->conv[kConvServerToUtf8] = Open(kUtf8, server);
    }
    if (!IsUtf8(client) && strcasecmp(client, server) != 0) {
        cc->conv[kConvClientToServer] = Open(server, client);
        cc->conv[kConvServerToClient] = Open(client, server);
    }
    return cc;
}

void CharsetConvFree(CharsetConv *cc) {
    if (cc == nullptr) return;
    for (auto &c : cc->conv)
        if (c != kNoConv) iconv_close(c);
    s_free(cc->serverCharset);
    s_free(cc->clientCharset);
    s_free(cc);
}

bool CharsetConvHas(const CharsetConv *cc, PgConvDir dir) {
    return cc != nullptr && dir >= 0 && dir < kConvDirections && cc->conv[dir] != kNoConv;
}

size_t tsl_iconv(CharsetConv *cc, PgConvDir dir, bool more, const char **in, size_t *inLeft,
                 char **out, size_t *outLeft) {
    if (!CharsetConvHas(cc, dir)) {
        errno = EBADF;
        return kFail;
    }
    iconv_t cd = cc->conv[dir];
    bool towardServer = TowardServer(dir);
    bool unconvertible = false;
    iconv_t question = kNoConv;
    size_t result;
    errno = 0;
    for (;;) {
        result = iconv(cd, const_cast<char **>(in), inLeft, out, outLeft);
        if (result != kFail) break;
        if (errno != EILSEQ) break;
        unconvertible = true;
        // Characters the server cannot take are never replaced: the caller fails.
        if (towardServer) break;
        size_t skip = CharLength(SourceOf(cc, dir), cd, *in, *inLeft);
        if (question == kNoConv) {
            question = Open(DestinationOf(cc, dir), kUtf8);
            if (question == kNoConv) {
                errno = EILSEQ;
                break;
            }
        }
        // Write the '?' before stepping over the character, so that a full output
        // leaves the character in the input for the caller's next round.
        char q = '?';
        char *qp = &q;
        size_t qLeft = 1;
        result = iconv(question, &qp, &qLeft, out, outLeft);
        if (result == kFail) break;
        *in += skip;
        *inLeft -= skip;
        if (*inLeft == 0) break;
    }
    int err = result == kFail ? errno : 0;
    if (unconvertible) {
        if (towardServer)
            LOG_AT(kLogError, "Error converting client characters into server's character set. "
                              "Some character(s) could not be converted.");
        else if (result == kFail)
            LOG_AT(kLogWarning,
                   "WARNING! Some character(s) could not be converted into client's character set. ");
        else
            LOG_AT(kLogWarning,
                   "WARNING! Some character(s) could not be converted into client's character set. "
                   "Unconverted bytes were changed to question marks ('?').");
    }
    if (err == EINVAL && !more)
        LOG_AT(kLogError, "iconv EINVAL: Error converting between character sets. Conversion "
                          "abandoned at offset indicated by the \"state\" value of this message.");
    if (question != kNoConv) iconv_close(question);
    errno = err;
    return result;
}

namespace {

void Append(mpl_t *pool, bool doubleQuotes, const char *chunk, size_t produced) {
    if (doubleQuotes) {
        for (size_t i = 0; i < produced; ++i) {
            mpl_grow1(pool, chunk[i]);
            if (chunk[i] == '\'') mpl_grow1(pool, '\'');
        }
    } else if (produced > 0) {
        mpl_grow(pool, chunk, produced);
    }
}

// Ends a text: a stateful converter may still hold its last character (waiting to see
// whether a combining mark follows) or be in a shifted state; that character belongs
// to this text, and the next text starts from the initial state.  0, or -1 when the
// held character would not fit (never with an empty chunk).
int Flush(CharsetConv *cc, PgConvDir dir, mpl_t *pool, bool doubleQuotes) {
    iconv_t cd = cc->conv[dir];
    char chunk[kChunk];
    char *out = chunk;
    size_t room = sizeof chunk;
    size_t r = iconv(cd, nullptr, nullptr, &out, &room);
    Append(pool, doubleQuotes, chunk, static_cast<size_t>(out - chunk));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return r == kFail ? -1 : 0;
}

}  // namespace

int tsl_iconv_put2mpl(bool doubleQuotes, CharsetConv *cc, PgConvDir dir, mpl_t *pool,
                      const char *text, size_t len) {
    if (!CharsetConvHas(cc, dir)) {
        errno = EBADF;
        return len == 0 ? 0 : -1;
    }
    while (len > 0) {
        char chunk[kChunk];
        char *out = chunk;
        size_t room = sizeof chunk;
        size_t r = tsl_iconv(cc, dir, false, &text, &len, &out, &room);
        int err = errno;
        size_t produced = static_cast<size_t>(out - chunk);
        Append(pool, doubleQuotes, chunk, produced);
        if (r != kFail) continue;
        if (err == E2BIG && produced > 0) continue;
        // Anything else loses part of the text: the caller must not use it as whole.
        if (err == EINVAL)
            LOG_AT(kLogError, "tsl_iconv_put2mpl: encountered partial sequence. %d bytes remain.",
                   int(len));
        else
            LOG_AT(kLogError, "Error: tsl_iconv_put2mpl: Gave up converting %d bytes due to error %d.",
                   int(len), err);
        iconv(cc->conv[dir], nullptr, nullptr, nullptr, nullptr);
        errno = err;
        return -1;
    }
    return Flush(cc, dir, pool, doubleQuotes);
}

PgConverted::PgConverted(CharsetConv *cc, PgConvDir dir, const char *text, size_t len)
    : rc_(tsl_iconv_put2mpl(false, cc, dir, &out_.pool, text, len)) {}

std::string_view PgConverted::text() const {
    if (out_.pool.begin == nullptr) return {};
    return {out_.pool.begin, mpl_size(&out_.pool)};
}

char *AnsiToUtf8Dup(const char *text, long len) {
    if (text == nullptr) return nullptr;
    const SPtr<SQLWCHAR> wide(ansi_to_wide_dupn(text, static_cast<SQLLEN>(len)));
    return utf16_to_utf8_dup(wide.get());
}

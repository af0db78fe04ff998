// Character-set conversion between a server's character set and the forms the driver
// uses inside (UTF-8 texts, UTF-16 wide values, the client's character set), for
// servers that cannot be asked to speak UTF-8.  Built on the C library's iconv.
#pragma once

#include <cstddef>
#include <iconv.h>

#include <string_view>

#include "util/mem_pool.h"

// Directions of tsl_iconv.  The first three go toward the server, the others toward
// the client; kConvNone is a text that needs no conversion.
enum PgConvDir : int {
    kConvNone = -1,
    kConvClientToServer = 0,
    kConvUtf8ToServer = 1,
    kConvUcs2ToServer = 2,
    kConvServerToUcs2 = 3,
    kConvServerToClient = 4,
    kConvServerToUtf8 = 5,
};
inline constexpr int kConvDirections = 6;

// One connection's converters.  A converter that is not needed, or that iconv cannot
// open, is absent ((iconv_t)-1); test with CharsetConvHas before using a direction.
// Owned by the connection; used only under its CALL lock (converters keep shift
// state, so an object is never shared between connections).
struct CharsetConv {
    iconv_t conv[kConvDirections];  // indexed by PgConvDir
    char *serverCharset;            // owned
    char *clientCharset;            // owned
};

// Creates the converters between `serverCharset` and `clientCharset` (names as iconv
// knows them, or the spellings of the encoding table below, which are mapped):
//   UCS-2, UTF-8 <-> server  when the server charset is not UTF-8;
//   client <-> server        when the client charset is not UTF-8 and differs from
//                            the server's (comparisons ignore case).
// Never returns null; throws std::bad_alloc.  Free with CharsetConvFree.
CharsetConv *CharsetConvCreate(const char *serverCharset, const char *clientCharset);

// Closes every converter, frees the names and the object.  Null is ignored.
void CharsetConvFree(CharsetConv *cc);

// True when `dir` is a valid direction whose converter exists.
bool CharsetConvHas(const CharsetConv *cc, PgConvDir dir);

// Converts like iconv(3) in direction `dir`: *in/*inLeft and *out/*outLeft advance.
// `more` says whether more input follows this piece (an incomplete character at the
// end is then expected, not an error worth logging).  Toward the client a character
// the destination lacks (or a byte the source charset rejects) becomes '?' and the
// conversion goes on; toward the server it stops there with -1 and errno EILSEQ.
// Returns iconv's result, or (size_t)-1 with errno EILSEQ, EINVAL (input ends inside
// a character), E2BIG (output full) or EBADF (unknown or absent direction).
size_t tsl_iconv(CharsetConv *cc, PgConvDir dir, bool more, const char **in, size_t *inLeft,
                 char **out, size_t *outLeft);

// Converts the whole text (len bytes) in direction `dir` and appends the result to the
// pool's growing object (no NUL is added), writing each single quote twice when
// `doubleQuotes` is set.  Returns 0, or -1 when any part of the text could not be
// converted: a character the server lacks, or input that ends inside a character.
// On -1 the pool may hold the part converted before the failure.
int tsl_iconv_put2mpl(bool doubleQuotes, CharsetConv *cc, PgConvDir dir, mpl_t *pool,
                      const char *text, size_t len);

// One whole-text conversion (tsl_iconv_put2mpl without quote doubling) and its
// output, held in a pool that is released when the object goes, also when the
// conversion throws std::bad_alloc part-way.  rc() is the conversion's result;
// text() what it produced (on failure the part converted before it), valid while the
// object lives.
class PgConverted {
public:
    PgConverted(CharsetConv *cc, PgConvDir dir, const char *text, size_t len);
    PgConverted(const PgConverted &) = delete;
    PgConverted &operator=(const PgConverted &) = delete;

    int rc() const { return rc_; }
    std::string_view text() const;

private:
    struct Pool {
        mpl_t pool{};
        ~Pool() { mpl_destroy(&pool); }
    };
    Pool out_;
    int rc_ = 0;
};

// The iconv charset name of a PostgreSQL encoding name (case ignored), or null when
// the encoding is not in the table.  Static text.
const char *PgEncodingToCharset(const char *encoding);
// The reverse lookup: the first PostgreSQL encoding whose charset equals `charset`
// (case ignored), or null.  Static text.
const char *CharsetToPgEncoding(const char *charset);

// A new UTF-8 copy (C heap; free with s_free) of `len` bytes of text in the ANSI code
// page (SQL_NTS: up to its NUL), made through UTF-16.  Null for null text.  Throws
// std::bad_alloc.
char *AnsiToUtf8Dup(const char *text, long len);

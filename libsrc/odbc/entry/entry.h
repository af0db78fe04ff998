// Helpers of the exported ODBC entry points.  Each entry is a thin extern "C" function
// that converts nothing but its string arguments and hands its call to the dispatcher.
// Both forms of every string entry are in both deliverables; the export map of each
// decides which form the driver manager reaches.  Wide forms convert UTF-16 <-> UTF-8;
// narrow forms pass the application's bytes with the width 'A'.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <climits>
#include <cstdint>

#include "odbc/dispatch/dispatch.h"

// Marks an exported entry point.  Exports are limited further by the version script.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

// Application text as the driver's text: narrow entries pass their bytes unchanged.
inline const char *AsText(const SQLCHAR *text) { return reinterpret_cast<const char *>(text); }
inline char *AsText(SQLCHAR *text) { return reinterpret_cast<char *>(text); }

// A wide input argument as NUL-terminated UTF-8, owned for the length of the call.
// Never throws: a failure is kept in error() (kErrMemory when memory ran out,
// kErrCastValue when the UTF-16 text is ill-formed) and the call is then failed with
// CallHooks::preError.
class WideArg {
public:
    // `count` in 16-bit units or SQL_NTS.  A null text stays null.
    WideArg(const SQLWCHAR *units, SQLLEN count) noexcept;
    ~WideArg();
    WideArg(const WideArg &) = delete;
    WideArg &operator=(const WideArg &) = delete;

    const char *text() const { return text_; }
    // The length to pass on: SQL_NTS, or the application's own length when that is
    // negative and not SQL_NTS, so that the handler reports it as it would for the
    // narrow form.
    SQLLEN length() const { return length_; }
    int error() const { return error_; }

private:
    char *text_ = nullptr;
    SQLLEN length_ = SQL_NTS;
    int error_ = 0;
};

// The first conversion failure of a set of arguments (0 when none failed).
inline int FirstError(std::initializer_list<const WideArg *> args) {
    for (const WideArg *a : args)
        if (a->error() != 0) return a->error();
    return 0;
}

// A UTF-8 scratch standing in for a wide output buffer of `units` characters, for a
// handler whose byte length type holds at most `limit`.  It holds kNarrowScratchMin
// bytes (at most `limit`), or 4 bytes per character when that is more, so that the
// handler writes the whole text and its length can be reported in UTF-16 units
// whatever the application's buffer (also a null one, or one of 0 characters).  A
// negative `units` gets no scratch.
inline constexpr SQLLEN kNarrowScratchMin = SHRT_MAX;
class NarrowOut {
public:
    NarrowOut(SQLLEN units, SQLLEN limit) noexcept;
    ~NarrowOut();
    NarrowOut(const NarrowOut &) = delete;
    NarrowOut &operator=(const NarrowOut &) = delete;

    char *buffer() const { return buffer_; }
    SQLLEN bytes() const { return bytes_; }
    // The byte length to hand the handler: the scratch's, or the application's own
    // negative length, which the handler then refuses as it does for the narrow form.
    SQLLEN length() const { return units_ < 0 ? units_ : bytes_; }
    // kErrMemory when the buffer could not be allocated, else 0.
    int error() const { return error_; }

private:
    char *buffer_ = nullptr;
    SQLLEN bytes_ = 0;
    SQLLEN units_ = 0;
    int error_ = 0;
};

// Converts a handler's UTF-8 output into the application's wide buffer of `units`
// characters (always terminated when units > 0).  *fullUnits (when given) receives the
// length of the whole UTF-16 text in units.  Returns true when the text was cut.
bool WideOutCopy(const char *narrow, SQLWCHAR *app, SQLLEN units, SQLLEN *fullUnits);

// Output pattern of the wide entries whose handler writes UTF-8: after a successful
// call the text goes into the application's buffer and the length argument receives
// the whole text's length in UTF-16 units (also without a buffer); a text cut to fit a
// buffer sets kErrTruncated on the handle's object and makes the result
// SQL_SUCCESS_WITH_INFO.  Length types of the application's length argument vary: at
// most one of len16 / len32 is used.
struct WideOutput {
    const NarrowOut *narrow;
    SQLWCHAR *app;
    SQLLEN units;
    SQLSMALLINT *len16;
    SQLINTEGER *len32;
    bool reportCut;  // set kErrTruncated when the text was cut
};
SQLRETURN WideOutputAfter(void *context, HandleHeader *object, SQLRETURN rc);

// Hooks that fail the call with `preError` (when nonzero) or finish a wide output.
inline CallHooks WideHooks(int preError, WideOutput *output = nullptr) {
    CallHooks hooks;
    hooks.preError = preError;
    if (output != nullptr) {
        hooks.after = WideOutputAfter;
        hooks.context = output;
    }
    return hooks;
}

inline SQLSMALLINT Clamp16(SQLLEN v) {
    return static_cast<SQLSMALLINT>(v > SHRT_MAX ? SHRT_MAX : v < SHRT_MIN ? SHRT_MIN : v);
}
inline SQLINTEGER Clamp32(SQLLEN v) {
    return static_cast<SQLINTEGER>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}

// True when a handle names a live object of the connection (environment) table.
bool LiveConnection(SQLHANDLE handle);
bool LiveEnvironment(SQLHANDLE handle);

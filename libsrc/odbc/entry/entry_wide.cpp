// Conversions of the wide entry points, and small helpers shared by all entries.
#include <algorithm>
#include <mutex>
#include <new>

#include "odbc/entry/entry.h"
#include "util/error_code.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

// A null pointer returns at once, leaving the argument unconverted and without an error. Because
// the constructor is noexcept, failures are kept as codes instead of thrown: kErrMemory when
// allocation fails, kErrCastValue (22018) when the conversion had to replace part of the input.
WideArg::WideArg(const SQLWCHAR *units, SQLLEN count) noexcept {
    if (units == nullptr) return;
    if (count < 0 && count != SQL_NTS) length_ = count;
    try {
        bool replaced = false;
        text_ = utf16_to_utf8_dupn(units, count, &replaced);
        if (replaced) error_ = kErrCastValue;
    } catch (const std::bad_alloc &) {
        error_ = kErrMemory;
    }
}

WideArg::~WideArg() { s_free(text_); }

// Sizes a scratch buffer for an application buffer of `units` UTF-16 units at four bytes a unit,
// capped at `limit`. Testing against (limit - 1) / 4 avoids overflowing units * 4. With limit
// 1000, units 10 gives 40 bytes and units 300 gives 1000. One extra byte is allocated for the
// terminator. `bytes_` is set only after allocation succeeds.
NarrowOut::NarrowOut(SQLLEN units, SQLLEN limit) noexcept : units_(units) {
    if (units < 0 || limit <= 0) return;
    SQLLEN bytes = units > (limit - 1) / 4 ? limit : units * 4;
    if (bytes < kNarrowScratchMin) bytes = std::min(kNarrowScratchMin, limit);
    try {
        buffer_ = static_cast<char *>(s_alloc(static_cast<size_t>(bytes) + 1, 1));
        bytes_ = bytes;
    } catch (const std::bad_alloc &) {
        error_ = kErrMemory;
    }
}

NarrowOut::~NarrowOut() { s_free(buffer_); }

bool WideOutCopy(const char *narrow, SQLWCHAR *app, SQLLEN units, SQLLEN *fullUnits) {
    SQLLEN full = 0;
    int rc = utf8_to_utf16_buflen(narrow != nullptr ? narrow : "", app, units, &full);
    if (fullUnits != nullptr) *fullUnits = full;
    return rc != 0;
}

// Runs after the narrow call and acts only on success with a filled scratch buffer. It converts
// the text into the application buffer, or measures it alone when that buffer is null. It stores
// the full length clamped to the 16- or 32-bit target. A cut becomes 01004 only when reportCut is
// set.
SQLRETURN WideOutputAfter(void *context, HandleHeader *object, SQLRETURN rc) {
    const auto *out = static_cast<const WideOutput *>(context);
    const char *text = out->narrow->buffer();
    if ((rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) || text == nullptr) return rc;
    SQLLEN full = 0;
    const bool cut = WideOutCopy(text, out->app, out->app != nullptr ? out->units : 0, &full);
    if (out->len16 != nullptr) *out->len16 = Clamp16(full);
    if (out->len32 != nullptr) *out->len32 = Clamp32(full);
    if (out->app != nullptr && cut && out->reportCut) {
        CallSetError(object, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

// A null handle is refused before the lock is taken; otherwise the lookup runs under a shared hold
// of HandlesLock.
bool LiveConnection(SQLHANDLE handle) {
    if (handle == nullptr) return false;
    ReadShare share(HandlesLock);
    return ConnFromHandle(handle) != nullptr;
}

bool LiveEnvironment(SQLHANDLE handle) {
    if (handle == nullptr) return false;
    ReadShare share(HandlesLock);
    return EnvFromHandle(handle) != nullptr;
}

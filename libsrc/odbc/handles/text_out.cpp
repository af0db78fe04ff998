// Text results in the narrow or the wide form (see text_out.h).
#include "odbc/handles/text_out.h"

#include <cstring>

#include "util/text_conv.h"

int TextOut(const char *text, SQLPOINTER value, int64_t bufferBytes, char width,
            int64_t *fullBytes) {
    // A negative size returns -1 before *fullBytes is set or anything is written.
    if (bufferBytes < 0) return -1;
    if (text == nullptr) text = "";
    if (width == 'W') {
        SQLLEN units = 0;
        // The buffer size is given in bytes but converted as UTF-16 units, so an odd last byte is
        // unused: 7 bytes hold 3 units. The converter reports the whole text's units, which are
        // doubled into bytes.
        const int rc = utf8_to_utf16_buflen(text, static_cast<SQLWCHAR *>(value),
                                            static_cast<SQLLEN>(bufferBytes / 2), &units);
        if (fullBytes != nullptr) *fullBytes = static_cast<int64_t>(units) * 2;
        // A null buffer counts as a fit whatever the converter returned.
        return value != nullptr && rc != 0 ? 1 : 0;
    }
    const size_t len = std::strlen(text);
    if (fullBytes != nullptr) *fullBytes = static_cast<int64_t>(len);
    if (value == nullptr) return 0;
    auto *out = static_cast<char *>(value);
    // Strictly greater leaves room for the terminator: "abc" (len 3) fits 4 bytes, and with 3
    // bytes it is cut to "ab".
    if (static_cast<uint64_t>(bufferBytes) > len) {
        std::memcpy(out, text, len + 1);
        return 0;
    }
    // A zero-byte buffer gets no terminator but is still reported as cut.
    if (bufferBytes > 0) {
        const size_t keep = Utf8CutLength(text, len, static_cast<size_t>(bufferBytes - 1));
        std::memcpy(out, text, keep);
        out[keep] = '\0';
    }
    return 1;
}

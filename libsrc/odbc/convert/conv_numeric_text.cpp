// Number parsers and the NUMERIC structure's exact decimal arithmetic.  Nothing here
// depends on the process locale: integers and NUMERIC text are read by hand,
// doubles with std::from_chars (strtod_l in the C locale for the other forms it
// accepts) and printed with std::to_chars.
#include "odbc/convert/conv_numeric_text.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/trace.h"
#include "util/error_code.h"
#include "util/text_conv.h"
#include "util/utalloc.h"

namespace {

using u128 = unsigned __int128;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Bytes of the text: up to the count or the first NUL within it.
size_t TextBytes(const char *text, SQLLEN len)
{
    if (text == nullptr)
        return 0;
    if (len == SQL_NTS)
        return std::strlen(text);
    if (len <= 0)
        return 0;
    const void *nul = std::memchr(text, '\0', static_cast<size_t>(len));
    return nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text)
                          : static_cast<size_t>(len);
}

// Null text (empty) is traced as empty: printf's %s takes no null pointer.
void TraceText(const char *what, const char *text, size_t n)
{
    if (TraceOn())
        TraceLog("%s: %.*s", what, static_cast<int>(n > 4096 ? 4096 : n),
                 text != nullptr ? text : "");
}

locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        throw std::bad_alloc();
    return loc;
}

// The parts of number text: optional white space, an optional sign, digits with an
// optional '.', an optional exponent ("1e+20", "2.5E-3"), optional white space; at
// least one digit.
struct NumberScan {
    bool negative = false;
    size_t digits_start = 0, digits_end = 0;  // the digits and the point between them
    int64_t ndigits = 0;                      // digits, the point not counted
    int64_t frac = 0;                         // digits after the point
    int64_t exponent = 0;                     // saturated far beyond any scale
};

// Reads the parts of n bytes of text.  kErrNone, or kErrAssignment for text that is
// not a number.
int ScanNumber(const char *text, size_t n, NumberScan *r)
{
    size_t i = 0;
    while (i < n && IsSpace(text[i]))
        ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        r->negative = text[i++] == '-';
    r->digits_start = i;
    bool dot = false;
    for (; i < n; ++i) {
        if (IsDigit(text[i])) {
            ++r->ndigits;
            r->frac += dot;
        } else if (text[i] == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    r->digits_end = i;
    if (r->ndigits == 0)
        return kErrAssignment;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg_exp = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            neg_exp = text[i++] == '-';
        const size_t exp_start = i;
        for (; i < n && IsDigit(text[i]); ++i) {
            if (r->exponent < 1000000000)
                r->exponent = r->exponent * 10 + (text[i] - '0');
        }
        if (i == exp_start)
            return kErrAssignment;
        if (neg_exp)
            r->exponent = -r->exponent;
    }
    while (i < n && IsSpace(text[i]))
        ++i;
    return i < n ? kErrAssignment : kErrNone;
}

// Number text (ScanNumber's grammar) to the sign and the magnitude of its integer
// part, no greater than the sign's limit, and whether nonzero digits stood below the
// point.  Returns kErrNone, kErrAssignment or kErrNumericRange.
int ParseInteger(const char *text, SQLLEN len, uint64_t pos_limit, uint64_t neg_limit,
                 bool *negative, uint64_t *magnitude, bool *fraction)
{
    NumberScan scan;
    const int code = ScanNumber(text, TextBytes(text, len), &scan);
    *negative = scan.negative;
    if (code != kErrNone)
        return code;
    // The digits before `point` (zeros past the last digit) are the integer part.
    const int64_t point = scan.ndigits - scan.frac + scan.exponent;
    const uint64_t limit = *negative ? neg_limit : pos_limit;
    uint64_t value = 0;
    bool range = true;
    *fraction = false;
    int64_t k = 0;
    for (size_t at = scan.digits_start; at < scan.digits_end; ++at) {
        if (text[at] == '.')
            continue;
        const unsigned d = static_cast<unsigned>(text[at] - '0');
        if (k++ >= point) {
            *fraction = *fraction || d != 0;
        } else if (value > limit / 10 || (value == limit / 10 && d > limit % 10)) {
            range = false;
        } else {
            value = value * 10 + d;
        }
    }
    // Zeros the exponent adds after the last digit; a zero value stays zero.
    for (; k < point && value != 0 && range; ++k) {
        if (value > limit / 10)
            range = false;
        else
            value *= 10;
    }
    if (!range)
        return kErrNumericRange;
    *magnitude = value;
    return kErrNone;
}

// The outcome of an integer parse: 01S07 when a fraction was dropped.
SQLRETURN IntegerParsed(bool fraction, int *err)
{
    if (fraction) {
        *err = kErrFractionalTruncation;
        return SQL_SUCCESS_WITH_INFO;
    }
    *err = kErrNone;
    return SQL_SUCCESS;
}

uint64_t Magnitude(int64_t v)
{
    return v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
}

// ---------------------------------------------------------------------------
// Decimal text to a scaled 128-bit mantissa

int DecimalDigits(u128 m)
{
    int n = 0;
    for (; m != 0; m /= 10)
        ++n;
    return n;
}

u128 Pow10(int n)
{
    u128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// 10^38: the first value with 39 digits, more than any NUMERIC holds.
const u128 kMantissaLimit = Pow10(38);

struct NumericResult {
    u128 mantissa = 0;
    bool negative = false;
    bool dropped = false;  // nonzero digits were rounded away
};

// Reads decimal text (grammar of CharToNumeric) and scales it to `scale`, rounding
// half away from zero.  Returns kErrNone, kErrAssignment or kErrNumericRange.
int ScaleDecimal(const char *text, size_t n, int scale, NumericResult *r)
{
    NumberScan scan;
    const int code = ScanNumber(text, n, &scan);
    r->negative = scan.negative;
    if (code != kErrNone)
        return code;
    const int64_t ndigits = scan.ndigits, frac = scan.frac, exponent = scan.exponent;

    // value = digits * 10^(exponent - frac); the mantissa is value * 10^scale.
    const int64_t shift = exponent - frac + scale;
    const int64_t keep = shift >= 0 ? ndigits : ndigits + shift;
    u128 m = 0;
    int round_digit = 0;
    int64_t j = 0;
    const u128 max = ~u128{0};
    for (size_t k = scan.digits_start; k < scan.digits_end; ++k) {
        if (text[k] == '.')
            continue;
        const unsigned d = static_cast<unsigned>(text[k] - '0');
        if (j < keep) {
            if (m > (max - d) / 10)
                return kErrNumericRange;
            m = m * 10 + d;
        } else {
            if (j == keep)
                round_digit = static_cast<int>(d);
            if (d != 0)
                r->dropped = true;
        }
        ++j;
    }
    if (round_digit >= 5) {
        if (m == max)
            return kErrNumericRange;
        ++m;
    }
    if (m != 0) {
        for (int64_t s = shift; s > 0; --s) {
            if (m > max / 10)
                return kErrNumericRange;
            m *= 10;
        }
    }
    r->mantissa = m;
    return kErrNone;
}

void StoreNumeric(const NumericResult &r, int scale, int precision, SQL_NUMERIC_STRUCT *out)
{
    out->precision = static_cast<SQLCHAR>(precision);
    out->scale = static_cast<SQLSCHAR>(scale);
    out->sign = (r.negative && r.mantissa != 0) ? 0 : 1;
    u128 m = r.mantissa;
    for (unsigned char &b : out->val) {
        b = static_cast<unsigned char>(m & 0xFF);
        m >>= 8;
    }
}

// Shared tail of the NUMERIC conversions.  With check_precision the mantissa is
// rounded to `precision` digits and its integer digits checked against it; else
// it must stay below 10^38.
SQLRETURN TextToNumeric(const char *text, size_t n, SQL_NUMERIC_STRUCT *out, int scale,
                        int precision, bool check_precision, int *err)
{
    NumericResult r;
    const int code = ScaleDecimal(text, n, scale, &r);
    if (code != kErrNone) {
        *err = code;
        return SQL_ERROR;
    }
    if (check_precision) {
        const int nd = DecimalDigits(r.mantissa);
        if (nd > precision) {
            const u128 unit = Pow10(nd - precision);
            const u128 rest = r.mantissa % unit;
            r.mantissa -= rest;
            if (rest != 0)
                r.dropped = true;
            if (rest >= unit - rest) {
                if (r.mantissa > ~u128{0} - unit) {
                    *err = kErrNumericRange;
                    return SQL_ERROR;
                }
                r.mantissa += unit;
            }
        }
        const int total = DecimalDigits(r.mantissa);
        const int integer_digits = r.mantissa == 0 ? 0 : total - scale;
        if (integer_digits > precision) {
            *err = kErrNumericRange;
            return SQL_ERROR;
        }
    } else if (r.mantissa >= kMantissaLimit) {
        *err = kErrNumericRange;
        return SQL_ERROR;
    }
    StoreNumeric(r, scale, precision, out);
    if (r.dropped) {
        *err = kErrFractionalTruncation;
        return SQL_SUCCESS_WITH_INFO;
    }
    *err = kErrNone;
    return SQL_SUCCESS;
}

// Runs a narrow parser on the UTF-8 form of wide text.
template <typename Parse>
SQLRETURN OnUtf8(const char *what, const SQLWCHAR *text, SQLLEN len, Parse parse)
{
    if (TraceOn())
        TraceLog("%s", what);
    char *utf8 = text != nullptr ? utf16_to_utf8_dupn(text, len) : nullptr;
    const SQLRETURN rc = parse(utf8, utf8 != nullptr ? static_cast<SQLLEN>(std::strlen(utf8)) : 0);
    s_free(utf8);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsers

// The signed parsers share this body; `what` names the caller in the trace.
static SQLRETURN ParseSigned(const char *what, const char *text, SQLLEN len, int64_t min,
                             int64_t max, int64_t *value, int *err)
{
    TraceText(what, text, TextBytes(text, len));
    bool negative, fraction;
    uint64_t magnitude;
    const uint64_t pos = max < 0 ? 0 : static_cast<uint64_t>(max);
    const uint64_t neg = min > 0 ? 0 : Magnitude(min);
    const int code = ParseInteger(text, len, pos, neg, &negative, &magnitude, &fraction);
    if (code != kErrNone) {
        *err = code;
        return SQL_ERROR;
    }
    // The magnitude of a negative number is at most 2^63 here.
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return IntegerParsed(fraction, err);
}

SQLRETURN CharToNumber(const char *text, SQLLEN len, int32_t min, int32_t max, int32_t *value,
                       int *err)
{
    int64_t v;
    const SQLRETURN rc = ParseSigned("CharToNumber", text, len, min, max, &v, err);
    if (rc != SQL_ERROR)
        *value = static_cast<int32_t>(v);
    return rc;
}

SQLRETURN CharToNumber64(const char *text, SQLLEN len, int64_t min, int64_t max,
                         int64_t *value, int *err)
{
    return ParseSigned("CharToNumber64", text, len, min, max, value, err);
}

SQLRETURN CharToNumberU64(const char *text, SQLLEN len, uint64_t max, uint64_t *value, int *err)
{
    TraceText("CharToNumber64", text, TextBytes(text, len));
    bool negative, fraction;
    uint64_t magnitude;
    const int code = ParseInteger(text, len, max, 0, &negative, &magnitude, &fraction);
    if (code != kErrNone) {
        *err = code;
        return SQL_ERROR;
    }
    *value = magnitude;
    return IntegerParsed(fraction, err);
}

SQLRETURN CharToDecimal(const char *text, SQLLEN len, double *value, int *err)
{
    const size_t n = TextBytes(text, len);
    TraceText("CharToDecimal", text, n);
    if (n > 512) {
        *err = kErrNumericRange;
        return SQL_ERROR;
    }
    char copy[513];
    size_t c = 0;
    for (size_t i = (n > 0 && text[0] == '$') ? 1 : 0; i < n; ++i) {
        if (text[i] != ',')
            copy[c++] = text[i];
    }
    copy[c] = '\0';
    // The server's own forms (no sign but '-', no leading space, in range) are read
    // by std::from_chars, several times cheaper; anything else by strtod_l, whose
    // leading spaces and '+', hexadecimal forms and range rules it keeps.
    const auto skipSpaces = [&](const char *at) {
        while (at < copy + c && IsSpace(*at))
            ++at;
        return at;
    };
    double v = 0;
    const std::from_chars_result fast = std::from_chars(copy, copy + c, v);
    const char *end = fast.ec == std::errc() ? skipSpaces(fast.ptr) : copy;
    errno = 0;
    if (fast.ec != std::errc() || end != copy + c) {
        char *stop = copy;
        v = strtod_l(copy, &stop, CLocale());
        end = skipSpaces(stop);
    }
    if (end != copy + c) {
        *err = kErrAssignment;
        return SQL_ERROR;
    }
    if (errno == ERANGE && std::isinf(v)) {
        *err = kErrNumericRange;
        return SQL_ERROR;
    }
    *value = v;
    *err = kErrNone;
    return SQL_SUCCESS;
}

SQLRETURN CharToNumeric(const char *text, SQLLEN len, SQL_NUMERIC_STRUCT *out, int scale,
                        int precision, int *err)
{
    const size_t n = TextBytes(text, len);
    TraceText("CharToNumeric", text, n);
    if (precision < 1 || precision > 38)
        precision = 38;
    return TextToNumeric(text, n, out, scale, precision, true, err);
}

SQLRETURN WCharToNumber(const SQLWCHAR *text, SQLLEN len, int32_t min, int32_t max,
                        int32_t *value, int *err)
{
    return OnUtf8("WCharToNumber", text, len, [&](const char *t, SQLLEN n) {
        return CharToNumber(t, n, min, max, value, err);
    });
}

SQLRETURN WCharToNumber64(const SQLWCHAR *text, SQLLEN len, int64_t min, int64_t max,
                          int64_t *value, int *err)
{
    return OnUtf8("WCharToNumber64", text, len, [&](const char *t, SQLLEN n) {
        return CharToNumber64(t, n, min, max, value, err);
    });
}

SQLRETURN WCharToNumberU64(const SQLWCHAR *text, SQLLEN len, uint64_t max, uint64_t *value,
                           int *err)
{
    return OnUtf8("WCharToNumber64", text, len, [&](const char *t, SQLLEN n) {
        return CharToNumberU64(t, n, max, value, err);
    });
}

SQLRETURN WCharToDecimal(const SQLWCHAR *text, SQLLEN len, double *value, int *err)
{
    return OnUtf8("WCharToDecimal", text, len, [&](const char *t, SQLLEN n) {
        return CharToDecimal(t, n, value, err);
    });
}

SQLRETURN WCharToNumeric(const SQLWCHAR *text, SQLLEN len, SQL_NUMERIC_STRUCT *out, int scale,
                         int precision, int *err)
{
    return OnUtf8("WCharToNumeric", text, len, [&](const char *t, SQLLEN n) {
        return CharToNumeric(t, n, out, scale, precision, err);
    });
}

// ---------------------------------------------------------------------------
// NUMERIC structures

namespace {

// A binary floating-point value through its shortest decimal form.
template <typename Real>
SQLRETURN RealToNumeric(Real x, SQL_NUMERIC_STRUCT *out, int scale, int precision, int *err)
{
    if (TraceOn())
        TraceLog("DoubleToNumeric: %e", static_cast<double>(x));
    if (!std::isfinite(x)) {
        *err = kErrNumericRange;
        return SQL_ERROR;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    return TextToNumeric(buf, static_cast<size_t>(res.ptr - buf), out, scale, precision, false,
                         err);
}

}  // namespace

SQLRETURN DoubleToNumeric(double x, SQL_NUMERIC_STRUCT *out, int scale, int precision, int *err)
{
    return RealToNumeric(x, out, scale, precision, err);
}

SQLRETURN FloatToNumeric(float x, SQL_NUMERIC_STRUCT *out, int scale, int precision, int *err)
{
    return RealToNumeric(x, out, scale, precision, err);
}

std::string NumericToText(const SQL_NUMERIC_STRUCT *num)
{
    u128 m = 0;
    for (int i = 15; i >= 0; --i)
        m = (m << 8) | num->val[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    const int scale = num->scale;
    const bool zero = digits == "0";
    if (scale < 0 && !zero) {
        digits.append(static_cast<size_t>(-scale), '0');
    } else if (scale > 0) {
        if (digits.size() <= static_cast<size_t>(scale))
            digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    }
    if (num->sign == 0 && !zero)
        digits.insert(digits.begin(), '-');
    return digits;
}

double NumericToDouble(void *dest, const SQL_NUMERIC_STRUCT *num, SQLLEN length)
{
    const std::string text = NumericToText(num);
    const double v = strtod_l(text.c_str(), nullptr, CLocale());
    if (dest != nullptr && length >= static_cast<SQLLEN>(sizeof v))
        std::memcpy(dest, &v, sizeof v);
    return v;
}

int FormatDouble(char *buf, size_t size, double x, int digits)
{
    if (size == 0)
        return -1;
    const auto res = std::to_chars(buf, buf + size - 1, x, std::chars_format::general, digits);
    if (res.ec != std::errc()) {
        buf[0] = '\0';
        return -1;
    }
    *res.ptr = '\0';
    return static_cast<int>(res.ptr - buf);
}

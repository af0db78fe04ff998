// Date, time and timestamp structures to C types, GUIDs, and date/time escapes.
#include "odbc/convert/conv_datetime.h"

#include <gtest/gtest.h>

#include <sqlucode.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

// Today's local date, read before and after an operation that takes it, so that a
// test running across midnight still finds a match.
struct Today {
    // Fields hold the full calendar year (for example 2024), the month 1 to 12 and the day of the
    // month, in the same form as the year, month and day of SQL_TIMESTAMP_STRUCT, so IsToday can
    // compare them field by field.
    int year, month, day;
};

// Reads the wall clock once and breaks it into local calendar fields with the reentrant
// localtime_r, so the result does not sit in the static buffer that localtime shares.
Today LocalToday()
{
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // struct tm counts years from 1900 and months from 0, so both are shifted: tm_year 124 and
    // tm_mon 0 give 2024 and 1.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

// True when the timestamp's date equals either reading; a conversion that began before midnight
// and ended after it may have used either day, so both are accepted. The time fields are not
// compared.
bool IsToday(const SQL_TIMESTAMP_STRUCT &ts, const Today &a, const Today &b)
{
    const auto same = [&ts](const Today &t) {
        return ts.year == t.year && ts.month == t.month && ts.day == t.day;
    };
    return same(a) || same(b);
}

// Each text target is tried with a buffer just large enough and then with one byte or unit less,
// which pins where the length check falls.
TEST(ConvertDate, Targets) {
    const SQL_DATE_STRUCT d{2001, 2, 3};
    char text[16];
    SQLLEN len = 0;
    int err = -1;
    // A buffer length of 11 holds the ten characters plus the terminator; len reports the ten
    // characters without it.
    EXPECT_EQ(ConvertDATE(&d, SQL_C_CHAR, text, 11, &len, &err), SQL_SUCCESS);
    EXPECT_STREQ(text, "2001-02-03");
    EXPECT_EQ(len, 10);
    // The buffer is filled with '#' so the failing call below can be seen to leave it unwritten
    // rather than holding a cut date.
    std::memset(text, '#', sizeof text);
    // Ten bytes leave no room for the terminator; unlike the binary target below, text too short
    // for the whole date is an error, not a truncation warning.
    EXPECT_EQ(ConvertDATE(&d, SQL_C_CHAR, text, 10, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrNumericRange);
    EXPECT_EQ(text[0], '#');

    SQLWCHAR wide[11];
    // Wide lengths are in bytes: 22 bytes are eleven SQLWCHAR units, ten characters and the
    // terminator, and len comes back as 20 bytes. With 21 bytes the terminator's unit does not fit
    // whole, so that call fails.
    EXPECT_EQ(ConvertDATE(&d, SQL_C_WCHAR, wide, 22, &len, &err), SQL_SUCCESS);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(wide[9], '3');
    EXPECT_EQ(wide[10], 0);
    EXPECT_EQ(ConvertDATE(&d, SQL_C_WCHAR, wide, 21, &len, &err), SQL_ERROR);

    SQL_DATE_STRUCT same{};
    // Structure targets ignore the buffer length (0 here) and report the structure's size: six
    // bytes for the three 16-bit fields of a date.
    EXPECT_EQ(ConvertDATE(&d, SQL_C_TYPE_DATE, &same, 0, &len, &err), SQL_SUCCESS);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(same.day, 3);
    SQL_TIMESTAMP_STRUCT ts;
    // 0xEE in every byte makes sure the time and fraction fields are written as zero and not left
    // over from before.
    std::memset(&ts, 0xEE, sizeof ts);
    EXPECT_EQ(ConvertDATE(&d, SQL_C_TIMESTAMP, &ts, 0, &len, &err), SQL_SUCCESS);
    // 16 is the size of SQL_TIMESTAMP_STRUCT: six 16-bit fields and a 32-bit fraction.
    EXPECT_EQ(len, 16);
    EXPECT_EQ(ts.year, 2001);
    EXPECT_EQ(ts.hour, 0);
    EXPECT_EQ(ts.fraction, 0u);

    unsigned char bin[8];
    // A binary target copies the raw structure bytes; with room for 4 of the 6 it copies the first
    // 4, warns with the truncation code and still reports the full 6 in len.
    EXPECT_EQ(ConvertDATE(&d, SQL_C_BINARY, bin, 4, &len, &err), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, kErrTruncated);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::memcmp(bin, &d, 4), 0);

    // A date has no time of day to give, so SQL_C_TIME is refused with the restricted-type code.
    EXPECT_EQ(ConvertDATE(&d, SQL_C_TIME, bin, 8, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrRestrictedType);
}

// Years outside the four-digit text form: a BC year cannot be written without its
// sign (it once printed as the magnitude, "0044"), a large year keeps its digits.
TEST(ConvertDate, YearsOutsideFourDigits) {
    char text[32];
    SQLLEN len = 0;
    int err = -1;
    // -44 stands for 44 BC, held as a negative year field; the text target refuses it with the
    // date overflow code, while the structure target below copies it as it is.
    const SQL_DATE_STRUCT bc{-44, 3, 15};
    EXPECT_EQ(ConvertDATE(&bc, SQL_C_CHAR, text, sizeof text, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrDateOverflow);
    SQL_DATE_STRUCT kept{};
    EXPECT_EQ(ConvertDATE(&bc, SQL_C_DATE, &kept, 0, &len, &err), SQL_SUCCESS);
    EXPECT_EQ(kept.year, -44);
    const SQL_TIMESTAMP_STRUCT bc_ts{-44, 3, 15, 1, 2, 3, 0};
    EXPECT_EQ(ConvertTIMESTAMP(&bc_ts, SQL_C_CHAR, text, sizeof text, &len, 0, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrDateOverflow);

    // A year above 9999 is printed with all its digits, so the text grows to 11 characters.
    const SQL_DATE_STRUCT big{12345, 1, 2};
    EXPECT_EQ(ConvertDATE(&big, SQL_C_CHAR, text, sizeof text, &len, &err), SQL_SUCCESS);
    EXPECT_STREQ(text, "12345-01-02");
    // Month and day are not range-checked here: 99 prints as it is and 200 comes out as 99, each
    // held to two digits, while the year 44 is padded to four digits.
    const SQL_DATE_STRUCT small{44, 99, 200};
    EXPECT_EQ(ConvertDATE(&small, SQL_C_CHAR, text, sizeof text, &len, &err), SQL_SUCCESS);
    EXPECT_STREQ(text, "0044-99-99");
}

// Same boundary pattern as dates: nine bytes fit hh:mm:ss and its terminator, eight do not; the
// wide form needs 18 bytes (nine units) and fails at 17.
TEST(ConvertTime, Targets) {
    const SQL_TIME_STRUCT t{4, 5, 6};
    char text[16];
    SQLLEN len = 0;
    int err = -1;
    EXPECT_EQ(ConvertTIME(&t, SQL_C_CHAR, text, 9, &len, &err), SQL_SUCCESS);
    EXPECT_STREQ(text, "04:05:06");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(ConvertTIME(&t, SQL_C_CHAR, text, 8, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrNumericRange);
    SQLWCHAR wide[9];
    EXPECT_EQ(ConvertTIME(&t, SQL_C_WCHAR, wide, 17, &len, &err), SQL_ERROR);
    EXPECT_EQ(ConvertTIME(&t, SQL_C_WCHAR, wide, 18, &len, &err), SQL_SUCCESS);

    // A time as a timestamp stands on today's date (not 0000-00-00).
    SQL_TIMESTAMP_STRUCT ts{};
    // The date is read on each side of the conversion, so the check below holds even when the call
    // straddles midnight.
    const Today before = LocalToday();
    EXPECT_EQ(ConvertTIME(&t, SQL_C_TYPE_TIMESTAMP, &ts, 0, &len, &err), SQL_SUCCESS);
    const Today after = LocalToday();
    EXPECT_TRUE(IsToday(ts, before, after));
    EXPECT_EQ(ts.hour, 4);
    EXPECT_EQ(ts.second, 6);
    EXPECT_EQ(ts.fraction, 0u);
    // The result is a full 16-byte timestamp structure, with fraction zero because a time
    // structure carries none.
    EXPECT_EQ(len, 16);

    // A time has no date to give, so a date target is refused with the restricted-type code.
    EXPECT_EQ(ConvertTIME(&t, SQL_C_DATE, &ts, 0, &len, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrRestrictedType);
}

// Each case gives the fraction in nanoseconds, the fraction digits asked for and the expected
// text. By the table, 0 digits drops the fraction; otherwise at least the asked digits are
// printed, more when needed to keep every nonzero digit (123456789 with 3 shows all nine), and
// never more than nine (12 asked for 1 ns gives nine).
TEST(ConvertTimestamp, TextWithFraction) {
    static const struct {
        SQLUINTEGER fraction;
        int digits;
        const char *text;
    } kCases[] = {
        {0, 0, "2001-02-03 04:05:06"},
        {120000000, 0, "2001-02-03 04:05:06"},
        {120000000, 3, "2001-02-03 04:05:06.120"},
        {120000000, 6, "2001-02-03 04:05:06.120000"},
        {500000000, 3, "2001-02-03 04:05:06.500"},
        {500000000, 1, "2001-02-03 04:05:06.5"},
        {123456789, 3, "2001-02-03 04:05:06.123456789"},
        {0, 2, "2001-02-03 04:05:06.00"},
        {1, 12, "2001-02-03 04:05:06.000000001"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        const SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, c.fraction};
        char text[40];
        SQLLEN len = 0;
        int err = -1;
        // sizeof text is 40 bytes, more than the longest case of 29 characters, so every call is
        // expected to succeed.
        EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_CHAR, text, sizeof text, &len, c.digits, &err),
                  SQL_SUCCESS);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(len, static_cast<SQLLEN>(std::strlen(c.text)));
    }
}

TEST(ConvertTimestamp, OtherTargets) {
    const SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, 7};
    SQLLEN len = 0;
    int err = -1;
    char text[11];
    // Eleven bytes cannot hold the 19 characters of date and time, so this is an error, as for
    // dates.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_CHAR, text, sizeof text, &len, 0, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrNumericRange);
    char cut[21];
    err = -1;
    // With 21 bytes and nine digits asked, the 29-character text (19, the point, 9 digits) is cut
    // after 20 characters; the seconds stay whole, so it is only a truncation warning, and len
    // still gives the full 29.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_CHAR, cut, sizeof cut, &len, 9, &err), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(cut, "2001-02-03 04:05:06.");
    EXPECT_EQ(len, 29);
    SQLWCHAR wide[32];
    err = -1;  // a truncation code left in err keeps the result at SQL_SUCCESS_WITH_INFO
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_WCHAR, wide, sizeof wide, &len, 0, &err), SQL_SUCCESS);
    // 38 bytes: the 19 characters with no fraction digits, since 0 digits were asked, as 16-bit
    // units.
    EXPECT_EQ(len, 38);

    unsigned char bin[16];
    // The binary target copies the structure's 16 bytes as they lie in memory.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_BINARY, bin, 16, &len, 0, &err), SQL_SUCCESS);
    EXPECT_EQ(std::memcmp(bin, &ts, 16), 0);
    std::memset(bin, 0xEE, sizeof bin);
    err = -1;
    // With 8 bytes of room only the first 8 are copied, the byte after them stays 0xEE, and len
    // reports the 16 the whole structure needs.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_BINARY, bin, 8, &len, 0, &err), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::memcmp(bin, &ts, 8), 0);
    EXPECT_EQ(bin[8], 0xEE);
    EXPECT_EQ(len, 16);

    // A date or time that drops part of the timestamp is written with 01S07.
    SQL_DATE_STRUCT d{};
    // err is reset to 0 before each call expected to warn, so the check sees the code this call
    // sets.
    err = 0;
    // The timestamp's time 04:05:06 is dropped by a date target, so the date is written and the
    // call warns with the fractional truncation code.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_TYPE_DATE, &d, 0, &len, 0, &err), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, kErrFractionalTruncation);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(len, 6);
    SQL_TIME_STRUCT t{};
    err = 0;
    // Into a time, the date and the 7 ns fraction are dropped, and the same warning follows.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_TIME, &t, 0, &len, 0, &err), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, kErrFractionalTruncation);
    EXPECT_EQ(t.minute, 5);
    // A timestamp at midnight loses nothing as a date and one with a zero fraction loses nothing
    // as a time, so both succeed and err stays 0.
    const SQL_TIMESTAMP_STRUCT midnight{2001, 2, 3, 0, 0, 0, 0}, whole{2001, 2, 3, 4, 5, 6, 0};
    err = 0;
    EXPECT_EQ(ConvertTIMESTAMP(&midnight, SQL_C_DATE, &d, 0, &len, 0, &err), SQL_SUCCESS);
    EXPECT_EQ(ConvertTIMESTAMP(&whole, SQL_C_TYPE_TIME, &t, 0, &len, 0, &err), SQL_SUCCESS);
    EXPECT_EQ(err, 0);
    SQL_TIMESTAMP_STRUCT copy{};
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_TIMESTAMP, &copy, 0, &len, 0, &err), SQL_SUCCESS);
    EXPECT_EQ(copy.fraction, 7u);
    // An integer target is refused for a timestamp with the restricted-type code.
    EXPECT_EQ(ConvertTIMESTAMP(&ts, SQL_C_LONG, &copy, 0, &len, 0, &err), SQL_ERROR);
    EXPECT_EQ(err, kErrRestrictedType);
}

// The server's text of a date/time value into the structures: ISO text with its
// fraction (nanoseconds as the digits say) and zone (dropped); a BC year negative;
// infinite values and years beyond 32767 22008; other text 22007; and what the
// structure cannot keep (a time of day into a date, a fraction into a time) 01S07.
TEST(DateTimeText, Structures) {
    // err is 0 for a clean result, the fractional truncation code for a warning, or the error
    // code; the fields after it default to 0, so error cases name only text, kind and code.
    struct Case {
        const char *text;
        int kind;
        int err;  // 0, kErrFractionalTruncation, or the error
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        // ns is the fraction in nanoseconds, each digit scaled by its place: ".25" becomes
        // 250000000, ".000123" becomes 123000.
        uint32_t ns = 0;
    } cases[] = {
        {"2006-01-02 03:04:05.25", SQL_TYPE_TIMESTAMP, 0, 2006, 1, 2, 3, 4, 5, 250000000},
        {"2006-01-02 03:04:05", SQL_TYPE_TIMESTAMP, 0, 2006, 1, 2, 3, 4, 5, 0},
        {"2006-01-02 03:04:05.000123", SQL_TYPE_TIMESTAMP, 0, 2006, 1, 2, 3, 4, 5, 123000},
        {"2006-01-02 03:04:05.123456789", SQL_TYPE_TIMESTAMP, 0, 2006, 1, 2, 3, 4, 5, 123456789},
        {"2006-01-02 03:04:05+02", SQL_TYPE_TIMESTAMP, 0, 2006, 1, 2, 3, 4, 5, 0},
        {"2006-01-02 03:04:05.5-05:30", SQL_TYPE_TIMESTAMP, 0, 2006, 1, 2, 3, 4, 5, 500000000},
        {"1999-12-31 23:59:60.1+05:30:15", SQL_TYPE_TIMESTAMP, 0, 1999, 12, 31, 23, 59, 60, 100000000},
        {"0044-03-15 12:00:00 BC", SQL_TYPE_TIMESTAMP, 0, -44, 3, 15, 12, 0, 0, 0},
        {"0001-01-01 00:00:00+00 BC", SQL_TYPE_TIMESTAMP, 0, -1, 1, 1, 0, 0, 0, 0},
        {"10000-01-01 00:00:00", SQL_TYPE_TIMESTAMP, 0, 10000, 1, 1, 0, 0, 0, 0},
        {"2006-01-02", SQL_TYPE_DATE, 0, 2006, 1, 2},
        {"0044-03-15 BC", SQL_TYPE_DATE, 0, -44, 3, 15},
        {"32767-12-31", SQL_TYPE_DATE, 0, 32767, 12, 31},
        {"04:05:06", SQL_TYPE_TIME, 0, 0, 0, 0, 4, 5, 6},
        {"04:05:06.789", SQL_TYPE_TIME, kErrFractionalTruncation, 0, 0, 0, 4, 5, 6},
        {"13:14:15.678+02", SQL_TYPE_TIME, kErrFractionalTruncation, 0, 0, 0, 13, 14, 15},
        {"infinity", SQL_TYPE_TIMESTAMP, kErrDateOverflow},
        {"-infinity", SQL_TYPE_DATE, kErrDateOverflow},
        {"32768-01-01", SQL_TYPE_DATE, kErrDateOverflow},
        {"5874897-12-31", SQL_TYPE_DATE, kErrDateOverflow},
        {"2006-01-02 03:04:05.1234567891", SQL_TYPE_TIMESTAMP, kErrDatetimeFormat},
        {"2006-01-02 03:04:05.", SQL_TYPE_TIMESTAMP, kErrDatetimeFormat},
        {"2006-13-02 03:04:05", SQL_TYPE_TIMESTAMP, kErrDatetimeFormat},
        {"2006-01-02T03:04:05", SQL_TYPE_TIMESTAMP, kErrDatetimeFormat},
        {"02/01/2006", SQL_TYPE_DATE, kErrDatetimeFormat},
        {"2024-2-29", SQL_TYPE_DATE, kErrDatetimeFormat},
        {"2024-00-10", SQL_TYPE_DATE, kErrDatetimeFormat},
        {"13:14", SQL_TYPE_TIME, kErrDatetimeFormat},
        {"13:14:15 x", SQL_TYPE_TIME, kErrDatetimeFormat},
        {"13:14:15 BC", SQL_TYPE_TIME, kErrDatetimeFormat},
        {"", SQL_TYPE_TIMESTAMP, kErrDatetimeFormat},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The text's length is passed explicitly rather than SQL_NTS.
        const SQLLEN n = static_cast<SQLLEN>(std::strlen(c.text));
        // The C target follows the SQL kind: a date into a date structure, a time into a time
        // structure, anything else into a timestamp structure.
        const int16_t target = c.kind == SQL_TYPE_DATE   ? SQL_C_TYPE_DATE
                               : c.kind == SQL_TYPE_TIME ? SQL_C_TYPE_TIME
                                                         : SQL_C_TYPE_TIMESTAMP;
        unsigned char buf[16];
        // Filled with 0xEE so a failed conversion can be seen to leave the buffer's first byte
        // unwritten.
        std::memset(buf, 0xEE, sizeof buf);
        SQLLEN len = 0;
        int err = 0;
        // Buffer length 0, as structure targets take no length.
        const SQLRETURN rc = ConvertDateTimeText(c.text, n, c.kind, target, buf, 0, &len, &err);
        EXPECT_EQ(err, c.err);
        // Any code other than none or the truncation warning is a hard error: the result is
        // SQL_ERROR, nothing is written, and no fields are checked.
        if (c.err != 0 && c.err != kErrFractionalTruncation) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(buf[0], 0xEE);
            continue;
        }
        // A warning gives SQL_SUCCESS_WITH_INFO with the value still written: "04:05:06.789" into
        // a time keeps 04:05:06 and drops .789.
        EXPECT_EQ(rc, c.err == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
        if (target == SQL_C_TYPE_TIMESTAMP) {
            SQL_TIMESTAMP_STRUCT ts;
            // The fields are copied out of the byte buffer rather than read through a cast
            // pointer, so the check does not depend on the buffer's alignment.
            std::memcpy(&ts, buf, sizeof ts);
            EXPECT_EQ(ts.year, c.y);
            EXPECT_EQ(ts.month, c.mo);
            EXPECT_EQ(ts.day, c.d);
            EXPECT_EQ(ts.hour, c.h);
            EXPECT_EQ(ts.minute, c.mi);
            EXPECT_EQ(ts.second, c.s);
            EXPECT_EQ(ts.fraction, c.ns);
        } else if (target == SQL_C_TYPE_DATE) {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, buf, sizeof d);
            EXPECT_EQ(d.year, c.y);
            EXPECT_EQ(d.month, c.mo);
            EXPECT_EQ(d.day, c.d);
        } else {
            SQL_TIME_STRUCT t;
            std::memcpy(&t, buf, sizeof t);
            EXPECT_EQ(t.hour, c.h);
            EXPECT_EQ(t.minute, c.mi);
            EXPECT_EQ(t.second, c.s);
        }
    }
}

// The same values as text: the server's text as it stands (a time keeps its
// fraction and zone); a date whole or 22003, a time or a timestamp cut after its
// seconds at the earliest, else 22003; binary targets the text's bytes; other targets 07006.
// A time read as a timestamp keeps its fraction, on today's date.
TEST(DateTimeText, TextAndOtherTargets) {
    // B is the destination length in bytes, rc and err the expected results, and out the expected
    // text, or the expected bytes for a binary target. By the cases, "2001-02-03 04:05:06" needs
    // 20 bytes with its terminator, so 19 fails, while 20 bytes for ".5" keep the seconds whole
    // and only warn.
    struct Case {
        const char *text;
        int kind;
        int16_t cType;
        SQLLEN B;
        SQLRETURN rc;
        int err;
        const char *out;
    } cases[] = {
        {"infinity", SQL_TYPE_DATE, SQL_C_CHAR, 16, SQL_SUCCESS, 0, "infinity"},
        {"0044-03-15 BC", SQL_TYPE_DATE, SQL_C_CHAR, 14, SQL_SUCCESS, 0, "0044-03-15 BC"},
        {"0044-03-15 BC", SQL_TYPE_DATE, SQL_C_CHAR, 13, SQL_ERROR, kErrNumericRange, ""},
        {"04:05:06.789", SQL_TYPE_TIME, SQL_C_CHAR, 13, SQL_SUCCESS, 0, "04:05:06.789"},
        {"04:05:06.789", SQL_TYPE_TIME, SQL_C_CHAR, 9, SQL_SUCCESS_WITH_INFO, kErrTruncated, "04:05:06"},
        {"04:05:06.789", SQL_TYPE_TIME, SQL_C_CHAR, 8, SQL_ERROR, kErrNumericRange, ""},
        {"2001-02-03 04:05:06", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 11, SQL_ERROR, kErrNumericRange, ""},
        {"2001-02-03 04:05:06", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 19, SQL_ERROR, kErrNumericRange, ""},
        {"2001-02-03 04:05:06.5", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 20, SQL_SUCCESS_WITH_INFO,
         kErrTruncated, "2001-02-03 04:05:06"},
        {"0044-03-15 04:05:06 BC", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 21, SQL_SUCCESS_WITH_INFO,
         kErrTruncated, "0044-03-15 04:05:06 "},
        {"infinity", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 8, SQL_ERROR, kErrNumericRange, ""},
        {"-infinity", SQL_TYPE_TIMESTAMP, SQL_C_BINARY, 16, SQL_SUCCESS, 0, "-infinity"},
        {"2001-02-03", SQL_TYPE_DATE, SQL_C_BINARY, 4, SQL_SUCCESS_WITH_INFO, kErrTruncated, "2001"},
        {"2001-02-03", SQL_TYPE_DATE, SQL_C_SLONG, 4, SQL_ERROR, kErrRestrictedType, ""},
        {"04:05:06", SQL_TYPE_TIME, SQL_C_TYPE_DATE, 6, SQL_ERROR, kErrRestrictedType, ""},
        {"2001-02-03", SQL_TYPE_DATE, SQL_C_TYPE_TIME, 6, SQL_ERROR, kErrRestrictedType, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " as " << c.cType << " in " << c.B);
        char buf[32];
        // The buffer is zeroed so strlen can find where written text ends.
        std::memset(buf, 0, sizeof buf);
        SQLLEN len = 0;
        int err = 0;
        EXPECT_EQ(ConvertDateTimeText(c.text, static_cast<SQLLEN>(std::strlen(c.text)), c.kind,
                                      c.cType, buf, c.B, &len, &err),
                  c.rc);
        EXPECT_EQ(err, c.err);
        if (c.rc != SQL_ERROR) {
            // Binary output carries no terminator, so its length is taken from the expected bytes;
            // text output is measured up to its terminator.
            EXPECT_EQ(std::string(buf, c.cType == SQL_C_BINARY ? std::strlen(c.out) : std::strlen(buf)), c.out);
            // len reports the length of the server's whole text, not what fit: 21 for "2001-02-03
            // 04:05:06.5" even when only 19 characters were written.
            EXPECT_EQ(len, static_cast<SQLLEN>(std::strlen(c.text)));
        }
    }
    // Wide text: the same characters as UTF-16.
    SQLWCHAR wide[16];
    SQLLEN len = 0;
    int err = 0;
    // sizeof wide is 32 bytes; the eight characters become eight 16-bit units, so len is 16 bytes
    // and the ninth unit is the terminator.
    EXPECT_EQ(ConvertDateTimeText("infinity", 8, SQL_TYPE_DATE, SQL_C_WCHAR, wide, sizeof wide, &len,
                                  &err), SQL_SUCCESS);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(wide[0], 'i');
    EXPECT_EQ(wide[8], 0);
    // A time into a timestamp: today, with the fraction.
    const Today before = LocalToday();
    SQL_TIMESTAMP_STRUCT ts{};
    // The zone "+02" is dropped and the ".5" kept as 500000000 ns, on a date read before and after
    // the call.
    EXPECT_EQ(ConvertDateTimeText("04:05:06.5+02", 13, SQL_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, &ts, 0,
                                  &len, &err), SQL_SUCCESS);
    EXPECT_TRUE(IsToday(ts, before, LocalToday()));
    EXPECT_EQ(ts.hour, 4);
    EXPECT_EQ(ts.fraction, 500000000u);
    EXPECT_EQ(len, 16);
    // DateTimeKindOf maps the older date/time type codes to their SQL_TYPE_ forms and gives 0 for
    // a type that is neither.
    EXPECT_EQ(DateTimeKindOf(SQL_TIMESTAMP), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(DateTimeKindOf(SQL_TIME), SQL_TYPE_TIME);
    EXPECT_EQ(DateTimeKindOf(SQL_VARCHAR), 0);
}

// Each text is read with SQL_NTS, so its own terminator ends it. The failures carry separate
// codes: a wrong length, a separator other than '-', and a character that is not a hex digit.
TEST(Guid, TextAndStructure) {
    static const struct {
        const char *text;
        int err;
    } kCases[] = {
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", kErrNone},
        {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", kErrNone},
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F", kErrLengthMismatch},
        {"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", kErrLengthMismatch},
        {"0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9", kErrAssignment},
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8G9", kErrCastValue},  // once read as 0
        {"0A1B2C3D-4E5F-6071-82 3-A4B5C6D7E8F9", kErrCastValue},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        SQLGUID g;
        // 0xEE in every byte shows that a failed parse leaves the structure unwritten; Data2 is
        // then checked as 0xEEEE.
        std::memset(&g, 0xEE, sizeof g);
        int err = -1;
        EXPECT_EQ(CharToGuid(c.text, SQL_NTS, &g, &err),
                  c.err == kErrNone ? SQL_SUCCESS : SQL_ERROR);
        EXPECT_EQ(err, c.err);
        if (c.err != kErrNone) {
            EXPECT_EQ(g.Data2, 0xEEEE);
            continue;
        }
        // Data1, Data2 and Data3 take the first three groups as numbers, while Data4 takes the
        // sixteen hex digits of the last two groups as eight bytes in text order.
        EXPECT_EQ(g.Data1, 0x0A1B2C3Du);
        EXPECT_EQ(g.Data2, 0x4E5F);
        EXPECT_EQ(g.Data3, 0x6071);
        const unsigned char d4[8] = {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};
        EXPECT_EQ(std::memcmp(g.Data4, d4, 8), 0);
        char out[37];
        // The '#' just past the 36 characters checks that GuidToChar writes exactly 36 and no
        // terminator.
        out[36] = '#';
        GuidToChar(out, &g);
        EXPECT_EQ(out[36], '#');
        // Lowercase input comes back uppercase, so both spellings print the same text.
        EXPECT_EQ(std::string(out, 36), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    }
}

// Escapes to structures.  The function writes only its destination and reports
// the storage type it wrote: the storage type of a row-buffer column is its
// caller's (a column of many rows was once retyped because of one row's text).
TEST(DateTimeEscape, Structures) {
    // target is the SQL type asked for, 0 to take the one the escape names; stored is the storage
    // code the call must return. By the table, parts the escape leaves out are zero, and fraction
    // digits past nine are dropped.
    static const struct {
        const char *text;
        int target;
        uint32_t stored;
        SQL_TIMESTAMP_STRUCT expect;
    } kCases[] = {
        {"{d '2001-02-03'}", 0, kStoreDate, {2001, 2, 3, 0, 0, 0, 0}},
        {"{d '2001/02/03'}", SQL_TYPE_DATE, kStoreDate, {2001, 2, 3, 0, 0, 0, 0}},
        {"{ts '2001-02-03 04:05:06'}", 0, kStoreTimestamp, {2001, 2, 3, 4, 5, 6, 0}},
        {"{ts '2001-02-03 04:05:06.5'}", 0, kStoreTimestamp, {2001, 2, 3, 4, 5, 6, 500000000}},
        {"{ts '2001-02-03 04:05:06.123'}", SQL_TIMESTAMP, kStoreTimestamp,
         {2001, 2, 3, 4, 5, 6, 123000000}},
        {"{ts '2001-02-03 04:05:06.1234567891'}", 0, kStoreTimestamp,
         {2001, 2, 3, 4, 5, 6, 123456789}},
        {"{ts '2001-02-03 04:05:06'}", SQL_DATE, kStoreDate, {2001, 2, 3, 0, 0, 0, 0}},
        {"{ts '2001-02-03 04:05:06'}", SQL_TYPE_TIME, kStoreTime, {0, 0, 0, 4, 5, 6, 0}},
        {"{t '04:05'}", SQL_TIME, kStoreTime, {0, 0, 0, 4, 5, 0, 0}},
        {"{t '04:05:06'}", 0, kStoreTime, {0, 0, 0, 4, 5, 6, 0}},
        {"{d '2001-02-03'}", SQL_TYPE_TIMESTAMP, kStoreTimestamp, {2001, 2, 3, 0, 0, 0, 0}},
        {"{d '2001'}", 0, kStoreDate, {2001, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        unsigned char dest[40];
        std::memset(dest, 0xEE, sizeof dest);
        const auto len = static_cast<SQLLEN>(std::strlen(c.text));
        // dest is 40 bytes, more than any structure, so the 0xEE byte right after the written
        // structure shows how many bytes were written.
        EXPECT_EQ(CharToDateTime(dest, sizeof dest, c.text, len, c.target), c.stored);
        const auto &e = c.expect;
        // A date or a time structure is six bytes, so the seventh byte must still be 0xEE.
        if (c.stored == kStoreDate) {
            const SQL_DATE_STRUCT d{e.year, e.month, e.day};
            EXPECT_EQ(std::memcmp(dest, &d, 6), 0);
            EXPECT_EQ(dest[6], 0xEE);
        } else if (c.stored == kStoreTime) {
            const SQL_TIME_STRUCT t{e.hour, e.minute, e.second};
            EXPECT_EQ(std::memcmp(dest, &t, 6), 0);
            EXPECT_EQ(dest[6], 0xEE);
        } else {
            SQL_TIMESTAMP_STRUCT ts;
            std::memcpy(&ts, dest, sizeof ts);
            EXPECT_EQ(ts.year, e.year);
            EXPECT_EQ(ts.month, e.month);
            EXPECT_EQ(ts.day, e.day);
            EXPECT_EQ(ts.hour, e.hour);
            EXPECT_EQ(ts.minute, e.minute);
            EXPECT_EQ(ts.second, e.second);
            EXPECT_EQ(ts.fraction, e.fraction);
            // A timestamp structure is 16 bytes, so byte 16 must be untouched.
            EXPECT_EQ(dest[16], 0xEE);
        }
    }
}

// Text that is not read as an escape is copied as it stands and reported as such.
TEST(DateTimeEscape, TextKept) {
    // dest_size is the destination's byte count; every case must come back as kStoreNone with its
    // text copied.
    static const struct {
        const char *text;
        int target;
        SQLLEN dest_size;
    } kCases[] = {
        {"hello", SQL_DATE, 40},
        {"{d '2001-02-03'}", SQL_C_CHAR, 40},
        {"{d '2001-02-03'}", 12, 40},
        {"{ts '2001-02-03 04:05:06'}", SQL_TYPE_TIMESTAMP, 12},  // no room for the structure
        {"{d '-0044-03-15'}", 0, 40},                            // BC: the server reads it
        {"{d '99999-03-15'}", 0, 40},                            // beyond the year field
        {"{t '04:70000:00'}", 0, 40},
        {"2001-02-03", SQL_DATE, 40},
        {"", 0, 40},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        // The destination is filled with 0xEE to find where the copy ends.
        std::vector<unsigned char> dest(static_cast<size_t>(c.dest_size), 0xEE);
        const auto len = static_cast<SQLLEN>(std::strlen(c.text));
        EXPECT_EQ(CharToDateTime(dest.data(), c.dest_size, c.text, len, c.target), kStoreNone);
        // At most dest_size bytes are copied: the 26-character ts escape into 12 bytes copies its
        // first 12. No terminator is expected after a shorter copy, since the next byte must still
        // be 0xEE.
        const size_t copied = static_cast<size_t>(len < c.dest_size ? len : c.dest_size);
        EXPECT_EQ(std::memcmp(dest.data(), c.text, copied), 0);
        if (copied < dest.size()) {
            EXPECT_EQ(dest[copied], 0xEE);
        }
    }
}

TEST(DateTimeEscape, TimeIntoTimestampTakesToday) {
    SQL_TIMESTAMP_STRUCT ts{};
    const char *text = "{t '23:59:58'}";
    const Today before = LocalToday();
    // SQL_NTS makes the function find the end at the terminator. 23:59:58 lies close to midnight,
    // so the date is read on both sides of the call.
    EXPECT_EQ(CharToDateTime(&ts, sizeof ts, text, SQL_NTS, SQL_TYPE_TIMESTAMP), kStoreTimestamp);
    const Today after = LocalToday();
    EXPECT_TRUE(IsToday(ts, before, after));
    EXPECT_EQ(ts.hour, 23);
    EXPECT_EQ(ts.second, 58);
}

// Wide escapes: the length counts 16-bit units (it was once taken as bytes, which
// read twice the text); text that is not converted is copied as UTF-16.
TEST(DateTimeEscape, WideText) {
    const std::u16string src = u"{d '2001-02-03'}";
    // The units are copied from the u16string without its terminator, so the function must stop at
    // the given count of units.
    std::vector<SQLWCHAR> units(src.begin(), src.end());  // exactly the text, no terminator
    SQL_DATE_STRUCT d{};
    EXPECT_EQ(WCharToDateTime(&d, sizeof d, units.data(), static_cast<SQLLEN>(units.size()), 0),
              kStoreDate);
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 3);

    const std::u16string hello = u"h\u00e9llo";
    std::vector<SQLWCHAR> hu(hello.begin(), hello.end());
    std::vector<unsigned char> dest(20, 0xEE);
    EXPECT_EQ(WCharToDateTime(dest.data(), 20, hu.data(), static_cast<SQLLEN>(hu.size()),
                              SQL_DATE),
              kStoreNone);
    EXPECT_EQ(std::memcmp(dest.data(), hu.data(), 10), 0);
    EXPECT_EQ(dest[10], 0xEE);
    // A short destination takes whole units only.
    std::vector<unsigned char> small(5, 0xEE);
    // Five bytes hold two whole units (4 bytes); the fifth byte is left untouched rather than
    // taking half a unit.
    EXPECT_EQ(WCharToDateTime(small.data(), 5, hu.data(), static_cast<SQLLEN>(hu.size()),
                              SQL_DATE),
              kStoreNone);
    EXPECT_EQ(std::memcmp(small.data(), hu.data(), 4), 0);
    EXPECT_EQ(small[4], 0xEE);
}

}  // namespace

// Lookups of the driver error table: rows, shared SQLSTATEs, gaps and codes out of range.
#include "util/error_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ErrorTable, RowsAsQuoted) {
    // Each row pairs a code with its expected SQLSTATE and message. Two codes share 01004 and
    // several share S1000, so the lookups must go by code, not by state.
    static const struct {
        int code;
        const char *state;
        const char *message;
    } kCases[] = {
        {kErrNotSupported, "IM001", "Driver does not support this function"},
        {kErrGeneral, "S1000", "General error"},
        {kErrMemory, "S1001", "Memory allocation failure"},
        {kErrTruncated, "01004", "Data was truncated"},
        {kErrStringTruncated, "01004", "String data, right truncated"},
        {kErrOnlyDdlDml, "S1000", "Only DDL and DML command can be executed"},
        {kErrSequence, "S1010", "Function sequence error"},
        {kErrOptionChanged, "01S02", "Option Value Changed"},
        {kErrConnectionBusy, "IM921", "Connection is busy with results for another hstmt."},
        {kErrHandleLimit, "S1014", "Limit on the number of handles exceeded"},
        {kErrDtcEnlist, "IM932", "Enlistment in DTC transaction failed "},
        {kErrFailoverAborted, "IM501", "Failover aborted."},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(ErrorCodeDefined(c.code));
        EXPECT_STREQ(ErrorSqlState(c.code), c.state);
        EXPECT_EQ(ErrorMessage(c.code), c.message);
    }
}

// Codes without a row (success, gaps, out of range, negative) never give an empty
// SQLSTATE: they read as S1000 with the undefined-code text.
TEST(ErrorTable, CodesWithoutRowAreUndefined) {
    // Zero, a negative value and codes for which the table holds no row; each must fall back to
    // the undefined-code answers.
    const int kCodes[] = {0, 78, 154, 159, 168, 169, 173, 182, 185, 500, -1};
    for (int code : kCodes) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(ErrorCodeDefined(code));
        EXPECT_EQ(ErrorRow(code), nullptr);
        EXPECT_STREQ(ErrorSqlState(code), "S1000");
        // The fallback text embeds the decimal code, so -1 gives "Undefined errorcode (-1)."
        // followed by a newline and the install hint.
        EXPECT_EQ(ErrorMessage(code), "Undefined errorcode (" + std::to_string(code) +
                                          ").\nPlease install a newer client.");
    }
}

TEST(ErrorTable, EveryRowIsWellFormed) {
    int rows = 0;
    // Walks every code from 1 to kErrTableLast. Each row found must carry that same code, a
    // five-character SQLSTATE and a non-empty message.
    for (int code = 1; code <= kErrTableLast; ++code) {
        const DriverErrorRow *row = ErrorRow(code);
        if (row == nullptr) continue;
        ++rows;
        EXPECT_EQ(row->code, code);
        EXPECT_EQ(std::strlen(row->sqlstate), 5u) << code;
        EXPECT_GT(std::strlen(row->message), 0u) << code;
    }
    // Pins the number of defined rows, so adding or removing a row must also update this count.
    EXPECT_EQ(rows, 166);
}

}  // namespace

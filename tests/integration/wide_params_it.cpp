// Wide parameter values (SQL_C_WCHAR) through unixODBC, on either deliverable and after
// a connect of either width: what the server stores is the characters bound.
//  1. Bound as Qt's QODBC binds a string once it takes the driver for a Unicode one
//     (SQL_WVARCHAR, the length in bytes), as a terminated text (SQL_NTS), through
//     SQL_C_DEFAULT for a wide SQL type, at execution time in pieces (a surrogate pair
//     split between two of them, or pieces of 3 bytes that split units), and as a
//     parameter array with a NULL among its sets:
//     characters beyond ASCII and beyond the BMP, quotes and backslashes are stored as
//     they are.  The narrow deliverable, and a narrow connect of the wide one, send
//     them in the client charset (the ANSI code page, UTF-8 here; the code pages that
//     lack a character are narrow_app_it.cpp's); a wide connect sends UTF-8.
//  2. A lone surrogate is no character in any charset: its value is refused with 22018
//     naming the parameter and its set, and nothing of the execution is sent, in an
//     array and at execution time too.  So is a value of an odd number of bytes
//     (HY090), never cut to the units before its last byte.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

// UTF-8 test text as UTF-16 units (the test's own texts are well formed).
std::u16string Utf16Of(const std::string &utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

// The server's text of hexadecimal UTF-8 bytes: SQL text in ASCII whatever the width.
std::string Utf8Literal(const std::string &utf8) {
    std::string hex;
    char pair[3];
    for (unsigned char b : utf8) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return "convert_from(decode('" + hex + "', 'hex'), 'UTF8')";
}

const std::string kText = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 it's \\ \xE8\xA1\xA8";  // café € 😀 it's \ 表
const std::string kOther = "\xD0\x96\xC3\xB1 ' \xF0\x9F\x8E\x89";                              // Жñ ' 🎉

class WideParams : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth>> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        const auto &[d, width] = GetParam();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(d.dsn, width));
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_));
        ExecuteOn(session_.dbc(), "create temporary table qv_wide_params (k int, v text)");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    SQLRETURN Exec(const std::string &sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
    }
    std::string Scalar(const std::string &sql) { return QueryScalar(session_.dbc(), sql); }
    // Whether row k holds exactly `utf8` (or NULL for null).
    std::string Holds(int k, const char *utf8) {
        const std::string condition = utf8 == nullptr ? "v is null" : "v = " + Utf8Literal(utf8);
        return Scalar("select count(*) from qv_wide_params where k = " + std::to_string(k) + " and " + condition);
    }
    // Binds parameter 1 as the integer key.
    void BindKey(SQLINTEGER *key) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                                             0, 0, key, 0, nullptr));
    }

    static constexpr SQLULEN kSets = 3;
    static constexpr size_t kSlot = 32;
    // A column-wise array of kSets sets: the keys, and the values as Qt binds a string
    // (SQL_WVARCHAR), with the statuses and the processed count.
    void BindArray(SQLINTEGER *keys, SQLWCHAR (*values)[kSlot], SQLLEN *lengths, SQLUSMALLINT *statuses,
                   SQLULEN *processed) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                                             0, keys, 0, nullptr));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                                             kSlot, 0, values, sizeof values[0], lengths));
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

enum class Bound { kQt, kTerminated, kDefaultCType, kAtExecution, kAtExecutionOddPieces };

TEST_P(WideParams, EveryWayOfBindingStoresTheCharacters) {
    HangGuard guard(60);
    const struct {
        Bound how;
        const char *name;
    } kWays[] = {
        {Bound::kQt, "as Qt binds it"},
        {Bound::kTerminated, "terminated"},
        {Bound::kDefaultCType, "SQL_C_DEFAULT"},
        {Bound::kAtExecution, "at execution"},
        {Bound::kAtExecutionOddPieces, "at execution in pieces of 3 bytes"},
    };
    SQLINTEGER key = 0;
    for (const auto &way : kWays) {
        SCOPED_TRACE(way.name);
        ++key;
        std::u16string units = Utf16Of(kText);
        SQLLEN length = static_cast<SQLLEN>(units.size() * 2);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_NO_FATAL_FAILURE(BindKey(&key));
        const std::string insert = "insert into qv_wide_params values (?, ?)";
        switch (way.how) {
        case Bound::kQt:
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, length, 0,
                                         units.data(), length, &length));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
            break;
        case Bound::kTerminated:
        case Bound::kDefaultCType:
            length = SQL_NTS;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT,
                                         way.how == Bound::kTerminated ? SQL_C_WCHAR : SQL_C_DEFAULT,
                                         SQL_WLONGVARCHAR, 100, 0, units.data(),
                                         static_cast<SQLLEN>(units.size() * 2 + 2), &length));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec(insert));
            break;
        case Bound::kAtExecution:
        case Bound::kAtExecutionOddPieces: {
            length = SQL_DATA_AT_EXEC;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 100, 0,
                                         &length, 0, &length));
            ASSERT_EQ(Exec(insert), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
            // The first piece ends between the two units of U+1F600; or the pieces are of
            // 3 bytes, every other one ending inside a unit.  The value is whole units.
            const size_t size = units.size() * 2;
            const size_t step = way.how == Bound::kAtExecution ? (units.find(u'\xD83D') + 1) * 2 : 3;
            auto *bytes = reinterpret_cast<unsigned char *>(units.data());
            for (size_t at = 0; at < size; at += step)
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLPutData(stmt_, bytes + at, static_cast<SQLLEN>(std::min(step, size - at))));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLParamData(stmt_, &token));
            break;
        }
        }
        EXPECT_EQ(Holds(key, kText.c_str()), "1");
    }
}

TEST_P(WideParams, AnArrayStoresEverySet) {
    HangGuard guard(60);
    SQLINTEGER keys[kSets] = {1, 2, 3};
    SQLWCHAR values[kSets][kSlot] = {};
    SQLLEN lengths[kSets] = {};
    const char *texts[kSets] = {kText.c_str(), nullptr, kOther.c_str()};
    for (size_t i = 0; i < kSets; ++i) {
        if (texts[i] == nullptr) {
            lengths[i] = SQL_NULL_DATA;
            continue;
        }
        const std::u16string units = Utf16Of(texts[i]);
        std::copy(units.begin(), units.end(), values[i]);
        lengths[i] = static_cast<SQLLEN>(units.size() * 2);
    }
    SQLUSMALLINT statuses[kSets] = {};
    SQLULEN processed = 0;
    ASSERT_NO_FATAL_FAILURE(BindArray(keys, values, lengths, statuses, &processed));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, Exec("insert into qv_wide_params values (?, ?)"));
    EXPECT_EQ(processed, kSets);
    for (size_t i = 0; i < kSets; ++i) {
        EXPECT_EQ(statuses[i], SQL_PARAM_SUCCESS) << i;
        EXPECT_EQ(Holds(keys[i], texts[i]), "1") << i;
    }
}

// Wide text that is no text refuses the execution before anything is sent: alone, as
// the third set of an array (the sets before it are not stored either), and at
// execution time (an odd total of pieces that each were accepted).  A lone surrogate
// is 22018; an odd number of bytes is HY090, the length named.
TEST_P(WideParams, ValuesThatAreNoTextAreRefusedAndNothingIsSent) {
    HangGuard guard(60);
    const std::u16string good = Utf16Of(kText);
    const std::u16string lone = u"ab" + std::u16string(1, u'\xD800') + u"c";
    const SQLLEN oddBytes = static_cast<SQLLEN>(good.size() * 2 - 1);
    const auto oddText = [](SQLLEN bytes) { return "its length in bytes (" + std::to_string(bytes) + ") is odd"; };
    const struct {
        const char *what;
        const std::u16string &units;
        SQLLEN bytes;
        const char *state;
        std::string text;
    } kRefused[] = {
        {"lone surrogate", lone, static_cast<SQLLEN>(lone.size() * 2), "22018", "lone surrogate (U+D800)"},
        {"odd length", good, oddBytes, "HY090", oddText(oddBytes)},
        {"half a unit", good, 1, "HY090", oddText(1)},
    };
    const std::string insert = "insert into qv_wide_params values (?, ?)";
    for (const auto &r : kRefused) {
        SCOPED_TRACE(r.what);
        const auto expectRefused = [&](const char *where) {
            const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
            ASSERT_EQ(records.size(), 1u) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(records[0].state, r.state);
            EXPECT_NE(records[0].text.find(r.text), std::string::npos) << records[0].text;
            EXPECT_NE(records[0].text.find(where), std::string::npos) << records[0].text;
            EXPECT_EQ(Scalar("select count(*) from qv_wide_params"), "0");
        };
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        SQLINTEGER key = 1;
        SQLLEN length = r.bytes;
        ASSERT_NO_FATAL_FAILURE(BindKey(&key));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0,
                                     const_cast<char16_t *>(r.units.data()), length, &length));
        EXPECT_EQ(Exec(insert), SQL_ERROR);
        ASSERT_NO_FATAL_FAILURE(expectRefused("Parameter 2 of parameter set 1: "));

        SQLINTEGER keys[kSets] = {1, 2, 3};
        SQLWCHAR values[kSets][kSlot] = {};
        SQLLEN lengths[kSets] = {};
        for (size_t i = 0; i < kSets; ++i) {
            const std::u16string &units = i == 2 ? r.units : good;
            std::copy(units.begin(), units.end(), values[i]);
            lengths[i] = i == 2 ? r.bytes : static_cast<SQLLEN>(units.size() * 2);
        }
        SQLUSMALLINT statuses[kSets] = {};
        SQLULEN processed = 99;
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_NO_FATAL_FAILURE(BindArray(keys, values, lengths, statuses, &processed));
        EXPECT_EQ(Exec(insert), SQL_ERROR);
        ASSERT_NO_FATAL_FAILURE(expectRefused("Parameter 2 of parameter set 3: "));
        EXPECT_EQ(processed, 0u);
        for (size_t i = 0; i < kSets; ++i) EXPECT_EQ(statuses[i], i == 2 ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED) << i;

        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        ASSERT_NO_FATAL_FAILURE(BindKey(&key));
        length = SQL_DATA_AT_EXEC;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 100, 0, &length, 0,
                                     &length));
        ASSERT_EQ(Exec(insert), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
        auto *bytes = reinterpret_cast<unsigned char *>(const_cast<char16_t *>(r.units.data()));
        // Pieces of 3 bytes and the rest, or one piece of a value shorter than that.
        const SQLLEN first = std::min<SQLLEN>(3, r.bytes);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, bytes, first));
        if (r.bytes > first) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLPutData(stmt_, bytes + first, r.bytes - first));
        }
        EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
        ASSERT_NO_FATAL_FAILURE(expectRefused("Parameter 2 of parameter set 1: "));
    }
}


INSTANTIATE_TEST_SUITE_P(Drivers, WideParams,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    AppWidthName(std::get<1>(info.param));
                         });

}  // namespace

// An allocated descriptor made a statement's ARD or APD and then taken away again,
// through unixODBC with each deliverable.  Each descriptor keeps its own fields: the
// array size, bind offset and bind type, the operation (status) array and the
// records it binds.
//  1. Associating an allocated descriptor copies nothing into the implicit one; the
//     statement attributes written meanwhile (SQL_ATTR_ROW_ARRAY_SIZE,
//     SQL_ATTR_ROW_BIND_OFFSET_PTR, ...) are the allocated descriptor's.
//  2. SQL_NULL_HDESC, like the implicit descriptor's own handle, gives the statement
//     its implicit descriptor back, as the application left it: a fetch into a
//     one-row buffer fetches one row, an execution with one parameter set runs once,
//     and an implicit ARD of five rows (however its size was set) fetches five.
//  3. The buffers one descriptor binds are never written or read while another is the
//     statement's.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "integration/odbc_fixture.h"

namespace {

SQLPOINTER Value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// A one-row buffer for an integer column, with guard words behind it.
struct OneRow {
    SQLINTEGER value = 0;
    SQLINTEGER guard[3] = {-1, -1, -1};
};

class DescriptorSwapIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(GetParam().dsn));
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_));
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_DESC, session_.dbc(), &ed_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &ard_, 0, nullptr));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, &apd_, 0, nullptr));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (ed_ != SQL_NULL_HDESC) SQLFreeHandle(SQL_HANDLE_DESC, ed_);
    }

    SQLULEN ArraySize(SQLHDESC desc) {
        SQLULEN size = 0;
        EXPECT_ODBC(SQL_HANDLE_DESC, desc, SQLGetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr));
        return size;
    }
    SQLULEN StmtLen(SQLINTEGER attribute) {
        SQLULEN value = 99;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, attribute, &value, 0, nullptr));
        return value;
    }
    SQLPOINTER StmtPointer(SQLINTEGER attribute) {
        SQLPOINTER value = nullptr;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, attribute, &value, 0, nullptr));
        return value;
    }
    // Fetches the first of the rows 101 to 110 into a one-row buffer bound to column 1:
    // 101 comes, and nothing is written past it.
    void FetchIntoOneRow() {
        OneRow row;
        SQLLEN indicator = 0;
        Run("select g from generate_series(101, 110) g order by g");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, &row.value, 0, &indicator));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
        EXPECT_EQ(row.value, 101);
        EXPECT_EQ(row.guard[0], -1) << "a second row went past the one-row buffer";
        EXPECT_EQ(row.guard[1], -1);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_UNBIND);
    }
    void Run(const std::string &sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS));
    }

    DmSession session_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLHDESC ed_ = SQL_NULL_HDESC;
    SQLHDESC ard_ = SQL_NULL_HDESC;  // the implicit ones
    SQLHDESC apd_ = SQL_NULL_HDESC;
};

TEST_P(DescriptorSwapIt, TheImplicitArdComesBackAsTheApplicationLeftIt) {
    SQLLEN offset = 64;
    SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
    const struct {
        const char *what;
        std::function<void()> whileAssociated;
        bool backByHandle;  // the implicit descriptor's handle instead of SQL_NULL_HDESC
    } kCases[] = {
        {"array size on the allocated descriptor",
         [&] { ASSERT_ODBC(SQL_HANDLE_DESC, ed_, SQLSetDescField(ed_, 0, SQL_DESC_ARRAY_SIZE, Value(3), 0)); },
         false},
        {"the same, back by the implicit handle",
         [&] { ASSERT_ODBC(SQL_HANDLE_DESC, ed_, SQLSetDescField(ed_, 0, SQL_DESC_ARRAY_SIZE, Value(3), 0)); },
         true},
        {"statement attributes meanwhile",
         [&] {
             ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, Value(3), 0));
             ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
             ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, Value(12), 0));
             ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, operations, 0));
         },
         false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_ODBC(SQL_HANDLE_DESC, ed_, SQLSetDescField(ed_, 0, SQL_DESC_ARRAY_SIZE, Value(1), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, ed_, 0));
        ASSERT_NO_FATAL_FAILURE(c.whileAssociated());
        EXPECT_EQ(ArraySize(ard_), 1u);
        EXPECT_EQ(ArraySize(ed_), 3u);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, c.backByHandle ? ard_ : SQL_NULL_HDESC, 0));
        EXPECT_EQ(StmtLen(SQL_ATTR_ROW_ARRAY_SIZE), 1u);
        EXPECT_EQ(StmtLen(SQL_ATTR_ROW_BIND_TYPE), static_cast<SQLULEN>(SQL_BIND_BY_COLUMN));
        EXPECT_EQ(StmtPointer(SQL_ATTR_ROW_BIND_OFFSET_PTR), nullptr);
        EXPECT_EQ(StmtPointer(SQL_ATTR_ROW_OPERATION_PTR), nullptr);
        EXPECT_EQ(ArraySize(ard_), 1u);
        EXPECT_EQ(ArraySize(ed_), 3u);

        FetchIntoOneRow();
    }
}

// An implicit ARD of several rows keeps its size while an allocated one stands in
// for it, whichever way the size was set, and the statement has it back with it: a
// fetch then reads that many rows.
TEST_P(DescriptorSwapIt, TheImplicitArdKeepsItsArraySize) {
    const struct {
        const char *what;
        std::function<void()> setFive;
        SQLHDESC backBy;  // what gives the implicit ARD back
    } kCases[] = {
        {"SQL_ROWSET_SIZE",
         [&] { ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ROWSET_SIZE, Value(5), 0)); },
         SQL_NULL_HDESC},
        {"SQL_ATTR_ROW_ARRAY_SIZE",
         [&] { ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, Value(5), 0)); },
         SQL_NULL_HDESC},
        {"the implicit ARD's own field",
         [&] { ASSERT_ODBC(SQL_HANDLE_DESC, ard_, SQLSetDescField(ard_, 0, SQL_DESC_ARRAY_SIZE, Value(5), 0)); },
         SQL_NULL_HDESC},
        {"SQL_ROWSET_SIZE, back by the implicit handle",
         [&] { ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ROWSET_SIZE, Value(5), 0)); },
         ard_},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, Value(1), 0));
        ASSERT_NO_FATAL_FAILURE(c.setFive());
        ASSERT_ODBC(SQL_HANDLE_DESC, ed_, SQLSetDescField(ed_, 0, SQL_DESC_ARRAY_SIZE, Value(2), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, ed_, 0));
        EXPECT_EQ(StmtLen(SQL_ATTR_ROW_ARRAY_SIZE), 2u);
        EXPECT_EQ(ArraySize(ard_), 5u);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, c.backBy, 0));
        EXPECT_EQ(ArraySize(ard_), 5u);
        EXPECT_EQ(StmtLen(SQL_ATTR_ROW_ARRAY_SIZE), 5u);
        EXPECT_EQ(StmtLen(SQL_ROWSET_SIZE), 5u);
        EXPECT_EQ(ArraySize(ed_), 2u);

        SQLINTEGER values[5] = {};
        SQLLEN indicators[5] = {};
        SQLULEN fetched = 0;
        Run("select g from generate_series(101, 110) g order by g");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, values, 0, indicators));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
        EXPECT_EQ(fetched, 5u);
        EXPECT_EQ(values[4], 105);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_UNBIND);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0));
    }
}

// The implicit ARD written while the allocated one stands in for it keeps the write:
// the fetch follows the allocated descriptor, and the implicit one has it once back.
TEST_P(DescriptorSwapIt, AWriteToTheImplicitArdWhileItStandsAsideWaitsForIt) {
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, ed_, 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, ard_, SQLSetDescField(ard_, 0, SQL_DESC_ARRAY_SIZE, Value(4), 0));
    EXPECT_EQ(StmtLen(SQL_ATTR_ROW_ARRAY_SIZE), 1u);
    FetchIntoOneRow();
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0));
    EXPECT_EQ(StmtLen(SQL_ATTR_ROW_ARRAY_SIZE), 4u);
}

// Column 1 bound through one descriptor is not written while the other is the ARD.
TEST_P(DescriptorSwapIt, EachArdsBuffersAreItsOwn) {
    SQLINTEGER implicitValue = -7, allocatedValue = -7;
    SQLLEN indicator = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, &implicitValue, 0, &indicator));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, ed_, 0));
    Run("select 5");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    EXPECT_EQ(implicitValue, -7) << "the implicit ARD's buffer was written while another was the ARD";

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, &allocatedValue, 0, &indicator));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0));
    Run("select 6");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetch(stmt_));
    EXPECT_EQ(implicitValue, 6);
    EXPECT_EQ(allocatedValue, -7) << "the allocated ARD's buffer was written after it was taken away";
}

// The same for parameters: the paramset size and the bound parameters of an
// allocated APD stay with it.
TEST_P(DescriptorSwapIt, TheImplicitApdComesBackAsTheApplicationLeftIt) {
    const std::string table = std::string("qv_swap_") + GetParam().name + "_" + std::to_string(getpid());
    ExecuteOn(session_.dbc(), "create temporary table " + table + " (v int)");
    ASSERT_ODBC(SQL_HANDLE_DESC, ed_, SQLSetDescField(ed_, 0, SQL_DESC_ARRAY_SIZE, Value(3), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, ed_, 0));
    EXPECT_EQ(StmtLen(SQL_ATTR_PARAMSET_SIZE), 3u);
    EXPECT_EQ(ArraySize(apd_), 1u);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0));
    EXPECT_EQ(StmtLen(SQL_ATTR_PARAMSET_SIZE), 1u);
    EXPECT_EQ(ArraySize(apd_), 1u);
    EXPECT_EQ(ArraySize(ed_), 3u);

    OneRow row;
    row.value = 42;
    SQLLEN indicator = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row.value, 0, &indicator));
    Run("insert into " + table + " values (?)");
    EXPECT_EQ(QueryScalar(session_.dbc(), "select count(*) || ':' || min(v) from " + table), "1:42");

    // A parameter bound while the allocated APD stands in is its own: back to the
    // implicit one, the parameter bound there is the one sent.
    SQLINTEGER other = 7;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, ed_, 0));
    ASSERT_ODBC(SQL_HANDLE_DESC, ed_, SQLSetDescField(ed_, 0, SQL_DESC_ARRAY_SIZE, Value(1), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &other, 0, &indicator));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0));
    Run("insert into " + table + " values (?)");
    EXPECT_EQ(QueryScalar(session_.dbc(), "select string_agg(v::text, ',' order by v) from " + table), "42,42");
}

// A parameter SQLSetParam binds is a record of the current APD and of the IPD, as one
// SQLBindParameter binds: counted there and described (an input parameter), and the
// implicit APD comes back from an allocated one with it, so that it is still sent.
TEST_P(DescriptorSwapIt, ASetParamBindingIsTheApdsAsABindParametersIs) {
    const std::string table = std::string("qv_swap_set_") + GetParam().name + "_" + std::to_string(getpid());
    ExecuteOn(session_.dbc(), "create temporary table " + table + " (v int, w varchar(8))");
    SQLHDESC ipd = SQL_NULL_HDESC;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr));
    SQLINTEGER value = 42;
    SQLCHAR text[] = "forty";
    SQLLEN length = 0, textLength = SQL_NTS;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetParam(stmt_, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, &length));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetParam(stmt_, 2, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text, &textLength));
    const auto field = [](SQLHDESC desc, SQLSMALLINT record, SQLSMALLINT id) {
        SQLLEN v = 0;  // wide enough for every field read here, set to 0 first
        EXPECT_ODBC(SQL_HANDLE_DESC, desc, SQLGetDescField(desc, record, id, &v, sizeof v, nullptr));
        return v;
    };
    const struct {
        const char *name;
        SQLHDESC desc;
        SQLSMALLINT record, id;
        SQLLEN expected;
    } kFields[] = {
        {"APD count", apd_, 0, SQL_DESC_COUNT, 2},
        {"IPD count", ipd, 0, SQL_DESC_COUNT, 2},
        {"APD 1 type", apd_, 1, SQL_DESC_CONCISE_TYPE, SQL_C_SLONG},
        {"APD 2 type", apd_, 2, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR},
        {"IPD 1 type", ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER},
        {"IPD 2 type", ipd, 2, SQL_DESC_CONCISE_TYPE, SQL_VARCHAR},
        {"IPD 2 length", ipd, 2, SQL_DESC_LENGTH, 8},
        {"IPD 1 direction", ipd, 1, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT},
    };
    for (const auto &f : kFields) {
        SCOPED_TRACE(f.name);
        // The 16-bit fields are read into the low bytes of a zeroed word.
        SQLLEN got = field(f.desc, f.record, f.id);
        if (f.id == SQL_DESC_COUNT || f.id == SQL_DESC_CONCISE_TYPE || f.id == SQL_DESC_PARAMETER_TYPE)
            got = static_cast<SQLSMALLINT>(got & 0xFFFF);
        EXPECT_EQ(got, f.expected);
    }
    SQLPOINTER data = nullptr;
    EXPECT_ODBC(SQL_HANDLE_DESC, apd_, SQLGetDescField(apd_, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr));
    EXPECT_EQ(data, &value);

    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, ed_, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0));
    Run("insert into " + table + " values (?, ?)");
    EXPECT_EQ(QueryScalar(session_.dbc(), "select string_agg(v || ':' || w, ',') from " + table), "42:forty");
}

INSTANTIATE_TEST_SUITE_P(Deliverables, DescriptorSwapIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

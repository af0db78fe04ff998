// The rows a keyset-driven or mixed cursor reaches by the keys it holds, through
// unixODBC with each deliverable:
//  1. a row the cursor deleted stays deleted for the cursor's life, whatever row later
//     holds its key: another connection inserts a row with that key, or the cursor
//     itself gives another row that key.  The fetch shows it SQL_ROW_DELETED with its
//     columns NULL (a fetch by bookmark too), every positioned operation on it is
//     HY109, and an update of the whole rowset changes the other rows alone: the row
//     that now holds the key is never changed through the deleted one;
//  2. a key the server now prints differently still finds its row: a timestamptz key
//     after the session's SET TimeZone, an interval key after SET IntervalStyle, a
//     numeric key another connection gives more decimal places, a char(3) key another
//     connection widens to char(6), in autocommit and manual-commit mode.  The rows
//     come back present with their values, and SQL_REFRESH and an update of the row
//     (the key left out of it) reach that row alone by the key the cursor holds.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRows = 3;

struct CursorCase {
    const char *name;
    SQLULEN type, concurrency, keyset;
};

class CursorHeldKeysIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_heldkeys_") + GetParam().name + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop table if exists " + table_);
    }
    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    void Mine(const std::string &sql) { ExecuteOn(session_.dbc(), sql); }

    // A table of key k (of `type`) and name, the rows as given ("(k, name), ...").
    void MakeTable(const std::string &type, const std::string &rows) {
        Other("drop table if exists " + table_);
        Other("create table " + table_ + " (k " + type + " primary key, name text)");
        Other("insert into " + table_ + " values " + rows);
    }
    // The rows as the second connection sees them: "k=name,..." in key order.
    std::string Table() {
        return QueryScalar(other_.dbc(), "select string_agg(k::text || '=' || name, ',' order by k) from " + table_);
    }

    // The cursor over the table in key order, key and name bound as text (and
    // bookmarks when asked), the first rowset fetched.
    void Open(const CursorCase &c, bool bookmarks = false) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {c.type, c.concurrency, c.keyset, kRows, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        }
        const std::string sql = "select k, name from " + table_ + " order by k";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        ASSERT_EQ(SQLExecDirect(h, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof bookmarks_[0], nullptr));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_CHAR, keys_, sizeof keys_[0], keyLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
    }
    void Fetch(SQLSMALLINT orientation) {
        for (size_t i = 0; i < kRows; ++i) Put(i, "-", "-");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, orientation, 0));
    }
    // Row i's buffers; a key of "" is left out of an update.
    void Put(size_t i, const std::string &key, const std::string &name) {
        std::strcpy(reinterpret_cast<char *>(keys_[i]), key.c_str());
        keyLens_[i] = key.empty() ? SQL_COLUMN_IGNORE : SQL_NTS;
        std::strcpy(reinterpret_cast<char *>(names_[i]), name.c_str());
        nameLens_[i] = SQL_NTS;
    }
    std::string Cell(const SQLCHAR *text, SQLLEN len) const {
        return len == SQL_NULL_DATA ? "NULL" : reinterpret_cast<const char *>(text);
    }
    // "key/name" of each row fetched, "!" after a row whose status is deleted.
    std::string Rowset() const {
        std::string out;
        for (size_t i = 0; i < fetched_; ++i) {
            if (i) out += " ";
            out += Cell(keys_[i], keyLens_[i]) + "/" + Cell(names_[i], nameLens_[i]);
            if (status_[i] == SQL_ROW_DELETED) out += "!";
        }
        return out;
    }
    // The SQLSTATE of a call that failed.
    std::string Refusal(SQLRETURN rc) {
        if (rc != SQL_ERROR) return "returned " + std::to_string(rc);
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return records.empty() ? "no record" : records[0].state;
    }
    void Close() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }

    DmSession session_, other_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLCHAR keys_[kRows][40] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN keyLens_[kRows] = {}, nameLens_[kRows] = {};
    SQLCHAR bookmarks_[kRows][8] = {};
};

// 1. The cursor deletes row 2, then another row takes its key.
TEST_P(CursorHeldKeysIt, RowTheCursorDeletedStaysDeleted) {
    HangGuard guard(120);
    const CursorCase cursors[] = {
        {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0},
        {"keyset/values", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0},
        {"mixed/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 10},
        {"static/lock", SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0},
    };
    struct Taker {
        const char *name;
        bool inserted;     // another connection inserts key 2; else the cursor moves row 1 to it
        const char *rowset;  // the cursor's rowset after the key was taken
        const char *after;   // the table after an update of the whole rowset
    };
    const Taker takers[] = {
        {"another connection's insert", true, "1/n1 NULL/NULL! 3/n3", "1=u1,2=intruder,3=u3"},
        {"the cursor's own key change", false, "2/moved NULL/NULL! 3/n3", "2=u1,3=u3"},
    };
    for (const CursorCase &c : cursors) {
        for (const Taker &t : takers) {
            SCOPED_TRACE(std::string(c.name) + ", " + t.name);
            const bool keyset = c.type == SQL_CURSOR_KEYSET_DRIVEN && c.keyset == 0;
            MakeTable("int", "(1, 'n1'), (2, 'n2'), (3, 'n3')");
            ASSERT_NO_FATAL_FAILURE(Open(c, keyset));
            ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            if (t.inserted) {
                Other("insert into " + table_ + " values (2, 'intruder')");
            } else {
                Put(0, "2", "moved");
                ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
            }
            // A static cursor never shows another connection's insert either.
            const std::string expected = !t.inserted || c.type != SQL_CURSOR_STATIC ? t.rowset : "1/n1 NULL/NULL! 3/n3";
            ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
            EXPECT_EQ(Rowset(), expected);
            EXPECT_EQ(status_[1], SQL_ROW_DELETED);
            if (keyset) {
                // Read again by its bookmark, it is still deleted.
                EXPECT_EQ(SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(Rowset(), expected);
                EXPECT_EQ(status_[1], SQL_ROW_DELETED);
                ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
            }
            // Row 2 takes no positioned operation, the refresh of the rowset passes it
            // by, and an update of the whole rowset changes rows 1 and 3 alone.
            Put(1, "2", "overwritten");
            for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE, SQL_REFRESH})
                EXPECT_EQ(Refusal(SQLSetPos(stmt_, 2, op, SQL_LOCK_NO_CHANGE)), "HY109") << op;
            EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Rowset(), expected);
            Put(0, "", "u1");
            Put(1, "", "overwritten");
            Put(2, "", "u3");
            EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(Table(), t.after);
            ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
            EXPECT_EQ(status_[1], SQL_ROW_DELETED);
            Close();
        }
    }
}

// 2. Keys the server prints differently once the cursor holds them.
struct PrintCase {
    const char *name;
    const char *type;
    const char *rows;
    const char *change;   // SQL with {t} for the table
    bool mine;            // the change runs on the cursor's own connection, else on another
    const char *rowset;   // the rowset after the change
};
const PrintCase kPrintCases[] = {
    {"timestamptz, TimeZone", "timestamptz",
     "('2024-01-01 10:00:00+00', 'a'), ('2024-06-01 10:00:00+00', 'b')", "set TimeZone = 'Asia/Tokyo'", true,
     "2024-01-01 19:00:00+09/a 2024-06-01 19:00:00+09/b"},
    {"interval, iso_8601", "interval", "('1 day 02:00:00', 'a'), ('-3 days +04:05:06', 'b')",
     "set IntervalStyle = 'iso_8601'", true, "P-3DT4H5M6S/b P1DT2H/a"},
    {"interval, sql_standard", "interval", "('1 day 02:00:00', 'a'), ('-3 days +04:05:06', 'b')",
     "set IntervalStyle = 'sql_standard'", true, "+0-0 -3 +4:05:06/b 1 2:00:00/a"},
    {"numeric, more places", "numeric(10,1)", "(1.5, 'a'), (2.5, 'b')",
     "alter table {t} alter column k type numeric(10,3)", false, "1.500/a 2.500/b"},
    {"char(3) widened", "char(3)", "('ab', 'a'), ('xyz', 'b')", "alter table {t} alter column k type char(6)", false,
     "ab    /a xyz   /b"},
};

TEST_P(CursorHeldKeysIt, KeysPrintedDifferentlyFindTheirRows) {
    HangGuard guard(240);
    const CursorCase cursors[] = {
        {"keyset/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0},
        {"mixed/lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 10},
        {"dynamic/lock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0},
    };
    for (const bool manual : {false, true}) {
        for (const PrintCase &p : kPrintCases) {
            for (const CursorCase &c : cursors) {
                SCOPED_TRACE(std::string(p.name) + ", " + c.name + (manual ? ", manual commit" : ", autocommit"));
                MakeTable(p.type, p.rows);
                Mine("reset TimeZone");
                Mine("reset IntervalStyle");
                ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                            SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(manual ? SQL_AUTOCOMMIT_OFF
                                                                                  : SQL_AUTOCOMMIT_ON),
                                              0));
                ASSERT_NO_FATAL_FAILURE(Open(c));
                // Read twice: the cursor's rowset statement is prepared on the server, and
                // a change of a column's type makes its plan stale.
                ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
                std::string change = p.change;
                if (const size_t at = change.find("{t}"); at != std::string::npos) change.replace(at, 3, table_);
                // Another connection's change waits for the cursor's transaction: in
                // manual-commit mode the cursor's own connection makes it instead, in its
                // transaction.
                if (p.mine || manual)
                    Mine(change);
                else
                    Other(change);
                ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
                EXPECT_EQ(Rowset(), p.rowset);
                EXPECT_NE(status_[0], SQL_ROW_DELETED);
                EXPECT_NE(status_[1], SQL_ROW_DELETED);
                const std::string first = Cell(keys_[0], keyLens_[0]);
                Put(0, "", "changed");
                const std::string second = Cell(names_[1], nameLens_[1]);
                const std::string refreshed = first + "/changed " + Cell(keys_[1], keyLens_[1]) + "/" + second;
                EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                // A column whose length says SQL_COLUMN_IGNORE is not written.
                keyLens_[0] = 0;
                EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(Rowset(), refreshed);
                EXPECT_NE(status_[0], SQL_ROW_DELETED);
                EXPECT_NE(status_[1], SQL_ROW_DELETED);
                // The transaction goes on: nothing the cursor sent aborted it.
                if (manual) {
                    EXPECT_EQ(QueryScalar(session_.dbc(), "select count(*) from " + table_), "2");
                    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_COMMIT), SQL_SUCCESS)
                        << DiagText(SQL_HANDLE_DBC, session_.dbc());
                }
                EXPECT_EQ(QueryScalar(other_.dbc(), "select string_agg(name, ',' order by k) from " + table_),
                          "changed," + second);
                Close();
                ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                            SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
            }
        }
    }
}

// 2. A read-only connection (READONLY, which prepares nothing on the server) matches
// its keys as the server does too.
TEST_P(CursorHeldKeysIt, ReadOnlyConnectionFindsKeysPrintedDifferently) {
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    session_.Disconnect();
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                session_.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn + ";UID=" +
                                                              s.md5User + ";PWD=" + s.md5Password + ";READONLY=YES"));
    // The session takes no SET: another connection widens the key.
    const PrintCase &p = kPrintCases[3];
    for (const SQLULEN keyset : {SQLULEN{0}, SQLULEN{10}}) {
        SCOPED_TRACE(keyset == 0 ? "keyset-driven" : "mixed");
        MakeTable(p.type, p.rows);
        ASSERT_NO_FATAL_FAILURE(Open({"read only", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, keyset}));
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        std::string change = p.change;
        change.replace(change.find("{t}"), 3, table_);
        Other(change);
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        EXPECT_EQ(Rowset(), p.rowset);
        Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorHeldKeysIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

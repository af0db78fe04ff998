// What a scrollable cursor knows of its rows, through unixODBC with each deliverable,
// while a second connection changes them:
//  1. values concurrency compares every column the SELECT reads, columns of types
//     without an equality operator (json, point, xml) and with a loose one (box
//     compares areas) included, exactly: a change by another connection, however
//     small, is a conflict, an unchanged row (NULLs included) is changed;
//  2. the cursor's own change is no conflict for its next one, after any refetch:
//     a static cursor shows its own updates;
//  3. SQLSetPos(SQL_REFRESH) reads the rows again: another connection's update shows
//     (SQL_ROW_UPDATED where the cursor keeps what it read) and its delete too
//     (SQL_ROW_DELETED, passed over by a later refresh), the cursor's own change is never replaced by what it fetched before,
//     and the values a later change compares are the refreshed ones;
//  4. keyset-driven and mixed cursors report a row another connection changed since
//     they last read it as SQL_ROW_UPDATED at the next fetch, once, and never their
//     own changes;
//  5. a dynamic cursor with row versions (DYN_CURS_SENSITIVITY=HIGH and a table
//     TSLRVC) does not report its own update, reports another connection's at a
//     refresh or fetch, and a refresh renews the versions;
//  6. values concurrency compares the values themselves, whatever the session's
//     display settings: a setting changed on the cursor's connection (TimeZone,
//     IntervalStyle, DateStyle, extra_float_digits) between the fetch and the change is
//     no conflict, while a value another connection changed still is;
//  7. a value is unchanged only while it is the very value the cursor read, not one
//     its type's equality takes for it: another connection's change to an equal value
//     (an interval of '1 mon' made '30 days', numeric 1.50 made 1.5, 'abc' made 'ABC'
//     under a case-insensitive collation, jsonb {"a": 1.0} made {"a": 1}, float 0 made
//     -0, a column retyped so that its values are stored otherwise) is a conflict for
//     an update and a delete, which change nothing;
//  8. a float is the same value only bit for bit, a NaN of either sign in float4 and
//     float8 included;
//  9. a value is judged by what the server held when the row was read, whatever the
//     session reads its text as now: settings the driver does not follow (search_path
//     under a regclass, extra_float_digits set in a DO block or by set_config,
//     xmloption) make no false conflict and let no other connection's change be lost.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/odbc_fixture.h"
#include "integration/stopped_backend.h"

namespace {

constexpr SQLULEN kRows = 4;

// The cursor types the cases run on: keyset-driven, mixed (keyset size 2 rowsets),
// dynamic and static.
struct CursorKind {
    const char *name;
    SQLULEN type;
    SQLULEN keyset;
};
constexpr CursorKind kKinds[] = {{"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0},
                                 {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 2 * kRows},
                                 {"dynamic", SQL_CURSOR_DYNAMIC, 0},
                                 {"static", SQL_CURSOR_STATIC, 0}};

class ConcurrencyIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *session : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, session->dbc(),
                        session->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_conc_") + GetParam().name;
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && other_.dbc() != SQL_NULL_HDBC)
            Other("drop table if exists " + table_);
    }

    void Other(const std::string &sql) { ExecuteOn(other_.dbc(), sql); }
    // Between a fetch and a change: `own` on the cursor's connection, then `other` on
    // another one, "%T" in it standing for the table; either may be null.
    void Between(const char *own, const char *other) {
        if (own != nullptr) ExecuteOn(session_.dbc(), own);
        if (other == nullptr) return;
        std::string sql = other;
        sql.replace(sql.find("%T"), 2, table_);
        Other(sql);
    }
    std::string NameOf(int id) {
        return QueryScalar(other_.dbc(), "select name from " + table_ + " where id = " + std::to_string(id));
    }

    // Rows id 1..n, name 'n<id>', and the extra columns' values.
    void MakeTable(int n, const std::string &extra = "", const std::string &values = "") {
        Other("drop table if exists " + table_);
        Other("create table " + table_ + " (id int primary key, name text" + extra + ")");
        Other("insert into " + table_ + " select g, 'n' || g" + values +
              " from generate_series(1, " + std::to_string(n) + ") g");
    }

    // A cursor of the kind and concurrency over `select` (default: id and name in id
    // order), rowset kRows, id and name bound; fetches the first rowset.
    void Open(const CursorKind &kind, SQLULEN concurrency, const std::string &select = "",
              SQLHDBC dbc = SQL_NULL_HDBC) {
        ASSERT_NO_FATAL_FAILURE(
            NewCursorStatement(dbc != SQL_NULL_HDBC ? dbc : session_.dbc(),
                               {kind.type, concurrency, kind.keyset, kRows, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        const std::string sql =
            !select.empty() ? select : "select id, name from " + table_ + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        const SQLRETURN rc = SQLExecDirect(h, text.data(), SQL_NTS);
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);  // served as asked
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idLens_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLens_));
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
    }
    void Fetch(SQLSMALLINT orientation, SQLLEN offset = 0) {
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, orientation, offset));
        ASSERT_EQ(fetched_, kRows);
    }
    // Row i's name buffer; the id is left out of the change.
    void Put(size_t i, const std::string &name) {
        std::strcpy(reinterpret_cast<char *>(names_[i]), name.c_str());
        nameLens_[i] = SQL_NTS;
        idLens_[i] = SQL_COLUMN_IGNORE;
    }
    std::string Name(size_t i) const { return reinterpret_cast<const char *>(names_[i]); }
    SQLRETURN SetPos(SQLSETPOSIROW row, SQLUSMALLINT op) {
        return SQLSetPos(stmt_, row, op, SQL_LOCK_NO_CHANGE);
    }
    std::string FirstState() const {
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        return records.empty() ? "" : records[0].state;
    }

    // A setting changed on the cursor's connection between the read and the change.
    struct SettingCase {
        const char *name;
        std::string type;    // v's
        std::string value;   // every row's v
        std::string before;  // on the cursor's connection before the read
        std::string after;   // on the cursor's connection after the read
        std::string change;  // another connection's change of row 2's v ("%T": the table)
    };
    // Table rows 1..4 with v; the cursor reads them after `before`, `after` runs, then
    // (with `other`) another connection changes row 2, and row 2 is updated or deleted:
    // over another's change a conflict that leaves it, else the change goes through
    // (or, with `falseConflicts`, is a conflict that changes nothing).
    void ChangeAfterSetting(const CursorKind &kind, const SettingCase &c, SQLUSMALLINT op, bool other,
                            bool falseConflicts) {
        SCOPED_TRACE(std::string(kind.name) + " " + c.name + (op == SQL_UPDATE ? " update" : " delete") +
                     (other ? " over another's change" : " alone"));
        const std::string select = "select id, name, v from " + table_ + " order by id";
        const std::string row2 =
            "select coalesce(min(name || '|' || v::text), 'none') from " + table_ + " where id = 2";
        MakeTable(4, ", v " + c.type, ", " + c.value);
        if (!c.before.empty()) ExecuteOn(session_.dbc(), c.before);
        ASSERT_NO_FATAL_FAILURE(Open(kind, SQL_CONCUR_VALUES, select));
        if (!c.after.empty()) ExecuteOn(session_.dbc(), c.after);
        if (other) Between(nullptr, c.change.c_str());
        const std::string theirs = QueryScalar(other_.dbc(), row2);
        Put(1, "two");
        const SQLRETURN rc = SetPos(2, op);
        const std::string now = QueryScalar(other_.dbc(), row2);
        if (other || (falseConflicts && rc == SQL_SUCCESS_WITH_INFO)) {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(FirstState(), "01001");
            EXPECT_EQ(now, theirs);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(now.substr(0, now.find('|')), op == SQL_UPDATE ? "two" : "none");
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        ExecuteOn(session_.dbc(), "reset search_path; reset xmloption; set extra_float_digits = 2");
    }

    DmSession session_, other_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRows] = {};
    SQLULEN fetched_ = 0;
    SQLINTEGER ids_[kRows] = {};
    SQLCHAR names_[kRows][16] = {};
    SQLLEN idLens_[kRows] = {}, nameLens_[kRows] = {};
};

// 1. Columns without an equality operator take part in the comparison by their text:
//    unchanged rows (a NULL json among them) change, and every change by another
//    connection conflicts, a json that only gained a blank and a box moved to where
//    its area stays the same included.
TEST_P(ConcurrencyIt, ValuesConcurrencyComparesColumnsWithoutEquality) {
    HangGuard guard(120);
    for (const CursorKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        MakeTable(8, ", j json, p point, x xml, b box",
                  ", case when g = 2 then null else ('{\"a\":' || g || '}')::json end,"
                  " point(g, g + 0.5), ('<r>' || g || '</r>')::xml, box(point(0, 0), point(g, 1))");
        ASSERT_NO_FATAL_FAILURE(
            Open(kind, SQL_CONCUR_VALUES, "select id, name, j, p, x, b from " + table_ + " order by id"));
        Put(0, "one");
        ASSERT_EQ(SetPos(1, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(status_[0], SQL_ROW_UPDATED);
        EXPECT_EQ(NameOf(1), "one");
        Put(1, "two");  // its json is NULL
        ASSERT_EQ(SetPos(2, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(NameOf(2), "two");

        // Changes another connection made: each is a conflict that changes nothing.
        const std::vector<std::string> changes = {
            "j = '{\"a\": 3}'", "b = box(point(1, 0), point(4, 1))", "p = point(4, 4.75)"};
        for (size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(changes[i]);
            const int id = static_cast<int>(3 + i);
            Other("update " + table_ + " set " + changes[i] + " where id = " + std::to_string(id));
            Put(static_cast<size_t>(id - 1) % kRows, "mine");
            EXPECT_EQ(SetPos(static_cast<SQLSETPOSIROW>((id - 1) % kRows + 1), SQL_UPDATE),
                      SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(FirstState(), "01001");
            EXPECT_EQ(NameOf(id), "n" + std::to_string(id));
            if (id == static_cast<int>(kRows)) {
                ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_NEXT));
            }
        }
        // A delete of an unchanged row goes through.
        ASSERT_EQ(SetPos(2, SQL_DELETE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_ + " where id = 6"), "0");
    }
}

// 1b. A column whose values hold a type without a binary form (aclitem in an array, a
//     composite's field, under a domain) is read and compared by its text as a column
//     of such a type is: the cursor fetches, its unchanged rows change, and another
//     connection's change of such a column is a conflict.
TEST_P(ConcurrencyIt, ValuesHoldingTypesWithoutABinaryFormAreComparedByText) {
    HangGuard guard(120);
    const std::string type = table_ + "_acl", domain = table_ + "_acls";
    Other("drop type if exists " + type + " cascade");
    Other("drop domain if exists " + domain + " cascade");
    Other("create type " + type + " as (n int, a aclitem)");
    Other("create domain " + domain + " as aclitem[]");
    for (const CursorKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::string acl = "'" + TestServerOrNull()->md5User + "=r/" + TestServerOrNull()->md5User + "'";
        MakeTable(8, ", a aclitem[], c " + type + ", d " + domain,
                  ", array[" + acl + "::aclitem], row(g, " + acl + "::aclitem)::" + type + ", array[" + acl +
                      "::aclitem]::" + domain);
        ASSERT_NO_FATAL_FAILURE(
            Open(kind, SQL_CONCUR_VALUES, "select id, name, a, c, d from " + table_ + " order by id"));
        Put(0, "one");
        ASSERT_EQ(SetPos(1, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(NameOf(1), "one");
        const std::vector<std::string> changes = {"a = array[]::aclitem[]", "c = row(0, null)",
                                                  "d = array[]::aclitem[]"};
        for (size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(changes[i]);
            const int id = static_cast<int>(2 + i);
            Other("update " + table_ + " set " + changes[i] + " where id = " + std::to_string(id));
            Put(static_cast<size_t>(id - 1), "mine");
            EXPECT_EQ(SetPos(static_cast<SQLSETPOSIROW>(id), SQL_UPDATE), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(FirstState(), "01001");
            EXPECT_EQ(NameOf(id), "n" + std::to_string(id));
        }
        // A delete of the row the cursor changed itself goes through.
        ASSERT_EQ(SetPos(1, SQL_DELETE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_ + " where id = 1"), "0");
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }
    Other("drop table if exists " + table_);
    Other("drop type " + type);
    Other("drop domain " + domain);
}

// 2. Update, refetch, update again, over and over: each change compares with what the
//    cursor itself wrote, whatever the fetch in between; a static cursor shows its
//    own updates when it fetches the row again, also once its rows are kept in files.
TEST_P(ConcurrencyIt, OwnChangesAreNoConflictAfterARefetch) {
    HangGuard guard(120);
    // Ways back to the first rowset.
    const std::vector<std::vector<std::pair<SQLSMALLINT, SQLLEN>>> kRefetches = {
        {{SQL_FETCH_FIRST, 0}},
        {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}},
        {{SQL_FETCH_ABSOLUTE, 1}},
        {{SQL_FETCH_LAST, 0}, {SQL_FETCH_FIRST, 0}},
    };
    for (const CursorKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        MakeTable(6000);  // past 5000 rows: the static rows and the keys in files
        ASSERT_NO_FATAL_FAILURE(Open(kind, SQL_CONCUR_VALUES));
        for (size_t round = 0; round < 2 * kRefetches.size(); ++round) {
            SCOPED_TRACE(round);
            const std::string name = "r" + std::to_string(round);
            Put(1, name);
            ASSERT_EQ(SetPos(2, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(NameOf(2), name);
            for (const auto &step : kRefetches[round % kRefetches.size()])
                ASSERT_NO_FATAL_FAILURE(Fetch(step.first, step.second));
            EXPECT_EQ(ids_[1], 2);
            EXPECT_EQ(Name(1), name);
        }
    }
}

// 3. SQL_REFRESH reads the rows again from the server (a static cursor from its own
//    rows, which hold its changes); the membership stays.
TEST_P(ConcurrencyIt, RefreshReadsTheRowsAgain) {
    HangGuard guard(120);
    for (SQLULEN concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_LOCK}) {
        for (const CursorKind &kind : kKinds) {
            SCOPED_TRACE(std::string(kind.name) + "/" + std::to_string(concurrency));
            const bool isStatic = kind.type == SQL_CURSOR_STATIC;
            // Only keyset-driven and mixed cursors know what they read before (a dynamic
            // one with row versions only: DYN_CURS_SENSITIVITY=HIGH).
            const bool knowsRows = kind.type == SQL_CURSOR_KEYSET_DRIVEN;
            MakeTable(8);
            ASSERT_NO_FATAL_FAILURE(Open(kind, concurrency));
            // The cursor's own change, then the buffers scribbled over: the refresh
            // brings the change back, never the values fetched before it.
            Put(0, "own");
            ASSERT_EQ(SetPos(1, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            Other("update " + table_ + " set name = 'theirs' where id = 2");
            Other("delete from " + table_ + " where id = 3");
            for (size_t i = 0; i < kRows; ++i) {
                Put(i, "xx");
                status_[i] = 77;
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SetPos(0, SQL_REFRESH));
            EXPECT_EQ(Name(0), "own");
            EXPECT_EQ(status_[0], SQL_ROW_SUCCESS);
            EXPECT_EQ(Name(1), isStatic ? "n2" : "theirs");
            EXPECT_EQ(status_[1], knowsRows ? SQL_ROW_UPDATED : SQL_ROW_SUCCESS);
            EXPECT_EQ(status_[2], isStatic ? SQL_ROW_SUCCESS : SQL_ROW_DELETED);
            EXPECT_EQ(Name(3), "n4");
            EXPECT_EQ(status_[3], SQL_ROW_SUCCESS);

            // Once more, one row at a time and the whole rowset: nothing new, the
            // deleted row passed over.
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SetPos(2, SQL_REFRESH));
            EXPECT_EQ(status_[1], SQL_ROW_SUCCESS);
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SetPos(0, SQL_REFRESH));
            EXPECT_EQ(status_[2], isStatic ? SQL_ROW_SUCCESS : SQL_ROW_DELETED);
            if (isStatic) continue;

            // The refreshed values are what a change compares and what the rowset
            // writes back: the other connection's update is no conflict now, and the
            // cursor's own row keeps its change.
            Put(1, "mine");
            ASSERT_EQ(SetPos(2, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(NameOf(2), "mine");
            idLens_[0] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SetPos(1, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(NameOf(1), "own");
        }
    }
}

// 4. A refetch of keyset-driven and mixed cursors reports what another connection
//    changed since the cursor last read the row, once; the cursor's own change is
//    what it last read.
TEST_P(ConcurrencyIt, RefetchReportsRowsOthersUpdated) {
    HangGuard guard(120);
    for (const CursorKind &kind : kKinds) {
        if (kind.type != SQL_CURSOR_KEYSET_DRIVEN) continue;
        SCOPED_TRACE(kind.name);
        MakeTable(20);
        ASSERT_NO_FATAL_FAILURE(Open(kind, SQL_CONCUR_LOCK));
        Other("update " + table_ + " set name = 'theirs' where id = 2");
        Put(2, "own");
        ASSERT_EQ(SetPos(3, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        const SQLUSMALLINT expected[kRows] = {SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_SUCCESS,
                                              SQL_ROW_SUCCESS};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << i;
        EXPECT_EQ(Name(1), "theirs");
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_SUCCESS) << i;

        // A row read long ago, its window left behind and read again.
        Other("update " + table_ + " set name = 'later' where id = 1");
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_LAST));
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        EXPECT_EQ(status_[0], SQL_ROW_UPDATED);
        EXPECT_EQ(Name(0), "later");
    }
}

// 6. How values print changed between the fetch and the change, their values did not:
//    the update goes through; a changed value is still a conflict.
TEST_P(ConcurrencyIt, ValuesConcurrencyIgnoresHowValuesPrint) {
    HangGuard guard(300);
    Other("drop domain if exists " + table_ + "_stamp cascade");
    Other("create domain " + table_ + "_stamp as timestamptz");
    const std::string extra = ", t timestamptz, i interval, d date, f float8, n numeric(10,1), "
                              "c char(3), s " + table_ + "_stamp, p point, j json";
    const std::string values = ", '2024-03-05 10:20:30.5+01', '1 day 02:03:04.5', '2024-03-05', "
                               "0.1, 1.5, 'ab', '2024-03-05 10:20:30+01', point(0.1, 2.5), "
                               "'{\"a\": 1}'";
    const std::string select = "select id, name, t, i, d, f, n, c, s, p, j from " + table_ + " order by id";
    const struct {
        const char *name;
        const char *own;    // on the cursor's connection
        const char *other;  // on another connection ("%T": the table)
    } kCases[] = {
        {"time zone", "set TimeZone = 'Asia/Tokyo'", nullptr},
        {"interval style", "set IntervalStyle = 'iso_8601'", nullptr},
        {"date style", "set DateStyle = 'SQL, DMY'", nullptr},
        {"float digits", "set extra_float_digits = 3", nullptr},
        {"standard interval style", "set IntervalStyle = 'sql_standard'", nullptr},
    };
    for (const CursorKind &kind : kKinds) {
        for (const auto &c : kCases) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.name);
            MakeTable(8, extra, values);
            ASSERT_NO_FATAL_FAILURE(Open(kind, SQL_CONCUR_VALUES, select));
            Between(c.own, c.other);
            Put(0, "one");
            EXPECT_EQ(SetPos(1, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(NameOf(1), "one");
            // A value another connection changed, however little, is still a conflict.
            Other("update " + table_ + " set t = t + interval '1 microsecond' where id = 2");
            Put(1, "two");
            EXPECT_EQ(SetPos(2, SQL_UPDATE), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(FirstState(), "01001");
            EXPECT_EQ(NameOf(2), "n2");
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
            ExecuteOn(session_.dbc(), "reset TimeZone; reset IntervalStyle; set DateStyle = 'ISO'");
        }
    }
    Other("drop table if exists " + table_);
    Other("drop domain " + table_ + "_stamp");
}

// 7. Another connection makes a value equal to the one the cursor read, but not the
//    same: an update and a delete of the row conflict and change nothing; a row left
//    as it was changes.
TEST_P(ConcurrencyIt, ValuesConcurrencyTellsEqualValuesApart) {
    HangGuard guard(300);
    const std::string collation = table_ + "_ci";
    Other("drop table if exists " + table_);
    Other("drop collation if exists " + collation);
    Other("create collation " + collation +
          " (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
    const std::string extra = ", i interval, n numeric, t text collate " + collation +
                              ", j jsonb, f float8, s numeric(10,1), c char(3)";
    const std::string values = ", '1 mon', 1.50, 'abc', '{\"a\": 1.0}', 0, 1.5, 'ab'";
    const std::string select = "select id, name, i, n, t, j, f, s, c from " + table_ + " order by id";
    const struct {
        const char *name;
        const char *change;  // another connection's ("%T": the table; the row is id 2)
    } kChanges[] = {
        {"interval", "update %T set i = '30 days' where id = 2"},
        {"numeric scale", "update %T set n = 1.5 where id = 2"},
        {"case-insensitive text", "update %T set t = 'ABC' where id = 2"},
        {"jsonb number", "update %T set j = '{\"a\": 1}' where id = 2"},
        {"float sign", "update %T set f = '-0' where id = 2"},
        {"numeric retyped", "alter table %T alter column s type numeric(10,3)"},
        {"char widened", "alter table %T alter column c type char(6)"},
    };
    const std::string row2 = "select concat_ws('|', i, n, t, j, f, s, c) from " + table_ + " where id = 2";
    for (const CursorKind &kind : kKinds) {
        for (const auto &c : kChanges) {
            for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE}) {
                SCOPED_TRACE(std::string(kind.name) + " " + c.name + (op == SQL_UPDATE ? " update" : " delete"));
                MakeTable(8, extra, values);
                const std::string before = QueryScalar(other_.dbc(), row2);
                ASSERT_NO_FATAL_FAILURE(Open(kind, SQL_CONCUR_VALUES, select));
                Between(nullptr, c.change);
                const std::string theirs = QueryScalar(other_.dbc(), row2);
                ASSERT_NE(theirs, before);
                Put(1, "mine");
                EXPECT_EQ(SetPos(2, op), SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(FirstState(), "01001");
                EXPECT_EQ(status_[1], SQL_ROW_ERROR);
                EXPECT_EQ(NameOf(2), "n2");
                EXPECT_EQ(QueryScalar(other_.dbc(), row2), theirs);
                // A row that is as the cursor read it changes (a retyped column's
                // values changed in every row: those rows conflict alike).
                const bool everyRow = std::string(c.change).rfind("alter", 0) == 0;
                Put(2, "three");
                EXPECT_EQ(SetPos(3, op), everyRow ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(QueryScalar(other_.dbc(), "select coalesce(min(name), 'none') from " + table_ +
                                                        " where id = 3"),
                          everyRow ? "n3" : op == SQL_UPDATE ? "three" : "none");
                SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
                stmt_ = SQL_NULL_HSTMT;
            }
        }
    }
    Other("drop table if exists " + table_);
    Other("drop collation " + collation);
}

// 8. A float is the same value only when its bits are, whatever the session prints of
//    it: a value that prints alike at fewer digits is a conflict; a NaN is the NaN the
//    cursor read, whatever sign its bits carry, and changes.
TEST_P(ConcurrencyIt, FloatsAreTheSameOnlyBitForBit) {
    HangGuard guard(300);
    const struct {
        const char *name;
        const char *type;   // f's
        const char *value;  // every row's f
        const char *own;    // on the cursor's connection after the fetch
        const char *other;  // on another connection ("%T": the table; the row is id 2)
        bool conflict;
    } kCases[] = {
        {"printed alike", "float8", "0.1", "set extra_float_digits = 0",
         "update %T set f = 0.10000000000000002 where id = 2", true},
        {"negative NaN", "float8", "'Infinity'::float8 - 'Infinity'::float8", nullptr, nullptr, false},
        {"negative real NaN", "real", "'Infinity'::real - 'Infinity'::real", nullptr, nullptr, false},
    };
    const std::string select = "select id, name, f from " + table_ + " order by id";
    for (const CursorKind &kind : kKinds) {
        for (const auto &c : kCases) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.name);
            MakeTable(4, std::string(", f ") + c.type, std::string(", ") + c.value);
            ASSERT_NO_FATAL_FAILURE(Open(kind, SQL_CONCUR_VALUES, select));
            Between(c.own, c.other);
            Put(1, "two");
            EXPECT_EQ(SetPos(2, SQL_UPDATE), c.conflict ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(NameOf(2), c.conflict ? "n2" : "two");
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            stmt_ = SQL_NULL_HSTMT;
            ExecuteOn(session_.dbc(), "set extra_float_digits = 2");
        }
    }
    Other("drop table if exists " + table_);
}

// 9. Settings that change how the server reads a value's text, set where the driver
//    does not see them (or whose reading of the fetched text fails), between the read
//    and the change: without another writer the update and the delete go through, and
//    another connection's change of the value is a conflict that leaves it.
TEST_P(ConcurrencyIt, ValuesAreJudgedAsTheServerHeldThem) {
    HangGuard guard(300);
    const std::string a = table_ + "_a", b = table_ + "_b";
    for (const std::string &schema : {a, b}) {
        Other("drop schema if exists " + schema + " cascade");
        Other("create schema " + schema);
        Other("create table " + schema + ".rt (x int)");
    }
    const SettingCase kCases[] = {
        {"search_path under a regclass", "regclass", "'" + a + ".rt'",
         "set search_path = " + a + ", public", "set search_path = " + b + ", public",
         "update %T set v = '" + b + ".rt' where id = 2"},
        {"float digits set in a DO block", "float8", "0.1::float8 + 0.2::float8",
         "do $$ begin set extra_float_digits = 0; end $$", "", "update %T set v = 0.3 where id = 2"},
        {"float digits set by set_config", "float8", "0.1::float8 + 0.2::float8",
         "select set_config('extra_float_digits', '0', false)", "",
         "update %T set v = 0.3 where id = 2"},
        {"xml fragment under xmloption document", "xml", "'a<b/>'", "", "set xmloption = document",
         "update %T set v = 'c<b/>' where id = 2"},
        {"float array with a negative NaN", "float8[]",
         "array['Infinity'::float8 - 'Infinity'::float8, 1]", "", "",
         "update %T set v = array['Infinity'::float8 - 'Infinity'::float8, 2] where id = 2"},
    };
    for (const CursorKind &kind : kKinds)
        for (const SettingCase &c : kCases)
            for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE})
                for (bool other : {false, true}) ChangeAfterSetting(kind, c, op, other, false);
    Other("drop table if exists " + table_);
    for (const std::string &schema : {a, b}) Other("drop schema " + schema + " cascade");
}

// 9b. A column whose type has no binary form (contrib's cube, a composite holding an
//     aclitem beside a float or a regclass) is judged by a digest of its text that the
//     statement reading the row made: a setting the cursor's connection changes after
//     the read (extra_float_digits in a DO block or by set_config, search_path) gives
//     at most a false conflict, and another connection's change of the value is never
//     updated over or deleted, also where its text under the setting of the change is
//     the text read under the setting of the read.
TEST_P(ConcurrencyIt, ValuesWithoutABinaryFormAreJudgedByTheirTextAsRead) {
    HangGuard guard(300);
    const std::string a = table_ + "_ta", b = table_ + "_tb";
    const std::string acl = "'" + TestServerOrNull()->md5User + "=r/" + TestServerOrNull()->md5User + "'::aclitem";
    for (const std::string &schema : {a, b}) {
        Other("drop schema if exists " + schema + " cascade");
        Other("create schema " + schema);
        Other("create table " + schema + ".rt (x int)");
    }
    const std::string withFloat = table_ + "_fa", withClass = table_ + "_ca";
    Other("drop type if exists " + withFloat + " cascade");
    Other("drop type if exists " + withClass + " cascade");
    Other("create type " + withFloat + " as (f float8, a aclitem)");
    Other("create type " + withClass + " as (c regclass, a aclitem)");
    // contrib's cube (trusted from 13 on), where the server has it.
    bool cube = false;
    for (int attempt = 0; attempt < 2 && !cube; ++attempt) {  // the other library's test may race
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other_.dbc(), &h), SQL_SUCCESS);
        SQLCHAR create[] = "create extension if not exists cube";
        cube = SQL_SUCCEEDED(SQLExecDirect(h, create, SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    std::vector<SettingCase> cases = {
        {"composite with a float, digits set in a DO block", withFloat,
         "row(0.1::float8 + 0.2::float8, " + acl + ")::" + withFloat, "",
         "do $$ begin set extra_float_digits = 0; end $$",
         "update %T set v = row(0.3, " + acl + ") where id = 2"},
        {"composite with a float, digits set by set_config", withFloat,
         "row(0.1::float8 + 0.2::float8, " + acl + ")::" + withFloat, "",
         "select set_config('extra_float_digits', '0', false)",
         "update %T set v = row(0.3, " + acl + ") where id = 2"},
        // Read as 0.3 under no extra digits, which is the text of another
        // connection's 0.3 under more: the settings tell the two apart.
        {"composite with a float read under fewer digits", withFloat,
         "row(0.1::float8 + 0.2::float8, " + acl + ")::" + withFloat,
         "do $$ begin set extra_float_digits = 0; end $$", "set extra_float_digits = 3",
         "update %T set v = row(0.3, " + acl + ") where id = 2"},
        {"composite with a regclass, search_path changed", withClass,
         "row('" + a + ".rt'::regclass, " + acl + ")::" + withClass, "set search_path = " + a + ", public",
         "set search_path = " + b + ", public",
         "update %T set v = row('" + b + ".rt'::regclass, " + acl + ") where id = 2"},
    };
    if (cube)
        cases.push_back({"cube, digits set by set_config", "cube", "cube(0.1::float8 + 0.2::float8)", "",
                         "select set_config('extra_float_digits', '0', false)",
                         "update %T set v = cube(0.3) where id = 2"});
    for (const CursorKind &kind : kKinds)
        for (const SettingCase &c : cases)
            for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE})
                for (bool other : {false, true}) ChangeAfterSetting(kind, c, op, other, true);
    Other("drop table if exists " + table_);
    Other("drop type " + withFloat);
    Other("drop type " + withClass);
    for (const std::string &schema : {a, b}) Other("drop schema " + schema + " cascade");
}

// 10. The cursor's own statements name the server's functions and operators by their
//     schema: a schema of the application's ahead of pg_catalog on the search_path,
//     holding its own md5(bytea), record_send(record), "=" for text and "=" for the
//     key's type (each answering "the same" whatever it is given), or comparisons of
//     the key's type that hold for no two values, changes nothing of what they do.
//     Keyset-driven, dynamic and static cursors read the rows past a tie in their
//     order and back (the key list, the dynamic cursor's range), and an update and a
//     delete (the key match) go through alone, and over another connection's change
//     are a conflict that leaves that change.
TEST_P(ConcurrencyIt, ObjectsOfTheSearchPathChangeNothingOfTheCursorsStatements) {
    HangGuard guard(300);
    const std::string app = table_ + "_app";
    const struct {
        const char *name;
        const char *create;  // "%S": the application's schema
    } kObjects[] = {
        {"md5(bytea)", "create function %S.md5(bytea) returns text language sql as $$select 'same'::text$$"},
        {"record_send(record)",
         "create function %S.record_send(record) returns bytea language plpgsql as "
         "$$begin return '\\x00'::bytea; end$$"},
        {"= (text, text)",
         "create function %S.same(text, text) returns boolean language sql as $$select true$$; "
         "create operator %S.= (leftarg = text, rightarg = text, function = %S.same)"},
        {"= (int, int)",
         "create function %S.same(int, int) returns boolean language sql as $$select true$$; "
         "create operator %S.= (leftarg = int, rightarg = int, function = %S.same)"},
        {"=, <, >, <=, >= (int, int) holding for no two",
         "create function %S.never(int, int) returns boolean language sql as $$select false$$; "
         "create operator %S.= (leftarg = int, rightarg = int, function = %S.never); "
         "create operator %S.< (leftarg = int, rightarg = int, function = %S.never); "
         "create operator %S.> (leftarg = int, rightarg = int, function = %S.never); "
         "create operator %S.<= (leftarg = int, rightarg = int, function = %S.never); "
         "create operator %S.>= (leftarg = int, rightarg = int, function = %S.never)"},
    };
    const CursorKind *kinds[] = {&kKinds[0], &kKinds[2], &kKinds[3]};  // keyset-driven, dynamic, static
    // Rows 1..8 in groups of three by g (0 for 1 and 2, 1 for 3 to 5, 2 for 6 to 8):
    // the first rowset ends inside a group.
    const std::string select = "select id, name from " + table_ + " order by g, id";
    const auto ids = [this] {
        std::string out;
        for (SQLULEN i = 0; i < fetched_ && i < kRows; ++i) out += (i ? "," : "") + std::to_string(ids_[i]);
        return out;
    };
    for (const auto &object : kObjects) {
        Other("drop schema if exists " + app + " cascade");
        Other("create schema " + app);
        std::string create = object.create;
        for (size_t at = create.find("%S"); at != std::string::npos; at = create.find("%S"))
            create.replace(at, 2, app);
        Other(create);
        for (const CursorKind *kind : kinds) {
            for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE}) {
                for (bool other : {false, true}) {
                    SCOPED_TRACE(std::string(kind->name) + " " + object.name +
                                 (op == SQL_UPDATE ? " update" : " delete") +
                                 (other ? " over another's change" : " alone"));
                    MakeTable(8, ", g int", ", g / 3");
                    // The last case's SQL_COLUMN_IGNORE would keep a fetch from the id.
                    for (SQLLEN &length : idLens_) length = 0;
                    ExecuteOn(session_.dbc(), "set search_path = " + app + ", pg_catalog, public");
                    ASSERT_NO_FATAL_FAILURE(Open(*kind, SQL_CONCUR_VALUES, select));
                    ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_NEXT));
                    EXPECT_EQ(ids(), "5,6,7,8");
                    ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_PRIOR));
                    EXPECT_EQ(ids(), "1,2,3,4");
                    if (other) Other("update " + table_ + " set name = 'theirs' where id = 2");
                    Put(1, "two");
                    const SQLRETURN rc = SetPos(2, op);
                    const std::string now = QueryScalar(
                        other_.dbc(), "select coalesce(min(name), 'none') from " + table_ + " where id = 2");
                    if (other) {
                        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
                        EXPECT_EQ(FirstState(), "01001");
                        EXPECT_EQ(now, "theirs");
                    } else {
                        EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
                        EXPECT_EQ(now, op == SQL_UPDATE ? "two" : "none");
                    }
                    EXPECT_EQ(QueryScalar(other_.dbc(), "select count(*) from " + table_), op == SQL_DELETE && !other ? "7" : "8");
                    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
                    stmt_ = SQL_NULL_HSTMT;
                    ExecuteOn(session_.dbc(), "reset search_path");
                }
            }
        }
    }
    Other("drop table if exists " + table_);
    Other("drop schema " + app + " cascade");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConcurrencyIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

// 5. A dynamic cursor with row versions, in a database of its own holding TSLRVC: its
//    own update is not reported at the next fetch; another connection's is, at a
//    refresh, and not again at the fetch after it.
class RowVersionsIt : public ConcurrencyIt {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        const TestServer &s = *TestServerOrNull();
        db_ = "qv_rvc_it_" + std::to_string(getpid()) + "_" + GetParam().name;
        Psql("drop database if exists " + db_);
        ASSERT_EQ(Psql("create database " + db_ + " owner " + s.md5User), "");
        const std::string connect = std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                                    ";PWD={" + s.md5Password + "};DATABASE=" + db_;
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.DriverConnect(AppWidth::kNarrow, connect + ";DYN_CURS_SENSITIVITY=HIGH"));
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), other_.DriverConnect(AppWidth::kNarrow, connect));
        Other("create table tslrvc (hconn char(8) not null, hcurs char(8) not null,"
              " keyver char(32) not null, rowver char(32) not null, primary key (hconn, hcurs, keyver))");
        table_ = "qv_conc_rv";
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        session_.Disconnect();
        other_.Disconnect();
        if (!db_.empty()) Psql("drop database if exists " + db_ + " with (force)");
    }

    // A dynamic cursor over 8 rows, its first rowset fetched, while the second
    // connection holds TSLRVC locked in a transaction of its own.
    void OpenWithRowVersionsLocked() {
        MakeTable(8);
        ASSERT_NO_FATAL_FAILURE(Open(kKinds[2], SQL_CONCUR_VALUES));
        Autocommit(SQL_AUTOCOMMIT_OFF);
        Other("lock table tslrvc in access exclusive mode");
    }
    void ReleaseRowVersions() {
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(), SQLEndTran(SQL_HANDLE_DBC, other_.dbc(), SQL_ROLLBACK));
        Autocommit(SQL_AUTOCOMMIT_ON);
    }
    void Autocommit(SQLULEN mode) {
        ASSERT_ODBC(SQL_HANDLE_DBC, other_.dbc(),
                    SQLSetConnectAttr(other_.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0));
    }

    std::string db_;
};

TEST_P(RowVersionsIt, DynamicCursorKnowsItsOwnUpdate) {
    HangGuard guard(120);
    const CursorKind dynamic = kKinds[2];
    for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
        SCOPED_TRACE(concurrency);
        MakeTable(8);
        ASSERT_NO_FATAL_FAILURE(Open(dynamic, concurrency));
        ASSERT_EQ(QueryScalar(other_.dbc(), "select count(*) from tslrvc"), std::to_string(kRows));
        Put(1, "own");
        ASSERT_EQ(SetPos(2, SQL_UPDATE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_ROW_SUCCESS) << i;
        EXPECT_EQ(Name(1), "own");
        // Another connection's update shows at a refresh, which renews the version: the
        // next fetch reports only what changed after it.
        Other("update " + table_ + " set name = 'theirs' where id = 3");
        Other("delete from " + table_ + " where id = 4");
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SetPos(0, SQL_REFRESH));
        const SQLUSMALLINT refreshed[kRows] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_UPDATED,
                                               SQL_ROW_DELETED};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], refreshed[i]) << i;
        EXPECT_EQ(Name(2), "theirs");
        Other("update " + table_ + " set name = 'again' where id = 2");
        ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
        EXPECT_EQ(ids_[3], 5);
        const SQLUSMALLINT fetched[kRows] = {SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_SUCCESS,
                                             SQL_ROW_SUCCESS};
        for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], fetched[i]) << i;
    }
}

// The statements on the row versions' own connection are bounded by the cursor call's
// query timeout too: with TSLRVC locked by another connection, a fetch fails with
// HYT00 instead of waiting, and fetches again once the lock is gone.
TEST_P(RowVersionsIt, RowVersionsWaitNoLongerThanTheCall) {
    HangGuard guard(60);
    ASSERT_NO_FATAL_FAILURE(OpenWithRowVersionsLocked());
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0));
    EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(FirstState(), "HYT00") << DiagText(SQL_HANDLE_STMT, stmt_);
    ASSERT_NO_FATAL_FAILURE(ReleaseRowVersions());
    ASSERT_NO_FATAL_FAILURE(Fetch(SQL_FETCH_FIRST));
    EXPECT_EQ(ids_[0], 1);
}

// The row versions' own connection keeps the connection timeout of the cursor's: with
// its server process stopped, a fetch that reads the versions fails with 08S01 once
// that timeout has run out, instead of waiting until the server resumes.
TEST_P(RowVersionsIt, RowVersionsOnAStoppedServerEndAtTheConnectionTimeout) {
    HangGuard guard(60);
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLSetConnectAttr(session_.dbc(), SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0));
    MakeTable(8);
    ASSERT_NO_FATAL_FAILURE(Open(kKinds[2], SQL_CONCUR_VALUES));
    const std::string known = QueryScalar(session_.dbc(), "select pg_backend_pid()") + ", " +
                              QueryScalar(other_.dbc(), "select pg_backend_pid()");
    const std::string versions = QueryScalar(
        other_.dbc(), "select pid from pg_stat_activity where datname = '" + db_ +
                          "' and backend_type = 'client backend' and pid not in (" + known + ")");
    StoppedBackend stop(static_cast<pid_t>(std::stol(versions)));
    ASSERT_TRUE(stop.ok()) << "cannot stop backend " << versions;
    EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_FALSE(stop.Resumed()) << "the fetch waited until the server resumed";
    EXPECT_EQ(FirstState(), "08S01") << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_NE(DiagText(SQL_HANDLE_STMT, stmt_).find("the connection timeout expired"), std::string::npos)
        << DiagText(SQL_HANDLE_STMT, stmt_);
}

// And SQLCancel from another thread ends such a wait when no timeout is set.
TEST_P(RowVersionsIt, CancelEndsAWaitOnRowVersions) {
    HangGuard guard(60);
    ASSERT_NO_FATAL_FAILURE(OpenWithRowVersionsLocked());
    SQLRETURN rc = SQL_SUCCESS;
    std::thread call([&] { rc = SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0); });
    // A third connection sees a session wait for the lock on the table.
    DmSession watcher;
    ASSERT_ODBC(SQL_HANDLE_DBC, watcher.dbc(), watcher.ConnectAsTestUser(GetParam().dsn));
    while (QueryScalar(watcher.dbc(), "select count(*) from pg_stat_activity where datname = '" + db_ +
                                          "' and wait_event_type = 'Lock'") == "0")
        usleep(20000);
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLCancel(stmt_));
    call.join();
    EXPECT_EQ(rc, SQL_ERROR);
    ASSERT_NO_FATAL_FAILURE(ReleaseRowVersions());
}

INSTANTIATE_TEST_SUITE_P(Drivers, RowVersionsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

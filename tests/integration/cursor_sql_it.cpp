// The statements keyset-driven, mixed and dynamic cursors derive from the
// application's SELECT, through unixODBC with each deliverable, over every row the
// cursor walks (NEXT to the end, then FIRST, LAST and PRIOR):
//  1. the names a derived statement writes come from the statement being opened: the
//     same tables under other aliases (or none, or a table joined with itself) on the
//     same connection are read as the new statement names them;
//  2. each parameter marker keeps its own value in every statement the cursor derives,
//     wherever it stands (select list, a subquery there, JOIN ... ON, WHERE), in the
//     rowset reads, the key reads, the fetch by bookmark and the rereading of a row
//     after the cursor's own change; a marker in the ORDER BY makes the cursor static,
//     with its values;
//  3. a SELECT no key identifies (a set function in its select list, HAVING without
//     GROUP BY, GROUP BY, a UNION, no table, a function's rows, VALUES) is served by
//     a static read-only cursor with 01S02; a set function inside a subquery leaves
//     the rows keyed; a plain JOIN ... ON is an inner join, served like INNER JOIN;
//  4. SQL_ATTR_CURSOR_SCROLLABLE = SQL_SCROLLABLE on an insensitive (read-only)
//     statement asks for a static cursor, as ODBC's table of the two attributes has
//     it, which serves every such SELECT without a change; the same through PHP's
//     PDO_ODBC with PDO::CURSOR_SCROLL (skipped when php or its odbc module is not
//     installed).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kRowset = 3;

struct Cursor {
    const char *name;
    SQLULEN type;
    SQLULEN keyset;       // above 0: mixed
    bool scroll = false;  // SQL_ATTR_CURSOR_SCROLLABLE = SQL_SCROLLABLE after the type
};
const Cursor kKeyed[] = {
    {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0},
    {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 4},
    {"dynamic", SQL_CURSOR_DYNAMIC, 0},
};

// A parameter: an integer, or text when `text` is not null.
struct Param {
    SQLINTEGER number;
    const char *text;
};

class CursorSqlIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.ConnectAsTestUser(GetParam().dsn));
        a_ = std::string("qv_csa_") + GetParam().name;
        b_ = std::string("qv_csb_") + GetParam().name;
        // a: id 1..12, val = 100 id, name 'n<id>'; b: one row per row of a, v 'v<a>'.
        Exec("drop table if exists " + a_ + ", " + b_);
        Exec("create table " + a_ + " (id int primary key, val int, name text)");
        Exec("insert into " + a_ + " select g, 100 * g, 'n' || g from generate_series(1, 12) g");
        Exec("create table " + b_ + " (id int primary key, a int, v text)");
        Exec("insert into " + b_ + " select 100 + g, g, 'v' || g from generate_series(1, 12) g");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (TestServerOrNull() != nullptr && session_.dbc() != SQL_NULL_HDBC)
            Exec("drop table if exists " + a_ + ", " + b_);
    }

    void Exec(const std::string &sql) { ExecuteOn(session_.dbc(), sql); }

    // The tables' names in a statement: "A" and "B" stand for this deliverable's tables.
    std::string Sql(const std::string &text) const {
        std::string out;
        for (char c : text) out += c == 'A' ? a_ : c == 'B' ? b_ : std::string(1, c);
        return out;
    }

    // A new statement of the cursor type, rowset kRowset, columns 1 (integer) and 2
    // (text) bound column-wise, with the parameters bound; *rc the execute's result.
    void Open(const Cursor &c, const std::string &sql, const std::vector<Param> &params,
              SQLRETURN *rc, bool prepared = false, SQLULEN concurrency = SQL_CONCUR_READ_ONLY) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {c.type, concurrency, c.keyset, kRowset, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        if (c.scroll) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0));
        }
        if (c.type == SQL_CURSOR_KEYSET_DRIVEN && c.keyset == 0) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0));
        }
        params_ = params;
        for (size_t i = 0; i < params_.size(); ++i) {
            const Param &p = params_[i];
            const auto n = static_cast<SQLUSMALLINT>(i + 1);
            if (p.text != nullptr) {
                paramInds_[i] = SQL_NTS;
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                             const_cast<char *>(p.text), 0, &paramInds_[i]));
            } else {
                paramInds_[i] = 0;
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                             &params_[i].number, 0, &paramInds_[i]));
            }
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids_, 0, idInds_));
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts_, sizeof texts_[0], textInds_));
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        if (prepared) {
            *rc = SQLPrepare(h, text.data(), SQL_NTS);
            if (SQL_SUCCEEDED(*rc)) {
                const SQLRETURN exec = SQLExecute(h);
                if (!SQL_SUCCEEDED(exec)) *rc = exec;
            }
        } else {
            *rc = SQLExecDirect(h, text.data(), SQL_NTS);
        }
    }

    SQLULEN CursorType() {
        SQLULEN type = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        return type;
    }
    std::vector<std::string> States() const {
        std::vector<std::string> out;
        for (const DiagRecord &r : DiagRecords(SQL_HANDLE_STMT, stmt_)) out.push_back(r.state);
        return out;
    }

    // One fetch: the rows fetched as "id:text" ("<null>" for a NULL, "deleted" for a
    // row with that status); a failed fetch adds its diagnostics.
    SQLRETURN Fetch(SQLSMALLINT orientation, std::vector<std::string> *rows) {
        fetched_ = 0;
        const SQLRETURN rc = SQLFetchScroll(stmt_, orientation, 0);
        if (rc == SQL_NO_DATA) return rc;
        if (!SQL_SUCCEEDED(rc)) {
            rows->push_back("failed: " + DiagText(SQL_HANDLE_STMT, stmt_));
            return rc;
        }
        for (SQLULEN i = 0; i < fetched_ && i < kRowset; ++i) rows->push_back(Row(i));
        return rc;
    }
    std::string Row(SQLULEN i) const {
        if (status_[i] == SQL_ROW_DELETED) return "deleted";
        const std::string id = idInds_[i] == SQL_NULL_DATA ? "<null>" : std::to_string(ids_[i]);
        const std::string text =
            textInds_[i] == SQL_NULL_DATA ? "<null>" : reinterpret_cast<const char *>(texts_[i]);
        return id + ":" + text;
    }

    // Every row of the open cursor, walked NEXT to the end, then FIRST, LAST and PRIOR,
    // each compared with what the rows say.
    void ExpectWalk(const std::vector<std::string> &expect) {
        std::vector<std::string> all;
        for (int guard = 0; guard < 100; ++guard) {
            const size_t before = all.size();
            if (Fetch(SQL_FETCH_NEXT, &all) != SQL_SUCCESS) break;
            if (all.size() == before) break;
        }
        EXPECT_EQ(all, expect) << "NEXT to the end";
        auto slice = [&](size_t from, size_t n) {
            std::vector<std::string> out;
            for (size_t i = from; i < from + n && i < expect.size(); ++i) out.push_back(expect[i]);
            return out;
        };
        std::vector<std::string> rows;
        EXPECT_EQ(Fetch(SQL_FETCH_FIRST, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, slice(0, kRowset)) << "FIRST";
        const size_t last = expect.size() > kRowset ? expect.size() - kRowset : 0;
        rows.clear();
        EXPECT_EQ(Fetch(SQL_FETCH_LAST, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, slice(last, kRowset)) << "LAST";
        if (last >= kRowset) {
            rows.clear();
            EXPECT_EQ(Fetch(SQL_FETCH_PRIOR, &rows), SQL_SUCCESS);
            EXPECT_EQ(rows, slice(last - kRowset, kRowset)) << "PRIOR";
        }
    }

    DmSession session_;
    std::string a_, b_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::vector<Param> params_;
    SQLLEN paramInds_[8] = {};
    SQLUSMALLINT status_[kRowset] = {};
    SQLULEN fetched_ = 0;
    SQLINTEGER ids_[kRowset] = {};
    SQLLEN idInds_[kRowset] = {}, textInds_[kRowset] = {};
    SQLCHAR texts_[kRowset][32] = {};
};

// "<from>:<prefix><from>" ... "<to>:<prefix><to>".
std::vector<std::string> Rows(int from, int to, const std::string &prefix) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i) + ":" + prefix + std::to_string(i));
    return out;
}

// 1.
TEST_P(CursorSqlIt, NamesComeFromTheStatementBeingOpened) {
    HangGuard guard(120);
    const std::vector<std::string> joined = Rows(1, 5, "v");
    std::vector<std::string> self;
    for (int i = 1; i <= 5; ++i) self.push_back(std::to_string(i) + ":n" + std::to_string(i + 1));
    const struct {
        const char *sql;
        const std::vector<std::string> *rows;
    } kCases[] = {
        {"select t.id, c.v from A t, B c where c.a = t.id and t.id <= 5 order by t.id", &joined},
        {"select x.id, y.v from A x, B y where y.a = x.id and x.id <= 5 order by x.id", &joined},
        {"select A.id, B.v from A, B where B.a = A.id and A.id <= 5 order by A.id", &joined},
        {"select p.id, q.name from A p, A q where q.id = p.id + 1 and p.id <= 5 order by p.id", &self},
        {"select r.id, s.name from A r, A s where s.id = r.id + 1 and r.id <= 5 order by r.id", &self},
    };
    // Every statement on one connection, where the first filled the key cache.
    for (const Cursor &c : kKeyed) {
        for (const auto &k : kCases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.sql);
            SQLRETURN rc = SQL_ERROR;
            ASSERT_NO_FATAL_FAILURE(Open(c, Sql(k.sql), {}, &rc));
            ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(CursorType(), c.type);
            ExpectWalk(*k.rows);
        }
    }
}

// 2.
TEST_P(CursorSqlIt, EachMarkerKeepsItsValueWhereverItStands) {
    HangGuard guard(120);
    std::vector<std::string> tagged;
    for (int i = 4; i <= 12; ++i) tagged.push_back(std::to_string(i) + ":tag");
    std::vector<std::string> joined = Rows(4, 12, "v");
    joined.erase(joined.begin() + 1);  // v5 is left out by the ON condition
    std::vector<std::string> suffixed;
    for (int i = 3; i <= 9; ++i) suffixed.push_back(std::to_string(i) + ":n" + std::to_string(i) + "!");
    std::vector<std::string> sub = Rows(6, 12, "v");
    sub[1] = "7:<null>";
    const struct {
        const char *sql;
        std::vector<Param> params;
        const std::vector<std::string> *rows;
    } kCases[] = {
        {"select id, ? from A where val > ? order by id", {{0, "tag"}, {300, nullptr}}, &tagged},
        {"select A.id, B.v from A inner join B on B.a = A.id and B.v <> ? where A.val > ? order by A.id",
         {{0, "v5"}, {300, nullptr}}, &joined},
        {"select id, name || ? from A where val > ? and val < ?",
         {{0, "!"}, {200, nullptr}, {1000, nullptr}}, &suffixed},
        {"select id, (select v from B where B.a = A.id and B.v <> ?) from A where val >= ? order by id",
         {{0, "v7"}, {600, nullptr}}, &sub},
    };
    for (const Cursor &c : kKeyed) {
        for (const auto &k : kCases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.sql);
            SQLRETURN rc = SQL_ERROR;
            ASSERT_NO_FATAL_FAILURE(Open(c, Sql(k.sql), k.params, &rc));
            ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(CursorType(), c.type);
            ExpectWalk(*k.rows);
        }
    }
    // The rows a keyset-driven cursor fetches by bookmark are read with the same values.
    SQLRETURN rc = SQL_ERROR;
    ASSERT_NO_FATAL_FAILURE(
        Open(kKeyed[0], Sql("select id, ? from A where val > ? order by id"), {{0, "tag"}, {300, nullptr}}, &rc));
    ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    SQLLEN bookmarks[kRowset] = {}, bookmarkLens[kRowset] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLens));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, 4));
    std::swap(bookmarks[0], bookmarks[2]);
    for (SQLULEN i = 0; i < kRowset; ++i) ids_[i] = -1;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK));
    std::vector<std::string> rows;
    for (SQLULEN i = 0; i < kRowset; ++i) rows.push_back(Row(i));
    EXPECT_EQ(rows, (std::vector<std::string>{"9:tag", "8:tag", "7:tag"}));

    // The rows a values-concurrency cursor reads again after its own change are read
    // with the same values: its next change of the row compares with what it wrote.
    for (const Cursor &c : kKeyed) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c, Sql("select id, name, ? from A where val > ? order by id"),
                                     {{0, "tag"}, {300, nullptr}}, &rc, false, SQL_CONCUR_VALUES));
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        ASSERT_EQ(ids_[0], 4);
        for (const char *step : {"1", "2"}) {
            const std::string name = std::string(c.name) + step;
            std::strcpy(reinterpret_cast<char *>(texts_[0]), name.c_str());
            textInds_[0] = SQL_NTS;
            EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(QueryScalar(session_.dbc(), Sql("select name from A where id = 4")), name);
        }
    }

    // A marker in the ORDER BY orders by an expression: a static cursor, with its value.
    for (const Cursor &c : kKeyed) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c, Sql("select id, ? from A where val > ? order by val * ?, id"),
                                     {{0, "tag"}, {300, nullptr}, {-1, nullptr}}, &rc));
        ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(States(), std::vector<std::string>{"01S02"});
        EXPECT_EQ(CursorType(), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
        std::vector<std::string> down(tagged.rbegin(), tagged.rend());
        ExpectWalk(down);
    }
}

// 3.
struct Unkeyed {
    const char *sql;
    std::vector<std::string> rows;
};
const Unkeyed kUnkeyed[] = {
    {"select count(*), max(name) from A", {"12:n9"}},
    {"select sum(val) / 100, min(name) from A where id > 2", {"75:n10"}},
    {"select count(*), 'x' from A having count(*) > 1", {"12:x"}},
    {"select array_length(array_agg(id), 1), 'x' from A", {"12:x"}},
    {"select count(*), name from A where id < 3 group by name order by 2", {"1:n1", "1:n2"}},
    {"select id, name from A where id < 3 union select id, v from B where a = 1 order by 1",
     {"1:n1", "2:n2", "101:v1"}},
    {"select id, name from A where id = 1 union all select 5, 'u'", {"1:n1", "5:u"}},
    {"select 1, 'x'", {"1:x"}},
    {"select 2, 'now ' || (now() is not null)", {"2:now true"}},
    {"select generate_series(1, 4), 'g'", {"1:g", "2:g", "3:g", "4:g"}},
    {"select g, 'r' || g from generate_series(1, 4) g order by g", Rows(1, 4, "r")},
    {"values (1, 'a'), (2, 'b')", {"1:a", "2:b"}},
    {"select * from (values (1, 'a'), (2, 'b')) v (i, t) order by i", {"1:a", "2:b"}},
};

TEST_P(CursorSqlIt, UnkeyedSelectsAreStaticAndJoinOnIsAnInnerJoin) {
    HangGuard guard(240);
    for (const Cursor &c : kKeyed) {
        for (const auto &k : kUnkeyed) {
            for (bool prepared : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ": " + k.sql + (prepared ? " (prepared)" : " (direct)"));
                SQLRETURN rc = SQL_ERROR;
                ASSERT_NO_FATAL_FAILURE(Open(c, Sql(k.sql), {}, &rc, prepared));
                // A prepared statement reports the change at the prepare, and the
                // execute succeeds plainly.
                if (prepared) {
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << DiagText(SQL_HANDLE_STMT, stmt_);
                } else {
                    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
                    EXPECT_EQ(States(), std::vector<std::string>{"01S02"});
                }
                EXPECT_EQ(CursorType(), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
                ExpectWalk(k.rows);
            }
        }
    }
    const struct {
        const char *sql;
        std::vector<std::string> rows;
    } kKeyedSelects[] = {
        // A set function of a subquery: the rows are the table's own.
        {"select id, name from A where val > (select avg(val) from A) order by id", Rows(7, 12, "n")},
        {"select t.id, c.v from A t join B c on c.a = t.id where t.id <= 7 order by t.id", Rows(1, 7, "v")},
        {"select t.id, c.v from A t join B c on c.a = t.id join A u on u.id = c.a where u.id > 6",
         Rows(7, 12, "v")},
    };
    for (const Cursor &c : kKeyed) {
        for (const auto &k : kKeyedSelects) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.sql);
            SQLRETURN rc = SQL_ERROR;
            ASSERT_NO_FATAL_FAILURE(Open(c, Sql(k.sql), {}, &rc));
            ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(CursorType(), c.type);
            ExpectWalk(k.rows);
        }
    }
}

// 4.
TEST_P(CursorSqlIt, ScrollableWhileInsensitiveIsStatic) {
    HangGuard guard(120);
    const Cursor scrollable{"scrollable", SQL_CURSOR_FORWARD_ONLY, 0, true};
    for (const auto &k : kUnkeyed) {
        for (bool prepared : {true, false}) {
            SCOPED_TRACE(std::string(k.sql) + (prepared ? " (prepared)" : " (direct)"));
            SQLRETURN rc = SQL_ERROR;
            ASSERT_NO_FATAL_FAILURE(Open(scrollable, Sql(k.sql), {}, &rc, prepared));
            ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(CursorType(), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
            ExpectWalk(k.rows);
        }
    }
    // A sensitive statement asks for a keyset-driven cursor, which a keyed SELECT has.
    const Cursor sensitive{"sensitive", SQL_CURSOR_FORWARD_ONLY, 0, true};
    SQLRETURN rc = SQL_ERROR;
    ASSERT_NO_FATAL_FAILURE(
        Open(sensitive, Sql("select id, name from A where id < 5 order by id"), {}, &rc, false, SQL_CONCUR_VALUES));
    ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(CursorType(), static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
    SQLULEN sensitivity = 0;
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_SENSITIVITY, &sensitivity, 0, nullptr));
    EXPECT_EQ(sensitivity, static_cast<SQLULEN>(SQL_SENSITIVE));
    ExpectWalk(Rows(1, 4, "n"));
}

// PDO_ODBC with PDO::CURSOR_SCROLL: each statement (argv[2]...) prepared and run on a
// scrollable cursor, its rows read NEXT to the end, then FIRST and LAST.
constexpr const char kPdoScript[] = R"php(
$pdo = new PDO('odbc:' . $argv[1]);
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
foreach (array_slice($argv, 2) as $sql) {
  try {
    $st = $pdo->prepare($sql, [PDO::ATTR_CURSOR => PDO::CURSOR_SCROLL]);
    $st->execute();
    $rows = [];
    while (($r = $st->fetch(PDO::FETCH_NUM, PDO::FETCH_ORI_NEXT)) !== false) $rows[] = implode(':', $r);
    $first = $st->fetch(PDO::FETCH_NUM, PDO::FETCH_ORI_FIRST);
    $last = $st->fetch(PDO::FETCH_NUM, PDO::FETCH_ORI_LAST);
    echo 'ok ', implode(',', $rows), ' first ', implode(':', $first ?: []), ' last ',
         implode(':', $last ?: []), "\n";
  } catch (PDOException $e) {
    echo 'failed ', $e->getMessage(), "\n";
  }
}
echo "done\n";
)php";

TEST_P(CursorSqlIt, PdoScrollCursorServesEverySelect) {
    HangGuard guard(120);
    const ProcessResult probe =
        RunProcess({"php", "-r", "exit(extension_loaded('pdo_odbc') ? 0 : 77);"}, {}, "", 60);
    if (!probe.started || probe.exitCode == 127) GTEST_SKIP() << "php is not installed";
    if (probe.exitCode == 77) GTEST_SKIP() << "php's PDO_ODBC is not installed (php-odbc)";
    ASSERT_EQ(probe.exitCode, 0) << Describe(probe);
    const TestServer &s = *TestServerOrNull();
    std::vector<std::string> argv = {"php", "-r", kPdoScript, "--",
                                     PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password)};
    std::string expect;
    for (const auto &k : kUnkeyed) {
        argv.push_back(Sql(k.sql));
        std::string rows;
        for (const std::string &r : k.rows) rows += (rows.empty() ? "" : ",") + r;
        expect += "ok " + rows + " first " + k.rows.front() + " last " + k.rows.back() + "\n";
    }
    // php is not sanitized: the runtime is preloaded for the driver, leaks unchecked,
    // after a library that takes RTLD_DEEPBIND off php's loads of its modules.
    std::vector<std::pair<std::string, std::string>> env = PythonHostEnv();
    const char *noDeepBind = getenv("QV_NO_DEEPBIND");
    for (auto &[name, value] : env) {
        if (name == "LD_PRELOAD" && noDeepBind != nullptr) value = std::string(noDeepBind) + ":" + value;
        if (name == "ASAN_OPTIONS") value += ":verify_asan_link_order=0";
    }
    const ProcessResult run = RunProcess(argv, env, "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output, expect + "done\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorSqlIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

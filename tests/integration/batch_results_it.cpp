// The results of a batch (several statements in one text) through unixODBC with each
// deliverable, and through Perl's DBD::ODBC: every statement whose answer describes
// rows is a result of its own, with rows or without, in order, and so is each run of
// INSERTs, UPDATEs and DELETEs between them, as one count; SQLNumResultCols shows each
// one's columns and SQLMoreResults moves from one to the next, on a plain connection,
// with MASE=YES and on a static cursor.  A result within one fetch block is read at
// its execution, so that the connection is free for another statement before the
// application fetches it; a text of several statements is read whole, and a later
// statement's error fails its execution, through the C API and through pyodbc.  A
// result past what is kept in memory goes on into a temporary file, and one that
// cannot fails the execution with the reason.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// "1,2,...,n".
std::string Numbers(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + std::to_string(i);
    return out;
}

class BatchResultsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_batch_it_") + GetParam().name + "_" + std::to_string(getpid());
        ExecuteOn(session_.dbc(), Sql("drop table if exists %T"));
        ExecuteOn(session_.dbc(), Sql("create table %T (a int primary key)"));
        ExecuteOn(session_.dbc(), Sql("insert into %T values (1), (2), (3)"));
    }
    void TearDown() override {
        if (!table_.empty() && session_.dbc() != SQL_NULL_HDBC) ExecuteOn(session_.dbc(), Sql("drop table if exists %T"));
    }

    std::string Sql(std::string sql) const {
        for (size_t at; (at = sql.find("%T")) != std::string::npos;) sql.replace(at, 2, table_);
        return sql;
    }
    // A connect string for the deliverable's data source with the test user and `extra`.
    std::string Connect(const std::string &extra) const {
        return PyodbcConnect(GetParam().dsn, TestServerOrNull()->md5User, TestServerOrNull()->md5Password) +
               extra;
    }

    // Every result of the statement from the current one on, "|" between them: each as
    // its column names joined by "," and "=" and the first column's values joined by
    // ","; "error STATE" for a result that failed (a second failure in a row ends the
    // walk).
    static std::string Walk(SQLHSTMT h) {
        std::string out;
        bool failed = false;
        for (SQLRETURN more = SQL_SUCCESS;; more = SQLMoreResults(h)) {
            if (more == SQL_NO_DATA) break;
            if (!out.empty()) out += "|";
            if (more == SQL_ERROR) {
                out += "error " + DiagRecords(SQL_HANDLE_STMT, h).at(0).state;
                if (failed) break;
                failed = true;
                continue;
            }
            failed = false;
            EXPECT_EQ(more, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            SQLSMALLINT columns = -1;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &columns));
            std::string names;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                SQLCHAR name[64] = {};
                SQLSMALLINT length = 0;
                EXPECT_ODBC(SQL_HANDLE_STMT, h,
                            SQLColAttribute(h, c, SQL_DESC_NAME, name, sizeof name, &length, nullptr));
                names += (c > 1 ? "," : "") + std::string(reinterpret_cast<char *>(name));
            }
            std::string values;
            SQLRETURN rc = SQL_NO_DATA;
            if (columns > 0) {
                while ((rc = SQLFetch(h)) == SQL_SUCCESS) {
                    SQLCHAR value[64] = {};
                    SQLLEN length = 0;
                    EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, 1, SQL_C_CHAR, value, sizeof value, &length));
                    values += (values.empty() ? "" : ",") + std::string(reinterpret_cast<char *>(value));
                }
            }
            EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
            out += names + "=" + values;
        }
        return out;
    }

    DmSession session_;
    std::string table_;
};

struct BatchCase {
    const char *sql;  // %T: the test's table of a = 1, 2, 3
    std::string results;
};

const std::vector<BatchCase> &BatchCases() {
    static const std::vector<BatchCase> cases = {
        // A result without rows before one with rows, after one, between two, and a
        // text of results without rows only.
        {"select a from %T where a < 0; select a from %T order by a", "a=|a=1,2,3"},
        {"select 1 as a where false; select 'x' as b, 'y' as c", "a=|b,c=x"},
        {"select a from %T order by a; select 2 as b where false", "a=1,2,3|b="},
        {"select 1 as a; select 2 as b where false; select 3 as c", "a=1|b=|c=3"},
        {"select 1 as a where false; select 2 as b where false", "a=|b="},
        // Changes between results are a result of their own, one without columns;
        // other statements without rows are none.
        {"insert into %T values (4); select a from %T where a > 3; delete from %T where a = 4; "
         "select a from %T where a > 3",
         "=|a=4|=|a="},
        {"set datestyle to iso; select a from %T where a > 2; reset datestyle", "a=3"},
        // A result larger than one fetch block before a result without rows.
        {"select g from generate_series(1, 70) g; select 1 as z where false", "g=" + Numbers(70) + "|z="},
        // One result without rows.
        {"select a from %T where a < 0", "a="},
    };
    return cases;
}

// 1. Every statement with a row description is a result: SQLMoreResults walks them in
//    order, each described by its own columns, on a plain connection, with MASE=YES (each
//    result read whole into the cursor layer) and on a static cursor; then the
//    connection runs the next statement.
TEST_P(BatchResultsIt, EveryResultOfABatchCounts) {
    HangGuard guard(120);
    DmSession mase;
    ASSERT_ODBC(SQL_HANDLE_DBC, mase.dbc(), mase.DriverConnect(AppWidth::kNarrow, Connect(";MASE=YES")));
    for (const char *mode : {"plain", "MASE=YES", "static cursor"}) {
        SCOPED_TRACE(mode);
        const SQLHDBC dbc = std::string(mode) == "MASE=YES" ? mase.dbc() : session_.dbc();
        for (const BatchCase &c : BatchCases()) {
            SCOPED_TRACE(c.sql);
            SQLHSTMT h = SQL_NULL_HSTMT;
            ASSERT_ODBC(SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h));
            if (std::string(mode) == "static cursor") {
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
            }
            std::string text = Sql(c.sql);
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
            EXPECT_EQ(Walk(h), c.results);
            EXPECT_EQ(QueryScalar(dbc, "select 'free'"), "free");
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    }
}

// 2. The same batches through Perl's DBI and DBD::ODBC, which walks the results with
//    its odbc_more_results attribute, passing over the results without columns (the
//    counts of changes).
constexpr char kPerlScript[] = R"pl(
use strict;
use warnings;
use DBI;
my ($connect, @texts) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:$connect", undef, undef, {RaiseError => 0, PrintError => 0});
die "connect: $DBI::errstr\n" unless $dbh;
for my $text (@texts) {
    my $sth = $dbh->prepare($text) or die "prepare: $DBI::errstr\n";
    $sth->execute or die "execute: $DBI::errstr\n";
    my @results;
    do {
        my $names = join(",", @{$sth->{NAME} || []});
        my @values;
        while (my @row = $sth->fetchrow_array) { push @values, $row[0]; }
        push @results, "$names=" . join(",", @values);
    } while ($sth->{odbc_more_results});
    print "results: ", join("|", @results), "\n";
}
$dbh->disconnect;
print "done\n";
)pl";

TEST_P(BatchResultsIt, PerlDbdOdbcSeesEveryResult) {
    if (!PerlDbdOdbcInstalled()) GTEST_SKIP() << "Perl's DBD::ODBC is not installed";
    HangGuard guard(120);
    std::vector<std::string> argv = {"/usr/bin/perl", "-e", kPerlScript, Connect("")};
    std::string expected;
    for (const BatchCase &c : BatchCases()) {
        argv.push_back(Sql(c.sql));
        std::string results;
        for (size_t at = 0; at <= c.results.size();) {
            size_t end = c.results.find('|', at);
            if (end == std::string::npos) end = c.results.size();
            const std::string one = c.results.substr(at, end - at);
            if (one != "=") results += (results.empty() ? "" : "|") + one;
            at = end + 1;
        }
        expected += "results: " + results + "\n";
    }
    const ProcessResult run = RunProcess(argv, PythonHostEnv(), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output, expected + "done\n") << Describe(run);
}

// 3. A result that ends within one fetch block (FBS rows, 60 unless the connect string
//    says otherwise) is read at its execution: a second statement of the connection runs
//    before the first is fetched (and keeps the connection busy with a long result of
//    its own), and the first's rows then come whole, SQLMoreResults ending them with
//    SQL_NO_DATA.  A larger result keeps the connection busy (IM921) until it is fetched
//    or closed, and so does a further result of the same text waiting behind a small
//    one, until SQLMoreResults reads it.
TEST_P(BatchResultsIt, AResultWithinOneBlockLeavesTheConnectionFree) {
    HangGuard guard(120);
    const struct {
        const char *fbs;  // "" the default
        const char *sql;
        bool free;        // another statement runs before the first is fetched
        std::string results;
    } kCases[] = {
        {"", "select g from generate_series(1, 7) g", true, "g=" + Numbers(7)},
        {"", "select g from generate_series(1, 60) g", true, "g=" + Numbers(60)},
        {"", "select g from generate_series(1, 61) g", false, "g=" + Numbers(61)},
        {"", "select a from %T where a < 0", true, "a="},
        {";FBS=10", "select g from generate_series(1, 10) g", true, "g=" + Numbers(10)},
        {";FBS=10", "select g from generate_series(1, 11) g", false, "g=" + Numbers(11)},
        // A text of several statements is read whole at its execution.
        {"", "select 1 as a; select 2 as b", true, "a=1|b=2"},
        {"", "select 1 as a; select 2 as b where false", true, "a=1|b="},
        {"", "select g from generate_series(1, 500) g; select 2 as b", true, "g=" + Numbers(500) + "|b=2"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.sql) + c.fbs);
        DmSession session;
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.DriverConnect(AppWidth::kNarrow, Connect(c.fbs)));
        SQLHSTMT first = SQL_NULL_HSTMT, second = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &first));
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &second));
        std::string text = Sql(c.sql);
        ASSERT_ODBC(SQL_HANDLE_STMT, first, SQLExecDirect(first, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
        SQLCHAR other[] = "select g from generate_series(1, 5000) g";
        const SQLRETURN rc = SQLExecDirect(second, other, SQL_NTS);
        if (c.free) {
            EXPECT_ODBC(SQL_HANDLE_STMT, second, rc);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, second).at(0).state, "IM921") << DiagText(SQL_HANDLE_STMT, second);
        }
        EXPECT_EQ(Walk(first), c.results);
        SQLFreeHandle(SQL_HANDLE_STMT, second);
        SQLFreeHandle(SQL_HANDLE_STMT, first);
    }
}

// 4. A later statement's error fails the text's execution itself, SQLExecDirect and
//    SQLExecute of a prepared text, with the server's message, whether the statements
//    before it returned rows or not, and however many: the server took the text's work
//    back (autocommit) or aborted the block (manual commit), so no result of the text
//    is handed out, a close after it has nothing to hide, and the connection runs the
//    next statement.
TEST_P(BatchResultsIt, ALaterStatementsErrorFailsTheExecution) {
    HangGuard guard(120);
    const struct {
        const char *sql;
        const char *message;
    } kCases[] = {
        {"insert into %T values (7) returning a; insert into %T values (7)", "duplicate key"},
        {"insert into %T values (7); select 1/0", "division by zero"},
        {"select 1 as a where false; select 1/0", "division by zero"},
        {"select g from generate_series(1, 500) g; insert into %T values (1)", "duplicate key"},
        {"update %T set a = a + 10 where a = 1; select 1 as b; insert into %T values (2)", "duplicate key"},
    };
    for (bool manual : {false, true}) {
        DmSession session;
        ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), session.DriverConnect(AppWidth::kNarrow, Connect("")));
        if (manual) {
            ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(),
                        SQLSetConnectAttr(session.dbc(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        }
        for (bool prepared : {false, true}) {
            for (const auto &c : kCases) {
                SCOPED_TRACE(std::string(c.sql) + (manual ? " manual" : " autocommit") +
                             (prepared ? " prepared" : " direct"));
                SQLHSTMT h = SQL_NULL_HSTMT;
                ASSERT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session.dbc(), &h));
                std::string text = Sql(c.sql);
                SQLCHAR *sql = reinterpret_cast<SQLCHAR *>(text.data());
                SQLRETURN rc;
                if (prepared) {
                    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLPrepare(h, sql, SQL_NTS));
                    rc = SQLExecute(h);
                } else {
                    rc = SQLExecDirect(h, sql, SQL_NTS);
                }
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_NE(DiagText(SQL_HANDLE_STMT, h).find(c.message), std::string::npos)
                    << DiagText(SQL_HANDLE_STMT, h);
                // No cursor is open: nothing to fetch, nothing for a close to swallow.
                EXPECT_EQ(SQLFetch(h), SQL_ERROR);
                EXPECT_EQ(SQLCloseCursor(h), SQL_ERROR);
                EXPECT_EQ(DiagRecords(SQL_HANDLE_STMT, h).at(0).state, "24000");
                SQLFreeHandle(SQL_HANDLE_STMT, h);
                if (manual) {
                    EXPECT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLEndTran(SQL_HANDLE_DBC, session.dbc(), SQL_ROLLBACK));
                }
                EXPECT_EQ(QueryScalar(session.dbc(), Sql("select string_agg(a::text, ',' order by a) from %T")),
                          "1,2,3");
                if (manual) {
                    EXPECT_ODBC(SQL_HANDLE_DBC, session.dbc(), SQLEndTran(SQL_HANDLE_DBC, session.dbc(), SQL_ROLLBACK));
                }
            }
        }
    }
}

// 5. Each result of a text has its own count: a result of rows its own (an INSERT ...
//    RETURNING's rows, none (-1) for a SELECT), a run of changes between results the
//    sum of its rows; SQLMoreResults reaches each.  A text that changed no row in
//    statements that only change rows returns SQL_NO_DATA as ever.  SQLGetInfo says
//    that counts of consecutive changes are rolled up.
TEST_P(BatchResultsIt, EachResultOfATextHasItsOwnCount) {
    HangGuard guard(120);
    SQLUINTEGER mask = 0;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetInfo(session_.dbc(), SQL_BATCH_ROW_COUNT, &mask, 0, nullptr));
    EXPECT_EQ(mask, static_cast<SQLUINTEGER>(SQL_BRC_EXPLICIT | SQL_BRC_ROLLED_UP));
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetInfo(session_.dbc(), SQL_BATCH_SUPPORT, &mask, 0, nullptr));
    EXPECT_EQ(mask, static_cast<SQLUINTEGER>(SQL_BS_SELECT_EXPLICIT | SQL_BS_ROW_COUNT_EXPLICIT));
    const struct {
        const char *sql;
        SQLRETURN rc;
        const char *results;  // each result as "columns:count", "|" between
    } kCases[] = {
        {"update %T set a = a + 10; insert into %T values (4)", SQL_SUCCESS, "0:4"},
        {"update %T set a = a + 10; delete from %T where a = 4", SQL_SUCCESS, "0:3"},
        {"insert into %T values (4); select a from %T; update %T set a = a + 10", SQL_SUCCESS, "0:1|1:-1|0:4"},
        {"insert into %T values (5) returning a; update %T set a = a where a < 3", SQL_SUCCESS, "1:1|0:2"},
        {"select a from %T; update %T set a = a where a < 0; set datestyle to iso", SQL_SUCCESS, "1:-1|0:0"},
        {"set datestyle to iso; select a from %T; reset datestyle", SQL_SUCCESS, "1:-1"},
        {"update %T set a = a where a < 0; delete from %T where a < 0", SQL_NO_DATA, "0:0"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.sql);
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
        std::string text = Sql(c.sql);
        EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), c.rc)
            << DiagText(SQL_HANDLE_STMT, h);
        std::string results;
        for (SQLRETURN more = SQL_SUCCESS; more != SQL_NO_DATA; more = SQLMoreResults(h)) {
            ASSERT_EQ(more, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            SQLSMALLINT columns = -1;
            SQLLEN count = -2;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLNumResultCols(h, &columns));
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLRowCount(h, &count));
            results += (results.empty() ? "" : "|") + std::to_string(columns) + ":" + std::to_string(count);
        }
        EXPECT_EQ(results, c.results);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        ExecuteOn(session_.dbc(), Sql("delete from %T"));
        ExecuteOn(session_.dbc(), Sql("insert into %T values (1), (2), (3)"));
    }
}

// A directory of this process's own named by TMPDIR while it lives (the driver makes
// its temporary files where TMPDIR says when it makes them).
class TempDirNamed {
public:
    TempDirNamed() {
        const char *base = std::getenv("TMPDIR");
        hadSaved_ = base != nullptr;
        saved_ = hadSaved_ ? base : "";
        std::string pattern = std::string(hadSaved_ && *base != '\0' ? base : "/tmp") + "/qv-batch.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "cannot make a temporary directory";
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TempDirNamed() {
        if (hadSaved_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (!path_.empty()) rmdir(path_.c_str());
    }
    TempDirNamed(const TempDirNamed &) = delete;
    TempDirNamed &operator=(const TempDirNamed &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_, saved_;
    bool hadSaved_ = false;
};

// A first result of about 6 MB: past what the driver keeps of a result in memory.
constexpr int kLargeRows = 30000;
constexpr char kLargeText[] =
    "select g, repeat(chr(65 + g % 26), 200) as t from generate_series(1, 30000) g; select 'second' as s";

// 6. A text's result larger than the rows kept in memory goes on into a private
//    temporary file at the execution (nameless, gone once the rows are handed out): the
//    connection is free at once, every row comes whole and in order, and the later
//    result after it.
TEST_P(BatchResultsIt, AResultPastTheMemoryBoundComesWholeFromAFile) {
    HangGuard guard(120);
    TempDirNamed dir;
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
    constexpr SQLULEN kArray = 500;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0));
    SQLULEN fetched = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    std::string text = kLargeText;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
    long long inFile = 0;
    for (long long n : UnnamedFileSizes(dir.path())) inFile += n;
    EXPECT_GT(inFile, 0) << "no rows went to a file";
    EXPECT_EQ(QueryScalar(session_.dbc(), "select 5"), "5");
    std::vector<SQLINTEGER> ids(kArray);
    std::vector<std::array<SQLCHAR, 256>> texts(kArray);
    std::vector<SQLLEN> idInds(kArray), textInds(kArray);
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ids.data(), 0, idInds.data()));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts.data(), 256, textInds.data()));
    int next = 1;
    int wrong = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(h)) == SQL_SUCCESS) {
        for (SQLULEN i = 0; i < fetched; ++i, ++next) {
            const std::string want(200, static_cast<char>('A' + next % 26));
            if (ids[i] != next || std::string(reinterpret_cast<char *>(texts[i].data())) != want) ++wrong;
        }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(next - 1, kLargeRows);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(UnnamedFileSizes(dir.path()).empty());
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFreeStmt(h, SQL_UNBIND));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
    EXPECT_EQ(Walk(h), "g,t=|s=second");  // the first result fetched to its end, then the later one
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// 6b. Several results of a text, each past the memory bound, wait in one file: what the
//    connection keeps in memory does not grow with their number.  Each comes whole
//    when its turn comes; closing the cursor (SQLCloseCursor, SQLFreeStmt(SQL_CLOSE))
//    before they were read releases the file.
TEST_P(BatchResultsIt, ManyLargeResultsOfATextWaitInOneFileThatClosingReleases) {
    HangGuard guard(120);
    TempDirNamed dir;
    constexpr int kResults = 3;
    std::string text;
    for (int r = 0; r < kResults; ++r)
        text += "select g, repeat(chr(65 + g % 26), 200) as t from generate_series(1, " + std::to_string(kLargeRows) +
                ") g;";
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
    const struct {
        const char *name;
        std::function<SQLRETURN()> close;
    } kCloses[] = {
        {"SQLCloseCursor", [&] { return SQLCloseCursor(h); }},
        {"SQLFreeStmt(SQL_CLOSE)", [&] { return SQLFreeStmt(h, SQL_CLOSE); }},
    };
    for (const auto &c : kCloses) {
        SCOPED_TRACE(c.name);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
        EXPECT_EQ(UnnamedFileSizes(dir.path()).size(), 1u) << "the waiting results' files";
        ASSERT_ODBC(SQL_HANDLE_STMT, h, c.close());
        EXPECT_TRUE(UnnamedFileSizes(dir.path()).empty());
    }
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
    SQLINTEGER id = 0;
    SQLCHAR value[256];
    SQLLEN idInd = 0, valueInd = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &id, 0, &idInd));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, value, sizeof value, &valueInd));
    for (int r = 0; r < kResults; ++r) {
        SCOPED_TRACE("result " + std::to_string(r + 1));
        int next = 1, wrong = 0;
        SQLRETURN rc;
        for (; (rc = SQLFetch(h)) == SQL_SUCCESS; ++next)
            if (id != next || std::string(reinterpret_cast<char *>(value)) != std::string(200, char('A' + next % 26)))
                ++wrong;
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(next - 1, kLargeRows);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(SQLMoreResults(h), r + 1 < kResults ? SQL_SUCCESS : SQL_NO_DATA);
    }
    EXPECT_TRUE(UnnamedFileSizes(dir.path()).empty());
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// 6b'. The bound is shared by all the results a statement keeps, of a text, of its
//    parameter sets or of a text's parameter sets: results each well within it,
//    together past it, are set aside to the one file as they come, and each comes whole
//    from there in its turn.
TEST_P(BatchResultsIt, ResultsWithinTheBoundTogetherPastItWaitInTheFile) {
    HangGuard guard(120);
    TempDirNamed dir;
    constexpr int kResults = 8;
    constexpr SQLLEN kBytes = 700000;  // a result's one value; all of them past the bound
    std::string text;
    for (int r = 0; r < kResults; ++r)
        text += "select repeat(chr(" + std::to_string(65 + r) + "), " + std::to_string(kBytes) + ");";
    std::vector<SQLINTEGER> letters(kResults);
    for (int r = 0; r < kResults; ++r) letters[r] = r;
    std::vector<SQLLEN> letterLens(kResults, 0);
    const std::string repeat = ", " + std::to_string(kBytes) + ")";
    const struct {
        const char *name;
        std::string sql;  // each marker takes the set's number from 0
        SQLULEN sets;     // 0: no parameters
    } kCases[] = {
        {"a text", text, 0},
        {"parameter sets", "select repeat(chr(65 + ?)" + repeat, kResults},
        {"a text's parameter sets",
         "select repeat(chr(65 + 2 * ?)" + repeat + "; select repeat(chr(66 + 2 * ?)" + repeat, kResults / 2},
    };
    std::vector<char> value(kBytes + 1);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
        if (c.sets > 0) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h,
                        SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(c.sets), 0));
            for (SQLUSMALLINT p = 1; p <= std::count(c.sql.begin(), c.sql.end(), '?'); ++p)
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindParameter(h, p, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, letters.data(), 0,
                                             letterLens.data()));
        }
        std::string sql = c.sql;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
        EXPECT_EQ(UnnamedFileSizes(dir.path()).size(), 1u) << "the waiting results' file";
        for (int r = 0; r < kResults; ++r) {
            SCOPED_TRACE("result " + std::to_string(r + 1));
            ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
            SQLLEN length = 0;
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetData(h, 1, SQL_C_CHAR, value.data(), kBytes + 1, &length));
            EXPECT_EQ(length, kBytes);
            EXPECT_EQ(std::count(value.begin(), value.begin() + kBytes, static_cast<char>('A' + r)), kBytes);
            EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
            EXPECT_EQ(SQLMoreResults(h), r + 1 < kResults ? SQL_SUCCESS : SQL_NO_DATA);
        }
        EXPECT_TRUE(UnnamedFileSizes(dir.path()).empty());
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

// 6c. The end of a transaction closes every cursor of the connection (the driver
//    reports SQL_CB_CLOSE for commit and rollback): the results a text left waiting,
//    in memory and in the file, are released by SQLEndTran's COMMIT or ROLLBACK, and
//    the statement fetches nothing more until it runs again.
TEST_P(BatchResultsIt, EndingTheTransactionReleasesTheResultsATextLeftWaiting) {
    HangGuard guard(120);
    TempDirNamed dir;
    std::string text;
    for (int r = 0; r < 2; ++r)
        text += "select g, repeat(chr(65 + g % 26), 200) as t from generate_series(1, " + std::to_string(kLargeRows) +
                ") g;";
    SQLUSMALLINT behavior = 0;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLGetInfo(session_.dbc(), SQL_CURSOR_COMMIT_BEHAVIOR, &behavior, sizeof behavior, nullptr));
    ASSERT_EQ(behavior, SQL_CB_CLOSE);
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
    for (SQLSMALLINT end : {SQL_COMMIT, SQL_ROLLBACK}) {
        SCOPED_TRACE(end == SQL_COMMIT ? "commit" : "rollback");
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
        ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
        EXPECT_EQ(UnnamedFileSizes(dir.path()).size(), 1u) << "the waiting results' file";
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), end));
        EXPECT_TRUE(UnnamedFileSizes(dir.path()).empty());
        EXPECT_EQ(SQLFetch(h), SQL_ERROR);
        EXPECT_EQ(SQLMoreResults(h), SQL_NO_DATA);
    }
    // The statement runs again as before.
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
    EXPECT_EQ(SQLFetch(h), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK));
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLSetConnectAttr(session_.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
}

// 6d. A text's results wait for their statement whatever another statement of the
//    connection does meanwhile: the other's rows pending on the session, dropped by
//    its close, take nothing of the text's.
TEST_P(BatchResultsIt, ATextsResultsOutliveAnotherStatementsPendingResult) {
    HangGuard guard(120);
    const char kText[] = "select g from generate_series(1, 1000) g; select 'second' as s";
    const char kOther[] = "select g from generate_series(1, 100000) g";
    SQLHSTMT h = SQL_NULL_HSTMT, other = SQL_NULL_HSTMT;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &other));
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kText)), SQL_NTS));
    ASSERT_ODBC(SQL_HANDLE_STMT, other,
                SQLExecDirect(other, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kOther)), SQL_NTS));
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
    EXPECT_ODBC(SQL_HANDLE_STMT, other, SQLFreeStmt(other, SQL_CLOSE));
    EXPECT_EQ(Walk(h), "g=" + Numbers(1000) + "|s=second");
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// 7. Rows that cannot go to the file (no temporary directory; a file-size limit whose
//    signal would end the process) fail the text's execution with the reason: the
//    rest of the answer is read off and the connection runs the next statement.  The
//    server ran the text all the same: when the rest of its answer came without an
//    error the failure says that its statements ran and committed, and only their rows
//    were lost; a text a later statement failed says nothing of the kind.
TEST_P(BatchResultsIt, ARowsFileThatFailsFailsTheExecutionAndLeavesTheConnectionFree) {
    HangGuard guard(120);
    const std::string prefix = "Could not keep the result's rows in a temporary file: ";
    const std::string ran = "The text's statements ran and what they changed is committed: only their rows could not be kept";
    const struct {
        std::string later;  // after the large result
        bool ran;
    } kCases[] = {
        {"", true},
        {"; insert into %T values (9)", true},
        {"; insert into %T values (10); select 1/0", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.later);
        TempDirNamed dir;
        setenv("TMPDIR", (dir.path() + "/missing").c_str(), 1);
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h));
        std::string text = Sql(kLargeText + c.later);
        EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), SQL_ERROR);
        const std::string diag = DiagText(SQL_HANDLE_STMT, h);
        // A later statement's error is the text's failure, and the server took it back.
        EXPECT_NE(diag.find(c.ran ? prefix + strerror(ENOENT) : "division by zero"), std::string::npos) << diag;
        EXPECT_EQ(diag.find(ran) != std::string::npos, c.ran) << diag;
        EXPECT_EQ(SQLFetch(h), SQL_ERROR);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        EXPECT_EQ(QueryScalar(session_.dbc(), "select 5"), "5");
    }
    EXPECT_EQ(QueryScalar(session_.dbc(), Sql("select string_agg(a::text, ',' order by a) from %T where a > 3")), "9");
    const TestServer &server = *TestServerOrNull();
    const std::string connect =
        std::string("DSN=") + GetParam().dsn + ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
    ProcessResult run = RunProcess({SelfPath(), "--qv-child=spill", connect, std::to_string(16 << 10), "forward",
                                    Sql(kLargeText + std::string("; insert into %T values (11)"))},
                                   {}, "", 120);
    ASSERT_EQ(run.signal, 0) << Describe(run);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(OutputValue(run.output, "execute"), "-1") << run.output;
    EXPECT_NE(run.output.find(prefix + strerror(EFBIG)), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(ran), std::string::npos) << run.output;
    EXPECT_EQ(OutputValue(run.output, "after"), "0") << run.output;
    EXPECT_EQ(QueryScalar(session_.dbc(), Sql("select count(*) from %T where a = 11")), "1");
}

// 8. What 4 and 5 show, through pyodbc, which never calls SQLMoreResults unless asked
//    (nextset()): execute raises the later statement's error and the text's work is
//    gone; rowcount gives each result's count.
constexpr char kPyodbcScript[] = R"py(
import sys
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
t = sys.argv[2]
cur = c.cursor()
try:
    cur.execute("insert into %s values (7) returning a; insert into %s values (7)" % (t, t))
    print("rows", cur.fetchall())
except pyodbc.Error as e:
    print("raised", "duplicate key" in str(e))
print("kept", c.execute("select count(*) from %s where a = 7" % t).fetchone()[0])
try:
    cur.execute("select g from generate_series(1, 500) g; select 1/0")
    print("rows", len(cur.fetchall()))
except pyodbc.Error as e:
    print("raised", "division by zero" in str(e))
cur.execute("update %s set a = a + 10; insert into %s values (4)" % (t, t))
print("count", cur.rowcount)
cur.execute("insert into %s values (5); select a from %s where a < 10 order by a; delete from %s where a > 10" % (t, t, t))
sets = []
while True:
    sets.append("%d:%s" % (cur.rowcount, [r[0] for r in cur.fetchall()] if cur.description else "-"))
    if not cur.nextset():
        break
print("sets", " ".join(sets))
)py";

TEST_P(BatchResultsIt, PyodbcSeesTheErrorAndTheCountsOfAText) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const ProcessResult run =
        RunProcess({"/usr/bin/python3", "-c", kPyodbcScript, Connect(""), table_}, PythonHostEnv(), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output,
              "raised True\nkept 0\nraised True\ncount 4\nsets 1:- -1:[4, 5] 3:-\n")
        << Describe(run);
}

// 9. Bindings stay across the results of a text: columns bound for a wider first
//    result that lie past a later result's last column are left alone by its fetches
//    (forward, and a static cursor's rowsets), which fill the columns it has; an
//    update through a narrower cursor of the handle sends the columns it has.
TEST_P(BatchResultsIt, BindingsPastALaterResultsColumnsAreLeftAlone) {
    HangGuard guard(120);
    for (const SQLULEN cursor : {SQLULEN{SQL_CURSOR_FORWARD_ONLY}, SQLULEN{SQL_CURSOR_STATIC}}) {
        SCOPED_TRACE(cursor == SQL_CURSOR_STATIC ? "static" : "forward");
        SQLHSTMT h = SQL_NULL_HSTMT;
        constexpr SQLULEN kRowset = 2;
        SQLULEN fetched = 0;
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {.type = cursor, .rowset = kRowset, .fetched = &fetched}, &h));
        std::string text = Sql("select a, a + 1, a + 2, a + 3 from %T order by a; select a * 10 from %T order by a");
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS));
        SQLINTEGER values[4][kRowset] = {};
        SQLLEN inds[4][kRowset] = {};
        for (SQLUSMALLINT c = 0; c < 4; ++c)
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, c + 1, SQL_C_SLONG, values[c], 0, inds[c]));
        std::string first;
        SQLRETURN rc;
        while ((rc = SQLFetch(h)) == SQL_SUCCESS)
            for (SQLULEN i = 0; i < fetched; ++i)
                first += std::to_string(values[0][i]) + std::to_string(values[3][i]) + " ";
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(first, "14 25 36 ");
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLMoreResults(h));
        for (SQLUSMALLINT c = 1; c < 4; ++c)
            for (SQLULEN i = 0; i < kRowset; ++i) values[c][i] = -7, inds[c][i] = -7;
        std::string second;
        while ((rc = SQLFetch(h)) == SQL_SUCCESS)
            for (SQLULEN i = 0; i < fetched; ++i) second += std::to_string(values[0][i]) + " ";
        EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(second, "10 20 30 ");
        for (SQLUSMALLINT c = 1; c < 4; ++c)
            for (SQLULEN i = 0; i < kRowset; ++i) {
                EXPECT_EQ(values[c][i], -7) << "column " << c + 1;
                EXPECT_EQ(inds[c][i], -7) << "column " << c + 1;
            }
        if (cursor == SQL_CURSOR_STATIC) {
            // The same bindings on a narrower updatable cursor of the handle: an update
            // of a row sends the result's one column.
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLCloseCursor(h));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0));
            std::string one = Sql("select a from %T where a = 3");
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(one.data()), SQL_NTS));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLFetch(h));
            EXPECT_EQ(values[0][0], 3);
            values[0][0] = 33;
            EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLSetPos(h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
            EXPECT_EQ(QueryScalar(session_.dbc(), Sql("select string_agg(a::text, ',' order by a) from %T")), "1,2,33");
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, BatchResultsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

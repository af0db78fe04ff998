// The driver's view of the server's transaction block follows what the server did, in
// both commit modes, whether a statement succeeds or fails: the application's own
// COMMIT, END, ROLLBACK, ABORT and PREPARE TRANSACTION, SQLEndTran, switching
// autocommit and SQLDisconnect, through unixODBC with each deliverable.  Each case runs
// its steps on a fresh connection and then shows the view true by what stays on the
// server, seen from a second connection: in manual-commit mode a row inserted next
// goes with SQLEndTran(SQL_ROLLBACK); in autocommit mode a parameter array's rows are
// committed as they run; and the connection then closes.  Also pyodbc and isql, the
// clients where users meet it.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

enum class Op {
    kSql,           // SQLExecDirect of `sql` ({t}: the rows' table, {d}: one with a deferred key)
    kCommit,        // SQLEndTran(SQL_COMMIT)
    kRollback,      // SQLEndTran(SQL_ROLLBACK)
    kAutocommitOn,  // SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)
    kAutocommitOff,
    kSerializable,  // SQLSetConnectAttr(SQL_ATTR_TXN_ISOLATION, serializable)
    kDescribe,      // SQLPrepare of `sql` and SQLNumResultCols, before any execution
    kDisconnect,    // SQLDisconnect; one that fails must say 25000
};

struct Step {
    Op op;
    const char *sql = "";
    bool ok = true;         // false: the call returns SQL_ERROR
    const char *state = nullptr;  // with ok false: the SQLSTATE of its first record
    const char *says = nullptr;   // with ok false: words its records hold
};

Step Sql(const char *sql) { return {Op::kSql, sql}; }
Step Refused(const char *sql) { return {Op::kSql, sql, false}; }
// A commit the server turned into a rollback (its block was aborted): it fails, 25S03,
// and its records say `says` too.
Step RolledBack(const char *sql, const char *says = nullptr) { return {Op::kSql, sql, false, "25S03", says}; }
constexpr const char kBreaker[] = "select 1/0";
Step Call(Op op, bool ok = true) { return {op, "", ok}; }

// Two equal keys in {d}: the COMMIT (END, PREPARE TRANSACTION) of the block that holds
// them fails, and the server ends the block with a rollback.
constexpr const char kDeferredDuplicate[] = "insert into {d} values (1), (1)";

struct Case {
    const char *name;
    bool manual;  // autocommit off from the connect on
    std::vector<Step> steps;
    const char *rows;  // the rows of {t} committed after the steps
};

const Case kCases[] = {
    // Manual-commit mode: the application's statements end the driver's block, and the
    // next statement opens the next one.
    {"ManualOwnCommit", true, {Sql("insert into {t} values (1)"), Sql("COMMIT"), Sql("insert into {t} values (2)"),
                               Call(Op::kRollback)}, "1"},
    {"ManualOwnCommitWithComment", true, {Sql("insert into {t} values (1)"), Sql("commit /* c */"),
                                          Sql("insert into {t} values (2)"), Call(Op::kRollback)}, "1"},
    {"ManualOwnEnd", true, {Sql("insert into {t} values (1)"), Sql("END"), Sql("insert into {t} values (2)"),
                            Call(Op::kRollback)}, "1"},
    {"ManualOwnRollback", true, {Sql("insert into {t} values (1)"), Sql("ROLLBACK"),
                                 Sql("insert into {t} values (2)"), Sql("insert into {t} values (3)"),
                                 Sql("insert into {t} values (4)"), Sql("insert into {t} values (5)"),
                                 Call(Op::kRollback)}, ""},
    {"ManualOwnAbort", true, {Sql("insert into {t} values (1)"), Sql("abort"), Sql("insert into {t} values (2)"),
                              Call(Op::kRollback)}, ""},
    // (The server runs what follows a COMMIT in the same query as a transaction of its
    // own, committed at the query's end.)
    {"ManualOwnCommitInOneQuery", true, {Sql("insert into {t} values (1); commit; insert into {t} values (2)"),
                                         Call(Op::kRollback)}, "1,2"},
    {"ManualCommitAndChainKeepsABlock", true, {Sql("insert into {t} values (1)"), Sql("commit and chain"),
                                               Sql("insert into {t} values (2)"), Call(Op::kRollback)}, "1"},
    {"ManualOwnBeginInTheBlock", true, {Sql("insert into {t} values (1)"), Sql("begin"),
                                        Sql("insert into {t} values (2)"), Call(Op::kCommit)}, "1,2"},
    {"ManualIsolationAfterOwnCommit", true, {Sql("insert into {t} values (1)"), Sql("COMMIT"),
                                             Call(Op::kSerializable), Sql("insert into {t} values (2)"),
                                             Call(Op::kRollback)}, "1"},
    // Describing a SELECT before it runs (in a serializable block, which it must not
    // begin) leaves what the block holds for SQLEndTran to end.
    {"ManualDescribeInTheBlock", true, {Call(Op::kSerializable), Sql("insert into {t} values (1)"),
                                        {Op::kDescribe, "select * from {t}"}, Call(Op::kRollback),
                                        Sql("insert into {t} values (2)"), Call(Op::kCommit)}, "2"},
    {"ManualAutocommitOnAfterOwnCommit", true, {Sql("insert into {t} values (1)"), Sql("COMMIT"),
                                                Sql("insert into {t} values (2)"), Call(Op::kAutocommitOn)},
     "1,2"},
    // ... and a statement that ends the block ends it when the server refuses it too.
    {"ManualRefusedCommit", true, {Sql("insert into {t} values (1)"), Sql(kDeferredDuplicate), Refused("commit"),
                                   Sql("insert into {t} values (2)"), Call(Op::kRollback)}, ""},
    {"ManualRefusedEnd", true, {Sql(kDeferredDuplicate), Refused("end"), Sql("insert into {t} values (2)"),
                                Call(Op::kRollback)}, ""},
    {"ManualRefusedCommitAndChain", true, {Sql(kDeferredDuplicate), Refused("commit and chain"),
                                           Sql("insert into {t} values (2)"), Call(Op::kRollback)}, ""},
    {"ManualRefusedPrepareTransaction", true, {Sql("insert into {t} values (1)"), Sql(kDeferredDuplicate),
                                               Refused("prepare transaction 'qv_txn_follow'"),
                                               Sql("insert into {t} values (2)"), Call(Op::kRollback)}, ""},
    {"ManualRefusedEndTran", true, {Sql(kDeferredDuplicate), Call(Op::kCommit, false),
                                    Sql("insert into {t} values (2)"), Call(Op::kRollback)}, ""},
    {"ManualRefusedEndTranThenAutocommit", true, {Sql(kDeferredDuplicate), Call(Op::kCommit, false),
                                                  Call(Op::kAutocommitOn)}, ""},
    {"ManualRefusedCommitThenAutocommit", true, {Sql(kDeferredDuplicate), Refused("commit"),
                                                 Call(Op::kAutocommitOn)}, ""},
    // The application's own commit of a block an error aborted: the server completes it
    // as ROLLBACK, and the commit fails (25S03); the block is over, as AND CHAIN's is
    // not.  In a text of several statements it fails the text, whose statements after
    // it ran outside the block: the record says that they ran and what became of them
    // (committed, or in a block they opened; rolled back with the query's own
    // transaction when a later statement failed).
    {"ManualCommitOfAnAbortedBlock", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                            RolledBack("COMMIT"), Sql("insert into {t} values (2)"),
                                            Call(Op::kRollback)}, ""},
    {"ManualEndOfAnAbortedBlock", true, {Sql("insert into {t} values (1)"), Refused(kBreaker), RolledBack("end"),
                                         Sql("insert into {t} values (2)"), Call(Op::kRollback)}, ""},
    {"ManualCommitAndChainOfAnAbortedBlock", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                                    RolledBack("commit and chain"),
                                                    Sql("insert into {t} values (2)"), Call(Op::kRollback)}, ""},
    {"ManualCommitOfAnAbortedBlockInOneQuery", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                                      RolledBack("commit; insert into {t} values (2)",
                                                                 "after the COMMIT the text ran 1 more statement, "
                                                                 "which changed 1 row: what they changed is "
                                                                 "committed"),
                                                      Sql("insert into {t} values (3)"), Call(Op::kRollback)},
     "2"},
    {"ManualCommitOfAnAbortedBlockBeforeRows", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                                      RolledBack("commit; select 5; select 6",
                                                                 "after the COMMIT the text ran 2 more statements, "
                                                                 "which changed 0 rows: what they changed is "
                                                                 "committed; their results are not handed out")},
     ""},
    {"ManualCommitOfAnAbortedBlockThenABlock", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                                      RolledBack("commit; begin; insert into {t} values (2); "
                                                                 "insert into {t} values (3)",
                                                                 "after the COMMIT the text ran 3 more statements, "
                                                                 "which changed 2 rows: what they changed is in the "
                                                                 "transaction open now")},
     ""},
    // The text's own later COMMIT and ROLLBACK decide what of it stands.
    {"ManualCommitOfAnAbortedBlockThenARollback", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                                         RolledBack("commit; insert into {t} values (2); rollback",
                                                                    "after the COMMIT the text ran 2 more statements, "
                                                                    "which changed 1 row: what they changed was "
                                                                    "rolled back by the text's ROLLBACK")},
     ""},
    {"ManualCommitOfAnAbortedBlockThenCommitAndRollback", true,
     {Sql("insert into {t} values (1)"), Refused(kBreaker),
      RolledBack("commit; insert into {t} values (2); commit; insert into {t} values (3), (4); rollback; "
                 "insert into {t} values (5)",
                 "after the COMMIT the text ran 5 more statements, which changed 4 rows: 2 of them are committed, "
                 "2 were rolled back by the text's ROLLBACK")},
     "2,5"},
    {"ManualCommitOfAnAbortedBlockThenAFailure", true, {Sql("insert into {t} values (1)"), Refused(kBreaker),
                                                        RolledBack("commit; insert into {t} values (2); select 1/0",
                                                                   "division by zero")},
     ""},
    // A switch to autocommit whose COMMIT fails (the server rolled the block back, a
    // deferred key's or an earlier error's) leaves manual-commit mode, as reported: the
    // next statement opens a block, which SQLEndTran takes back.  Once no block holds
    // work the switch goes through.
    {"ManualSwitchRefusedByADeferredKey", true, {Sql("insert into {t} values (1)"), Sql(kDeferredDuplicate),
                                                 Call(Op::kAutocommitOn, false)}, ""},
    {"ManualSwitchRefusedInAnAbortedBlock", true, {Sql("insert into {t} values (1)"), Refused("select 1/0"),
                                                   Call(Op::kAutocommitOn, false)}, ""},
    {"ManualSwitchRefusedThenMadeAgain", true, {Sql(kDeferredDuplicate), Call(Op::kAutocommitOn, false),
                                               Sql("insert into {t} values (2)"), Call(Op::kRollback),
                                               Call(Op::kAutocommitOn), Sql("insert into {t} values (3)")},
     "3"},
    // A setting that the rollback took back is followed before the next statement goes
    // out, and that statement still opens its block.
    {"ManualSettingTheRollbackTookBack", true, {Sql("SET datestyle TO 'SQL, DMY'"), Call(Op::kRollback),
                                                Sql("insert into {t} values (1)"), Call(Op::kRollback)}, ""},
    // SQLDisconnect never drops the work of manual-commit mode's block: 25000, and the
    // block stays.
    {"ManualDisconnectWithWork", true, {Sql("insert into {t} values (1)"), Call(Op::kDisconnect, false),
                                        Call(Op::kCommit)}, "1"},
    {"ManualDisconnectAfterEndTran", true, {Sql("insert into {t} values (1)"), Call(Op::kCommit)}, "1"},

    // Autocommit mode: SQLEndTran ends a block the application opened.
    {"OwnBlockEndTranCommit", false, {Sql("begin"), Sql("insert into {t} values (8)"), Call(Op::kCommit)}, "8"},
    {"OwnBlockEndTranRollback", false, {Sql("begin"), Sql("insert into {t} values (8)"), Call(Op::kRollback)}, ""},
    {"OwnBlockInOneQueryEndTranCommit", false, {Sql("begin; insert into {t} values (8)"), Call(Op::kCommit)}, "8"},
    // (A disconnect in autocommit mode ends the block with the session: see
    // session_idle_it.cpp.)  Gone on as manual-commit mode's, the block holds the
    // application's work, and a disconnect refuses to drop it.
    {"OwnBlockDisconnectRefusedInManualMode", false, {Sql("begin"), Sql("insert into {t} values (8)"),
                                                      Call(Op::kAutocommitOff), Call(Op::kDisconnect, false),
                                                      Call(Op::kCommit)}, "8"},
    {"OwnBlockAutocommitOffKeepsIt", false, {Sql("begin"), Sql("insert into {t} values (8)"),
                                             Call(Op::kAutocommitOff), Call(Op::kRollback)}, ""},
    {"OwnBlockAutocommitOffThenCommit", false, {Sql("begin"), Sql("insert into {t} values (8)"),
                                                Call(Op::kAutocommitOff), Call(Op::kCommit)}, "8"},
    {"OwnBlockOwnCommit", false, {Sql("begin"), Sql("insert into {t} values (8)"), Sql("commit")}, "8"},
    // A block the server ended when it refused its end: no block is left for the
    // savepoint of an array.
    {"OwnBlockRefusedCommit", false, {Sql("begin"), Sql("insert into {t} values (1)"), Sql(kDeferredDuplicate),
                                      Refused("COMMIT")}, ""},
    {"OwnBlockRefusedEnd", false, {Sql("begin"), Sql(kDeferredDuplicate), Refused("END")}, ""},
    {"OwnBlockRefusedCommitAndChain", false, {Sql("begin"), Sql(kDeferredDuplicate), Refused("commit and chain")},
     ""},
    {"OwnBlockRefusedPrepareTransaction", false, {Sql("begin"), Sql(kDeferredDuplicate),
                                                  Refused("prepare transaction 'qv_txn_follow'")}, ""},
    // A statement the driver does not tell as the block's end (a transaction id written
    // U&'...'): the array's savepoint, refused for want of a block, puts the view right.
    {"OwnBlockRefusedPrepareTransactionUnicodeId", false, {Sql("begin"), Sql(kDeferredDuplicate),
                                                           Refused("prepare transaction U&'qv'")}, ""},
    {"OwnBlockRefusedEndTranCommit", false, {Sql("begin"), Sql("insert into {t} values (1)"),
                                             Sql(kDeferredDuplicate), Call(Op::kCommit, false)}, ""},
    {"OwnBlockRefusedCommitInOneQuery", false, {Refused("begin; insert into {d} values (1), (1); commit")}, ""},
    {"OwnBlockCommitOfAnAbortedBlock", false, {Sql("begin"), Sql("insert into {t} values (1)"), Refused(kBreaker),
                                               RolledBack("commit")}, ""},
    {"OwnBlockEndOfAnAbortedBlock", false, {Sql("begin"), Sql("insert into {t} values (1)"), Refused(kBreaker),
                                            RolledBack("END WORK")}, ""},
    {"OwnBlockPrepareTransactionOfAnAbortedBlock", false, {Sql("begin"), Sql("insert into {t} values (1)"),
                                                           Refused(kBreaker),
                                                           RolledBack("prepare transaction 'qv_txn_follow'")},
     ""},
    // A ROLLBACK or ABORT rolls back as asked: it succeeds.
    {"OwnBlockRollbackOfAnAbortedBlock", false, {Sql("begin"), Sql("insert into {t} values (1)"),
                                                 Refused(kBreaker), Sql("abort")}, ""},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// The tables of a test suite, made and dropped by a second connection, which also
// reads what is committed.
class Tables {
public:
    // Connects the second connection and makes the tables; false when it could not.
    bool Make(const std::string &suite) {
        if (!SQL_SUCCEEDED(other_.ConnectAsTestUser(kWide.dsn))) return false;
        const std::string base = "qv_" + suite + "_" + std::to_string(getpid());
        table_ = base + "_t";
        deferred_ = base + "_d";
        ExecuteOn(other_.dbc(), "drop table if exists " + table_ + ", " + deferred_);
        ExecuteOn(other_.dbc(), "create table " + table_ + " (id int)");
        ExecuteOn(other_.dbc(), "create table " + deferred_ + " (k int unique deferrable initially deferred)");
        return true;
    }
    ~Tables() {
        if (!table_.empty()) ExecuteOn(other_.dbc(), "drop table if exists " + table_ + ", " + deferred_);
    }
    void Empty() { ExecuteOn(other_.dbc(), "truncate " + table_ + ", " + deferred_); }

    const std::string &table() const { return table_; }
    const std::string &deferred() const { return deferred_; }
    // `sql` with {t} and {d} replaced by the tables' names.
    std::string Text(std::string sql) const {
        for (const auto &[mark, name] : {std::pair{"{t}", table_}, std::pair{"{d}", deferred_}})
            for (size_t at; (at = sql.find(mark)) != std::string::npos;) sql.replace(at, 3, name);
        return sql;
    }
    // The rows of {t} committed, as the second connection sees them.
    std::string Rows() {
        return QueryScalar(other_.dbc(),
                           "select coalesce(string_agg(id::text, ',' order by id), '') from " + table_);
    }

private:
    DmSession other_;
    std::string table_, deferred_;
};

// Tables made once for every test of the fixture `Suite` and emptied before each.
template <typename Suite, typename Param>
class WithTables : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        tables_ = new Tables;
        if (!tables_->Make(Suite::kName)) {
            delete tables_;
            tables_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete tables_;
        tables_ = nullptr;
    }
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_NE(tables_, nullptr);
        tables_->Empty();
    }
    static Tables *tables_;
};
template <typename Suite, typename Param>
Tables *WithTables<Suite, Param>::tables_ = nullptr;

class TxnFollowIt : public WithTables<TxnFollowIt, std::tuple<Deliverable, Case>> {
public:
    static constexpr const char *kName = "txn_follow";

protected:
    void SetUp() override {
        WithTables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_ODBC(SQL_HANDLE_DBC, App(), app_.ConnectAsTestUser(std::get<0>(GetParam()).dsn));
    }
    // A case that failed half-way may leave a block open: it must not keep the tables
    // from being emptied (nor the connection from closing).
    void TearDown() override {
        if (App() != SQL_NULL_HDBC) SQLEndTran(SQL_HANDLE_DBC, App(), SQL_ROLLBACK);
    }

    SQLHDBC App() const { return app_.dbc(); }
    std::string Text(const std::string &sql) const { return tables_->Text(sql); }
    std::string Rows() { return tables_->Rows(); }

    SQLRETURN Exec(const std::string &sql, std::string *diag) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, App(), &h), SQL_SUCCESS);
        std::string text = Text(sql);
        const SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
        *diag = DiagText(SQL_HANDLE_STMT, h);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return rc;
    }

    SQLRETURN Run(const Step &step, std::string *diag) {
        SQLRETURN rc = SQL_ERROR;
        auto attr = [&](SQLINTEGER a, SQLULEN v) {
            return SQLSetConnectAttr(App(), a, reinterpret_cast<SQLPOINTER>(v), 0);
        };
        switch (step.op) {
        case Op::kSql: return Exec(step.sql, diag);
        case Op::kCommit: rc = SQLEndTran(SQL_HANDLE_DBC, App(), SQL_COMMIT); break;
        case Op::kRollback: rc = SQLEndTran(SQL_HANDLE_DBC, App(), SQL_ROLLBACK); break;
        case Op::kAutocommitOn: rc = attr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON); break;
        case Op::kAutocommitOff: rc = attr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF); break;
        case Op::kSerializable: rc = attr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE); break;
        case Op::kDescribe: {
            SQLHSTMT h = SQL_NULL_HSTMT;
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, App(), &h), SQL_SUCCESS);
            std::string text = Text(step.sql);
            SQLSMALLINT columns = 0;
            rc = SQLPrepare(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
            if (SQL_SUCCEEDED(rc)) rc = SQLNumResultCols(h, &columns);
            *diag = DiagText(SQL_HANDLE_STMT, h);
            SQLFreeHandle(SQL_HANDLE_STMT, h);
            return rc;
        }
        case Op::kDisconnect:
            rc = SQLDisconnect(App());
            if (rc == SQL_ERROR) {
                EXPECT_EQ(DiagRecords(SQL_HANDLE_DBC, App()).at(0).state, "25000");
            }
            break;
        }
        *diag = DiagText(SQL_HANDLE_DBC, App());
        return rc;
    }

    bool Autocommit() {
        SQLULEN on = 99;
        EXPECT_EQ(SQLGetConnectAttr(App(), SQL_ATTR_AUTOCOMMIT, &on, 0, nullptr), SQL_SUCCESS);
        return on == SQL_AUTOCOMMIT_ON;
    }

    // An array of `ids` into the table: every row must run.
    void InsertArray(std::vector<SQLINTEGER> ids) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, App(), &h), SQL_SUCCESS);
        SQLULEN processed = 0;
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(ids.size()), 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        EXPECT_ODBC(SQL_HANDLE_STMT, h,
                    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                     nullptr));
        std::string sql = Text("insert into {t} values (?)");
        EXPECT_EQ(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), SQL_SUCCESS)
            << DiagText(SQL_HANDLE_STMT, h);
        EXPECT_EQ(processed, ids.size());
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }

    DmSession app_;
};

TEST_P(TxnFollowIt, TheBlockIsWhatTheServerHas) {
    HangGuard guard(60);
    const Case &c = std::get<1>(GetParam());
    if (c.manual) {
        ASSERT_ODBC(SQL_HANDLE_DBC, App(),
                    SQLSetConnectAttr(App(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + " " + Text(step.sql));
        std::string diag;
        const SQLRETURN rc = Run(step, &diag);
        if (step.ok) {
            EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << diag;
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << diag;
            if (step.state != nullptr) {
                EXPECT_EQ(diag.substr(0, 7), std::string("[") + step.state + "]") << diag;
            }
            if (step.says != nullptr) {
                EXPECT_NE(diag.find(step.says), std::string::npos) << diag;
            }
        }
    }
    EXPECT_EQ(Rows(), c.rows);

    // The driver's view decides what comes next.
    if (Autocommit()) {
        InsertArray({70, 80});
        EXPECT_EQ(Rows(), std::string(c.rows) + (*c.rows ? "," : "") + "70,80");
    } else {
        std::string diag;
        EXPECT_EQ(Exec("insert into {t} values (90)", &diag), SQL_SUCCESS) << diag;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, App(), SQL_ROLLBACK), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, App());
        EXPECT_EQ(Rows(), c.rows);
    }
    app_.Disconnect();
}

// pyodbc, where users meet it: fast_executemany after a COMMIT the server refused in a
// block of the application's (autocommit), an own COMMIT statement with autocommit
// False, and pyodbc's close with work pending (it rolls back, then disconnects).
// argv: connect string, the rows' table, the table with a deferred key.
constexpr const char kPyodbcScript[] = R"PY(
import sys
import pyodbc
connect, t, d = sys.argv[1:4]
other = pyodbc.connect(connect, autocommit=True).cursor()
def rows():
    return [r[0] for r in other.execute("select id from " + t + " order by id").fetchall()]

c = pyodbc.connect(connect, autocommit=True)
cur = c.cursor()
cur.execute("begin")
cur.execute("insert into " + d + " values (1), (1)")
try:
    cur.execute("commit")
    print("commit taken")
except pyodbc.Error:
    print("commit refused")
cur.fast_executemany = True
for k in range(4):
    try:
        cur.executemany("insert into " + t + " values (?)", [(k * 10 + i,) for i in range(10)])
    except pyodbc.Error as e:
        print("executemany failed:", e.args)
print("rows after the refused commit:", len(rows()))
c.close()
other.execute("delete from " + t)

c = pyodbc.connect(connect, autocommit=False)
cur = c.cursor()
cur.execute("insert into " + t + " values (1)")
cur.execute("COMMIT")
cur.execute("insert into " + t + " values (2)")
c.rollback()
print("rows after an own commit and a rollback:", rows())
cur.execute("insert into " + t + " values (3)")
c.close()
print("rows after close:", rows())
)PY";

class TxnFollowClients : public WithTables<TxnFollowClients, Deliverable> {
public:
    static constexpr const char *kName = "txn_clients";
};

TEST_P(TxnFollowClients, Pyodbc) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kPyodbcScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password), tables_->table(),
                                    tables_->deferred()},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *line : {"commit refused\n", "rows after the refused commit: 40\n",
                             "rows after an own commit and a rollback: [1]\n", "rows after close: [1]\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

// pyodbc with autocommit False: `cnxn.autocommit = True` raises when its COMMIT fails
// (a deferred key, an earlier error), and the connection stays in manual-commit mode:
// the work after it goes with `rollback()`.
// argv: connect string, the rows' table, the table with a deferred key.
constexpr const char kPyodbcSwitchScript[] = R"PY(
import sys
import pyodbc
connect, t, d = sys.argv[1:4]
other = pyodbc.connect(connect, autocommit=True).cursor()
c = pyodbc.connect(connect, autocommit=False)
cur = c.cursor()
for breaker in ("insert into " + d + " values (1), (1)", "select 1/0"):
    cur.execute("insert into " + t + " values (1)")
    try:
        cur.execute(breaker)
    except pyodbc.Error:
        pass
    try:
        c.autocommit = True
        print("switch taken")
    except pyodbc.Error:
        print("switch refused")
    cur.execute("insert into " + t + " values (2)")
    c.rollback()
    print("rows after the rollback:", other.execute("select count(*) from " + t).fetchone()[0])
c.close()
)PY";

TEST_P(TxnFollowClients, PyodbcFailedAutocommitSwitch) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kPyodbcSwitchScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password), tables_->table(),
                                    tables_->deferred()},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("switch taken"), std::string::npos) << Describe(run);
    const std::string refused = "switch refused\nrows after the rollback: 0\n";
    size_t first = run.output.find(refused);
    ASSERT_NE(first, std::string::npos) << Describe(run);
    EXPECT_NE(run.output.find(refused, first + 1), std::string::npos) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

// pyodbc with autocommit False: `execute("commit")` (and "end") of a transaction an
// error aborted raises with 25S03, and nothing of it is stored.
// argv: connect string, the rows' table.
constexpr const char kPyodbcCommitScript[] = R"PY(
import sys
import pyodbc
connect, t = sys.argv[1:3]
other = pyodbc.connect(connect, autocommit=True).cursor()
c = pyodbc.connect(connect, autocommit=False)
cur = c.cursor()
for end in ("commit", "END"):
    cur.execute("insert into " + t + " values (1)")
    try:
        cur.execute("select 1/0")
    except pyodbc.Error:
        pass
    try:
        cur.execute(end)
        print(end, "taken")
    except pyodbc.Error as e:
        print(end, "raised", e.args[0])
    print("rows:", other.execute("select count(*) from " + t).fetchone()[0])
c.close()
)PY";

TEST_P(TxnFollowClients, PyodbcCommitOfAnAbortedTransactionRaises) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kPyodbcCommitScript,
                                    PyodbcConnect(GetParam().dsn, s.md5User, s.md5Password), tables_->table()},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_NE(run.output.find("commit raised 25S03\nrows: 0\nEND raised 25S03\nrows: 0\n"), std::string::npos)
        << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

// isql (autocommit) ends as always after a block of its user's, whose row stays.
TEST_P(TxnFollowClients, Isql) {
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"isql", "-v", "-b", GetParam().dsn, s.md5User, s.md5Password},
                                   UnixOdbcHostEnv(), tables_->Text("begin\ninsert into {t} values (5)\ncommit\n"),
                                   90);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
    EXPECT_EQ(tables_->Rows(), "5");
}

// With the reconnect option (DBOPTIONS -D) a result left unread is dropped by opening a
// new session in autocommit mode; never while a block the application opened holds
// work, which that would drop: its rows are read off instead.
TEST_P(TxnFollowClients, ReconnectOptionKeepsAnOwnBlock) {
    HangGuard guard(60);
    const TestServer &s = *TestServerOrNull();
    DmSession app;
    ASSERT_ODBC(SQL_HANDLE_DBC, app.dbc(),
                app.DriverConnect(AppWidth::kNarrow, std::string("DSN=") + GetParam().dsn + ";UID=" + s.md5User +
                                                         ";PWD=" + s.md5Password + ";DBOPTIONS=-D"));
    const std::string pid = QueryScalar(app.dbc(), "select pg_backend_pid()");
    ExecuteOn(app.dbc(), "begin");
    ExecuteOn(app.dbc(), tables_->Text("insert into {t} values (8)"));
    ASSERT_NO_FATAL_FAILURE(CloseAfterOneRowOfMany(app.dbc()));
    EXPECT_EQ(QueryScalar(app.dbc(), "select pg_backend_pid()"), pid);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, app.dbc(), SQL_COMMIT), SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, app.dbc());
    EXPECT_EQ(tables_->Rows(), "8");
}

INSTANTIATE_TEST_SUITE_P(Drivers, TxnFollowClients, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Drivers, TxnFollowIt,
                         ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::ValuesIn(kCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

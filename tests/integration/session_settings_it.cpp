// The session settings the driver relies on stay what the server has, whatever the
// application's own statements do, through unixODBC with each library: the wide one
// from a wide application (UTF-16 text), the narrow one from a narrow application
// (UTF-8 text).  The user logs in with defaults that differ from the driver's
// (client_encoding LATIN1, DateStyle SQL, DMY, extra_float_digits 0, serializable
// transactions), so that RESET and DISCARD ALL bring them back.
//
// 1. After a statement that changes client_encoding, DateStyle or extra_float_digits
//    (SET, SET SESSION, SET NAMES, RESET, RESET ALL, DISCARD ALL, set_config) the
//    driver sets them back and says so in a 01000 warning of that statement: text
//    reaches the server as its characters, in the statement and as a parameter, and
//    comes back as them; dates and floats read as before.  DateStyle keeps the field
//    order the application chose.  A statement that failed, or a SET a rollback took
//    back, leaves nothing to set back.
// 2. A read-only connection's read-only transactions are set back the same way.
// 3. The isolation level is the server's: read at the connect, followed through the
//    application's SET, RESET ALL, set_config and the rollback that takes them back,
//    and sent every time it is set; inside a block the application opened it cannot
//    change (HY011).
// 4. So is the access mode answered: read-only when the session is so on the server
//    (a SET, the role's default), besides read-only as the application set it.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

// The role whose defaults differ from the driver's, made once for the suite.
struct SettingsRole {
    std::string name, password;
};

class SettingsIt : public ::testing::TestWithParam<Deliverable> {
protected:
    static void SetUpTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        role_.name = "qv_settings_" + std::to_string(getpid());
        role_.password = "pw" + std::to_string(getpid()) + "x";
        const std::string r = role_.name;
        Psql("CREATE ROLE " + r + " LOGIN PASSWORD '" + role_.password +
             "'; ALTER ROLE " + r + " SET client_encoding = 'LATIN1'; ALTER ROLE " + r +
             " SET DateStyle = 'SQL, DMY'; ALTER ROLE " + r + " SET extra_float_digits = 0; ALTER ROLE " + r +
             " SET default_transaction_isolation = 'serializable'; GRANT CREATE ON SCHEMA public TO " + r);
    }
    static void TearDownTestSuite() {
        if (TestServerOrNull() == nullptr) return;
        Psql("DROP OWNED BY " + role_.name + "; DROP ROLE IF EXISTS " + role_.name);
    }
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        wide_ = GetParam().name == std::string("wide");
        table_ = "qv_settings_" + std::string(GetParam().name) + "_" + std::to_string(getpid());
        Connect();
        if (HasFatalFailure()) return;
        Run("drop table if exists " + table_);
        Run("create table " + table_ + " (n int, t text)");
    }
    void TearDown() override {
        if (TestServerOrNull() == nullptr) return;
        Connect();  // in autocommit mode, whatever the last case left
        Run("drop table if exists " + table_);
    }

    void Connect() {
        // A case may end with work in a block, which a disconnect refuses to drop.
        SQLEndTran(SQL_HANDLE_DBC, session_.dbc(), SQL_ROLLBACK);
        session_.Disconnect();
        const std::string connect = std::string("DSN=") + GetParam().dsn + ";UID=" + role_.name + ";PWD=" + role_.password;
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.DriverConnect(wide_ ? AppWidth::kWide : AppWidth::kNarrow, connect));
    }

    // Runs `sql` as the application does (SQLExecDirectW from the wide one, with the
    // text in UTF-16); rows it returns are read off.  The return code, and whether a
    // record said the driver set a setting back.
    struct Outcome {
        SQLRETURN rc = SQL_ERROR;
        bool setBack = false;
        std::string diag;
    };
    Outcome Exec(const std::u16string &sql) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h), SQL_SUCCESS);
        Outcome out;
        if (wide_) {
            std::u16string text = sql;
            out.rc = SQLExecDirectW(h, reinterpret_cast<SQLWCHAR *>(text.data()), SQL_NTS);
        } else {
            std::string text = Utf8(sql);
            out.rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
        }
        for (const DiagRecord &d : DiagRecords(SQL_HANDLE_STMT, h))
            out.setBack = out.setBack || (d.state == "01000" && d.text.find("The driver set") != std::string::npos);
        out.diag = DiagText(SQL_HANDLE_STMT, h);
        while (SQL_SUCCEEDED(out.rc) && SQL_SUCCEEDED(SQLFetch(h))) {
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }
    void Run(const std::string &sql) {
        const Outcome o = Exec(std::u16string(sql.begin(), sql.end()));
        EXPECT_TRUE(SQL_SUCCEEDED(o.rc) || o.rc == SQL_NO_DATA) << sql << "\n" << o.diag;
    }

    static std::string Utf8(const std::u16string &text) {
        std::string out;
        for (char16_t c : text) {  // every test text is in the BMP
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }

    // The first column of the first row of `sql`, read as the application reads text
    // (SQL_C_WCHAR from the wide one), in UTF-8; "<error STATE>" when it fails.
    std::string Text(const std::string &sql) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h), SQL_SUCCESS);
        std::string value;
        SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
        if (SQL_SUCCEEDED(rc)) rc = SQLFetch(h);
        SQLLEN length = 0;
        if (wide_) {
            char16_t buf[128] = {};
            if (SQL_SUCCEEDED(rc)) rc = SQLGetData(h, 1, SQL_C_WCHAR, buf, sizeof buf, &length);
            value = Utf8(buf);
        } else {
            char buf[256] = {};
            if (SQL_SUCCEEDED(rc)) rc = SQLGetData(h, 1, SQL_C_CHAR, buf, sizeof buf, &length);
            value = buf;
        }
        if (!SQL_SUCCEEDED(rc)) {
            const std::vector<DiagRecord> d = DiagRecords(SQL_HANDLE_STMT, h);
            value = "<error " + (d.empty() ? std::string("?") : d[0].state) + ">";
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return value;
    }

    // A date read into SQL_DATE_STRUCT, as "Y-M-D", or "<error STATE>".
    std::string Date(const std::string &sql) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h), SQL_SUCCESS);
        SQL_DATE_STRUCT d{};
        SQLLEN length = 0;
        SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
        if (SQL_SUCCEEDED(rc)) rc = SQLFetch(h);
        if (SQL_SUCCEEDED(rc)) rc = SQLGetData(h, 1, SQL_C_TYPE_DATE, &d, sizeof d, &length);
        std::string value = std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
        if (!SQL_SUCCEEDED(rc)) {
            const std::vector<DiagRecord> r = DiagRecords(SQL_HANDLE_STMT, h);
            value = "<error " + (r.empty() ? std::string("?") : r[0].state) + ">";
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return value;
    }

    // Stores "naïve" in the statement's text (row 1) and as a character parameter
    // (row 2, SQL_C_WCHAR from the wide application).
    void StoreText() {
        EXPECT_EQ(Exec(u"insert into " + std::u16string(table_.begin(), table_.end()) + u" values (1, 'na\u00efve')").rc,
                  SQL_SUCCESS);
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &h), SQL_SUCCESS);
        std::u16string wide = u"na\u00efve";
        std::string narrow = Utf8(wide);
        SQLLEN length = SQL_NTS;
        const SQLRETURN bound =
            wide_ ? SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, wide.data(), 0, &length)
                  : SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, narrow.data(), 0, &length);
        EXPECT_ODBC(SQL_HANDLE_STMT, h, bound);
        const std::string sql = "insert into " + table_ + " values (2, ?)";
        EXPECT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }

    // What the driver writes and reads now: the characters the server stored of the
    // text the application wrote, that text read back, a date and a float.
    void ExpectTextDatesAndNumbersWhole() {
        Run("delete from " + table_);
        StoreText();
        EXPECT_EQ(Text("select string_agg(encode(convert_to(t, 'UTF8'), 'hex'), ',' order by n) from " + table_),
                  "6e61c3af7665,6e61c3af7665");  // n a ï v e, twice
        EXPECT_EQ(Text("select t from " + table_ + " where n = 2"), "na\xc3\xafve");
        EXPECT_EQ(Date("select date '2020-12-31'"), "2020-12-31");
        EXPECT_EQ(Text("select date '2020-12-31'"), "2020-12-31");
        EXPECT_EQ(Text("select 0.30000000000000004::float8"), "0.30000000000000004");
    }

    static SettingsRole role_;
    bool wide_ = false;
    std::string table_;
    DmSession session_;
};

SettingsRole SettingsIt::role_;

// The application's statements (a leading '!' marks one that fails; "{manual}"
// switches autocommit off, "{commit}" is SQLEndTran(SQL_COMMIT)), whether the driver
// said it set a setting back, the settings the server has afterwards.
struct SettingsCase {
    std::vector<std::u16string> statements;
    bool setBack;
    const char *shown;  // client_encoding, DateStyle, extra_float_digits (the user's
                        // default order of fields is DMY)
};

TEST_P(SettingsIt, TextDatesAndNumbersSurviveTheApplicationsSettings) {
    HangGuard guard(120);
    const SettingsCase kCases[] = {
        {{u"SET client_encoding = 'LATIN1'"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET NAMES 'LATIN1'"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET SESSION client_encoding TO 'WIN1252'"}, true, "UNICODE/ISO, DMY/2"},
        // A result within one fetch block is read at the execution, and the change with
        // it; a longer one's change shows only once its rows are read.
        {{u"select set_config('client_encoding', 'LATIN1', false)"}, true, "UNICODE/ISO, DMY/2"},
        {{u"select set_config('client_encoding', 'LATIN1', false) from generate_series(1, 100)"}, false,
         "UNICODE/ISO, DMY/2"},
        {{u"RESET client_encoding"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET DateStyle = 'SQL, DMY'"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET DateStyle = German"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET SESSION DateStyle TO 'Postgres, MDY'"}, true, "UNICODE/ISO, MDY/2"},
        {{u"SET DateStyle = 'ISO, YMD'"}, false, "UNICODE/ISO, YMD/2"},
        {{u"SET extra_float_digits = 0"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET extra_float_digits = 3"}, false, "UNICODE/ISO, DMY/3"},
        {{u"RESET ALL"}, true, "UNICODE/ISO, DMY/2"},
        {{u"DISCARD ALL"}, true, "UNICODE/ISO, DMY/2"},
        {{u"SET search_path = public"}, false, "UNICODE/ISO, DMY/2"},
        // In a block: set back in it; its rollback or commit leaves the driver's.
        {{u"BEGIN", u"SET LOCAL client_encoding = 'LATIN1'"}, true, "UNICODE/ISO, DMY/2"},
        {{u"BEGIN", u"SET DateStyle = 'German'", u"ROLLBACK"}, true, "UNICODE/ISO, DMY/2"},
        {{u"BEGIN", u"SET LOCAL DateStyle = 'SQL'", u"COMMIT"}, true, "UNICODE/ISO, DMY/2"},
        // A setting of the block's alone is set back for the block alone: after it the
        // session has what it had before (the order of date fields included).
        {{u"BEGIN", u"SET LOCAL DateStyle = 'SQL, MDY'", u"COMMIT"}, true, "UNICODE/ISO, DMY/2"},
        {{u"BEGIN", u"SET LOCAL DateStyle = 'SQL, MDY'", u"ROLLBACK"}, true, "UNICODE/ISO, DMY/2"},
        {{u"BEGIN", u"select set_config('DateStyle', 'Postgres, MDY', true)", u"COMMIT"}, true, "UNICODE/ISO, DMY/2"},
        {{u"BEGIN", u"select set_config('DateStyle', 'Postgres, MDY', true) from generate_series(1, 100)", u"COMMIT"},
         false, "UNICODE/ISO, DMY/2"},
        {{u"SET extra_float_digits = 3", u"BEGIN", u"SET LOCAL extra_float_digits = 0", u"COMMIT"}, true,
         "UNICODE/ISO, DMY/3"},
        {{u"{manual}", u"SET LOCAL DateStyle = 'SQL, MDY'", u"{commit}"}, true, "UNICODE/ISO, DMY/2"},
        {{u"{manual}", u"SET LOCAL client_encoding = 'LATIN1'", u"{commit}"}, true, "UNICODE/ISO, DMY/2"},
        // A setting of the session's made in a block outlives it, in ISO style.
        {{u"BEGIN", u"SET DateStyle = 'SQL, MDY'", u"COMMIT"}, true, "UNICODE/ISO, MDY/2"},
        {{u"{manual}", u"SET DateStyle = 'SQL, MDY'", u"{commit}"}, true, "UNICODE/ISO, MDY/2"},
        // A failed statement's SET is taken back with its transaction, or waits in the
        // aborted block for the rollback that takes it back.
        {{u"!SET client_encoding = 'LATIN1'; select 1/0"}, false, "UNICODE/ISO, DMY/2"},
        {{u"BEGIN", u"!SET DateStyle = 'German'; select 1/0", u"ROLLBACK"}, false, "UNICODE/ISO, DMY/2"},
    };
    for (const SettingsCase &c : kCases) {
        SCOPED_TRACE(Utf8(c.statements.back()));
        Connect();
        ASSERT_FALSE(HasFatalFailure());
        bool setBack = false;
        for (const std::u16string &s : c.statements) {
            const SQLHDBC dbc = session_.dbc();
            if (s == u"{manual}") {
                EXPECT_ODBC(SQL_HANDLE_DBC, dbc,
                            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
                continue;
            }
            if (s == u"{commit}") {
                EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
                continue;
            }
            const bool fails = s[0] == u'!';
            const Outcome o = Exec(fails ? s.substr(1) : s);
            EXPECT_EQ(SQL_SUCCEEDED(o.rc), !fails) << Utf8(s) << "\n" << o.diag;
            setBack = setBack || o.setBack;
        }
        EXPECT_EQ(setBack, c.setBack);
        ExpectTextDatesAndNumbersWhole();
        EXPECT_EQ(Text("select current_setting('client_encoding') || '/' || current_setting('DateStyle') || '/' || "
                       "current_setting('extra_float_digits')"),
                  c.shown);
        Run("rollback");  // a block a case left open
    }
}

// One step of an isolation case: a statement, SQLSetConnectAttr (with the SQLSTATE it
// must fail with, or none), SQLGetConnectAttr, SQLEndTran, or the level new
// transactions get on the server.
struct Step {
    enum Kind { kExec, kSet, kGet, kRollback, kManualCommit, kServer } kind;
    const char *sql = "";
    SQLULEN level = 0;
    const char *state = "";
};

Step Sql(const char *sql) { return {Step::kExec, sql}; }
Step SetLevel(SQLULEN level, const char *state = "") { return {Step::kSet, "", level, state}; }
Step GetLevel(SQLULEN level) { return {Step::kGet, "", level}; }
Step ServerLevel(const char *level) { return {Step::kServer, level}; }
const Step kRollback{Step::kRollback};
const Step kManualCommit{Step::kManualCommit};
constexpr SQLULEN kRc = SQL_TXN_READ_COMMITTED;
constexpr SQLULEN kSer = SQL_TXN_SERIALIZABLE;

TEST_P(SettingsIt, TheIsolationLevelIsTheServers) {
    HangGuard guard(120);
    const std::vector<std::vector<Step>> kCases = {
        // The user's default, read at the connect; a level set reaches the server.
        {GetLevel(kSer), ServerLevel("serializable"), SetLevel(kRc), ServerLevel("read committed"), GetLevel(kRc)},
        // Changed behind the driver: followed, and a level set again is sent again.
        {SetLevel(kRc), Sql("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE"), GetLevel(kSer),
         SetLevel(kRc), ServerLevel("read committed")},
        {Sql("SET default_transaction_isolation = 'read committed'"), GetLevel(kRc), SetLevel(kSer), ServerLevel("serializable")},
        {SetLevel(kRc), Sql("RESET ALL"), GetLevel(kSer), SetLevel(kRc), ServerLevel("read committed")},
        {SetLevel(kRc), Sql("DISCARD ALL"), GetLevel(kSer)},
        {Sql("select set_config('default_transaction_isolation', 'read committed', false)"), GetLevel(kRc)},
        // A block the application opened keeps its level, and its rollback takes back
        // what was set in it.
        {Sql("BEGIN"), SetLevel(kRc, "HY011"), Sql("ROLLBACK"), ServerLevel("serializable"), GetLevel(kSer)},
        {Sql("BEGIN"), Sql("SET default_transaction_isolation = 'read committed'"), GetLevel(kRc), Sql("ROLLBACK"),
         GetLevel(kSer)},
        // Manual-commit mode: SQLEndTran's rollback takes a SET back too; a level set
        // while the block holds work is refused.
        {kManualCommit, Sql("SET default_transaction_isolation = 'read committed'"), GetLevel(kRc), kRollback, GetLevel(kSer)},
        {kManualCommit, SetLevel(kRc), ServerLevel("read committed"), Sql("select 1"), SetLevel(kSer, "HY011"), kRollback,
         SetLevel(kSer), ServerLevel("serializable")},
    };
    for (size_t i = 0; i < kCases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i + 1));
        Connect();
        ASSERT_FALSE(HasFatalFailure());
        const SQLHDBC dbc = session_.dbc();
        for (const Step &s : kCases[i]) {
            switch (s.kind) {
            case Step::kExec:
                Run(s.sql);
                break;
            case Step::kSet: {
                const SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(s.level), 0);
                const std::vector<DiagRecord> d = DiagRecords(SQL_HANDLE_DBC, dbc);
                if (*s.state == '\0')
                    EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, dbc);
                else
                    EXPECT_TRUE(rc == SQL_ERROR && !d.empty() && d[0].state == s.state) << DiagText(SQL_HANDLE_DBC, dbc);
                break;
            }
            case Step::kGet: {
                SQLUINTEGER level = 0;
                EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &level, 0, nullptr));
                EXPECT_EQ(level, s.level);
                break;
            }
            case Step::kRollback:
                EXPECT_ODBC(SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
                break;
            case Step::kManualCommit:
                EXPECT_ODBC(SQL_HANDLE_DBC, dbc,
                            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
                break;
            case Step::kServer:
                EXPECT_EQ(Text("show default_transaction_isolation"), s.sql);
                break;
            }
        }
    }
}

// The access mode answered is the session's on the server too: read-only after a SET
// or with the role's default that another connection set, read-write again when a
// RESET or a rollback takes that back; read-only as the application set it stays so.
// SQLGetInfo(SQL_DATA_SOURCE_READ_ONLY) answers the same of the session each time (asked
// first, so that it reads the server's settings back itself).
TEST_P(SettingsIt, TheAccessModeFollowsTheServer) {
    HangGuard guard(120);
    struct RoleDefaultBack {
        ~RoleDefaultBack() { Psql("ALTER ROLE " + role_.name + " RESET default_transaction_read_only"); }
    } back;
    const auto mode = [this] {
        SQLCHAR yn[8] = {};
        SQLSMALLINT length = 0;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    SQLGetInfo(session_.dbc(), SQL_DATA_SOURCE_READ_ONLY, yn, sizeof yn, &length));
        SQLUINTEGER m = 99;
        EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(), SQLGetConnectAttr(session_.dbc(), SQL_ATTR_ACCESS_MODE, &m, 0, nullptr));
        EXPECT_STREQ(reinterpret_cast<const char *>(yn), m == SQL_MODE_READ_ONLY ? "Y" : "N");
        return m;
    };
    EXPECT_EQ(mode(), static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
    const struct {
        const char *sql;
        SQLUINTEGER mode;
    } kSteps[] = {
        {"SET default_transaction_read_only = on", SQL_MODE_READ_ONLY},
        {"RESET ALL", SQL_MODE_READ_WRITE},
        {"select set_config('default_transaction_read_only', 'on', false)", SQL_MODE_READ_ONLY},
        {"SET default_transaction_read_only = off", SQL_MODE_READ_WRITE},
        {"BEGIN; SET default_transaction_read_only = on", SQL_MODE_READ_ONLY},
        {"ROLLBACK", SQL_MODE_READ_WRITE},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", SQL_MODE_READ_ONLY},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", SQL_MODE_READ_WRITE},
    };
    for (const auto &step : kSteps) {
        Run(step.sql);
        EXPECT_EQ(mode(), step.mode) << step.sql;
    }
    // Set by the application: kept, whatever the server's default; a statement that
    // would lift it is refused.
    EXPECT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                SQLSetConnectAttr(session_.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0));
    EXPECT_EQ(mode(), static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(Exec(u"SET default_transaction_read_only = off").rc, SQL_ERROR);
    EXPECT_EQ(mode(), static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
    // Read-write again, as the application sets it.
    EXPECT_EQ(SQLSetConnectAttr(session_.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0),
              SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, session_.dbc());
    EXPECT_EQ(mode(), static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
    // The role's default, set by another connection, holds for the next session.
    Psql("ALTER ROLE " + role_.name + " SET default_transaction_read_only = on");
    session_.Disconnect();
    const std::string connect = std::string("DSN=") + GetParam().dsn + ";UID=" + role_.name + ";PWD=" + role_.password;
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.DriverConnect(wide_ ? AppWidth::kWide : AppWidth::kNarrow, connect));
    EXPECT_EQ(mode(), static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
    EXPECT_EQ(Text("show default_transaction_read_only"), "on");
    // Read-write set on the session holds over it: what is reported runs.
    EXPECT_EQ(SQLSetConnectAttr(session_.dbc(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0),
              SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, session_.dbc());
    EXPECT_EQ(mode(), static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
    Run("create temp table qv_settings_rw (i int)");
    Run("insert into qv_settings_rw values (1)");
    EXPECT_EQ(Text("select count(*) from qv_settings_rw"), "1");
}

// A read-only connection stays read-only on the server: set_config of the access mode,
// the one way a SELECT can turn it off, is refused before it runs, and a write (SELECT
// ... INTO) is refused there.
TEST_P(SettingsIt, AReadOnlyConnectionStaysReadOnly) {
    HangGuard guard(60);
    session_.Disconnect();
    const std::string connect =
        std::string("DSN=") + GetParam().dsn + ";UID=" + role_.name + ";PWD=" + role_.password + ";READONLY=YES";
    ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(), session_.DriverConnect(wide_ ? AppWidth::kWide : AppWidth::kNarrow, connect));
    const Outcome o = Exec(u"select set_config('default_transaction_read_only', 'off', false)");
    EXPECT_EQ(o.rc, SQL_ERROR) << o.diag;
    EXPECT_NE(o.diag.find("IM916"), std::string::npos) << o.diag;
    EXPECT_EQ(Text("select current_setting('default_transaction_read_only')"), "on");
    EXPECT_EQ(Exec(u"select 1 into qv_settings_ro").rc, SQL_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SettingsIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

// pyodbc with the wide library, as users meet it: after SET client_encoding (and SET
// DateStyle, RESET ALL) text is stored and read as its characters, dates and floats
// as they are.
constexpr const char kPyodbcScript[] = R"py(
import sys, datetime
import pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute("create temporary table qv_settings_py (t text, d date, f float8)")
cur.execute("SET client_encoding = 'LATIN1'")
cur.execute("insert into qv_settings_py values (?, '2020-12-31', 0.30000000000000004)", "na\u00efve")
print("stored", cur.execute("select encode(convert_to(t, 'UTF8'), 'hex') from qv_settings_py").fetchone()[0])
print("read", cur.execute("select t from qv_settings_py").fetchone()[0] == "na\u00efve")
cur.execute("SET DateStyle = 'SQL, DMY'")
print("date", cur.execute("select d from qv_settings_py").fetchone()[0] == datetime.date(2020, 12, 31))
cur.execute("RESET ALL")
print("float", cur.execute("select f::text from qv_settings_py").fetchone()[0])
print("encoding", cur.execute("show client_encoding").fetchone()[0])
)py";

TEST(SettingsPyodbc, TheWideLibraryKeepsTextWholeAfterSetClientEncoding) {
    SKIP_WITHOUT_SERVER();
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    const TestServer &s = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kPyodbcScript, PyodbcConnect(kWide.dsn, s.md5User, s.md5Password)},
                                   PythonHostEnv(), "", 90);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *line : {"stored 6e61c3af7665\n", "read True\n", "date True\n", "float 0.30000000000000004\n",
                             "encoding UTF8\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

}  // namespace

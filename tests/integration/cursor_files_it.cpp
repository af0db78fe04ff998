// Cursors over results held in files (more than 5000 rows or keys), through unixODBC
// with each deliverable: static and keyset-driven cursors read back from their files
// the rows (or keys) a fetch needs, a window ahead when they walk and the rowset alone
// when they jump.  A walk forward and back across the windows' edges, jumps followed by
// walks, and a positioned update after a jump each reach the rows they name.  Rows that
// cannot be kept in a file fail the execute with the reason and leave the connection
// free, also under a file-size limit whose signal would end the process; a row the
// cursor changes again and again keeps its place in the file, and one (or its key)
// that the file cannot take again stays reachable as the cursor changed it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/odbc_fixture.h"

namespace {

constexpr SQLINTEGER kTableRows = 6000;
constexpr SQLULEN kRowset = 100;

// A fetch and the row its rowset starts at (0: none), its rows those after it.
struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLINTEGER first;
};

// Forward into a window read ahead and one row past its end, a jump and a walk back
// into a window read behind and one row before its start, the end of the rows, and
// back to the start.  (The windows hold 1000 rows.)
const Step kSteps[] = {
    {SQL_FETCH_NEXT, 0, 1},           {SQL_FETCH_NEXT, 0, 101},       {SQL_FETCH_RELATIVE, 901, 1002},
    {SQL_FETCH_NEXT, 0, 1102},        {SQL_FETCH_ABSOLUTE, 3050, 3050}, {SQL_FETCH_NEXT, 0, 3150},
    {SQL_FETCH_PRIOR, 0, 3050},       {SQL_FETCH_PRIOR, 0, 2950},     {SQL_FETCH_RELATIVE, -801, 2149},
    {SQL_FETCH_PRIOR, 0, 2049},       {SQL_FETCH_LAST, 0, 5901},      {SQL_FETCH_PRIOR, 0, 5801},
    {SQL_FETCH_NEXT, 0, 5901},        {SQL_FETCH_NEXT, 0, 0},         {SQL_FETCH_ABSOLUTE, -1100, 4901},
    {SQL_FETCH_NEXT, 0, 5001},        {SQL_FETCH_FIRST, 0, 1},        {SQL_FETCH_ABSOLUTE, 1001, 1001},
    {SQL_FETCH_PRIOR, 0, 901},
};

struct CursorCase {
    const char *name;
    SQLULEN type;
};

const CursorCase kCursors[] = {{"static", SQL_CURSOR_STATIC},
                               {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN}};

// A private temporary directory made for one test and named by TMPDIR while it runs
// (the driver makes its files where TMPDIR says when it makes them).
class PrivateTempDir {
public:
    PrivateTempDir() {
        const char *base = std::getenv("TMPDIR");
        saved_ = base != nullptr ? base : "";
        hadSaved_ = base != nullptr;
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-files.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "cannot make a temporary directory";
        Name(path_);
    }
    ~PrivateTempDir() {
        if (hadSaved_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (!path_.empty()) rmdir(path_.c_str());
    }
    PrivateTempDir(const PrivateTempDir &) = delete;
    PrivateTempDir &operator=(const PrivateTempDir &) = delete;

    const std::string &path() const { return path_; }
    // TMPDIR names `dir` from now on.
    static void Name(const std::string &dir) { setenv("TMPDIR", dir.c_str(), 1); }

    // The bytes of the cursors' files in this directory.
    long long UnnamedFileBytes() const {
        long long total = 0;
        for (long long n : UnnamedFileSizes(path_)) total += n;
        return total;
    }

private:
    std::string path_, saved_;
    bool hadSaved_ = false;
};

// While it lives, no file of this process may grow past `bytes` (a full disk, as the
// writer sees it: the write fails with EFBIG instead of ending the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    sighandler_t signal_;
};

class CursorFilesIt : public ::testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        for (DmSession *s : {&session_, &other_})
            ASSERT_ODBC(SQL_HANDLE_DBC, s->dbc(), s->ConnectAsTestUser(GetParam().dsn));
        table_ = std::string("qv_cursor_files_") + GetParam().name;
        ExecuteOn(session_.dbc(), "drop table if exists " + table_);
        ExecuteOn(session_.dbc(), "create table " + table_ + " (id int primary key, t text)");
        ExecuteOn(session_.dbc(), "insert into " + table_ + " select g, 'r' || g from generate_series(1, " +
                                      std::to_string(kTableRows) + ") g");
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (!table_.empty() && TestServerOrNull() != nullptr)
            ExecuteOn(session_.dbc(), "drop table if exists " + table_);
    }

    // A cursor of `type` under `concurrency` over the table in id order.
    void Open(SQLULEN type, SQLULEN concurrency = SQL_CONCUR_VALUES) {
        ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
            session_.dbc(), {type, concurrency, 0, kRowset, status_, &fetched_}, &stmt_));
        ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        SQLULEN served = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &served, 0, nullptr));
        ASSERT_EQ(served, type);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idInds_));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, texts_, sizeof texts_[0], textInds_));
    }

    SQLRETURN Execute() {
        const std::string sql = "select id, t from " + table_ + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        return SQLExecDirect(stmt_, text.data(), SQL_NTS);
    }

    // Fetches and checks that the rowset holds rows first.. (as many as there are).
    void Fetch(const Step &s) {
        SCOPED_TRACE(::testing::Message() << "orientation " << s.orientation << ", offset " << s.offset);
        const SQLRETURN rc = SQLFetchScroll(stmt_, s.orientation, s.offset);
        if (s.first == 0) {
            ASSERT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
            return;
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        const SQLINTEGER left = kTableRows - s.first + 1;
        ASSERT_EQ(fetched_, static_cast<SQLULEN>(left < static_cast<SQLINTEGER>(kRowset) ? left : kRowset));
        for (SQLULEN i = 0; i < fetched_; ++i) {
            const SQLINTEGER id = s.first + static_cast<SQLINTEGER>(i);
            ASSERT_EQ(ids_[i], id) << "row " << i;
            ASSERT_EQ(reinterpret_cast<const char *>(texts_[i]), TextOf(id)) << "row " << i;
        }
    }

    // The text of row `id`: the table's, or what the test wrote there.
    std::string TextOf(SQLINTEGER id) const { return id == changed_ ? "changed" : "r" + std::to_string(id); }

    DmSession session_, other_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    SQLUSMALLINT status_[kRowset] = {};
    SQLULEN fetched_ = 0;
    SQLINTEGER ids_[kRowset] = {};
    SQLLEN idInds_[kRowset] = {}, textInds_[kRowset] = {};
    SQLCHAR texts_[kRowset][16] = {};
    SQLINTEGER changed_ = 0;
};

TEST_P(CursorFilesIt, WalksAndJumpsReachTheirRowsAndAPositionedUpdateItsRow) {
    HangGuard guard(120);
    for (const CursorCase &c : kCursors) {
        SCOPED_TRACE(c.name);
        changed_ = 0;
        ExecuteOn(session_.dbc(), "update " + table_ + " set t = 'r' || id where id = 4323");
        ASSERT_NO_FATAL_FAILURE(Open(c.type));
        for (const Step &s : kSteps) ASSERT_NO_FATAL_FAILURE(Fetch(s));
        // A jump, then an update of the rowset's third row: that row alone changes, and
        // the cursor shows it when it comes back to it.
        ASSERT_NO_FATAL_FAILURE(Fetch({SQL_FETCH_ABSOLUTE, 4321, 4321}));
        std::strcpy(reinterpret_cast<char *>(texts_[2]), "changed");
        textInds_[2] = SQL_NTS;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        changed_ = 4323;
        EXPECT_EQ(QueryScalar(other_.dbc(), "select string_agg(id::text, ',') from " + table_ +
                                                  " where t = 'changed'"),
                  "4323");
        for (const Step &s : {Step{SQL_FETCH_ABSOLUTE, 100, 100}, Step{SQL_FETCH_ABSOLUTE, 4300, 4300},
                              Step{SQL_FETCH_PRIOR, 0, 4200}, Step{SQL_FETCH_NEXT, 0, 4300}})
            ASSERT_NO_FATAL_FAILURE(Fetch(s));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
    }
}

struct SpillCase {
    const char *name;
    SQLULEN type, concurrency;
};

// Cursors that keep rows (a read-only static cursor, and an updatable one, whose rows
// carry their keys) and one that keeps keys.
const SpillCase kSpillCursors[] = {{"static read-only", SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY},
                                   {"static updatable", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
                                   {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES}};

// Rows (or keys) that cannot be kept in a file, in a temporary directory that is not
// there or whose files cannot grow (a full disk): the execute fails with the driver's
// message and the system's reason, and leaves nothing behind, no file and no result,
// so that the next statement on the connection runs; once the files can be written
// the same statement runs again.
TEST_P(CursorFilesIt, RowsThatCannotBeKeptFailWithTheReasonAndLeaveTheConnectionFree) {
    HangGuard guard(180);
    PrivateTempDir dir;
    for (const SpillCase &c : kSpillCursors) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (full ? ", full" : ", missing directory"));
            ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
                session_.dbc(), {c.type, c.concurrency, 0, kRowset, status_, &fetched_}, &stmt_));
            SQLRETURN rc;
            if (full) {
                FileSizeLimit limit(16 << 10);
                rc = Execute();
            } else {
                PrivateTempDir::Name(dir.path() + "/missing");
                rc = Execute();
                PrivateTempDir::Name(dir.path());
            }
            ASSERT_EQ(rc, SQL_ERROR);
            const std::string reason = "[Tessaril][ODBC][Driver]Could not keep the cursor's rows in a "
                                       "temporary file: " + std::string(strerror(full ? EFBIG : ENOENT));
            bool found = false;
            for (const DiagRecord &d : DiagRecords(SQL_HANDLE_STMT, stmt_)) found |= d.text == reason;
            EXPECT_TRUE(found) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_TRUE(UnnamedFileSizes(dir.path()).empty());
            EXPECT_EQ(QueryScalar(session_.dbc(), "select 5"), "5");
            ASSERT_EQ(Execute(), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idInds_));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindCol(stmt_, 2, SQL_C_CHAR, texts_, sizeof texts_[0], textInds_));
            ASSERT_NO_FATAL_FAILURE(Fetch({SQL_FETCH_LAST, 0, kTableRows - static_cast<SQLINTEGER>(kRowset) + 1}));
        }
    }
}

// An application run under a file-size limit (`ulimit -f`) with SIGXFSZ at its default
// action, which ends the process: a cursor whose rows (or keys) outgrow the limit fails
// its execute with the reason, the process lives on and its connection stays free.
TEST_P(CursorFilesIt, FileSizeLimitFailsTheExecuteAndNeverEndsTheProcess) {
    HangGuard guard(180);
    const TestServer &server = *TestServerOrNull();
    const std::string connect =
        std::string("DSN=") + GetParam().dsn + ";UID=" + server.md5User + ";PWD={" + server.md5Password + "}";
    for (const char *cursor : {"static", "keyset"}) {
        SCOPED_TRACE(cursor);
        ProcessResult run = RunProcess({SelfPath(), "--qv-child=spill", connect, std::to_string(16 << 10), cursor,
                                        "select id, t from " + table_ + " order by id"},
                                       {}, "", 120);
        ASSERT_EQ(run.signal, 0) << Describe(run);
        ASSERT_EQ(run.exitCode, 0) << Describe(run);
        EXPECT_EQ(OutputValue(run.output, "execute"), "-1") << run.output;
        EXPECT_NE(run.output.find("Could not keep the cursor's rows in a temporary file: " +
                                  std::string(strerror(EFBIG))),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(OutputValue(run.output, "after"), "0") << run.output;
    }
}

// A row the cursor changes again and again is written again where it was (or moved
// once, when it outgrows its place): the files do not grow with the changes.  A static
// cursor keeps its rows there (an update of a value changes one), a keyset-driven one
// its keys (an update of the key changes one).
TEST_P(CursorFilesIt, ARowChangedAgainAndAgainKeepsItsPlaceInTheFiles) {
    HangGuard guard(180);
    PrivateTempDir dir;
    static const char *const kTexts[] = {"changed", "c", "chan"};
    for (const CursorCase &c : kCursors) {
        SCOPED_TRACE(c.name);
        const bool keyset = c.type == SQL_CURSOR_KEYSET_DRIVEN;
        changed_ = 0;
        ASSERT_NO_FATAL_FAILURE(Open(c.type));
        ASSERT_NO_FATAL_FAILURE(Fetch({SQL_FETCH_ABSOLUTE, 4321, 4321}));
        ASSERT_FALSE(UnnamedFileSizes(dir.path()).empty());
        // Update i of row 4323: a text of kTexts (static), or the key 4323 and 104323 in
        // turn (keyset-driven); the last one leaves "changed", or the key as it was.
        const int kUpdates = 61;
        long long first = 0;
        for (int i = 0; i < kUpdates; ++i) {
            if (keyset) {
                ids_[2] = i % 2 == 0 ? 104323 : 4323;
                if (i == kUpdates - 1) ids_[2] = 4323;
            } else {
                std::strcpy(reinterpret_cast<char *>(texts_[2]), kTexts[i % 3]);
                if (i == kUpdates - 1) std::strcpy(reinterpret_cast<char *>(texts_[2]), "changed");
                textInds_[2] = SQL_NTS;
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
            if (i == 0) first = dir.UnnamedFileBytes();
        }
        EXPECT_EQ(dir.UnnamedFileBytes(), first);
        changed_ = keyset ? 0 : 4323;
        EXPECT_EQ(QueryScalar(other_.dbc(), "select t from " + table_ + " where id = 4323"), TextOf(4323));
        for (const Step &s : {Step{SQL_FETCH_ABSOLUTE, 4300, 4300}, Step{SQL_FETCH_FIRST, 0, 1},
                              Step{SQL_FETCH_ABSOLUTE, 4301, 4301}})
            ASSERT_NO_FATAL_FAILURE(Fetch(s));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        ExecuteOn(session_.dbc(), "update " + table_ + " set t = 'r' || id where id = 4323");
    }
}

// A static cursor's own update of a row its files cannot take again (the row grows
// past its place, and no file may grow: a full disk): the update succeeds, and the
// cursor shows it on every later fetch of the row, from another window too; a second
// update of the row compares what the first one wrote and succeeds as well, and a
// third, short enough for the row's place in the files, is shown from there.  The same
// for the set's last row, whose place ends the file and would grow where it stands.
TEST_P(CursorFilesIt, AnUpdateTheFilesCannotTakeIsShownByTheCursor) {
    HangGuard guard(180);
    PrivateTempDir dir;
    ASSERT_NO_FATAL_FAILURE(Open(SQL_CURSOR_STATIC));
    ASSERT_NO_FATAL_FAILURE(Fetch({SQL_FETCH_ABSOLUTE, 4321, 4321}));
    long long largest = 0;
    for (long long n : UnnamedFileSizes(dir.path())) largest = std::max(largest, n);
    ASSERT_GT(largest, 0);
    {
        FileSizeLimit limit(static_cast<rlim_t>(largest));
        for (const SQLINTEGER at : {SQLINTEGER{4321}, SQLINTEGER{kTableRows - 2}}) {
            const std::string id = std::to_string(at + 2);
            for (const char *text : {"changed, longer", "changed", "new"}) {
                SCOPED_TRACE(::testing::Message() << "row " << id << ": " << text);
                ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, at), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                std::strcpy(reinterpret_cast<char *>(texts_[2]), text);
                textInds_[2] = SQL_NTS;
                const SQLRETURN rc = SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                ASSERT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(status_[2], SQL_ROW_UPDATED);
                EXPECT_EQ(QueryScalar(other_.dbc(), "select t from " + table_ + " where id = " + id), text);
                ASSERT_NO_FATAL_FAILURE(Fetch({SQL_FETCH_FIRST, 0, 1}));
                ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, at), SQL_SUCCESS)
                    << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_STREQ(reinterpret_cast<const char *>(texts_[2]), text);
                if (at + 3 <= kTableRows) {
                    EXPECT_STREQ(reinterpret_cast<const char *>(texts_[3]), ("r" + std::to_string(at + 3)).c_str());
                }
            }
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
}

// A keyset-driven cursor's own change of a row's key that its files cannot take (the
// key grows past its place, and no file may grow: a full disk): the update succeeds,
// and the row stays reachable by its new key, from another window too: a fetch shows
// it, a refresh reads it, a second update and a delete reach it.
TEST_P(CursorFilesIt, AKeyTheFilesCannotTakeKeepsItsRowReachable) {
    HangGuard guard(180);
    PrivateTempDir dir;
    const std::string keyed = table_ + "_k";
    ExecuteOn(session_.dbc(), "drop table if exists " + keyed);
    ExecuteOn(session_.dbc(), "create table " + keyed + " (k text primary key, t text)");
    ExecuteOn(session_.dbc(), "insert into " + keyed + " select 'k' || to_char(g, 'FM00000'), 'r' || g "
                              "from generate_series(1, " + std::to_string(kTableRows) + ") g");
    ASSERT_NO_FATAL_FAILURE(NewCursorStatement(
        session_.dbc(), {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0, kRowset, status_, &fetched_}, &stmt_));
    const std::string sql = "select k, t from " + keyed + " order by k";
    ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS),
              SQL_SUCCESS)
        << DiagText(SQL_HANDLE_STMT, stmt_);
    SQLCHAR keys[kRowset][128] = {};
    SQLLEN keyInds[kRowset] = {};
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_CHAR, keys, sizeof keys[0], keyInds));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 2, SQL_C_CHAR, texts_, sizeof texts_[0], textInds_));
    ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, 4321), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
    ASSERT_STREQ(reinterpret_cast<char *>(keys[2]), "k04323");
    // No file of the keyset's may grow, the smaller one not even to the other's size.
    long long smallest = 0;
    for (long long n : UnnamedFileSizes(dir.path())) smallest = smallest == 0 ? n : std::min(smallest, n);
    ASSERT_GT(smallest, 0);
    const std::string longer = "k04323" + std::string(100, 'x');
    auto name = [&](const std::string &key) {
        return QueryScalar(other_.dbc(), "select coalesce(max(t), '<none>') from " + keyed + " where k = '" + key + "'");
    };
    {
        FileSizeLimit limit(static_cast<rlim_t>(smallest));
        std::strcpy(reinterpret_cast<char *>(keys[2]), longer.c_str());
        keyInds[2] = SQL_NTS;
        ASSERT_EQ(SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(status_[2], SQL_ROW_UPDATED);
        EXPECT_EQ(name(longer), "r4323");
        // Away to another window and back: the row is there under its new key.
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0));
        ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, 4321), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(status_[2], SQL_ROW_SUCCESS);
        EXPECT_EQ(reinterpret_cast<char *>(keys[2]), longer);
        EXPECT_STREQ(reinterpret_cast<char *>(texts_[2]), "r4323");
        std::strcpy(reinterpret_cast<char *>(texts_[2]), "scribbled");
        EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_STREQ(reinterpret_cast<char *>(texts_[2]), "r4323");
        std::strcpy(reinterpret_cast<char *>(texts_[2]), "again");
        textInds_[2] = SQL_NTS;
        EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(name(longer), "again");
        EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(name(longer), "<none>");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    ExecuteOn(session_.dbc(), "drop table " + keyed);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorFilesIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

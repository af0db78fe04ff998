// The workloads for the driver, through unixODBC's driver manager with the data source
// that QV_BENCH_ODBC names.  The application side is plain ODBC 3: narrow calls, values
// bound to C types.
#include "bench.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *ConnString()
{
    const char *cs = std::getenv("QV_BENCH_ODBC");
    return cs != nullptr ? cs : "";
}

// The diagnostic records of a handle as "[STATE] text; ...".
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h)
{
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        if (!out.empty())
            out += "; ";
        out += "[" + std::string(reinterpret_cast<char *>(state)) + "] " +
               reinterpret_cast<char *>(text);
    }
    return out.empty() ? "no diagnostics" : out;
}

// Whether a call succeeded; a failure names the call and carries the diagnostics.
bool Ok(SQLRETURN rc, const char *call, SQLSMALLINT type, SQLHANDLE h, RunResult *r)
{
    if (SQL_SUCCEEDED(rc))
        return true;
    r->diagnostic = std::string(call) + " returned " + std::to_string(rc) + ": " +
                    Diagnostics(type, h);
    return false;
}

// An environment, a connection and one statement, released in order.
class Session {
public:
    ~Session()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    bool OpenEnv(RunResult *r)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
            r->diagnostic = "SQLAllocHandle(ENV) failed";
            return false;
        }
        return Ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  "SQLSetEnvAttr(ODBC_VERSION)", SQL_HANDLE_ENV, env, r);
    }

    bool Connect(RunResult *r)
    {
        if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "SQLAllocHandle(DBC)", SQL_HANDLE_ENV,
                env, r))
            return false;
        SQLCHAR out[1024];
        SQLSMALLINT outLen = 0;
        std::string cs = ConnString();
        if (!Ok(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(cs.data()), SQL_NTS,
                                 out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT),
                "SQLDriverConnect", SQL_HANDLE_DBC, dbc, r))
            return false;
        connected = true;
        return true;
    }

    // Disconnects and frees the connection, for the connect workload.
    bool Disconnect(RunResult *r)
    {
        connected = false;
        bool ok = Ok(SQLDisconnect(dbc), "SQLDisconnect", SQL_HANDLE_DBC, dbc, r);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        dbc = SQL_NULL_HDBC;
        return ok;
    }

    bool Open(RunResult *r)
    {
        return OpenEnv(r) && Connect(r) &&
               Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "SQLAllocHandle(STMT)",
                  SQL_HANDLE_DBC, dbc, r);
    }

    bool StmtOk(SQLRETURN rc, const char *call, RunResult *r)
    {
        return Ok(rc, call, SQL_HANDLE_STMT, stmt, r);
    }

    bool ExecDirect(const std::string &sql, RunResult *r)
    {
        std::string text = sql;
        return StmtOk(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS),
                      "SQLExecDirect", r);
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
};

// The bytes of a value a length indicator describes, within its buffer of `cap`
// bytes: a NULL, or a length the buffer does not hold, reads no further than it.
size_t Len(SQLLEN ind, size_t cap)
{
    return ind < 0 ? 0 : size_t(ind) < cap ? size_t(ind) : cap - 1;
}

// Fetch is over when SQLFetch answers SQL_NO_DATA; any failure stops it.
bool FetchNext(Session &s, RunResult *r, bool *more)
{
    SQLRETURN rc = SQLFetch(s.stmt);
    *more = rc != SQL_NO_DATA;
    return !*more || s.StmtOk(rc, "SQLFetch", r);
}

// Fetches to the end of the result, calling `onFetched` after every SQLFetch that
// delivered rows.  False when a fetch or `onFetched` failed.
template <class OnFetched>
bool FetchAll(Session &s, RunResult *r, OnFetched onFetched)
{
    for (;;) {
        bool more = true;
        if (!FetchNext(s, r, &more))
            return false;
        if (!more)
            return true;
        if (!onFetched())
            return false;
    }
}

// One row of the fetch query in a row-wise rowset.
struct BoundRow {
    SQLINTEGER id;
    SQLBIGINT big;
    SQLDOUBLE f;
    SQLCHAR n[32];
    SQLCHAR t[64];
    SQLWCHAR tw[64];
    SQLLEN ind[5];
};

// Binds the fetch query's five columns into a row-wise rowset of block.size() rows;
// `wide` binds the text column as SQL_C_WCHAR.
bool BindRowset(Session &s, std::vector<BoundRow> &block, SQLULEN *fetched, bool wide,
                RunResult *r)
{
    SQLHSTMT h = s.stmt;
    BoundRow &b = block[0];
    return s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE,
                                   reinterpret_cast<SQLPOINTER>(sizeof(BoundRow)), 0),
                    "SQLSetStmtAttr(ROW_BIND_TYPE)", r) &&
           s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE,
                                   reinterpret_cast<SQLPOINTER>(SQLULEN(block.size())), 0),
                    "SQLSetStmtAttr(ROW_ARRAY_SIZE)", r) &&
           s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0),
                    "SQLSetStmtAttr(ROWS_FETCHED_PTR)", r) &&
           s.StmtOk(SQLBindCol(h, 1, SQL_C_SLONG, &b.id, 0, &b.ind[0]), "SQLBindCol", r) &&
           s.StmtOk(SQLBindCol(h, 2, SQL_C_SBIGINT, &b.big, 0, &b.ind[1]), "SQLBindCol", r) &&
           s.StmtOk(SQLBindCol(h, 3, SQL_C_DOUBLE, &b.f, 0, &b.ind[2]), "SQLBindCol", r) &&
           s.StmtOk(SQLBindCol(h, 4, SQL_C_CHAR, b.n, sizeof b.n, &b.ind[3]), "SQLBindCol", r) &&
           s.StmtOk(wide ? SQLBindCol(h, 5, SQL_C_WCHAR, b.tw, sizeof b.tw, &b.ind[4])
                         : SQLBindCol(h, 5, SQL_C_CHAR, b.t, sizeof b.t, &b.ind[4]),
                    "SQLBindCol", r);
}

// The digest of the first `fetched` rows of a rowset.
std::uint64_t RowsetDigest(const std::vector<BoundRow> &block, SQLULEN fetched, bool wide)
{
    std::uint64_t sum = 0;
    for (SQLULEN i = 0; i < fetched && i < block.size(); ++i) {
        const BoundRow &row = block[i];
        const char *t = reinterpret_cast<const char *>(row.t);
        char narrow[64];
        size_t tLen = Len(row.ind[4], wide ? sizeof row.tw : sizeof row.t);
        if (wide) {
            tLen /= sizeof(SQLWCHAR);
            for (size_t k = 0; k < tLen && k < sizeof narrow; ++k)
                narrow[k] = char(row.tw[k]);
            t = narrow;
        }
        sum += RowDigest(row.id, row.big, row.f, reinterpret_cast<const char *>(row.n),
                         Len(row.ind[3], sizeof row.n), t, tLen);
    }
    return sum;
}

// Fetches the current result to its end into the bound rowset `block` (`fetched` rows
// a fetch; `wide`: the text column bound as SQL_C_WCHAR), digesting every row.
bool FetchRowsets(Session &s, const std::vector<BoundRow> &block, const SQLULEN &fetched, bool wide,
                  RunResult *r)
{
    return FetchAll(s, r, [&] {
        r->checksum += RowsetDigest(block, fetched, wide);
        r->units += long(fetched);
        return true;
    });
}

// The fetch workloads bound in a row-wise rowset of 100; `wide` binds the text column as
// SQL_C_WCHAR.
bool FetchBound(Session &s, long rows, bool wide, RunResult *r)
{
    std::vector<BoundRow> block(100);
    SQLULEN fetched = 0;
    if (!BindRowset(s, block, &fetched, wide, r))
        return false;
    Stopwatch clock;
    if (!s.ExecDirect(FetchQuery(rows), r))
        return false;
    if (!FetchRowsets(s, block, fetched, wide, r))
        return false;
    clock.Stop(r);
    return s.StmtOk(SQLFreeStmt(s.stmt, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r);
}

// A scrollable cursor of `type` over the scroll query: the clock runs over the execute
// and the first rowset, or, once the cursor is open, over kScrollFetches ABSOLUTE or
// NEXT fetches (`moves`).  A cursor the driver would serve as another type (01S02) is
// a failure: it would measure something else.
bool Scroll(Session &s, long rows, SQLULEN type, CursorMoves moves, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    std::vector<BoundRow> block(static_cast<size_t>(kScrollRowset));
    SQLULEN fetched = 0;
    if (!s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0),
                  "SQLSetStmtAttr(CURSOR_TYPE)", r) ||
        !BindRowset(s, block, &fetched, false, r))
        return false;
    auto fetch = [&](SQLSMALLINT orientation, SQLLEN at) {
        if (!s.StmtOk(SQLFetchScroll(h, orientation, at), "SQLFetchScroll", r))
            return false;
        r->checksum += RowsetDigest(block, fetched, false);
        ++r->units;
        return true;
    };
    std::optional<Stopwatch> clock;
    if (moves == CursorMoves::kOpen)
        clock.emplace();
    if (!s.ExecDirect(ScrollQuery(rows), r))
        return false;
    SQLULEN served = 0;
    SQLGetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, &served, 0, nullptr);
    if (served != type) {
        r->diagnostic = "the cursor type was changed to " + std::to_string(served);
        return false;
    }
    if (!fetch(SQL_FETCH_NEXT, 0))
        return false;
    if (moves != CursorMoves::kOpen) {
        r->units = 0;
        r->checksum = 0;
        clock.emplace();
        for (long i = 0; i < CursorFetches(moves, rows); ++i)
            if (moves == CursorMoves::kNext ? !fetch(SQL_FETCH_NEXT, 0)
                                            : !fetch(SQL_FETCH_ABSOLUTE, ScrollPosition(i, rows)))
                return false;
    }
    clock->Stop(r);
    return s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r);
}

// A keyset-driven cursor under `concurrency` over the first kLargeRows fetch rows (or
// fewer), the id bound as an integer and the four other columns as text in column-wise
// buffers of 64 KB, as a generic tool binds them: opened and its first rowset of 200
// fetched before the clock, then NEXT fetches of the following rowsets.
bool KeysetLarge(Session &s, long rows, SQLULEN concurrency, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    const auto n = size_t(kLargeRowset);
    std::vector<SQLINTEGER> ids(n);
    std::vector<SQLLEN> lengths(5 * n);
    // Zeroed pages left untouched until a value is written into them, so that the peak
    // RSS counts what the fetches write.
    std::unique_ptr<SQLCHAR, decltype(&std::free)> texts(
        static_cast<SQLCHAR *>(std::calloc(4 * n, size_t(kLargeBuffer))), &std::free);
    if (texts == nullptr) {
        r->diagnostic = "no memory for the buffers";
        return false;
    }
    SQLULEN fetched = 0;
    if (!s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}), 0),
                  "SQLSetStmtAttr(CURSOR_TYPE)", r) ||
        !s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0),
                  "SQLSetStmtAttr(CONCURRENCY)", r) ||
        !s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(n)), 0),
                  "SQLSetStmtAttr(ROW_ARRAY_SIZE)", r) ||
        !s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr(ROWS_FETCHED_PTR)",
                  r) ||
        !s.StmtOk(SQLBindCol(h, 1, SQL_C_SLONG, ids.data(), 0, lengths.data()), "SQLBindCol", r))
        return false;
    for (SQLUSMALLINT c = 0; c < 4; ++c)
        if (!s.StmtOk(SQLBindCol(h, c + 2, SQL_C_CHAR, texts.get() + c * n * kLargeBuffer, kLargeBuffer,
                                 lengths.data() + (c + 1) * n),
                      "SQLBindCol", r))
            return false;
    auto fetch = [&]() {
        if (!s.StmtOk(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), "SQLFetchScroll", r))
            return false;
        for (SQLULEN i = 0; i < fetched; ++i) {
            std::uint64_t d = Mix(0, std::uint64_t(ids[i]));
            for (size_t c = 0; c < 4; ++c) {
                const char *t = reinterpret_cast<const char *>(texts.get() + (c * n + i) * kLargeBuffer);
                const size_t len = Len(lengths[(c + 1) * n + i], size_t(kLargeBuffer));
                for (size_t k = 0; k < len; ++k) d = Mix(d, std::uint8_t(t[k]));
            }
            r->checksum += d;
        }
        ++r->units;
        return true;
    };
    const std::string sql = "select id, n, t, big, f from bench.rows where id <= " +
                            std::to_string(std::min(rows, kLargeRows)) + " order by id";
    if (!s.ExecDirect(sql, r))
        return false;
    SQLULEN served = 0;
    SQLGetStmtAttr(h, SQL_ATTR_CONCURRENCY, &served, 0, nullptr);
    if (served != concurrency) {
        r->diagnostic = "the concurrency was changed to " + std::to_string(served);
        return false;
    }
    if (!fetch())
        return false;
    r->units = 0;
    r->checksum = 0;
    Stopwatch clock;
    for (long i = 0; i < LargeFetches(rows); ++i)
        if (!fetch())
            return false;
    clock.Stop(r);
    return s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r);
}

// FetchRowsets of the current result, then of each later one SQLMoreResults reaches.
bool EveryResult(Session &s, const std::vector<BoundRow> &block, const SQLULEN &fetched, RunResult *r)
{
    for (;;) {
        if (!FetchRowsets(s, block, fetched, false, r))
            return false;
        SQLRETURN more = SQLMoreResults(s.stmt);
        if (more == SQL_NO_DATA)
            return true;
        if (!s.StmtOk(more, "SQLMoreResults", r))
            return false;
    }
}

// The fetch rows in kArraySets ranges through one prepared SELECT, bound in a row-wise
// rowset of 100: with `array`, one execution over a parameter array of the ranges, each
// range's result walked with SQLMoreResults; else one execution a range.
bool SelectSets(Session &s, long rows, bool array, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    std::vector<BoundRow> block(100);
    SQLULEN fetched = 0, processed = 0;
    std::vector<SQLINTEGER> after(kArraySets), last(kArraySets);
    for (long i = 0; i < kArraySets; ++i) {
        after[size_t(i)] = SQLINTEGER(SetBound(i, rows));
        last[size_t(i)] = SQLINTEGER(SetBound(i + 1, rows));
    }
    SQLINTEGER one[2] = {};
    std::string sql = RangeQuery("?", "?");
    if (!BindRowset(s, block, &fetched, false, r) ||
        !s.StmtOk(SQLPrepare(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), "SQLPrepare", r) ||
        (array && (!s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE,
                                            reinterpret_cast<SQLPOINTER>(SQLULEN(kArraySets)), 0),
                             "SQLSetStmtAttr(PARAMSET_SIZE)", r) ||
                   !s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0),
                             "SQLSetStmtAttr(PARAMS_PROCESSED_PTR)", r))) ||
        !s.StmtOk(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   array ? after.data() : &one[0], 0, nullptr), "SQLBindParameter", r) ||
        !s.StmtOk(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   array ? last.data() : &one[1], 0, nullptr), "SQLBindParameter", r))
        return false;
    Stopwatch clock;
    if (array) {
        if (!s.StmtOk(SQLExecute(h), "SQLExecute", r) || !EveryResult(s, block, fetched, r))
            return false;
    } else {
        for (long i = 0; i < kArraySets; ++i) {
            one[0] = after[size_t(i)];
            one[1] = last[size_t(i)];
            if (!s.StmtOk(SQLExecute(h), "SQLExecute", r) || !FetchRowsets(s, block, fetched, false, r) ||
                !s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r))
                return false;
        }
    }
    clock.Stop(r);
    return s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r);
}

// One text of kTextResults SELECTs, read whole at its execution: every result waits
// in the driver (past a few MB in a file) until SQLMoreResults reaches it.
bool SelectText(Session &s, long rows, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    std::vector<BoundRow> block(100);
    SQLULEN fetched = 0;
    std::string text = TextOfRanges(rows);
    if (!BindRowset(s, block, &fetched, false, r))
        return false;
    Stopwatch clock;
    if (!s.StmtOk(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), "SQLExecDirect", r) ||
        !EveryResult(s, block, fetched, r))
        return false;
    clock.Stop(r);
    return s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r);
}

bool FetchGetData(Session &s, long rows, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    Stopwatch clock;
    if (!s.ExecDirect(FetchQuery(rows), r))
        return false;
    SQLINTEGER id;
    SQLBIGINT big;
    SQLDOUBLE f;
    SQLCHAR n[32], t[64];
    SQLLEN ind[5];
    bool ok = FetchAll(s, r, [&] {
        if (!s.StmtOk(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, &ind[0]), "SQLGetData", r) ||
            !s.StmtOk(SQLGetData(h, 2, SQL_C_SBIGINT, &big, 0, &ind[1]), "SQLGetData", r) ||
            !s.StmtOk(SQLGetData(h, 3, SQL_C_DOUBLE, &f, 0, &ind[2]), "SQLGetData", r) ||
            !s.StmtOk(SQLGetData(h, 4, SQL_C_CHAR, n, sizeof n, &ind[3]), "SQLGetData", r) ||
            !s.StmtOk(SQLGetData(h, 5, SQL_C_CHAR, t, sizeof t, &ind[4]), "SQLGetData", r))
            return false;
        r->checksum += RowDigest(id, big, f, reinterpret_cast<char *>(n), Len(ind[3], sizeof n),
                                 reinterpret_cast<char *>(t), Len(ind[4], sizeof t));
        ++r->units;
        return true;
    });
    if (!ok)
        return false;
    clock.Stop(r);
    return s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r);
}

// Inserts `rows` rows through one prepared statement, `batch` rows per SQLExecute in
// column-wise parameter arrays.  With `txn`, the rows are three columns (int4, int8,
// text) into bench.ins3 in manual-commit mode, committed once at the end (inside the
// clock); else five columns into bench.ins in autocommit mode.
bool Insert(Session &s, long rows, long batch, bool txn, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    size_t n = size_t(batch);
    std::vector<SQLINTEGER> ids(n);
    std::vector<SQLBIGINT> bigs(n);
    std::vector<SQLDOUBLE> fs(n);
    std::vector<SQLCHAR> nums(n * 16), texts(n * 32);
    std::vector<SQLLEN> numLen(n, SQL_NTS), textLen(n, SQL_NTS);
    SQLULEN processed = 0;
    const std::string table = txn ? "bench.ins3" : "bench.ins";
    if (!s.ExecDirect("truncate " + table, r))
        return false;
    std::string sql = txn ? "insert into bench.ins3 values (?, ?, ?)"
                          : "insert into bench.ins values (?, ?, ?, ?, ?)";
    SQLUSMALLINT textParam = txn ? 3 : 5;
    if (!s.StmtOk(SQLPrepare(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS), "SQLPrepare", r) ||
        (batch > 1 &&
         (!s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0),
                    "SQLSetStmtAttr(PARAM_BIND_TYPE)", r) ||
          !s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0),
                    "SQLSetStmtAttr(PARAMS_PROCESSED_PTR)", r))) ||
        !s.StmtOk(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                   ids.data(), 0, nullptr), "SQLBindParameter", r) ||
        !s.StmtOk(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                   bigs.data(), 0, nullptr), "SQLBindParameter", r) ||
        (!txn &&
         (!s.StmtOk(SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                     fs.data(), 0, nullptr), "SQLBindParameter", r) ||
          !s.StmtOk(SQLBindParameter(h, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 12, 2,
                                     nums.data(), 16, numLen.data()), "SQLBindParameter", r))) ||
        !s.StmtOk(SQLBindParameter(h, textParam, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0,
                                   texts.data(), 32, textLen.data()), "SQLBindParameter", r))
        return false;
    if (txn && !Ok(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                   "SQLSetConnectAttr(AUTOCOMMIT)", SQL_HANDLE_DBC, s.dbc, r))
        return false;
    Stopwatch clock;
    for (long first = 1; first <= rows; first += batch) {
        long count = rows - first + 1 < batch ? rows - first + 1 : batch;
        for (long k = 0; k < count; ++k) {
            InsertValues v = InsertRow(first + k);
            ids[size_t(k)] = SQLINTEGER(v.id);
            bigs[size_t(k)] = v.big;
            fs[size_t(k)] = v.f;
            std::memcpy(&nums[size_t(k) * 16], v.n.c_str(), v.n.size() + 1);
            std::memcpy(&texts[size_t(k) * 32], v.t.c_str(), v.t.size() + 1);
        }
        if (batch > 1 &&
            !s.StmtOk(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE,
                                     reinterpret_cast<SQLPOINTER>(SQLULEN(count)), 0),
                      "SQLSetStmtAttr(PARAMSET_SIZE)", r))
            return false;
        if (!s.StmtOk(SQLExecute(h), "SQLExecute", r))
            return false;
    }
    if (txn && (!Ok(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), "SQLEndTran(COMMIT)",
                    SQL_HANDLE_DBC, s.dbc, r) ||
                !Ok(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                    "SQLSetConnectAttr(AUTOCOMMIT)", SQL_HANDLE_DBC, s.dbc, r)))
        return false;
    clock.Stop(r);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    if (!s.ExecDirect("select count(*) from " + table, r))
        return false;
    SQLBIGINT count = 0;
    bool more = true;
    if (!FetchNext(s, r, &more) ||
        !s.StmtOk(SQLGetData(h, 1, SQL_C_SBIGINT, &count, 0, nullptr), "SQLGetData", r))
        return false;
    r->units = long(count);
    return true;
}

bool SelectOne(Session &s, long times, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    Stopwatch clock;
    for (long i = 0; i < times; ++i) {
        SQLINTEGER v = 0;
        bool more = true;
        if (!s.ExecDirect("select 1", r) || !FetchNext(s, r, &more) ||
            !s.StmtOk(SQLGetData(h, 1, SQL_C_SLONG, &v, 0, nullptr), "SQLGetData", r) ||
            !s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r))
            return false;
        r->checksum += std::uint64_t(v);
    }
    clock.Stop(r);
    r->units = times;
    return true;
}

// `select 1` round trips, each on a statement allocated for it and freed after it, as
// services that take a statement per query run them.
bool StatementPerQuery(Session &s, long times, RunResult *r)
{
    for (long i = 0; i < times; ++i) {
        SQLHSTMT h = SQL_NULL_HSTMT;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), "SQLAllocHandle(STMT)", SQL_HANDLE_DBC,
                s.dbc, r))
            return false;
        SQLCHAR sql[] = "select 1";
        SQLINTEGER v = 0;
        const bool ok = Ok(SQLExecDirect(h, sql, SQL_NTS), "SQLExecDirect", SQL_HANDLE_STMT, h, r) &&
                        Ok(SQLFetch(h), "SQLFetch", SQL_HANDLE_STMT, h, r) &&
                        Ok(SQLGetData(h, 1, SQL_C_SLONG, &v, 0, nullptr), "SQLGetData",
                           SQL_HANDLE_STMT, h, r);
        if (!Ok(SQLFreeHandle(SQL_HANDLE_STMT, h), "SQLFreeHandle(STMT)", SQL_HANDLE_STMT, h, r) ||
            !ok)
            return false;
        r->checksum += std::uint64_t(v);
    }
    r->units = times;
    return true;
}

bool ConnectDisconnect(long times, RunResult *r)
{
    Session s;
    if (!s.OpenEnv(r))
        return false;
    Stopwatch clock;
    for (long i = 0; i < times; ++i)
        if (!s.Connect(r) || !s.Disconnect(r))
            return false;
    clock.Stop(r);
    r->units = times;
    return true;
}

// SQLColumns on the schema and table a columns workload names (null: all), each
// call's rows read to the end.
bool Columns(Session &s, Workload w, long calls, RunResult *r)
{
    SQLHSTMT h = s.stmt;
    const char *schemaName = ColumnsSchemaOf(w), *tableName = ColumnsTableOf(w);
    std::string schema = schemaName ? schemaName : "", table = tableName ? tableName : "";
    Stopwatch clock;
    for (long i = 0; i < calls; ++i) {
        if (!s.StmtOk(SQLColumns(h, nullptr, 0,
                                 schemaName ? reinterpret_cast<SQLCHAR *>(schema.data()) : nullptr,
                                 schemaName ? SQL_NTS : 0,
                                 tableName ? reinterpret_cast<SQLCHAR *>(table.data()) : nullptr,
                                 tableName ? SQL_NTS : 0, nullptr, 0),
                      "SQLColumns", r))
            return false;
        bool ok = FetchAll(s, r, [&] {
            SQLCHAR name[128];
            SQLSMALLINT type = 0;
            SQLLEN ind = 0;
            if (!s.StmtOk(SQLGetData(h, 4, SQL_C_CHAR, name, sizeof name, &ind), "SQLGetData", r) ||
                !s.StmtOk(SQLGetData(h, 5, SQL_C_SSHORT, &type, 0, &ind), "SQLGetData", r))
                return false;
            ++r->checksum;
            return true;
        });
        if (!ok || !s.StmtOk(SQLFreeStmt(h, SQL_CLOSE), "SQLFreeStmt(CLOSE)", r))
            return false;
    }
    clock.Stop(r);
    r->units = calls;
    return true;
}

// The threads workloads: every thread connects before the clock, then all start
// together and each reads the fetch rows on its own connection (per row with
// SQLGetData, or bound in rowsets of 100) or runs the `select 1` round trips with a
// statement for each; the clock stops when the last one is done.  The units and
// digests are the threads' together.
RunResult RunThreads(Workload w, const Scale &scale)
{
    RunResult r;
    const int n = WorkloadThreads(w);
    const bool bound = w == Workload::kThreadsBound1 || w == Workload::kThreadsBound4 ||
                       w == Workload::kThreadsBound8;
    const bool perQuery = w >= Workload::kThreadsStmt1 && w <= Workload::kThreadsStmt16;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < n; ++i) {
        sessions.push_back(std::make_unique<Session>());
        if (!sessions.back()->Open(&r))
            return r;
    }
    std::vector<RunResult> each(static_cast<size_t>(n));
    std::vector<char> ok(static_cast<size_t>(n), 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            Session &s = *sessions[size_t(i)];
            RunResult *mine = &each[size_t(i)];
            ok[size_t(i)] = perQuery ? StatementPerQuery(s, scale.selectOnes, mine)
                            : bound  ? FetchBound(s, scale.fetchRows, false, mine)
                                     : FetchGetData(s, scale.fetchRows, mine);
        });
    }
    while (ready.load() < n)
        std::this_thread::yield();
    Stopwatch clock;
    go = true;
    for (std::thread &t : threads)
        t.join();
    clock.Stop(&r);
    r.units = 0;
    r.checksum = 0;
    for (int i = 0; i < n; ++i) {
        if (!ok[size_t(i)]) {
            r.diagnostic = each[size_t(i)].diagnostic;
            return r;
        }
        r.units += each[size_t(i)].units;
        r.checksum += each[size_t(i)].checksum;
    }
    r.ok = true;
    return r;
}

}  // namespace

RunResult RunDriver(Workload w, const Scale &scale)
{
    RunResult r;
    if (ThreadsWorkload(w))
        return RunThreads(w, scale);
    if (w == Workload::kConnect) {
        r.ok = ConnectDisconnect(scale.connects, &r);
        return r;
    }
    Session s;
    if (!s.Open(&r))
        return r;
    switch (w) {
    case Workload::kFetchBound:
        r.ok = FetchBound(s, scale.fetchRows, false, &r);
        break;
    case Workload::kFetchWide:
        r.ok = FetchBound(s, scale.fetchRows, true, &r);
        break;
    case Workload::kFetchGetData:
        r.ok = FetchGetData(s, scale.fetchRows, &r);
        break;
    case Workload::kInsertArray:
        r.ok = Insert(s, scale.insertRows, 1000, false, &r);
        break;
    case Workload::kInsertPrepared:
        r.ok = Insert(s, scale.insertRows, 1, false, &r);
        break;
    case Workload::kInsertArrayTxn:
        r.ok = Insert(s, scale.insertRows, 1000, true, &r);
        break;
    case Workload::kSelectOne:
        r.ok = SelectOne(s, scale.selectOnes, &r);
        break;
    case Workload::kColumns:
    case Workload::kColumnsSchema:
    case Workload::kColumnsDatabase:
        r.ok = Columns(s, w, WorkloadUnits(w, scale), &r);
        break;
    case Workload::kStaticOpen:
    case Workload::kStaticScroll:
    case Workload::kStaticWalk:
        r.ok = Scroll(s, scale.fetchRows, SQL_CURSOR_STATIC, WorkloadMoves(w), &r);
        break;
    case Workload::kKeysetOpen:
    case Workload::kKeysetScroll:
    case Workload::kKeysetWalk:
        r.ok = Scroll(s, scale.fetchRows, SQL_CURSOR_KEYSET_DRIVEN, WorkloadMoves(w), &r);
        break;
    case Workload::kDynamicOpen:
    case Workload::kDynamicScroll:
        r.ok = Scroll(s, scale.fetchRows, SQL_CURSOR_DYNAMIC, WorkloadMoves(w), &r);
        break;
    case Workload::kSelectArray:
    case Workload::kSelectEach:
        r.ok = SelectSets(s, scale.fetchRows, w == Workload::kSelectArray, &r);
        break;
    case Workload::kSelectText:
        r.ok = SelectText(s, scale.fetchRows, &r);
        break;
    case Workload::kKeysetLargeValues:
    case Workload::kKeysetLargeReadOnly:
        r.ok = KeysetLarge(s, scale.fetchRows,
                           w == Workload::kKeysetLargeValues ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY, &r);
        break;
    default:  // the connect and threads workloads, run above
        break;
    }
    return r;
}

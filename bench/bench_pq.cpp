// The workloads for raw libpq: what an application that speaks to the server through
// libpq does for the same rows, converting values to the same C types the driver's
// clients bind.
#include "bench.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

// One deleter type with an overload per libpq handle, so both smart-pointer aliases below share it
// and each handle is released with the libpq call that matches it.
struct PgDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
    void operator()(PGresult *r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, PgDeleter>;
using Res = std::unique_ptr<PGresult, PgDeleter>;

// The connection string comes from the QV_BENCH_PQ environment variable; when it is unset an empty
// string is passed instead of null, so libpq falls back to its defaults.
const char *ConnInfo()
{
    const char *ci = std::getenv("QV_BENCH_PQ");
    return ci != nullptr ? ci : "";
}

// Resetting the caller's pointer finishes any connection it already held. A null handle from
// PQconnectdb is reported as out of memory. On a failed status the failed handle stays in `conn`
// until the caller resets it or it goes out of scope.
bool Connect(Conn *conn, RunResult *r)
{
    conn->reset(PQconnectdb(ConnInfo()));
    if (!*conn || PQstatus(conn->get()) != CONNECTION_OK) {
        r->diagnostic = std::string("connect: ") +
                        (*conn ? PQerrorMessage(conn->get()) : "out of memory");
        return false;
    }
    return true;
}

// Succeeds only when the result status equals `want`. The diagnostic keeps at most the first 60
// characters of the SQL. `out` takes ownership of the result only on success; otherwise the result
// is freed here.
bool Exec(PGconn *c, const std::string &sql, ExecStatusType want, RunResult *r, Res *out = nullptr)
{
    Res res(PQexec(c, sql.c_str()));
    if (PQresultStatus(res.get()) != want) {
        r->diagnostic = sql.substr(0, 60) + ": " + PQerrorMessage(c);
        return false;
    }
    if (out != nullptr)
        *out = std::move(res);
    return true;
}

// Reads one row of the fetch query into C values, as a bound rowset would hold them.
std::uint64_t ConvertRow(const PGresult *res, int row)
{
    // The buffers match the sizes a client binds: 32 bytes for the fourth column and 64 for the
    // fifth.
    struct {
        long id;
        long long big;
        double f;
        char n[32];
        char t[64];
    } v;
    // The text values are parsed without checking for errors, as a bound conversion would be done
    // after the fact.
    v.id = std::strtol(PQgetvalue(res, row, 0), nullptr, 10);
    v.big = std::strtoll(PQgetvalue(res, row, 1), nullptr, 10);
    v.f = std::strtod(PQgetvalue(res, row, 2), nullptr);
    size_t nLen = size_t(PQgetlength(res, row, 3));
    size_t tLen = size_t(PQgetlength(res, row, 4));
    // A length below the buffer size is kept; anything longer is cut to size minus one (31 or 63).
    // With nLen+1, a value that fits also brings along the terminator libpq appends, so a 10-byte
    // value copies 11 bytes.
    nLen = nLen < sizeof v.n ? nLen : sizeof v.n - 1;
    tLen = tLen < sizeof v.t ? tLen : sizeof v.t - 1;
    std::memcpy(v.n, PQgetvalue(res, row, 3), nLen + 1);
    std::memcpy(v.t, PQgetvalue(res, row, 4), tLen + 1);
    return RowDigest(v.id, v.big, v.f, v.n, nLen, v.t, tLen);
}

// The whole result is held by libpq before any row is converted. The checksum is added to, not
// reset, and `units` becomes the row count.
bool FetchBuffered(PGconn *c, const std::string &sql, RunResult *r)
{
    Res res;
    if (!Exec(c, sql, PGRES_TUPLES_OK, r, &res))
        return false;
    int rows = PQntuples(res.get());
    for (int i = 0; i < rows; ++i)
        r->checksum += ConvertRow(res.get(), i);
    r->units = rows;
    return true;
}

// Runs a query in single-row mode, handing every row's result to `onRow`.
template <class OnRow>
bool SingleRowQuery(PGconn *c, const std::string &sql, RunResult *r, OnRow onRow)
{
    // Single-row mode must be selected right after PQsendQuery, before any result is read, or the
    // call fails.
    if (!PQsendQuery(c, sql.c_str()) || !PQsetSingleRowMode(c)) {
        r->diagnostic = std::string("single-row query: ") + PQerrorMessage(c);
        return false;
    }
    bool ok = true;
    // The loop drains results until PQgetResult returns null, even after an error, which leaves
    // the connection ready for its next query. Only the last error message is kept.
    while (PGresult *p = PQgetResult(c)) {
        Res res(p);
        switch (PQresultStatus(p)) {
        // Each row arrives as its own one-tuple result, so callers read row 0.
        case PGRES_SINGLE_TUPLE:
            onRow(p);
            break;
        // The closing zero-row result that ends a successful query.
        case PGRES_TUPLES_OK:
            break;
        default:
            r->diagnostic = std::string("single-row query: ") + PQresultErrorMessage(p);
            ok = false;
        }
    }
    return ok;
}

bool FetchSingleRow(PGconn *c, const std::string &sql, RunResult *r)
{
    long rows = 0;
    // Every row result holds a single tuple, hence index 0. The count of calls becomes `units`.
    bool ok = SingleRowQuery(c, sql, r, [&](const PGresult *p) {
        r->checksum += ConvertRow(p, 0);
        ++rows;
    });
    r->units = rows;
    return ok;
}

// Quotes a value as an SQL string literal by doubling each single quote, so it's becomes 'it''s'.
std::string Literal(const std::string &s)
{
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'')
            out += '\'';
        out += ch;
    }
    return out + "'";
}

// Inserts of `rows` rows; with `batch` above 1, `batch` rows go to the server in one
// query string: `batch` insert statements, which is what a parameter array of other
// statements comes to over the simple-query protocol, or with `multiRow` one INSERT
// of `batch` rows.  With `txn` (batches only), three columns into bench.ins3 in one
// transaction.
bool Insert(PGconn *c, long rows, long batch, bool multiRow, bool txn, RunResult *r)
{
    const std::string table = txn ? "bench.ins3" : "bench.ins";
    Stopwatch clock;
    if (txn && !Exec(c, "begin", PGRES_COMMAND_OK, r))
        return false;
    if (batch > 1) {
        const std::string insert = "insert into " + table + " values ";
        std::string sql;
        for (long i = 1; i <= rows; ++i) {
            InsertValues v = InsertRow(i);
            char head[160];
            // With `multiRow`, the INSERT head starts rows 1, batch+1, 2·batch+1 and so on, and
            // every other row is joined with a comma. Without it, every row gets its own INSERT
            // ending in a semicolon.
            const bool first = multiRow && (i - 1) % batch == 0;
            sql += !multiRow ? insert : first ? insert + "\n" : ",\n";
            // The transaction table takes three columns (id, big and the quoted text); the other
            // table takes all five.
            if (txn)
                std::snprintf(head, sizeof head, "(%ld, %lld, ", v.id, v.big);
            else
                std::snprintf(head, sizeof head, "(%ld, %lld, %.17g, %s, ", v.id, v.big, v.f,
                              v.n.c_str());
            sql += head;
            sql += Literal(v.t);
            sql += multiRow ? ")" : ");";
            // A batch is sent when it fills or at the last row. For example, 2500 rows in batches
            // of 1000 are sent after rows 1000, 2000 and 2500.
            if (i % batch == 0 || i == rows) {
                if (!Exec(c, sql, PGRES_COMMAND_OK, r))
                    return false;
                sql.clear();
            }
        }
    } else {
        // With batch 1, each row is sent as text parameters to one prepared statement. Parameter
        // types are left null so the server infers them from the table.
        Res prep(PQprepare(c, "ins", "insert into bench.ins values ($1, $2, $3, $4, $5)", 5,
                           nullptr));
        if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK) {
            r->diagnostic = std::string("prepare: ") + PQerrorMessage(c);
            return false;
        }
        for (long i = 1; i <= rows; ++i) {
            InsertValues v = InsertRow(i);
            std::string id = std::to_string(v.id), big = std::to_string(v.big);
            char f[32];
            std::snprintf(f, sizeof f, "%.17g", v.f);
            const char *values[5] = {id.c_str(), big.c_str(), f, v.n.c_str(), v.t.c_str()};
            Res res(PQexecPrepared(c, "ins", 5, values, nullptr, nullptr, 0));
            if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
                r->diagnostic = std::string("insert: ") + PQerrorMessage(c);
                return false;
            }
        }
    }
    if (txn && !Exec(c, "commit", PGRES_COMMAND_OK, r))
        return false;
    // The clock stops after the commit, so the row count below is not timed.
    clock.Stop(r);
    Res count;
    if (!Exec(c, "select count(*) from " + table, PGRES_TUPLES_OK, r, &count))
        return false;
    // `units` is the number of rows the server holds, not the number of loop passes; this relies
    // on the caller truncating the table first.
    r->units = std::atol(PQgetvalue(count.get(), 0, 0));
    return true;
}

// What the driver's cursor workloads do, with a server-side scroll cursor in a
// transaction: the first rowset is one FETCH, every later one a FETCH, or a MOVE
// ABSOLUTE and a FETCH sent together.
bool ScrollPq(PGconn *c, long rows, CursorMoves moves, RunResult *r)
{
    // Each FETCH's rows go into the checksum, and each rowset counts as one unit.
    auto fetch = [&](const std::string &sql) {
        Res res;
        if (!Exec(c, sql, PGRES_TUPLES_OK, r, &res))
            return false;
        for (int i = 0; i < PQntuples(res.get()); ++i)
            r->checksum += ConvertRow(res.get(), i);
        ++r->units;
        return true;
    };
    const std::string rowset = "fetch " + std::to_string(kScrollRowset) + " from qv_scroll";
    if (!Exec(c, "begin", PGRES_COMMAND_OK, r))
        return false;
    // For the open workload, timing covers the DECLARE and the first FETCH. Otherwise the open is
    // untimed, and units and checksum are reset so only the later fetches count.
    std::optional<Stopwatch> clock;
    if (moves == CursorMoves::kOpen)
        clock.emplace();
    // A cursor declared without HOLD lives only inside the transaction begun above.
    bool ok = Exec(c, "declare qv_scroll scroll cursor for " + ScrollQuery(rows), PGRES_COMMAND_OK,
                   r) &&
              fetch(rowset);
    if (ok && moves != CursorMoves::kOpen) {
        r->units = 0;
        r->checksum = 0;
        clock.emplace();
        // MOVE ABSOLUTE n leaves the cursor on row n, so the FETCH starts at n+1. Subtracting 1
        // makes the rowset begin at ScrollPosition; a position of 101 moves to 100. Both
        // statements go in one PQexec, which returns the FETCH's result.
        for (long i = 0; ok && i < CursorFetches(moves, rows); ++i)
            ok = fetch(moves == CursorMoves::kNext
                           ? rowset
                           : "move absolute " + std::to_string(ScrollPosition(i, rows) - 1) +
                                 " in qv_scroll; " + rowset);
    }
    // The clock is always engaged once `ok` holds, because either branch has emplaced it by then.
    if (ok)
        clock->Stop(r);
    // The commit is attempted even after a failure, and the call fails if either step did.
    return Exec(c, "commit", PGRES_COMMAND_OK, r) && ok;
}

// What a keyset-driven cursor's walk does, with libpq: the keys of every row read
// first, before the clock (the cursor reads them at its open), then from the second
// rowset on each rowset's rows read by its keys through one prepared statement over an
// array of them, one round trip a rowset.
bool KeyArrayWalk(PGconn *c, long rows, RunResult *r)
{
    Res keys;
    if (!Exec(c, ScrollKeysQuery(rows), PGRES_TUPLES_OK, r, &keys))
        return false;
    Res prep(PQprepare(c, "qv_rows", KeyArrayQuery().c_str(), 1, nullptr));
    if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK) {
        r->diagnostic = std::string("prepare: ") + PQerrorMessage(c);
        return false;
    }
    // The key query runs before the clock starts, so reading the keys is not timed.
    const long held = PQntuples(keys.get());
    Stopwatch clock;
    for (long i = 0; i < CursorFetches(CursorMoves::kNext, rows); ++i) {
        std::string array = "{";
        // Rowset i takes keys (i+1)·R up to (i+2)·R−1, where R is the rowset size, skipping the
        // first rowset; with R = 50, i = 0 uses keys 50 to 99. Past `held` the array may be "{}",
        // which is still executed and counted.
        for (long k = (i + 1) * kScrollRowset; k < (i + 2) * kScrollRowset && k < held; ++k) {
            if (array.size() > 1)
                array += ',';
            array += PQgetvalue(keys.get(), int(k), 0);
        }
        array += '}';
        // The key list is passed as one text parameter in array literal form, for example {50,51}.
        const char *values[1] = {array.c_str()};
        Res res(PQexecPrepared(c, "qv_rows", 1, values, nullptr, nullptr, 0));
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
            r->diagnostic = std::string("execute: ") + PQerrorMessage(c);
            return false;
        }
        for (int row = 0; row < PQntuples(res.get()); ++row)
            r->checksum += ConvertRow(res.get(), row);
        ++r->units;
    }
    clock.Stop(r);
    return true;
}

}  // namespace

RunResult RunPq(Workload w, Client client, const Scale &s)
{
    RunResult r;
    Conn conn;
    // Workloads that only the driver runs return at once with just a diagnostic.
    if (!ClientRuns(w, client)) {
        r.diagnostic = "the driver's workload alone";
        return r;
    }
    // The connect workload opens its own connections in the loop, so no shared connection is made
    // for it.
    if (w != Workload::kConnect && !Connect(&conn, &r))
        return r;
    PGconn *c = conn.get();
    bool single = client == Client::kPqSingleRow;
    bool ok = true;
    switch (w) {
    case Workload::kFetchBound:
    case Workload::kFetchGetData:
    case Workload::kFetchWide: {
        std::string sql = FetchQuery(s.fetchRows);
        Stopwatch clock;
        ok = single ? FetchSingleRow(c, sql, &r) : FetchBuffered(c, sql, &r);
        clock.Stop(&r);
        break;
    }
    case Workload::kSelectArray:
    case Workload::kSelectEach:
    case Workload::kSelectText: {
        // A query a range, as an application of libpq runs it either way (PQexec of a
        // text gives its last result only).
        const long sets = w == Workload::kSelectText ? kTextResults : kArraySets;
        Stopwatch clock;
        for (long i = 0; ok && i < sets; ++i) {
            // Each range gets its own RunResult, so a failing part's diagnostic can be copied
            // while units and checksum add up across the ranges.
            RunResult part;
            const std::string sql = RangeQuery(std::to_string(SetBound(i, s.fetchRows, sets)),
                                               std::to_string(SetBound(i + 1, s.fetchRows, sets)));
            ok = single ? FetchSingleRow(c, sql, &part) : FetchBuffered(c, sql, &part);
            r.units += part.units;
            r.checksum += part.checksum;
            if (!ok)
                r.diagnostic = part.diagnostic;
        }
        clock.Stop(&r);
        break;
    }
    case Workload::kInsertArray:
    case Workload::kInsertPrepared:
    case Workload::kInsertArrayTxn: {
        const bool txn = w == Workload::kInsertArrayTxn;
        // The truncate runs before Insert starts its clock, so it is not timed. The prepared
        // workload sends rows one at a time; the others batch 1000 rows.
        ok = Exec(c, txn ? "truncate bench.ins3" : "truncate bench.ins", PGRES_COMMAND_OK, &r) &&
             Insert(c, s.insertRows, w == Workload::kInsertPrepared ? 1 : 1000,
                    client == Client::kPqMultiRow, txn, &r);
        break;
    }
    case Workload::kSelectOne: {
        Stopwatch clock;
        for (long i = 0; ok && i < s.selectOnes; ++i) {
            if (single) {
                ok = SingleRowQuery(c, "select 1", &r, [&](const PGresult *p) {
                    // Each "select 1" adds 1, so on success the checksum equals `selectOnes`.
                    r.checksum += std::strtoul(PQgetvalue(p, 0, 0), nullptr, 10);
                });
            } else {
                Res res;
                ok = Exec(c, "select 1", PGRES_TUPLES_OK, &r, &res);
                if (ok)
                    r.checksum += std::strtoul(PQgetvalue(res.get(), 0, 0), nullptr, 10);
            }
        }
        clock.Stop(&r);
        // `units` is set to the requested count even when the loop stopped early.
        r.units = s.selectOnes;
        break;
    }
    case Workload::kConnect: {
        Stopwatch clock;
        for (long i = 0; ok && i < s.connects; ++i) {
            // Each pass opens and then finishes a connection. A failed connect stops the loop,
            // leaving its diagnostic.
            ok = Connect(&conn, &r);
            conn.reset();
        }
        clock.Stop(&r);
        r.units = s.connects;
        break;
    }
    case Workload::kStaticOpen:
    case Workload::kKeysetOpen:
    case Workload::kDynamicOpen:
    case Workload::kStaticScroll:
    case Workload::kKeysetScroll:
    case Workload::kDynamicScroll:
    case Workload::kStaticWalk:
    case Workload::kKeysetWalk:
        ok = client == Client::kPqKeyArray ? KeyArrayWalk(c, s.fetchRows, &r)
                                           : ScrollPq(c, s.fetchRows, WorkloadMoves(w), &r);
        break;
    case Workload::kColumns:
    case Workload::kColumnsSchema:
    case Workload::kColumnsDatabase: {
        std::string sql = ColumnsQuery(w);
        const long calls = WorkloadUnits(w, s);
        Stopwatch clock;
        for (long i = 0; ok && i < calls; ++i) {
            Res res;
            ok = Exec(c, sql, PGRES_TUPLES_OK, &r, &res);
            if (ok)
                r.checksum += std::uint64_t(PQntuples(res.get()));
        }
        clock.Stop(&r);
        r.units = calls;
        break;
    }
    default:  // the driver's own workloads, refused above
        break;
    }
    r.ok = ok;
    return r;
}

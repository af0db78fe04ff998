// The workload catalogue: names, units, who runs what, and the statements and values the
// clients share so that the driver and libpq handle the same rows.
#include "bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One row of the catalogue; returnsRows is what ClientRuns reads to let libpq's single-row client
// run a workload.
struct WorkloadInfo {
    const char *name;
    const char *what;  // printed after the unit count
    const char *unit;
    bool returnsRows;  // libpq's single-row mode applies
};

// Indexed by int(Workload), so its order must follow the enumerators: WorkloadName, WorkloadWhat,
// WorkloadUnit and WorkloadByName all reach a row by that index alone, and a row out of place
// would give a workload another's name and text.
const WorkloadInfo kWorkloads[kWorkloadCount] = {
    {"fetch-bound", "rows x 5 columns bound in a row-wise rowset of 100", "row", true},
    {"fetch-getdata", "rows x 5 columns, SQLFetch + SQLGetData per column", "row", true},
    {"fetch-wide", "rows x 5 columns, rowset of 100, text as SQL_C_WCHAR", "row", true},
    {"insert-array", "rows inserted with a parameter array of 1000", "row", false},
    {"insert-prepared", "rows inserted one by one through a prepared statement", "row", false},
    {"insert-array-txn", "rows of int4, int8, text inserted with a parameter array of 1000, one commit",
     "row", false},
    {"select-one", "`select 1` round trips", "round trip", true},
    {"connect", "connects + disconnects", "connection", false},
    {"columns", "SQLColumns calls on a table of a 200-table schema", "call", false},
    {"columns-schema", "SQLColumns calls on every table of a 200-table schema", "call", false},
    {"columns-database", "SQLColumns calls on every relation of the database", "call", false},
    {"static-open", "static cursor: execute and the first rowset of 100", "rowset", false},
    {"keyset-open", "keyset-driven cursor: execute and the first rowset of 100", "rowset", false},
    {"dynamic-open", "dynamic cursor: execute and the first rowset of 100", "rowset", false},
    {"static-scroll", "static cursor: ABSOLUTE fetches of rowsets of 100", "rowset", false},
    {"keyset-scroll", "keyset-driven cursor: ABSOLUTE fetches of rowsets of 100", "rowset", false},
    {"dynamic-scroll", "dynamic cursor: ABSOLUTE fetches of rowsets of 100", "rowset", false},
    {"static-walk", "static cursor: NEXT fetches of rowsets of 100", "rowset", false},
    {"keyset-walk", "keyset-driven cursor: NEXT fetches of rowsets of 100", "rowset", false},
    {"select-array", "rows x 5 columns, a SELECT over 10 parameter sets, rowset of 100", "row", true},
    {"select-each", "rows x 5 columns, the same SELECT executed once a set", "row", true},
    {"select-text", "rows x 5 columns, one text of 50 SELECTs, rowset of 100", "row", true},
    {"threads-getdata-1", "rows x 5 columns, SQLFetch + SQLGetData, 1 thread", "row", false},
    {"threads-getdata-4", "rows x 5 columns, SQLFetch + SQLGetData, 4 threads", "row", false},
    {"threads-getdata-8", "rows x 5 columns, SQLFetch + SQLGetData, 8 threads", "row", false},
    {"threads-bound-1", "rows x 5 columns, rowset of 100, 1 thread", "row", false},
    {"threads-bound-4", "rows x 5 columns, rowset of 100, 4 threads", "row", false},
    {"threads-bound-8", "rows x 5 columns, rowset of 100, 8 threads", "row", false},
    {"threads-stmt-1", "`select 1` on a statement allocated and freed for it, 1 thread", "query", false},
    {"threads-stmt-4", "`select 1` on a statement allocated and freed for it, 4 threads", "query", false},
    {"threads-stmt-8", "`select 1` on a statement allocated and freed for it, 8 threads", "query", false},
    {"threads-stmt-16", "`select 1` on a statement allocated and freed for it, 16 threads", "query",
     false},
    {"keyset-64k-values", "updatable keyset-driven cursor: NEXT fetches of rowsets of 200, 4 columns "
                          "bound as text in 64 KB buffers", "rowset", false},
    {"keyset-64k-read-only", "read-only keyset-driven cursor: NEXT fetches of rowsets of 200, 4 columns "
                             "bound as text in 64 KB buffers", "rowset", false},
};

// Indexed by int(Client); ClientByName matches these exact strings, so they are the names a client
// is asked for by, apart from the labels the report prints.
const char *const kClientNames[kClientCount] = {"driver",          "libpq-exec",
                                                "libpq-single-row", "libpq-multi-row",
                                                "libpq-key-array", "driver-against"};

}  // namespace

const char *WorkloadName(Workload w) { return kWorkloads[int(w)].name; }

// A linear search of the catalogue by exact name; on no match it returns false and leaves *out as
// it was.
bool WorkloadByName(const std::string &name, Workload *out)
{
    for (int i = 0; i < kWorkloadCount; ++i)
        if (name == kWorkloads[i].name) {
            *out = Workload(i);
            return true;
        }
    return false;
}

const char *ClientName(Client c) { return kClientNames[int(c)]; }

// As WorkloadByName, over the client names: false and *out untouched when nothing matches.
bool ClientByName(const std::string &name, Client *out)
{
    for (int i = 0; i < kClientCount; ++i)
        if (name == kClientNames[i]) {
            *out = Client(i);
            return true;
        }
    return false;
}

// The threads each workload runs; every workload not listed, the one-thread ones included, gets 1,
// which leaves WorkloadUnits' product unchanged.
int WorkloadThreads(Workload w)
{
    switch (w) {
    case Workload::kThreadsGetData4:
    case Workload::kThreadsBound4:
    case Workload::kThreadsStmt4:
        return 4;
    case Workload::kThreadsGetData8:
    case Workload::kThreadsBound8:
    case Workload::kThreadsStmt8:
        return 8;
    case Workload::kThreadsStmt16:
        return 16;
    default:
        return 1;
    }
}

// The threads workloads measure the driver beside itself: libpq runs none of them.
bool ThreadsWorkload(Workload w)
{
    // Relies on the threads workloads lying contiguous from kThreadsGetData1 to kThreadsStmt16, as
    // the catalogue's order has them; a threads workload declared outside that span would not
    // count here.
    return w >= Workload::kThreadsGetData1 && w <= Workload::kThreadsStmt16;
}

// The other build of the driver is mapped onto the driver first, so it runs exactly where the
// driver does.
bool ClientRuns(Workload w, Client c)
{
    if (c == Client::kDriverAgainst)
        c = Client::kDriver;
    // The large-buffer workloads compare the driver with itself.
    if (ThreadsWorkload(w) || w == Workload::kKeysetLargeValues || w == Workload::kKeysetLargeReadOnly)
        return c == Client::kDriver;
    // The multi-row client runs only the two parameter-array inserts.
    if (c == Client::kPqMultiRow)
        return w == Workload::kInsertArray || w == Workload::kInsertArrayTxn;
    // The key-array client runs only keyset-walk.
    if (c == Client::kPqKeyArray)
        return w == Workload::kKeysetWalk;
    // The driver and PQexec run every remaining workload; single-row runs only those whose row
    // says they return rows, so select-one gets it and connect does not.
    return c != Client::kPqSingleRow || kWorkloads[int(w)].returnsRows;
}

// The units a run must handle, which the report prints and compares between clients; a threads
// workload counts every thread's share, so 100000 fetch rows on threads-bound-4 give 400000.
long WorkloadUnits(Workload w, const Scale &s)
{
    switch (w) {
    case Workload::kFetchBound:
    case Workload::kFetchGetData:
    case Workload::kFetchWide:
    case Workload::kSelectArray:
    case Workload::kSelectEach:
    case Workload::kSelectText:
        return s.fetchRows;
    case Workload::kThreadsGetData1:
    case Workload::kThreadsGetData4:
    case Workload::kThreadsGetData8:
    case Workload::kThreadsBound1:
    case Workload::kThreadsBound4:
    case Workload::kThreadsBound8:
        return s.fetchRows * WorkloadThreads(w);
    case Workload::kThreadsStmt1:
    case Workload::kThreadsStmt4:
    case Workload::kThreadsStmt8:
    case Workload::kThreadsStmt16:
        return s.selectOnes * WorkloadThreads(w);
    case Workload::kInsertArray:
    case Workload::kInsertPrepared:
    case Workload::kInsertArrayTxn:
        return s.insertRows;
    case Workload::kSelectOne:
        return s.selectOnes;
    case Workload::kConnect:
        return s.connects;
    case Workload::kColumns:
        return s.columnsCalls;
    case Workload::kColumnsSchema:
        // A tenth of the calls but never none: 5 calls give 5 / 10 = 0, raised to 1.
        return std::max(1L, s.columnsCalls / 10);
    case Workload::kColumnsDatabase:
        return std::max(1L, s.columnsCalls / 50);
    case Workload::kStaticOpen:
    case Workload::kKeysetOpen:
    case Workload::kDynamicOpen:
        // Each open workload opens once and takes one rowset.
        return 1;
    case Workload::kStaticScroll:
    case Workload::kKeysetScroll:
    case Workload::kDynamicScroll:
    case Workload::kStaticWalk:
    case Workload::kKeysetWalk:
        return CursorFetches(WorkloadMoves(w), s.fetchRows);
    case Workload::kKeysetLargeValues:
    case Workload::kKeysetLargeReadOnly:
        return LargeFetches(s.fetchRows);
    }
    // Reached only for a value that no case names.
    return 0;
}

// The rows are capped at kLargeRows, cut into whole rowsets of kLargeRowset, less one; fewer rows
// than one rowset give 0 rather than a negative count.
long LargeFetches(long rows)
{
    return std::max(std::min(rows, kLargeRows) / kLargeRowset - 1, 0L);
}

// The id is padded to seven digits, so 42 gives "row text 0000042 abcd"; a wider id widens the
// field, which the 40-byte buffer still holds.
std::string FixtureText(long i)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "row text %07ld abcd", i);
    return buf;
}

const char *WorkloadWhat(Workload w) { return kWorkloads[int(w)].what; }

const char *WorkloadUnit(Workload w) { return kWorkloads[int(w)].unit; }

// Each value is folded through Mix in the order of the query's columns, so clients that read the
// same rows in the same order reach the same digest; f is scaled by 7 and rounded because
// InsertRow stores i / 7, which brings it back to the integer i (3 / 7 gives 3) whatever the last
// bits of the double.
std::uint64_t RowDigest(long id, long long big, double f, const char *n, std::size_t nLen,
                        const char *t, std::size_t tLen)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    h = Mix(h, std::uint64_t(id));
    h = Mix(h, std::uint64_t(big));
    h = Mix(h, std::uint64_t(std::llround(f * 7)));
    // The text values go in byte by byte over their given lengths, so no terminator is needed.
    for (std::size_t i = 0; i < nLen; ++i)
        h = Mix(h, std::uint8_t(n[i]));
    for (std::size_t i = 0; i < tLen; ++i)
        h = Mix(h, std::uint8_t(t[i]));
    return h;
}

// The columns in the order RowDigest takes them.
std::string FetchQuery(long rows)
{
    return "select id, big, f, n, t from bench.rows where id <= " + std::to_string(rows);
}

// The bounds come as text and select the ids above after up to and including last.
std::string RangeQuery(const std::string &after, const std::string &last)
{
    return "select id, big, f, n, t from bench.rows where id > " + after + " and id <= " + last;
}

// Equal sets, with the last ending at rows so it takes the remainder: rows 1003 in 10 sets give
// bound 900 for set 9 and 1003 for set 10, so the last range holds 103 rows; set 0 gives 0.
long SetBound(long set, long rows, long sets)
{
    return set >= sets ? rows : set * (rows / sets);
}

// kTextResults range queries joined by semicolons; each starts where the last ended, so together
// they read every id above 0 up to rows once.
std::string TextOfRanges(long rows)
{
    std::string text;
    for (long i = 0; i < kTextResults; ++i)
        text += RangeQuery(std::to_string(SetBound(i, rows, kTextResults)),
                           std::to_string(SetBound(i + 1, rows, kTextResults))) + ";";
    return text;
}

std::string ScrollQuery(long rows)
{
    return FetchQuery(rows) + " order by id";
}

std::string ScrollKeysQuery(long rows)
{
    return "select id from bench.rows where id <= " + std::to_string(rows) + " order by id";
}

// with ordinality numbers the keys in the array's order, and ordering by that number returns the
// rows in the order the keys were given rather than by id; a key with no row gives no row.
std::string KeyArrayQuery()
{
    return "select r.id, r.big, r.f, r.n, r.t from unnest($1::int4[]) with ordinality as k(id, place) "
           "join bench.rows r on r.id = k.id order by k.place";
}

// The result is a 1-based starting row from 1 to places, so a whole rowset always fits: 1000 rows
// and rowsets of 100 give 901 places, and rows no more than one rowset give 1 for every i.
long ScrollPosition(long i, long rows)
{
    // A multiplicative walk over the rows where a whole rowset starts.
    const unsigned long long places = rows > kScrollRowset ? rows - kScrollRowset + 1 : 1;
    return long((unsigned long long)(i + 1) * 2654435761ULL % places) + 1;
}

// Every workload without a scrolling cursor, the non-cursor ones too, counts as a single open.
CursorMoves WorkloadMoves(Workload w)
{
    switch (w) {
    case Workload::kStaticScroll:
    case Workload::kKeysetScroll:
    case Workload::kDynamicScroll:
        return CursorMoves::kAbsolute;
    case Workload::kStaticWalk:
    case Workload::kKeysetWalk:
        return CursorMoves::kNext;
    default:
        return CursorMoves::kOpen;
    }
}

// ABSOLUTE takes kScrollFetches rowsets; NEXT takes whole rowsets after the first, so 1000 rows
// with rowsets of 100 give 9, fewer than two rowsets give 0, and std::clamp needs kScrollFetches
// of at least 0.
long CursorFetches(CursorMoves moves, long rows)
{
    if (moves == CursorMoves::kOpen)
        return 1;
    if (moves == CursorMoves::kAbsolute)
        return kScrollFetches;
    // NEXT from the second rowset on, as far as whole rowsets go.
    return std::clamp(rows / kScrollRowset - 1, 0L, kScrollFetches);
}

// n is numeric text of the id's last five digits: 1234567 keeps 34567 and gives "345.67"; big is
// computed as long long, and f is what RowDigest scales back by 7.
InsertValues InsertRow(long i)
{
    char n[32];
    std::snprintf(n, sizeof n, "%ld.%02ld", (i % 100000) / 100, i % 100);
    return InsertValues{i, i * 1000003LL, double(i) / 7.0, n, FixtureText(i)};
}

// The schema and table the columns workloads ask about.
const char kColumnsSchema[] = "bench_cat";
const char kColumnsTable[] = "t100";

// None for the whole-database workload, so neither SQLColumns nor ColumnsQuery filters by schema
// there.
const char *ColumnsSchemaOf(Workload w)
{
    return w == Workload::kColumnsDatabase ? nullptr : kColumnsSchema;
}

// Only the single-table workload names a table; the others list every relation in their scope.
const char *ColumnsTableOf(Workload w)
{
    return w == Workload::kColumns ? kColumnsTable : nullptr;
}

// The catalogue query a libpq client runs for a columns workload, with the filters taken from the
// same helpers as the driver's call so both cover the same relations, in schema, relation and
// column order.
std::string ColumnsQuery(Workload w)
{
    // The relations SQLColumns lists: tables (plain, partitioned, foreign) and views
    // (plain, materialized).
    std::string sql =
        "select n.nspname, c.relname, a.attname, a.atttypid, t.typname, a.attlen, "
        "a.atttypmod, a.attnotnull, a.attnum, d.adsrc "
        "from pg_catalog.pg_namespace n "
        "join pg_catalog.pg_class c on c.relnamespace = n.oid "
        "join pg_catalog.pg_attribute a on a.attrelid = c.oid "
        "join pg_catalog.pg_type t on t.oid = a.atttypid "
        "left join lateral (select pg_catalog.pg_get_expr(ad.adbin, ad.adrelid) as adsrc "
        "  from pg_catalog.pg_attrdef ad where ad.adrelid = c.oid "
        "  and ad.adnum = a.attnum) d on true "
        "where a.attnum > 0 and not a.attisdropped and c.relkind in ('r', 'p', 'f', 'v', 'm')";
    if (const char *schema = ColumnsSchemaOf(w))
        sql += std::string(" and n.nspname = '") + schema + "'";
    if (const char *table = ColumnsTableOf(w))
        sql += std::string(" and c.relname = '") + table + "'";
    return sql + " order by n.nspname, c.relname, a.attnum";
}

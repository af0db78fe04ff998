// The benchmark's shared pieces: the workloads, the clients that run them, the size of a
// run, and the figures one measured run reports.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

// What is measured.  Each workload runs alone in a process of its own.
enum class Workload {
    kFetchBound,      // rows bound column by column in a row-wise rowset of 100
    kFetchGetData,    // SQLFetch, then SQLGetData for every column
    kFetchWide,       // as kFetchBound, the text column as SQL_C_WCHAR
    kInsertArray,     // inserts with a parameter array of 1000
    kInsertPrepared,  // single-row inserts through one prepared statement
    kInsertArrayTxn,  // inserts of three columns (int4, int8, text) with a parameter array
                      //   of 1000 in manual-commit mode, one commit at the end
    kSelectOne,       // `select 1` round trips
    kConnect,         // connect + disconnect
    kColumns,         // SQLColumns on one table of a 200-table schema
    kColumnsSchema,   // SQLColumns on every table of that schema
    kColumnsDatabase, // SQLColumns on every relation of the database
    kStaticOpen,      // a scrollable cursor of each type over the fetch rows: execute
    kKeysetOpen,      //   and the first rowset of 100
    kDynamicOpen,
    kStaticScroll,    // the same cursors, opened before the clock: ABSOLUTE fetches of
    kKeysetScroll,    //   rowsets of 100 at pseudo-random places
    kDynamicScroll,
    kStaticWalk,      // the static and keyset-driven cursors, opened before the clock:
    kKeysetWalk,      //   NEXT fetches of rowsets of 100 from the first on
    kSelectArray,     // the fetch rows as a SELECT over a parameter array of kArraySets
                      //   ranges, each set's result walked with SQLMoreResults
    kSelectEach,      // the same SELECT executed once a range
    kSelectText,      // the fetch rows as one text of kTextResults range SELECTs, each
                      //   result walked with SQLMoreResults
    kThreadsGetData1, // threads, each with a connection of its own, each reading the
    kThreadsGetData4, //   fetch rows as kFetchGetData (1, 4 or 8 threads)
    kThreadsGetData8,
    kThreadsBound1,   // the same with the rows bound as kFetchBound
    kThreadsBound4,
    kThreadsBound8,
    kThreadsStmt1,    // threads, each with a connection of its own, each running the
    kThreadsStmt4,    //   `select 1` round trips with a statement allocated and freed
    kThreadsStmt8,    //   for each (1, 4, 8 or 16 threads)
    kThreadsStmt16,
    kKeysetLargeValues,    // a keyset-driven cursor, opened before the clock, over the
    kKeysetLargeReadOnly,  //   first kLargeRows fetch rows with four columns bound as
                           //   text in buffers of 64 KB: NEXT fetches of rowsets of 200,
                           //   under values concurrency (an updatable cursor) or read-only
};
inline constexpr int kWorkloadCount = 34;

// The threads a workload runs on (1 for all but the threads workloads), each doing the
// whole work (all the fetch rows, or all the `select 1` round trips) on a connection of
// its own; the driver's only.
int WorkloadThreads(Workload w);
bool ThreadsWorkload(Workload w);

// The ranges of the fetch rows that the select-array and select-each workloads read,
// one a parameter set (or an execution).
inline constexpr long kArraySets = 10;
// The results of the select-text workload's text.
inline constexpr long kTextResults = 50;

// ABSOLUTE (or NEXT) fetches of one scroll (or walk) workload, and the rows of each
// rowset.
inline constexpr long kScrollFetches = 1000;
inline constexpr long kScrollRowset = 100;

// The rows, rowset and buffer size of the keyset workloads with large buffers.
inline constexpr long kLargeRows = 40000;
inline constexpr long kLargeRowset = 200;
inline constexpr long kLargeBuffer = 64 * 1024;
// Their NEXT fetches at a scale of `rows` fetch rows: from the second rowset on.
long LargeFetches(long rows);

// Who runs it.
enum class Client {
    kDriver,       // the driver, through unixODBC's driver manager
    kPqBuffered,   // libpq, PQexec (the whole result in memory)
    kPqSingleRow,  // libpq, single-row mode (only where it means something)
    kPqMultiRow,   // libpq, one multi-row INSERT per 1000 rows (insert-array only)
    kPqKeyArray,   // libpq, each rowset read by its keys through a prepared statement
                   //   over a key array (keyset-walk only)
    kDriverAgainst,  // another build of the driver, to compare with (qv_bench --against:
                     //   QV_BENCH_ODBC_AGAINST names its data source); runs what the
                     //   driver runs
};
inline constexpr int kClientCount = 6;

// How much each workload does.
struct Scale {
    long fetchRows = 1000000;
    long insertRows = 100000;
    long selectOnes = 10000;
    long connects = 200;
    long columnsCalls = 100;  // on one table; a tenth of them on the schema, a fiftieth on
                              //   the database (at least one)
};

// What one run of a workload reports.  `units` is how many rows (or round trips,
// connections, calls) it handled; the parent checks that every client handled as many.
struct RunResult {
    bool ok = false;
    std::string diagnostic;  // when !ok: why the client could not serve the workload
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakRssKb = 0;
    long units = 0;
    std::uint64_t checksum = 0;  // a digest of the values read, compared between clients
};

const char *WorkloadName(Workload w);
bool WorkloadByName(const std::string &name, Workload *out);
const char *ClientName(Client c);
bool ClientByName(const std::string &name, Client *out);
// Whether a client takes part in a workload at all (single-row mode applies only to
// statements that return rows, the multi-row INSERT only to the array inserts, the
// reads by a key array only to keyset-walk).
bool ClientRuns(Workload w, Client c);
// What a workload does and what one unit of it is, for the report.
const char *WorkloadWhat(Workload w);
const char *WorkloadUnit(Workload w);
// The number of units a workload handles at a scale.
long WorkloadUnits(Workload w, const Scale &s);

// The workload bodies.  Each measures only the work itself (set-up such as connecting
// or emptying the insert table comes before the clock starts) and fills wall and CPU
// time, units and checksum; a failure fills `diagnostic` and leaves `ok` false.
// The connection comes from the environment: QV_BENCH_ODBC (an ODBC connection string)
// and QV_BENCH_PQ (a libpq connection string; the password in a private pgpass file).
RunResult RunDriver(Workload w, const Scale &s);
RunResult RunPq(Workload w, Client c, const Scale &s);

// One run in this process (`--child CLIENT WORKLOAD SCALE...`, the arguments after
// `--child`): prints "ok WALL CPU RSSKB UNITS CHECKSUM" or "na TEXT".  A program
// passes the runner of the clients it serves and null for the others.
using DriverRun = RunResult (*)(Workload w, const Scale &s);
using PqRun = RunResult (*)(Workload w, Client c, const Scale &s);
int ChildMain(int argc, char **argv, DriverRun driver, PqRun pq);

// A stopwatch of wall and process CPU time.
class Stopwatch {
public:
    Stopwatch();
    void Stop(RunResult *r) const;

private:
    double wall0_;
    double cpu0_;
};

// The fixture's text value for a row number: what the insert workloads write and the
// fixture holds ("row text 0000042 abcd").
std::string FixtureText(long i);
// Mixes one value into a checksum.
inline std::uint64_t Mix(std::uint64_t h, std::uint64_t v)
{
    return (h ^ v) * 0x100000001b3ULL;
}

// The digest of one fetched row; rows are summed, so the order they come in does not
// matter.  The float column is i / 7.0 in the fixture: it enters as a rounded multiple.
std::uint64_t RowDigest(long id, long long big, double f, const char *n, std::size_t nLen,
                        const char *t, std::size_t tLen);
// The fetch query and the values an insert workload writes for row i.
std::string FetchQuery(long rows);
// The query of one range of the fetch rows (ids above `after` up to `last`): with
// markers for both bounds when they are "?", and the bound of range `set` of `rows`
// rows (SetBound(set) to SetBound(set + 1)).
std::string RangeQuery(const std::string &after, const std::string &last);
long SetBound(long set, long rows, long sets = kArraySets);
// The select-text workload's text: a RangeQuery for each of kTextResults ranges.
std::string TextOfRanges(long rows);
// The scroll workloads' query (the fetch rows in id order) and the 1-based row the
// i-th ABSOLUTE fetch starts at, the same for every client.
std::string ScrollQuery(long rows);
// The keys of the scroll query's rows, in its order, and the rows of an array of those
// keys ($1), in the array's order: what a keyset-driven cursor reads a rowset with.
std::string ScrollKeysQuery(long rows);
std::string KeyArrayQuery();
long ScrollPosition(long i, long rows);
// What a cursor workload times: the open (execute and the first rowset), or, once the
// cursor is open, kScrollFetches rowsets by ABSOLUTE at ScrollPosition or by NEXT.
enum class CursorMoves { kOpen, kAbsolute, kNext };
CursorMoves WorkloadMoves(Workload w);
// The rowsets a cursor workload times over `rows` rows: kScrollFetches, fewer for NEXT
// where the rows after the first rowset hold fewer.
long CursorFetches(CursorMoves moves, long rows);
struct InsertValues {
    long id;
    long long big;
    double f;
    std::string n;  // numeric(12,2) as text
    std::string t;
};
InsertValues InsertRow(long i);
// The catalog query that the libpq clients run where the driver runs SQLColumns of a
// columns workload (the same relations and columns), and the schema and table the
// driver names (null: all).
extern const char kColumnsSchema[];
extern const char kColumnsTable[];
const char *ColumnsSchemaOf(Workload w);
const char *ColumnsTableOf(Workload w);
std::string ColumnsQuery(Workload w);

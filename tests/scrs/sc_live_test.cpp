// The cursor layer over the real back-end and the live test server: forward-only
// pass-through, a static cursor over a million rows that scrolls without re-reading
// the server, the fall-back of keyset-driven cursors, description without executing,
// and statements freed with their connection leaving no cursor state behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/ks.h"
#include "scrs/sc_layer.h"
#include "scrs/ss.h"
#include "support/pg_backend_util.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

class CursorLive : public pgtest::LiveBackendTest {
protected:
    BeHandle NewStmt(int32_t cursorType, int32_t rowsetSize = 1) {
        BeHandle s = 0;
        EXPECT_EQ(Ops()->DRV_AllocStmt(conn_, &s), 0);
        // What the statement option slot writes into the cursor state.
        ScsFind(s)->cursorType = cursorType;
        ScsFind(s)->rowsetSize = rowsetSize;
        return s;
    }
    int32_t Int(const RowBuffer *rows, uint32_t r) {
        RowBufferHeapCell cell = RowBufferHeapCellGet(&rows->columns[0], r);
        return std::stoi(std::string(static_cast<const char *>(cell.data), cell.length));
    }
};

TEST_F(CursorLive, ForwardOnlyRowsPassThroughBlockByBlock) {
    BeHandle s = NewStmt(kCursorForwardOnly);
    ASSERT_EQ(Ops()->DRV_ExecDirect(s, "select g from generate_series(1, 20000) g", nullptr, 0,
                                    nullptr),
              0);
    pgtest::Rows rows;
    int32_t n = 0, total = 0;
    do {
        ASSERT_EQ(FetchBlock(s, 500, &rows, &n), 0);
        total += n;
        // Nothing is kept on the side: the static set stays empty.
        EXPECT_EQ(ScsFind(s)->staticSet->rows->row_count, 0);
        rows.clear();
    } while (n > 0);
    EXPECT_EQ(total, 20000);
    EXPECT_EQ(ScsFind(s)->staticSet->cache.state, kDscClosed);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
}

// A static cursor over 1,000,000 rows: read once at execute (the server's result is
// closed and the statement is free for other work), spilled to the private files,
// then scrolled FIRST, LAST, ABSOLUTE, RELATIVE and PRIOR from the files alone.
TEST_F(CursorLive, StaticCursorOverAMillionRowsScrollsFromItsFiles) {
    BeHandle s = NewStmt(kCursorStatic, 10);
    ASSERT_EQ(Ops()->DRV_Prepare(s, "select g::text from generate_series(1, 1000000) g"), 0);
    ASSERT_EQ(Ops()->DRV_Execute(s), 0) << ::testing::PrintToString(Messages(s));
    SCS *scs = ScsFind(s);
    EXPECT_EQ(scs->rowCount, 1000000);
    EXPECT_EQ(scs->staticSet->cache.state, kDscSpilled);
    // The back-end's own result is closed: the session serves another statement now.
    EXPECT_EQ(Value(conn_, "select 42"), "42");

    SCS app{};
    SC_InitCursorFromConn(&app, s, conn_, &iface_, nullptr, scs);
    app.rowCount = 1000000;
    app.fetchDirections = 0xBF;  // the back-end's fetch directions (information type 8)
    static const struct {
        uint16_t orientation;
        int32_t offset, first;
    } kSteps[] = {{kFetchFirst, 0, 1},          {kFetchLast, 0, 999991},
                  {kFetchAbsolute, 500000, 500000}, {kFetchRelative, -250000, 250000},
                  {kFetchPrior, 0, 249990},     {kFetchNext, 0, 250000},
                  {kFetchAbsolute, -1, 1000000}, {kFetchRelative, -5, 999995}};
    for (const auto &step : kSteps) {
        uint32_t fetched = 0;
        ASSERT_EQ(SC_FetchScroll(&app, step.orientation, step.offset, &fetched), 0)
            << step.orientation << " " << step.offset;
        EXPECT_EQ(Int(app.rowset->rows, 0), step.first) << step.orientation << " " << step.offset;
        EXPECT_EQ(app.rowsetStart, step.first);
    }
    // At most the in-memory window is held.
    EXPECT_LE(scs->staticSet->rows->row_count, static_cast<int32_t>(scs->staticSet->cache.window));
    uint32_t fetched = 0;
    EXPECT_EQ(SC_FetchScroll(&app, kFetchNext, 0, &fetched), kErrNoDataFound);
    EXPECT_EQ(app.position, kPosAfterLast);
    SC_FreeRowset(&app);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
}

// Targets counted from the end when the statement does not know the row count yet
// (its first fetch) or the result is shorter than a rowset: LAST and negative
// ABSOLUTE find their rows, and the rowset start they leave is a real row number,
// from which NEXT, PRIOR and bookmarks go on.  Counted back past the first row by no
// more than a rowset, the first rowset comes with 01S06, count known or not.
TEST_F(CursorLive, StaticTargetsFromTheEndBeforeTheRowCountIsKnown) {
    static const struct {
        int32_t rows, rowsetSize;
        uint16_t orientation;
        int32_t offset, first;
        uint32_t fetched;
        int rc;
    } kCases[] = {
        {25, 10, kFetchLast, 0, 16, 10, 0},     {5, 10, kFetchLast, 0, 1, 5, 0},
        {25, 10, kFetchAbsolute, -3, 23, 3, 0}, {25, 10, kFetchAbsolute, -25, 1, 10, 0},
        {10, 15, kFetchAbsolute, -12, 1, 10, kErrFetchBeforeFirst},
    };
    for (const auto &c : kCases) {
        for (bool knownCount : {false, true}) {
            SCOPED_TRACE(std::to_string(c.rows) + " rows, rowset " + std::to_string(c.rowsetSize) +
                         ", orientation " + std::to_string(c.orientation) + " " +
                         std::to_string(c.offset) + (knownCount ? ", count known" : ""));
            BeHandle s = NewStmt(kCursorStatic, c.rowsetSize);
            const std::string sql =
                "select g::text from generate_series(1, " + std::to_string(c.rows) + ") g";
            ASSERT_EQ(Ops()->DRV_Prepare(s, sql.c_str()), 0);
            ASSERT_EQ(Ops()->DRV_Execute(s), 0) << ::testing::PrintToString(Messages(s));
            SCS app{};
            SC_InitCursorFromConn(&app, s, conn_, &iface_, nullptr, ScsFind(s));
            app.cursorType = kCursorStatic;
            app.rowsetSize = c.rowsetSize;
            app.fetchDirections = 0xBF;
            app.rowCount = knownCount ? c.rows : -1;
            uint32_t fetched = 0;
            ASSERT_EQ(SC_FetchScroll(&app, c.orientation, c.offset, &fetched), c.rc);
            EXPECT_EQ(fetched, c.fetched);
            EXPECT_EQ(Int(app.rowset->rows, 0), c.first);
            EXPECT_EQ(app.rowsetStart, c.first);
            int32_t bookmark = 0;
            EXPECT_EQ(SC_GetBookmark(&app, 0, &bookmark), 0);
            EXPECT_EQ(bookmark, c.first);
            // The next rowset follows the one fetched.
            const int rc = SC_FetchScroll(&app, kFetchNext, 0, &fetched);
            if (c.first + c.rowsetSize > c.rows) {
                EXPECT_EQ(rc, kErrNoDataFound);
            } else {
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(Int(app.rowset->rows, 0), c.first + c.rowsetSize);
            }
            SC_FreeRowset(&app);
            EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
        }
    }
}
// Keyset-driven cursors fall back to static read-only cursors and still deliver rows.
TEST_F(CursorLive, KeysetCursorFallsBackToStaticAndDeliversItsRows) {
    BeHandle s = NewStmt(kCursorKeyset, 3);
    ScsFind(s)->concurrency = 2;
    ASSERT_EQ(Ops()->DRV_Prepare(s, "select g::text from generate_series(1, 7) g"), 0);
    SCS *scs = ScsFind(s);
    EXPECT_EQ(scs->cursorType, kCursorStatic);
    EXPECT_EQ(scs->concurrency, kConcurReadOnly);
    EXPECT_TRUE(scs->flags & SCS_TYPE_CHANGED);
    ASSERT_EQ(Ops()->DRV_Execute(s), 0);
    Rowset *rs = nullptr;
    uint32_t fetched = 0;
    int32_t count = 0;
    ASSERT_EQ(Ops()->DRV_FetchScroll(s, &rs, 6, &fetched, &count, kFetchAbsolute), 0);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(Int(rs->rows, 0), 6);
    RowsetFree(&rs);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
}

// An updatable static cursor reads its rows and their keys with one statement: the
// key kept for each row of a rowset is that very row's key, and the application sees
// only its own columns.
TEST_F(CursorLive, UpdatableStaticRowsCarryTheirOwnKeys) {
    const std::string t = "qv_st_keys_" + std::to_string(getpid());
    ASSERT_EQ(Exec(conn_, "CREATE TABLE " + t + " (id int PRIMARY KEY, v int, name text)"), 0);
    ASSERT_EQ(Exec(conn_, "INSERT INTO " + t + " SELECT g, (g * 7) % 20, g::text FROM generate_series(1, 20) g"), 0);
    BeHandle s = NewStmt(kCursorStatic, 4);
    SCS *scs = ScsFind(s);
    scs->concurrency = kConcurLock;
    ASSERT_EQ(Ops()->DRV_Prepare(s, ("SELECT name, v FROM " + t + " ORDER BY v DESC").c_str()), 0);
    EXPECT_EQ(scs->cursorType, kCursorStatic);
    EXPECT_EQ(scs->concurrency, kConcurLock);
    ASSERT_EQ(Ops()->DRV_Execute(s), 0);
    for (const int32_t at : {1, 7, 17}) {
        SCOPED_TRACE(at);
        Rowset *rs = nullptr;
        uint32_t fetched = 0;
        int32_t count = 0;
        ASSERT_EQ(Ops()->DRV_FetchScroll(s, &rs, at, &fetched, &count, kFetchAbsolute), 0);
        ASSERT_EQ(fetched, 4u);
        EXPECT_EQ(count, 20);
        EXPECT_EQ(rs->rows->columns_in_use, 2);
        ASSERT_GE(RowBufferRows(scs->keyset->keys->row_count), 4u);
        for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(Int(rs->rows, r), Int(scs->keyset->keys, r)) << r;
        RowsetFree(&rs);
    }
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
    Exec(conn_, "DROP TABLE " + t);
}

// Rows the wrapped back-end operations saw: after each fetch from the key-window
// statement, how many rows its result still held.
const BackendOps *g_realOps = nullptr;
BeHandle g_keyStmt = 0;
std::vector<int32_t> g_leftOver;

int FetchAndCountTheRest(BeHandle stmt, uint16_t n, RowBuffer *rows) {
    int rc = g_realOps->DRV_Fetch(stmt, n, rows);
    if (rc != 0 || stmt != g_keyStmt) return rc;
    RowBuffer rest{};
    int32_t more = 0;
    while (g_realOps->DRV_Fetch(stmt, 1000, &rest) == 0 && rest.row_count > 0) {
        more += rest.row_count;
        RowBufferClear(&rest);
    }
    RowBufferClear(&rest);
    g_leftOver.push_back(more);
    return rc;
}

// A dynamic cursor reads one window of keys per fetch: the key statement's result
// holds the window and nothing of the rest of the table.
TEST_F(CursorLive, DynamicFetchReadsOneWindowOfKeys) {
    const std::string t = "qv_dyn_window_" + std::to_string(getpid());
    ASSERT_EQ(Exec(conn_, "CREATE TABLE " + t + " (id int PRIMARY KEY, name text)"), 0);
    ASSERT_EQ(Exec(conn_, "INSERT INTO " + t + " SELECT g, 'n' || g FROM generate_series(1, 3000) g"), 0);
    BeHandle s = NewStmt(kCursorDynamic, 5);
    SCS *scs = ScsFind(s);
    ASSERT_EQ(Ops()->DRV_Prepare(s, ("SELECT id, name FROM " + t + " ORDER BY id").c_str()), 0);
    ASSERT_EQ(scs->cursorType, kCursorDynamic);
    ASSERT_EQ(Ops()->DRV_Execute(s), 0);
    BackendOps wrapped = *scs->iface->ops;
    g_realOps = scs->iface->ops;
    g_keyStmt = scs->auxStmt;
    g_leftOver.clear();
    wrapped.DRV_Fetch = FetchAndCountTheRest;
    BackendIface iface = *scs->iface;
    iface.ops = &wrapped;
    BackendIface *saved = scs->iface;
    scs->iface = &iface;
    const struct {
        uint16_t orientation;
        int32_t offset, first;
    } kSteps[] = {{kFetchFirst, 0, 1},      {kFetchNext, 0, 6},     {kFetchNext, 0, 11},
                  {kFetchRelative, 1000, 1011}, {kFetchPrior, 0, 1006}, {kFetchAbsolute, 2000, 2000}};
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.first);
        Rowset *rs = nullptr;
        uint32_t fetched = 0;
        int32_t count = 0;
        ASSERT_EQ(Ops()->DRV_FetchScroll(s, &rs, step.offset, &fetched, &count, step.orientation), 0);
        ASSERT_EQ(fetched, 5u);
        EXPECT_EQ(Int(rs->rows, 0), step.first);
        RowsetFree(&rs);
    }
    scs->iface = saved;
    ASSERT_FALSE(g_leftOver.empty());
    for (int32_t more : g_leftOver) EXPECT_EQ(more, 0);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
    Exec(conn_, "DROP TABLE " + t);
}

// A scrollable cursor's statement is analysed into the cursor state at prepare; a
// text the analyser cannot read still runs as the back-end classifies it, and a
// forward-only statement is not analysed at all.
TEST_F(CursorLive, ScrollableStatementsKeepTheirAnalysis) {
    ASSERT_EQ(Exec(conn_, "create temporary table an_t (a int)"), 0);
    ASSERT_EQ(Exec(conn_, "create temporary table an_u (b int)"), 0);
    BeHandle s = NewStmt(kCursorStatic);
    SCS *scs = ScsFind(s);
    ASSERT_EQ(Ops()->DRV_Prepare(s, "select a from an_t, an_u order by 1"), 0);
    EXPECT_EQ(scs->analysis.kind, kScrSelect);
    EXPECT_EQ(scs->analysisFlags, SCR_F_ORDERBY | SCR_F_MULTITABLE);
    ASSERT_EQ(Ops()->DRV_Prepare(s, "select a::double precision from an_t"), 0);
    EXPECT_EQ(scs->analysis.kind, kScrKindNone);
    EXPECT_EQ(scs->analysisKind, kAnalysisSelect);
    EXPECT_EQ(scs->analysisFlags, 0);
    ASSERT_EQ(Ops()->DRV_Execute(s), 0);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);

    BeHandle f = NewStmt(kCursorForwardOnly);
    ASSERT_EQ(Ops()->DRV_Prepare(f, "select a from an_t order by 1"), 0);
    EXPECT_EQ(ScsFind(f)->analysis.kind, kScrKindNone);
    EXPECT_EQ(Ops()->DRV_FreeStmt(f), 0);
}

// The result of a prepared SELECT is described without running it: the side effect
// its rows would have (the sequence set to 99) does not happen.
TEST_F(CursorLive, DescribingAPreparedSelectRunsNoQuery) {
    ASSERT_EQ(Exec(conn_, "create temporary table probe (a int, b text)"), 0);
    ASSERT_EQ(Exec(conn_, "create temporary sequence probe_seq"), 0);
    ASSERT_EQ(Exec(conn_, "insert into probe values (1, 'x')"), 0);
    BeHandle s = NewStmt(kCursorForwardOnly);
    ASSERT_EQ(Ops()->DRV_Prepare(s, "select a, b, setval('probe_seq', 99) from probe"), 0);
    SCS *scs = ScsFind(s);
    ASSERT_EQ(scs_p_DescribeResult(scs), 0) << ::testing::PrintToString(Messages(s));
    ASSERT_EQ(scs->colDescCount, 3);
    EXPECT_STREQ(scs->colDescs[0].name, "a");
    EXPECT_EQ(Value(conn_, "select last_value from probe_seq"), "1");
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
}

// A connection that emulates several active statements reads every result at
// execute: another statement runs meanwhile, and statements without a result run too.
TEST_F(CursorLive, SeveralActiveStatementsReadTheirResultsAtExecute) {
    Rec(conn_)->multipleActive = 1;
    BeHandle s1 = 0, s2 = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &s1), 0);
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &s2), 0);
    EXPECT_EQ(ScsFind(s1)->cursorType, kCursorStatic);
    ASSERT_EQ(Ops()->DRV_ExecDirect(s1, "select g::text from generate_series(1, 300) g", nullptr,
                                    0, nullptr),
              0);
    ASSERT_EQ(Ops()->DRV_ExecDirect(s2, "create temporary table several (a int)", nullptr, 0,
                                    nullptr),
              0) << ::testing::PrintToString(Messages(s2));
    ASSERT_EQ(Ops()->DRV_ExecDirect(s2, "insert into several values (1)", nullptr, 0, nullptr), 0);
    pgtest::Rows rows;
    int32_t n = 0;
    do {
        ASSERT_EQ(FetchBlock(s1, 100, &rows, &n), 0);
    } while (n > 0);
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows[299][0], "300");
    EXPECT_EQ(Ops()->DRV_FreeStmt(s1), 0);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s2), 0);
}

// A statement freed with its connection takes its cursor state (and files) with it.
TEST_F(CursorLive, StatementsFreedWithTheirConnectionReleaseTheirCursors) {
    const int fds = OpenDescriptors();
    BeHandle s = NewStmt(kCursorStatic, 5);
    ASSERT_EQ(Ops()->DRV_ExecDirect(s, "select g::text from generate_series(1, 6000) g", nullptr, 0,
                                    nullptr),
              0);
    EXPECT_EQ(ScsFind(s)->staticSet->cache.state, kDscSpilled);
    EXPECT_EQ(OpenDescriptors(), fds + 2);
    Disconnect(conn_);  // leak checking shows any other thing left
    EXPECT_EQ(ScsFind(s), nullptr);
    EXPECT_EQ(OpenDescriptors(), fds - 1);  // the files and the session's socket
}

}  // namespace

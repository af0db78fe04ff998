// The scroll core: orientation arithmetic, the scroll fetch's adjustments, positions,
// bookmarks, row statuses and the information lookup, over a table of its own that
// records where the fetch went.
#include <gtest/gtest.h>

#include <cstring>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/rowset.h"
#include "scrs/sc_layer.h"
#include "scrs/scs.h"
#include "util/error_code.h"

namespace {

// 1. SC_ScrollTarget with 100 rows and a rowset of 10 (previous rowset size 10).
TEST(ScrollTarget, TargetsAndVerdictsOverOneHundredRows) {
    static const struct {
        uint16_t orientation;
        int32_t offset, start, target;
        int verdict;
    } kCases[] = {
        {kFetchNext, 0, 95, 105, kScrollAfterEnd},
        {kFetchNext, 0, 85, 95, kScrollPastEnd},
        {kFetchNext, 0, 11, 21, kScrollInside},
        {kFetchNext, 0, kPosAfterLast, 111, kScrollAfterEnd},
        {kFetchPrior, 0, 5, -5, kScrollClamped},
        {kFetchPrior, 0, 2, -8, kScrollClamped},
        {kFetchPrior, 0, 1, -9, kScrollBeforeStart},
        {kFetchPrior, 0, kPosAfterLast, 91, kScrollInside},
        {kFetchAbsolute, -5, 0, 96, kScrollPastEnd},
        {kFetchAbsolute, -100, 0, 1, kScrollInside},
        {kFetchAbsolute, -105, 0, -4, kScrollBeforeStart},
        {kFetchAbsolute, -8, 0, 93, kScrollPastEnd},
        {kFetchAbsolute, 0, 50, 0, kScrollBeforeStart},
        {kFetchAbsolute, 42, 0, 42, kScrollInside},
        {kFetchAbsolute, 101, 0, 101, kScrollAfterEnd},
        {kFetchRelative, 3, 0, 3, kScrollInside},
        // Back past the first row: the first rowset only from a later rowset and by
        // at most a rowset; from row 1, or by more, before the start.
        {kFetchRelative, -15, 11, -4, kScrollBeforeStart},
        {kFetchRelative, -8, 5, -3, kScrollClamped},
        {kFetchRelative, -10, 5, -5, kScrollClamped},
        {kFetchRelative, -1, 1, 0, kScrollBeforeStart},
        {kFetchRelative, 0, 0, 0, kScrollBeforeStart},  // stays before the start
        {kFetchRelative, INT32_MAX, 50, INT32_MAX, kScrollAfterEnd},
        {kFetchFirst, 0, 50, 1, kScrollInside},
        {kFetchLast, 0, 50, 91, kScrollInside},
    };
    for (const auto &c : kCases) {
        int32_t target = 12345;
        int verdict = SC_ScrollTarget(c.orientation, c.offset, c.start, 100, 10, 10, &target);
        EXPECT_EQ(target, c.target) << c.orientation << " " << c.offset << " from " << c.start;
        EXPECT_EQ(verdict, c.verdict) << c.orientation << " " << c.offset << " from " << c.start;
    }
    int32_t target = 0;
    EXPECT_EQ(SC_ScrollTarget(kFetchLast, 0, 1, -1, 10, 10, &target), kScrollInside);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(SC_ScrollTarget(kFetchAbsolute, -3, 1, -1, 10, 10, &target), kScrollForward);
    EXPECT_EQ(target, -3);
    EXPECT_EQ(SC_ScrollClassify(1, 500, 10, -1), kScrollForward);
    // From the end of five rows back past the first: by no more than a rowset the
    // first rowset with a warning, by more before the start.
    EXPECT_EQ(SC_ScrollTarget(kFetchAbsolute, -8, 0, 5, 10, 10, &target), kScrollClamped);
    EXPECT_EQ(target, -2);
    EXPECT_EQ(SC_ScrollTarget(kFetchAbsolute, -11, 0, 5, 10, 10, &target), kScrollBeforeStart);
}

// A table that records the fetch and serves `rows` rows (or the failure it is told).
struct Seen {
    int calls = 0;
    int32_t target = 0;
    uint16_t orientation = 0;
    int result = 0;
    int32_t rows = 100;
    uint32_t fetched = 10;
} gSeen;

int RecordFetch(BeHandle, Rowset **rowset, int32_t target, uint32_t *fetched, int32_t *rowCount,
                uint16_t orientation) {
    ++gSeen.calls;
    gSeen.target = target;
    gSeen.orientation = orientation;
    // 01S06 comes with the first rowset; other failures with none.
    if (gSeen.result != 0 && gSeen.result != kErrFetchBeforeFirst) return gSeen.result;
    RowsetCreate(rowset, 10);
    *fetched = gSeen.fetched;
    *rowCount = gSeen.rows;
    return gSeen.result;
}

int Info(BeHandle, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    if (code == 0x22040008) {
        int32_t mask = 0xBF;
        std::memcpy(buf, &mask, 4);
        return 0;
    }
    if (code == 0x22040000 + 26) return 27;
    if (code == 0x21040000 + 17) {
        const char text[] = "PostgreSQL";
        if (size < sizeof text) return 19;
        std::memcpy(buf, text, sizeof text);
        if (len) *len = sizeof text - 1;
        return 0;
    }
    return 27;
}

class ScrollFetch : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen = Seen{};
        ops_.DRV_GetInfo = Info;
        ops_.DRV_FetchScroll = RecordFetch;
        iface_.ops = &ops_;
        std::memset(&scs_, 0, sizeof scs_);
        SC_InitCursorFromConn(&scs_, 1, 2, &iface_, nullptr, nullptr);
        scs_.cursorType = kCursorStatic;
        scs_.rowsetSize = 10;
        scs_.rowCount = 100;
    }
    void TearDown() override { SC_FreeRowset(&scs_); }
    int Fetch(uint16_t orientation, int32_t offset) {
        uint32_t fetched = 77;
        gSeen.calls = 0;
        return SC_FetchScroll(&scs_, orientation, offset, &fetched);
    }
    BackendOps ops_{};
    BackendIface iface_{};
    SCS scs_;
};

// 2. Where the scroll fetch goes, and where the cursor stands after it.
TEST_F(ScrollFetch, NextBeforeTheFirstRowFetchesTheFirstRowset) {
    ASSERT_EQ(Fetch(kFetchNext, 0), 0);
    EXPECT_EQ(gSeen.orientation, kFetchFirst);
    EXPECT_EQ(gSeen.target, 1);
    EXPECT_EQ(scs_.position, 1);
    EXPECT_EQ(scs_.rowsetStart, 1);
    ASSERT_EQ(Fetch(kFetchNext, 0), 0);
    EXPECT_EQ(gSeen.target, 11);
}

TEST_F(ScrollFetch, ARowsetResizedMovesByTheOldSizeOnce) {
    ASSERT_EQ(Fetch(kFetchAbsolute, 11), 0);
    scs_.fetchRowsetSize = 10;
    scs_.rowsetSize = 5;
    scs_.flags |= SCS_ROWSET_RESIZED;
    ASSERT_EQ(Fetch(kFetchNext, 0), 0);
    EXPECT_EQ(gSeen.target, 21);
    ASSERT_EQ(Fetch(kFetchNext, 0), 0);
    EXPECT_EQ(gSeen.target, 26);
}

// Before the start and after the end every cursor moves alike, dynamic and mixed ones
// included: towards the result RELATIVE is ABSOLUTE; away from it (or by 0), and NEXT
// after the end or PRIOR before the start, nothing is fetched and the cursor stays.
TEST_F(ScrollFetch, FromBeforeTheStartAndAfterTheEnd) {
    static const struct {
        int32_t position;
        uint16_t orientation;
        int32_t offset;
    } kNothing[] = {
        {kPosBeforeFirst, kFetchRelative, -1}, {kPosBeforeFirst, kFetchRelative, 0},
        {kPosBeforeFirst, kFetchPrior, 0},     {kPosAfterLast, kFetchRelative, 1},
        {kPosAfterLast, kFetchRelative, 0},    {kPosAfterLast, kFetchNext, 0},
    };
    for (int type : {kCursorStatic, kCursorDynamic}) {
        SCOPED_TRACE(type);
        scs_.cursorType = type;
        for (const auto &c : kNothing) {
            SCOPED_TRACE(::testing::Message() << c.position << " " << c.orientation << " " << c.offset);
            SC_SetCurRow(&scs_, c.position);
            EXPECT_EQ(Fetch(c.orientation, c.offset), kErrNoDataFound);
            EXPECT_EQ(gSeen.calls, 0);
            EXPECT_EQ(scs_.position, c.position);
        }
        SC_SetCurRow(&scs_, kPosBeforeFirst);
        ASSERT_EQ(Fetch(kFetchRelative, 3), 0);
        EXPECT_EQ(gSeen.orientation, kFetchAbsolute);
        EXPECT_EQ(gSeen.target, 3);
        SC_SetCurRow(&scs_, kPosAfterLast);
        ASSERT_EQ(Fetch(kFetchRelative, -4), 0);
        EXPECT_EQ(gSeen.orientation, kFetchAbsolute);
        EXPECT_EQ(gSeen.target, type == kCursorStatic ? 97 : -4);
    }
}

// PRIOR from after the end of a result shorter than a rowset fetches the last rowset,
// which is the first, and says so.
TEST_F(ScrollFetch, PriorFromAfterTheEndOfAShortResultWarns) {
    scs_.rowCount = 3;
    gSeen.rows = 3;
    gSeen.fetched = 3;
    SC_SetCurRow(&scs_, kPosAfterLast);
    EXPECT_EQ(Fetch(kFetchPrior, 0), kErrFetchBeforeFirst);
    EXPECT_EQ(gSeen.orientation, kFetchLast);
    EXPECT_NE(scs_.rowset, nullptr);
    EXPECT_EQ(scs_.rowsetStart, 1);
}

TEST_F(ScrollFetch, AbsoluteZeroAndBookmarks) {
    ASSERT_EQ(Fetch(kFetchAbsolute, 40), 0);
    EXPECT_EQ(Fetch(kFetchAbsolute, 0), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosBeforeFirst);
    EXPECT_EQ(scs_.rowsetStart, kPosBeforeFirst);
    EXPECT_EQ(Fetch(kFetchBookmark, 0), kErrNoDataFound);
    ASSERT_EQ(Fetch(kFetchBookmark, 7), 0);
    EXPECT_EQ(gSeen.orientation, kFetchAbsolute);
    EXPECT_EQ(gSeen.target, 7);
}

// A bookmark and offset that land before the first row put the cursor there, wherever
// it stood: the next NEXT fetches the first rowset.
TEST_F(ScrollFetch, ABookmarkBeforeTheFirstRowPlacesTheCursorBeforeIt) {
    ASSERT_EQ(Fetch(kFetchAbsolute, 101), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosAfterLast);
    EXPECT_EQ(Fetch(kFetchBookmark, -3), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosBeforeFirst);
    ASSERT_EQ(Fetch(kFetchNext, 0), 0);
    EXPECT_EQ(gSeen.target, 1);
}

TEST_F(ScrollFetch, VerdictsThatFetchNothingPlaceTheCursor) {
    ASSERT_EQ(Fetch(kFetchAbsolute, 95), 0);
    EXPECT_EQ(Fetch(kFetchNext, 0), kErrNoDataFound);
    EXPECT_EQ(gSeen.calls, 0);
    EXPECT_EQ(scs_.position, kPosAfterLast);
    ASSERT_EQ(Fetch(kFetchPrior, 0), 0);  // from after the end: the last rowset
    EXPECT_EQ(gSeen.target, 91);
    EXPECT_EQ(Fetch(kFetchAbsolute, -105), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosBeforeFirst);
}

// A step back from a later rowset that would start before the first row fetches the
// first rowset and says so; the same step from the first rowset finds nothing.
TEST_F(ScrollFetch, AStepBackClampedToTheFirstRowsetWarns) {
    ASSERT_EQ(Fetch(kFetchAbsolute, 5), 0);
    EXPECT_EQ(Fetch(kFetchPrior, 0), kErrFetchBeforeFirst);
    EXPECT_EQ(gSeen.orientation, kFetchFirst);
    EXPECT_EQ(gSeen.target, 1);
    EXPECT_NE(scs_.rowset, nullptr);
    EXPECT_EQ(scs_.rowsetStart, 1);
    ASSERT_EQ(Fetch(kFetchAbsolute, 3), 0);
    EXPECT_EQ(Fetch(kFetchRelative, -9), kErrFetchBeforeFirst);
    EXPECT_EQ(scs_.rowsetStart, 1);
    EXPECT_EQ(Fetch(kFetchPrior, 0), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosBeforeFirst);
}

// A dynamic or mixed cursor whose step back ran past the first row tells so with the
// first rowset fetched: the warning, the rowset kept, the cursor on it.
TEST_F(ScrollFetch, ADynamicStepBackClampedToTheFirstRowsetWarns) {
    scs_.cursorType = kCursorDynamic;
    ASSERT_EQ(Fetch(kFetchFirst, 0), 0);
    gSeen.result = kErrFetchBeforeFirst;
    EXPECT_EQ(Fetch(kFetchRelative, -3), kErrFetchBeforeFirst);
    EXPECT_EQ(gSeen.orientation, kFetchRelative);
    EXPECT_NE(scs_.rowset, nullptr);
    EXPECT_EQ(scs_.position, 1);
}

TEST_F(ScrollFetch, FetchFailuresAtTheEdgesBecomeNoData) {
    gSeen.result = kErrBeyondEnd;
    EXPECT_EQ(Fetch(kFetchFirst, 0), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosAfterLast);
    gSeen.result = kErrBeforeStart;
    EXPECT_EQ(Fetch(kFetchFirst, 0), kErrNoDataFound);
    EXPECT_EQ(scs_.position, kPosBeforeFirst);
    gSeen.result = kErrCommLink;
    EXPECT_EQ(Fetch(kFetchFirst, 0), kErrCommLink);
}

TEST_F(ScrollFetch, OrientationsTheCursorCannotServe) {
    scs_.cursorType = kCursorForwardOnly;
    EXPECT_EQ(Fetch(kFetchPrior, 0), kErrFetchType);
    EXPECT_EQ(gSeen.calls, 0);
    scs_.cursorType = kCursorStatic;
    EXPECT_EQ(Fetch(7, 0), kErrFetchType);  // not in the direction mask
    scs_.rowsetStart = kPosUnknown;
    scs_.position = 1;
    EXPECT_EQ(Fetch(kFetchPrior, 0), kErrFetchType);
    EXPECT_EQ(Fetch(kFetchFirst, 0), 0);
}

TEST_F(ScrollFetch, BookmarksOfTheCurrentRowset) {
    int32_t bm = -1;
    EXPECT_EQ(SC_GetBookmark(&scs_, 0, &bm), kErrCursorState);
    ASSERT_EQ(Fetch(kFetchAbsolute, 21), 0);
    scs_.rowset->statuses[2] = kRowSuccess;
    EXPECT_EQ(SC_GetBookmark(&scs_, 2, &bm), 0);
    EXPECT_EQ(bm, 23);
    EXPECT_EQ(SC_GetBookmark(&scs_, 10, &bm), kErrArgumentValue);
    EXPECT_EQ(SC_GetBookmark(&scs_, 0, nullptr), kErrArgumentValue);
    scs_.rowset->statuses[3] = kRowError;
    EXPECT_EQ(SC_RowBookmark(&scs_, 3, &bm), kErrCursorPosition);
    scs_.cursorType = kCursorDynamic;
    EXPECT_EQ(SC_GetBookmark(&scs_, 2, &bm), kErrNotCapable);
    EXPECT_EQ(SC_RowBookmark(&scs_, 2, &bm), 0);
    EXPECT_EQ(bm, 0);
}

TEST(ScrollCore, PositionsAndRowStatuses) {
    SCS scs{};
    SC_InitCursor(&scs, 0, 0, nullptr, nullptr);
    scs.rowCount = 100;
    EXPECT_EQ(SC_SetCurRow(&scs, 150), kErrRowValue);
    EXPECT_EQ(SC_SetCurRow(&scs, -5), kErrRowValue);
    EXPECT_EQ(SC_SetCurRow(&scs, kPosAllRows), 0);
    EXPECT_EQ(scs.position, kPosAllRows);
    SC_ResetPos(&scs);
    EXPECT_EQ(scs.rowCount, -1);
    EXPECT_EQ(SC_SetCurRow(&scs, 150), 0);

    Rowset *rs = nullptr;
    ASSERT_EQ(RowsetCreate(&rs, 3), 0);
    EXPECT_EQ(SC_GetRowStatus(rs, 1), kRowNoRow);
    SC_SetRowStatus(rs, 2, kRowUpdated);
    EXPECT_EQ(SC_GetRowStatus(rs, 2), kRowUpdated);
    EXPECT_EQ(SC_GetRowStatus(rs, 0), kRowError);
    EXPECT_EQ(SC_GetRowStatus(nullptr, 1), kRowError);
    EXPECT_EQ(SC_GetRowStatus(rs, 4), kRowError);
    SC_SetRowStatus(rs, 4, kRowAdded);  // beyond the rowset: nothing
    RowsetFree(&rs);
    EXPECT_EQ(RowsetCreate(&rs, 0), kErrGeneral);
}

// 3. The information lookup: integers, texts cut with a terminator, refusals.
TEST(ScrollCore, InformationLookup) {
    BackendOps ops{};
    ops.DRV_GetInfo = Info;
    BackendIface iface{0, &ops};
    int32_t v = 0;
    int16_t len = 0;
    EXPECT_EQ(SC_GetInfo(&iface, 1, 8, &v, 4, &len), 0);
    EXPECT_EQ(v, 0xBF);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(SC_GetInfo(&iface, 1, 8, &v, 2, &len), kErrArgumentValue);
    EXPECT_EQ(SC_GetInfo(&iface, 1, 26, &v, 4, &len), 27);  // the back-end's refusal
    EXPECT_EQ(SC_GetInfo(&iface, 1, 85, &v, 4, &len), kErrOptionType);

    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SC_GetInfo(&iface, 1, 17, buf, 4, &len), kErrTruncated);
    EXPECT_STREQ(buf, "Pos");  // always terminated
    EXPECT_EQ(buf[4], 'x');    // nothing past the buffer
    EXPECT_EQ(len, 10);
    EXPECT_EQ(SC_GetInfo(&iface, 1, 17, buf, 11, &len), 0);
    EXPECT_STREQ(buf, "PostgreSQL");
    EXPECT_EQ(SC_GetInfo(&iface, 1, 17, buf, 10, &len), kErrTruncated);
    EXPECT_STREQ(buf, "PostgreSQ");
}

TEST(ScrollCore, StatementCursorTakesTheConnectionsDefaults) {
    SCS conn{};
    SC_InitCursor(&conn, 0, 0, nullptr, nullptr);
    conn.rowsetSize = 20;
    conn.cursorType = kCursorStatic;
    conn.concurrency = 2;
    SCS stmt;
    std::memset(&stmt, 0x5A, sizeof stmt);
    SC_InitCursorFromConn(&stmt, 7, 8, nullptr, nullptr, &conn);
    EXPECT_EQ(stmt.rowsetSize, 20);
    EXPECT_EQ(stmt.cursorType, kCursorStatic);
    EXPECT_EQ(stmt.concurrency, 2);
    EXPECT_EQ(stmt.position, 0);
    EXPECT_EQ(stmt.rowset, nullptr);
    EXPECT_EQ(stmt.fetchDirections, 0u);
    EXPECT_EQ(stmt.backendStmt, 7u);
}

// 4. How a rowset is split into key-list selects; a page of no rows is an error,
//    never a division by zero.
TEST(CursorState, PageCounts) {
    static const struct {
        int32_t rowset, keys, maxParams;
        uint16_t ownParams;
        int rc;
        int32_t pages, last, pageRows;
    } kCases[] = {
        {600, 1, 255, 0, 0, 3, 90, 255},
        {10, 1, 255, 0, 0, 1, 10, 10},
        {300, 2, 255, 0, 0, 3, 46, 127},
        {255, 1, 255, 0, 0, 1, 255, 255},
        {10, 3, 255, 254, kErrGeneral, 0, 0, 0},
        {10, 1, 255, 255, kErrGeneral, 0, 0, 0},
        {10, 0, 255, 0, kErrGeneral, 0, 0, 0},
        {10, 1, 0, 0, kErrGeneral, 0, 0, 0},
    };
    for (const auto &c : kCases) {
        SCS scs{};
        scs.rowsetSize = c.rowset;
        scs.maxParams = c.maxParams;
        scs.paramDescCount = c.ownParams;
        int32_t pages = 0, last = 0, rows = 0;
        EXPECT_EQ(scs_p_PageCounts(&scs, c.keys, &pages, &last, &rows), c.rc) << c.rowset;
        EXPECT_EQ(pages, c.pages) << c.rowset;
        EXPECT_EQ(last, c.last) << c.rowset;
        EXPECT_EQ(rows, c.pageRows) << c.rowset;
    }
}

}  // namespace

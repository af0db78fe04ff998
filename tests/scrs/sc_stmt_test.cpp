// The statement wrappers over a fake base table: forward-only pass-through, static
// cursors served from the static result set, the fall-back of cursors that need a
// keyset, close and more results, and the scroll fetch slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/rowset.h"
#include "scrs/sc_layer.h"
#include "scrs/ss.h"
#include "support/fake_cursor_base.h"
#include "util/error_code.h"
#include "util/msg_list.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

int32_t IdAt(const RowBuffer *rows, uint32_t r) {
    int32_t v = 0;
    std::memcpy(&v, RowBufferCell(&rows->columns[0], r), 4);
    return v;
}

class CursorStmtTest : public FakeCursorStmtTest {
protected:
    // Prepare and execute with the given cursor type over `rows` rows.
    int Open(int32_t type, int32_t rows, int32_t concurrency = kConcurReadOnly) {
        FakeBase().rows = rows;
        scs_->cursorType = type;
        scs_->concurrency = concurrency;
        int rc = Ops()->DRV_Prepare(stmt_, "select id, t from t");
        if (rc != 0) return rc;
        return Ops()->DRV_Execute(stmt_);
    }
    int Scroll(int32_t target, Rowset **rs, uint32_t *fetched) {
        int32_t count = 0;
        return Ops()->DRV_FetchScroll(stmt_, rs, target, fetched, &count, kFetchAbsolute);
    }
};

// 1. A forward-only cursor passes every fetch through with the caller's block size
//    and keeps nothing: the static result set stays empty whatever the row count.
TEST_F(CursorStmtTest, ForwardOnlyFetchesPassStraightThrough) {
    ASSERT_EQ(Open(kCursorForwardOnly, 1000), 0);
    RowBuffer block{};
    int64_t total = 0;
    for (;;) {
        ASSERT_EQ(Ops()->DRV_Fetch(stmt_, 50, &block), 0);
        if (block.row_count == 0) break;
        EXPECT_EQ(IdAt(&block, 0), total + 1);
        total += block.row_count;
        EXPECT_EQ(scs_->staticSet->rows->row_count, 0);
        RowBufferClear(&block);
    }
    RowBufferClear(&block);
    EXPECT_EQ(total, 1000);
    for (uint16_t n : FakeBase().fetchSizes) EXPECT_EQ(n, 50);
    EXPECT_EQ(scs_->staticSet->cache.state, kDscClosed);
    EXPECT_EQ(std::count(FakeBase().calls.begin(), FakeBase().calls.end(), "CloseCursor"), 0);
}

// 2. A static cursor reads its result once at execute (the back-end's result is then
//    closed) and serves every scroll from the static result set.
TEST_F(CursorStmtTest, StaticCursorScrollsWithoutReReadingTheBackEnd) {
    scs_->rowsetSize = 10;
    ASSERT_EQ(Open(kCursorStatic, 100), 0);
    EXPECT_EQ(FakeBase().rowsServed, 100);
    EXPECT_EQ(std::count(FakeBase().calls.begin(), FakeBase().calls.end(), "CloseCursor"), 1);
    EXPECT_EQ(scs_->rowCount, 100);
    const size_t fetches = FakeBase().fetchSizes.size();
    for (int32_t target : {91, 1, 50, 96, 11}) {
        Rowset *rs = nullptr;
        uint32_t fetched = 0;
        ASSERT_EQ(Scroll(target, &rs, &fetched), 0) << target;
        EXPECT_EQ(fetched, target == 96 ? 5u : 10u);
        EXPECT_EQ(IdAt(rs->rows, 0), target);
        EXPECT_EQ(rs->statuses[0], kRowSuccess);
        EXPECT_EQ(rs->statuses[9], target == 96 ? kRowNoRow : kRowSuccess);
        RowsetFree(&rs);
    }
    EXPECT_EQ(FakeBase().fetchSizes.size(), fetches);
    Rowset *rs = nullptr;
    uint32_t fetched = 0;
    EXPECT_EQ(Scroll(101, &rs, &fetched), kErrBeyondEnd);
    EXPECT_EQ(rs, nullptr);
    // 0 and below count from the end, as LAST and ABSOLUTE from the end send them
    // while the statement does not know the row count.
    ASSERT_EQ(Scroll(0, &rs, &fetched), 0);
    EXPECT_EQ(IdAt(rs->rows, 0), 91);
    RowsetFree(&rs);
    ASSERT_EQ(Scroll(-3, &rs, &fetched), 0);
    EXPECT_EQ(IdAt(rs->rows, 0), 98);
    EXPECT_EQ(fetched, 3u);
    RowsetFree(&rs);
    EXPECT_EQ(Scroll(-111, &rs, &fetched), kErrBeforeStart);
    EXPECT_EQ(rs, nullptr);
    // Row count through the layer's information slot.
    int32_t count = 0;
    uint16_t len = 0;
    ASSERT_EQ(Ops()->DRV_GetInfo(stmt_, 0x32010000, &count, 4, &len), 0);
    EXPECT_EQ(count, 100);
}

// 3. Plain fetches of a static cursor read the static set in order; a fetch of 0 rows
//    goes to the back-end unchanged.
TEST_F(CursorStmtTest, StaticFetchReadsTheSetInOrder) {
    ASSERT_EQ(Open(kCursorStatic, 120), 0);
    std::vector<int32_t> sizes;
    RowBuffer *block = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
    std::memset(block, 0, sizeof *block);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Ops()->DRV_Fetch(stmt_, 50, block), 0);
        sizes.push_back(block->row_count);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{50, 50, 20, 0}));
    const size_t before = FakeBase().fetchSizes.size();
    ASSERT_EQ(Ops()->DRV_Fetch(stmt_, 0, block), 0);
    EXPECT_EQ(FakeBase().fetchSizes.size(), before + 1);
    RowBufferFree(block);
}

// 4. Keyset-driven and dynamic cursors over a SELECT the analyser does not read become
//    static read-only at prepare (the statement layer reports 01S02 from the changed
//    type) and still deliver every row; the next prepare restores them first.
TEST_F(CursorStmtTest, KeysetAndDynamicCursorsFallBackToStaticReadOnly) {
    for (int32_t type : {kCursorKeyset, kCursorDynamic}) {
        scs_->cursorType = type;
        scs_->concurrency = 2;
        FakeBase().rows = 30;
        ASSERT_EQ(Ops()->DRV_Prepare(stmt_, "select id, t from t limit 100"), 0);
        EXPECT_EQ(scs_->cursorType, kCursorStatic);
        EXPECT_EQ(scs_->concurrency, kConcurReadOnly);
        EXPECT_TRUE(scs_->flags & SCS_TYPE_CHANGED);
        EXPECT_EQ(scs_->requestedCursorType, type);
        ASSERT_EQ(Ops()->DRV_Execute(stmt_), 0);
        Rowset *rs = nullptr;
        uint32_t fetched = 0;
        ASSERT_EQ(Scroll(21, &rs, &fetched), 0);
        EXPECT_EQ(fetched, 1u);  // rowset size 1
        EXPECT_EQ(IdAt(rs->rows, 0), 21);
        RowsetFree(&rs);
        // The next prepare starts from what was asked for, then falls back again.
        ASSERT_EQ(Ops()->DRV_Prepare(stmt_, "select id, t from t limit 100"), 0);
        EXPECT_EQ(scs_->requestedCursorType, type);
        EXPECT_EQ(scs_->cursorType, kCursorStatic);
        scs_->flags &= static_cast<uint16_t>(~SCS_TYPE_CHANGED);
    }
}

// A back-end without the statement option slot still gets its fall-back (the layer
// writes its own record); one that refuses the static cursor fails the prepare.
TEST_F(CursorStmtTest, FallBackWithoutAnOptionSlotAndWhenRefused) {
    FakeBase().setOptionResult = kErrNotSupported;
    scs_->cursorType = kCursorKeyset;
    ASSERT_EQ(Ops()->DRV_Prepare(stmt_, "select id from t limit 100"), 0);
    EXPECT_EQ(scs_->cursorType, kCursorStatic);
    FakeBase().cacheAllResults = 1;
    BeHandle other = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &other), 0);
    EXPECT_EQ(FakeBaseCursor(other)->cursorType, kCursorStatic);
    Ops()->DRV_FreeStmt(other);
    FakeBase().setOptionResult = kErrGeneral;
    scs_->flags &= static_cast<uint16_t>(~SCS_TYPE_CHANGED);
    scs_->cursorType = kCursorDynamic;
    EXPECT_EQ(Ops()->DRV_Prepare(stmt_, "select id from t limit 100"), kErrNotCapable);
}

// A static result that cannot be kept in its files (a full disk) fails the execute
// with the system's reason on the statement's list, handed over as the driver's own
// error, not the server's.
TEST_F(CursorStmtTest, FullDiskFailsTheExecuteWithTheSystemsReason) {
    TEST_DscFailWrites(0, ENOSPC);
    EXPECT_EQ(Open(kCursorStatic, 6000), kErrGeneral);
    TEST_DscFailWrites(-1, 0);
    auto *rec = static_cast<PgStmtRec *>(HandleTableLookup(PgStmtTable(), stmt_));
    ASSERT_NE(rec->errors.head, nullptr);
    EXPECT_NE(std::strstr(rec->errors.head->text, std::strerror(ENOSPC)), nullptr)
        << rec->errors.head->text;
    EXPECT_STREQ(rec->errors.head->sqlstate, "S1000");
    MessageList messages{};
    ASSERT_EQ(PgErrListTakeMessages(&rec->errors, &messages), kErrNone);
    ASSERT_EQ(messages.count, 1u);
    EXPECT_EQ(std::string(messages.texts[0]).rfind("[Driver]Could not keep the cursor's rows in a temporary file: ", 0), 0u)
        << messages.texts[0];
    MessageListFree(&messages);
    EXPECT_EQ(scs_->staticSet->cache.dataFile, nullptr);
    EXPECT_FALSE(scs_->flags & SCS_STATIC_FILLED);
}

TEST_F(CursorStmtTest, ExecuteWithoutPrepareIsASequenceError) {
    EXPECT_EQ(Ops()->DRV_Execute(stmt_), kErrSequence);
}

// 5. Close drops the static rows and asks for a new prepare before the next execute,
//    which re-sends the kept parameter rows and descriptions.
TEST_F(CursorStmtTest, CloseThenExecuteRepreparesWithTheKeptParameters) {
    scs_->cursorType = kCursorStatic;
    FakeBase().rows = 5;
    ASSERT_EQ(Ops()->DRV_Prepare(stmt_, "select id, t from t where id > ?"), 0);
    RowBuffer *params = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
    std::memset(params, 0, sizeof *params);
    ASSERT_EQ(Ops()->DRV_SetParams(stmt_, params), 0);
    ParamTypeDesc desc{4, 4, 10, 0, 1};
    ASSERT_EQ(Ops()->DRV_SetParamDescs(stmt_, 1, &desc), 0);
    ASSERT_EQ(Ops()->DRV_Execute(stmt_), 0);
    ASSERT_EQ(Ops()->DRV_CloseCursor(stmt_), 0);
    EXPECT_TRUE(scs_->flags & SCS_REPREPARE);
    EXPECT_FALSE(scs_->flags & (SCS_OPEN | SCS_STATIC_FILLED));
    EXPECT_EQ(scs_->staticSet->rows->row_count, 0);
    FakeBase().calls.clear();
    ASSERT_EQ(Ops()->DRV_Execute(stmt_), 0);
    const std::vector<std::string> want = {"Prepare", "SetParams", "SetParamDescs", "Execute"};
    ASSERT_GE(FakeBase().calls.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(FakeBase().calls.begin(), FakeBase().calls.begin() + 4), want);
    EXPECT_EQ(FakeBase().lastPrepared, "select id, t from t where id > ?");
}

// A read-only static cursor forwards like a forward-only one, also once its set is
// filled (the further results of a batch stay on the back-end); a cursor that
// updates does not.  Every one forgets its position and its set.
TEST_F(CursorStmtTest, MoreResultsForwardsOnlyForCursorsThatMay) {
    auto forwarded = [] {
        return std::count(FakeBase().calls.begin(), FakeBase().calls.end(), "MoreResults");
    };
    ASSERT_EQ(Open(kCursorStatic, 10), 0);
    ASSERT_TRUE(scs_->flags & SCS_STATIC_FILLED);
    Ops()->DRV_MoreResults(stmt_);
    EXPECT_EQ(scs_->position, kPosBeforeFirst);
    EXPECT_FALSE(scs_->flags & SCS_STATIC_FILLED);
    EXPECT_EQ(forwarded(), 1);
    ASSERT_EQ(Open(kCursorStatic, 10), 0);
    scs_->concurrency = kConcurLock;
    EXPECT_EQ(Ops()->DRV_MoreResults(stmt_), kErrNoMoreResults);
    EXPECT_EQ(forwarded(), 1);
    ASSERT_EQ(Open(kCursorForwardOnly, 10), 0);
    Ops()->DRV_MoreResults(stmt_);
    EXPECT_EQ(forwarded(), 2);
}

// 6. A failing scroll fetch leaves no rowset behind; closed cursors and the cursor
//    types this layer cannot fetch are refused.
TEST_F(CursorStmtTest, ScrollFetchFailuresLeaveNoRowset) {
    scs_->rowsetSize = 10;
    ASSERT_EQ(Open(kCursorStatic, 50), 0);
    Ops()->DRV_CloseCursor(stmt_);
    FakeBase().fetchFailAt = static_cast<int>(FakeBase().fetchSizes.size());
    Rowset *rs = reinterpret_cast<Rowset *>(0x1);
    uint32_t fetched = 9;
    EXPECT_EQ(Scroll(1, &rs, &fetched), kErrGeneral);  // refilling fails in the fake
    EXPECT_EQ(rs, nullptr);
    EXPECT_EQ(fetched, 0u);
    scs_->cursorType = kCursorKeyset;
    EXPECT_EQ(Scroll(1, &rs, &fetched), kErrCursorState);
    int32_t count = 0;
    EXPECT_EQ(Ops()->DRV_FetchScroll(stmt_, nullptr, 1, &fetched, &count, 1), kErrArgumentValue);
}

TEST_F(CursorStmtTest, ForwardOnlyScrollFetchGivesRowsetsOfTheRowsetSize) {
    scs_->rowsetSize = 4;
    ASSERT_EQ(Open(kCursorForwardOnly, 6), 0);
    Rowset *rs = nullptr;
    uint32_t fetched = 0;
    int32_t count = 0;
    ASSERT_EQ(Ops()->DRV_ExtendedFetch(stmt_, &rs, 0, &fetched, &count), 0);
    EXPECT_EQ(fetched, 4u);
    RowsetFree(&rs);
    ASSERT_EQ(Ops()->DRV_ExtendedFetch(stmt_, &rs, 0, &fetched, &count), 0);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(rs->statuses[1], kRowSuccess);
    EXPECT_EQ(rs->statuses[2], kRowNoRow);
    RowsetFree(&rs);
    EXPECT_EQ(Ops()->DRV_ExtendedFetch(stmt_, &rs, 0, &fetched, &count), kErrNoDataFound);
    RowsetFree(&rs);
}

TEST_F(CursorStmtTest, PositionedOperations) {
    EXPECT_EQ(Ops()->DRV_SetPos(stmt_, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, 0),
              kErrCursorState);
    scs_->rowsetSize = 5;
    ASSERT_EQ(Open(kCursorStatic, 20), 0);
    int16_t *statuses = reinterpret_cast<int16_t *>(0x1);
    int32_t n = 5;
    EXPECT_EQ(Ops()->DRV_SetPos(stmt_, 3, 0, 0, &statuses, &n, nullptr, nullptr, 0), 0);
    EXPECT_EQ(scs_->position, 3);
    EXPECT_EQ(statuses, nullptr);
    EXPECT_EQ(Ops()->DRV_SetPos(stmt_, 30, 0, 0, nullptr, nullptr, nullptr, nullptr, 0), kErrRowValue);
    // Refresh is the call layer's own (from the rowset it holds); a change needs a place
    // for its statuses.
    EXPECT_EQ(Ops()->DRV_SetPos(stmt_, 3, 1, 0, &statuses, &n, nullptr, nullptr, 0), kErrNotCapable);
    EXPECT_EQ(Ops()->DRV_SetPos(stmt_, 3, 2, 0, nullptr, nullptr, nullptr, nullptr, 0),
              kErrArgumentValue);
}

// 7. Lock concurrency locks rows with " FOR UPDATE", except a SELECT DISTINCT, which
//    the server refuses to lock.
TEST(CursorText, ForUpdateNeverFollowsSelectDistinct) {
    static const struct {
        const char *text;
        int32_t concurrency;
        uint32_t noForUpdate;
        const char *want;
    } kCases[] = {
        {"select a from t", 2, 0, "select a from t FOR UPDATE"},
        {"select a from t", 1, 0, "select a from t"},
        {"select a from t", 2, 1, "select a from t"},
        {"SELECT DISTINCT a FROM t", 2, 0, "SELECT DISTINCT a FROM t"},
        {"  select\n distinct on (a) a, b from t", 2, 0, "  select\n distinct on (a) a, b from t"},
        {"select distinctive from t", 2, 0, "select distinctive from t FOR UPDATE"},
    };
    for (const auto &c : kCases) {
        char *out = scs_p_LockingText(c.text, c.concurrency, c.noForUpdate);
        EXPECT_STREQ(out, c.want);
        s_free(out);
    }
}

}  // namespace

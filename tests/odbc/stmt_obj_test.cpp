// The statement object: allocation from the connection's defaults, parameter records
// and their growth, column bindings, the description caches (result columns with
// attributes, parameters, the bookmark column), the counts and the paramset size.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/descriptors/desc_write.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

class StmtTest : public ConnectedStmtTest {
protected:

    // A parameter record of number n with the given SQL type.
    static ParamRec Param(uint16_t n, int16_t sqlType = SQL_INTEGER) {
        ParamRec rec{};
        rec.number = n;
        rec.cType = SQL_C_SLONG;
        rec.sqlType = sqlType;
        rec.columnSize = 10;
        rec.paramType = SQL_PARAM_INPUT;
        return rec;
    }

    std::vector<uint16_t> BoundColumns() const {
        std::vector<uint16_t> out;
        for (const Binding *b = stmt_->bindings; b != nullptr; b = b->next) out.push_back(b->column);
        return out;
    }

    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        while (char *text = StmtPopError(stmt_, nullptr)) {
            out.emplace_back(text);
            s_free(text);
        }
        return out;
    }

};

// 1. A new statement takes the connection's defaults and cursor settings, and gets
//    four implicit descriptors, the application ones current.
TEST_F(StmtTest, AllocationTakesTheConnectionsDefaults) {
    ConnObj *conn = h_.conn();
    conn->maxLength = 1u << 20;
    conn->maxRows = (uint64_t{1} << 33) + 7;
    conn->queryTimeout = 30;
    conn->bindType = 24;
    conn->noScan = 1;
    conn->asyncEnable = 1;
    conn->cursorDefaults.rowsetSize = 20;
    conn->cursorDefaults.cursorType = 3;
    conn->cursorDefaults.useBookmarks = 1;
    StmtObj *s = StmtOf(h_.NewStmt());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, 2u);
    EXPECT_EQ(s->state, kStmtIdle);
    EXPECT_EQ(s->maxLength, uint64_t{1} << 20);
    EXPECT_EQ(s->maxRows, (uint64_t{1} << 33) + 7);
    EXPECT_EQ(s->queryTimeout, 30u);
    EXPECT_EQ(s->columnBindType, 24);
    EXPECT_EQ(s->noScan, 1);
    EXPECT_EQ(s->asyncEnable, 1u);
    EXPECT_EQ(s->paramsetSize, 1u);
    EXPECT_NE(s->flags & kStmtNeedBind, 0);  // the fake declares cn_needbind
    EXPECT_EQ(s->cursor.rowsetSize, 20);
    EXPECT_EQ(s->cursor.cursorType, 3);
    EXPECT_EQ(s->cursor.useBookmarks, 1);
    EXPECT_EQ(s->cursor.rowCount, -1);
    EXPECT_EQ(s->cursor.rowset, nullptr);
    EXPECT_EQ(s->cursor.stmt, s);
    EXPECT_EQ(s->cursor.backendStmt, s->backendStmt);
    EXPECT_EQ(s->backend, &conn->backendIface);
    EXPECT_EQ(conn->firstStmt, s);
    EXPECT_EQ(s->next, stmt_);

    const struct {
        DescObj *desc;
        int16_t type;
    } kDescs[] = {{s->implicitArd, kDescTypeArd}, {s->implicitApd, kDescTypeApd},
                  {s->ird, kDescTypeIrd}, {s->ipd, kDescTypeIpd}};
    for (const auto &d : kDescs) {
        ASSERT_NE(d.desc, nullptr);
        EXPECT_EQ(d.desc->descType, d.type);
        EXPECT_EQ(d.desc->allocType, kDescAllocAuto);
        EXPECT_EQ(d.desc->ownerStmt, s);
        EXPECT_EQ(d.desc->arraySize, 1);
        EXPECT_EQ(DescOf(HandleToApp(static_cast<Handle>(d.desc->handle))), d.desc);
    }
    EXPECT_EQ(s->ard, s->implicitArd);
    EXPECT_EQ(s->apd, s->implicitApd);
}

// 2. Parameter numbers run from 1 to 1024; the array grows ten records at a time and
//    never beyond 1024.
TEST_F(StmtTest, ParameterNumbers) {
    const struct {
        uint16_t number;
        SQLRETURN rc;
        uint16_t capacity;
    } kCases[] = {{0, SQL_ERROR, 0},      {1, SQL_SUCCESS, 10},   {11, SQL_SUCCESS, 20},
                  {1020, SQL_SUCCESS, 1024}, {1024, SQL_SUCCESS, 1024}, {1025, SQL_ERROR, 1024}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.number);
        CallSetError(stmt_, 0);
        const ParamRec rec = Param(c.number);
        EXPECT_EQ(StmtSetParamRec(stmt_, &rec), c.rc);
        EXPECT_EQ(stmt_->errorCode, c.rc == SQL_SUCCESS ? 0 : kErrParamNumber);
        EXPECT_EQ(stmt_->paramRecCount, c.capacity);
    }
    ASSERT_NE(StmtGetParamRec(1024, stmt_), nullptr);
    EXPECT_EQ(StmtGetParamRec(1024, stmt_)->number, 1024);
    EXPECT_EQ(StmtGetParamRec(1, stmt_)->number, 1);   // kept across growth
    EXPECT_EQ(StmtGetParamRec(2, stmt_)->number, 0);   // never bound
    EXPECT_EQ(StmtGetParamRec(0, stmt_), nullptr);
    EXPECT_EQ(StmtGetParamRec(1025, stmt_), nullptr);
}

// 3. Rebinding with the same types keeps "parameter types sent"; any change clears it.
TEST_F(StmtTest, ParameterTypeChangesClearTheSentFlag) {
    const ParamRec first = Param(1);
    ASSERT_EQ(StmtSetParamRec(stmt_, &first), SQL_SUCCESS);
    stmt_->flags |= kStmtParamTypesSent;
    ASSERT_EQ(StmtSetParamRec(stmt_, &first), SQL_SUCCESS);
    EXPECT_NE(stmt_->flags & kStmtParamTypesSent, 0);

    ParamRec changes[5] = {first, first, first, first, first};
    changes[0].sqlType = SQL_VARCHAR;
    changes[1].cType = SQL_C_CHAR;
    changes[2].columnSize = 11;
    changes[3].decimalDigits = 2;
    changes[4].paramType = SQL_PARAM_OUTPUT;
    for (const ParamRec &rec : changes) {
        stmt_->flags |= kStmtParamTypesSent;
        ASSERT_EQ(StmtSetParamRec(stmt_, &rec), SQL_SUCCESS);
        EXPECT_EQ(stmt_->flags & kStmtParamTypesSent, 0);
    }
}

// 4. Data-at-execution slots follow the paramset size and are freed with the record.
TEST_F(StmtTest, ParameterSlots) {
    for (uint16_t n : {1, 3}) {
        const ParamRec rec = Param(n);
        ASSERT_EQ(StmtSetParamRec(stmt_, &rec), SQL_SUCCESS);
    }
    stmt_->paramsetSize = 3;
    ASSERT_EQ(StmtAllocParamArrays(stmt_), 0);
    ParamRec *rec = StmtGetParamRec(3, stmt_);
    EXPECT_EQ(rec->slotCount, 3u);
    ASSERT_NE(rec->daeValues, nullptr);
    rec->daeValues[1] = std::malloc(16);  // as SQLPutData leaves a piece
    rec->daeLengths[1] = 16;
    // Rebinding the record releases its slots; so does resetting the parameters.
    const ParamRec again = Param(3);
    ASSERT_EQ(StmtSetParamRec(stmt_, &again), SQL_SUCCESS);
    EXPECT_EQ(StmtGetParamRec(3, stmt_)->daeValues, nullptr);
    ASSERT_EQ(StmtAllocParamArrays(stmt_), 0);
    StmtGetParamRec(1, stmt_)->daeValues[2] = std::malloc(8);
    StmtFreeParams(stmt_);
    EXPECT_EQ(stmt_->paramRecs, nullptr);
    EXPECT_EQ(stmt_->paramTypes, nullptr);
}

// 5. Column bindings keep the order of first binding; rebinding replaces in place,
//    a null data pointer unbinds.
TEST_F(StmtTest, BindingOrder) {
    char buf[3][8];
    SQLLEN len = 0;
    for (uint16_t col : {3, 1, 2}) {
        Binding b{};
        b.column = col;
        b.data = buf[col - 1];
        b.bufferLength = 8;
        b.lengthPtr = b.indicatorPtr = &len;
        ASSERT_EQ(StmtSetBinding(stmt_, &b), SQL_SUCCESS);
    }
    Binding rebind{};
    rebind.column = 1;
    rebind.data = buf[2];
    rebind.bufferLength = 4;
    ASSERT_EQ(StmtSetBinding(stmt_, &rebind), SQL_SUCCESS);
    EXPECT_EQ(BoundColumns(), (std::vector<uint16_t>{3, 1, 2}));
    EXPECT_EQ(StmtFindBinding(1, stmt_)->data, buf[2]);
    EXPECT_EQ(StmtFindBinding(1, stmt_)->bufferLength, 4);
    EXPECT_EQ(StmtFindBinding(4, stmt_), nullptr);

    ASSERT_EQ(AllocRowsetArrays(stmt_, 5), 0);
    EXPECT_EQ(StmtFindBinding(2, stmt_)->slotCount, 5u);
    StmtFindBinding(2, stmt_)->daeValues[4] = std::malloc(4);

    Binding drop{};
    drop.column = 2;
    EXPECT_EQ(StmtDropBinding(stmt_, &drop), 0);
    EXPECT_EQ(BoundColumns(), (std::vector<uint16_t>{3, 1}));
    EXPECT_EQ(StmtDropBinding(stmt_, &drop), 0);  // nothing bound: nothing happens
}

// 6. Counts need a result or a prepared statement (S1010).  Result columns named like
//    the back-end's procedure-call parameters are described but not counted; a column
//    alias that only begins like one is an ordinary column.
TEST_F(StmtTest, ResultColumnCount) {
    SQLSMALLINT count = -1;
    EXPECT_EQ(StmtNumResultCols(stmt_, &count), kErrSequence);
    EXPECT_EQ(StmtNumParams(stmt_, &count), kErrSequence);

    Fake().resultColumns = {{"a"}, {"*I"}, {"*Id"}, {"*O"}, {"*B"}, {"*U"}, {"*x"}, {"*"}};
    stmt_->state = kStmtActive;
    EXPECT_EQ(StmtNumResultCols(stmt_, nullptr), 0);
    EXPECT_EQ(StmtNumResultCols(stmt_, &count), 0);
    EXPECT_EQ(count, 4);  // a, *Id, *x, *
    EXPECT_EQ(stmt_->resultColCount, 8);
    EXPECT_STREQ(StmtGetColDesc(stmt_, 2)->name, "*I");

    Fake().resultColumns.clear();
    StmtFreeResultDescs(stmt_);
    EXPECT_EQ(StmtNumResultCols(stmt_, &count), 0);
    EXPECT_EQ(count, 0);
}

// 7. Descriptions are asked for once and cached until freed.  With back-end capability
//    0x400 the column attributes are asked for only when one is wanted, once per
//    result: closing drops them, and the next wanted attribute asks again.
TEST_F(StmtTest, DescriptionCache) {
    Fake().resultColumns = {{"id", SQL_INTEGER}, {"name", SQL_VARCHAR}};
    Fake().columnAttrs = {{0, SQL_DESC_UPDATABLE, 2, std::nullopt},
                          {2, SQL_DESC_TYPE_NAME, 0, std::string("varchar")}};
    stmt_->state = kStmtActive;
    Fake().calls.clear();
    ColumnDesc *cols = StmtDescribeCols(stmt_);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(StmtDescribeCols(stmt_), cols);
    EXPECT_EQ(Fake().calls, std::vector<std::string>{"DescribeCols"});
    EXPECT_EQ(stmt_->resultColCount, 2);
    EXPECT_EQ(stmt_->colAttrs, nullptr);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(StmtLoadColAttrs(stmt_), 0);
    EXPECT_EQ(Fake().calls, (std::vector<std::string>{"DescribeCols", "DescribeColAttrs"}));
    EXPECT_EQ(StmtDescribeCols(stmt_), cols);  // the list's own descriptions are dropped
    ASSERT_NE(stmt_->colAttrs, nullptr);
    const char *typeName = nullptr;
    EXPECT_EQ(ColAttrLookup(stmt_->colAttrs, SQL_DESC_TYPE_NAME, 2, nullptr, &typeName, nullptr), 1);
    EXPECT_STREQ(typeName, "varchar");
    int32_t updatable = 0;
    EXPECT_EQ(ColAttrLookup(stmt_->colAttrs, SQL_DESC_UPDATABLE, 1, &updatable, nullptr, nullptr), 1);
    EXPECT_EQ(updatable, 2);
    StmtClose(stmt_);
    EXPECT_EQ(stmt_->colAttrs, nullptr);
    EXPECT_EQ(stmt_->resultCols, cols);  // descriptions survive closing
    ASSERT_EQ(StmtLoadColAttrs(stmt_), 0);
    EXPECT_NE(stmt_->colAttrs, nullptr);

    StmtFreeResultDescs(stmt_);
    EXPECT_EQ(stmt_->colAttrs, nullptr);
    h_.conn()->capColAttrs = 0;
    Fake().calls.clear();
    ASSERT_NE(StmtDescribeCols(stmt_), nullptr);
    ASSERT_EQ(StmtLoadColAttrs(stmt_), 0);
    EXPECT_EQ(Fake().calls, std::vector<std::string>{"DescribeCols"});
    EXPECT_EQ(stmt_->colAttrs, nullptr);
}

// 8. Rows per block: as many rows as fit in 65535 bytes, at most the connection's
//    block size; a row wider than a block still travels, one row a block.
TEST_F(StmtTest, RowsPerBlock) {
    const struct {
        int32_t size;
        uint32_t fetchSize;
        uint16_t rows;
    } kCases[] = {{4, 60, 60}, {4, 0, 65535 / 6}, {4000, 60, 65535 / 4002}, {70000, 60, 1}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.size);
        StmtFreeResultDescs(stmt_);
        Fake().resultColumns = {{"c", SQL_CHAR, kStoreChar, c.size}};
        h_.conn()->cn_fetchSize = c.fetchSize;
        ASSERT_NE(StmtDescribeCols(stmt_), nullptr);
        EXPECT_EQ(stmt_->rowsPerBlock, c.rows);
    }
}

// 9. A description the back-end refuses: its code on the statement with the
//    statement's and the connection's back-end messages.
TEST_F(StmtTest, DescriptionFailureCollectsMessages) {
    Fake().describeResult = kErrSyntax;
    Fake().messages[stmt_->backendStmt] = {"stmt says no"};
    Fake().messages[kFakeConnHandle] = {"conn says why"};
    EXPECT_EQ(StmtDescribeCols(stmt_), nullptr);
    EXPECT_EQ(stmt_->errorCode, kErrSyntax);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"stmt says no", "conn says why"}));
    stmt_->state = kStmtActive;
    SQLSMALLINT count = 0;
    EXPECT_EQ(StmtNumResultCols(stmt_, &count), kErrSyntax);
}

// 10. Column numbers: 1 to the count, 0 only with bookmarks on.  The bookmark column has
//    one owner, the statement: asking again gives the same record, and it is freed
//    once, with the descriptions.
TEST_F(StmtTest, ColumnNumbersAndTheBookmarkColumn) {
    Fake().resultColumns = {{"a"}};
    stmt_->state = kStmtActive;
    EXPECT_EQ(StmtGetColDesc(stmt_, 2), nullptr);
    EXPECT_EQ(stmt_->errorCode, kErrColumnNumber);
    CallSetError(stmt_, 0);
    EXPECT_EQ(StmtGetColDesc(stmt_, 0), nullptr);
    EXPECT_EQ(stmt_->errorCode, kErrColumnNumber);

    stmt_->cursor.useBookmarks = 1;
    ColumnDesc *bookmark = StmtGetColDesc(stmt_, 0);
    ASSERT_NE(bookmark, nullptr);
    EXPECT_STREQ(bookmark->name, "BOOKMARK");
    EXPECT_EQ(bookmark->sql_type, 1);
    EXPECT_EQ(bookmark->column_size, 8);
    EXPECT_EQ(bookmark->display_size, 8);
    EXPECT_EQ(bookmark->storage_size, 8);
    EXPECT_EQ(bookmark->decimal_digits, 0);
    EXPECT_EQ(bookmark->nullable_updatable & kColumnNullableMask, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StmtGetColDesc(stmt_, 0), bookmark);
    StmtFreeResultDescs(stmt_);
    EXPECT_EQ(stmt_->bookmarkCol, nullptr);
    EXPECT_NE(StmtGetColDesc(stmt_, 0), nullptr);  // made again, freed with the statement
}

// 11. Parameter descriptions: number checked first; the back-end's real descriptions
//     loaded once for a prepared statement without a result; a number beyond what the
//     reload brought is refused rather than read past the array.
TEST_F(StmtTest, ParameterDescriptions) {
    Fake().paramNames = {"", ""};
    uint16_t count = 0;
    ColumnDesc *defaults = nullptr;
    ASSERT_EQ(FakeBackendOps()->DRV_DescribeParams(stmt_->backendStmt, &count, &defaults), 0);
    stmt_->paramDescCount = count;
    stmt_->paramDescs = defaults;
    stmt_->flags |= kStmtPrepared;

    EXPECT_EQ(StmtGetParamDesc(stmt_, 0), nullptr);
    EXPECT_EQ(stmt_->errorCode, kErrParamNumber);
    EXPECT_EQ(StmtGetParamDesc(stmt_, 3), nullptr);

    Fake().paramNames = {"*O"};
    Fake().calls.clear();
    Fake().setOptions.clear();
    CallSetError(stmt_, 0);
    EXPECT_EQ(StmtGetParamDesc(stmt_, 2), nullptr);
    EXPECT_EQ(stmt_->errorCode, kErrParamNumber);
    ASSERT_EQ(Fake().setOptions.size(), 1u);
    EXPECT_EQ(Fake().setOptions[0], (std::pair<uint32_t, int32_t>{kPropDescribeParams, 1}));
    ColumnDesc *p1 = StmtGetParamDesc(stmt_, 1);
    ASSERT_NE(p1, nullptr);
    EXPECT_STREQ(p1->name, "*O");
    EXPECT_EQ(Fake().calls, (std::vector<std::string>{"SetOption", "DescribeParams"}));

    stmt_->state = kStmtActive;
    SQLSMALLINT n = 0;
    EXPECT_EQ(StmtNumParams(stmt_, &n), 0);
    EXPECT_EQ(n, 1);
}

// 12. The paramset size needs cn_hasParamOp for anything but 1; it is kept in full.
TEST_F(StmtTest, ParamsetSize) {
    SQLULEN processed = 0;
    h_.conn()->cn_hasParamOp = 0;
    EXPECT_EQ(StmtSetParamsetSize(stmt_, 1, &processed), 0);
    EXPECT_EQ(StmtSetParamsetSize(stmt_, 5, &processed), kErrNotSupported);
    EXPECT_EQ(stmt_->paramsetSize, 1u);
    EXPECT_EQ(stmt_->paramsProcessed, nullptr);

    h_.conn()->cn_hasParamOp = 1;
    EXPECT_EQ(StmtSetParamsetSize(stmt_, 0, &processed), kErrRowValue);
    const uint64_t big = (uint64_t{1} << 32) + 3;
    EXPECT_EQ(StmtSetParamsetSize(stmt_, big, &processed), 0);
    EXPECT_EQ(stmt_->paramsetSize, big);
    EXPECT_EQ(stmt_->paramsProcessed, &processed);
}

// 13. The row count comes from the back-end statement, sign-extended from a 32-bit
//     answer; a refused property returns the back-end's code.
TEST_F(StmtTest, RowCount) {
    int64_t rows = 0;
    EXPECT_NE(StmtGetRowCount(stmt_, &rows), 0);
    Fake().properties[kPropRowCount] = -1;
    EXPECT_EQ(StmtGetRowCount(stmt_, &rows), 0);
    EXPECT_EQ(rows, -1);
    Fake().properties[kPropRowCount] = 123456;
    EXPECT_EQ(StmtGetRowCount(stmt_, &rows), 0);
    EXPECT_EQ(rows, 123456);
    EXPECT_EQ(StmtGetRowCount(stmt_, nullptr), 0);
}

// 14. The message list: posted in order, popped oldest first.
TEST_F(StmtTest, Messages) {
    StmtPostError(stmt_, "one", 1);
    StmtPostError(stmt_, "two", 2);
    int32_t native = 0;
    char *text = StmtPopError(stmt_, &native);
    EXPECT_STREQ(text, "one");
    EXPECT_EQ(native, 1);
    s_free(text);
    EXPECT_EQ(Messages(), std::vector<std::string>{"two"});
    EXPECT_EQ(StmtPopError(stmt_, nullptr), nullptr);
}

TEST_F(StmtTest, LookupClearsTheErrorCode) {
    CallSetError(stmt_, kErrGeneral);
    EXPECT_EQ(StmtLookup(hstmt_), stmt_);
    EXPECT_EQ(stmt_->errorCode, 0);
    EXPECT_EQ(StmtLookup(h_.hdbc), nullptr);
    EXPECT_EQ(StmtLookup(nullptr), nullptr);
}

}  // namespace

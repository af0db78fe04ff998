// Statement options and attributes over the fake back-end.
//
// 1. An option the back-end negotiates is sent as 0x32030000 + option; its answer
//    decides the result: 75 keeps the back-end's value with 01S02, a refusal fails.
// 2. Every SQLULEN attribute is written at its full 8 bytes.
// 3. Pointers can be cleared: after a null the driver holds no pointer to the
//    application's old buffer.
// 4. A descriptor that cannot become the statement's ARD or APD leaves the
//    diagnostic on the statement, where the application looks.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"

namespace {

// Fill byte for the output buffers: any byte still equal to it was not written, and a small value
// written as 8 bytes, such as 8192, leaves zeros in bytes 4 to 7, which differ from it.
constexpr uint8_t kCanary = 0xA5;

class StmtAttrTest : public ConnectedStmtTest {
protected:
    // Every test runs with the environment's odbcVersion at 3, so the states checked below, such
    // as HY092 and 24000, are the ones the driver reports to ODBC 3 applications.
    void SetUp() override {
        ConnectedStmtTest::SetUp();
        h_.env()->odbcVersion = 3;
    }
    // Yields "" when the statement holds no diagnostic, as the successful option cases expect.
    std::string State() { return FirstState(SQL_HANDLE_STMT, hstmt_); }
};

// One row of the option table: backendResult and backendValue are installed under the property
// 0x32030000 + option before the call, and the other fields are the expected outcome.
struct OptionCase {
    const char *name;
    SQLUSMALLINT option;
    SQLULEN value;
    int backendResult;    // DRV_SetOption's answer
    int32_t backendValue; // what DRV_GetInfo then reads back
    int32_t sent;         // the value the back-end receives; -1 none sent
    SQLRETURN rc;
    const char *state;
    SQLULEN stored;       // SQLGetStmtOption afterwards (not checked for failures)
};

// Example, "max rows changed": 10 is sent as (0x32030001, 10), the back-end answers 75 and reports
// 50, so the call returns SQL_SUCCESS_WITH_INFO with 01S02 and SQLGetStmtOption then reads 50; a
// negative timeout is sent as 0, a rowset size of 0 as 1, and bookmarks send nothing.
const OptionCase kOptionCases[] = {
    {"query timeout", SQL_QUERY_TIMEOUT, 5, 0, 0, 5, SQL_SUCCESS, "", 5},
    {"negative query timeout", SQL_QUERY_TIMEOUT, static_cast<SQLULEN>(-5), 0, 0, 0, SQL_SUCCESS, "", 0},
    {"query timeout not capable", SQL_QUERY_TIMEOUT, 5, 43, 0, 5, SQL_SUCCESS_WITH_INFO, "01S02", 0},
    {"max rows changed", SQL_MAX_ROWS, 10, 75, 50, 10, SQL_SUCCESS_WITH_INFO, "01S02", 50},
    {"max length raised", SQL_MAX_LENGTH, 100, 0, 8192, 8192, SQL_SUCCESS_WITH_INFO, "01S02", 8192},
    {"cursor type changed", SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, 75, SQL_CURSOR_STATIC, 2,
     SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_STATIC},
    {"cursor type refused", SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, 43, 0, 2, SQL_ERROR, "HY092", 0},
    {"concurrency changed", SQL_CONCURRENCY, SQL_CONCUR_ROWVER, 75, SQL_CONCUR_VALUES, 3,
     SQL_SUCCESS_WITH_INFO, "01S02", SQL_CONCUR_VALUES},
    {"rowset size 0", SQL_ROWSET_SIZE, 0, 0, 0, 1, SQL_SUCCESS, "", 1},
    {"bookmarks", SQL_USE_BOOKMARKS, SQL_UB_ON, 0, 0, -1, SQL_SUCCESS, "", 1},
    {"values-columns mode refused", 1050, 3, 21, 0, 3, SQL_ERROR, "HY092", 0},
    {"unknown option", 9999, 1, 0, 0, -1, SQL_ERROR, "HY092", 0},
};

TEST_F(StmtAttrTest, OptionsNegotiatedWithTheBackEnd) {
    for (const OptionCase &c : kOptionCases) {
        SCOPED_TRACE(c.name);
        const uint32_t property = 0x32030000u + c.option;
        // Cleared for each case so the size check counts only the sends of this case's call.
        Fake().setOptions.clear();
        Fake().setOptionResults[property] = c.backendResult;
        Fake().properties[property] = c.backendValue;
        // A case expecting "" right after one that left 01S02 shows each call drops the previous
        // call's diagnostics.
        EXPECT_EQ(SQLSetStmtOption(hstmt_, c.option, c.value), c.rc);
        EXPECT_EQ(State(), c.state);
        if (c.sent >= 0) {
            ASSERT_EQ(Fake().setOptions.size(), 1u);
            EXPECT_EQ(Fake().setOptions[0], std::make_pair(property, c.sent));
        } else {
            EXPECT_TRUE(Fake().setOptions.empty());
        }
        if (c.rc == SQL_ERROR) continue;
        SQLULEN v = 0;
        EXPECT_EQ(SQLGetStmtOption(hstmt_, c.option, &v), SQL_SUCCESS);
        EXPECT_EQ(v, c.stored);
    }
}

// The lengths and counts are SQLULEN: all 8 bytes are written, through both calls.
TEST_F(StmtAttrTest, SqlulenValuesAreWrittenWhole) {
    // Back-end value for option 1 (SQL_MAX_ROWS), which the max-rows case shows is read back from
    // the back-end rather than from the statement.
    Fake().properties[0x32030001] = 7;
    // Set on the statement directly so the getters have known values; 8192 is read back after the
    // loop.
    stmt_->maxLength = 8192;
    stmt_->cursor.keysetSize = 3;
    const SQLINTEGER kAttrs[] = {SQL_ATTR_MAX_LENGTH, SQL_ATTR_MAX_ROWS, SQL_ATTR_KEYSET_SIZE,
                                 SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_PARAMSET_SIZE,
                                 SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CONCURRENCY, SQL_ATTR_QUERY_TIMEOUT,
                                 SQL_ATTR_ROW_BIND_TYPE, SQL_ATTR_CURSOR_SCROLLABLE};
    for (SQLINTEGER attr : kAttrs) {
        SCOPED_TRACE(attr);
        uint8_t buf[16];
        std::memset(buf, kCanary, sizeof buf);
        // A buffer length of 0 leaves the write width to the attribute itself: bytes 4 to 7
        // changed prove an 8-byte write, and byte 8 untouched proves it stopped there.
        EXPECT_EQ(SQLGetStmtAttr(hstmt_, attr, buf, 0, nullptr), SQL_SUCCESS);
        for (int i = 4; i < 8; ++i) EXPECT_NE(buf[i], kCanary) << "byte " << i;
        EXPECT_EQ(buf[8], kCanary);
        std::memset(buf, kCanary, sizeof buf);
        // The check on 0 keeps out SQL_ATTR_CURSOR_SCROLLABLE, whose value is negative and would
        // wrap in the cast to SQLUSMALLINT; only the remaining attributes below 1000, less the
        // three named, are read again through the ODBC 2 call.
        if (attr < 1000 && attr != SQL_ATTR_ROW_ARRAY_SIZE && attr != SQL_ATTR_PARAMSET_SIZE &&
            attr != SQL_ATTR_ROW_BIND_TYPE && attr >= 0) {
            EXPECT_EQ(SQLGetStmtOption(hstmt_, static_cast<SQLUSMALLINT>(attr), buf), SQL_SUCCESS);
            for (int i = 4; i < 8; ++i) EXPECT_NE(buf[i], kCanary) << "option byte " << i;
        }
    }
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_MAX_LENGTH, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 8192u);
}

TEST_F(StmtAttrTest, PointersCanBeCleared) {
    SQLULEN counter = 0;
    SQLUSMALLINT statuses[4];
    // The same counter and status array serve two attributes each, so a pointer left behind by
    // either attribute would still be found by the checks after the loop.
    const struct {
        SQLINTEGER attr;
        SQLPOINTER set;
    } kPointers[] = {
        {SQL_ATTR_ROWS_FETCHED_PTR, &counter},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, &counter},
        {SQL_ATTR_PARAM_STATUS_PTR, statuses},
        {SQL_ATTR_ROW_STATUS_PTR, statuses},
    };
    for (const auto &p : kPointers) {
        SCOPED_TRACE(p.attr);
        SQLPOINTER got = nullptr;
        // SQL_IS_POINTER as the length makes the value itself the pointer to store.
        ASSERT_EQ(SQLSetStmtAttr(hstmt_, p.attr, p.set, SQL_IS_POINTER), SQL_SUCCESS);
        EXPECT_EQ(SQLGetStmtAttr(hstmt_, p.attr, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
        EXPECT_EQ(got, p.set);
        ASSERT_EQ(SQLSetStmtAttr(hstmt_, p.attr, nullptr, SQL_IS_POINTER), SQL_SUCCESS);
        EXPECT_EQ(SQLGetStmtAttr(hstmt_, p.attr, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
        EXPECT_EQ(got, nullptr);
    }
    // Nothing the statement or its descriptors hold still points at them.
    EXPECT_EQ(stmt_->rowsFetched, nullptr);
    // Both the statement field and the IRD field are checked, since either could hold the
    // rows-fetched pointer.
    EXPECT_EQ(stmt_->ird->rowsProcessed, nullptr);
    EXPECT_EQ(stmt_->paramsProcessed, nullptr);
    EXPECT_EQ(stmt_->ipd->rowsProcessed, nullptr);
    EXPECT_EQ(stmt_->ipd->arrayStatus, nullptr);
    EXPECT_EQ(stmt_->ird->arrayStatus, nullptr);
}

TEST_F(StmtAttrTest, RowArraySizeIsTheRowsetSize) {
    // The value is passed in the pointer argument itself; the test then requires the ODBC 2 rowset
    // size and the ARD's array size to both report 10.
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0),
              SQL_SUCCESS);
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_ROWSET_SIZE, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 10u);
    SQLHDESC ard = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    v = 0;
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 10u);
}

// SQL_SCROLLABLE asks for the cursor ODBC gives the sensitivity the statement has:
// static while insensitive (read-only), keyset-driven when sensitive.
TEST_F(StmtAttrTest, ScrollableAsksForTheCursorOfItsSensitivity) {
    // Cleared so the single send counted is the one from the scrollable request; 0x32030006 is
    // 0x32030000 + SQL_CURSOR_TYPE, and 3 is SQL_CURSOR_STATIC.
    Fake().setOptions.clear();
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_CURSOR_SCROLLABLE,
                             reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0),
              SQL_SUCCESS);
    ASSERT_EQ(Fake().setOptions.size(), 1u);
    EXPECT_EQ(Fake().setOptions[0], std::make_pair(0x32030006u, 3));
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetStmtAttr(hstmt_, SQL_ATTR_CURSOR_SCROLLABLE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLULEN>(SQL_SCROLLABLE));
    // The scrollable setting is returned to nonscrollable before the sensitivity is changed, and
    // the sends of these two calls are then discarded.
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_CURSOR_SCROLLABLE,
                             reinterpret_cast<SQLPOINTER>(SQL_NONSCROLLABLE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_CURSOR_SENSITIVITY,
                             reinterpret_cast<SQLPOINTER>(SQL_SENSITIVE), 0),
              SQL_SUCCESS);
    Fake().setOptions.clear();
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_CURSOR_SCROLLABLE,
                             reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0),
              SQL_SUCCESS);
    ASSERT_EQ(Fake().setOptions.size(), 1u);
    // With SQL_SENSITIVE in force the same request sends 1, SQL_CURSOR_KEYSET_DRIVEN.
    EXPECT_EQ(Fake().setOptions[0], std::make_pair(0x32030006u, 1));
}

TEST_F(StmtAttrTest, ErrorsOfTheOdbc3Calls) {
    // Starts at 99 so reading SQL_FALSE proves the getter wrote the value.
    SQLULEN v = 99;
    // SQL_ATTR_METADATA_ID is SQL_FALSE or SQL_TRUE, nothing else (HY024).
    EXPECT_EQ(SQLGetStmtAttr(hstmt_, SQL_ATTR_METADATA_ID, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLULEN>(SQL_FALSE));
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
    EXPECT_EQ(State(), "HY024");
    // The same number 1050 is refused through SQLGetStmtAttr but answered with 1 through
    // SQLGetStmtOption.
    EXPECT_EQ(SQLGetStmtAttr(hstmt_, 1050, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "HY092");
    uint32_t mode = 0;
    EXPECT_EQ(SQLGetStmtOption(hstmt_, 1050, &mode), SQL_SUCCESS);
    EXPECT_EQ(mode, 1u);
    // No result: 24000 (an ODBC 3 state as it stands).
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_GET_BOOKMARK, &mode), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    // A null output pointer is refused before the option's value is looked at.
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_MAX_ROWS, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), "HY009");
    // With a result: no bookmarks without the option; a forward-only cursor's row number.
    stmt_->flags |= kStmtHasResult;
    stmt_->forwardRowNumber = 7;
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_GET_BOOKMARK, &mode), SQL_ERROR);
    EXPECT_EQ(State(), "HY011");
    SQLULEN row = 0;
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_ROW_NUMBER, &row), SQL_SUCCESS);
    EXPECT_EQ(row, 7u);
    stmt_->cursor.cursorType = SQL_CURSOR_STATIC;
    EXPECT_EQ(SQLGetStmtOption(hstmt_, SQL_ROW_NUMBER, &row), SQL_ERROR);  // no current row
    EXPECT_EQ(State(), "24000");
    // Undoes the direct changes made to the statement above.
    stmt_->cursor.cursorType = SQL_CURSOR_FORWARD_ONLY;
    stmt_->flags &= static_cast<uint16_t>(~kStmtHasResult);
}

TEST_F(StmtAttrTest, DescriptorsThatCannotBecomeTheArd) {
    // A second statement on the fixture's connection: its implicit ARD cannot be taken by hstmt_,
    // and the empty state on that descriptor shows the HY017 is posted on the statement only.
    SQLHSTMT other = h_.NewStmt();
    SQLHDESC otherArd = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &otherArd, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, otherArd, 0), SQL_ERROR);
    EXPECT_EQ(State(), "HY017");
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, otherArd), "");

    // A descriptor allocated on a second connection is refused as this statement's APD with HY024.
    SQLHDBC dbc2 = h_.Connect();
    SQLHDESC foreign = h_.NewDesc(dbc2);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_PARAM_DESC, foreign, 0), SQL_ERROR);
    EXPECT_EQ(State(), "HY024");

    // An explicit descriptor allocated without naming dbc2 is accepted, and reading it back
    // reports its length as SQL_IS_POINTER.
    SQLHDESC mine = h_.NewDesc();
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
    SQLHDESC got = nullptr;
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, &got, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(got, mine);
    EXPECT_EQ(length, SQL_IS_POINTER);
    // Its own implicit ARD brings the statement back to it.
    EXPECT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC,
                             reinterpret_cast<SQLPOINTER>(stmt_->implicitArd->handle), 0),
              SQL_SUCCESS);
    // Passing the implicit ARD's own handle makes ard point at implicitArd again rather than at
    // the explicit descriptor.
    EXPECT_EQ(stmt_->ard, stmt_->implicitArd);
}

}  // namespace

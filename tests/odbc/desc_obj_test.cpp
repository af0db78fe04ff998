// The descriptor object: record defaults by descriptor type, the record list, and
// what happens to the statements that use an application descriptor when it or they
// are freed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "odbc/descriptors/desc_write.h"
#include "odbc/dispatch/dispatch.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "support/connected_handles.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

class DescTest : public ConnectedStmtTest {
protected:

    static bool IsZero(const DescRec &rec) {
        DescRec zero{};
        zero.next = rec.next;
        return std::memcmp(&zero, &rec, sizeof rec) == 0;
    }

    // Makes `desc` the statement's current ARD, as setting SQL_ATTR_APP_ROW_DESC does.
    static void UseAsArd(StmtObj *stmt, DescObj *desc) {
        stmt->ard = desc;
        ASSERT_EQ(StmtApplyARD(stmt, desc), 0);
    }
    static void UseAsApd(StmtObj *stmt, DescObj *desc) {
        stmt->apd = desc;
        ASSERT_EQ(StmtApplyAPD(stmt, desc), 0);
    }

};

// 1. New records take their descriptor type's defaults; record 0 is all zero.  An
//    application-allocated descriptor's records are application records too.
TEST_F(DescTest, RecordDefaultsByType) {
    DescObj *user = DescOf(h_.NewDesc());
    ASSERT_NE(user, nullptr);
    const struct {
        DescObj *desc;
        int16_t conciseType;
        int16_t parameterType;
    } kCases[] = {{stmt_->implicitArd, SQL_C_DEFAULT, 0}, {stmt_->implicitApd, SQL_C_DEFAULT, 0},
                  {stmt_->ipd, 0, SQL_PARAM_INPUT},      {stmt_->ird, 0, 0},
                  {user, SQL_C_DEFAULT, 0}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.desc->descType);
        EXPECT_TRUE(IsZero(*DescGetRec(c.desc, 0)));
        ASSERT_EQ(DescGrowRecs(c.desc, 2), 0);
        EXPECT_EQ(c.desc->count, 2);
        const DescRec *rec = DescGetRec(c.desc, 2);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->conciseType, c.conciseType);
        EXPECT_EQ(rec->type, c.conciseType);
        EXPECT_EQ(rec->parameterType, c.parameterType);
        EXPECT_EQ(rec->dataPtr, nullptr);
    }
}

// 2. The record list: n = SQL_DESC_COUNT is the last record, one more is none;
//    cutting frees the records above n; a record number SQL_DESC_COUNT cannot hold is
//    refused rather than grown toward.
TEST_F(DescTest, RecordList) {
    DescObj *ard = stmt_->implicitArd;
    EXPECT_EQ(DescRecCount(ard), 0);
    EXPECT_EQ(DescGetRec(ard, 1), nullptr);
    EXPECT_EQ(DescGetRec(ard, -1), nullptr);
    ASSERT_EQ(DescGrowRecs(ard, 5), 0);
    EXPECT_EQ(DescRecCount(ard), 5);
    EXPECT_NE(DescGetRec(ard, 5), nullptr);
    EXPECT_EQ(DescGetRec(ard, 6), nullptr);
    ASSERT_EQ(DescGrowRecs(ard, 3), 0);  // never shrinks
    EXPECT_EQ(ard->count, 5);

    DescGetRec(ard, 4)->name = s_strdup("named");
    DescTruncateRecs(ard, 2);
    EXPECT_EQ(ard->count, 2);
    EXPECT_EQ(DescRecCount(ard), 2);
    EXPECT_EQ(DescGetRec(ard, 3), nullptr);

    EXPECT_EQ(DescGrowRecs(ard, 40000), kErrArgumentValue);
    EXPECT_EQ(ard->count, 2);

    DescRec *rec = DescGetRec(ard, 1);
    SQLLEN len = 0;
    rec->dataPtr = &len;
    rec->indicatorPtr = rec->octetLengthPtr = &len;
    rec->name = s_strdup("x");
    DescRecUnbind(rec);
    EXPECT_EQ(rec->dataPtr, nullptr);
    EXPECT_EQ(rec->indicatorPtr, nullptr);
    EXPECT_EQ(rec->octetLengthPtr, nullptr);
    EXPECT_EQ(rec->name, nullptr);
}

// 3. Freeing an application descriptor sends every statement that used it back to its
//    implicit ARD or APD, whose records are bound again.
TEST_F(DescTest, FreedApplicationDescriptorFallsBack) {
    StmtObj *other = StmtOf(h_.NewStmt());
    ASSERT_NE(other, nullptr);
    SQLINTEGER implicitBuf = 0, userBuf = 0;
    SQLLEN implicitLen = 0, userLen = 0;
    for (StmtObj *s : {stmt_, other}) ASSERT_EQ(StmtBindCol(s, 1, SQL_C_SLONG, &implicitBuf, 4, &implicitLen), 0);

    SQLHDESC huser = h_.NewDesc();
    DescObj *user = DescOf(huser);
    ASSERT_EQ(DescGrowRecs(user, 2), 0);
    DescRec *rec = DescGetRec(user, 2);
    rec->conciseType = SQL_C_SLONG;
    rec->dataPtr = &userBuf;
    rec->indicatorPtr = &userLen;
    UseAsArd(stmt_, user);
    UseAsArd(other, user);
    UseAsApd(other, user);
    ASSERT_EQ(StmtFindBinding(2, stmt_)->data, &userBuf);
    ASSERT_NE(StmtGetParamRec(2, other), nullptr);

    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, huser), SQL_SUCCESS);
    for (StmtObj *s : {stmt_, other}) {
        EXPECT_EQ(s->ard, s->implicitArd);
        EXPECT_EQ(s->apd, s->implicitApd);
        // Column 1 of the implicit ARD is bound again to its own buffer.
        const Binding *b = StmtFindBinding(1, s);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->data, &implicitBuf);
        EXPECT_EQ(b->indicatorPtr, &implicitLen);
    }
    EXPECT_EQ(DescOf(huser), nullptr);
}

// 4. Freeing a statement that uses an application descriptor leaves the descriptor,
//    with its records, to its connection and to the other statements using it.
TEST_F(DescTest, FreedStatementLeavesTheApplicationDescriptor) {
    StmtObj *other = StmtOf(h_.NewStmt());
    SQLHDESC huser = h_.NewDesc();
    DescObj *user = DescOf(huser);
    ASSERT_EQ(DescGrowRecs(user, 3), 0);
    SQLINTEGER buf = 0;
    DescGetRec(user, 3)->dataPtr = &buf;
    UseAsArd(stmt_, user);
    UseAsArd(other, user);

    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, hstmt_), SQL_SUCCESS);
    stmt_ = nullptr;
    ASSERT_EQ(DescOf(huser), user);
    EXPECT_EQ(user->count, 3);
    EXPECT_EQ(DescGetRec(user, 3)->dataPtr, &buf);
    EXPECT_EQ(other->ard, user);

    // Unbinding through the statement that still uses it does cut its records.
    EXPECT_EQ(SQLFreeStmt(reinterpret_cast<SQLHSTMT>(other->handle), SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(user->count, 0);
}

// 5. Closing a connection frees its application descriptors and no other's, also after
//    the application freed one of them itself.
TEST_F(DescTest, ConnectionDescriptors) {
    SQLHDBC second = h_.Connect();
    ASSERT_NE(second, nullptr);
    SQLHDESC mine[] = {h_.NewDesc(), h_.NewDesc(), h_.NewDesc()};
    SQLHDESC theirs = h_.NewDesc(second);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine[1]), SQL_SUCCESS);
    DescFreeConnDescs(h_.conn());
    for (SQLHDESC d : mine) EXPECT_EQ(DescOf(d), nullptr);
    EXPECT_EQ(h_.conn()->firstDesc, nullptr);
    EXPECT_NE(DescOf(theirs), nullptr);
    // The statement's implicit descriptors are not the connection's to free.
    EXPECT_NE(DescOf(HandleToApp(static_cast<Handle>(stmt_->ird->handle))), nullptr);
}

// 6. The descriptor's message list (nothing in the driver posts to it).
TEST_F(DescTest, Messages) {
    DescObj *desc = stmt_->ipd;
    DescPostError(desc, "first", 7);
    DescPostError(desc, "second", 8);
    int32_t native = 0;
    char *text = DescPopError(desc, &native);
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(native, 7);
    s_free(text);
    // The rest goes with the descriptor (leak checking covers it).
}

}  // namespace

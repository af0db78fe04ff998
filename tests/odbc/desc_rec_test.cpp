// Descriptor records and copies on the fake back-end: SQLGetDescRec on application,
// implementation and result descriptors (full-width lengths, subtypes, names counted in
// characters), SQLSetDescRec refused on an IRD, and SQLCopyDesc's refusals and record
// counts.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "support/connected_handles.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

class DescRecTest : public ConnectedStmtTest {
protected:
    static SQLHDESC Handle(const DescObj *desc) {
        return reinterpret_cast<SQLHDESC>(static_cast<uintptr_t>(desc->handle));
    }
    // Gives the statement a prepared result of one column "total" NUMERIC(12,3).
    void Describe(StmtObj *stmt) {
        ColumnDesc *d = ColumnDescsAlloc(1);
        ASSERT_EQ(ColumnDescSetName(d, "total"), 0);
        d->sql_type = SQL_NUMERIC;
        d->storage_type = kStoreHeapChar;
        d->column_size = 12;
        d->decimal_digits = 3;
        d->nullable_updatable = SQL_NO_NULLS;
        stmt->resultCols = d;
        stmt->resultColCount = 1;
        stmt->state = kStmtActive;
        stmt->flags |= kStmtPrepared | kStmtHasResult;
    }
    // Record n of a descriptor, grown to it.
    static DescRec *Rec(DescObj *desc, int n) {
        EXPECT_EQ(DescGrowRecs(desc, n), 0);
        return DescGetRec(desc, n);
    }
};

// The length is an SQLLEN written at its full width; the subtype is the interval code
// of a datetime record and 0 otherwise; an ARD leaves nullable and name alone.
TEST_F(DescRecTest, GetDescRecOfAnApplicationDescriptor) {
    DescObj *ard = stmt_->ard;
    DescRec *rec = Rec(ard, 2);
    rec->conciseType = SQL_C_TYPE_TIMESTAMP;
    rec->type = SQL_DATETIME;
    rec->datetimeIntervalCode = SQL_CODE_TIMESTAMP;
    rec->octetLength = 16;
    rec->precision = 6;
    DescRec *plain = DescGetRec(ard, 1);
    plain->conciseType = plain->type = SQL_C_SLONG;
    plain->octetLength = 4;

    SQLSMALLINT type = -1, subType = -1, precision = -1, scale = -1, nullable = 77;
    SQLLEN length = 0x5555555555555555;
    char name[8] = "keep";
    SQLSMALLINT nameLength = 77;
    EXPECT_EQ(SQLGetDescRec(Handle(ard), 2, reinterpret_cast<SQLCHAR *>(name), sizeof name,
                            &nameLength, &type, &subType, &length, &precision, &scale, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DATETIME);
    EXPECT_EQ(subType, SQL_CODE_TIMESTAMP);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(precision, 6);
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(nullable, 77);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(nameLength, 77);

    length = 0x5555555555555555;
    EXPECT_EQ(SQLGetDescRec(Handle(ard), 1, nullptr, 0, nullptr, &type, &subType, &length, nullptr,
                            nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_C_SLONG);
    EXPECT_EQ(subType, 0);
    EXPECT_EQ(length, 4);

    EXPECT_EQ(SQLGetDescRec(Handle(ard), 3, nullptr, 0, nullptr, &type, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              SQL_NO_DATA);
}

// An IRD record is the result column: type, length, precision, scale, nullable and
// name; the wide call counts the name's buffer and length in characters.
TEST_F(DescRecTest, GetDescRecOfAnImplementationRowDescriptor) {
    Describe(stmt_);
    SQLSMALLINT type = 0, subType = -1, precision = 0, scale = 0, nullable = -1, nameLength = 0;
    SQLLEN length = 0;
    char name[16] = {};
    EXPECT_EQ(SQLGetDescRec(Handle(stmt_->ird), 1, reinterpret_cast<SQLCHAR *>(name), sizeof name,
                            &nameLength, &type, &subType, &length, &precision, &scale, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_NUMERIC);
    EXPECT_EQ(subType, 0);
    EXPECT_EQ(precision, 12);
    EXPECT_EQ(scale, 3);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    EXPECT_STREQ(name, "total");
    EXPECT_EQ(nameLength, 5);

    SQLWCHAR wide[4] = {};
    EXPECT_EQ(SQLGetDescRecW(Handle(stmt_->ird), 1, wide, 4, &nameLength, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide[0], 't');
    EXPECT_EQ(wide[2], 't');
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(nameLength, 5);
    EXPECT_EQ(SQLGetDescRecW(Handle(stmt_->ird), 1, wide, -1, &nameLength, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, Handle(stmt_->ird)), "HY090");
    EXPECT_EQ(SQLGetDescRec(Handle(stmt_->ird), 2, nullptr, 0, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
              SQL_NO_DATA);
}

TEST_F(DescRecTest, SetDescRecRefusesAnImplementationRowDescriptor) {
    Describe(stmt_);
    EXPECT_EQ(SQLSetDescRec(Handle(stmt_->ird), 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr,
                            nullptr),
              SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, Handle(stmt_->ird)), "HY016");
}

// Refusals of a copy, each reported on the target: an unknown target, an IRD target,
// and the IRD of a statement that is not prepared (HY007).
TEST_F(DescRecTest, CopyRefusals) {
    SQLHDESC user = h_.NewDesc();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ard), nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ard), h_.hdbc), SQL_INVALID_HANDLE);

    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ard), Handle(stmt_->ird)), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, Handle(stmt_->ird)), "HY016");

    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ird), user), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, user), "HY007");
    EXPECT_EQ(DescOf(user)->errorCode, kErrStmtNotPrepared);

    // A copy that succeeds clears the target's earlier diagnostics.
    Describe(stmt_);
    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ird), user), SQL_SUCCESS);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, user), "");
    EXPECT_EQ(DescOf(user)->count, 1);
}

// A target on another connection is claimed for the copy: while a call runs on that
// connection the copy is refused with S1010, and otherwise the claim is given back.
TEST_F(DescRecTest, CopyToAnotherConnectionsDescriptor) {
    SQLHDBC other = h_.Connect();
    ASSERT_NE(other, nullptr);
    SQLHDESC target = h_.NewDesc(other);
    ASSERT_NE(target, nullptr);
    ConnObj *otherConn = ConnOf(other);

    otherConn->BusyMarker.store(otherConn);
    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ard), target), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, Handle(stmt_->ard)), "HY010");
    otherConn->BusyMarker.store(nullptr);

    ASSERT_EQ(DescGrowRecs(stmt_->ard, 3), 0);
    EXPECT_EQ(SQLCopyDesc(Handle(stmt_->ard), target), SQL_SUCCESS);
    EXPECT_EQ(DescOf(target)->count, 3);
    EXPECT_EQ(otherConn->BusyMarker.load(), nullptr);
}

// SQLSetDescRec writes a record's fields in one call; an application descriptor gets
// its pointers too, and a datetime type its subtype.
TEST_F(DescRecTest, SetDescRecWritesTheRecord) {
    SQLHDESC user = h_.NewDesc();
    ASSERT_NE(user, nullptr);
    int32_t data = 0;
    SQLLEN length = 0, indicator = 0;
    ASSERT_EQ(SQLSetDescRec(user, 1, SQL_C_SLONG, 0, 4, 0, 0, &data, &length, &indicator),
              SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, user);
    ASSERT_EQ(SQLSetDescRec(user, 2, SQL_DATETIME, SQL_CODE_DATE, 6, 0, 0, nullptr, nullptr,
                            nullptr),
              SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, user);
    const DescObj *d = DescOf(user);
    EXPECT_EQ(d->count, 2);
    const DescRec *r1 = DescGetRec(d, 1);
    EXPECT_EQ(r1->conciseType, SQL_C_SLONG);
    EXPECT_EQ(r1->octetLength, 4);
    EXPECT_EQ(r1->dataPtr, &data);
    EXPECT_EQ(r1->octetLengthPtr, &length);
    EXPECT_EQ(r1->indicatorPtr, &indicator);
    const DescRec *r2 = DescGetRec(d, 2);
    EXPECT_EQ(r2->type, SQL_DATETIME);
    EXPECT_EQ(r2->datetimeIntervalCode, SQL_CODE_DATE);
    EXPECT_EQ(r2->conciseType, SQL_C_TYPE_DATE);

    // Read back: a descriptor the application allocated is an application descriptor,
    // without nullability or name.
    SQLSMALLINT type = 0, subType = 0, nullable = 77;
    EXPECT_EQ(SQLGetDescRec(user, 2, nullptr, 0, nullptr, &type, &subType, nullptr, nullptr,
                            nullptr, &nullable),
              SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, user);
    EXPECT_EQ(type, SQL_DATETIME);
    EXPECT_EQ(subType, SQL_CODE_DATE);
    EXPECT_EQ(nullable, 77);
}

// An APD copied to an application descriptor takes its header and every record's
// pointers; copied to an IPD it leaves the pointers and the array size behind.  Each
// field is read into a buffer of its own width, so a count read after a pointer is
// the count.
TEST_F(DescRecTest, CopyOfAnApplicationParameterDescriptor) {
    SQLHDESC apd = Handle(stmt_->apd);
    SQLUSMALLINT operations[3] = {};
    SQLLEN offset = 0;
    int32_t data[2] = {};
    SQLLEN lengths[2] = {}, indicators[2] = {};
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
              SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, apd);
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_STATUS_PTR, operations, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_BIND_TYPE, reinterpret_cast<SQLPOINTER>(32), 0),
              SQL_SUCCESS);
    for (SQLSMALLINT n = 1; n <= 2; ++n) {
        ASSERT_EQ(SQLSetDescRec(apd, n, SQL_C_SLONG, 0, 4, 0, 0, &data[n - 1], &lengths[n - 1],
                                &indicators[n - 1]),
                  SQL_SUCCESS)
            << FirstState(SQL_HANDLE_DESC, apd);
    }

    SQLHDESC user = h_.NewDesc();
    ASSERT_EQ(SQLCopyDesc(apd, user), SQL_SUCCESS) << FirstState(SQL_HANDLE_DESC, user);
    const DescObj *u = DescOf(user);
    EXPECT_EQ(u->arraySize, 3);
    EXPECT_EQ(u->arrayStatus, operations);
    EXPECT_EQ(u->bindOffset, &offset);
    EXPECT_EQ(u->bindType, 32);
    ASSERT_EQ(u->count, 2);
    for (int n = 1; n <= 2; ++n) {
        const DescRec *r = DescGetRec(u, n);
        EXPECT_EQ(r->conciseType, SQL_C_SLONG) << n;
        EXPECT_EQ(r->dataPtr, &data[n - 1]) << n;
        EXPECT_EQ(r->octetLengthPtr, &lengths[n - 1]) << n;
        EXPECT_EQ(r->indicatorPtr, &indicators[n - 1]) << n;
    }

    SQLHDESC ipd = Handle(stmt_->ipd);
    ASSERT_EQ(SQLCopyDesc(apd, ipd), SQL_SUCCESS) << FirstState(SQL_HANDLE_DESC, ipd);
    const DescObj *i = stmt_->ipd;
    EXPECT_NE(i->arraySize, 3);
    EXPECT_EQ(i->count, 2);
    const DescRec *r = DescGetRec(i, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->conciseType, SQL_C_SLONG);
    EXPECT_EQ(r->dataPtr, nullptr);
    EXPECT_EQ(r->indicatorPtr, nullptr);
}

// Two statements that both use bookmarks: an ARD copied to the other's ARD brings the
// bookmark record along; the IRD of a prepared result copies its types and sizes.
TEST_F(DescRecTest, CopiesBetweenStatements) {
    SQLHSTMT other = h_.NewStmt();
    StmtObj *o = StmtOf(other);
    stmt_->cursor.useBookmarks = o->cursor.useBookmarks = SQL_UB_VARIABLE;
    unsigned char bookmark[8];
    SQLLEN bookmarkLength = 0;
    int32_t value = 0;
    SQLHDESC ard = Handle(stmt_->ard);
    ASSERT_EQ(SQLSetDescRec(ard, 0, SQL_C_VARBOOKMARK, 0, sizeof bookmark, 0, 0, bookmark,
                            &bookmarkLength, &bookmarkLength),
              SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, ard);
    ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_C_SLONG, 0, 4, 0, 0, &value, nullptr, nullptr),
              SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, ard);
    ASSERT_EQ(SQLCopyDesc(Handle(stmt_->ard), Handle(o->ard)), SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, Handle(o->ard));
    EXPECT_EQ(DescGetRec(o->ard, 0)->dataPtr, bookmark);
    EXPECT_EQ(DescGetRec(o->ard, 1)->dataPtr, &value);

    Describe(stmt_);
    SQLHSTMT third = h_.NewStmt();
    StmtObj *t = StmtOf(third);
    ASSERT_EQ(SQLCopyDesc(Handle(stmt_->ird), Handle(t->ard)), SQL_SUCCESS)
        << FirstState(SQL_HANDLE_DESC, Handle(t->ard));
    ASSERT_EQ(t->ard->count, 1);
    const DescRec *r = DescGetRec(t->ard, 1);
    EXPECT_EQ(r->conciseType, SQL_NUMERIC);
    EXPECT_EQ(r->precision, 12);
    EXPECT_EQ(r->scale, 3);
    EXPECT_EQ(r->name, nullptr);
}

}  // namespace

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

#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "support/connected_handles.h"
#include "util/column_desc.h"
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

}  // namespace

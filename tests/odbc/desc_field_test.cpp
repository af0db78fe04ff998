// Descriptor fields over the fake back-end.
//
// 1. What each descriptor category answers for a field: the value at its ODBC width,
//    or the error (table of cases).
// 2. Display sizes follow ODBC's rules per SQL type, not the column size.
// 3. Writes reach the statement: clearing a count or a data pointer unbinds, and no
//    binding is left behind with a null buffer.
// 4. A write of an application descriptor reaches the statements of its own
//    connection only.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "odbc/descriptors/desc_field.h"
#include "odbc/descriptors/desc_write.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_services.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"
#include "util/column_desc.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

class DescFieldTest : public ConnectedStmtTest {
protected:
    void SetUp() override {
        ConnectedStmtTest::SetUp();
        h_.env()->odbcVersion = 3;
        // A result: id int4, amount numeric(10,2), name varchar(20).
        Fake().resultColumns = {{"id", SQL_INTEGER}, {"amount", SQL_NUMERIC}, {"name", SQL_VARCHAR}};
        stmt_->state = kStmtActive;
        ColumnDesc *cols = StmtDescribeCols(stmt_);
        ASSERT_NE(cols, nullptr);
        cols[0].column_size = 10;
        cols[1].column_size = 10;
        cols[1].decimal_digits = 2;
        cols[2].column_size = 20;
        // Bound as SQLBindCol and SQLBindParameter bind.
        ASSERT_EQ(StmtBindCol(stmt_, 1, SQL_C_CHAR, column_, sizeof column_, &columnLength_), 0);
        ASSERT_EQ(StmtBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param_,
                                    0, nullptr, nullptr),
                  SQL_SUCCESS);
        SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, &ard_, 0, nullptr);
        SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_PARAM_DESC, &apd_, 0, nullptr);
        SQLGetStmtAttr(hstmt_, SQL_ATTR_IMP_ROW_DESC, &ird_, 0, nullptr);
        SQLGetStmtAttr(hstmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd_, 0, nullptr);
        user_ = h_.NewDesc();
    }

    SQLHDESC Handle(DescCategory c) {
        switch (c) {
            case DescCategory::kArd: return ard_;
            case DescCategory::kApd: return apd_;
            case DescCategory::kIrd: return ird_;
            case DescCategory::kIpd: return ipd_;
            default: return user_;
        }
    }

    char column_[21] = {};
    SQLLEN columnLength_ = 0;
    SQLINTEGER param_ = 7;
    SQLHDESC ard_ = nullptr, apd_ = nullptr, ird_ = nullptr, ipd_ = nullptr, user_ = nullptr;
};

struct ReadCase {
    const char *name;
    DescCategory category;
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLRETURN rc;
    const char *state;
    size_t width;   // bytes written for a number (0: not checked)
    int64_t value;  // the number, sign-extended from its width
};

const ReadCase kReadCases[] = {
    {"IRD count", DescCategory::kIrd, 0, SQL_DESC_COUNT, SQL_SUCCESS, "", 2, 3},
    {"IRD bookmark type", DescCategory::kIrd, 0, SQL_DESC_CONCISE_TYPE, SQL_SUCCESS, "", 2, 1},
    {"IRD bookmark length", DescCategory::kIrd, 0, SQL_DESC_LENGTH, SQL_SUCCESS, "", 8, 8},
    {"IRD bookmark octet length", DescCategory::kIrd, 0, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, "", 8, 8},
    {"IRD int4 display size", DescCategory::kIrd, 1, SQL_DESC_DISPLAY_SIZE, SQL_SUCCESS, "", 8, 11},
    {"IRD numeric(10,2) display size", DescCategory::kIrd, 2, SQL_DESC_DISPLAY_SIZE, SQL_SUCCESS, "", 8, 12},
    {"IRD varchar(20) display size", DescCategory::kIrd, 3, SQL_DESC_DISPLAY_SIZE, SQL_SUCCESS, "", 8, 20},
    {"IRD numeric scale", DescCategory::kIrd, 2, SQL_DESC_SCALE, SQL_SUCCESS, "", 2, 2},
    {"IRD numeric octet length", DescCategory::kIrd, 2, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, "", 8, 12},
    {"IRD int4 radix", DescCategory::kIrd, 1, SQL_DESC_NUM_PREC_RADIX, SQL_SUCCESS, "", 4, 10},
    {"IRD varchar searchable", DescCategory::kIrd, 3, SQL_DESC_SEARCHABLE, SQL_SUCCESS, "", 2, SQL_SEARCHABLE},
    {"IRD data pointer", DescCategory::kIrd, 1, SQL_DESC_DATA_PTR, SQL_ERROR, "HY091", 0, 0},
    {"IRD array size", DescCategory::kIrd, 0, SQL_DESC_ARRAY_SIZE, SQL_ERROR, "HY091", 0, 0},
    {"IRD beyond the count", DescCategory::kIrd, 4, SQL_DESC_TYPE, SQL_NO_DATA, "", 0, 0},
    {"ARD char length", DescCategory::kArd, 1, SQL_DESC_LENGTH, SQL_SUCCESS, "", 8, 20},
    {"ARD char octet length", DescCategory::kArd, 1, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, "", 8, 21},
    {"ARD array size", DescCategory::kArd, 0, SQL_DESC_ARRAY_SIZE, SQL_SUCCESS, "", 8, 1},
    {"ARD bind type", DescCategory::kArd, 0, SQL_DESC_BIND_TYPE, SQL_SUCCESS, "", 4, 0},
    {"ARD rows processed", DescCategory::kArd, 0, SQL_DESC_ROWS_PROCESSED_PTR, SQL_ERROR, "HY091", 0, 0},
    {"APD record 0", DescCategory::kApd, 0, SQL_DESC_TYPE, SQL_ERROR, "07009", 0, 0},
    {"APD long type", DescCategory::kApd, 1, SQL_DESC_CONCISE_TYPE, SQL_SUCCESS, "", 2, SQL_C_LONG},
    {"APD beyond the count", DescCategory::kApd, 3, SQL_DESC_TYPE, SQL_NO_DATA, "", 0, 0},
    {"IPD record 0", DescCategory::kIpd, 0, SQL_DESC_TYPE, SQL_ERROR, "07009", 0, 0},
    {"IPD nullable", DescCategory::kIpd, 1, SQL_DESC_NULLABLE, SQL_SUCCESS, "", 2, SQL_NULLABLE},
    {"IPD parameter type", DescCategory::kIpd, 1, SQL_DESC_PARAMETER_TYPE, SQL_SUCCESS, "", 2, SQL_PARAM_INPUT},
    {"IPD display size", DescCategory::kIpd, 1, SQL_DESC_DISPLAY_SIZE, SQL_ERROR, "HY091", 0, 0},
    {"user alloc type", DescCategory::kUser, 0, SQL_DESC_ALLOC_TYPE, SQL_SUCCESS, "", 2, SQL_DESC_ALLOC_USER},
    {"user parameter type", DescCategory::kUser, 0, SQL_DESC_PARAMETER_TYPE, SQL_ERROR, "HY091", 0, 0},
    {"unknown field", DescCategory::kArd, 1, 9999, SQL_ERROR, "HY091", 0, 0},
    {"maximum scale", DescCategory::kIrd, 1, SQL_DESC_MAXIMUM_SCALE, SQL_ERROR, "HY091", 0, 0},
};

TEST_F(DescFieldTest, ValuesAndErrorsByCategory) {
    for (const ReadCase &c : kReadCases) {
        SCOPED_TRACE(c.name);
        SQLHDESC h = Handle(c.category);
        uint8_t buf[16];
        std::memset(buf, kCanary, sizeof buf);
        SQLINTEGER length = -1;
        EXPECT_EQ(SQLGetDescField(h, c.record, c.field, buf, 0, &length), c.rc);
        EXPECT_EQ(FirstState(SQL_HANDLE_DESC, h), c.state);
        if (c.width == 0) continue;
        EXPECT_EQ(length, static_cast<SQLINTEGER>(c.width));
        EXPECT_EQ(buf[c.width], kCanary);
        int64_t v = 0;
        switch (c.width) {
            case 2: { int16_t x; std::memcpy(&x, buf, 2); v = x; break; }
            case 4: { int32_t x; std::memcpy(&x, buf, 4); v = x; break; }
            default: std::memcpy(&v, buf, 8); break;
        }
        EXPECT_EQ(v, c.value);
    }
}

TEST_F(DescFieldTest, DisplaySizesFollowOdbcRules) {
    const struct {
        int16_t type;
        int32_t size;
        int16_t digits;
        int64_t display;
    } kSizes[] = {
        {SQL_BIT, 1, 0, 1},         {SQL_SMALLINT, 5, 0, 6},       {SQL_INTEGER, 10, 0, 11},
        {SQL_BIGINT, 19, 0, 20},    {SQL_REAL, 7, 0, 14},          {SQL_DOUBLE, 15, 0, 24},
        {SQL_NUMERIC, 10, 2, 12},   {SQL_VARCHAR, 20, 0, 20},      {SQL_TYPE_DATE, 10, 0, 10},
        {SQL_TYPE_TIME, 8, 0, 8},   {SQL_TYPE_TIMESTAMP, 26, 6, 26}, {SQL_TYPE_TIMESTAMP, 19, 0, 19},
        {SQL_VARBINARY, 16, 0, 32}, {SQL_GUID, 36, 0, 36},
    };
    for (const auto &s : kSizes) {
        SCOPED_TRACE(s.type);
        EXPECT_EQ(DescDisplaySizeOf(s.type, s.size, s.digits), s.display);
    }
}

TEST_F(DescFieldTest, PointerFieldsTakeSqlIsPointerAndZero) {
    for (SQLINTEGER bufferLength : {SQL_IS_POINTER, 0, 8}) {
        SQLPOINTER p = nullptr;
        EXPECT_EQ(SQLGetDescField(ard_, 1, SQL_DESC_DATA_PTR, &p, bufferLength, nullptr), SQL_SUCCESS);
        EXPECT_EQ(p, column_);
    }
    SQLPOINTER p = nullptr;
    EXPECT_EQ(SQLGetDescField(ard_, 1, SQL_DESC_DATA_PTR, &p, 4, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ard_), "HY009");
}

TEST_F(DescFieldTest, TextsAreCutWithAWarning) {
    char name[5];
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetDescField(ird_, 3, SQL_DESC_NAME, name, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ird_), "01004");
    EXPECT_STREQ(name, "nam");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(SQLGetDescField(ird_, 0, SQL_DESC_NAME, name, 5, &length), SQL_SUCCESS_WITH_INFO);
    SQLWCHAR wide[16];
    EXPECT_EQ(SQLGetDescFieldW(ird_, 1, SQL_DESC_NAME, wide, sizeof wide, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(wide[0], 'i');
    EXPECT_EQ(wide[2], 0);
}

// A parameter's name is taken with its count, narrow (bytes) and wide (bytes of whole
// units: an odd count is refused and the name stays, never cut).
TEST_F(DescFieldTest, AParametersNameTakesItsCount) {
    char narrow[] = "amount-x";
    ASSERT_EQ(SQLSetDescField(ipd_, 1, SQL_DESC_NAME, narrow, 6), SQL_SUCCESS);
    char name[16] = {};
    ASSERT_EQ(SQLGetDescField(ipd_, 1, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(name, "amount");
    SQLWCHAR wide[] = {'q', 't', 'y', 0};
    ASSERT_EQ(SQLSetDescFieldW(ipd_, 1, SQL_DESC_NAME, wide, 4), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ipd_, 1, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(name, "qt");
    EXPECT_EQ(SQLSetDescFieldW(ipd_, 1, SQL_DESC_NAME, wide, 5), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ipd_), "HY090");
    ASSERT_EQ(SQLGetDescField(ipd_, 1, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(name, "qt");
}

// Clearing: a count of 0, a null data pointer or a type change unbinds, and leaves no
// binding node with a null buffer for the fetch to meet.
TEST_F(DescFieldTest, ClearingUnbinds) {
    char second[8];
    ASSERT_EQ(StmtBindCol(stmt_, 2, SQL_C_CHAR, second, sizeof second, nullptr), 0);
    ASSERT_NE(StmtFindBinding(2, stmt_), nullptr);
    EXPECT_EQ(SQLSetDescField(ard_, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_LONG), 0),
              SQL_SUCCESS);
    EXPECT_EQ(StmtFindBinding(2, stmt_), nullptr);
    // Binding again through the data pointer.
    EXPECT_EQ(SQLSetDescField(ard_, 2, SQL_DESC_DATA_PTR, second, 0), SQL_SUCCESS);
    ASSERT_NE(StmtFindBinding(2, stmt_), nullptr);
    EXPECT_EQ(StmtFindBinding(2, stmt_)->cType, SQL_C_LONG);
    EXPECT_EQ(SQLSetDescField(ard_, 2, SQL_DESC_DATA_PTR, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(StmtFindBinding(2, stmt_), nullptr);
    for (const Binding *b = stmt_->bindings; b != nullptr; b = b->next) EXPECT_NE(b->data, nullptr);
    // A count of 0 unbinds every column.
    EXPECT_EQ(SQLSetDescField(ard_, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_->bindings, nullptr);
    SQLSMALLINT count = -1;
    EXPECT_EQ(SQLGetDescField(ard_, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // On the APD the parameter is no longer bound.
    EXPECT_EQ(SQLSetDescField(apd_, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    const ParamRec *p = StmtGetParamRec(1, stmt_);
    EXPECT_TRUE(p == nullptr || p->number == 0);
    // Indicator pointers too.
    SQLLEN indicator = 0;
    EXPECT_EQ(StmtBindCol(stmt_, 1, SQL_C_CHAR, column_, sizeof column_, &indicator), 0);
    EXPECT_EQ(SQLSetDescField(ard_, 1, SQL_DESC_INDICATOR_PTR, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(StmtFindBinding(1, stmt_)->indicatorPtr, nullptr);
}

TEST_F(DescFieldTest, TypeWrites) {
    SQLHDESC d = user_;
    EXPECT_EQ(SQLSetDescField(d, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_TYPE_TIMESTAMP), 0),
              SQL_SUCCESS);
    SQLSMALLINT v = 0;
    SQLGetDescField(d, 1, SQL_DESC_TYPE, &v, 0, nullptr);
    EXPECT_EQ(v, SQL_DATETIME);
    SQLGetDescField(d, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &v, 0, nullptr);
    EXPECT_EQ(v, SQL_CODE_TIMESTAMP);
    SQLGetDescField(d, 1, SQL_DESC_PRECISION, &v, 0, nullptr);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(SQLSetDescField(d, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    SQLGetDescField(d, 1, SQL_DESC_SCALE, &v, 0, nullptr);
    EXPECT_EQ(v, 3);
    // 0 is a scale too (a whole number's), stored like any other.
    EXPECT_EQ(SQLSetDescField(d, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    SQLGetDescField(d, 1, SQL_DESC_SCALE, &v, 0, nullptr);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(SQLSetDescField(d, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_GUID), 0), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, d), "HY092");
    EXPECT_EQ(SQLSetDescField(ird_, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_LONG), 0),
              SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ird_), "HY016");
    EXPECT_EQ(SQLSetDescField(d, 1, SQL_DESC_LABEL, (SQLPOINTER) "x", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, d), "HY091");
}

// A write of an application descriptor goes to the statements of its own connection
// that use it, never to a statement of another connection.
TEST_F(DescFieldTest, WritesReachOnlyTheOwnConnection) {
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, user_, 0), SQL_SUCCESS);
    SQLHDBC dbc2 = h_.Connect();
    SQLHSTMT foreign = h_.NewStmt(dbc2);
    StmtObj *f = StmtOf(foreign);
    DescObj *const ownArd = f->ard;
    f->ard = DescOf(user_);  // a statement the write must not reach
    EXPECT_EQ(SQLSetDescField(user_, 0, SQL_DESC_BIND_TYPE, reinterpret_cast<SQLPOINTER>(64), 0),
              SQL_SUCCESS);
    EXPECT_EQ(stmt_->columnBindType, 64);
    EXPECT_EQ(f->columnBindType, 0);
    f->ard = ownArd;
}

}  // namespace

namespace {

// A user descriptor that is both the ARD and the APD of a statement takes each write
// in both roles; growing it as the APD grows the IPD with it.
TEST_F(DescFieldTest, OneDescriptorInBothRoles) {
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_ROW_DESC, user_, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(hstmt_, SQL_ATTR_APP_PARAM_DESC, user_, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(user_, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0),
              SQL_SUCCESS);
    EXPECT_EQ(stmt_->cursor.rowsetSize, 4);  // as the ARD
    EXPECT_EQ(stmt_->paramsetSize, 4u);      // as the APD
    EXPECT_EQ(SQLSetDescField(user_, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_->ipd->count, 3);
}

}  // namespace

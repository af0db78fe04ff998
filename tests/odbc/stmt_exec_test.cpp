// Execution, preparation and parameters over a recording back-end: the parameter rows
// an execution hands over (storage types, cells, row selection, bind offsets), the
// row statuses and processed counter after a failing row, data at execution, output
// parameters, and the description and native-SQL calls.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_exec.h"
#include "support/connected_handles.h"
#include "support/fake_backend.h"
#include "util/codepage.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/utalloc.h"

namespace {

// What the recording slots saw and answer.
struct Recorder {
    std::string prepared;
    int prepareResult = 0;
    int execResult = 0;
    int rowsRun = -1;                // property kPropParamRowsRun; -1: not answered
    RowBuffer *params = nullptr;     // the last parameter rows (owned here)
    int typeCount = -1;              // count of the last DRV_ExecDirect
    int executes = 0;
    std::deque<int> moreResults;     // answers of DRV_MoreResults, then 73; each 0
                                     // (a SELECT's next row run) adds 1 to rowsRun
    std::string outputText;          // the output row's one text value
    std::string nativeText;
    uint16_t nativeSize = 0;
    int nativeResult = 0;
};
Recorder gRec;

void DropParams() {
    if (gRec.params != nullptr) {
        RowBufferClear(gRec.params);
        s_free(gRec.params);
        gRec.params = nullptr;
    }
}

int Prepare(BeHandle, const char *sql) {
    gRec.prepared = sql;
    return gRec.prepareResult;
}

int ExecDirect(BeHandle, const char *, RowBuffer *params, uint16_t count, const ParamTypeDesc *) {
    if (params != nullptr) {
        DropParams();
        gRec.params = params;
    }
    gRec.typeCount = count;
    ++gRec.executes;
    return gRec.execResult;
}

int Execute(BeHandle) {
    ++gRec.executes;
    return gRec.execResult;
}

int GetInfo(BeHandle h, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    if (code == kPropParamRowsRun) {
        if (gRec.rowsRun < 0) return kErrNotSupported;
        const int32_t v = gRec.rowsRun;
        std::memcpy(buf, &v, sizeof v);
        if (len != nullptr) *len = sizeof v;
        return 0;
    }
    return FakeBackendOps()->DRV_GetInfo(h, code, buf, size, len);
}

int MoreResults(BeHandle) {
    if (gRec.moreResults.empty()) return kErrNoMoreResults;
    const int rc = gRec.moreResults.front();
    gRec.moreResults.pop_front();
    if (rc == 0 && gRec.rowsRun > 0) ++gRec.rowsRun;
    return rc;
}

int Fetch(BeHandle, uint16_t, RowBuffer *rows) {
    if (RowBufferInit(rows, 1) != 0) return kErrMemory;
    rows->columns[0].storage_type = kStoreHeapChar;
    rows->columns[0].cell_width = sizeof(RowBufferHeapCell);
    rows->columns_in_use = 1;
    if (RowBufferAllocRows(rows, 1) != 0) return kErrMemory;
    rows->row_count = 1;
    RowBufferHeapCell cell{static_cast<uint32_t>(gRec.outputText.size()), 0,
                           RowBufferMalloc(gRec.outputText.size() + 1)};
    std::memcpy(cell.data, gRec.outputText.c_str(), gRec.outputText.size() + 1);
    RowBufferHeapCellSet(&rows->columns[0], 0, cell);
    rows->columns[0].indicators[0] = kIndValue;
    return 0;
}

int NativeSql(BeHandle, const char *, char *out, uint16_t size, uint16_t *len) {
    gRec.nativeSize = size;
    if (len != nullptr) *len = static_cast<uint16_t>(gRec.nativeText.size());
    if (gRec.nativeResult != 0) return gRec.nativeResult;
    if (gRec.nativeText.size() + 1 > size) {
        std::memcpy(out, gRec.nativeText.data(), size - 1);
        out[size - 1] = '\0';
        return kErrTruncated;
    }
    std::memcpy(out, gRec.nativeText.c_str(), gRec.nativeText.size() + 1);
    return 0;
}

BackendOps gOps;

class ExecTest : public ConnectedStmtTest {
protected:
    void SetUp() override {
        ConnectedStmtTest::SetUp();
        DropParams();
        gRec = Recorder{};
        gOps = *FakeBackendOps();
        gOps.DRV_GetInfo = GetInfo;
        gOps.DRV_Prepare = Prepare;
        gOps.DRV_ExecDirect = ExecDirect;
        gOps.DRV_Execute = Execute;
        gOps.DRV_MoreResults = MoreResults;
        gOps.DRV_Fetch = Fetch;
        gOps.DRV_NativeSql = NativeSql;
        h_.conn()->backendIface.ops = &gOps;
    }
    void TearDown() override {
        DropParams();
        TEST_CodePageSet(nullptr);  // a test may have set one
    }

    // Prepares a statement whose parameters the back-end describes with these names.
    SQLRETURN PrepareWith(std::vector<std::string> params, const char *sql = "insert into t values (?)") {
        Fake().paramNames = std::move(params);
        return SQLPrepare(hstmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
    }

    std::string State() { return FirstState(SQL_HANDLE_STMT, hstmt_); }

    const RowBufferColumn &Col(int j) { return gRec.params->columns[j]; }

    // The text or bytes of a heap cell.
    std::string Heap(int j, uint32_t row) {
        const RowBufferHeapCell cell = RowBufferHeapCellGet(&Col(j), row);
        return std::string(static_cast<const char *>(cell.data),
                           RowBufferHeapBytes(Col(j).storage_type, cell.length));
    }
};

// 1. Each column's storage type comes from its C type: a NULL row only sets its
//    indicator, and the rows after it keep their own values.
TEST_F(ExecTest, NullRowsLeaveTheColumnTypeAlone) {
    ASSERT_EQ(PrepareWith({"a"}), SQL_SUCCESS);
    ASSERT_EQ(SQLParamOptions(hstmt_, 3, nullptr), SQL_SUCCESS);
    char texts[3][32] = {"", "{ts '2001-02-03 04:05:06'}", "plain"};
    SQLLEN lengths[3] = {SQL_NULL_DATA, SQL_NTS, SQL_NTS};
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, 0,
                               texts, sizeof texts[0], lengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    ASSERT_NE(gRec.params, nullptr);
    EXPECT_EQ(Col(0).storage_type, kStoreHeapChar);
    EXPECT_EQ(Col(0).indicators[0], kIndNull);
    EXPECT_EQ(Heap(0, 1), "2001-02-03 04:05:06");
    EXPECT_EQ(Heap(0, 2), "plain");
}

// 2. Values by C type: exact decimal text for NUMERIC, hexadecimal text decoded into
//    binary cells of exactly its bytes, BIGINT and GUID as text, wide text measured in
//    16-bit units, and fixed-size types whatever their length word says.
TEST_F(ExecTest, ValuesByCType) {
    ASSERT_EQ(PrepareWith({"a", "b", "c", "d", "e", "f"}), SQL_SUCCESS);
    SQL_NUMERIC_STRUCT num{};
    num.precision = 38;
    num.scale = 20;
    num.sign = 0;
    // 12345678901234567890123 at scale 20: more digits than a double holds.
    const unsigned __int128 mantissa =
        static_cast<unsigned __int128>(1234567890123ULL) * 10000000000ULL + 4567890123ULL;
    std::memcpy(num.val, &mantissa, sizeof num.val);
    char hex[] = "0aFF10";
    SQLLEN hexLen = SQL_NTS;
    int64_t big = -5;
    SQLWCHAR wide[] = {'h', 0xE9, 0xD83D, 0xDE00, 0, 'x', 0};
    SQLLEN wideLen = SQL_NTS;
    int32_t number = 0x01020304;
    SQLLEN numberLen = 1;  // ignored: an SQL_C_SLONG is four bytes
    SQLLEN numLen = 0;
    SQLLEN bigLen = 0;
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 38, 20, &num,
                               0, &numLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 3, 0, hex, 0,
                               &hexLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &big,
                               0, &bigLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, wide,
                               sizeof wide, &wideLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number,
                               0, &numberLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 6, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, 0, 0,
                               &number, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    ASSERT_NE(gRec.params, nullptr);
    EXPECT_EQ(Heap(0, 0), "-123.45678901234567890123");
    EXPECT_EQ(Col(1).storage_type, kStoreHeapBinary);
    EXPECT_EQ(Heap(1, 0), std::string("\x0a\xff\x10", 3));
    EXPECT_STREQ(reinterpret_cast<const char *>(RowBufferCell(&Col(2), 0)), "-5");
    EXPECT_EQ(Col(3).storage_type, kStoreHeapWChar);
    EXPECT_EQ(RowBufferHeapCellGet(&Col(3), 0).length, 4u);  // units before the zero unit
    EXPECT_EQ(Col(4).storage_type, kStoreInt32);
    int32_t sent = 0;
    std::memcpy(&sent, RowBufferCell(&Col(4), 0), 4);
    EXPECT_EQ(sent, number);
    std::memcpy(&sent, RowBufferCell(&Col(5), 0), 4);
    EXPECT_EQ(sent, number);
    // Types travel with the first execution after a prepare only.
    EXPECT_EQ(gRec.typeCount, 6);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS);
    EXPECT_EQ(gRec.typeCount, 0);
}

// 3. Hexadecimal text that is not whole bytes is refused before anything is sent.
TEST_F(ExecTest, BadHexadecimalTextIsRefused) {
    ASSERT_EQ(PrepareWith({"a"}), SQL_SUCCESS);
    char hex[] = "abc";
    SQLLEN len = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BINARY, 2, 0, hex, 0, &len),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(State(), "22018");
    EXPECT_EQ(gRec.executes, 0);
}

// 3a. On a session that takes no wide text (the narrow deliverable's, a narrow
//     connect's) wide values reach the back-end as text of the ANSI code page; a value
//     with a character the code page lacks, or with a lone surrogate, refuses the whole
//     execution before anything is sent, naming the parameter, its set and the
//     character.
TEST_F(ExecTest, WideValuesOfANarrowSessionAreSentInTheCodePage) {
    ASSERT_TRUE(TEST_CodePageSet("ISO-8859-1"));
    h_.conn()->narrowParams = 1;
    ASSERT_EQ(PrepareWith({"a"}), SQL_SUCCESS);
    ASSERT_EQ(SQLParamOptions(hstmt_, 3, nullptr), SQL_SUCCESS);
    SQLWCHAR wide[3][8] = {{'c', 0xE9, '\'', 0}, {0}, {'x', 0}};
    SQLLEN lengths[3] = {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 8, 0, wide, sizeof wide[0],
                               lengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    ASSERT_NE(gRec.params, nullptr);
    EXPECT_EQ(Col(0).storage_type, kStoreHeapChar);
    EXPECT_EQ(Heap(0, 0), "c\xE9'");
    EXPECT_EQ(Col(0).indicators[1], kIndNull);
    EXPECT_EQ(Heap(0, 2), "x");
    EXPECT_EQ(gRec.executes, 1);

    const struct {
        SQLWCHAR unit;
        const char *named;
    } kRefused[] = {{0x20AC, "its text holds U+20AC, which the client charset ISO-8859-1 cannot hold"},
                    {0xDC00, "its text holds a lone surrogate (U+DC00), which is no character"}};
    for (const auto &r : kRefused) {
        SCOPED_TRACE(r.named);
        wide[2][0] = r.unit;
        EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
        EXPECT_EQ(State(), "22018");
        EXPECT_EQ(gRec.executes, 1);
        SQLCHAR text[512] = {};
        SQLSMALLINT length = 0;
        SQLINTEGER native = 0;
        SQLCHAR state[6] = {};
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, hstmt_, 1, state, &native, text, sizeof text, &length), SQL_SUCCESS);
        EXPECT_NE(std::string(reinterpret_cast<char *>(text)).find("Parameter 1 of parameter set 3: " + std::string(r.named)),
                  std::string::npos)
            << text;
    }
}

// 4. Row-wise arrays with a bind offset read at its full 64 bits; ignored rows are left
//    out, and after a failing row the statuses and the processed counter say exactly
//    which rows ran.
struct Row {
    int32_t value;
    SQLLEN length;
};

TEST_F(ExecTest, RowWiseArrayWithOffsetAndAFailingRow) {
    ASSERT_EQ(PrepareWith({"a"}), SQL_SUCCESS);
    constexpr int kRows = 5;
    std::vector<Row> rows(kRows);
    for (int i = 0; i < kRows; ++i) rows[i] = {100 + i, 0};
    SQLULEN processed = 99;
    SQLUSMALLINT statuses[kRows] = {};
    SQLUSMALLINT operations[kRows] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED,
                                      SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
    ASSERT_EQ(SQLParamOptions(hstmt_, kRows, &processed), SQL_SUCCESS);
    stmt_->apd->bindType = sizeof(Row);
    stmt_->apd->arrayStatus = operations;
    stmt_->ipd->arrayStatus = statuses;
    // An offset above 4 GiB: only its full 64 bits lead back to the rows.
    SQLLEN offset = static_cast<SQLLEN>(1) << 32;
    stmt_->apd->bindOffset = &offset;
    const uintptr_t base = reinterpret_cast<uintptr_t>(rows.data()) - (uintptr_t{1} << 32);
    auto *value = reinterpret_cast<int32_t *>(base + offsetof(Row, value));
    auto *length = reinterpret_cast<SQLLEN *>(base + offsetof(Row, length));
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0,
                               length), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    ASSERT_EQ(gRec.params->row_count, 4);
    int32_t third = 0;
    std::memcpy(&third, RowBufferCell(&Col(0), 1), 4);
    EXPECT_EQ(third, 102);
    EXPECT_EQ(processed, 4u);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[4], SQL_PARAM_SUCCESS);

    // The third row sent fails (paramset row 4): whatever rows it changed before.
    gRec.execResult = kErrSyntax;
    gRec.rowsRun = 3;
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(processed, 3u);
    const SQLUSMALLINT expected[kRows] = {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS,
                                          SQL_PARAM_ERROR, SQL_PARAM_UNUSED};
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(statuses[i], expected[i]) << i;

    // A back-end that cannot place the failure: every row sent is in doubt.
    gRec.rowsRun = -1;
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(statuses[0], SQL_PARAM_DIAG_UNAVAILABLE);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    stmt_->apd->bindOffset = nullptr;
}

// 5. Column-wise character arrays: rows are the buffer length apart (the column size
//    without one); lengths are 8 bytes apart.
TEST_F(ExecTest, ColumnWiseStrides) {
    ASSERT_EQ(PrepareWith({"a", "b"}), SQL_SUCCESS);
    ASSERT_EQ(SQLParamOptions(hstmt_, 2, nullptr), SQL_SUCCESS);
    char a[2][8] = {"one", "two"};
    char b[2][5] = {{'a', 'b', 'c', 'd', 'e'}, {'f', 'g', 'h', 'i', 'j'}};  // no terminators
    SQLLEN aLen[2] = {SQL_NTS, 2};
    SQLLEN bLen[2] = {5, 5};
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, a, 8, aLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, b, 0, bLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    EXPECT_EQ(Heap(0, 0), "one");
    EXPECT_EQ(Heap(0, 1), "tw");
    EXPECT_EQ(Heap(1, 1), "fghij");
}

// 6. A missing parameter is 07002 (ODBC 2's 07001) and nothing is built or leaked; a
//    negative length other than the named ones is refused.
TEST_F(ExecTest, UnboundParametersAndBadLengths) {
    ASSERT_EQ(PrepareWith({"a", "b"}), SQL_SUCCESS);
    int32_t v = 1;
    SQLLEN len = 0;
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &len),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(State(), "07002");
    EXPECT_EQ(gRec.executes, 0);
    char text[] = "x";
    SQLLEN bad = -7;
    ASSERT_EQ(SQLBindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, text, 0, &bad),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    // Parameter numbers outside 1 to 1024 are refused.
    for (SQLUSMALLINT n : {0, 1025}) {
        EXPECT_EQ(SQLBindParameter(hstmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0,
                                   &len), SQL_ERROR);
        EXPECT_EQ(State(), "07009") << n;
    }
}

// 7. Data at execution: two parameters over two rows, handed out row by row; wide text
//    given with SQL_NTS is measured in 16-bit units; SQLPutData before the first
//    SQLParamData of an exchange, or after it ended, is a sequence error; a value set
//    to NULL is sent as NULL.
TEST_F(ExecTest, DataAtExecution) {
    ASSERT_EQ(PrepareWith({"a", "b"}), SQL_SUCCESS);
    SQLULEN processed = 0;
    ASSERT_EQ(SQLParamOptions(hstmt_, 2, &processed), SQL_SUCCESS);
    SQLLEN lengths[2] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(10)};
    SQLLEN wideLengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    // The tokens are each row's place in the arrays bound (column size apart, twice that
    // for wide text).
    char texts[2][10] = {};
    SQLWCHAR wides[2][10] = {};
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, texts, 0,
                               lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, wides,
                               0, wideLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_NEED_DATA);
    char piece[] = "ab";
    EXPECT_EQ(SQLPutData(hstmt_, piece, 2), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);  // an exchange is pending
    SQLPOINTER token = nullptr;
    SQLWCHAR wide[] = {'w', 0xD83D, 0xDE00, 0};
    const void *expectTokens[4] = {texts[0], wides[0], texts[1], wides[1]};
    const SQLULEN expectProcessed[4] = {1, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_NEED_DATA) << i;
        EXPECT_EQ(token, expectTokens[i]);
        EXPECT_EQ(processed, expectProcessed[i]);
        if (i % 2 == 0) {
            EXPECT_EQ(SQLPutData(hstmt_, piece, 2), SQL_SUCCESS);
            EXPECT_EQ(SQLPutData(hstmt_, piece, SQL_NTS), SQL_SUCCESS);
        } else if (i == 1) {
            EXPECT_EQ(SQLPutData(hstmt_, wide, SQL_NTS), SQL_SUCCESS);
        } else {
            EXPECT_EQ(SQLPutData(hstmt_, wide, SQL_NULL_DATA), SQL_SUCCESS);
        }
    }
    ASSERT_EQ(SQLParamData(hstmt_, &token), SQL_SUCCESS) << State();
    EXPECT_EQ(Heap(0, 0), "abab");
    EXPECT_EQ(RowBufferHeapCellGet(&Col(1), 0).length, 3u);
    EXPECT_EQ(Col(1).indicators[1], kIndNull);
    EXPECT_EQ(SQLPutData(hstmt_, piece, 2), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
}

// 8. Output parameters of a call come back into the first row's buffers.
TEST_F(ExecTest, OutputParameters) {
    ASSERT_EQ(PrepareWith({"*O", "*I"}, "{? = call f(?)}"), SQL_SUCCESS);
    int32_t result = 0, in = 7;
    SQLLEN resultInd = 0, inLen = 0;
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &result,
                               0, &resultInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0,
                               &inLen), SQL_SUCCESS);
    gRec.outputText = "49";
    gRec.execResult = kErrOutputParams;
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    EXPECT_EQ(result, 49);
    EXPECT_EQ(gRec.params->columns_in_use, 1);  // the output parameter has no column
}

// 8a. An output parameter bound as SQL_C_NUMERIC takes the precision and scale of
//     its own APD record (the second parameter's, though its value is the row's
//     first): -1.6667 at scale 4 arrives whole, not rounded to -2 with 01S07.
TEST_F(ExecTest, OutputNumericTakesTheApdPrecisionAndScale) {
    ASSERT_EQ(PrepareWith({"*I", "*O"}, "{call f(?, ?)}"), SQL_SUCCESS);
    int32_t in = 7;
    SQL_NUMERIC_STRUCT out{};
    SQLLEN inLen = 0, outInd = 0;
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0,
                               &inLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(hstmt_, 2, SQL_PARAM_OUTPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 4, &out,
                               sizeof out, &outInd), SQL_SUCCESS);
    SQLHDESC apd = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(hstmt_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(4), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, &out, 0), SQL_SUCCESS);
    gRec.outputText = "-1.6667";
    gRec.execResult = kErrOutputParams;
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS) << State();
    EXPECT_EQ(out.precision, 10);
    EXPECT_EQ(out.scale, 4);
    EXPECT_EQ(out.sign, 0);
    EXPECT_EQ(out.val[0] | out.val[1] << 8, 16667);
    EXPECT_EQ(outInd, static_cast<SQLLEN>(sizeof out));
}

// 9. A failed prepare leaves nothing to execute.
TEST_F(ExecTest, FailedPrepareClearsThePreparedStatement) {
    ASSERT_EQ(PrepareWith({}), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS);
    gRec.prepareResult = kErrSyntax;
    EXPECT_EQ(PrepareWith({}, "selec oops"), SQL_ERROR);
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
}

// 10. Which texts return rows (the processed counter of SELECT arrays depends on it).
TEST(StatementReturnsRows, Cases) {
    static const struct {
        const char *text;
        bool rows;
    } kCases[] = {
        {"select 1", true},
        {"  \n\tSELECT 1", true},
        {"-- note\n/* a /* nested */ comment */ select 1", true},
        {"(select 1) union (select 2)", true},
        {"values (1), (2)", true},
        {"with x as (select 1) select * from x", true},
        {"WITH RECURSIVE x(n) AS (VALUES (1) UNION SELECT n + 1 FROM x) SELECT n FROM x", true},
        {"with x as (select 1), y as not materialized (select 2) table y", true},
        {"with x as (select 1) insert into t select * from x", false},
        {"with d as (delete from t returning *) delete from u", false},
        {"selectivity", false},
        {"insert into t values ('select')", false},
        {"/* select */ update t set a = 1", false},
        {"", false},
    };
    for (const auto &c : kCases) EXPECT_EQ(StatementReturnsRows(c.text), c.rows) << c.text;
}

// 11. More results: the processed count is the rows the back-end ran at the execution
//     (every set of a SELECT run over a parameter set), and moving on to each set's
//     result leaves it; the end is SQL_NO_DATA.
TEST_F(ExecTest, MoreResults) {
    EXPECT_EQ(SQLMoreResults(hstmt_), SQL_NO_DATA);  // nothing executed
    Fake().resultColumns = {{"a", SQL_INTEGER}};
    ASSERT_EQ(PrepareWith({"a"}, "select ?"), SQL_SUCCESS);
    SQLULEN processed = 0;
    ASSERT_EQ(SQLParamOptions(hstmt_, 3, &processed), SQL_SUCCESS);
    int32_t values[3] = {1, 2, 3};
    ASSERT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0,
                               nullptr), SQL_SUCCESS);
    gRec.rowsRun = 3;
    ASSERT_EQ(SQLExecute(hstmt_), SQL_SUCCESS);
    EXPECT_EQ(processed, 3u);
    gRec.moreResults = {0, 0};
    EXPECT_EQ(SQLMoreResults(hstmt_), SQL_SUCCESS);
    EXPECT_EQ(SQLMoreResults(hstmt_), SQL_SUCCESS);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(SQLMoreResults(hstmt_), SQL_NO_DATA);
    gRec.moreResults = {kErrSyntax};
    EXPECT_EQ(SQLMoreResults(hstmt_), SQL_ERROR);
}

// 12. Describing a column: a cut name is 01004, the column size is written at its full
//     width.
TEST_F(ExecTest, DescribeCol) {
    Fake().resultColumns = {{"a_rather_long_column_name", SQL_VARCHAR}};
    ASSERT_EQ(PrepareWith({}, "select 1"), SQL_SUCCESS);
    SQLCHAR name[5];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = ~SQLULEN{0};
    EXPECT_EQ(SQLDescribeCol(hstmt_, 1, name, sizeof name, &nameLength, &type, &size, &digits,
                             &nullable), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01004");
    EXPECT_STREQ(reinterpret_cast<char *>(name), "a_ra");
    EXPECT_EQ(nameLength, 25);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_LT(size, SQLULEN{1} << 32);  // no stale high half
    EXPECT_EQ(SQLDescribeCol(hstmt_, 2, name, sizeof name, &nameLength, &type, &size, &digits,
                             &nullable), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
}

// 13. Native SQL: a large buffer is offered as the largest the back-end measures, not
//     its low 16 bits; the back-end's refusal is an error.
TEST_F(ExecTest, NativeSql) {
    gRec.nativeText = "select {fn x}";
    std::vector<SQLCHAR> out(70000);
    SQLINTEGER length = 0;
    SQLCHAR in[] = "select 1";
    EXPECT_EQ(SQLNativeSql(h_.hdbc, in, SQL_NTS, out.data(), 70000, &length), SQL_SUCCESS);
    EXPECT_EQ(gRec.nativeSize, 65535);
    EXPECT_EQ(length, 13);
    EXPECT_EQ(SQLNativeSql(h_.hdbc, in, SQL_NTS, out.data(), 5, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, h_.hdbc), "01004");
    gRec.nativeResult = kErrSyntax;
    EXPECT_EQ(SQLNativeSql(h_.hdbc, in, SQL_NTS, out.data(), 100, &length), SQL_ERROR);
    EXPECT_EQ(SQLNativeSql(h_.hdbc, in, SQL_NTS, out.data(), -1, &length), SQL_ERROR);
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, h_.hdbc), "HY090");
}

// 14. Binding rules: scales, C types each call accepts, the stored direction of a
//     buffer length of SQL_SETPARAM_VALUE_MAX, descriptors grown to the number bound;
//     a back-end that collects data at execution itself is refused clearly.
TEST_F(ExecTest, BindingRules) {
    int32_t v = 1;
    SQLLEN len = 0;
    EXPECT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, -1, &v, 0,
                               &len), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_TYPE_TIMESTAMP, 0, -1,
                               &v, 0, &len), SQL_ERROR);
    EXPECT_EQ(State(), "HY104");
    EXPECT_EQ(SQLSetParam(hstmt_, 1, SQL_C_SLONG, SQL_INTEGER, 0, -1, &v, &len), SQL_ERROR);
    EXPECT_EQ(State(), "HY104");
    SQL_NUMERIC_STRUCT num{};
    EXPECT_EQ(SQLSetParam(hstmt_, 1, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &num, &len), SQL_ERROR);
    EXPECT_EQ(State(), "07006");
    EXPECT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &num, 0,
                               &len), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, 12345, SQL_INTEGER, 0, 0, &v, 0, &len),
              SQL_ERROR);
    EXPECT_EQ(State(), "07006");
    EXPECT_EQ(SQLBindParameter(hstmt_, 5, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v,
                               SQL_SETPARAM_VALUE_MAX, &len), SQL_SUCCESS);
    EXPECT_EQ(stmt_->paramRecs[4].paramType, SQL_PARAM_INPUT);
    EXPECT_EQ(DescRecCount(stmt_->apd), 5);
    EXPECT_EQ(DescRecCount(stmt_->ipd), 5);
    EXPECT_EQ(DescGetRec(stmt_->ipd, 5)->parameterType, SQL_PARAM_INPUT_OUTPUT);

    ASSERT_EQ(PrepareWith({}), SQL_SUCCESS);
    h_.conn()->cn_hasV2DAE = 1;
    EXPECT_EQ(SQLExecute(hstmt_), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
    h_.conn()->cn_hasV2DAE = 0;
}

}  // namespace

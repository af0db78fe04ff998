// Executing prepared statements: the data-at-execution scan that comes before every
// execution, the parameter rows built from the application's bindings, the choice of
// back-end operation, the completion of an execution (state, processed counter, row
// statuses) and the return of output parameter values.  Grouped by the file that
// defines them.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <string>

#include "util/storage_type.h"

struct DescObj;
struct DescRec;
struct ParamRec;
struct RowBuffer;
struct RowBufferColumn;
struct StmtObj;

// A data-at-execution length slot holding this marks a value set to NULL with
// SQLPutData(SQL_NULL_DATA) (its buffer is then null): the row is sent as NULL.
inline constexpr uint64_t kDaeNullValue = UINT64_MAX;
// ... and this one SQLPutData(SQL_DEFAULT_PARAM): the execution refuses it (07S01), as
// it refuses SQL_DEFAULT_PARAM in a bound length.
inline constexpr uint64_t kDaeDefaultValue = UINT64_MAX - 1;

// ---- stmt_exec.cpp ----

// The kind of the parameter at 0-based position i, from its description's name: "*O"
// output, "*B" input/output, "*U" the direction of its type record, anything else
// input.
enum class ParamKind { kInput, kOutput, kInOut };
ParamKind ParamKindOf(const StmtObj *stmt, uint16_t i);

// Counts the kinds of the statement's parameter descriptions into inParamCount,
// outParamCount and inOutParamCount.  `stopAtUnknown` (the prepare) stops at the first
// "*U" and sets recountParams instead; execution counts every description.
void StmtCountParamKinds(StmtObj *stmt, bool stopAtUnknown);

// Before every execution: SQL_SUCCESS when no value is given at execution time,
// SQL_NEED_DATA (need-data state 1, positioned on the first such value), or SQL_ERROR
// (22 when an exchange is already pending, 16 when the slots cannot be sized).
SQLRETURN CheckDataAtExecParams(StmtObj *stmt);
// Continues the scan from (daeRow, daeParamIndex): 1 with both on the next value given
// at execution time, else 0 with both reset to 0.  Reports no errors.
int FindDataAtExecParam(StmtObj *stmt);
// Builds the parameter rows, sends them with the execution and completes it.  Returns
// the ODBC result with the error code on the statement.  The need-data state is left
// alone when the statement is not prepared (22) or a parameter is unbound (07001).
SQLRETURN ExecuteWithParams(StmtObj *stmt);
// Copies output and input/output values of the call just run into the first row of
// the application's parameter buffers, those bound as outputs or input/outputs (a
// buffer bound as an input is never written).
SQLRETURN ReturnOutputParams(StmtObj *stmt);
// Frees the cached result descriptions (a new result may have other columns).
void StmtDropColumnDescs(StmtObj *stmt);
// How many of the statement's parameter rows (at most `limit`) the back-end has run,
// the failing one included (after a failure: the 1-based number of the row that
// failed; 0 when the execution was refused before its first row).  False when it
// cannot say.
bool StmtParamRowsRun(StmtObj *stmt, uint64_t limit, uint64_t *run);
// Of the `run` rows StmtParamRowsRun answered, how many, ending at the last, the
// back-end cannot say ran or not (the link was lost after they went out); 0 when none
// or when it cannot say.
uint64_t StmtParamRowsUnknown(StmtObj *stmt, uint64_t run);

// ---- param_data.cpp ----

// Appends one SQLPutData piece to row `row` of a parameter's collected value:
// SQL_NULL_DATA makes the value NULL (a later piece starts a new value), SQL_NTS is
// measured (16-bit units for wide text), a fixed-size C type takes its size whatever
// the length says and replaces the value.  0; 21 for a null pointer or a bad negative
// length; 22 when the record has no slot for the row; 16 (the value so far kept).
int ParamRecPutPiece(ParamRec *rec, const void *data, SQLLEN length, uint64_t row);

// ---- stmt_prepare.cpp ----

// The prepare core shared by SQLPrepare and SQLExecDirect: SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO (75, the cursor options changed) or SQL_ERROR.  A failure
// leaves the statement unprepared.
SQLRETURN StmtPrepare(StmtObj *stmt, const char *text);
// True when the text's first statement returns rows: blanks, comments and opening
// parentheses skipped, it begins with SELECT, VALUES, TABLE, SHOW, or WITH ... whose
// main statement is one of those.
bool StatementReturnsRows(const char *text);

// ---- param_buffer.cpp ----

// Where a parameter's values are, for every row: the APD's bind offset (read at its
// full 64 bits once per execution) and bind type (0 column-wise, else the row size).
struct ParamLayout {
    int64_t offset;
    int64_t bindType;
};
ParamLayout ParamLayoutOf(const StmtObj *stmt);

// Where the value of record `rec` in paramset row `row` is (null without a data
// pointer): the bound address advanced by the bind offset and the row.
const void *ParamDataAt(const ParamRec &rec, const ParamLayout &layout, uint64_t row);
// The length word of record `rec` in paramset row `row` (its element size when the
// record has no length pointer), before any data-at-execution substitution.
SQLLEN ParamRawLength(const ParamRec &rec, const ParamLayout &layout, uint64_t row);
// True for SQL_DATA_AT_EXEC and SQL_LEN_DATA_AT_EXEC(n) lengths.
inline bool IsDataAtExecLength(SQLLEN length) { return length == SQL_DATA_AT_EXEC || length <= -100; }

// The storage type and cell width (0: sized by each value) that carry a value of a C
// type between the layers.  Never fails.
StorageType CTypeToRowType(int16_t cType, uint32_t *width);

// The values the application sends (parameters, and the rows of SetPos and the bulk
// operations) travel in the same cells: a value of C type `cType` for a column or
// parameter of SQL type `sqlType`.  ValueColumnType gives the storage type and cell
// width of such a column (character and wide character data for a binary SQL type is
// decoded from hexadecimal into binary cells; binary data for a character SQL type is
// narrow text, its bytes as they are; with `narrowText`, for a session that takes no
// wide text (ConnObj::narrowParams), wide character data is narrow text of the ANSI
// code page, the session's client charset).  ValueCellWrite writes one value of `size`
// bytes (the C type's size for the fixed types) into row `row` of such a column:
// character, wide and binary data into heap cells of their own length (wide data for a
// narrow column converted to the code page; a character it cannot hold, and a lone
// surrogate in any wide data, are refused with 22018, never replaced), exact decimal
// text for SQL_C_NUMERIC, the decimal text of 64-bit integers, GUID text, an ODBC
// date/time escape as ISO text only for a date/time SQL type (for any other type it is
// data), every other type as its bytes.  A timestamp structure for a time or
// timestamp SQL type keeps the first `fractionDigits` digits of its fraction and at
// most microseconds (kServerFractionDigits), the server's own: the digits beyond are
// cut, never rounded into the next second.  A parameter keeps all the server keeps,
// whatever its DecimalDigits says (applications bind DecimalDigits 0, the type
// information's minimum scale, and send milliseconds); a bound column written through
// a cursor keeps the column's decimal digits.  0 or a driver error code (16; 22018 bad
// hexadecimal text, or binary data for a character SQL type that is no text of the
// ANSI code page or holds a NUL; 25 a negative size or one above 32 bits, or an odd
// size of wide data; 22008 a timestamp whose fraction is a second or more, whatever the
// SQL type).
StorageType ValueColumnType(int16_t cType, int16_t sqlType, bool narrowText, uint32_t *width);
// The record of `desc` (the APD for a parameter, the ARD for a bound column) whose
// precision and scale a numeric structure of record `record` is sent with, or null
// for none (no descriptor, or a binding without such a record, SQLSetParam's).
const DescRec *NumericRecord(const DescObj *desc, int record);
// A numeric structure as the application sends it: a copy of the structure at `data`
// (any alignment) in *copy with the precision and scale of `rec` (from NumericRecord),
// never the structure's own (without a record it keeps them).  Returns `copy`.
const void *NumericAsDescribed(const void *data, const DescRec *rec, SQL_NUMERIC_STRUCT *copy);
int ValueCellWrite(int16_t cType, int16_t sqlType, int16_t fractionDigits, const void *data,
                   SQLLEN size, RowBufferColumn *col, uint32_t row);
// Fraction digits of the server's times and timestamps: microseconds.
inline constexpr int16_t kServerFractionDigits = 6;
// What the message of a value that ValueCellWrite refused with `code` (its other
// arguments as given to it) can say beyond the code's own text: for wide text with a
// character that has no bytes where it goes, that character; for a timestamp, the
// fraction that is no fraction; for wide text of an odd length, that length.  Empty
// when there is no more to say.
std::string ValueRefusalDetail(int code, int16_t cType, const RowBufferColumn *col, const void *data,
                               SQLLEN size);
// Bytes of a NUL-terminated value of C type `cType` (zero 16-bit units for wide text,
// counted in units): never more than `bufferLength` when that is above 0.
SQLLEN TerminatedValueLength(int16_t cType, const void *data, int64_t bufferLength);

// Owner of a parameter row buffer until it is handed to the back-end: releases its
// cells and record (an s_alloc record, as the back-end frees it).
struct ParamRowsDeleter {
    void operator()(RowBuffer *rows) const;
};
using ParamRows = std::unique_ptr<RowBuffer, ParamRowsDeleter>;

// Where and why BuildParamRows refused a value.
struct ParamRefusal {
    uint64_t row = UINT64_MAX;  // the 0-based paramset row (UINT64_MAX: no value refused)
    uint16_t number = 0;        // the parameter's number (0: none)
    std::string detail;         // ValueRefusalDetail of the value
};

// Builds the parameter rows of the first n parameters: one column per input and
// input/output parameter (NULL for one bound as an output, whose buffer holds no
// value), one row per paramset row that is not marked SQL_PARAM_IGNORE.
// Every value is read and converted before anything is sent, so that a value refused
// refuses the whole execution.  Returns 0 with *out set and *rows the row count, or a
// driver error code (16 memory, 21/25/116 a bad length, 22018 bad hexadecimal text or
// wide text the code page cannot hold, ...) with nothing kept and *refusal saying which
// value was refused.
int BuildParamRows(StmtObj *stmt, uint16_t n, ParamRows *out, uint32_t *rows, ParamRefusal *refusal);

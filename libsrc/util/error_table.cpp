// The driver error table: the {SQLSTATE, message} row of every driver error code,
// and the lookups over it.  The rows are constant data; the lookups are thread-safe.
#include "util/error_table.h"

#include <array>
#include <cstdio>

namespace {

// Rows in ascending code order; codes without a row are simply absent.
constexpr DriverErrorRow kRows[] = {
    {kErrNotSupported, "IM001", "Driver does not support this function"},
    {kErrDsnNotFound, "IM002", "Data source not found and no default driver specified"},
    {kErrDriverLoad, "IM003", "Driver specified by data source could not be loaded"},
    {kErrDriverAllocEnv, "IM004", "Driver's SQLAllocEnv failed"},
    {kErrDriverAllocConnect, "IM005", "Driver's SQLAllocConnect failed"},
    {kErrDriverSetConnectOption, "IM006", "Driver's SQLSetConnectOption failed"},
    {kErrNoDsn, "IM007", "No data source specified"},
    {kErrTranslationDll, "IM009", "Unable to load translation DLL"},
    {kErrTableExists, "42S01", "Base table or view already exists"},
    {kErrTableNotFound, "42S02", "Table or view not found"},
    {kErrIndexExists, "42S11", "Index already exists"},
    {kErrIndexNotFound, "42S12", "Index not found"},
    {kErrColumnExists, "42S21", "Column already exists"},
    {kErrColumnNotFound, "42S22", "Column not found"},
    {kErrGeneral, "S1000", "General error"},
    {kErrMemory, "S1001", "Memory allocation failure"},
    {kErrColumnNumber, "S1002", "Invalid column number"},
    {kErrProgramType, "S1003", "Program type out of range"},
    {kErrTruncated, "01004", "Data was truncated"},
    {kErrCancelled, "S1008", "Operation cancelled"},
    {kErrArgumentValue, "S1009", "Invalid argument value"},
    {kErrSequence, "S1010", "Function sequence error"},
    {kErrTransactionOp, "S1012", "Invalid transaction operation code"},
    {kErrNoCursorName, "S1015", "No cursor name available"},
    {kErrBufferLength, "S1090", "Invalid string or buffer length"},
    {kErrDescriptorType, "S1091", "Descriptor type out of range"},
    {kErrOptionType, "S1092", "Option type out of range"},
    {kErrParamNumber, "S1093", "Invalid parameter number"},
    {kErrScale, "S1094", "Invalid scale value"},
    {kErrFunctionType, "S1095", "Function type out of range"},
    {kErrInfoType, "S1096", "Information type out of range"},
    {kErrScopeType, "S1098", "Scope type out of range"},
    {kErrNullableType, "S1099", "Nullable type out of range"},
    {kErrUniqueType, "S1100", "Uniqueness option type out of range"},
    {kErrAccuracyType, "S1101", "Accuracy option type out of range"},
    {kErrTableType, "S1102", "Table type out of range"},
    {kErrDirection, "S1103", "Direction option out of range"},
    {kErrFetchType, "S1106", "Fetch type out of range"},
    {kErrRowValue, "S1107", "Row value out of range"},
    {kErrConcurrency, "S1108", "Concurrency option out of range"},
    {kErrCursorPosition, "S1109", "Invalid cursor position"},
    {kErrDriverCompletion, "S1110", "Invalid driver completion"},
    {kErrNotCapable, "S1C00", "Driver not capable"},
    {kErrNoDataAtExec, "S1DE0", "No data at execution values pending"},
    {kErrTimeout, "S1T00", "Timeout expired"},
    {kErrPrivilegeNotRevoked, "01006", "Privilege not revoked"},
    {kErrConnectAttribute, "01S00", "Invalid connection string attribute"},
    {kErrParamCount, "07001", "Wrong number of parameters"},
    {kErrRestrictedType, "07006", "Restricted datatype attribute violation"},
    {kErrUnableToConnect, "08001", "Unable to connect to data source"},
    {kErrConnectionInUse, "08002", "Connection in use"},
    {kErrNotConnected, "08003", "Connection not open"},
    {kErrConnectRejected, "08004", "Connection rejected by data source"},
    {kErrCommLink, "08S01", "Communication link failure"},
    {kErrInsertValueList, "21S01", "Insert value list does not match column list"},
    {kErrDerivedDegree, "21S02", "Degree of derived table does not match column list"},
    {kErrRightTruncation, "22001", "String data right truncation"},
    {kErrNumericRange, "22003", "Numeric value out of range"},
    {kErrAssignment, "22005", "Error in assignment"},
    {kErrDateOverflow, "22008", "Date overflow"},
    {kErrDivisionByZero, "22012", "Division by zero"},
    {kErrLengthMismatch, "22026", "String length mismatch"},
    {kErrIntegrity, "23000", "Integrity violation"},
    {kErrCursorState, "24000", "Invalid cursor state"},
    {kErrTransactionState, "25000", "Invalid transaction state"},
    {kErrAuthorization, "28000", "Invalid authorization specification"},
    {kErrCursorName, "34000", "Invalid cursor name"},
    {kErrSyntax, "37000", "Syntax error or access"},
    {kErrDuplicateCursorName, "3C000", "Duplicate cursor name"},
    {kErrSerialization, "40001", "Serialization failure"},
    {kErrAccessViolation, "42000", "Access violation"},
    {kErrAborted, "70100", "Operation aborted"},
    {kErrNoMoreResults, "IM901", "No more results"},
    {kErrCompletedWithWarning, "IM902", "Datasource completed operation with warning"},
    {kErrOptionChanged, "01S02", "Option Value Changed"},
    {kErrClientInstall, "IM903", "Client Installation Problem Detected. ReInstall."},
    {kErrInterfaceLibrary, "IM904", "Specified Dynamic Interface Library Unavailable"},
    {kErrCancelClosed, "01S05", "SQLCancel closed the statement"},
    {kErrOutputParams, "IM906", "Agent has output parameter values"},
    {kErrErrorInRow, "01S01", "Error in row"},
    {kErrNoDataFound, "IM907", "No data found"},
    {kErrKeysetSize, "IM908", "Invalid keyset size"},
    {kErrNoKeyColumns, "IM909", "No key columns found for table referenced by scrollable cursor."},
    {kErrBeforeStart, "IM910", "Attempt to fetch before start of result set."},
    {kErrBeyondEnd, "IM911", "Attempt to fetch beyond end of result set."},
    {kErrJoinResult, "IM912", "Result set was created by a join condition."},
    {kErrGroupBy, "IM913", "SELECT statement contains a GROUP BY clause."},
    {kErrUnion, "IM914", "SELECT statement contains a UNION clause."},
    {kErrNotSelect, "IM915", "Result set was not generated by a SELECT statement."},
    {kErrNoRowsChanged, "01S03", "No rows updated or deleted."},
    {kErrManyRowsChanged, "01S04", "More than one row updated or deleted."},
    {kErrInvalidNow, "S1011", "Operation invalid at this time."},
    {kErrBookmarkValue, "S1111", "Invalid bookmark value."},
    {kErrReadOnly, "IM916", "The connection is read-only: a statement that makes a transaction or the session read-write is not run."},
    {kErrPositionedParamArray, "IM917", "Parameter arrays are not supported with positioned requests."},
    {kErrDuplicateTable, "IM918", "Duplicate table name. Require owner qualifier to resolve."},
    {kErrConnectionBusy, "IM921", "Connection is busy with results for another hstmt."},
    {kErrOrderExpression, "IM919", "Ordering on an expression is not supported."},
    {kErrDescriptorIndex, "07009", "Invalid descriptor index"},
    {kErrKeysetUpdates, "IM920", "Too many updates by other users occurred whilst fetching keyset."},
    {kErrAgentNeedsData, "IM922", "Agent needs DATA_AT_EXEC data."},
    {kErrScalarAggregate, "IM923", "SELECT statement contains a scalar aggregate."},
    {kErrFractionalTruncation, "01S07", "Fractional truncation"},
    {kErrGeneralWarning, "01000", "General warning"},
    {kErrCursorConflict, "01001", "Cursor operation conflict"},
    {kErrDisconnect, "01002", "Disconnect error"},
    {kErrNullEliminated, "01003", "NULL value eliminated in set function"},
    {kErrStringTruncated, "01004", "String data, right truncated"},
    {kErrPrivilegeNotGranted, "01007", "Privilege not granted"},
    {kErrFetchBeforeFirst, "01S06", "Attempt to fetch before the resultset returned the first rowset"},
    {kErrSaveFileDsn, "01S08", "Error saving File DSN"},
    {kErrInvalidKeyword, "01S09", "Invalid keyword"},
    {kErrCountField, "07002", "COUNT field incorrect"},
    {kErrNotCursorSpec, "07005", "Prepared statement not a cursor-specification"},
    {kErrDefaultParam, "07S01", "Invalid use of default parameter"},
    {kErrConnectionFailureTxn, "08007", "Connection failure during transaction"},
    {kErrIndicatorRequired, "22002", "Indicator variable required but not supplied"},
    {kErrDatetimeFormat, "22007", "Invalid datetime format"},
    {kErrIntervalOverflow, "22015", "Interval field overflow"},
    {kErrCastValue, "22018", "Invalid character value for cast specification"},
    {kErrEscapeChar, "22019", "Invalid escape character"},
    {kErrEscapeSequence, "22025", "Invalid escape sequence"},
    {kErrTxnState, "25S01", "Transaction state"},
    {kErrTxnActive, "25S02", "Transaction is still active"},
    {kErrTxnRolledBack, "25S03", "Transaction is rolled back"},
    {kErrCatalogName, "3D000", "Invalid catalog name"},
    {kErrSchemaName, "3F000", "Invalid schema name"},
    {kErrCompletionUnknown, "40003", "Statement completion unknown"},
    {kErrMemoryManagement, "S1013", "Memory management error"},
    {kErrHandleLimit, "S1014", "Limit on the number of handles exceeded"},
    {kErrModifyIrd, "S1016", "Cannot modify an implementation row descriptor"},
    {kErrImplicitDesc, "S1017", "Invalid use of an automatically allocated descriptor handle"},
    {kErrCancelDeclined, "S1018", "Server declined cancel request"},
    {kErrNonCharPieces, "S1019", "Non-character and non-binary data sent in pieces"},
    {kErrConcatNull, "S1020", "Attempt to concatenate a NULL value"},
    {kErrDescInconsistent, "S1021", "Inconsistent descriptor information"},
    {kErrAttributeValue, "S1024", "Invalid Attribute value"},
    {kErrColumnType, "S1097", "Column type out of range"},
    {kErrPrecisionScale, "S1104", "Invalid precision or scale value"},
    {kErrConnectTimeout, "S1T01", "Connection timeout expired"},
    {kErrDialog, "IM008", "Dialog failed"},
    {kErrDsnTooLong, "IM010", "Data source name too long"},
    {kErrDriverNameTooLong, "IM011", "Driver name too long"},
    {kErrDriverKeyword, "IM012", "DRIVER keyword syntax error"},
    {kErrTraceFile, "IM013", "Trace file error"},
    {kErrFileDsnName, "IM014", "Invalid name of File DSN"},
    {kErrFileDsnCorrupt, "IM015", "Corrupt file data source"},
    {kErrBulkNotSupported, "IM924", "Bulk operations are not supported on this cursor type"},
    {kErrBookmarkOutside, "IM925", "Bookmark refers to row outside the current rowset"},
    {kErrRowVersionTable, "IM926", "Check that the table TSLRVC exists"},
    {kErrNewerBroker, "IM927", "Agent needs a newer broker"},
    {kErrOuterJoinCursor, "IM928", "Outer joins on a scrollable cursor require a static cursor"},
    {kErrMoreResultsCursor, "IM929", "SQLMoreResults on a scrollable cursor requires a static or forward-only cursor"},
    {kErrMoreResultsConcurrency, "IM930", "SQLMoreResults on a scrollable cursor requires read-only concurrency"},
    {kErrOnlyDdlDml, "S1000", "Only DDL and DML command can be executed"},
    {kErrSqlType, "S1004", "SQL data type out of range"},
    {kErrHexLiteral, "IM931", "Invalid character in hex literal"},
    {kErrNotPrepared, "42000", "Statement(s) could not be prepared"},
    {kErrSslInit, "IM600", "SSL initialization failure"},
    {kErrSslUnsupported, "IM601", "The server does not support SSL"},
    {kErrDtcEnlist, "IM932", "Enlistment in DTC transaction failed "},
    {kErrThreadPool, "IM933", "Thread pool: Worker thread task assignment failure"},
    {kErrPrepareCursor, "IM934", "SQL statement can only be prepared on a static or forward-only cursor"},
    {kErrStmtNotPrepared, "S1007", "Associated statement is not prepared"},
    {kErrFailoverDone, "IM500", "Failover completed."},
    {kErrFailoverAborted, "IM501", "Failover aborted."},
};

// Code -> position in kRows + 1 (0 = no row), built at compile time so that a
// duplicate or misplaced row stops the build instead of shadowing another.
constexpr std::array<unsigned char, kErrTableLast + 1> BuildIndex() {
    // Value-initialised, so every index entry that no row claims, including the gaps and entry 0,
    // reads 0, and ErrorRow maps 0 to null.
    std::array<unsigned char, kErrTableLast + 1> index{};
    // Starting from kErrNone means the first row needs a code above it, so the same comparison
    // that enforces ascending order also keeps every code above kErrNone.
    int previous = kErrNone;
    // Walks the rows in array order; because each code must exceed the one before it, no two rows
    // can claim the same index entry and none can overwrite another's position.
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const DriverErrorRow &row = kRows[i];
        // Throwing during a constant evaluation makes it not a constant expression, so with kIndex
        // constexpr this becomes a compile error rather than a runtime exception. For example,
        // rows coded 7 then 5 fail at the second row because 5 <= 7, and a row coded above
        // kErrTableLast would index past the array and fails the same way.
        if (row.code <= previous || row.code > kErrTableLast) throw "rows out of order";
        // Stores the position plus one so that 0 can mean no row: the first row, kErrNotSupported,
        // stores 1 and the fifteenth, kErrGeneral, stores 15; with 166 rows the largest stored
        // value is 166, which an unsigned char holds.
        index[row.code] = static_cast<unsigned char>(i + 1);
        previous = row.code;
    }
    // A std::array is returned by value, which lets the whole index be copied into the constexpr
    // kIndex.
    return index;
}

// Being constexpr, this forces BuildIndex to run during compilation, so the row order is checked
// on every build and a lookup costs one array read at runtime.
constexpr auto kIndex = BuildIndex();
// Pins the row count, so a row added or dropped fails the build until this count and its message
// are updated together.
static_assert(std::size(kRows) == 166, "the table has 166 rows between 1 and 184");

// A row's SQLSTATE must be exactly five characters.
constexpr bool StatesWellFormed() {
    // Counts each SQLSTATE by hand up to its NUL because std::strlen cannot be used in a constant
    // evaluation; a row whose state is four or six characters long, such as "S100", makes the
    // function return false.
    for (const DriverErrorRow &row : kRows) {
        int n = 0;
        while (row.sqlstate[n] != '\0') ++n;
        // Only the length is checked here; the characters of the state are taken as written.
        if (n != 5) return false;
    }
    return true;
}
// Evaluated at compile time, so a wrongly sized SQLSTATE in any row stops the build, and every
// state ErrorSqlState returns, the fallback below included, has exactly five characters.
static_assert(StatesWellFormed());

// Has static storage, so ErrorSqlState can hand out its pointer just like a row's; it is the same
// state that the kErrGeneral row carries.
constexpr const char kUndefinedState[] = "S1000";

}  // namespace

const DriverErrorRow *ErrorRow(int code) {
    // Checked before indexing because kIndex holds only kErrTableLast + 1 entries; any code at or
    // below kErrNone or above kErrTableLast returns null without touching the array.
    if (code <= kErrNone || code > kErrTableLast) return nullptr;
    // Within that range the code is used directly as the index, and a gap reads the 0 left by
    // value-initialisation.
    unsigned pos = kIndex[static_cast<size_t>(code)];
    // Undoes the plus-one of BuildIndex: for kErrGeneral pos is 15 and the row returned is
    // kRows[14], while a gap gives pos 0 and null; the pointer is into the static array.
    return pos == 0 ? nullptr : &kRows[pos - 1];
}

// Relies on ErrorRow alone, so it agrees with the other lookups on which codes exist, gaps and
// out-of-range codes included.
bool ErrorCodeDefined(int code) { return ErrorRow(code) != nullptr; }

const char *ErrorSqlState(int code) {
    const DriverErrorRow *row = ErrorRow(code);
    // Never null or empty: a code without a row, such as kErrTableLast + 1, gets "S1000", the same
    // state kErrGeneral carries, so the state alone does not tell the two apart.
    return row != nullptr ? row->sqlstate : kUndefinedState;
}

// Returns by value so that the fallback text, which is built on the stack for each call, outlives
// the call; for a row, the static message is copied into the string.
std::string ErrorMessage(int code) {
    if (const DriverErrorRow *row = ErrorRow(code)) return row->message;
    // Sized with room to spare: the fixed text is 54 characters and an int prints as at most 11,
    // so even code -2147483648 needs only 66 bytes with its NUL and snprintf never cuts the
    // message.
    char text[96];
    // For code 0, which has no row, this gives "Undefined errorcode (0)." and then the hint after
    // an embedded newline, which stays in the returned text.
    std::snprintf(text, sizeof text, "Undefined errorcode (%d).\nPlease install a newer client.", code);
    // Converts the NUL-terminated buffer into the returned std::string, copying it before the
    // stack array goes out of scope.
    return text;
}

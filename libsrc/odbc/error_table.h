// Driver error codes: every failure inside the driver is one of these small integers.
// A code indexes the driver error table of {SQLSTATE, message} rows; the diagnostics
// formatter turns it into a record, the back-end copies a row into its own messages.
#pragma once

#include <string>

#include "util/ut_errors.h"

// The codes.  Their values are the table's row numbers: the back-end and the error
// table agree on them, so they are explicit.  Functions keep returning them as int.
enum ErrorCode : int {
    // Success; row 0 has no SQLSTATE and no message and is never formatted.
    kErrNone = 0,

    // The rows (SQLSTATEs in their ODBC 2 form; the diagnostics map them for ODBC 3).
    // Codes 78, 154-159, 168-169 and 173-182 are unused: they have no row.
    kErrNotSupported = 1,                           // IM001 Driver does not support this function
    kErrDsnNotFound = 2,                            // IM002 Data source not found and no default driver specified
    kErrDriverLoad = 3,                             // IM003 Driver specified by data source could not be loaded
    kErrDriverAllocEnv = 4,                         // IM004 Driver's SQLAllocEnv failed
    kErrDriverAllocConnect = 5,                     // IM005 Driver's SQLAllocConnect failed
    kErrDriverSetConnectOption = 6,                 // IM006 Driver's SQLSetConnectOption failed
    kErrNoDsn = 7,                                  // IM007 No data source specified
    kErrTranslationDll = 8,                         // IM009 Unable to load translation DLL
    kErrTableExists = 9,                            // 42S01 Base table or view already exists
    kErrTableNotFound = 10,                         // 42S02 Table or view not found
    kErrIndexExists = 11,                           // 42S11 Index already exists
    kErrIndexNotFound = 12,                         // 42S12 Index not found
    kErrColumnExists = 13,                          // 42S21 Column already exists
    kErrColumnNotFound = 14,                        // 42S22 Column not found
    kErrGeneral = kUtErrGeneral,                    // S1000 General error
    kErrMemory = kUtErrMemory,                      // S1001 Memory allocation failure
    kErrColumnNumber = 17,                          // S1002 Invalid column number
    kErrProgramType = 18,                           // S1003 Program type out of range
    kErrTruncated = 19,                             // 01004 Data was truncated
    kErrCancelled = 20,                             // S1008 Operation cancelled
    kErrArgumentValue = 21,                         // S1009 Invalid argument value
    kErrSequence = 22,                              // S1010 Function sequence error
    kErrTransactionOp = 23,                         // S1012 Invalid transaction operation code
    kErrNoCursorName = 24,                          // S1015 No cursor name available
    kErrBufferLength = 25,                          // S1090 Invalid string or buffer length
    kErrDescriptorType = 26,                        // S1091 Descriptor type out of range
    kErrOptionType = 27,                            // S1092 Option type out of range
    kErrParamNumber = 28,                           // S1093 Invalid parameter number
    kErrScale = 29,                                 // S1094 Invalid scale value
    kErrFunctionType = 30,                          // S1095 Function type out of range
    kErrInfoType = 31,                              // S1096 Information type out of range
    kErrScopeType = 32,                             // S1098 Scope type out of range
    kErrNullableType = 33,                          // S1099 Nullable type out of range
    kErrUniqueType = 34,                            // S1100 Uniqueness option type out of range
    kErrAccuracyType = 35,                          // S1101 Accuracy option type out of range
    kErrTableType = 36,                             // S1102 Table type out of range
    kErrDirection = 37,                             // S1103 Direction option out of range
    kErrFetchType = 38,                             // S1106 Fetch type out of range
    kErrRowValue = 39,                              // S1107 Row value out of range
    kErrConcurrency = 40,                           // S1108 Concurrency option out of range
    kErrCursorPosition = 41,                        // S1109 Invalid cursor position
    kErrDriverCompletion = 42,                      // S1110 Invalid driver completion
    kErrNotCapable = 43,                            // S1C00 Driver not capable
    kErrNoDataAtExec = 44,                          // S1DE0 No data at execution values pending
    kErrTimeout = 45,                               // S1T00 Timeout expired
    kErrPrivilegeNotRevoked = 46,                   // 01006 Privilege not revoked
    kErrConnectAttribute = 47,                      // 01S00 Invalid connection string attribute
    kErrParamCount = 48,                            // 07001 Wrong number of parameters
    kErrRestrictedType = 49,                        // 07006 Restricted datatype attribute violation
    kErrUnableToConnect = 50,                       // 08001 Unable to connect to data source
    kErrConnectionInUse = 51,                       // 08002 Connection in use
    kErrNotConnected = 52,                          // 08003 Connection not open
    kErrConnectRejected = 53,                       // 08004 Connection rejected by data source
    kErrCommLink = 54,                              // 08S01 Communication link failure
    kErrInsertValueList = 55,                       // 21S01 Insert value list does not match column list
    kErrDerivedDegree = 56,                         // 21S02 Degree of derived table does not match column list
    kErrRightTruncation = 57,                       // 22001 String data right truncation
    kErrNumericRange = 58,                          // 22003 Numeric value out of range
    kErrAssignment = 59,                            // 22005 Error in assignment
    kErrDateOverflow = 60,                          // 22008 Date overflow
    kErrDivisionByZero = 61,                        // 22012 Division by zero
    kErrLengthMismatch = 62,                        // 22026 String length mismatch
    kErrIntegrity = 63,                             // 23000 Integrity violation
    kErrCursorState = 64,                           // 24000 Invalid cursor state
    kErrTransactionState = 65,                      // 25000 Invalid transaction state
    kErrAuthorization = 66,                         // 28000 Invalid authorization specification
    kErrCursorName = 67,                            // 34000 Invalid cursor name
    kErrSyntax = 68,                                // 37000 Syntax error or access
    kErrDuplicateCursorName = 69,                   // 3C000 Duplicate cursor name
    kErrSerialization = 70,                         // 40001 Serialization failure
    kErrAccessViolation = 71,                       // 42000 Access violation
    kErrAborted = 72,                               // 70100 Operation aborted
    kErrNoMoreResults = 73,                         // IM901 No more results
    kErrCompletedWithWarning = 74,                  // IM902 Datasource completed operation with warning
    kErrOptionChanged = 75,                         // 01S02 Option Value Changed
    kErrClientInstall = 76,                         // IM903 Client Installation Problem Detected. ReInstall.
    kErrInterfaceLibrary = 77,                      // IM904 Specified Dynamic Interface Library Unavailable
    kErrCancelClosed = 79,                          // 01S05 SQLCancel closed the statement
    kErrOutputParams = 80,                          // IM906 Agent has output parameter values
    kErrErrorInRow = 81,                            // 01S01 Error in row
    kErrNoDataFound = 82,                           // IM907 No data found
    kErrKeysetSize = 83,                            // IM908 Invalid keyset size
    kErrNoKeyColumns = 84,                          // IM909 No key columns found for table referenced by scrollable cursor.
    kErrBeforeStart = 85,                           // IM910 Attempt to fetch before start of result set.
    kErrBeyondEnd = 86,                             // IM911 Attempt to fetch beyond end of result set.
    kErrJoinResult = 87,                            // IM912 Result set was created by a join condition.
    kErrGroupBy = 88,                               // IM913 SELECT statement contains a GROUP BY clause.
    kErrUnion = 89,                                 // IM914 SELECT statement contains a UNION clause.
    kErrNotSelect = 90,                             // IM915 Result set was not generated by a SELECT statement.
    kErrNoRowsChanged = 91,                         // 01S03 No rows updated or deleted.
    kErrManyRowsChanged = 92,                       // 01S04 More than one row updated or deleted.
    kErrInvalidNow = 93,                            // S1011 Operation invalid at this time.
    kErrBookmarkValue = 94,                         // S1111 Invalid bookmark value.
    kErrReadOnly = 95,                              // IM916 Only SELECT statements are allowed during a read-only connection.
    kErrPositionedParamArray = 96,                  // IM917 Parameter arrays are not supported with positioned requests.
    kErrDuplicateTable = 97,                        // IM918 Duplicate table name. Require owner qualifier to resolve.
    kErrConnectionBusy = 98,                        // IM921 Connection is busy with results for another hstmt.
    kErrOrderExpression = 99,                       // IM919 Ordering on an expression is not supported.
    kErrDescriptorIndex = 100,                      // 07009 Invalid descriptor index
    kErrKeysetUpdates = 101,                        // IM920 Too many updates by other users occurred whilst fetching keyset.
    kErrAgentNeedsData = 102,                       // IM922 Agent needs DATA_AT_EXEC data.
    kErrScalarAggregate = 103,                      // IM923 SELECT statement contains a scalar aggregate.
    kErrFractionalTruncation = 104,                 // 01S07 Fractional truncation
    kErrGeneralWarning = 105,                       // 01000 General warning
    kErrCursorConflict = 106,                       // 01001 Cursor operation conflict
    kErrDisconnect = 107,                           // 01002 Disconnect error
    kErrNullEliminated = 108,                       // 01003 NULL value eliminated in set function
    kErrStringTruncated = 109,                      // 01004 String data, right truncated
    kErrPrivilegeNotGranted = 110,                  // 01007 Privilege not granted
    kErrFetchBeforeFirst = 111,                     // 01S06 Attempt to fetch before the resultset returned the first rowset
    kErrSaveFileDsn = 112,                          // 01S08 Error saving File DSN
    kErrInvalidKeyword = 113,                       // 01S09 Invalid keyword
    kErrCountField = 114,                           // 07002 COUNT field incorrect
    kErrNotCursorSpec = 115,                        // 07005 Prepared statement not a cursor-specification
    kErrDefaultParam = 116,                         // 07S01 Invalid use of default parameter
    kErrConnectionFailureTxn = 117,                 // 08007 Connection failure during transaction
    kErrIndicatorRequired = 118,                    // 22002 Indicator variable required but not supplied
    kErrDatetimeFormat = 119,                       // 22007 Invalid datetime format
    kErrIntervalOverflow = 120,                     // 22015 Interval field overflow
    kErrCastValue = 121,                            // 22018 Invalid character value for cast specification
    kErrEscapeChar = 122,                           // 22019 Invalid escape character
    kErrEscapeSequence = 123,                       // 22025 Invalid escape sequence
    kErrTxnState = 124,                             // 25S01 Transaction state
    kErrTxnActive = 125,                            // 25S02 Transaction is still active
    kErrTxnRolledBack = 126,                        // 25S03 Transaction is rolled back
    kErrCatalogName = 127,                          // 3D000 Invalid catalog name
    kErrSchemaName = 128,                           // 3F000 Invalid schema name
    kErrCompletionUnknown = 129,                    // 40003 Statement completion unknown
    kErrMemoryManagement = 130,                     // S1013 Memory management error
    kErrHandleLimit = kUtErrHandleLimit,            // S1014 Limit on the number of handles exceeded
    kErrModifyIrd = 132,                            // S1016 Cannot modify an implementation row descriptor
    kErrImplicitDesc = 133,                         // S1017 Invalid use of an automatically allocated descriptor handle
    kErrCancelDeclined = 134,                       // S1018 Server declined cancel request
    kErrNonCharPieces = 135,                        // S1019 Non-character and non-binary data sent in pieces
    kErrConcatNull = 136,                           // S1020 Attempt to concatenate a NULL value
    kErrDescInconsistent = 137,                     // S1021 Inconsistent descriptor information
    kErrAttributeValue = 138,                       // S1024 Invalid Attribute value
    kErrColumnType = 139,                           // S1097 Column type out of range
    kErrPrecisionScale = 140,                       // S1104 Invalid precision or scale value
    kErrConnectTimeout = 141,                       // S1T01 Connection timeout expired
    kErrDialog = 142,                               // IM008 Dialog failed
    kErrDsnTooLong = 143,                           // IM010 Data source name too long
    kErrDriverNameTooLong = 144,                    // IM011 Driver name too long
    kErrDriverKeyword = 145,                        // IM012 DRIVER keyword syntax error
    kErrTraceFile = 146,                            // IM013 Trace file error
    kErrFileDsnName = 147,                          // IM014 Invalid name of File DSN
    kErrFileDsnCorrupt = 148,                       // IM015 Corrupt file data source
    kErrBulkNotSupported = 149,                     // IM924 Bulk operations are not supported on this cursor type
    kErrBookmarkOutside = 150,                      // IM925 Bookmark refers to row outside the current rowset
    kErrRowVersionTable = 151,                      // IM926 Check that the table TSLRVC exists
    kErrNewerBroker = 152,                          // IM927 Agent needs a newer broker
    kErrOuterJoinCursor = 153,                      // IM928 Outer joins on a scrollable cursor require a static cursor
    kErrMoreResultsCursor = 160,                    // IM929 SQLMoreResults on a scrollable cursor requires a static or forward-only cursor
    kErrMoreResultsConcurrency = 161,               // IM930 SQLMoreResults on a scrollable cursor requires read-only concurrency
    kErrOnlyDdlDml = 162,                           // S1000 Only DDL and DML command can be executed
    kErrSqlType = 163,                              // S1004 SQL data type out of range
    kErrHexLiteral = 164,                           // IM931 Invalid character in hex literal
    kErrNotPrepared = 165,                          // 42000 Statement(s) could not be prepared
    kErrSslInit = 166,                              // IM600 SSL initialization failure
    kErrSslUnsupported = 167,                       // IM601 The server does not support SSL
    kErrDtcEnlist = 170,                            // IM932 Enlistment in DTC transaction failed 
    kErrThreadPool = 171,                           // IM933 Thread pool: Worker thread task assignment failure
    kErrPrepareCursor = 172,                        // IM934 SQL statement can only be prepared on a static or forward-only cursor
    kErrStmtNotPrepared = 174,                      // S1007 Associated statement is not prepared
    kErrFailoverDone = 183,                         // IM500 Failover completed.
    kErrFailoverAborted = 184,                      // IM501 Failover aborted.
};

// Highest code of the table; codes above it (and the gaps inside it) have no row.
inline constexpr int kErrTableLast = kErrFailoverAborted;

// One row of the table.  Both texts are static and never null.
struct DriverErrorRow {
    int code;
    const char *sqlstate;  // five characters
    const char *message;   // no trailing full stop unless the row has one
};

// True when `code` has a row (1 to kErrTableLast, gaps excluded).
bool ErrorCodeDefined(int code);

// The row of `code`, or null when the code has none (0, a gap, out of range).
// The pointer is to static data and stays valid for the life of the process.
const DriverErrorRow *ErrorRow(int code);

// The SQLSTATE of `code`: the row's, or "S1000" for a code without a row, so that
// a caller never reports an empty SQLSTATE.  Static text.
const char *ErrorSqlState(int code);

// The message of `code`: the row's text, or for a code without a row the text
// "Undefined errorcode (<code>).\nPlease install a newer client.".
std::string ErrorMessage(int code);

// Driver error codes: every failure inside the driver is one of these small integers.
// A code indexes the driver error table of {SQLSTATE, message} rows; the diagnostics
// formatter turns it into a record, the back-end copies a row into its own messages.
#pragma once

#include <string>

// Success; row 0 has no SQLSTATE and no message and is never formatted.
inline constexpr int kErrNone = 0;
// Highest code of the table; codes above it (and the gaps inside it) have no row.
inline constexpr int kErrTableLast = 184;

// The rows (SQLSTATEs in their ODBC 2 form; the diagnostics map them for ODBC 3).
// Codes 78, 154-159, 168-169 and 173-182 are unused: they have no row.
inline constexpr int kErrNotSupported = 1;          // IM001 Driver does not support this function
inline constexpr int kErrDsnNotFound = 2;           // IM002 Data source not found and no default driver specified
inline constexpr int kErrDriverLoad = 3;            // IM003 Driver specified by data source could not be loaded
inline constexpr int kErrDriverAllocEnv = 4;        // IM004 Driver's SQLAllocEnv failed
inline constexpr int kErrDriverAllocConnect = 5;    // IM005 Driver's SQLAllocConnect failed
inline constexpr int kErrDriverSetConnectOption = 6;// IM006 Driver's SQLSetConnectOption failed
inline constexpr int kErrNoDsn = 7;                 // IM007 No data source specified
inline constexpr int kErrTranslationDll = 8;        // IM009 Unable to load translation DLL
inline constexpr int kErrTableExists = 9;           // 42S01 Base table or view already exists
inline constexpr int kErrTableNotFound = 10;        // 42S02 Table or view not found
inline constexpr int kErrIndexExists = 11;          // 42S11 Index already exists
inline constexpr int kErrIndexNotFound = 12;        // 42S12 Index not found
inline constexpr int kErrColumnExists = 13;         // 42S21 Column already exists
inline constexpr int kErrColumnNotFound = 14;       // 42S22 Column not found
inline constexpr int kErrGeneral = 15;              // S1000 General error
inline constexpr int kErrMemory = 16;               // S1001 Memory allocation failure
inline constexpr int kErrColumnNumber = 17;         // S1002 Invalid column number
inline constexpr int kErrProgramType = 18;          // S1003 Program type out of range
inline constexpr int kErrTruncated = 19;            // 01004 Data was truncated
inline constexpr int kErrCancelled = 20;            // S1008 Operation cancelled
inline constexpr int kErrArgumentValue = 21;        // S1009 Invalid argument value
inline constexpr int kErrSequence = 22;             // S1010 Function sequence error
inline constexpr int kErrTransactionOp = 23;        // S1012 Invalid transaction operation code
inline constexpr int kErrNoCursorName = 24;         // S1015 No cursor name available
inline constexpr int kErrBufferLength = 25;         // S1090 Invalid string or buffer length
inline constexpr int kErrDescriptorType = 26;       // S1091 Descriptor type out of range
inline constexpr int kErrOptionType = 27;           // S1092 Option type out of range
inline constexpr int kErrParamNumber = 28;          // S1093 Invalid parameter number
inline constexpr int kErrScale = 29;                // S1094 Invalid scale value
inline constexpr int kErrFunctionType = 30;         // S1095 Function type out of range
inline constexpr int kErrInfoType = 31;             // S1096 Information type out of range
inline constexpr int kErrScopeType = 32;            // S1098 Scope type out of range
inline constexpr int kErrNullableType = 33;         // S1099 Nullable type out of range
inline constexpr int kErrUniqueType = 34;           // S1100 Uniqueness option type out of range
inline constexpr int kErrAccuracyType = 35;         // S1101 Accuracy option type out of range
inline constexpr int kErrTableType = 36;            // S1102 Table type out of range
inline constexpr int kErrDirection = 37;            // S1103 Direction option out of range
inline constexpr int kErrFetchType = 38;            // S1106 Fetch type out of range
inline constexpr int kErrRowValue = 39;             // S1107 Row value out of range
inline constexpr int kErrConcurrency = 40;          // S1108 Concurrency option out of range
inline constexpr int kErrCursorPosition = 41;       // S1109 Invalid cursor position
inline constexpr int kErrDriverCompletion = 42;     // S1110 Invalid driver completion
inline constexpr int kErrNotCapable = 43;           // S1C00 Driver not capable
inline constexpr int kErrNoDataAtExec = 44;         // S1DE0 No data at execution values pending
inline constexpr int kErrTimeout = 45;              // S1T00 Timeout expired
inline constexpr int kErrPrivilegeNotRevoked = 46;  // 01006 Privilege not revoked
inline constexpr int kErrConnectAttribute = 47;     // 01S00 Invalid connection string attribute
inline constexpr int kErrParamCount = 48;           // 07001 Wrong number of parameters
inline constexpr int kErrRestrictedType = 49;       // 07006 Restricted datatype attribute violation
inline constexpr int kErrUnableToConnect = 50;      // 08001 Unable to connect to data source
inline constexpr int kErrConnectionInUse = 51;      // 08002 Connection in use
inline constexpr int kErrNotConnected = 52;         // 08003 Connection not open
inline constexpr int kErrConnectRejected = 53;      // 08004 Connection rejected by data source
inline constexpr int kErrCommLink = 54;             // 08S01 Communication link failure
inline constexpr int kErrInsertValueList = 55;      // 21S01 Insert value list does not match column list
inline constexpr int kErrDerivedDegree = 56;        // 21S02 Degree of derived table does not match column list
inline constexpr int kErrRightTruncation = 57;      // 22001 String data right truncation
inline constexpr int kErrNumericRange = 58;         // 22003 Numeric value out of range
inline constexpr int kErrAssignment = 59;           // 22005 Error in assignment
inline constexpr int kErrDateOverflow = 60;         // 22008 Date overflow
inline constexpr int kErrDivisionByZero = 61;       // 22012 Division by zero
inline constexpr int kErrLengthMismatch = 62;       // 22026 String length mismatch
inline constexpr int kErrIntegrity = 63;            // 23000 Integrity violation
inline constexpr int kErrCursorState = 64;          // 24000 Invalid cursor state
inline constexpr int kErrTransactionState = 65;     // 25000 Invalid transaction state
inline constexpr int kErrAuthorization = 66;        // 28000 Invalid authorization specification
inline constexpr int kErrCursorName = 67;           // 34000 Invalid cursor name
inline constexpr int kErrSyntax = 68;               // 37000 Syntax error or access
inline constexpr int kErrDuplicateCursorName = 69;  // 3C000 Duplicate cursor name
inline constexpr int kErrSerialization = 70;        // 40001 Serialization failure
inline constexpr int kErrAccessViolation = 71;      // 42000 Access violation
inline constexpr int kErrAborted = 72;              // 70100 Operation aborted
inline constexpr int kErrNoMoreResults = 73;        // IM901 No more results
inline constexpr int kErrCompletedWithWarning = 74; // IM902 Datasource completed operation with warning
inline constexpr int kErrOptionChanged = 75;        // 01S02 Option Value Changed
inline constexpr int kErrClientInstall = 76;        // IM903 Client Installation Problem Detected. ReInstall.
inline constexpr int kErrInterfaceLibrary = 77;     // IM904 Specified Dynamic Interface Library Unavailable
inline constexpr int kErrCancelClosed = 79;         // 01S05 SQLCancel closed the statement
inline constexpr int kErrOutputParams = 80;         // IM906 Agent has output parameter values
inline constexpr int kErrErrorInRow = 81;           // 01S01 Error in row
inline constexpr int kErrNoDataFound = 82;          // IM907 No data found
inline constexpr int kErrKeysetSize = 83;           // IM908 Invalid keyset size
inline constexpr int kErrNoKeyColumns = 84;         // IM909 No key columns found for table referenced by scrollable cursor.
inline constexpr int kErrBeforeStart = 85;          // IM910 Attempt to fetch before start of result set.
inline constexpr int kErrBeyondEnd = 86;            // IM911 Attempt to fetch beyond end of result set.
inline constexpr int kErrJoinResult = 87;           // IM912 Result set was created by a join condition.
inline constexpr int kErrGroupBy = 88;              // IM913 SELECT statement contains a GROUP BY clause.
inline constexpr int kErrUnion = 89;                // IM914 SELECT statement contains a UNION clause.
inline constexpr int kErrNotSelect = 90;            // IM915 Result set was not generated by a SELECT statement.
inline constexpr int kErrNoRowsChanged = 91;        // 01S03 No rows updated or deleted.
inline constexpr int kErrManyRowsChanged = 92;      // 01S04 More than one row updated or deleted.
inline constexpr int kErrInvalidNow = 93;           // S1011 Operation invalid at this time.
inline constexpr int kErrBookmarkValue = 94;        // S1111 Invalid bookmark value.
inline constexpr int kErrReadOnly = 95;             // IM916 Only SELECT statements are allowed during a read-only connection.
inline constexpr int kErrPositionedParamArray = 96; // IM917 Parameter arrays are not supported with positioned requests.
inline constexpr int kErrDuplicateTable = 97;       // IM918 Duplicate table name. Require owner qualifier to resolve.
inline constexpr int kErrConnectionBusy = 98;       // IM921 Connection is busy with results for another hstmt.
inline constexpr int kErrOrderExpression = 99;      // IM919 Ordering on an expression is not supported.
inline constexpr int kErrDescriptorIndex = 100;     // 07009 Invalid descriptor index
inline constexpr int kErrKeysetUpdates = 101;       // IM920 Too many updates by other users occurred whilst fetching keyset.
inline constexpr int kErrAgentNeedsData = 102;      // IM922 Agent needs DATA_AT_EXEC data.
inline constexpr int kErrScalarAggregate = 103;     // IM923 SELECT statement contains a scalar aggregate.
inline constexpr int kErrFractionalTruncation = 104;// 01S07 Fractional truncation
inline constexpr int kErrGeneralWarning = 105;      // 01000 General warning
inline constexpr int kErrCursorConflict = 106;      // 01001 Cursor operation conflict
inline constexpr int kErrDisconnect = 107;          // 01002 Disconnect error
inline constexpr int kErrNullEliminated = 108;      // 01003 NULL value eliminated in set function
inline constexpr int kErrStringTruncated = 109;     // 01004 String data, right truncated
inline constexpr int kErrPrivilegeNotGranted = 110; // 01007 Privilege not granted
inline constexpr int kErrFetchBeforeFirst = 111;    // 01S06 Attempt to fetch before the resultset returned the first rowset
inline constexpr int kErrSaveFileDsn = 112;         // 01S08 Error saving File DSN
inline constexpr int kErrInvalidKeyword = 113;      // 01S09 Invalid keyword
inline constexpr int kErrCountField = 114;          // 07002 COUNT field incorrect
inline constexpr int kErrNotCursorSpec = 115;       // 07005 Prepared statement not a cursor-specification
inline constexpr int kErrDefaultParam = 116;        // 07S01 Invalid use of default parameter
inline constexpr int kErrConnectionFailureTxn = 117;// 08007 Connection failure during transaction
inline constexpr int kErrIndicatorRequired = 118;   // 22002 Indicator variable required but not supplied
inline constexpr int kErrDatetimeFormat = 119;      // 22007 Invalid datetime format
inline constexpr int kErrIntervalOverflow = 120;    // 22015 Interval field overflow
inline constexpr int kErrCastValue = 121;           // 22018 Invalid character value for cast specification
inline constexpr int kErrEscapeChar = 122;          // 22019 Invalid escape character
inline constexpr int kErrEscapeSequence = 123;      // 22025 Invalid escape sequence
inline constexpr int kErrTxnState = 124;            // 25S01 Transaction state
inline constexpr int kErrTxnActive = 125;           // 25S02 Transaction is still active
inline constexpr int kErrTxnRolledBack = 126;       // 25S03 Transaction is rolled back
inline constexpr int kErrCatalogName = 127;         // 3D000 Invalid catalog name
inline constexpr int kErrSchemaName = 128;          // 3F000 Invalid schema name
inline constexpr int kErrCompletionUnknown = 129;   // 40003 Statement completion unknown
inline constexpr int kErrMemoryManagement = 130;    // S1013 Memory management error
inline constexpr int kErrHandleLimit = 131;         // S1014 Limit on the number of handles exceeded
inline constexpr int kErrModifyIrd = 132;           // S1016 Cannot modify an implementation row descriptor
inline constexpr int kErrImplicitDesc = 133;        // S1017 Invalid use of an automatically allocated descriptor handle
inline constexpr int kErrCancelDeclined = 134;      // S1018 Server declined cancel request
inline constexpr int kErrNonCharPieces = 135;       // S1019 Non-character and non-binary data sent in pieces
inline constexpr int kErrConcatNull = 136;          // S1020 Attempt to concatenate a NULL value
inline constexpr int kErrDescInconsistent = 137;    // S1021 Inconsistent descriptor information
inline constexpr int kErrAttributeValue = 138;      // S1024 Invalid Attribute value
inline constexpr int kErrColumnType = 139;          // S1097 Column type out of range
inline constexpr int kErrPrecisionScale = 140;      // S1104 Invalid precision or scale value
inline constexpr int kErrConnectTimeout = 141;      // S1T01 Connection timeout expired
inline constexpr int kErrDialog = 142;              // IM008 Dialog failed
inline constexpr int kErrDsnTooLong = 143;          // IM010 Data source name too long
inline constexpr int kErrDriverNameTooLong = 144;   // IM011 Driver name too long
inline constexpr int kErrDriverKeyword = 145;       // IM012 DRIVER keyword syntax error
inline constexpr int kErrTraceFile = 146;           // IM013 Trace file error
inline constexpr int kErrFileDsnName = 147;         // IM014 Invalid name of File DSN
inline constexpr int kErrFileDsnCorrupt = 148;      // IM015 Corrupt file data source
inline constexpr int kErrBulkNotSupported = 149;    // IM924 Bulk operations are not supported on this cursor type
inline constexpr int kErrBookmarkOutside = 150;     // IM925 Bookmark refers to row outside the current rowset
inline constexpr int kErrRowVersionTable = 151;     // IM926 Check that the table TSLRVC exists
inline constexpr int kErrNewerBroker = 152;         // IM927 Agent needs a newer broker
inline constexpr int kErrOuterJoinCursor = 153;     // IM928 Outer joins on a scrollable cursor require a static cursor
inline constexpr int kErrMoreResultsCursor = 160;   // IM929 SQLMoreResults on a scrollable cursor requires a static or forward-only cursor
inline constexpr int kErrMoreResultsConcurrency = 161;// IM930 SQLMoreResults on a scrollable cursor requires read-only concurrency
inline constexpr int kErrOnlyDdlDml = 162;          // S1000 Only DDL and DML command can be executed
inline constexpr int kErrSqlType = 163;             // S1004 SQL data type out of range
inline constexpr int kErrHexLiteral = 164;          // IM931 Invalid character in hex literal
inline constexpr int kErrNotPrepared = 165;         // 42000 Statement(s) could not be prepared
inline constexpr int kErrSslInit = 166;             // IM600 SSL initialization failure
inline constexpr int kErrSslUnsupported = 167;      // IM601 The server does not support SSL
inline constexpr int kErrDtcEnlist = 170;           // IM932 Enlistment in DTC transaction failed 
inline constexpr int kErrThreadPool = 171;          // IM933 Thread pool: Worker thread task assignment failure
inline constexpr int kErrPrepareCursor = 172;       // IM934 SQL statement can only be prepared on a static or forward-only cursor
inline constexpr int kErrFailoverDone = 183;        // IM500 Failover completed.
inline constexpr int kErrFailoverAborted = 184;     // IM501 Failover aborted.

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

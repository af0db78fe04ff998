// Records the connection object hands to the back-end: the connect parameters of
// DRV_Connect (slot 5) and the request for the SQL-type conversion table of
// DRV_GetOpTable (slot 23).  Both are plain data; the back-end reads them during the
// call and copies what it keeps.
#pragma once

#include <cstdint>

struct DataSourceSettings;
struct MessageList;

// The four bytes at the start of ConnectInfo::options that tell the back-end the
// client is wide (a connect through a W entry point): 'W', 0x7F, 0x01, 0x01.
inline constexpr char kWideClientMarker[] = "W\x7F\x01\x01";
inline constexpr int kWideClientMarkerLength = 4;

// Connect parameters.  Every text is UTF-8 owned by the connection object and valid
// for the length of the DRV_Connect call only; null means "not given".
struct ConnectInfo {
    const char *address;     // host, or "host:port"; null in this driver
    const char *options;     // back-end option text; starts with kWideClientMarker for
                             // wide connects, null for narrow ones without options
    const char *serverType;  // null in this driver
    const char *database;    // DATABASE
    const char *dataSource;  // the data-source name, "Default" when there is none
    const char *dbOptions;   // DBOPTIONS with the -H, -P, -T options appended
    int32_t readOnly;        // 1 for a read-only connection, else 0
    const char *user;        // never null ("" when unset)
    const char *password;    // never null ("" when unset); never trace or log it
    uint32_t loginTimeout;   // SQL_LOGIN_TIMEOUT in seconds; 0: the back-end's own
                             // limit (never a wait without end on a silent server)
    const char *extra;       // null in this driver
    // The data source's settings for this connect, copied by DRV_Connect (texts
    // included); null: the defaults (all zero).
    const DataSourceSettings *settings;
    // Receives why a connect failed (its messages, each with its SQLSTATE; the caller
    // frees them with MessageListFree); untouched on success, when the messages are
    // the new connection's own.  Null: they are dropped.  Each connect has its own, so
    // connects on other threads never mix their messages in.
    MessageList *failure;
};

// Request types of OpTableRequest::type.
inline constexpr uint16_t kOpTableNone = 0;
inline constexpr uint16_t kOpTableSqlTypes = 1;  // the SQL-type conversion table

// One entry of the SQL-type conversion table.
struct OpTableEntry {
    int32_t sqlType;
    int32_t reserved;      // a value the call layer does not read
    uint32_t conversions;  // SQL_CVT_* bits
};

// The conversion-table request kept in the connection.  The connection sets `type`;
// DRV_GetOpTable fills `count` and `table`, which points at the back-end's static
// data: it is never freed and stays valid for the life of the process.
struct OpTableRequest {
    uint16_t type;
    int32_t count;
    const OpTableEntry *table;
};

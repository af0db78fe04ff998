// A fake back-end operations table for tests of the call layer: the slots answer from
// a script the test sets up in FakeBackendState and record what they were given.
// One fake per process (the slots are plain functions); reset it in each test.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "util/storage_type.h"

// Handles the fake gives out.
inline constexpr BeHandle kFakeServerHandle = 0x11;
inline constexpr BeHandle kFakeConnHandle = 0x22;
inline constexpr BeHandle kFakeStmtHandle = 0x33;

// What the fake received in DRV_Connect (texts copied; nullopt for a null text).
struct FakeConnectCopy {
    std::optional<std::string> address, options, serverType, database, dataSource, dbOptions,
        user, password, extra;
    int32_t readOnly = 0;
    uint32_t loginTimeout = 0;
    // The data-source settings given (none: the defaults), their texts copied apart
    // (nullopt for a null text) and null in `settings`.
    bool hasSettings = false;
    DataSourceSettings settings{};
    std::optional<std::string> initSqlFile, dbmsName;
};

struct FakeBackendState {
    // Results of the slots (0 success, else a driver error code).
    int allocEnvResult = 0;
    int connectResult = 0;
    int disconnectResult = 0;
    int commitResult = 0;
    int rollbackResult = 0;
    int getOpTableResult = 0;
    int getErrorsResult = 0;
    int allocStmtResult = 0;
    int describeResult = 0;        // DRV_DescribeCols and DRV_DescribeColAttrs
    int describeParamsResult = 0;  // DRV_DescribeParams
    // DRV_GetInfo answers these 32-bit properties and texts; any other is refused
    // with 27.  getInfoCalls counts the calls by property code.
    std::map<uint32_t, int32_t> properties;
    std::map<uint32_t, std::string> texts;
    std::map<uint32_t, int> getInfoCalls;
    // DRV_SetOption results by property (0 when absent).
    std::map<uint32_t, int> setOptionResults;

    // Messages DRV_GetErrors hands over, by back-end handle, with their native code.
    std::map<BeHandle, std::vector<std::string>> messages;
    // Messages a DRV_Connect that fails (connectResult) hands over in its failure list,
    // with the native code.
    std::vector<std::string> connectFailure;
    uint32_t nativeCode = 0;

    // Descriptions the statement slots hand out (fresh copies each time): result
    // columns by name and SQL type, parameter descriptions by name, and the column
    // attributes DRV_DescribeColAttrs adds (integer values; text values as texts).
    struct Column {
        std::string name;
        int32_t sqlType = 12;
        StorageType storageType = kStoreInt32;
        int32_t storageSize = 4;
        uint32_t nullableUpdatable = 0;  // ColumnDesc::nullable_updatable
    };
    std::vector<Column> resultColumns;
    std::vector<std::string> paramNames;
    struct Attr {
        uint16_t column;
        int16_t attribute;
        int32_t value;
        std::optional<std::string> text;
    };
    std::vector<Attr> columnAttrs;
    // Statement handles given out so far (each DRV_AllocStmt gives the next one,
    // starting at kFakeStmtHandle); freed ones are removed.
    std::vector<BeHandle> liveStmts;
    BeHandle nextStmt = kFakeStmtHandle;

    // What the slots saw.
    std::optional<FakeConnectCopy> connected;
    std::optional<std::string> envOptions;  // DRV_AllocEnv's option text
    std::vector<std::pair<uint32_t, int32_t>> setOptions;  // in call order
    std::vector<std::string> calls;                        // slot names in call order
    int commits = 0;
    int rollbacks = 0;
    // The XA slots (55 to 64): each answers the next code scripted for its operation
    // ("open", "close", "start", "end", "prepare", "commit", "rollback", "recover",
    // "forget", "complete"; XA_OK 0 when none is left) and records the call (XID
    // calls record the XID's formatID as info).
    struct XaCall {
        std::string op;
        BeHandle conn;
        int32_t rmid;
        int32_t flags;
        std::string info;
    };
    std::map<std::string, std::deque<int>> xaScript;
    std::vector<XaCall> xaCalls;
    // The operations of xaCalls, in order.
    std::vector<std::string> XaOps() const;

    // Slots 37 (SetPos) and 42 (bulk operations by bookmark): each call is recorded
    // with what it was given, every cell of its values as text ("NULL"; "IGNORE" for
    // indicator -4; character cells as their bytes, wide cells narrowed unit by unit,
    // binary cells as hex "0x...", numbers in decimal, dates and times as
    // "YYYY-MM-DD", "hh:mm:ss" and "YYYY-MM-DD hh:mm:ss.fffffffff").  The slot then
    // frees the values and column list it was handed (unless rowOpCallerFrees: the
    // interface then says the caller frees them) and answers rowOpResult, handing out
    // rowOpStatuses as its status array (none when empty).  A fetch by bookmark hands
    // out, on success, a rowset of the cursor's rows in fetchRows (one int4 column per
    // entry; a row of no values is a row the rowset has no data for) of
    // fetchRowsetSize rows, its statuses rowOpStatuses.
    struct RowOpCall {
        std::string slot;  // "SetPos" or "BulkOperations"
        BeHandle stmt = 0;
        int32_t row = 0;
        uint16_t op = 0;
        uint16_t lock = 0;
        std::vector<uint32_t> bookmarks;
        std::vector<uint16_t> columns;
        bool hasValues = false;
        std::vector<uint32_t> storageTypes;
        std::vector<std::vector<std::string>> cells;  // [row][column]
        bool wantsStatuses = false;
        bool wantsRowset = false;
    };
    std::vector<RowOpCall> rowOps;
    int rowOpResult = 0;
    std::vector<int16_t> rowOpStatuses;
    bool rowOpCallerFrees = false;
    std::vector<std::vector<int32_t>> fetchRows;
    int32_t fetchRowsetSize = 0;

    // Back-end environments handed out and not released, and sessions opened and not
    // disconnected.
    int liveEnvs = 0;
    int liveSessions = 0;
};

// The fake's state; FakeBackendReset gives a fresh one with the PostgreSQL back-end's
// answers (capability mask 0x159F, wide mode 1, isolation level 2).
FakeBackendState &Fake();
void FakeBackendReset();

// Fills an interface with the fake table and the thread-safe flag; returns 0.  Pass
// it to TEST_ConnSetBackendInit.
int FakeBackendInit(BackendIface *iface);
const BackendOps *FakeBackendOps();

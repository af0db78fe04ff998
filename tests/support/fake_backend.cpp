// The fake back-end operations table.
#include "support/fake_backend.h"

#include <sql.h>

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/rowset.h"
#include "dtc/xa_types.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/msg_list.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

// The one state every slot reads and writes; Fake() hands it to tests and FakeBackendReset
// replaces it whole.
FakeBackendState gState;

// GetInfo's answer for a code found in neither texts nor properties.
constexpr int kRefused = 27;  // S1092: the property is unknown to the fake

// Static storage, so the table GetOpTable hands out stays valid after the call; its two entries
// match the count set there.
const OpTableEntry kOpTable[] = {{1, 0, 0x1}, {4, 0, 0x2}};

// Keeps a null text apart from an empty one, so a test can tell them apart.
std::optional<std::string> Copy(const char *text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Texts are checked before 32-bit properties, so a code found in both answers with its text; every
// call is logged and counted by code, refused ones too.
int GetInfo(BeHandle, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    gState.calls.push_back("GetInfo");
    ++gState.getInfoCalls[code];
    if (auto text = gState.texts.find(code); text != gState.texts.end()) {
        const size_t n = text->second.size();
        // A zero-size buffer has no room for the terminator and gets 21 with nothing written.
        if (size == 0) return 21;
        // At most size-1 bytes are copied. For "abc" (n=3): size 4 keeps 3; size 3 keeps 2, giving
        // "ab", *len 2 and still a 0 result.
        const size_t keep = n < size ? n : size - 1u;
        std::memcpy(buf, text->second.data(), keep);
        static_cast<char *>(buf)[keep] = '\0';
        if (len != nullptr) *len = static_cast<uint16_t>(keep);
        return 0;
    }
    auto it = gState.properties.find(code);
    if (it == gState.properties.end()) return kRefused;
    // Integer answers need four bytes and are copied raw in host byte order.
    if (size < sizeof(int32_t)) return 21;
    std::memcpy(buf, &it->second, sizeof(int32_t));
    if (len != nullptr) *len = sizeof(int32_t);
    return 0;
}

int SetOption(BeHandle, uint32_t code, int32_t *value) {
    // The option is logged before its scripted result is looked up, so a refused option still
    // appears in calls and setOptions.
    gState.calls.push_back("SetOption");
    // A text option's value points at its text: it is recorded as 0.
    gState.setOptions.emplace_back(code, (code >> 24 & 0xF) == 2 ? *value : 0);
    auto it = gState.setOptionResults.find(code);
    // An option with no scripted result succeeds.
    const int result = it == gState.setOptionResults.end() ? 0 : it->second;
    // A 32-bit property the back-end answers is what was last set, as a back-end keeps it.
    if (auto answered = gState.properties.find(code);
        result == 0 && (code >> 24 & 0xF) == 2 && answered != gState.properties.end())
        answered->second = *value;
    return result;
}

// Moves `texts` into `out` with the scripted native code (C heap, as a back-end hands
// messages over).
void HandOver(std::vector<std::string> &texts, MessageList *out) {
    // Every call overwrites native_code. An empty vector gives count 0 and null texts. The vector
    // is cleared, so each message is handed over once and a second call for the same handle hands
    // over nothing.
    out->native_code = gState.nativeCode;
    out->count = static_cast<uint32_t>(texts.size());
    out->texts = texts.empty() ? nullptr
                               : static_cast<char **>(std::calloc(texts.size(), sizeof(char *)));
    for (size_t i = 0; i < texts.size(); ++i) out->texts[i] = strdup(texts[i].c_str());
    texts.clear();
}

int GetErrors(BeHandle h, MessageList *out) {
    gState.calls.push_back("GetErrors");
    // A scripted failure returns before the messages are touched, so they remain for a later call.
    if (gState.getErrorsResult != 0) return gState.getErrorsResult;
    // operator[] makes an empty entry for a handle with no messages, which hands over an empty
    // list.
    HandOver(gState.messages[h], out);
    return 0;
}

int AllocEnv(const BackendEnvRequest *req, BeHandle *env) {
    gState.calls.push_back("AllocEnv");
    // The option text is recorded before the scripted result is checked, so a failed allocation
    // still shows what it was given; liveEnvs rises only on success.
    gState.envOptions = Copy(req->options);
    if (gState.allocEnvResult != 0) return gState.allocEnvResult;
    *env = kFakeServerHandle;
    ++gState.liveEnvs;
    return 0;
}

int FreeEnv(BeHandle) {
    gState.calls.push_back("FreeEnv");
    // Has no failure script; every call lowers liveEnvs by one.
    --gState.liveEnvs;
    return 0;
}

int Connect(BeHandle, const ConnectInfo *info, BeHandle *conn) {
    gState.calls.push_back("Connect");
    // Every field is copied before the result is checked, so a failed connect can be inspected
    // too; each call replaces the previous copy.
    FakeConnectCopy c;
    c.address = Copy(info->address);
    c.options = Copy(info->options);
    c.serverType = Copy(info->serverType);
    c.database = Copy(info->database);
    c.dataSource = Copy(info->dataSource);
    c.dbOptions = Copy(info->dbOptions);
    c.user = Copy(info->user);
    c.password = Copy(info->password);
    c.extra = Copy(info->extra);
    c.readOnly = info->readOnly;
    c.loginTimeout = info->loginTimeout;
    if (info->settings != nullptr) {
        c.hasSettings = true;
        c.settings = *info->settings;
        c.initSqlFile = Copy(info->settings->initSqlFile);
        c.dbmsName = Copy(info->settings->dbmsName);
        // The stored settings keep no pointers into caller memory; their texts live in initSqlFile
        // and dbmsName instead.
        c.settings.initSqlFile = c.settings.dbmsName = nullptr;
    }
    gState.connected = c;
    if (gState.connectResult != 0) {
        // Failure messages go to the caller's list only when one is supplied; otherwise they stay
        // in connectFailure.
        if (info->failure != nullptr) HandOver(gState.connectFailure, info->failure);
        return gState.connectResult;
    }
    *conn = kFakeConnHandle;
    ++gState.liveSessions;
    return 0;
}

int Disconnect(BeHandle) {
    gState.calls.push_back("Disconnect");
    // A failed disconnect leaves liveSessions unchanged, so the session still counts as open.
    if (gState.disconnectResult != 0) return gState.disconnectResult;
    --gState.liveSessions;
    return 0;
}

int AllocStmt(BeHandle, BeHandle *stmt) {
    gState.calls.push_back("AllocStmt");
    if (gState.allocStmtResult != 0) return gState.allocStmtResult;
    *stmt = gState.nextStmt++;
    gState.liveStmts.push_back(*stmt);
    return 0;
}

int FreeStmt(BeHandle h) {
    gState.calls.push_back("FreeStmt");
    // Removes every occurrence of h; an unknown handle is left alone and the call still succeeds.
    std::erase(gState.liveStmts, h);
    return 0;
}

// A C-heap ColumnDesc array of the given columns (null for none).
ColumnDesc *MakeDescs(const std::vector<FakeBackendState::Column> &columns) {
    // Only the name and the four type fields come from the script; other fields stay as
    // ColumnDescsAlloc left them.
    if (columns.empty()) return nullptr;
    ColumnDesc *descs = ColumnDescsAlloc(static_cast<uint16_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        ColumnDescSetName(&descs[i], columns[i].name.c_str());
        descs[i].sql_type = columns[i].sqlType;
        descs[i].storage_type = columns[i].storageType;
        descs[i].storage_size = columns[i].storageSize;
        descs[i].nullable_updatable = columns[i].nullableUpdatable;
    }
    return descs;
}

ColumnDesc *ResultDescs(uint16_t *count) {
    *count = static_cast<uint16_t>(gState.resultColumns.size());
    return MakeDescs(gState.resultColumns);
}

int DescribeCols(BeHandle, uint16_t *count, ColumnDesc **descs) {
    gState.calls.push_back("DescribeCols");
    if (gState.describeResult != 0) return gState.describeResult;
    uint16_t n = 0;
    ColumnDesc *made = ResultDescs(&n);
    if (count != nullptr) *count = n;
    // A caller that wants only the count still gets it; the array built for it is freed here.
    if (descs != nullptr) {
        *descs = made;
    } else {
        ColumnDescsFree(made, n);
    }
    return 0;
}

int DescribeParams(BeHandle, uint16_t *count, ColumnDesc **descs) {
    gState.calls.push_back("DescribeParams");
    if (gState.describeParamsResult != 0) return gState.describeParamsResult;
    // Each parameter gets only a name; its other fields take Column's defaults (SQL type 12, int32
    // storage, size 4).
    const auto n = static_cast<uint16_t>(gState.paramNames.size());
    std::vector<FakeBackendState::Column> params;
    for (const std::string &name : gState.paramNames) params.push_back({name});
    ColumnDesc *made = MakeDescs(params);
    if (count != nullptr) *count = n;
    if (descs != nullptr) {
        *descs = made;
    } else {
        ColumnDescsFree(made, n);
    }
    return 0;
}

int DescribeColAttrs(BeHandle, uint16_t *colCount, uint16_t *attrCount, ColumnDesc **descs,
                     ColAttr **attrs) {
    gState.calls.push_back("DescribeColAttrs");
    // A null output pointer gets 21 before anything is written; otherwise all four outputs are
    // cleared first, so a scripted failure leaves them empty.
    if (colCount == nullptr || attrCount == nullptr || descs == nullptr || attrs == nullptr)
        return 21;
    *colCount = 0;
    *attrCount = 0;
    *descs = nullptr;
    *attrs = nullptr;
    if (gState.describeResult != 0) return gState.describeResult;
    *descs = ResultDescs(colCount);
    // With no scripted attributes, attrs stays null and attrCount 0. Otherwise an attribute with a
    // text gets a strdup copy and the text type, and the rest carry the integer value.
    if (!gState.columnAttrs.empty()) {
        auto *list = static_cast<ColAttr *>(std::calloc(gState.columnAttrs.size(), sizeof(ColAttr)));
        for (size_t i = 0; i < gState.columnAttrs.size(); ++i) {
            const auto &a = gState.columnAttrs[i];
            list[i].column = a.column;
            list[i].attribute = a.attribute;
            if (a.text) {
                list[i].value_type = kColAttrText;
                list[i].value.text = strdup(a.text->c_str());
            } else {
                list[i].value_type = kColAttrInt;
                list[i].value.integer = a.value;
            }
        }
        *attrs = list;
        *attrCount = static_cast<uint16_t>(gState.columnAttrs.size());
    }
    return 0;
}

int CloseCursor(BeHandle) {
    gState.calls.push_back("CloseCursor");
    return 0;
}

int Commit(BeHandle) {
    gState.calls.push_back("Commit");
    // The call is counted even when commitResult scripts a failure; Rollback does the same.
    ++gState.commits;
    return gState.commitResult;
}

int Rollback(BeHandle) {
    gState.calls.push_back("Rollback");
    ++gState.rollbacks;
    return gState.rollbackResult;
}

int GetOpTable(BeHandle, OpTableRequest *req) {
    gState.calls.push_back("GetOpTable");
    if (gState.getOpTableResult != 0) return gState.getOpTableResult;
    // Hands out the static table itself, not a copy.
    req->count = 2;
    req->table = kOpTable;
    return 0;
}

// One cell of a row buffer as readable text (see FakeBackendState::RowOpCall).
std::string CellText(const RowBufferColumn &col, uint32_t row) {
    // Indicators are checked first, so a null or ignored cell prints its marker whatever its bytes
    // hold.
    const int16_t ind = col.indicators[row];
    if (ind == kIndNull) return "NULL";
    if (ind == kIndIgnoreRow) return "IGNORE";
    const unsigned char *cell = RowBufferCell(&col, row);
    char buf[64];
    // Reads a value of the argument's type from the cell's bytes through memcpy; the argument only
    // picks the type.
    auto fixed = [&](auto value) {
        std::memcpy(&value, cell, sizeof value);
        return value;
    };
    switch (col.storage_type) {
        case kStoreBit: case kStoreUInt8: return std::to_string(fixed(uint8_t{}));
        case kStoreInt8: return std::to_string(fixed(int8_t{}));
        case kStoreInt16: return std::to_string(fixed(int16_t{}));
        case kStoreUInt16: return std::to_string(fixed(uint16_t{}));
        case kStoreInt32: return std::to_string(fixed(int32_t{}));
        case kStoreUInt32: return std::to_string(fixed(uint32_t{}));
        // A float goes through double with %g (six significant digits); a double uses %.17g,
        // enough to round-trip.
        case kStoreFloat: std::snprintf(buf, sizeof buf, "%g", double{fixed(float{})}); return buf;
        case kStoreDouble: std::snprintf(buf, sizeof buf, "%.17g", fixed(double{})); return buf;
        case kStoreDate: {
            const auto d = fixed(SQL_DATE_STRUCT{});
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, unsigned{d.month}, unsigned{d.day});
            return buf;
        }
        case kStoreTime: {
            const auto t = fixed(SQL_TIME_STRUCT{});
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{t.hour}, unsigned{t.minute},
                          unsigned{t.second});
            return buf;
        }
        case kStoreTimestamp: {
            const auto t = fixed(SQL_TIMESTAMP_STRUCT{});
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year,
                          unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                          unsigned{t.minute}, unsigned{t.second}, unsigned{t.fraction});
            return buf;
        }
        default: break;
    }
    // Every type not handled above is read as variable data through RowBufferCellValue.
    const RowBufferValue v = RowBufferCellValue(&col, row);
    const bool wide = col.storage_type >= kStoreWChar && col.storage_type <= kStoreWChar4;
    const bool binary = col.storage_type == kStoreBinary || col.storage_type == kStoreHeapBinary ||
                        (col.storage_type >= kStoreBinary1 && col.storage_type <= kStoreBinary4);
    std::string text;
    if (binary) {
        text = "0x";
        for (size_t i = 0; i < v.size; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
            text += buf;
        }
    } else if (wide) {
        for (size_t i = 0; i + 1 < v.size; i += 2) {
            // Units are read low byte first, and units of 0x80 or more become '?': bytes 41 00 E9
            // 00 give "A?". Only kStoreWChar stops at a zero unit, and an odd trailing byte is
            // dropped.
            const auto unit = static_cast<uint16_t>(v.data[i] | v.data[i + 1] << 8);
            if (col.storage_type == kStoreWChar && unit == 0) break;
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
    } else {
        text.assign(reinterpret_cast<const char *>(v.data), v.size);
        // Only kStoreChar stops at the first zero byte: bytes 'a','b',0,0 give "ab". Other
        // character types keep every byte, zeros included.
        if (col.storage_type == kStoreChar) text = text.c_str();  // up to the padding
    }
    return text;
}

// Records the values of a row operation; then frees them and the column list unless
// the caller frees them.
void RecordValues(FakeBackendState::RowOpCall *call, RowBuffer *values, uint16_t *columns,
                  uint16_t columnCount) {
    // Columns are copied only when a list is given; a null values buffer is recorded as hasValues
    // false.
    if (columns != nullptr) call->columns.assign(columns, columns + columnCount);
    call->hasValues = values != nullptr;
    if (values != nullptr) {
        for (uint16_t c = 0; c < values->columns_in_use; ++c)
            call->storageTypes.push_back(values->columns[c].storage_type);
        // Cells are recorded as cells[row][column], one entry for each column in use.
        for (uint32_t r = 0; r < RowBufferRows(values->row_count); ++r) {
            std::vector<std::string> row;
            for (uint16_t c = 0; c < values->columns_in_use; ++c)
                row.push_back(CellText(values->columns[c], r));
            call->cells.push_back(std::move(row));
        }
    }
    // Freeing comes after recording, so the texts are taken while the buffers are still valid.
    if (!gState.rowOpCallerFrees) {
        RowBufferFree(values);
        s_free(columns);
    }
}

// The scripted statuses as a C-heap array (null when none are scripted).
int16_t *ScriptedStatuses() {
    // Each call makes its own malloc copy, so every status array handed out is a separate buffer.
    if (gState.rowOpStatuses.empty()) return nullptr;
    auto *out = static_cast<int16_t *>(std::malloc(gState.rowOpStatuses.size() * sizeof(int16_t)));
    std::memcpy(out, gState.rowOpStatuses.data(), gState.rowOpStatuses.size() * sizeof(int16_t));
    return out;
}

int SetPos(BeHandle h, int32_t row, uint16_t op, uint16_t lock, int16_t **statuses, int32_t *,
           RowBuffer *values, uint16_t *columns, uint16_t columnCount) {
    gState.calls.push_back("SetPos");
    FakeBackendState::RowOpCall call;
    call.slot = "SetPos";
    call.stmt = h;
    call.row = row;
    call.op = op;
    call.lock = lock;
    // Only whether statuses were asked for is recorded; the array is filled after the call is
    // stored.
    call.wantsStatuses = statuses != nullptr;
    RecordValues(&call, values, columns, columnCount);
    gState.rowOps.push_back(std::move(call));
    // With no scripted statuses, the caller's pointer is set to null.
    if (statuses != nullptr) *statuses = ScriptedStatuses();
    return gState.rowOpResult;
}

// The rowset a fetch by bookmark hands out: fetchRows in int4 columns.
Rowset *FetchedRowset() {
    Rowset *rowset = nullptr;
    // When RowsetCreate fails the slot hands out no rowset but still answers rowOpResult.
    if (RowsetCreate(&rowset, gState.fetchRowsetSize) != 0) return nullptr;
    size_t width = 0;
    // The widest scripted row sets the column count: rows {1,2} and {3} give two int4 columns, and
    // the second row's missing cell is neither written nor marked kIndValue.
    for (const auto &row : gState.fetchRows) width = std::max(width, row.size());
    RowBuffer *rows = rowset->rows;
    RowBufferInit(rows, static_cast<uint16_t>(width));
    for (size_t c = 0; c < width; ++c) {
        rows->columns[c].storage_type = kStoreInt32;
        rows->columns[c].cell_width = 4;
    }
    rows->columns_in_use = static_cast<uint16_t>(width);
    // Storage is allocated for fetchRowsetSize rows, while row_count is the number of scripted
    // rows.
    RowBufferAllocRows(rows, static_cast<uint32_t>(gState.fetchRowsetSize));
    rows->row_count = static_cast<int32_t>(gState.fetchRows.size());
    for (size_t r = 0; r < gState.fetchRows.size(); ++r) {
        for (size_t c = 0; c < gState.fetchRows[r].size(); ++c) {
            std::memcpy(RowBufferCell(&rows->columns[c], static_cast<uint32_t>(r)),
                        &gState.fetchRows[r][c], 4);
            rows->columns[c].indicators[r] = kIndValue;
        }
    }
    // Statuses are copied up to the shorter of the script and the rowset's size.
    for (size_t i = 0; i < gState.rowOpStatuses.size() && i < size_t(rowset->size); ++i)
        rowset->statuses[i] = gState.rowOpStatuses[i];
    return rowset;
}

int BulkOperations(BeHandle h, uint16_t op, const uint32_t *bookmarks, uint16_t count,
                   RowBuffer *values, uint16_t *columns, uint16_t columnCount, int16_t **statuses,
                   int16_t *processed, Rowset **rowset) {
    gState.calls.push_back("BulkOperations");
    FakeBackendState::RowOpCall call;
    call.slot = "BulkOperations";
    call.stmt = h;
    call.op = op;
    if (bookmarks != nullptr) call.bookmarks.assign(bookmarks, bookmarks + count);
    call.wantsStatuses = statuses != nullptr;
    call.wantsRowset = rowset != nullptr;
    RecordValues(&call, values, columns, columnCount);
    gState.rowOps.push_back(std::move(call));
    if (statuses != nullptr) *statuses = ScriptedStatuses();
    // Every bookmark is reported as processed, whatever the result.
    if (processed != nullptr) *processed = static_cast<int16_t>(count);
    // The rowset is built only when rowOpResult is 0; otherwise null is handed out.
    if (rowset != nullptr) *rowset = gState.rowOpResult == 0 ? FetchedRowset() : nullptr;
    return gState.rowOpResult;
}

int XaAnswer(const char *op, BeHandle conn, int32_t rmid, int32_t flags, std::string info) {
    gState.xaCalls.push_back({op, conn, rmid, flags, std::move(info)});
    // operator[] gives an empty queue for an unscripted operation, which answers 0.
    std::deque<int> &script = gState.xaScript[op];
    if (script.empty()) return 0;
    const int rc = script.front();
    script.pop_front();
    return rc;
}

std::string XidText(const xid_t *xid) {
    // Only the formatID stands for an XID in the record; a null XID records "null".
    return xid == nullptr ? std::string("null") : std::to_string(xid->formatID);
}

int XaClose(BeHandle c, const char *info, int32_t rmid, int32_t flags) {
    return XaAnswer("close", c, rmid, flags, info != nullptr ? info : "(null)");
}
int XaOpen(BeHandle c, int32_t value, const char *info, int32_t rmid, int32_t flags) {
    return XaAnswer("open", c, rmid, flags,
                    std::to_string(value) + ":" + (info != nullptr ? info : "(null)"));
}
int XaCommit(BeHandle c, xid_t *x, int32_t rmid, int32_t flags) {
    return XaAnswer("commit", c, rmid, flags, XidText(x));
}
int XaEnd(BeHandle c, xid_t *x, int32_t rmid, int32_t flags) {
    return XaAnswer("end", c, rmid, flags, XidText(x));
}
int XaForget(BeHandle c, xid_t *x, int32_t rmid, int32_t flags) {
    return XaAnswer("forget", c, rmid, flags, XidText(x));
}
int XaPrepare(BeHandle c, xid_t *x, int32_t rmid, int32_t flags) {
    return XaAnswer("prepare", c, rmid, flags, XidText(x));
}
int XaRollback(BeHandle c, xid_t *x, int32_t rmid, int32_t flags) {
    return XaAnswer("rollback", c, rmid, flags, XidText(x));
}
int XaStart(BeHandle c, xid_t *x, int32_t rmid, int32_t flags) {
    return XaAnswer("start", c, rmid, flags, XidText(x));
}
int XaRecover(BeHandle c, xid_t *, int32_t count, int32_t rmid, int32_t flags) {
    return XaAnswer("recover", c, rmid, flags, std::to_string(count));
}
int XaComplete(BeHandle c, int32_t *handle, int32_t *result, int32_t rmid, int32_t flags) {
    *result = *handle + 1;
    return XaAnswer("complete", c, rmid, flags, std::to_string(*handle));
}

BackendOps MakeFakeOps() {
    // Value-initialised, so every slot not set below is null.
    BackendOps ops{};
    ops.DRV_GetInfo = GetInfo;
    ops.DRV_SetOption = SetOption;
    ops.DRV_GetErrors = GetErrors;
    ops.DRV_AllocEnv = AllocEnv;
    ops.DRV_FreeEnv = FreeEnv;
    ops.DRV_Connect = Connect;
    ops.DRV_Disconnect = Disconnect;
    ops.DRV_AllocStmt = AllocStmt;
    ops.DRV_FreeStmt = FreeStmt;
    ops.DRV_CloseCursor = CloseCursor;
    ops.DRV_DescribeCols = DescribeCols;
    ops.DRV_DescribeParams = DescribeParams;
    ops.DRV_DescribeColAttrs = DescribeColAttrs;
    ops.DRV_Commit = Commit;
    ops.DRV_Rollback = Rollback;
    ops.DRV_GetOpTable = GetOpTable;
    ops.DRV_SetPos = SetPos;
    ops.DRV_BulkOperations = BulkOperations;
    ops.DRV_XaClose = XaClose;
    ops.DRV_XaCommit = XaCommit;
    ops.DRV_XaComplete = XaComplete;
    ops.DRV_XaEnd = XaEnd;
    ops.DRV_XaForget = XaForget;
    ops.DRV_XaOpen = XaOpen;
    ops.DRV_XaPrepare = XaPrepare;
    ops.DRV_XaRecover = XaRecover;
    ops.DRV_XaRollback = XaRollback;
    ops.DRV_XaStart = XaStart;
    return ops;
}

// Built once at static initialisation; FakeBackendInit and FakeBackendOps hand out its address.
const BackendOps kFakeOps = MakeFakeOps();

}  // namespace

FakeBackendState &Fake() { return gState; }

std::vector<std::string> FakeBackendState::XaOps() const {
    std::vector<std::string> ops;
    for (const XaCall &c : xaCalls) ops.push_back(c.op);
    return ops;
}

void FakeBackendReset() {
    // Replaces scripts and records alike, which also restarts statement handles at
    // kFakeStmtHandle, then seeds the three default properties.
    gState = FakeBackendState{};
    gState.properties[0x22010011] = 0x159F;  // capability mask
    gState.properties[0x22010013] = 1;       // wide mode
    gState.properties[0x2203006C] = 2;       // read committed
}

int FakeBackendInit(BackendIface *iface) {
    // Always succeeds; every interface it fills shares the same table.
    iface->flags = kBackendThreadSafe;
    iface->ops = &kFakeOps;
    return 0;
}

const BackendOps *FakeBackendOps() { return &kFakeOps; }

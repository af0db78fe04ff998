// The fake back-end operations table.
#include "support/fake_backend.h"

#include <cstdlib>
#include <cstring>

#include "drv_pgr95/conn_records.h"
#include "dtc/xa_types.h"
#include "util/col_attr.h"
#include "util/column_desc.h"
#include "util/msg_list.h"

namespace {

FakeBackendState gState;

constexpr int kRefused = 27;  // S1092: the property is unknown to the fake

const OpTableEntry kOpTable[] = {{1, 0, 0x1}, {4, 0, 0x2}};

std::optional<std::string> Copy(const char *text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

int GetInfo(BeHandle, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    gState.calls.push_back("GetInfo");
    ++gState.getInfoCalls[code];
    if (auto text = gState.texts.find(code); text != gState.texts.end()) {
        const size_t n = text->second.size();
        if (size == 0) return 21;
        const size_t keep = n < size ? n : size - 1u;
        std::memcpy(buf, text->second.data(), keep);
        static_cast<char *>(buf)[keep] = '\0';
        if (len != nullptr) *len = static_cast<uint16_t>(keep);
        return 0;
    }
    auto it = gState.properties.find(code);
    if (it == gState.properties.end()) return kRefused;
    if (size < sizeof(int32_t)) return 21;
    std::memcpy(buf, &it->second, sizeof(int32_t));
    if (len != nullptr) *len = sizeof(int32_t);
    return 0;
}

int SetOption(BeHandle, uint32_t code, int32_t *value) {
    gState.calls.push_back("SetOption");
    // A text option's value points at its text: it is recorded as 0.
    gState.setOptions.emplace_back(code, (code >> 24 & 0xF) == 2 ? *value : 0);
    auto it = gState.setOptionResults.find(code);
    return it == gState.setOptionResults.end() ? 0 : it->second;
}

int GetErrors(BeHandle h, MessageList *out) {
    gState.calls.push_back("GetErrors");
    if (gState.getErrorsResult != 0) return gState.getErrorsResult;
    std::vector<std::string> &texts = gState.messages[h];
    out->native_code = gState.nativeCode;
    out->count = static_cast<uint32_t>(texts.size());
    out->texts = texts.empty() ? nullptr
                               : static_cast<char **>(std::calloc(texts.size(), sizeof(char *)));
    for (size_t i = 0; i < texts.size(); ++i) out->texts[i] = strdup(texts[i].c_str());
    texts.clear();
    return 0;
}

int AllocEnv(const BackendEnvRequest *req, BeHandle *env) {
    gState.calls.push_back("AllocEnv");
    gState.envOptions = Copy(req->options);
    if (gState.allocEnvResult != 0) return gState.allocEnvResult;
    *env = kFakeServerHandle;
    ++gState.liveEnvs;
    return 0;
}

int FreeEnv(BeHandle) {
    gState.calls.push_back("FreeEnv");
    --gState.liveEnvs;
    return 0;
}

int Connect(BeHandle, const ConnectInfo *info, BeHandle *conn) {
    gState.calls.push_back("Connect");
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
    gState.connected = c;
    if (gState.connectResult != 0) return gState.connectResult;
    *conn = kFakeConnHandle;
    ++gState.liveSessions;
    return 0;
}

int Disconnect(BeHandle) {
    gState.calls.push_back("Disconnect");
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
    std::erase(gState.liveStmts, h);
    return 0;
}

// A C-heap ColumnDesc array of the given columns (null for none).
ColumnDesc *MakeDescs(const std::vector<FakeBackendState::Column> &columns) {
    if (columns.empty()) return nullptr;
    ColumnDesc *descs = ColumnDescsAlloc(static_cast<uint16_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        ColumnDescSetName(&descs[i], columns[i].name.c_str());
        descs[i].sql_type = columns[i].sqlType;
        descs[i].storage_type = columns[i].storageType;
        descs[i].storage_size = columns[i].storageSize;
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
    if (colCount == nullptr || attrCount == nullptr || descs == nullptr || attrs == nullptr)
        return 21;
    *colCount = 0;
    *attrCount = 0;
    *descs = nullptr;
    *attrs = nullptr;
    if (gState.describeResult != 0) return gState.describeResult;
    *descs = ResultDescs(colCount);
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
    req->count = 2;
    req->table = kOpTable;
    return 0;
}

int XaAnswer(const char *op, BeHandle conn, int32_t rmid, int32_t flags, std::string info) {
    gState.xaCalls.push_back({op, conn, rmid, flags, std::move(info)});
    std::deque<int> &script = gState.xaScript[op];
    if (script.empty()) return 0;
    const int rc = script.front();
    script.pop_front();
    return rc;
}

std::string XidText(const xid_t *xid) {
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

const BackendOps kFakeOps = MakeFakeOps();

}  // namespace

FakeBackendState &Fake() { return gState; }

std::vector<std::string> FakeBackendState::XaOps() const {
    std::vector<std::string> ops;
    for (const XaCall &c : xaCalls) ops.push_back(c.op);
    return ops;
}

void FakeBackendReset() {
    gState = FakeBackendState{};
    gState.properties[0x22010011] = 0x159F;  // capability mask
    gState.properties[0x22010013] = 1;       // wide mode
    gState.properties[0x2203006C] = 2;       // read committed
}

int FakeBackendInit(BackendIface *iface) {
    iface->flags = kBackendThreadSafe;
    iface->ops = &kFakeOps;
    return 0;
}

const BackendOps *FakeBackendOps() { return &kFakeOps; }

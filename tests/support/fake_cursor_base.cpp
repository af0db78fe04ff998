// The fake base table under the cursor layer (see fake_cursor_base.h).
#include "support/fake_cursor_base.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_records.h"
#include "scrs/sc_layer.h"
#include "util/column_desc.h"
#include "util/msg_list.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

// Reset as a whole by FakeBaseInstall; the slots below both record into it and read their scripted
// answers from it.
FakeBaseState gBase;
// Counts DRV_Fetch calls across all statements since the last install, starting at 0, so
// fetchFailAt names a call by this shared count and not per statement.
int gFetchCalls = 0;
// Execute sets an entry to 1 and CloseCursor moves it past the last row; a statement fetched
// without Execute gets a 0 entry from operator[], which Fetch treats as 1.
std::map<BeHandle, int32_t> gNextRow;  // per statement: next row to hand out (from 1)

// Finds the back-end record behind a statement handle; null for a handle not in the statement
// table, which the slots answer with 21.
PgStmtRec *Stmt(BeHandle h) {
    return static_cast<PgStmtRec *>(HandleTableLookup(PgStmtTable(), h));
}

// Skips leading spaces and opening parentheses and compares case-insensitively, so "  (SELECT 1)"
// counts as a select, while a tab or newline before the keyword does not.
bool StartsWithSelect(const char *sql) {
    while (*sql == ' ' || *sql == '(') ++sql;
    return strncasecmp(sql, "select", 6) == 0;
}

// Answers from texts first, then from properties; a code in neither gives 27, and a property asked
// with fewer than 4 bytes gives 21. Text is cut to fit with its NUL: a 10-character text into size
// 8 copies 7 characters, sets *len to 10 and returns 19, while into size 11 it fits and returns 0.
// With size 0 nothing is written and 19 comes back.
int GetInfo(BeHandle, uint32_t code, void *buf, uint16_t size, uint16_t *len) {
    gBase.calls.push_back("GetInfo");
    if (auto t = gBase.texts.find(code); t != gBase.texts.end()) {
        const std::string &s = t->second;
        if (size == 0) return 19;
        size_t n = s.size() < size ? s.size() : size - 1u;
        std::memcpy(buf, s.data(), n);
        static_cast<char *>(buf)[n] = '\0';
        if (len) *len = static_cast<uint16_t>(s.size());
        return n < s.size() ? 19 : 0;
    }
    auto it = gBase.properties.find(code);
    if (it == gBase.properties.end()) return 27;
    if (size < 4) return 21;
    std::memcpy(buf, &it->second, 4);
    if (len) *len = 4;
    return 0;
}

// Records the option before the scripted refusal, so refused options still show in setOptions.
// Only a handle found in the statement table gets its cursor state changed; others are just
// recorded and answered 0.
int SetOption(BeHandle h, uint32_t code, int32_t *value) {
    gBase.calls.push_back("SetOption");
    gBase.setOptions.emplace_back(code, *value);
    if (gBase.setOptionResult != 0) return gBase.setOptionResult;
    if (PgStmtRec *s = Stmt(h)) {
        // As the back-end does: statement options live in the cursor state.
        if (code == 0x32030006) s->cursor.cursorType = *value;
        if (code == 0x32030007) s->cursor.concurrency = *value;
        // A rowset size above 100 is stored as 100 and answered 75, e.g. 250 leaves rowsetSize at
        // 100; a size up to 100 is stored as given.
        if (code == 0x32030009) {
            if (*value > 100) {
                s->cursor.rowsetSize = 100;
                return 75;
            }
            s->cursor.rowsetSize = *value;
        }
    }
    return 0;
}

// Registers a real connection record under a new handle so the layer finds its own state there;
// the environment pointer is looked up from env and is null for an unknown handle.
int Connect(BeHandle env, const ConnectInfo *, BeHandle *out) {
    gBase.calls.push_back("Connect");
    if (gBase.connectResult != 0) return gBase.connectResult;
    auto *conn = new PgConnRec();
    conn->env = static_cast<PgEnvRec *>(HandleTableLookup(PgEnvTable(), env));
    Handle h = 0;
    HandleTableAdd(PgConnTable(), &h, conn);
    conn->handle = h;
    *out = h;
    // liveSessions goes up only after a successful connect and down only in a successful
    // Disconnect, so a test can check that every connection was closed.
    ++gBase.liveSessions;
    return 0;
}

// An unknown handle returns 21 without touching liveSessions.
int Disconnect(BeHandle h) {
    gBase.calls.push_back("Disconnect");
    auto *conn = static_cast<PgConnRec *>(HandleTableLookup(PgConnTable(), h));
    if (conn == nullptr) return 21;
    HandleTableRemove(PgConnTable(), h);
    delete conn;
    --gBase.liveSessions;
    return 0;
}

int AllocStmt(BeHandle conn, BeHandle *out) {
    gBase.calls.push_back("AllocStmt");
    auto *s = new PgStmtRec();
    s->conn = static_cast<PgConnRec *>(HandleTableLookup(PgConnTable(), conn));
    // The flag is copied at allocation, so a test must set cacheAllResults before the statement is
    // allocated for it to take effect.
    s->cursor.cacheAllResults = gBase.cacheAllResults;
    Handle h = 0;
    HandleTableAdd(PgStmtTable(), &h, s);
    s->handle = h;
    *out = h;
    return 0;
}

// Takes the handle out of the table first, then releases the cursor state, error list and request
// the record holds before deleting it.
int FreeStmt(BeHandle h) {
    gBase.calls.push_back("FreeStmt");
    PgStmtRec *s = Stmt(h);
    if (s == nullptr) return 21;
    HandleTableRemove(PgStmtTable(), h);
    SC_ReleaseCursor(&s->cursor);
    PgErrListClear(&s->errors);
    RequestFree(&s->request);
    delete s;
    return 0;
}

int Prepare(BeHandle h, const char *sql) {
    gBase.calls.push_back("Prepare");
    PgStmtRec *s = Stmt(h);
    if (s == nullptr) return 21;
    gBase.lastPrepared = sql;
    s->flags |= kPgStmtPrepared;
    // Only the statement kind is derived from the text; lastPrepared keeps a copy of the latest
    // text for the test.
    s->request.kind = StartsWithSelect(sql) ? kRequestSelect : kRequestOther;
    return 0;
}

int SetParams(BeHandle, RowBuffer *params) {
    gBase.calls.push_back("SetParams");
    RowBufferFree(params);  // the back-end keeps (here: drops) what it is given
    return 0;
}

int Execute(BeHandle h) {
    gBase.calls.push_back("Execute");
    if (gBase.executeResult != 0) return gBase.executeResult;
    // Every execution restarts the statement at row 1, whatever earlier fetches or CloseCursor
    // left.
    gNextRow[h] = 1;
    return 0;
}

int SetParamDescs(BeHandle, uint16_t, const ParamTypeDesc *) {
    gBase.calls.push_back("SetParamDescs");
    return 0;
}

// Lays out the two result columns: a 4-byte int32 id and a heap text column with 16-byte cells,
// matching the names DescribeCols reports.
void Shape(RowBuffer *rows) {
    RowBufferInit(rows, 2);
    rows->columns_in_use = 2;
    rows->columns[0].storage_type = kStoreInt32;
    rows->columns[0].cell_width = 4;
    rows->columns[1].storage_type = kStoreHeapChar;
    rows->columns[1].cell_width = 16;
}

// Hands out up to n rows from the statement's position. With rows 5, position 4 and n 3, m is 2:
// rows 4 and 5 are served and the position becomes 6, so the next call returns 0 rows. The call
// numbered fetchFailAt returns 15 before any row is touched, though it is still counted in calls
// and fetchSizes.
int Fetch(BeHandle h, uint16_t n, RowBuffer *rows) {
    gBase.calls.push_back("Fetch");
    gBase.fetchSizes.push_back(n);
    if (gFetchCalls++ == gBase.fetchFailAt) return 15;
    // A buffer already shaped by an earlier fetch keeps its columns; only a fresh one is laid out.
    if (rows->columns_in_use == 0) Shape(rows);
    int32_t &next = gNextRow[h];
    if (next == 0) next = 1;
    int32_t m = gBase.rows - next + 1;
    if (m > n) m = n;
    if (m < 0) m = 0;
    // The buffer only ever grows: the old cells of both columns are freed and room for m rows
    // allocated, while a buffer already large enough is reused as is.
    if (static_cast<int32_t>(rows->row_capacity) < m) {
        for (uint16_t c = 0; c < 2; ++c) RowBufferColumnFree(&rows->columns[c], RowBufferRows(rows->row_capacity));
        RowBufferAllocRows(rows, static_cast<uint32_t>(m));
    }
    for (int32_t i = 0; i < m; ++i) {
        const int32_t r = next + i;
        std::memcpy(RowBufferCell(&rows->columns[0], i), &r, 4);
        rows->columns[0].indicators[i] = 0;
        // Row text is textOf(r) when the test set one, otherwise "row" followed by the number,
        // e.g. "row4".
        std::string t = gBase.textOf ? gBase.textOf(r) : "row" + std::to_string(r);
        std::free(RowBufferHeapCellGet(&rows->columns[1], i).data);  // the block before's
        // The cell holds a malloc'd copy with its NUL, which the next block written over the same
        // cell frees above.
        RowBufferHeapCell cell{static_cast<uint32_t>(t.size()), 0, std::malloc(t.size() + 1)};
        std::memcpy(cell.data, t.c_str(), t.size() + 1);
        RowBufferHeapCellSet(&rows->columns[1], i, cell);
        rows->columns[1].indicators[i] = 0;
    }
    rows->row_count = m;
    next += m;
    gBase.rowsServed += m;
    return 0;
}

int CloseCursor(BeHandle h) {
    gBase.calls.push_back("CloseCursor");
    // Moving past the last row makes later fetches on this statement return 0 rows until Execute
    // restarts it.
    gNextRow[h] = gBase.rows + 1;
    return 0;
}

int MoreResults(BeHandle) {
    gBase.calls.push_back("MoreResults");
    return 73;
}

// Always reports two columns, named as laid out by Shape; descriptors are allocated only when
// descs is given.
int DescribeCols(BeHandle, uint16_t *count, ColumnDesc **descs) {
    gBase.calls.push_back("DescribeCols");
    if (count) *count = 2;
    if (descs) {
        *descs = ColumnDescsAlloc(2);
        std::strcpy((*descs)[0].name, "id");
        std::strcpy((*descs)[1].name, "t");
    }
    return 0;
}

int DescribeParams(BeHandle, uint16_t *count, ColumnDesc **descs) {
    gBase.calls.push_back("DescribeParams");
    if (count) *count = 0;
    if (descs) *descs = nullptr;
    return 0;
}

int DDTables(BeHandle, CatalogArgs *) {
    gBase.calls.push_back("DDTables");
    return 0;
}

int GetErrors(BeHandle, MessageList *) { return 0; }

BackendOps MakeOps() {
    BackendOps o{};  // every slot not set here stays empty
    o.DRV_GetInfo = GetInfo;
    o.DRV_SetOption = SetOption;
    o.DRV_GetErrors = GetErrors;
    o.DRV_Connect = Connect;
    o.DRV_Disconnect = Disconnect;
    o.DRV_AllocStmt = AllocStmt;
    o.DRV_FreeStmt = FreeStmt;
    o.DRV_Prepare = Prepare;
    o.DRV_SetParams = SetParams;
    o.DRV_Execute = Execute;
    o.DRV_DescribeCols = DescribeCols;
    o.DRV_DescribeParams = DescribeParams;
    o.DRV_SetParamDescs = SetParamDescs;
    o.DRV_Fetch = Fetch;
    o.DRV_CloseCursor = CloseCursor;
    o.DRV_MoreResults = MoreResults;
    o.DRV_DDTables = DDTables;
    return o;
}

// Built once at static initialisation; FakeBaseOps and the installed interface both point at this
// one table.
const BackendOps kFakeOps = MakeOps();

// Kept across installs: FakeBaseInstall reuses it while the environment table still holds it and
// creates a new one after FakeBaseUninstall removed it.
BeHandle gEnv = 0;

}  // namespace

FakeBaseState &FakeBase() { return gBase; }
const BackendOps *FakeBaseOps() { return &kFakeOps; }

void FakeBaseInstall(BackendIface *iface) {
    // The reset comes first because it also empties properties and texts, which are then refilled
    // with the fixed answers below.
    gBase = FakeBaseState{};
    gFetchCalls = 0;
    gNextRow.clear();
    // The PostgreSQL back-end's answers the layer asks at statement set-up.
    gBase.properties = {{0x22010004, 1}, {0x22010002, 1}, {0x22010007, 0}, {0x22010009, 255},
                        {0x22010011, 0x149F}, {0x22040017, 1}, {0x22040008, 0x3F},
                        {0x22040000 + 28, 1}, {0x22040000 + 93, 3}};
    gBase.texts = {{0x21040000 + 29, "\""}, {0x21040000 + 17, "PostgreSQL"},
                   {0x21040000 + 47, "qv"}};
    // The back-end's handle tables are created once per process, when the statement table has no
    // slots yet.
    if (PgStmtTable()->slots == nullptr) PgHandleTablesInit();
    if (gEnv == 0 || HandleTableLookup(PgEnvTable(), gEnv) == nullptr) {
        Handle h = 0;
        HandleTableAdd(PgEnvTable(), &h, new PgEnvRec());
        gEnv = h;
    }
    // The fake table goes into iface before the reinstall, since the layer is installed over the
    // table iface names.
    iface->flags = kBackendThreadSafe;
    iface->ops = &kFakeOps;
    TEST_ScsReinstall(iface);
}

// Removes and deletes the environment only if it is still registered, so a second uninstall does
// nothing to the table.
void FakeBaseUninstall() {
    if (auto *env = static_cast<PgEnvRec *>(HandleTableLookup(PgEnvTable(), gEnv))) {
        HandleTableRemove(PgEnvTable(), gEnv);
        delete env;
    }
    gEnv = 0;
    BackendIface iface{kBackendThreadSafe, PgBackendOps()};
    TEST_ScsReinstall(&iface);
}

BeHandle FakeBaseEnv() { return gEnv; }

// The cursor state is embedded in the statement record, so the pointer stays valid only until
// FreeStmt deletes that record.
SCS *FakeBaseCursor(BeHandle stmt) {
    PgStmtRec *s = Stmt(stmt);
    return s ? &s->cursor : nullptr;
}

// Connects and allocates through Ops(), the layer's table, so the layer sets up its own state as
// it would for a real client; a failing ASSERT_EQ ends SetUp early.
void FakeCursorStmtTest::SetUp() {
    FakeBaseInstall(&iface_);
    ConnectInfo info{};
    ASSERT_EQ(Ops()->DRV_Connect(FakeBaseEnv(), &info, &conn_), 0);
    ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &stmt_), 0);
    scs_ = FakeBaseCursor(stmt_);
    FakeBase().calls.clear();
}

// The statement is freed before its connection is dropped, and the layer is put back over the real
// back-end last.
void FakeCursorStmtTest::TearDown() {
    Ops()->DRV_FreeStmt(stmt_);
    Ops()->DRV_Disconnect(conn_);
    FakeBaseUninstall();
}

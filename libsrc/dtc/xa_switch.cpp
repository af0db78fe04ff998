// The XA switch: entry points, the per-thread records and the driver connection.
#include "dtc/xa_switch.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "dtc/dtc_services.h"
#include "dtc/dtc_trace.h"
#include "dtc/xa_driver_manager.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "platform/trace.h"

// The table handed to a transaction manager: a name, flags and version both 0, then the ten entry
// points in the order of xa_switch_t.
xa_switch_t XaSwitch = {
    "TESSARIL",         0,
    0,                  xa_switch_open,
    xa_switch_close,    xa_switch_start,
    xa_switch_end,      xa_switch_rollback,
    xa_switch_prepare,  xa_switch_commit,
    xa_switch_recover,  xa_switch_forget,
    xa_switch_complete,
};

namespace {

// XaThreadLock: the record count.  XaEnvLock: the shared environment and its count.
constinit RecursiveMutex gThreadLock;
// Counts the threads that hold a record, one at most per thread; XaThreadFind answers null at once
// while the count is 0.
constinit int gThreadRecords = 0;
// The calling thread's only resource-manager record; a second open on the same thread replaces the
// first record and frees it.
thread_local XaThreadRM *tRecord = nullptr;

constinit RecursiveMutex gEnvLock;
// One environment is shared by every switch connection. gEnvCount counts XaEnvAcquire calls not
// yet matched by XaConnFree, and the environment is freed when the count drops to 0.
constinit SQLHENV gEnv = SQL_NULL_HENV;
constinit int gEnvCount = 0;

// Installed once by the call layer; read on every open.
constinit std::atomic<XaConnFinder> gConnFinder{nullptr};

constexpr size_t kDsnMax = 255;
constexpr size_t kXaInfoSize = 256;
constexpr SQLSMALLINT kConnectOutSize = 1024;

// Logs the code by name and number and passes it through, so each entry point ends with one "Call
// returned" line.
int Returned(int rc) {
    TraceLogXA(1, "Call returned: %s(%d)", XaCodeName(rc), rc);
    return rc;
}

// The eight calls after open: the thread's record for rmid, then the locked call.
template <typename Call>
int OnRecord(int rmid, Call call) {
    // No open string is compared here: only the rmid must match the calling thread's record, so a
    // call from another thread or with another rmid gets XAER_RMERR.
    XaThreadRM *record = XaThreadMatch(rmid, nullptr);
    if (record == nullptr || record->conn == nullptr) return Returned(XAER_RMERR);
    return Returned(call(record->conn->target));
}

// Narrows the flags to the 32 bits the slots take, so bits above them in a 64-bit long are
// dropped.
int32_t Flags32(long flags) { return static_cast<int32_t>(flags); }

// The data source of an open string as the XA trace shows it: the name found in the
// string with its passwords masked first, so that neither a password written after the
// name ("DSN=qw PWD=secret") nor a "DSN=" inside a password's value shows; "***" when
// the masked string names none.
std::string TracedDsn(const char *xa_info) {
    std::string dsn;
    if (!XaOpenStringDsn(TraceMaskConnectString(xa_info != nullptr ? xa_info : "").c_str(), &dsn)) return "***";
    return dsn;
}

}  // namespace

void XaSetConnFinder(XaConnFinder finder) { gConnFinder.store(finder); }

int XaSwitchInit() {
    // Fills the table only while its open entry is null, so repeated calls leave it unchanged; the
    // result is always 1, the value DtcInit checks for.
    if (XaSwitch.xa_open_entry == nullptr) {
        std::memset(XaSwitch.name, 0, sizeof XaSwitch.name);
        // Exactly eight bytes are copied with no terminator; the memset above supplies the zeros
        // after them.
        std::memcpy(XaSwitch.name, "TESSARIL", 8);
        XaSwitch.flags = 0;
        XaSwitch.version = 0;
        XaSwitch.xa_open_entry = xa_switch_open;
        XaSwitch.xa_close_entry = xa_switch_close;
        XaSwitch.xa_start_entry = xa_switch_start;
        XaSwitch.xa_end_entry = xa_switch_end;
        XaSwitch.xa_rollback_entry = xa_switch_rollback;
        XaSwitch.xa_prepare_entry = xa_switch_prepare;
        XaSwitch.xa_commit_entry = xa_switch_commit;
        XaSwitch.xa_recover_entry = xa_switch_recover;
        XaSwitch.xa_forget_entry = xa_switch_forget;
        XaSwitch.xa_complete_entry = xa_switch_complete;
    }
    return 1;
}

bool XaOpenStringDsn(const char *xa_info, std::string *out) {
    out->clear();
    // The first "DSN=" anywhere in the string wins, even one inside another key's value.
    const char *found = xa_info != nullptr ? std::strstr(xa_info, "DSN=") : nullptr;
    if (found == nullptr) return false;
    const char *start = found + 4;
    // The name runs to the next ';' or the end of the string, capped at 255 characters; for
    // example, "DSN=qw ;UID=a" gives "qw" once the trailing blank is cut. An empty name still
    // returns true.
    size_t length = std::strcspn(start, ";");
    if (length > kDsnMax) length = kDsnMax;
    out->assign(start, length);
    while (!out->empty() && (out->back() == ' ' || out->back() == '\t' || out->back() == '\r' ||
                             out->back() == '\n'))
        out->pop_back();
    return true;
}

// --- Thread records ---------------------------------------------------------------

XaThreadRM *XaThreadAdd(int32_t rmid, const char *xa_info, XaConn *conn) {
    // The nothrow new and the catch below turn allocation failure into a null result instead of an
    // exception, which the callers map to XAER_RMERR.
    XaThreadRM *made = new (std::nothrow) XaThreadRM;
    if (made == nullptr) return nullptr;
    try {
        made->openString = xa_info != nullptr ? xa_info : "";
    } catch (const std::bad_alloc &) {
        delete made;
        return nullptr;
    }
    made->rmid = rmid;
    made->thread = proc_thread_id();
    made->conn = conn;
    XaThreadRM *earlier = nullptr;
    {
        std::scoped_lock hold(gThreadLock);
        // The swap and the count change happen together under the lock; the count rises only when
        // the thread had no record before, so it stays at one per thread.
        earlier = tRecord;
        tRecord = made;
        if (earlier == nullptr) ++gThreadRecords;
    }
    // The earlier resource manager of this thread can no longer be reached: free it.
    if (earlier != nullptr) {
        // The earlier record is freed outside gThreadLock; XaConnFree takes XaEnvLock and calls
        // into the driver manager.
        XaConnFree(earlier->conn);
        delete earlier;
    }
    return made;
}

XaThreadRM *XaThreadFind() {
    std::scoped_lock hold(gThreadLock);
    if (gThreadRecords == 0 || tRecord == nullptr) return nullptr;
    return tRecord->thread == proc_thread_id() ? tRecord : nullptr;
}

XaThreadRM *XaThreadMatch(int32_t rmid, const char *xa_info) {
    XaThreadRM *record = XaThreadFind();
    if (record == nullptr || record->rmid != rmid) return nullptr;
    // When an open string is given it must match exactly: close passes one, while the calls routed
    // through OnRecord pass null.
    if (xa_info != nullptr && record->openString != xa_info) return nullptr;
    return record;
}

void XaThreadDrop(XaThreadRM *record) {
    {
        std::scoped_lock hold(gThreadLock);
        // Only the calling thread's current record is dropped, and a null or replaced record
        // returns without being deleted. The record's connection is never freed here, so the
        // caller must free it.
        if (record == nullptr || tRecord != record) return;
        tRecord = nullptr;
        --gThreadRecords;
    }
    delete record;
}

int XaThreadCount() {
    std::scoped_lock hold(gThreadLock);
    return gThreadRecords;
}

// --- Driver connection ------------------------------------------------------------

bool XaEnvAcquire() {
    std::scoped_lock hold(gEnvLock);
    // The count rises before anything is checked, so a failed acquire is still counted and has to
    // be matched by XaConnFree.
    ++gEnvCount;
    if (gEnv != SQL_NULL_HENV) return true;
    const XaDriverManager *dm = XaDriverManagerGet();
    if (dm == nullptr) return false;
    SQLHENV env = SQL_NULL_HENV;
    // gEnv is set only after the ODBC 3 version attribute succeeds. On failure the handle is freed
    // and gEnv stays null, so the next acquire tries again.
    if (!SQL_SUCCEEDED(dm->allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
    if (!SQL_SUCCEEDED(dm->setEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        dm->freeHandle(SQL_HANDLE_ENV, env);
        return false;
    }
    gEnv = env;
    return true;
}

int XaConnOpen(XaConn *conn, const char *xa_info) {
    const XaDriverManager *dm = XaDriverManagerGet();
    SQLHENV env;
    {
        std::scoped_lock hold(gEnvLock);
        env = gEnv;
    }
    // The environment is read under the lock but used after it is released; the acquire counted
    // for this connection keeps it from being freed meanwhile.
    if (dm == nullptr || env == SQL_NULL_HENV) return 0;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(dm->allocHandle(SQL_HANDLE_DBC, env, &dbc))) return 0;
    SQLCHAR out[kConnectOutSize];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        dm->driverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(xa_info)),
                          SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        dm->freeHandle(SQL_HANDLE_DBC, dbc);
        return 0;
    }
    // The handle is stored before the checks that follow, so that XaConnClose disconnects it if
    // one of them fails.
    conn->dmConn = dbc;
    // The driver manager's handle is its own; it names the driver's connection handle.
    SQLHANDLE driverHandle = SQL_NULL_HANDLE;
    // SQL_DRIVER_HDBC yields the driver's own connection handle behind the driver manager's
    // handle; the finder maps it to the back-end target.
    if (!SQL_SUCCEEDED(dm->getInfo(dbc, SQL_DRIVER_HDBC, &driverHandle, sizeof driverHandle,
                                   nullptr)))
        return 0;
    bool supportsXa = false;
    const XaConnFinder find = gConnFinder.load();
    // The finder fills conn->target and reports whether the back-end supports XA; until a finder
    // is installed, no open can succeed.
    if (find == nullptr || !find(driverHandle, &conn->target, &supportsXa)) return 0;
    if (!supportsXa) {
        TraceLogXA(0, "Agent does not support XA");
        return 0;
    }
    return 1;
}

void XaConnClose(XaConn *conn) {
    // A connection that never got a handle is left as it is. Otherwise the target is reset as
    // well, so the connection no longer names a back-end.
    if (conn->dmConn == SQL_NULL_HDBC) return;
    if (const XaDriverManager *dm = XaDriverManagerGet()) {
        dm->disconnect(conn->dmConn);
        dm->freeHandle(SQL_HANDLE_DBC, conn->dmConn);
    }
    conn->dmConn = SQL_NULL_HDBC;
    conn->target = XaTarget{};
}

void XaConnFree(XaConn *conn) {
    if (conn == nullptr) return;
    XaConnClose(conn);
    delete conn;
    std::scoped_lock hold(gEnvLock);
    // Each freed connection lowers the count once, and the environment is freed when the last one
    // goes.
    if (--gEnvCount > 0 || gEnv == SQL_NULL_HENV) return;
    if (const XaDriverManager *dm = XaDriverManagerGet()) dm->freeHandle(SQL_HANDLE_ENV, gEnv);
    gEnv = SQL_NULL_HENV;
}

// --- Entry points -----------------------------------------------------------------

int xa_switch_open(char *xa_info, int rmid, long flags) {
    DtcInit();  // opens the XA trace these lines go to
    std::string dsn;
    // A string without "DSN=" is never written to the trace; only "***" stands in the line.
    if (!XaOpenStringDsn(xa_info, &dsn)) {
        TraceLogXA(1, "xa_switch_open(***, %d, %lX)", rmid, static_cast<unsigned long>(flags));
        TraceLogXA(1, "xa_switch_open: invalid xaInfo string format");
        return Returned(XAER_RMERR);
    }
    TraceLogXA(1, "xa_switch_open(%s, %d, %lX)", TracedDsn(xa_info).c_str(), rmid, static_cast<unsigned long>(flags));
    XaConn *conn = new (std::nothrow) XaConn;
    if (conn == nullptr) return Returned(XAER_RMERR);
    int rc = XAER_RMERR;
    char info[kXaInfoSize];
    const bool envOk = XaEnvAcquire();  // counted even when it fails: XaConnFree lowers it
    // The steps run in order: environment, driver connection (which finds the target), then the
    // DSN's XaInfo, which becomes the info passed to the back-end's open. Any failure leaves rc at
    // XAER_RMERR.
    if (envOk && XaConnOpen(conn, xa_info) == 1 && XaInfoRead(dsn.c_str(), info, sizeof info) == 1) {
        rc = XaCallOpen(conn->target, 1, info, rmid, Flags32(flags));
        // If the record cannot be made, the open reports XAER_RMERR and the connection is freed
        // below.
        if (rc == XA_OK && XaThreadAdd(rmid, xa_info, conn) == nullptr) rc = XAER_RMERR;
    }
    // Freeing the connection on any failure also lowers the environment count raised above.
    if (rc != XA_OK) XaConnFree(conn);
    return Returned(rc);
}

int xa_switch_close(char *xa_info, int rmid, long flags) {
    std::string dsn;
    if (!XaOpenStringDsn(xa_info, &dsn)) {
        TraceLogXA(1, "xa_switch_close(***, %d, %lX)", rmid, static_cast<unsigned long>(flags));
        TraceLogXA(1, "xa_switch_close: invalid xaInfo string format");
        return Returned(XAER_RMERR);
    }
    TraceLogXA(1, "xa_switch_close(%s, %d, %lX)", TracedDsn(xa_info).c_str(), rmid, static_cast<unsigned long>(flags));
    // Close needs both the same rmid and the same open string that the thread's open used.
    XaThreadRM *record = XaThreadMatch(rmid, xa_info);
    if (record == nullptr || record->conn == nullptr) return Returned(XAER_RMERR);
    const int rc = XaCallClose(record->conn->target, xa_info, rmid, Flags32(flags));
    // The connection pointer is saved first because XaThreadDrop deletes the record; the record
    // goes whatever code the close returned.
    XaConn *conn = record->conn;
    XaThreadDrop(record);
    XaConnFree(conn);
    return Returned(rc);
}

int xa_switch_start(XID *xid, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_start(%p, %d, %lX)", static_cast<void *>(xid), rmid,
               static_cast<unsigned long>(flags));
    return OnRecord(rmid, [&](const XaTarget &t) { return XaCallStart(t, xid, rmid, Flags32(flags)); });
}

int xa_switch_end(XID *xid, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_end(%p, %d, %lX)", static_cast<void *>(xid), rmid,
               static_cast<unsigned long>(flags));
    return OnRecord(rmid, [&](const XaTarget &t) { return XaCallEnd(t, xid, rmid, Flags32(flags)); });
}

int xa_switch_rollback(XID *xid, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_rollback(%p, %d, %lX)", static_cast<void *>(xid), rmid,
               static_cast<unsigned long>(flags));
    return OnRecord(rmid,
                    [&](const XaTarget &t) { return XaCallRollback(t, xid, rmid, Flags32(flags)); });
}

int xa_switch_prepare(XID *xid, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_prepare(%p, %d, %lX)", static_cast<void *>(xid), rmid,
               static_cast<unsigned long>(flags));
    return OnRecord(rmid,
                    [&](const XaTarget &t) { return XaCallPrepare(t, xid, rmid, Flags32(flags)); });
}

int xa_switch_commit(XID *xid, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_commit(%p, %d, %lX)", static_cast<void *>(xid), rmid,
               static_cast<unsigned long>(flags));
    return OnRecord(rmid,
                    [&](const XaTarget &t) { return XaCallCommit(t, xid, rmid, Flags32(flags)); });
}

int xa_switch_recover(XID *xids, long count, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_recover(%p, %ld, %d, %lX)", static_cast<void *>(xids), count, rmid,
               static_cast<unsigned long>(flags));
    // Clamps count to the int32_t range: a negative count becomes 0 and anything above INT32_MAX
    // becomes INT32_MAX.
    const int32_t count32 = count > INT32_MAX ? INT32_MAX : count < 0 ? 0 : static_cast<int32_t>(count);
    return OnRecord(rmid, [&](const XaTarget &t) {
        return XaCallRecover(t, xids, count32, rmid, Flags32(flags));
    });
}

int xa_switch_forget(XID *xid, int rmid, long flags) {
    TraceLogXA(1, "xa_switch_forget(%p, %d, %lX)", static_cast<void *>(xid), rmid,
               static_cast<unsigned long>(flags));
    return OnRecord(rmid,
                    [&](const XaTarget &t) { return XaCallForget(t, xid, rmid, Flags32(flags)); });
}

int xa_switch_complete(int *handle, int *retval, int rmid, long flags) {
    // The handle's value is traced only when the pointer is there; a null handle is traced as 0.
    TraceLogXA(1, "xa_switch_complete(%d,, %d, %lX)", handle != nullptr ? *handle : 0, rmid,
               static_cast<unsigned long>(flags));
    // Both pointers are checked here because XaCallComplete reads them unconditionally.
    if (handle == nullptr || retval == nullptr) return Returned(XAER_RMERR);
    return OnRecord(rmid, [&](const XaTarget &t) {
        return XaCallComplete(t, handle, retval, rmid, Flags32(flags));
    });
}

// The X/Open XA switch: lets an XA transaction manager drive the driver as a
// resource manager.  xa_open opens a connection of its own through the ODBC driver
// manager (from the open string, a connect string with "DSN="), keeps one
// resource-manager record per thread, and each later call of that thread goes to the
// connection's back-end through the locked XA calls.  A connection whose back-end
// does not declare XA support (PostgreSQL's) is refused with XAER_RMERR.
//
// Locks: XaThreadLock guards the record count, XaEnvLock the shared driver-manager
// environment; neither is held while the other is taken.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>

#include "dtc/xa_calls.h"
#include "dtc/xa_types.h"

// The switch record, complete from the start (XaSwitchInit only confirms it): name
// "TESSARIL", flags 0, version 0, the ten entry points.  Not exported by the
// deliverables; a host that loads the driver gets it by its own means.
extern "C" __attribute__((visibility("default"))) xa_switch_t XaSwitch;

// Fills XaSwitch when it is not filled yet; returns 1.
int XaSwitchInit();

// The entry points (X/Open signatures; each returns an XA return code).
int xa_switch_open(char *xa_info, int rmid, long flags);
int xa_switch_close(char *xa_info, int rmid, long flags);
int xa_switch_start(XID *xid, int rmid, long flags);
int xa_switch_end(XID *xid, int rmid, long flags);
int xa_switch_rollback(XID *xid, int rmid, long flags);
int xa_switch_prepare(XID *xid, int rmid, long flags);
int xa_switch_commit(XID *xid, int rmid, long flags);
int xa_switch_recover(XID *xids, long count, int rmid, long flags);
int xa_switch_forget(XID *xid, int rmid, long flags);
int xa_switch_complete(int *handle, int *retval, int rmid, long flags);

// The data source of an open string: what follows its first "DSN=" (case-sensitive,
// anywhere) up to the next ';' or the end, at most 255 characters, without trailing
// white space.  False (out empty) when the string holds no "DSN=".
bool XaOpenStringDsn(const char *xa_info, std::string *out);

// The switch's driver connection: the driver manager's handle and, found from it, the
// back-end of the driver's own connection, which the XA calls reach.
struct XaConn {
    SQLHDBC dmConn = SQL_NULL_HDBC;
    XaTarget target{};
};

// How the switch finds the driver's own connection behind the handle that the driver
// manager's SQLGetInfo(SQL_DRIVER_HDBC) gives: the call layer owns the handle tables,
// so it installs the finder when its dispatcher becomes ready (HandlesInit).  The
// finder fills *target and *supportsXa (the back-end declares the XA capability) and
// returns true when the handle names a live connection.  Until one is installed no
// connection is found.
using XaConnFinder = bool (*)(SQLHANDLE driverHandle, XaTarget *target, bool *supportsXa);
void XaSetConnFinder(XaConnFinder finder);

// The per-thread resource-manager record.
struct XaThreadRM {
    int32_t rmid;
    std::string openString;
    unsigned long thread;
    XaConn *conn;
};

// Records: Add makes the calling thread's record (a record the thread held before is
// replaced, and freed with its connection, so nothing leaks); null when memory runs
// out.  Find gives the calling thread's record or null; Match adds the rmid and,
// when given, the exact open string.  Drop removes and frees the thread's record (its
// connection is the caller's).
XaThreadRM *XaThreadAdd(int32_t rmid, const char *xa_info, XaConn *conn);
XaThreadRM *XaThreadFind();
XaThreadRM *XaThreadMatch(int32_t rmid, const char *xa_info);
void XaThreadDrop(XaThreadRM *record);
// Records alive in the process.
int XaThreadCount();

// Environment and connection through the driver manager.  XaEnvAcquire raises the
// environment count (also on failure) and gives whether an environment exists;
// XaConnOpen connects and finds the driver's connection, 1 on success, else 0;
// XaConnClose disconnects and frees the handle; XaConnFree closes, lowers the count
// (freeing the environment at 0) and deletes the XaConn.
bool XaEnvAcquire();
int XaConnOpen(XaConn *conn, const char *xa_info);
void XaConnClose(XaConn *conn);
void XaConnFree(XaConn *conn);

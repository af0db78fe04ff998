// The X/Open XA declarations the driver speaks: the transaction branch identifier,
// the switch record a transaction manager drives, the flags and the return codes.
// Written from the XA standard's definitions; the layout is the standard's.
#pragma once

#include <cstdint>

// A transaction branch identifier: gtrid_length bytes of global transaction id
// followed by bqual_length bytes of branch qualifier in data.
inline constexpr int kXidDataSize = 128;
struct xid_t {
    long formatID;  // -1 means a null XID
    long gtrid_length;
    long bqual_length;
    char data[kXidDataSize];
};
using XID = xid_t;

// The switch record: resource-manager name, flags, version and the ten entry points
// in the standard's order.
inline constexpr int kRmNameSize = 32;
struct xa_switch_t {
    char name[kRmNameSize];
    long flags;
    long version;
    int (*xa_open_entry)(char *info, int rmid, long flags);
    int (*xa_close_entry)(char *info, int rmid, long flags);
    int (*xa_start_entry)(XID *xid, int rmid, long flags);
    int (*xa_end_entry)(XID *xid, int rmid, long flags);
    int (*xa_rollback_entry)(XID *xid, int rmid, long flags);
    int (*xa_prepare_entry)(XID *xid, int rmid, long flags);
    int (*xa_commit_entry)(XID *xid, int rmid, long flags);
    int (*xa_recover_entry)(XID *xids, long count, int rmid, long flags);
    int (*xa_forget_entry)(XID *xid, int rmid, long flags);
    int (*xa_complete_entry)(int *handle, int *retval, int rmid, long flags);
};

// Flags.
inline constexpr int32_t TMNOFLAGS = 0;
inline constexpr int32_t TMSUCCESS = 0x04000000;
inline constexpr int32_t TMFAIL = 0x20000000;

// Return codes.
inline constexpr int XA_RBROLLBACK = 100;
inline constexpr int XA_RBCOMMFAIL = 101;
inline constexpr int XA_RBDEADLOCK = 102;
inline constexpr int XA_RBINTEGRITY = 103;
inline constexpr int XA_RBOTHER = 104;
inline constexpr int XA_RBPROTO = 105;
inline constexpr int XA_RBTIMEOUT = 106;
inline constexpr int XA_RBTRANSIENT = 107;
inline constexpr int XA_NOMIGRATE = 9;
inline constexpr int XA_HEURHAZ = 8;
inline constexpr int XA_HEURCOM = 7;
inline constexpr int XA_HEURRB = 6;
inline constexpr int XA_HEURMIX = 5;
inline constexpr int XA_RETRY = 4;
inline constexpr int XA_RDONLY = 3;
inline constexpr int XA_OK = 0;
inline constexpr int XAER_ASYNC = -2;
inline constexpr int XAER_RMERR = -3;
inline constexpr int XAER_NOTA = -4;
inline constexpr int XAER_INVAL = -5;
inline constexpr int XAER_PROTO = -6;
inline constexpr int XAER_RMFAIL = -7;
inline constexpr int XAER_DUPID = -8;
inline constexpr int XAER_OUTSIDE = -9;

// The resource manager of distributed transactions: one COdbcResourceDispenser per
// enlisted connection, the sink CImpITransactionResourceAsync it hands to the
// transaction manager, and the process-wide registry of dispensers.  The sink maps
// the coordinator's two-phase-commit requests onto the back-end's XA operations.
//
// Locks: a dispenser's own lock serialises RMConnect, RMEnlist and the four sink
// requests; the connection's ConnXaLock is taken inside each XA call;
// DispenserRegistryLock guards the registry and the driver file name, and is held
// while a dispenser is destroyed.  The connection's CALL lock is held from a
// successful prepare until the commit or abort, which may come on another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "drv_pgr95/backend_iface.h"
#include "dtc/dtc_com.h"
#include "dtc/dtc_services.h"
#include "dtc/xa_calls.h"
#include "platform/locks.h"

class COdbcResourceDispenser;

// What the connection layer holds (declared in dtc_services.h): the dispenser's
// abstract base, in slot order.
struct DtcDispenser {
    virtual HRESULT QueryInterface(const IID &riid, void **out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual ~DtcDispenser() = default;
    virtual HRESULT RMConnect() = 0;
    virtual HRESULT RMEnlist() = 0;
    virtual HRESULT GetThis(DtcDispenser **out) = 0;
};

// XA state of a dispenser's branch (there is no state 4).
enum class XaBranchState : int32_t {
    kIdle = 0,
    kStarted = 1,
    kEnded = 2,
    kPrepared = 3,
    kHeuristic = 5,
};

// The sink the transaction manager calls.  It counts on its dispenser: AddRef and
// Release forward there.  Made and deleted by the dispenser.
class CImpITransactionResourceAsync final : public ITransactionResourceAsync {
public:
    explicit CImpITransactionResourceAsync(COdbcResourceDispenser *owner) : owner_(owner) {}
    HRESULT QueryInterface(const IID &riid, void **out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT PrepareRequest(int fRetaining, uint32_t grfRM, int fWantMoniker,
                           int fSinglePhase) override;
    HRESULT CommitRequest(uint32_t grfRM, void *pNewUOW) override;
    HRESULT AbortRequest(BOID *pboidReason, int fRetaining, void *pNewUOW) override;
    HRESULT TMDown() override;

private:
    COdbcResourceDispenser *owner_;
};

class COdbcResourceDispenser final : public DtcDispenser {
public:
    // Count 0 until the first AddRef; appended to the registry.  Copies the connect
    // text.  The locks belong to the connection and must outlive the dispenser.
    COdbcResourceDispenser(ITransaction *transaction, uint32_t server, uint32_t hConnect,
                           const BackendIface *iface, RecursiveMutex *xaLock, CallLock *callLock,
                           const char *connectText);
    ~COdbcResourceDispenser() override;
    COdbcResourceDispenser(const COdbcResourceDispenser &) = delete;
    COdbcResourceDispenser &operator=(const COdbcResourceDispenser &) = delete;

    HRESULT QueryInterface(const IID &riid, void **out) override;
    uint32_t AddRef() override;
    // At 0 the dispenser leaves the registry and is deleted.
    uint32_t Release() override;
    // Connects to the transaction manager and opens the back-end's XA resource.
    HRESULT RMConnect() override;
    // Enlists in the transaction: an XA branch from the transaction, xa_start, and
    // the sink handed to the transaction manager.
    HRESULT RMEnlist() override;
    HRESULT GetThis(DtcDispenser **out) override;

    // The sink requests (see CImpITransactionResourceAsync).
    HRESULT Prepare(int fSinglePhase);
    HRESULT Commit();
    HRESULT Abort();
    HRESULT TmDown();

    // For tests and traces.
    XaBranchState State() const { return state_; }
    int32_t Rmid() const { return rmid_; }
    bool HoldsCallLock() const { return holdsCallLock_; }
    int32_t References() const { return refs_.load(); }

    // Called by DtcDispenserRelease before the connection's reference goes: when
    // others still hold the dispenser, the connection may be freed before it, so it
    // gives back the CALL lock and uses a lock of its own around XA calls from now on.
    void LeaveConnectionIfShared();

private:
    // Prepare and abort: xa_end(TMSUCCESS) of a started branch, then `second` unless
    // the end failed.  Returns the code of the last call made.
    int EndThen(int (*second)(const XaTarget &, XID *, int32_t, int32_t));
    void TakeCallLock();
    void GiveBackCallLock();
    XaTarget Target() { return XaTarget{&iface_, hConnect_, xaLock_}; }

    std::atomic<int32_t> refs_{0};
    RecursiveMutex lock_;  // the dispenser lock
    CImpITransactionResourceAsync *sink_;
    RecursiveMutex *xaLock_;   // the connection's ConnXaLock, or ownXaLock_
    CallLock *callLock_;       // the connection's CALL lock, or null once left
    RecursiveMutex ownXaLock_;
    std::string connectText_;  // holds the password: never traced or logged
    uint32_t server_;
    uint32_t hConnect_;
    BackendIface iface_;  // a copy: the operations table is static
    int32_t rmid_ = 0;
    bool xaOpen_ = false;
    std::string xaInfo_;
    XaBranchState state_ = XaBranchState::kIdle;
    bool holdsCallLock_ = false;
    ITransaction *transaction_;  // not counted
    uint32_t rmCookie_ = 0;
    XID xid_{};
    IDtcToXaHelperSinglePipe *pipe_ = nullptr;
    ITransactionEnlistmentAsync *enlistment_ = nullptr;
};

// Destroys the registry's dispensers that nobody holds any more and leaves every
// held one alive and registered (the transaction manager may still call its sink).
// Returns the number still registered.
int DtcDispenserReleaseAll();

// Dispensers alive in the process, and in the registry.
int DtcLiveDispensers();
int DtcRegisteredDispensers();
// Tests only: forget the driver file name read by the first RMConnect.
void TEST_DtcForgetDriverName();

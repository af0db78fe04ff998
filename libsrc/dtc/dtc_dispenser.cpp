// The resource dispenser, its sink and the registry of dispensers.
#include "dtc/dtc_dispenser.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "dtc/dtc_trace.h"
#include "platform/installer.h"
#include "util/connect_string.h"

namespace {

// DispenserRegistryLock: the registry and the driver file name.
constinit RecursiveMutex gRegistryLock;
// Holds raw, uncounted pointers, one per constructed dispenser. The constructor appends to it and
// the final Release removes from it, both under gRegistryLock.
std::vector<COdbcResourceDispenser *> *gRegistry = nullptr;  // made on first use
// Empty means the name has not been read yet. LoadDriverName fills it at most once, and
// TEST_DtcForgetDriverName empties it again.
constinit char gDriverName[160] = "";
// Raised only after the constructor has registered the dispenser, and lowered in the destructor.
constinit std::atomic<int> gLiveDispensers{0};
// Resource-manager ids: unique in the process, never reused while it runs.
constinit std::atomic<int32_t> gNextRmid{1};

// Buffer size for the XA info text in both RMConnect and the destructor's close. A longer setting
// makes XaInfoRead return 0, which RMConnect reports as kHrXaInfoTooLong.
constexpr size_t kXaInfoSize = 256;
constexpr size_t kDsnMax = 255;

// The data source of a connect text: the value of its first pair when that is DSN.
std::string ConnectTextDsn(std::string_view text) {
    // Only the first pair is examined: "DSN=pg;UID=u" gives "pg", while "UID=u;DSN=pg" gives an
    // empty name. A value longer than kDsnMax is cut to 255 characters.
    ConnectPair pair;
    if (!ConnectStringNextPair(&text, &pair) || pair.key != "DSN" || !pair.hasValue) return {};
    std::string dsn = ConnectPairValue(pair);
    if (dsn.size() > kDsnMax) dsn.resize(kDsnMax);
    return dsn;
}

// Reads the data source's Driver value once per process, keeping only the file name.
// REQUIRES: gRegistryLock held.  False when no value could be read.
bool LoadDriverName(const char *dsn) {
    // Once a name is stored, dsn is ignored, so the driver of the first data source read serves
    // every later dispenser.
    if (gDriverName[0] != '\0') return true;
    char value[sizeof gDriverName] = "";
    // Reads the Driver key of section dsn in odbc.ini. On failure gDriverName stays empty, so the
    // next RMConnect tries again.
    if (InstGetPrivateProfileString(dsn, "Driver", "", value, sizeof value, "odbc.ini") <= 0 ||
        value[0] == '\0')
        return false;
    // Keeps only the text after the last '/': "/usr/lib/libdrv.so" becomes "libdrv.so". value is
    // as large as gDriverName, so the copy fits.
    const char *slash = std::strrchr(value, '/');
    std::strcpy(gDriverName, slash != nullptr ? slash + 1 : value);
    return gDriverName[0] != '\0';
}

}  // namespace

// --- The sink ---------------------------------------------------------------------

HRESULT CImpITransactionResourceAsync::QueryInterface(const IID &riid, void **out) {
    // Every sink method forwards to its dispenser. A reference the transaction manager takes on
    // the sink therefore keeps the dispenser alive. Of the request flags, only fSinglePhase is
    // passed on.
    return owner_->QueryInterface(riid, out);
}
uint32_t CImpITransactionResourceAsync::AddRef() { return owner_->AddRef(); }
uint32_t CImpITransactionResourceAsync::Release() { return owner_->Release(); }
HRESULT CImpITransactionResourceAsync::PrepareRequest(int, uint32_t, int, int fSinglePhase) {
    return owner_->Prepare(fSinglePhase);
}
HRESULT CImpITransactionResourceAsync::CommitRequest(uint32_t, void *) { return owner_->Commit(); }
HRESULT CImpITransactionResourceAsync::AbortRequest(BOID *, int, void *) { return owner_->Abort(); }
HRESULT CImpITransactionResourceAsync::TMDown() { return owner_->TmDown(); }

// --- The dispenser ----------------------------------------------------------------

COdbcResourceDispenser::COdbcResourceDispenser(ITransaction *transaction, uint32_t server,
                                               uint32_t hConnect, const BackendIface *iface,
                                               RecursiveMutex *xaLock, CallLock *callLock,
                                               const char *connectText)
    : sink_(nullptr),
      xaLock_(xaLock),
      callLock_(callLock),
      connectText_(connectText != nullptr ? connectText : ""),
      server_(server),
      hConnect_(hConnect),
      iface_(iface != nullptr ? *iface : BackendIface{}),
      transaction_(transaction) {
    DtcTrace("COdbcResourceDispenser::COdbcResourceDispenser()\n");
    // The sink is created before the registry push. If push_back throws, the sink is deleted and
    // the exception propagates without gLiveDispensers being raised.
    sink_ = new CImpITransactionResourceAsync(this);
    std::scoped_lock hold(gRegistryLock);
    try {
        if (gRegistry == nullptr) gRegistry = new std::vector<COdbcResourceDispenser *>;
        gRegistry->push_back(this);
    } catch (...) {
        delete sink_;
        throw;
    }
    gLiveDispensers.fetch_add(1);
}

COdbcResourceDispenser::~COdbcResourceDispenser() {
    DtcTrace("COdbcResourceDispenser::~COdbcResourceDispenser()\n");
    // A branch that is still started, with no prepare or abort yet, is ended with TMFAIL before
    // the resource is closed.
    if (state_ == XaBranchState::kStarted) XaCallEnd(Target(), &xid_, rmid_, TMFAIL);
    // Prepare may have taken the CALL lock with no commit or abort following, so it is given back
    // here.
    GiveBackCallLock();
    if (xaOpen_) {
        char info[kXaInfoSize];
        // The stored info is copied into a char buffer for XaCallClose; text longer than 255
        // characters is truncated.
        std::snprintf(info, sizeof info, "%s", xaInfo_.c_str());
        XaCallClose(Target(), info, rmid_, TMNOFLAGS);
    }
    // The cookie is released through the pipe that created it, so this must happen before the
    // pipe's own Release below.
    if (rmCookie_ != 0 && pipe_ != nullptr) {
        pipe_->ReleaseRMCookie(rmCookie_, 1);
        rmCookie_ = 0;
    }
    if (enlistment_ != nullptr) enlistment_->Release();
    if (pipe_ != nullptr) pipe_->Release();
    delete sink_;
    gLiveDispensers.fetch_sub(1);
}

HRESULT COdbcResourceDispenser::QueryInterface(const IID &riid, void **out) {
    DtcTrace("COdbcResourceDispense::QueryInterface()\n");
    if (out == nullptr) return DtcTraceHr(E_INVALIDARG);
    // IUnknown yields the dispenser and ITransactionResourceAsync yields the sink. Both add a
    // reference to the dispenser, because the sink's AddRef forwards there.
    if (riid == IID_IUnknown) {
        *out = static_cast<DtcDispenser *>(this);
    } else if (riid == IID_ITransactionResourceAsync) {
        *out = static_cast<ITransactionResourceAsync *>(sink_);
    } else {
        *out = nullptr;
        return DtcTraceHr(E_NOINTERFACE);
    }
    AddRef();
    return DtcTraceHr(S_OK);
}

uint32_t COdbcResourceDispenser::AddRef() {
    DtcTrace("COdbcResourceDispenser::AddRef(), this=%p, m_hConnect=%lX, m_cRef=%d\n",
             static_cast<void *>(this), static_cast<unsigned long>(hConnect_), refs_.load() + 1);
    // fetch_add returns the previous count, so adding 1 gives the new one.
    const int32_t count = refs_.fetch_add(1) + 1;
    DtcTraceHr(count);
    return static_cast<uint32_t>(count);
}

uint32_t COdbcResourceDispenser::Release() {
    DtcTrace("COdbcResourceDispenser::Release(), this=%p, m_hConnect=%lX, m_cRef=%d\n",
             static_cast<void *>(this), static_cast<unsigned long>(hConnect_), refs_.load() - 1);
    const int32_t count = refs_.fetch_sub(1) - 1;
    if (count != 0) return DtcTraceCount(static_cast<uint32_t>(count));
    {
        // At zero the dispenser leaves the registry and is deleted while gRegistryLock is held.
        // DtcDispenserReleaseAll relies on this. Nothing touches members after the delete.
        std::scoped_lock hold(gRegistryLock);
        if (gRegistry != nullptr) {
            auto it = std::find(gRegistry->begin(), gRegistry->end(), this);
            if (it != gRegistry->end()) gRegistry->erase(it);
        }
        delete this;
    }
    return DtcTraceCount(0);
}

// Hands out the same object without adding a reference.
HRESULT COdbcResourceDispenser::GetThis(DtcDispenser **out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = this;
    return S_OK;
}

HRESULT COdbcResourceDispenser::RMConnect() {
    std::scoped_lock hold(lock_);
    DtcTrace("COdbcResourceDispenser::RMConnect()\n");
    void *found = nullptr;
    // The manager is asked for IUnknown and then queried for the XA helper pipe. A failure at
    // either step returns before any XA work.
    HRESULT hr = DtcGetTransactionManager(nullptr, nullptr, IID_IUnknown, 0, 0, nullptr, &found);
    if (Failed(hr)) return DtcTraceHr(hr);
    IUnknown *manager = static_cast<IUnknown *>(found);
    void *pipe = nullptr;
    hr = manager->QueryInterface(IID_IDtcToXaHelperSinglePipe, &pipe);
    if (Failed(hr)) {
        manager->Release();
        return DtcTraceHr(hr);
    }
    IDtcToXaHelperSinglePipe *helper = static_cast<IDtcToXaHelperSinglePipe *>(pipe);
    // Every call draws a fresh id, even one that later fails, so a second connect uses a new rmid.
    rmid_ = gNextRmid.fetch_add(1);

    const std::string dsn = ConnectTextDsn(connectText_);
    char info[kXaInfoSize];
    if (XaInfoRead(dsn.c_str(), info, sizeof info) == 0) {
        hr = kHrXaInfoTooLong;
    } else {
        xaInfo_ = info;
        if (XaCallOpen(Target(), 1, info, rmid_, TMNOFLAGS) != XA_OK) {
            hr = kHrXaFailed;
        } else {
            // Set as soon as the open succeeds, so the destructor closes the resource even if a
            // later step fails.
            xaOpen_ = true;
            std::unique_lock registry(gRegistryLock);
            if (!LoadDriverName(dsn.c_str())) {
                hr = E_FAIL;
            } else {
                const std::string driver = gDriverName;
                // The driver name is copied out and the registry lock is released before calling
                // the transaction manager, so XARMCreate runs without the registry lock held.
                registry.unlock();
                hr = helper->XARMCreate(connectText_.c_str(), driver.c_str(), &rmCookie_);
            }
        }
    }
    if (Succeeded(hr)) {
        if (pipe_ != nullptr) pipe_->Release();  // a second connect keeps the newest pipe
        pipe_ = helper;
    } else if (rmCookie_ != 0) {
        // The cookie outlives this failure; the pipe that releases it stays held.
        if (pipe_ != nullptr) pipe_->Release();
        pipe_ = helper;
    } else {
        helper->Release();
    }
    // The manager reference is needed only to obtain the pipe, and is released on every path that
    // follows.
    manager->Release();
    return DtcTraceHr(hr);
}

HRESULT COdbcResourceDispenser::RMEnlist() {
    std::scoped_lock hold(lock_);
    DtcTrace("COdbcResourceDispenser::RMEnlist()\n");
    // A null pipe means no RMConnect ever reached its success branch or its cookie branch.
    if (pipe_ == nullptr) return DtcTraceHr(E_FAIL);  // never connected
    HRESULT hr = pipe_->ConvertTridToXID(transaction_, rmCookie_, &xid_);
    if (Failed(hr)) return DtcTraceHr(hr);
    if (XaCallStart(Target(), &xid_, rmid_, TMNOFLAGS) != XA_OK) return DtcTraceHr(kHrXaFailed);
    // Set before enlisting, so if EnlistWithRM fails the destructor still ends the branch with
    // TMFAIL.
    state_ = XaBranchState::kStarted;
    // An earlier enlistment is released before EnlistWithRM overwrites the pointer.
    if (enlistment_ != nullptr) {
        enlistment_->Release();
        enlistment_ = nullptr;
    }
    hr = pipe_->EnlistWithRM(rmCookie_, transaction_, sink_, &enlistment_);
    return DtcTraceHr(hr);
}

int COdbcResourceDispenser::EndThen(int (*second)(const XaTarget &, XID *, int32_t, int32_t)) {
    // A started branch is ended first; an ended or idle one goes straight to `second`. If xa_end
    // fails, its code is returned and the state stays kStarted.
    if (state_ == XaBranchState::kStarted) {
        const int rc = XaCallEnd(Target(), &xid_, rmid_, TMSUCCESS);
        if (rc != XA_OK) return rc;
        state_ = XaBranchState::kEnded;
    }
    return second(Target(), &xid_, rmid_, TMNOFLAGS);
}

void COdbcResourceDispenser::LeaveConnectionIfShared() {
    std::scoped_lock hold(lock_);
    // A count of 1 means only the connection holds the dispenser, so it keeps the connection's
    // locks. Otherwise Target() uses ownXaLock_ from now on.
    if (refs_.load() <= 1) return;
    GiveBackCallLock();
    callLock_ = nullptr;
    xaLock_ = &ownXaLock_;
}

void COdbcResourceDispenser::TakeCallLock() {
    // Does nothing when the lock is already held or has been left, so repeated calls are harmless.
    if (holdsCallLock_ || callLock_ == nullptr) return;
    callLock_->EnterAside();
    holdsCallLock_ = true;
}

void COdbcResourceDispenser::GiveBackCallLock() {
    if (!holdsCallLock_) return;
    // The flag is cleared before leaving, so the destructor's later GiveBackCallLock does nothing.
    holdsCallLock_ = false;
    callLock_->LeaveAside();
}

HRESULT COdbcResourceDispenser::Prepare(int fSinglePhase) {
    std::scoped_lock hold(lock_);
    DtcTrace("CImpITransactionResourceAsync::PrepareRequest(fSinglePhase=%d)\n", fSinglePhase);
    // XA_OK gives kPrepared and takes the CALL lock until the commit or abort. XAER_RMERR gives
    // kEnded, and any other code, XA_RDONLY included, gives kIdle without the lock. The result
    // then maps OK to S_OK, RDONLY to XACT_S_READONLY (a success code) and everything else to
    // E_FAIL.
    const int rc = EndThen(XaCallPrepare);
    if (rc == XA_OK) {
        state_ = XaBranchState::kPrepared;
        TakeCallLock();
    } else {
        state_ = rc == XAER_RMERR ? XaBranchState::kEnded : XaBranchState::kIdle;
    }
    const HRESULT hr = rc == XA_OK ? S_OK : rc == XA_RDONLY ? XACT_S_READONLY : E_FAIL;
    // The outcome goes both to the coordinator through the enlistment and back to the caller.
    if (enlistment_ != nullptr) enlistment_->PrepareRequestDone(hr, nullptr, nullptr);
    return DtcTraceHr(hr);
}

// The state after a commit or rollback that returned `rc`.
static XaBranchState StateAfterOutcome(int rc) {
    // Any code in the inclusive range XA_HEURMIX to XA_HEURHAZ counts as heuristic; every other
    // code returns the branch to kIdle.
    if (rc >= XA_HEURMIX && rc <= XA_HEURHAZ) return XaBranchState::kHeuristic;
    return XaBranchState::kIdle;
}

HRESULT COdbcResourceDispenser::Commit() {
    std::scoped_lock hold(lock_);
    DtcTrace("CImpITransactionResourceAsync::CommitRequest()\n");
    // Commits with TMNOFLAGS and no xa_end, whatever fSinglePhase was at prepare.
    const int rc = XaCallCommit(Target(), &xid_, rmid_, TMNOFLAGS);
    // The CALL lock is given back whatever the outcome.
    GiveBackCallLock();
    // XA_RETRY leaves the branch in kPrepared, so a later commit request can try again.
    state_ = rc == XA_RETRY ? XaBranchState::kPrepared : StateAfterOutcome(rc);
    const HRESULT hr = rc == XA_OK ? S_OK : E_FAIL;
    if (enlistment_ != nullptr) enlistment_->CommitRequestDone(hr);
    return DtcTraceHr(hr);
}

HRESULT COdbcResourceDispenser::Abort() {
    std::scoped_lock hold(lock_);
    DtcTrace("CImpITransactionResourceAsync::AbortRequest()\n");
    // Unlike Commit, Abort first ends a branch that is still started.
    const int rc = EndThen(XaCallRollback);
    GiveBackCallLock();
    state_ = StateAfterOutcome(rc);
    const HRESULT hr = rc == XA_OK ? S_OK : E_FAIL;
    if (enlistment_ != nullptr) enlistment_->AbortRequestDone(hr);
    return DtcTraceHr(hr);
}

HRESULT COdbcResourceDispenser::TmDown() {
    std::scoped_lock hold(lock_);
    DtcTrace("CImpITransactionResourceAsync::TMDown()\n");
    // Rolls back without xa_end. It leaves the state and the CALL lock unchanged and reports
    // nothing through the enlistment.
    const int rc = XaCallRollback(Target(), &xid_, rmid_, TMNOFLAGS);
    return DtcTraceHr(rc == XA_OK ? S_OK : E_FAIL);
}

// --- Entry functions --------------------------------------------------------------

DtcDispenser *DtcDispenserCreate(void *transaction, uint32_t backendServer, uint32_t backendConn,
                                 BackendIface *iface, RecursiveMutex *xaLock, CallLock *callLock,
                                 const char *connectText) {
    COdbcResourceDispenser *made = nullptr;
    // Only bad_alloc is turned into a null result; any other exception from the constructor
    // propagates.
    try {
        made = new COdbcResourceDispenser(static_cast<ITransaction *>(transaction), backendServer,
                                          backendConn, iface, xaLock, callLock, connectText);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // This is the connection's reference, so the count becomes 1.
    made->AddRef();
    DtcDispenser *out = nullptr;
    made->GetThis(&out);
    return out;
}

int DtcDispenserConnect(DtcDispenser *dispenser) {
    if (dispenser == nullptr) return -1;
    // Returns 0 for any successful HRESULT and -1 for a null dispenser or a failed call.
    return Succeeded(dispenser->RMConnect()) ? 0 : -1;
}

int DtcDispenserEnlist(DtcDispenser *dispenser) {
    if (dispenser == nullptr) return -1;
    return Succeeded(dispenser->RMEnlist()) ? 0 : -1;
}

// Returns the count left after the connection's reference goes. At 0 the dispenser has already
// been deleted.
int DtcDispenserRelease(DtcDispenser *dispenser) {
    if (dispenser == nullptr) return -1;
    // Every dispenser is made by DtcDispenserCreate.
    static_cast<COdbcResourceDispenser *>(dispenser)->LeaveConnectionIfShared();
    return static_cast<int>(dispenser->Release());
}

int DtcDispenserReleaseAll() {
    std::scoped_lock hold(gRegistryLock);
    // Only counts; a dispenser with references left stays alive and registered.
    if (gRegistry == nullptr) return 0;
    // A dispenser whose count reached 0 is being destroyed by its own final Release,
    // which waits for this lock; one with a count is held by its connection or by the
    // transaction manager and must stay.  So nothing registered is deleted here.
    return static_cast<int>(gRegistry->size());
}

int DtcLiveDispensers() { return gLiveDispensers.load(); }

int DtcRegisteredDispensers() {
    std::scoped_lock hold(gRegistryLock);
    return gRegistry == nullptr ? 0 : static_cast<int>(gRegistry->size());
}

void TEST_DtcForgetDriverName() {
    std::scoped_lock hold(gRegistryLock);
    // The next RMConnect then reads the Driver value again.
    gDriverName[0] = '\0';
}

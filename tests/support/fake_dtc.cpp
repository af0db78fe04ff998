// The fake transaction manager.
#include "support/fake_dtc.h"

#include <cstring>
#include <memory>

namespace {

// Replaced by each FakeDtcInstall and left in place by FakeDtcRemove, so TheFakeDtc and its
// records stay usable after removal.
std::unique_ptr<FakeDtc> gFake;

// Stands in for the manager lookup: a failing managerResult is returned before any interface is
// handed out; otherwise the fake answers as its QueryInterface does.
HRESULT GetFake(const IID &riid, void **out) {
    if (Failed(gFake->managerResult)) return gFake->managerResult;
    return gFake->QueryInterface(riid, out);
}

}  // namespace

HRESULT FakeEnlistment::QueryInterface(const IID &, void **out) {
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeEnlistment::PrepareRequestDone(HRESULT hr, IUnknown *, BOID *) {
    std::scoped_lock hold(lock);
    done.push_back("prepare:" + std::to_string(hr));
    return S_OK;
}

HRESULT FakeEnlistment::CommitRequestDone(HRESULT hr) {
    std::scoped_lock hold(lock);
    done.push_back("commit:" + std::to_string(hr));
    return S_OK;
}

HRESULT FakeEnlistment::AbortRequestDone(HRESULT hr) {
    std::scoped_lock hold(lock);
    done.push_back("abort:" + std::to_string(hr));
    return S_OK;
}

HRESULT FakeTransaction::QueryInterface(const IID &, void **out) {
    *out = nullptr;
    return E_NOINTERFACE;
}

// A failing pipeResult refuses only the pipe request; IUnknown still succeeds. Each success adds a
// reference to refs that the caller must release.
HRESULT FakeDtc::QueryInterface(const IID &riid, void **out) {
    if (riid == IID_IDtcToXaHelperSinglePipe && Failed(pipeResult)) {
        *out = nullptr;
        return pipeResult;
    }
    if (riid == IID_IUnknown || riid == IID_IDtcToXaHelperSinglePipe) {
        *out = static_cast<IDtcToXaHelperSinglePipe *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeDtc::XARMCreate(const char *dsn, const char *clientDll, uint32_t *rmCookie) {
    std::scoped_lock hold(lock);
    createdWith.push_back(std::string(dsn) + "|" + clientDll);
    if (Failed(createResult)) return createResult;
    *rmCookie = cookie;
    return S_OK;
}

// Records the transaction even when the scripted result fails. The XID carries a 4-byte global id
// and a 4-byte branch qualifier, the two halves of its 8 data bytes.
HRESULT FakeDtc::ConvertTridToXID(ITransaction *transaction, uint32_t, XID *xid) {
    std::scoped_lock hold(lock);
    convertedFor = transaction;
    if (Failed(convertResult)) return convertResult;
    *xid = XID{};
    xid->formatID = xidFormat;
    xid->gtrid_length = 4;
    xid->bqual_length = 4;
    std::memcpy(xid->data, "gtrdbqul", 8);
    return S_OK;
}

// Unlike the other recording methods this runs without the lock. It takes a reference on the sink
// and on the enlistment it hands out.
HRESULT FakeDtc::EnlistWithRM(uint32_t, ITransaction *, ITransactionResourceAsync *s,
                              ITransactionEnlistmentAsync **out) {
    if (Failed(enlistResult)) return enlistResult;
    sink = s;
    sink->AddRef();
    enlistment.AddRef();
    *out = &enlistment;
    return S_OK;
}

void FakeDtc::ReleaseRMCookie(uint32_t rmCookie, int normal) {
    std::scoped_lock hold(lock);
    cookiesReleased.push_back(std::to_string(rmCookie) + ":" + std::to_string(normal));
}

FakeDtc &TheFakeDtc() { return *gFake; }

void FakeDtcInstall() {
    gFake = std::make_unique<FakeDtc>();
    TEST_DtcSetTransactionManager(GetFake);
}

// Only unhooks the manager; the fake object and everything it recorded remain.
void FakeDtcRemove() { TEST_DtcSetTransactionManager(nullptr); }

// A fake transaction manager for tests of the resource manager: one object that is
// both the manager and its XA helper pipe, an enlistment that records the outcomes
// the dispenser reports, and a transaction object.  Results are scripted; what the
// dispenser asked is recorded.  Install it with FakeDtcInstall, remove it with
// FakeDtcRemove (or let FakeDtcInstall's guard do it).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dtc/dtc_com.h"

class FakeEnlistment final : public ITransactionEnlistmentAsync {
public:
    HRESULT QueryInterface(const IID &, void **out) override;
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT PrepareRequestDone(HRESULT hr, IUnknown *, BOID *) override;
    HRESULT CommitRequestDone(HRESULT hr) override;
    HRESULT AbortRequestDone(HRESULT hr) override;

    std::atomic<int> refs{0};
    std::mutex lock;
    std::vector<std::string> done;  // "prepare:<hr>", "commit:<hr>", "abort:<hr>"
};

class FakeTransaction final : public ITransaction {
public:
    HRESULT QueryInterface(const IID &, void **out) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
};

class FakeDtc final : public IDtcToXaHelperSinglePipe {
public:
    HRESULT QueryInterface(const IID &riid, void **out) override;
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT XARMCreate(const char *dsn, const char *clientDll, uint32_t *rmCookie) override;
    HRESULT ConvertTridToXID(ITransaction *transaction, uint32_t rmCookie, XID *xid) override;
    HRESULT EnlistWithRM(uint32_t rmCookie, ITransaction *transaction,
                         ITransactionResourceAsync *sink,
                         ITransactionEnlistmentAsync **enlistment) override;
    void ReleaseRMCookie(uint32_t rmCookie, int normal) override;

    // Scripted results.
    HRESULT managerResult = S_OK;  // of DtcGetTransactionManager
    HRESULT pipeResult = S_OK;     // of QueryInterface for the pipe
    HRESULT createResult = S_OK;   // of XARMCreate
    HRESULT convertResult = S_OK;
    HRESULT enlistResult = S_OK;
    uint32_t cookie = 0x5150;
    long xidFormat = 77;  // the formatID of the XIDs handed out

    // Recorded (under `lock`: dispensers may call from several threads).
    std::mutex lock;
    std::atomic<int> refs{0};  // references the dispensers hold on the manager / pipe
    std::vector<std::string> createdWith;  // "<connect text>|<driver file name>"
    std::vector<std::string> cookiesReleased;  // "<cookie>:<normal>"
    ITransaction *convertedFor = nullptr;
    // The sink of the last EnlistWithRM, held with a reference as a coordinator holds
    // it; the test plays the coordinator with it and releases it at the end.
    ITransactionResourceAsync *sink = nullptr;
    FakeEnlistment enlistment;
};

// The installed fake (a fresh one per FakeDtcInstall).
FakeDtc &TheFakeDtc();
// Makes a fresh fake the transaction manager of the process.
void FakeDtcInstall();
// No transaction manager again; the fake stays until the next install.
void FakeDtcRemove();

// The few COM and OLE Transactions interfaces the resource manager speaks, declared
// here as minimal C++ interfaces of our own (no COM run-time exists on this
// platform), and the way to the transaction manager: none is available in a
// production process, so DtcGetTransactionManager reports XACT_E_TMNOTAVAILABLE;
// tests install a fake one.
#pragma once

#include <cstdint>

#include "dtc/xa_types.h"

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT XACT_S_READONLY = 0x0004D002;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT XACT_E_TMNOTAVAILABLE = static_cast<HRESULT>(0x8004D01B);
// The resource manager's own failures: an XA open or start refused by the back-end,
// and an XaInfo setting too long for its buffer.
inline constexpr HRESULT kHrXaFailed = static_cast<HRESULT>(0x80044001);
inline constexpr HRESULT kHrXaInfoTooLong = static_cast<HRESULT>(0x80044006);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
using IID = GUID;
constexpr bool operator==(const GUID &a, const GUID &b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITransactionResourceAsync = {
    0x69E971F0, 0x23CE, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
inline constexpr IID IID_IDtcToXaHelperSinglePipe = {
    0x47ED4971, 0x53B3, 0x11D1, {0xBB, 0xB9, 0x00, 0xC0, 0x4F, 0xD6, 0x58, 0xF6}};

// The root of every interface: identity, and a reference count on the object.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID &riid, void **out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // objects are destroyed by their own Release
};

// An application's transaction; the resource manager only passes it on.
class ITransaction : public IUnknown {
protected:
    ~ITransaction() = default;
};

struct BOID {
    uint8_t rgb[16];
};

// The coordinator's side of one enlistment: where the resource manager reports the
// outcome of each phase.
class ITransactionEnlistmentAsync : public IUnknown {
public:
    virtual HRESULT PrepareRequestDone(HRESULT hr, IUnknown *moniker, BOID *reason) = 0;
    virtual HRESULT CommitRequestDone(HRESULT hr) = 0;
    virtual HRESULT AbortRequestDone(HRESULT hr) = 0;

protected:
    ~ITransactionEnlistmentAsync() = default;
};

// The resource manager's side of one enlistment: the coordinator's phase requests.
class ITransactionResourceAsync : public IUnknown {
public:
    virtual HRESULT PrepareRequest(int fRetaining, uint32_t grfRM, int fWantMoniker,
                                   int fSinglePhase) = 0;
    virtual HRESULT CommitRequest(uint32_t grfRM, void *pNewUOW) = 0;
    virtual HRESULT AbortRequest(BOID *pboidReason, int fRetaining, void *pNewUOW) = 0;
    virtual HRESULT TMDown() = 0;

protected:
    ~ITransactionResourceAsync() = default;
};

// The transaction manager's helper that maps its transactions onto XA branches.
class IDtcToXaHelperSinglePipe : public IUnknown {
public:
    virtual HRESULT XARMCreate(const char *dsn, const char *clientDll, uint32_t *rmCookie) = 0;
    virtual HRESULT ConvertTridToXID(ITransaction *transaction, uint32_t rmCookie, XID *xid) = 0;
    virtual HRESULT EnlistWithRM(uint32_t rmCookie, ITransaction *transaction,
                                 ITransactionResourceAsync *sink,
                                 ITransactionEnlistmentAsync **enlistment) = 0;
    virtual void ReleaseRMCookie(uint32_t rmCookie, int normal) = 0;

protected:
    ~IDtcToXaHelperSinglePipe() = default;
};

// Asks for the transaction manager (no host, no manager name, the interface
// `riid`).  On success *out holds a reference the caller releases.  Without an
// installed manager: XACT_E_TMNOTAVAILABLE and *out null.
HRESULT DtcGetTransactionManager(const char *host, const char *tmName, const IID &riid,
                                 uint32_t reserved1, uint16_t reserved2, void *reserved3,
                                 void **out);

// Tests only: the function DtcGetTransactionManager forwards to (null restores "no
// transaction manager").  Not thread safe: install before the calls that use it.
using DtcManagerSource = HRESULT (*)(const IID &riid, void **out);
void TEST_DtcSetTransactionManager(DtcManagerSource source);

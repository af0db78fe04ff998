// The way to the transaction manager.  No distributed transaction coordinator runs
// on this platform, so none is available unless a test installed one.
#include <atomic>

#include "dtc/dtc_com.h"

namespace {

constinit std::atomic<DtcManagerSource> gSource{nullptr};

}  // namespace

HRESULT DtcGetTransactionManager(const char *, const char *, const IID &riid, uint32_t, uint16_t,
                                 void *, void **out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    DtcManagerSource source = gSource.load();
    if (source == nullptr) return XACT_E_TMNOTAVAILABLE;
    return source(riid, out);
}

void TEST_DtcSetTransactionManager(DtcManagerSource source) { gSource.store(source); }

// The transaction trace: opening, line format, HRESULT and XA code names, XaInfo.
#include "dtc/dtc_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/installer.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "platform/trace.h"

namespace {

// DtcTraceLock: around each line, so that lines of different threads never mix.
constinit RecursiveMutex gDtcTraceLock;
// Set while the XA stream is taken for the resource manager's lines.
constinit std::atomic<bool> gDtcTracing{false};
// Nesting level of the calling thread's lines.
thread_local int tDepth = 0;

// Deepest nesting level that is still traced: at 31 levels or more DtcTrace writes nothing, and
// the indent (two blanks per level) never exceeds 60 blanks.
constexpr int kMaxDepth = 30;
// Size of the formatted-message buffer with its terminator, so a message keeps at most 2047
// characters and vsnprintf cuts the rest.
constexpr size_t kMessageSize = 2048;
// The XaInfo value is read through a buffer of this size.
constexpr int kXaInfoReadSize = 256;

// Pairs an HRESULT, compared as an unsigned 32-bit value so that negative codes match, with its
// constant name.
struct NamedHr {
    uint32_t hr;
    const char *name;
};
// HresultName scans this table from the front, so if a value were listed twice the first name
// would win; a value not listed reads as "Unknown!".
const NamedHr kHresultNames[] = {
    {0x00000000, "S_OK"},
    {0x0004D000, "XACT_S_ASYNC"},
    {0x0004D002, "XACT_S_READONLY"},
    {0x0004D008, "XACT_S_ABORTING"},
    {0x0004D009, "XACT_S_SINGLEPHASE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80044002, "E_TSL_DSN2HNDL_FAIL"},
    {0x8004D001, "XACT_E_CANTRETAIN"},
    {0x8004D002, "XACT_E_COMMITFAILED"},
    {0x8004D008, "XACT_E_ISOLATIONLEVEL"},
    {0x8004D00B, "XACT_E_NOISORETAIN"},
    {0x8004D00E, "XACT_E_NOTRANSACTION"},
    {0x8004D00F, "XACT_E_NOTSUPPORTED"},
    {0x8004D013, "XACT_E_XTIONEXISTS"},
    {0x8004D016, "XACT_E_INDOUBT"},
    {0x8004D017, "XACT_E_NOTIMEOUT"},
    {0x8004D018, "XACT_E_ALREADYINPROGRESS"},
    {0x8004D019, "XACT_E_ABORTED"},
    {0x8004D01A, "XACT_E_LOGFULL"},
    {0x8004D01B, "XACT_E_TMNOTAVAILABLE"},
    {0x8004D01C, "XACT_E_CONNECTION_DOWN"},
    {0x8004D01D, "XACT_E_CONNECTION_DENIED"},
    {0x8004D103, "XACT_E_NOTSINGLEPHASE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
};

struct NamedCode {
    int code;
    const char *name;
};
// The XA return codes from the XA header with their names, scanned from the front by XaCodeName; a
// code not listed reads as "Unknown".
const NamedCode kXaCodeNames[] = {
    {XA_OK, "XA_OK"},
    {XA_RDONLY, "XA_RDONLY"},
    {XA_RETRY, "XA_RETRY"},
    {XA_HEURMIX, "XA_HEURMIX"},
    {XA_HEURRB, "XA_HEURRB"},
    {XA_HEURCOM, "XA_HEURCOM"},
    {XA_HEURHAZ, "XA_HEURHAZ"},
    {XA_NOMIGRATE, "XA_NOMIGRATE"},
    {XA_RBROLLBACK, "XA_RBROLLBACK"},
    {XA_RBCOMMFAIL, "XA_RBCOMMFAIL"},
    {XA_RBDEADLOCK, "XA_RBDEADLOCK"},
    {XA_RBINTEGRITY, "XA_RBINTEGRITY"},
    {XA_RBPROTO, "XA_RBPROTO"},
    {XA_RBTIMEOUT, "XA_RBTIMEOUT"},
    {XA_RBTRANSIENT, "XA_RBTRANSIENT"},
    {XAER_ASYNC, "XAER_ASYNC"},
    {XAER_RMERR, "XAER_RMERR"},
    {XAER_NOTA, "XAER_NOTA"},
    {XAER_INVAL, "XAER_INVAL"},
    {XAER_PROTO, "XAER_PROTO"},
    {XAER_RMFAIL, "XAER_RMFAIL"},
    {XAER_DUPID, "XAER_DUPID"},
    {XAER_OUTSIDE, "XAER_OUTSIDE"},
};

}  // namespace

// TraceOpen runs before the lock is taken. The header is written only when the stream is first
// taken, because a later call finds gDtcTracing already set and returns.
void DtcTraceOpen() {
    TraceOpen(kTraceXa);
    std::scoped_lock hold(gDtcTraceLock);
    // With no open stream the resource manager's lines are turned off, even if an earlier call had
    // turned them on.
    if (!TraceStreamOpen(kTraceXa)) {
        gDtcTracing.store(false);
        return;
    }
    if (gDtcTracing.load()) return;
    char started[100];
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    // strftime returns 0 when the text does not fit in 100 bytes and leaves the buffer's contents
    // undefined, so the buffer is emptied and the header is written without the start line.
    if (strftime(started, sizeof started, "** Started on %a %b %d, %H:%M **\n\n", &parts) == 0)
        started[0] = '\0';
    std::string header = "** Tessaril OLE Transactions Interface: Trace file **\n";
    header += started;
    TraceWriteRaw(kTraceXa, header);
    // The flag is set only after the header is written, so no DtcTrace line can come before the
    // header.
    gDtcTracing.store(true);
}

void DtcTraceClose() {
    std::scoped_lock hold(gDtcTraceLock);
    // exchange clears the flag and reports whether it was set, so only a stream that was taken
    // gets closed; a second call does nothing.
    if (!gDtcTracing.exchange(false)) return;
    TraceClose(kTraceXa);
}

// Checks the stream as well as the flag, because the stream can be closed while the flag is still
// set.
bool DtcTraceOn() { return gDtcTracing.load() && TraceStreamOpen(kTraceXa); }

void DtcTrace(const char *format, ...) {
    // Checked before formatting to skip the work when tracing is off, and checked again under the
    // lock because DtcTraceClose may clear the flag in between.
    if (!gDtcTracing.load() || tDepth > kMaxDepth) return;
    char message[kMessageSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);  // a longer message is cut
    va_end(ap);
    char prefix[64];
    // For example, thread 4021 at depth 2 gives "[4021] " followed by four blanks, which %*s
    // produces by padding an empty string to width 4.
    snprintf(prefix, sizeof prefix, "[%lu] %*s", proc_thread_id(), 2 * tDepth, "");
    std::string line = prefix;
    line += message;
    std::scoped_lock hold(gDtcTraceLock);
    if (gDtcTracing.load()) TraceWriteRaw(kTraceXa, line);
}

HRESULT DtcTraceHr(HRESULT hr) {
    // The value is cast to uint32_t first so that a negative HRESULT prints as eight hex digits,
    // e.g. "0x80004005(E_FAIL)" on the failure line.
    DtcTrace(hr < 0 ? "Call failure >>>: Returned HRESULT: %#.8lx(%s)\n"
                    : "Call success    : Returned HRESULT: %#.8lx(%s)\n",
             static_cast<unsigned long>(static_cast<uint32_t>(hr)), HresultName(hr));
    return hr;
}

uint32_t DtcTraceCount(uint32_t count) {
    DtcTrace("Call returned: %lu\n", static_cast<unsigned long>(count));
    return count;
}

const char *HresultName(HRESULT hr) {
    for (const NamedHr &n : kHresultNames)
        if (n.hr == static_cast<uint32_t>(hr)) return n.name;
    return "Unknown!";
}

const char *XaCodeName(int code) {
    for (const NamedCode &n : kXaCodeNames)
        if (n.code == code) return n.name;
    return "Unknown";
}

int XaInfoRead(const char *dsn, char *out, size_t size) {
    // A zero size returns 0 at once and leaves out untouched.
    if (size == 0) return 0;
    std::memset(out, 0, size);
    char value[kXaInfoReadSize] = "";
    // A missing key gives the default, the empty text; the value is used only when the call
    // reports a positive count, otherwise its length counts as 0.
    const int read = InstGetPrivateProfileString(dsn, "XaInfo", "", value, sizeof value, "odbc.ini");
    const size_t length = read > 0 ? std::strlen(value) : 0;
    // There must be room for the terminator that the cleared buffer supplies: with size 10, a
    // 9-character value is copied and the tenth byte stays zero, while a 10-character value gives
    // 0.
    if (length >= size) return 0;
    std::memcpy(out, value, length);
    return 1;
}

void TEST_DtcTraceSetDepth(int depth) { tDepth = depth; }

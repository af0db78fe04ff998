// The shape every call-layer object shares.  Environment, connection, statement and
// descriptor objects each derive from HandleHeader (as their first and only base), so
// the dispatcher and the diagnostics reach an object's magic, handle, error code and
// messages without knowing its kind.
#pragma once

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "odbc/handles/error_node.h"
#include "odbc/handles/obj_magic.h"
#include "util/error_code.h"

// Handle kinds: which handle table a call's handle is looked up in.  The values are
// those the call descriptors carry; kKindNone is a call without a handle (environment
// allocation).
enum HandleKind : int32_t {
    kKindNone = 1,
    kKindEnv = 2,
    kKindDbc = 3,
    kKindStmt = 4,
    kKindDesc = 5,
};

// The lock of an object's diagnostics: its message list and the record number the
// diagnostics calls keep.  Diagnostics are read at any time, also from another thread
// while a call runs on the object's connection (they never wait for it, and SQLError
// takes messages off), so whoever changes or walks the list holds it; the
// diagnostics calls hold it with HANDLES.  A leaf lock: nothing else is taken while it
// is held.  Copying an object does not copy it.
class DiagLock {
public:
    DiagLock() = default;
    DiagLock(const DiagLock &) {}
    DiagLock &operator=(const DiagLock &) { return *this; }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// An object's last driver error.  A running call sets it while a diagnostics call on
// another thread may read it (and SQLError clear it), so it is kept atomic; the
// messages it goes with are guarded by the diagnostics lock.  Reads and writes look
// like those of a plain ErrorCode.  Copying an object copies the value.
class AtomicErrorCode {
public:
    AtomicErrorCode() = default;
    AtomicErrorCode(const AtomicErrorCode &other) : value_(ErrorCode(other)) {}
    AtomicErrorCode &operator=(const AtomicErrorCode &other) { return *this = ErrorCode(other); }
    AtomicErrorCode &operator=(ErrorCode code) {
        value_.store(code, std::memory_order_relaxed);
        return *this;
    }
    operator ErrorCode() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<ErrorCode> value_{kErrNone};
};

// The leading fields of every call-layer object.  The handle tables hold objects as
// HandleHeader pointers (HandleRegister, odbc/handles/handle_registry.h), so a lookup reads
// the magic before the kind is trusted and a downcast to the kind's object type is then
// valid.  Read and written inside calls on the object (or under HANDLES for the magic
// and the handle).
struct HandleHeader {
    uint32_t magic = 0;             // the kind's magic while alive, kFreedMagic once freed
    uintptr_t handle = 0;           // the object's 32-bit handle; 0 before it has one
    AtomicErrorCode errorCode;      // the last driver error, kErrNone none
    ErrorNode *errorList = nullptr; // messages, oldest first; changed under diagLock
    // False only while errorList is empty: set when a message is posted and cleared when
    // the list is freed, both under diagLock; read without it by HandleClearErrors.
    std::atomic<bool> hasMessages{false};
    uint16_t diagRecNumber = 0;     // record asked for by the diagnostics handlers
    DiagLock diagLock;
};

// Leaves a driver error code on an object (kErrNone clears it); nothing for a null
// object.  The dispatcher and the handlers set an object's error code only this way;
// `code` is an int because the back-end's slots and the helpers below them answer
// with the codes as ints.
inline void CallSetError(HandleHeader *object, int code) {
    if (object != nullptr) object->errorCode = static_cast<ErrorCode>(code);
}

// A handler's failure with a driver error of its own: the code stays on the object
// for the diagnostics, and the call answers SQL_ERROR.
inline SQLRETURN Fail(HandleHeader *object, int code) {
    CallSetError(object, code);
    return SQL_ERROR;
}

// A failure that is the object's one record: the messages an earlier call left go
// (under the diagLock), and the code stays.  For a call that fails before the
// dispatcher cleared the object's diagnostics (a refused call, SQLCancel).
SQLRETURN FailAlone(HandleHeader *object, int code) noexcept;

// The message list of an object, changed under its diagLock (error_node.cpp).
// HandlePostError appends a copy of a message, with the row it is about (0 none;
// dropped silently when memory runs out); HandlePopError removes the first and hands
// its text to the caller (s_free), null when there is none; HandleClearErrors frees
// every message and sets the error code to 0.
void HandlePostError(HandleHeader *object, const char *text, int32_t nativeCode,
                     int64_t rowNumber = 0) noexcept;
char *HandlePopError(HandleHeader *object, int32_t *nativeCode) noexcept;
// HandleClearErrors' work when there are messages: frees them under the diagLock.
void HandleDropMessages(HandleHeader *object) noexcept;
// Inline: every call clears its object's diagnostics, which most often hold nothing.
inline void HandleClearErrors(HandleHeader *object) noexcept {
    if (object->hasMessages.load(std::memory_order_relaxed)) HandleDropMessages(object);
    CallSetError(object, 0);
}
// Appends the driver error `code` as a message ("[Driver]" and its text, then ": " and
// `detail` when given, with its SQLSTATE), so that it shows beside messages the object
// holds, which an error code alone does not (the code is a record only while there are
// none).  The object's code is left as it is.  Dropped silently when memory runs out.
void HandlePostCode(HandleHeader *object, int code, const char *detail = nullptr) noexcept;
// The number of messages on the object, counted under its diagLock.
int HandleErrorCount(HandleHeader *object) noexcept;

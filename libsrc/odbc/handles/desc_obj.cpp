// The descriptor object's life and its record list: allocation, release (with the
// fall-back of the statements that used an application descriptor), messages, and
// growing, cutting and initialising records.
#include "odbc/handles/desc_obj.h"

#include <sqlext.h>

#include <memory>
#include <mutex>
#include <new>

#include "odbc/handles/conn_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/stmt_obj.h"
#include "util/error_code.h"
#include "util/utalloc.h"

// Most records a descriptor can hold: SQL_DESC_COUNT is a SQLSMALLINT.
static constexpr int kMaxDescRecords = INT16_MAX;

// Makes the object and its record 0 with nothrow new; both sit in unique_ptrs until the end, so a
// failure frees whatever was made. The error goes to the statement for an implicit descriptor and
// to the connection for a user one.
DescObj *DescAlloc(int16_t type, int16_t allocType, StmtObj *stmt, ConnObj *conn) {
    std::unique_ptr<DescObj> desc(new (std::nothrow) DescObj());
    // Record 0 is only tried when the object exists, so one null test covers both failures.
    std::unique_ptr<DescRec> rec0(desc != nullptr ? new (std::nothrow) DescRec() : nullptr);
    if (rec0 == nullptr) {
        if (allocType == kDescAllocAuto) {
            if (stmt != nullptr) CallSetError(stmt, kErrMemory);
        } else if (conn != nullptr) {
            CallSetError(conn, kErrMemory);
        }
        return nullptr;
    }
    // Record 0 stays for the descriptor's whole life: DescGrowRecs and DescTruncateRecs walk from
    // it without a null check.
    desc->records = rec0.release();
    desc->descType = type;
    desc->allocType = allocType;
    if (allocType == kDescAllocAuto) {
        desc->ownerStmt = stmt;
    } else if (conn != nullptr) {
        desc->ownerConn = conn;
        // Pushed at the front, so the connection's list runs newest first.
        desc->nextOfConn = conn->firstDesc;
        conn->firstDesc = desc.get();
    }
    desc->magic = kDescMagic;
    desc->arraySize = 1;
    if (stmt != nullptr && allocType == kDescAllocAuto) {
        switch (type) {
            case kDescTypeIrd: stmt->ird = desc.get(); break;
            // An implicit ARD or APD is both the fallback and the current one; DescFirstUser
            // matches only the current pointers.
            case kDescTypeArd: stmt->implicitArd = stmt->ard = desc.get(); break;
            case kDescTypeIpd: stmt->ipd = desc.get(); break;
            case kDescTypeApd: stmt->implicitApd = stmt->apd = desc.get(); break;
            default: break;
        }
    }
    return desc.release();
}

// Frees a chain of records (names included), from `rec` to the end of the list.
static void FreeRecords(DescRec *rec) {
    while (rec != nullptr) {
        DescRec *next = rec->next;
        DescRecUnbind(rec);
        delete rec;
        rec = next;
    }
}

// Takes an application descriptor out of its connection's list, wherever it stands.
static void UnlinkFromConn(DescObj *desc) {
    ConnObj *conn = desc->ownerConn;
    if (conn == nullptr) return;
    // Walking the link pointers removes the head and inner nodes alike. A descriptor not found
    // leaves the list unchanged.
    for (DescObj **link = &conn->firstDesc; *link != nullptr; link = &(*link)->nextOfConn) {
        if (*link == desc) {
            *link = desc->nextOfConn;
            break;
        }
    }
    desc->nextOfConn = nullptr;
}

StmtObj *DescFirstUser(const DescObj *desc) {
    if (desc->ownerConn == nullptr) return nullptr;
    // Only the owner connection's statements are searched, and the first match wins.
    for (StmtObj *stmt = desc->ownerConn->firstStmt; stmt != nullptr; stmt = stmt->next) {
        if (stmt->ard == desc || stmt->apd == desc) return stmt;
    }
    return nullptr;
}

void DescRelease(DescObj *desc) {
    // `new DescRec()` value-initialises records, and each record's name is freed here before the
    // object itself.
    FreeRecords(desc->records);
    desc->records = nullptr;
    desc->count = 0;
    HandleClearErrors(desc);
    delete desc;
}

void DescFree(DescObj *desc) {
    UnlinkFromConn(desc);
    // The handle is retired before DescRelease frees the memory it names.
    HandlesRetire({{&DescHandles, desc}});
    DescRelease(desc);
}

// Each pass takes the current head. The loop ends only because DescFree's unlink moves the head
// on.
void DescFreeConnDescs(ConnObj *conn) {
    while (DescObj *desc = conn->firstDesc) DescFree(desc);  // unlinks it
}

ConnObj *DescConnection(const DescObj *desc) {
    if (desc->ownerConn != nullptr) return desc->ownerConn;
    // An implicit descriptor has no owner connection, so it borrows its statement's.
    return desc->ownerStmt != nullptr ? desc->ownerStmt->conn : nullptr;
}

void DescPostError(DescObj *desc, const char *text, int32_t nativeCode) {
    HandlePostError(desc, text, nativeCode);
}

char *DescPopError(DescObj *desc, int32_t *nativeCode) {
    return HandlePopError(desc, nativeCode);
}

int DescRecCount(const DescObj *desc) {
    int n = 0;
    // Counts real nodes after record 0, not desc->count. Record 0 plus three records gives 3.
    for (const DescRec *rec = desc->records != nullptr ? desc->records->next : nullptr;
         rec != nullptr; rec = rec->next)
        ++n;
    return n;
}

DescRec *DescGetRec(const DescObj *desc, int n) {
    if (n < 0) return nullptr;
    DescRec *rec = desc->records;
    // n=2 steps twice from record 0 and lands on record 2. A list shorter than n yields null.
    for (int i = 0; i < n && rec != nullptr; ++i) rec = rec->next;
    return rec;
}

int DescGrowRecs(DescObj *desc, int n) {
    // A record number SQL_DESC_COUNT cannot hold would never stop the loop.
    if (n > kMaxDescRecords) return kErrArgumentValue;
    // The append point is the real last node, found by walking.
    DescRec *last = desc->records;
    while (last->next != nullptr) last = last->next;
    // Growth is driven by count: with count 2 and n 5, three records are added; n at or below
    // count adds none. After kErrMemory, count still matches the records kept.
    while (desc->count < n) {
        DescRec *rec = new (std::nothrow) DescRec();
        if (rec == nullptr) return kErrMemory;
        last->next = rec;
        last = rec;
        DescRecInit(desc, rec);
        ++desc->count;
    }
    return 0;
}

void DescTruncateRecs(DescObj *desc, int n) {
    // Clamping to 0 keeps record 0, the bookmark record.
    if (n < 0) n = 0;
    DescRec *keep = DescGetRec(desc, n);
    // A list shorter than n frees nothing and leaves count alone.
    if (keep == nullptr) return;
    FreeRecords(keep->next);
    keep->next = nullptr;
    // With count 5 and n 2, records 3 to 5 are freed and count becomes 2.
    if (desc->count > n) desc->count = static_cast<int16_t>(n);
}

void DescRecUnbind(DescRec *rec) {
    // The pointers are the application's, so they are only cleared; only the name belongs to the
    // record.
    rec->indicatorPtr = nullptr;
    rec->octetLengthPtr = nullptr;
    rec->dataPtr = nullptr;
    s_free(rec->name);
    rec->name = nullptr;
}

// IRD records and unknown types keep the zeroes from value-initialisation.
void DescRecInit(const DescObj *desc, DescRec *rec) {
    switch (desc->descType) {
        case kDescTypeArd:
        case kDescTypeApd:
        case kDescTypeUser:
            // An application-allocated descriptor is an application descriptor
            // whatever it is used as, so its records start as SQL_C_DEFAULT too.
            rec->conciseType = SQL_C_DEFAULT;
            rec->type = SQL_C_DEFAULT;
            rec->dataPtr = nullptr;
            rec->indicatorPtr = nullptr;
            rec->octetLengthPtr = nullptr;
            break;
        case kDescTypeIpd:
            rec->parameterType = SQL_PARAM_INPUT;
            break;
        default:
            break;
    }
}

// Call descriptors: the static record of each ODBC function for each handle kind, which
// the exported entry passes to the dispatcher.  The rows are listed once, in
// odbc/dispatch/call_rows.def; this header names every row and
// odbc/dispatch/call_desc_table.cpp defines them.
#pragma once

#include <cstdint>

#include "odbc/dispatch/call_args.h"
#include "odbc/handles/handle_header.h"

struct CallDescriptor {
    const char *name;         // without the "SQL" prefix; traced as "SQL" + name
    const char *traceFormat;  // the argument line; "" for none.  Conversions take the
                              // call's arguments after the handle, in order
    int32_t async;            // 1 on the functions ODBC may run asynchronously; unused
    int32_t clearDiag;        // 1: the handle's diagnostics are cleared before the call
    HandleKind kind;          // the table the call's handle is looked up in
    CallHandler handler;      // HandlerOf<F>::kHandler
};

// The rows, declared from the one list of them: kCallAllocEnv, kCallErrorEnv, ...
#define CALL_ROW(row, name, async, clearDiag, kind, handler, traceFormat) \
    extern const CallDescriptor kCall##row;
#include "odbc/dispatch/call_rows.def"
#undef CALL_ROW

// Number of descriptors, and all of them in the list's order (for checks over the
// whole table).
inline constexpr int kCallDescriptorCount = 0
#define CALL_ROW(...) +1
#include "odbc/dispatch/call_rows.def"
#undef CALL_ROW
    ;
extern const CallDescriptor *const kCallDescriptors[kCallDescriptorCount];

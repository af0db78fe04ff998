// The call descriptor table: one row per ODBC function and handle kind, with the
// function's name, its trace format, its flags and its handler, defined from the list
// in odbc/dispatch/call_rows.def.
#include "odbc/dispatch/call_desc.h"

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/desc_obj.h"
#include "odbc/handles/env_obj.h"
#include "odbc/handles/stmt_obj.h"

#define CALL_ROW(row, name, async, clearDiag, kind, handler, traceFormat) \
    constinit const CallDescriptor kCall##row = {name, traceFormat, async, clearDiag, kind, \
                                                 HandlerOf<&handler>::kHandler};
#include "odbc/dispatch/call_rows.def"
#undef CALL_ROW

const CallDescriptor *const kCallDescriptors[kCallDescriptorCount] = {
#define CALL_ROW(row, ...) &kCall##row,
#include "odbc/dispatch/call_rows.def"
#undef CALL_ROW
};

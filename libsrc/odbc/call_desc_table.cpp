// The call descriptor table: one row per ODBC function and handle kind, with the
// function's name, its trace format, its flags and its handler, defined from the list
// in odbc/call_rows.def.
#include "odbc/call_desc.h"

#include "odbc/call_handlers.h"
#include "odbc/conn_obj.h"
#include "odbc/desc_obj.h"
#include "odbc/env_obj.h"
#include "odbc/stmt_obj.h"

#define CALL_ROW(row, name, async, clearDiag, kind, handler, traceFormat) \
    constinit const CallDescriptor kCall##row = {name, traceFormat, async, clearDiag, kind, \
                                                 HandlerOf<&handler>::kHandler};
#include "odbc/call_rows.def"
#undef CALL_ROW

const CallDescriptor *const kCallDescriptors[kCallDescriptorCount] = {
#define CALL_ROW(row, ...) &kCall##row,
#include "odbc/call_rows.def"
#undef CALL_ROW
};

/* The diagnostic records of a handle as the plain C test programs print them: one
 * "diag=[STATE] text" line each, in order; and a call's failure with them. */
#pragma once

#include <sql.h>
#include <stdio.h>

static inline void PrintDiagLines(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT length;
    for (SQLSMALLINT rec = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, rec, state, &native, text, sizeof text, &length)); ++rec)
        printf("diag=[%s] %s\n", (const char *)state, (const char *)text);
}

/* 1 when the call succeeded; else prints "failed=CALL rc=N" and the handle's records,
 * and returns 0. */
static inline int CheckCall(SQLRETURN rc, const char *call, SQLSMALLINT type, SQLHANDLE handle) {
    if (SQL_SUCCEEDED(rc)) return 1;
    printf("failed=%s rc=%d\n", call, (int)rc);
    PrintDiagLines(type, handle);
    return 0;
}

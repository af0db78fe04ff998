/* The diagnostic records of a handle as the plain C test programs print them: one
 * "diag=[STATE] text" line each, in order. */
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

// The driver-manager functions the XA switch calls to open its own connection.  They
// bear the names of functions the driver exports itself, and inside the driver such
// a name reaches the driver's own code, so they are taken from the driver manager
// library (loaded with RTLD_LOCAL, never linked) into a table of our own.
#pragma once

#include <sql.h>
#include <sqlext.h>

// File name of the driver manager library that is loaded.
inline constexpr const char kDriverManagerLibrary[] = "libodbc.so.2";

struct XaDriverManager {
    SQLRETURN (*allocHandle)(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output);
    SQLRETURN (*setEnvAttr)(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    SQLRETURN (*driverConnect)(SQLHDBC dbc, SQLHWND window, SQLCHAR *in, SQLSMALLINT inLength,
                               SQLCHAR *out, SQLSMALLINT outSize, SQLSMALLINT *outLength,
                               SQLUSMALLINT completion);
    SQLRETURN (*getInfo)(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                         SQLSMALLINT *length);
    SQLRETURN (*disconnect)(SQLHDBC dbc);
    SQLRETURN (*freeHandle)(SQLSMALLINT type, SQLHANDLE handle);
};

// The driver manager's functions, loading the library on first use; null when it or
// one of the functions is unavailable (logged once).  Thread safe; the table lives
// until the process ends.
const XaDriverManager *XaDriverManagerGet();

// Tests only: use `table` in place of the library (null: the library again).
void TEST_XaUseDriverManager(const XaDriverManager *table);

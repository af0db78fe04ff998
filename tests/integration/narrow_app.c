/* A plain C application of the kind most are: narrow ODBC calls through the driver
 * manager and no setlocale, so the C library stays in the "C" locale.  It stores
 * non-ASCII text twice (in the statement's text and as an SQL_C_CHAR parameter),
 * reads the bytes the server stored (convert_to ... 'UTF8', in hex) and what comes
 * back to it, as SQL_C_CHAR and as SQL_C_WCHAR, and asks SQLGetInfo for a text into
 * a short buffer.  Then it binds as Qt's QODBC does once a column read as SQL_C_WCHAR
 * made it take the driver for a Unicode one: the text read back as SQL_C_WCHAR is
 * bound as SQL_C_WCHAR (SQL type SQL_WVARCHAR, its length in bytes) and stored a
 * third time; and a parameter array of two such values, the second with U+1F600,
 * which most code pages lack, is stored whole or refused whole ("array=" and
 * "array_rows=" lines, "array_diag=" with the refusal's first record).
 *
 * Usage: narrow_app DSN UID PWD TEXT [wide], TEXT in the ANSI code page's bytes; a DSN
 * with a '=' is a connect string for SQLDriverConnect ("DSN=x;DATABASE=y").  With
 * "wide" it connects with SQLDriverConnectW, the only wide call it makes: the
 * connection is then a wide one, on which the driver converts the SQL_C_CHAR data
 * between the code page and the server's UTF-8 itself (the driver manager converts
 * the statements' text, in its own charset: the text is stored twice as a parameter
 * then).  Prints one
 * "name=value" line per finding; exit status 0 when every call it makes succeeded,
 * else 1 with the failing call and its diagnostics on stdout. */
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdio.h>
#include <string.h>

#include "diag_lines.h"

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;

static void PrintHex(const char *name, const unsigned char *bytes, size_t n) {
    printf("%s=", name);
    for (size_t i = 0; i < n; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

#define CHECK_STMT(call) \
    if (!CheckCall((call), #call, SQL_HANDLE_STMT, stmt)) return 1
#define CHECK_DBC(call) \
    if (!CheckCall((call), #call, SQL_HANDLE_DBC, dbc)) return 1

/* Runs a query with one text column and one row; its value read as SQL_C_WCHAR goes
 * to `units` (128 of them), its length in bytes to *length. */
static int FetchWide(const char *sql, SQLWCHAR *units, SQLLEN *length) {
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
    CHECK_STMT(SQLFetch(stmt));
    CHECK_STMT(SQLGetData(stmt, 1, SQL_C_WCHAR, units, 128 * sizeof(SQLWCHAR), length));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    return 0;
}

/* Runs a query with one text column and one row and prints its value read as
 * SQL_C_WCHAR: the UTF-16 units as UTF-8, in hex. */
static int PrintWide(const char *name, const char *sql) {
    SQLWCHAR units[128];
    SQLLEN length = 0;
    if (FetchWide(sql, units, &length) != 0) return 1;
    unsigned char utf8[512];
    size_t n = 0;
    const size_t count = length > 0 ? (size_t)length / sizeof(SQLWCHAR) : 0;
    for (size_t i = 0; i < count && n + 4 <= sizeof utf8; ++i) {
        unsigned long c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80) {
            utf8[n++] = (unsigned char)c;
        } else if (c < 0x800) {
            utf8[n++] = (unsigned char)(0xC0 | (c >> 6));
            utf8[n++] = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8[n++] = (unsigned char)(0xE0 | (c >> 12));
            utf8[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            utf8[n++] = (unsigned char)(0x80 | (c & 0x3F));
        } else {
            utf8[n++] = (unsigned char)(0xF0 | (c >> 18));
            utf8[n++] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            utf8[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            utf8[n++] = (unsigned char)(0x80 | (c & 0x3F));
        }
    }
    PrintHex(name, utf8, n);
    return 0;
}

/* Runs a query with one text column and one row; its bytes go to `out`. */
static int FetchText(const char *sql, unsigned char *out, SQLLEN size, SQLLEN *length) {
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
    CHECK_STMT(SQLFetch(stmt));
    CHECK_STMT(SQLGetData(stmt, 1, SQL_C_CHAR, out, size, length));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    return 0;
}

static SQLRETURN Connect(const char *dsn, const char *uid, const char *pwd, int wide) {
    if (strchr(dsn, '=') == NULL && !wide)
        return SQLConnect(dbc, (SQLCHAR *)dsn, SQL_NTS, (SQLCHAR *)uid, SQL_NTS, (SQLCHAR *)pwd, SQL_NTS);
    char in[1024];
    snprintf(in, sizeof in, "%s%s;UID=%s;PWD=%s", strchr(dsn, '=') == NULL ? "DSN=" : "", dsn, uid, pwd);
    if (!wide) return SQLDriverConnect(dbc, NULL, (SQLCHAR *)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    SQLWCHAR units[1024];
    size_t n = 0;
    for (; in[n] != '\0'; ++n) units[n] = (unsigned char)in[n]; /* ASCII */
    units[n] = 0;
    return SQLDriverConnectW(dbc, NULL, units, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
}

static int Run(const char *dsn, const char *uid, const char *pwd, const char *text, int wide) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 1;
    CHECK_DBC(Connect(dsn, uid, pwd, wide));
    CHECK_DBC(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));

    char sql[512];
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)"create temporary table qv_narrow_app (n int, t text)", SQL_NTS));
    snprintf(sql, sizeof sql, "insert into qv_narrow_app values (1, '%s')", text);
    SQLLEN textLength = SQL_NTS;
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)text,
                                (SQLLEN)strlen(text) + 1, &textLength));
    if (wide) snprintf(sql, sizeof sql, "insert into qv_narrow_app values (1, ?)");
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)"insert into qv_narrow_app values (2, ?)", SQL_NTS));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));

    /* Qt's way: what came back as SQL_C_WCHAR is bound as SQL_C_WCHAR. */
    SQLWCHAR back[128];
    SQLLEN readLength = 0;
    if (FetchWide("select t from qv_narrow_app where n = 1", back, &readLength) != 0) return 1;
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, (SQLULEN)readLength, 0, back,
                                readLength, &readLength));
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)"insert into qv_narrow_app values (3, ?)", SQL_NTS));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));

    unsigned char got[256];
    SQLLEN length = 0;
    for (int n = 1; n <= 3; ++n) {
        char name[32];
        snprintf(sql, sizeof sql, "select encode(convert_to(t, 'UTF8'), 'hex') from qv_narrow_app where n = %d", n);
        if (FetchText(sql, got, sizeof got, &length) != 0) return 1;
        snprintf(name, sizeof name, "stored%d", n);
        printf("%s=%s\n", name, (const char *)got);
        snprintf(sql, sizeof sql, "select t from qv_narrow_app where n = %d", n);
        if (FetchText(sql, got, sizeof got, &length) != 0) return 1;
        snprintf(name, sizeof name, "read%d", n);
        PrintHex(name, got, length > 0 ? (size_t)length : 0);
        snprintf(name, sizeof name, "wide%d", n);
        if (PrintWide(name, sql) != 0) return 1;
    }

    /* An array of two wide values, the second ending in U+1F600. */
    enum { kSlot = 64 };
    SQLWCHAR values[2][kSlot];
    SQLLEN lengths[2];
    const SQLLEN units = readLength / (SQLLEN)sizeof(SQLWCHAR);
    for (int r = 0; r < 2; ++r) {
        memcpy(values[r], back, (size_t)units * sizeof(SQLWCHAR));
        lengths[r] = readLength;
    }
    values[1][units] = 0xD83D;
    values[1][units + 1] = 0xDE00;
    lengths[1] += 2 * (SQLLEN)sizeof(SQLWCHAR);
    SQLUSMALLINT statuses[2] = {99, 99};
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kSlot, 0, values,
                                sizeof values[0], lengths));
    const SQLRETURN arrayRc = SQLExecDirect(stmt, (SQLCHAR *)"insert into qv_narrow_app values (4, ?)", SQL_NTS);
    if (SQL_SUCCEEDED(arrayRc)) {
        printf("array=stored %d %d\n", (int)statuses[0], (int)statuses[1]);
    } else {
        SQLCHAR state[6] = "", text[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT textLength = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &textLength);
        printf("array=refused %d %d %s\n", (int)statuses[0], (int)statuses[1], (const char *)state);
        printf("array_diag=%s\n", (const char *)text);
    }
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0));
    if (FetchText("select count(*) from qv_narrow_app where n = 4", got, sizeof got, &length) != 0) return 1;
    printf("array_rows=%s\n", (const char *)got);

    /* "03.50" into 4 bytes: three characters, a terminator, 01004 and the length 5. */
    char version[8];
    memset(version, 'x', sizeof version);
    SQLSMALLINT full = 0;
    const SQLRETURN rc = SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, version, 4, &full);
    printf("info_rc=%d\n", (int)rc);
    PrintHex("info", (const unsigned char *)version, 5);
    printf("info_length=%d\n", (int)full);

    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 5 && !(argc == 6 && strcmp(argv[5], "wide") == 0)) {
        fprintf(stderr, "usage: %s DSN UID PWD TEXT [wide]\n", argv[0]);
        return 2;
    }
    const int rc = Run(argv[1], argv[2], argv[3], argv[4], argc == 6);
    fflush(stdout);
    return rc;
}

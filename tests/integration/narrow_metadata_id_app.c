/* A plain C application with narrow calls and SQL_ATTR_METADATA_ID on, run under a
 * multibyte code page whose characters may end in an ASCII byte (SJIS, BIG5, GBK, ...).
 * For each later byte of a letter ('A'), '_', '%' and '\' it takes the first two-byte
 * sequence ending in it that the server reads as one character other than ASCII, and
 * creates, in a schema of its own, a table named by that character followed by "t"
 * (its key column and a self-referencing column named alike) and a function of that
 * name; beside them stand the objects a reading of the name byte by byte would find
 * instead: the lead byte with the letter in lower case, and the character whose later
 * byte is a backslash followed by "x" (where the server reads them).  Each catalog
 * call is then asked for the name unquoted (its letters in upper case) and quoted:
 * every call must find rows of its own object only.
 *
 * Usage: narrow_metadata_id_app CONNECT-STRING ENCODING (the server's name of the code
 * page).  Prints names= (the names asked), asked= (the calls made) and one "bad=..."
 * line per fault; exit status 0 when the calls it needs succeeded, else 1 with the
 * failing call and its diagnostics. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "diag_lines.h"

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;
static char schema[32];

#define CHECK_STMT(call) \
    if (!CheckCall((call), #call, SQL_HANDLE_STMT, stmt)) return 1

static void Hex(const char *text, char *out) {
    for (size_t i = 0; text[i]; ++i) sprintf(out + 2 * i, "%02x", (unsigned char)text[i]);
    out[2 * strlen(text)] = '\0';
}

static int Exec(const char *sql) {
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    return 0;
}

/* Creates the table and the function named `name`; 0 when the server refused them (a
 * decoy the server does not read), 1 when created, -1 on another failure. */
static int CreateObjects(const char *name) {
    char sql[512];
    snprintf(sql, sizeof sql,
             "create table %s.\"%s\" (\"%s\" int primary key, r int references %s.\"%s\"(\"%s\"))", schema, name,
             name, schema, name, name);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS))) return 0;
    SQLFreeStmt(stmt, SQL_CLOSE);
    snprintf(sql, sizeof sql, "create function %s.\"%s\"(\"%s\" int) returns int language sql as 'select 1'", schema,
             name, name);
    return Exec(sql) == 0 ? 1 : -1;
}

/* Runs one catalog call (0 SQLTables ... 7 SQLProcedureColumns) for `arg`, and checks
 * that it returned rows and that the name column of each is `name`. */
static const char *const kCalls[] = {"SQLTables",     "SQLColumns",        "SQLPrimaryKeys", "SQLForeignKeys",
                                     "SQLStatistics", "SQLSpecialColumns", "SQLProcedures",  "SQLProcedureColumns"};
static int Ask(int call, const char *arg, const char *name, int *bad) {
    SQLCHAR *s = (SQLCHAR *)schema, *a = (SQLCHAR *)arg;
    SQLRETURN rc = SQL_ERROR;
    SQLUSMALLINT column = 3;
    switch (call) {
    case 0: rc = SQLTables(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS, NULL, 0); break;
    case 1: rc = SQLColumns(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS, a, SQL_NTS); break;
    case 2: rc = SQLPrimaryKeys(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS); break;
    case 3: rc = SQLForeignKeys(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS, NULL, 0, s, SQL_NTS, a, SQL_NTS); break;
    case 4: rc = SQLStatistics(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); break;
    case 5:
        rc = SQLSpecialColumns(stmt, SQL_BEST_ROWID, NULL, 0, s, SQL_NTS, a, SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
        column = 2;
        break;
    case 6: rc = SQLProcedures(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS); break;
    case 7: rc = SQLProcedureColumns(stmt, NULL, 0, s, SQL_NTS, a, SQL_NTS, a, SQL_NTS); break;
    }
    CHECK_STMT(rc);
    int rows = 0, others = 0;
    char got[64], hex[130], argHex[130];
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        SQLLEN len = 0;
        CHECK_STMT(SQLGetData(stmt, column, SQL_C_CHAR, got, sizeof got, &len));
        if (len == SQL_NULL_DATA) got[0] = '\0';
        ++rows;
        if (strcmp(got, name) != 0) {
            ++others;
            Hex(got, hex);
        }
    }
    if (rc != SQL_NO_DATA) CHECK_STMT(rc);
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    Hex(arg, argHex);
    if (rows == 0) {
        printf("bad=%s(%s) found nothing\n", kCalls[call], argHex);
        ++*bad;
    } else if (others != 0) {
        printf("bad=%s(%s) found %d rows of another object (%s)\n", kCalls[call], argHex, others, hex);
        ++*bad;
    }
    return 0;
}

static int Run(const char *connect, const char *encoding) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 1;
    if (!CheckCall(SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT),
                   "SQLDriverConnect", SQL_HANDLE_DBC, dbc))
        return 1;
    if (!CheckCall(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), "SQLSetConnectAttr",
                   SQL_HANDLE_DBC, dbc))
        return 1;
    if (!CheckCall(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "SQLAllocHandle", SQL_HANDLE_DBC, dbc)) return 1;
    snprintf(schema, sizeof schema, "qv_mid_%d", (int)getpid());
    char sql[512];
    snprintf(sql, sizeof sql, "drop schema if exists %s cascade", schema);
    if (Exec(sql) != 0) return 1;
    snprintf(sql, sizeof sql, "create schema %s", schema);
    if (Exec(sql) != 0) return 1;
    if (Exec("create function pg_temp.qv_reads(b bytea, e text) returns int language plpgsql as "
             "$$declare t text; begin t := convert_from(b, e); "
             "return case when t ~ '[^\\x01-\\x7f]' then length(t) else -length(t) end; "
             "exception when others then return 0; end$$") != 0)
        return 1;

    /* The first sequence per later byte that the server reads as one character. */
    char chars[4][3];
    int count = 0;
    SQLLEN nts = SQL_NTS;
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, (SQLPOINTER)encoding, 0,
                                &nts));
    CHECK_STMT(SQLExecDirect(stmt,
                             (SQLCHAR *)"select distinct on (t) encode(b, 'hex') from (select decode(lpad(to_hex(l), 2, "
                                        "'0') || lpad(to_hex(t), 2, '0'), 'hex') b, l, t from generate_series(129, 254) "
                                        "l, unnest(array[65, 95, 37, 92]) t) s where pg_temp.qv_reads(b, ?) = 1 "
                                        "order by t, l",
                             SQL_NTS));
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && count < 4) {
        char hex[8];
        unsigned int lead = 0, trail = 0;
        CHECK_STMT(SQLGetData(stmt, 1, SQL_C_CHAR, hex, sizeof hex, NULL));
        sscanf(hex, "%2x%2x", &lead, &trail);
        chars[count][0] = (char)lead;
        chars[count][1] = (char)trail;
        chars[count][2] = '\0';
        ++count;
    }
    if (rc != SQL_NO_DATA && rc != SQL_SUCCESS) CHECK_STMT(rc);
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));

    int names = 0, asked = 0, bad = 0;
    for (int i = 0; i < count; ++i) {
        const char lead = chars[i][0], trail = chars[i][1];
        char name[8], unquoted[8], quoted[12], decoy[8];
        snprintf(name, sizeof name, "%st", chars[i]);
        if (CreateObjects(name) != 1) {
            printf("bad=the server refused the name %02x%02x74\n", (unsigned char)lead, (unsigned char)trail);
            ++bad;
            continue;
        }
        snprintf(decoy, sizeof decoy, "%c%ct", lead, trail >= 'A' && trail <= 'Z' ? trail + 32 : trail);
        if (trail >= 'A' && trail <= 'Z' && CreateObjects(decoy) < 0) return 1;
        snprintf(decoy, sizeof decoy, "%c\\xt", lead);
        if ((trail == '_' || trail == '%') && CreateObjects(decoy) < 0) return 1;
        snprintf(unquoted, sizeof unquoted, "%sT", chars[i]);
        snprintf(quoted, sizeof quoted, "\"%s\"", name);
        ++names;
        CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0));
        for (int call = 0; call < 8; ++call) {
            if (Ask(call, unquoted, name, &bad) != 0 || Ask(call, quoted, name, &bad) != 0) return 1;
            asked += 2;
        }
        CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_FALSE, 0));
    }
    snprintf(sql, sizeof sql, "drop schema %s cascade", schema);
    if (Exec(sql) != 0) return 1;
    printf("names=%d\nasked=%d\nfaults=%d\n", names, asked, bad);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s CONNECT-STRING ENCODING\n", argv[0]);
        return 2;
    }
    const int rc = Run(argv[1], argv[2]);
    fflush(stdout);
    return rc;
}

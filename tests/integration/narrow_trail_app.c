/* A plain C application with narrow calls, run under a multibyte code page whose
 * characters may end in an ASCII byte (SJIS, BIG5, GBK, GB18030, JOHAB, ...).  It asks
 * the server which two-byte sequences ending in '\', '{', '}', '?' or '_' its encoding
 * reads (and as how many characters, and whether as ASCII: SHIFT_JIS_2004's 0x815F is
 * a backslash to it),
 * then sends every one through the driver:
 *
 *   as an SQL_C_CHAR parameter, alone and followed by "n", "x41", a quote and a
 *   backslash;
 *   when it is one character other than ASCII, in the statement's text too, under each setting of
 *   standard_conforming_strings: in a '...' and an E'...' literal and in an escape, each
 *   followed by a marker, and as an unquoted identifier;
 *   when it is one character other than ASCII ending in a backslash byte, as the start
 *   of a search pattern of SQLColumns, followed by a wildcard ('_' or '%'): the
 *   pattern finds the column named so, as the server reads the name;
 *   a keyset cursor and the catalog calls over a table whose name and keys hold such a
 *   character (CursorAndCatalog);
 *   a call escape of a function whose unquoted name holds characters ending in '}' and
 *   '{' (CallName);
 *
 * and a sequence the server does not read must be refused, never stored as something
 * else.  The server then compares what it stored with its own reading of the bytes sent
 * (convert_from), and the values are read back as the server writes them.
 *
 * Usage: narrow_trail_app CONNECT-STRING ENCODING (the server's name of the code page).
 * Prints "name=value" lines: sequences=, readable=, patterns=, patternsfound=, rows=,
 * expected=, mismatches=, readback=, cursor=, changed=, found=, called=, callreturned=,
 * callreceived=, and one "bad=..." line per
 * fault; exit status 0 when the calls it needs succeeded, else 1 with the failing call and
 * its diagnostics. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

#include "diag_lines.h"

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;

enum { kMaxSequences = 5 * 126 };

struct Sequence {
    unsigned char bytes[2];
    int chars; /* characters the server reads in it, negative when all ASCII; 0: refused */
};
static struct Sequence sequences[kMaxSequences];
static int sequenceCount;

#define CHECK_STMT(call) \
    if (!CheckCall((call), #call, SQL_HANDLE_STMT, stmt)) return 1

static void Hex(const unsigned char *bytes, size_t n, char *out) {
    for (size_t i = 0; i < n; ++i) sprintf(out + 2 * i, "%02x", bytes[i]);
    out[2 * n] = '\0';
}

static int Exec(const char *sql) {
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    return 0;
}

/* The sequences and the server's reading of each. */
static int ReadSequences(const char *encoding) {
    static const char query[] =
        "select encode(b, 'hex'), pg_temp.qv_reads(b, ?) from (select decode(lpad(to_hex(l), 2, '0') || "
        "lpad(to_hex(t), 2, '0'), 'hex') b from generate_series(129, 254) l, unnest(array[92, 123, 125, 63, 95]) t) s "
        "order by 1";
    SQLLEN nts = SQL_NTS;
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, (SQLPOINTER)encoding, 0,
                                &nts));
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS));
    char hex[8];
    SQLINTEGER chars = 0;
    SQLLEN len1 = 0, len2 = 0;
    CHECK_STMT(SQLBindCol(stmt, 1, SQL_C_CHAR, hex, sizeof hex, &len1));
    CHECK_STMT(SQLBindCol(stmt, 2, SQL_C_SLONG, &chars, 0, &len2));
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && sequenceCount < kMaxSequences) {
        unsigned int a = 0, b = 0;
        sscanf(hex, "%2x%2x", &a, &b);
        sequences[sequenceCount].bytes[0] = (unsigned char)a;
        sequences[sequenceCount].bytes[1] = (unsigned char)b;
        sequences[sequenceCount].chars = (int)chars;
        ++sequenceCount;
    }
    if (rc != SQL_NO_DATA) CHECK_STMT(rc);
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_UNBIND));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    return 0;
}

static SQLINTEGER nextId;
static int expected;

/* Each sequence as a parameter, alone and with each suffix. */
static int SendParameters(void) {
    static const char *const suffixes[] = {"", "n", "x41", "'", "\\"};
    unsigned char value[16];
    char hex[40];
    SQLLEN valueLength = 0, hexLength = SQL_NTS;
    CHECK_STMT(SQLPrepare(stmt, (SQLCHAR *)"insert into qv_trail values (?, ?, ?)", SQL_NTS));
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &nextId, 0, NULL));
    CHECK_STMT(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, hex, sizeof hex,
                                &hexLength));
    CHECK_STMT(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, value, sizeof value,
                                &valueLength));
    int refusedChecked = 0;
    for (int i = 0; i < sequenceCount; ++i) {
        const struct Sequence *s = &sequences[i];
        for (size_t k = 0; k < sizeof suffixes / sizeof suffixes[0]; ++k) {
            /* A sequence the server refuses: a few are enough to see it refused. */
            if (s->chars == 0 && (k > 1 || refusedChecked >= 8)) break;
            memcpy(value, s->bytes, 2);
            strcpy((char *)value + 2, suffixes[k]);
            valueLength = (SQLLEN)strlen((const char *)value);
            Hex(value, (size_t)valueLength, hex);
            ++nextId;
            const SQLRETURN rc = SQLExecute(stmt);
            if (s->chars == 0) {
                ++refusedChecked;
                if (SQL_SUCCEEDED(rc)) printf("bad=stored although the server refuses it: %s\n", hex);
                continue;
            }
            if (!SQL_SUCCEEDED(rc)) {
                printf("bad=parameter %s refused\n", hex);
                PrintDiagLines(SQL_HANDLE_STMT, stmt);
                continue;
            }
            ++expected;
        }
    }
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    return 0;
}

/* Each one-character sequence X in the statement's text. */
static int SendTexts(const char *conforming) {
    char sql[1024];
    snprintf(sql, sizeof sql, "set standard_conforming_strings = %s", conforming);
    if (Exec(sql) != 0) return 1;
    SQLINTEGER ids[4];
    for (int p = 0; p < 4; ++p)
        CHECK_STMT(SQLBindParameter(stmt, (SQLUSMALLINT)(p + 1), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                    &ids[p], 0, NULL));
    for (int i = 0; i < sequenceCount; ++i) {
        const struct Sequence *s = &sequences[i];
        if (s->chars != 1) continue;
        const char x[3] = {(char)s->bytes[0], (char)s->bytes[1], '\0'};
        char hx[8], hxn[12];
        Hex(s->bytes, 2, hx);
        snprintf(hxn, sizeof hxn, "%s6e", hx);
        for (int p = 0; p < 4; ++p) ids[p] = ++nextId;
        snprintf(sql, sizeof sql,
                 "insert into qv_trail (v, hex, id) values ('%s', '%s', ?), (E'%s', '%s', ?), "
                 "({fn concat('%s', 'n')}, '%s', ?) union all select '%s' || s.%s, '%s', ? from (select 'n'::text) s(%s)",
                 x, hx, x, hx, x, hxn, x, x, hxn, x);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            printf("bad=text with %s refused (standard_conforming_strings %s)\n", hx, conforming);
            PrintDiagLines(SQL_HANDLE_STMT, stmt);
        } else {
            expected += 4;
        }
        CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    }
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    return 0;
}

/* Each one-character sequence X ending in a backslash byte names a column "X_k" of a
 * table of their own; SQLColumns with the patterns "X_k" and "X%" finds that column
 * alone. */
static int SearchPatterns(void) {
    char sql[16384] = "create temporary table qv_trail_names (k int";
    int names = 0;
    for (int i = 0; i < sequenceCount; ++i) {
        const struct Sequence *s = &sequences[i];
        if (s->chars != 1 || s->bytes[1] != '\\') continue;
        const size_t used = strlen(sql);
        snprintf(sql + used, sizeof sql - used, ", \"%c%c_k\" int", (char)s->bytes[0], (char)s->bytes[1]);
        ++names;
    }
    strcat(sql, ")");
    if (Exec(sql) != 0) return 1;
    int found = 0;
    for (int i = 0; i < sequenceCount; ++i) {
        const struct Sequence *s = &sequences[i];
        if (s->chars != 1 || s->bytes[1] != '\\') continue;
        const char *const wildcards[] = {"_k", "%"};
        for (int w = 0; w < 2; ++w) {
            char pattern[8], hx[8];
            snprintf(pattern, sizeof pattern, "%c%c%s", (char)s->bytes[0], (char)s->bytes[1], wildcards[w]);
            Hex(s->bytes, 2, hx);
            CHECK_STMT(SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"qv_trail_names", SQL_NTS, (SQLCHAR *)pattern,
                                  SQL_NTS));
            unsigned char name[64];
            SQLLEN length = 0;
            int rows = 0, same = 0;
            SQLRETURN rc;
            while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
                CHECK_STMT(SQLGetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &length));
                ++rows;
                /* The server writes some characters back as others of the same reading
                 * (CP932's NEC and IBM extensions): the column, not its bytes. */
                same = length == 4 && memcmp(name + 2, "_k", 2) == 0;
            }
            if (rc != SQL_NO_DATA) CHECK_STMT(rc);
            CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
            if (rows != 1 || !same)
                printf("bad=pattern %s%s found %d columns%s\n", hx, wildcards[w], rows, rows == 1 ? " of another name" : "");
            else
                ++found;
        }
    }
    printf("patterns=%d\npatternsfound=%d\n", 2 * names, found);
    return 0;
}

/* A keyset cursor and the catalog calls over a table whose name and key values hold X, the
 * first character of the code page whose second byte is a backslash, and whose name holds
 * Y, the first whose second byte is '_' (if any): the table qvXY_k (its name written
 * unquoted and in quotes), keys X and Xn, opened with X in an E'...' and a '...' literal
 * under standard_conforming_strings off, each row changed through SQLSetPos, and the table
 * found by SQLTables and SQLColumns with the pattern qvXY_k (whose last '_' is a
 * wildcard). */
static int CursorAndCatalog(void) {
    const struct Sequence *s = NULL, *u = NULL;
    for (int i = 0; i < sequenceCount; ++i) {
        if (s == NULL && sequences[i].chars == 1 && sequences[i].bytes[1] == '\\') s = &sequences[i];
        if (u == NULL && sequences[i].chars == 1 && sequences[i].bytes[1] == '_') u = &sequences[i];
    }
    if (s == NULL) {
        printf("cursor=none\n");
        return 0;
    }
    const char x[3] = {(char)s->bytes[0], (char)s->bytes[1], '\0'};
    const char y[3] = {u != NULL ? (char)u->bytes[0] : '\0', u != NULL ? (char)u->bytes[1] : '\0', '\0'};
    char table[16], sql[512], hx[8];
    Hex(s->bytes, 2, hx);
    snprintf(table, sizeof table, "qv%s%s_k", x, y);
    if (Exec("set standard_conforming_strings = off") != 0) return 1;
    snprintf(sql, sizeof sql, "create temporary table \"%s\" (k text primary key, n int)", table);
    if (Exec(sql) != 0) return 1;
    snprintf(sql, sizeof sql, "insert into \"%s\" values ('%s', 1), (E'%sn', 2), ('other', 3)", table, x, x);
    if (Exec(sql) != 0) return 1;

    int changed = 0, found = 0;
    CHECK_STMT(SQLFreeStmt(stmt, SQL_UNBIND));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0));
    snprintf(sql, sizeof sql, "select k, n from %s where k = E'%s' or k = '%sn' order by n", table, x, x);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        printf("bad=cursor over %s refused\n", hx);
        PrintDiagLines(SQL_HANDLE_STMT, stmt);
    } else {
        unsigned char k[16];
        SQLINTEGER n = 0;
        SQLLEN kl = 0, nl = 0;
        CHECK_STMT(SQLBindCol(stmt, 1, SQL_C_CHAR, k, sizeof k, &kl));
        CHECK_STMT(SQLBindCol(stmt, 2, SQL_C_SLONG, &n, 0, &nl));
        int rows = 0;
        while ((rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            ++rows;
            n += 10;
            rc = SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            if (!SQL_SUCCEEDED(rc)) {
                printf("bad=cursor over %s: row %d not changed\n", hx, rows);
                PrintDiagLines(SQL_HANDLE_STMT, stmt);
                break;
            }
        }
        if (rows != 2) printf("bad=cursor over %s read %d rows\n", hx, rows);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        snprintf(sql, sizeof sql, "select count(*) from \"%s\" where n > 10 and k in ('%s', E'%sn')", table, x, x);
        CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
        CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_READ_ONLY, 0));
        CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
        SQLINTEGER count = 0;
        CHECK_STMT(SQLFetch(stmt));
        CHECK_STMT(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, NULL));
        CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
        changed = (int)count;
    }
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
    CHECK_STMT(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_READ_ONLY, 0));

    for (int call = 0; call < 2; ++call) {
        rc = call == 0 ? SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR *)table, SQL_NTS, NULL, 0)
                       : SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR *)table, SQL_NTS, NULL, 0);
        CHECK_STMT(rc);
        int rows = 0;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            char name[32];
            SQLLEN nl = 0;
            CHECK_STMT(SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &nl));
            rows += strcmp(name, table) == 0;
        }
        CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
        if (rows != (call == 0 ? 1 : 2)) printf("bad=%s found %s %d times\n", call == 0 ? "SQLTables" : "SQLColumns", hx, rows);
        found += rows;
    }
    printf("cursor=%s\nchanged=%d\nfound=%d\n", hx, changed, found);
    return Exec("set standard_conforming_strings = on");
}

/* A call escape of a function whose unquoted name holds C and O, the first characters of
 * the code page whose second bytes are '}' and '{' (those it has): the name is read per
 * character, so that a byte of C never ends the escape's routine, and the function runs
 * with its argument and gives its value back. */
static int CallName(void) {
    const struct Sequence *c = NULL, *o = NULL;
    for (int i = 0; i < sequenceCount; ++i) {
        if (c == NULL && sequences[i].chars == 1 && sequences[i].bytes[1] == '}') c = &sequences[i];
        if (o == NULL && sequences[i].chars == 1 && sequences[i].bytes[1] == '{') o = &sequences[i];
    }
    if (c == NULL && o == NULL) {
        printf("called=none\n");
        return 0;
    }
    char name[16] = "qv", sql[256], hx[40];
    size_t n = 2;
    for (const struct Sequence *s = c;; s = o) {
        if (s != NULL) {
            name[n++] = (char)s->bytes[0];
            name[n++] = (char)s->bytes[1];
        }
        if (s == o) break;
    }
    strcpy(name + n, "_f");
    Hex((const unsigned char *)name, strlen(name), hx);
    if (Exec("create temporary table qv_trail_calls (a int)") != 0) return 1;
    snprintf(sql, sizeof sql,
             "create or replace function \"%s\"(a int) returns int language sql as "
             "'insert into pg_temp.qv_trail_calls values ($1); select $1 * 2'", name);
    if (Exec(sql) != 0) return 1;
    snprintf(sql, sizeof sql, "{? = call %s(?)}", name);
    SQLINTEGER ret = -1, arg = 21;
    SQLLEN retLength = 0;
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &retLength));
    CHECK_STMT(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &arg, 0, NULL));
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        printf("bad=call of %s refused\n", hx);
        PrintDiagLines(SQL_HANDLE_STMT, stmt);
    }
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    SQLINTEGER received = 0;
    CHECK_STMT(SQLExecDirect(stmt, (SQLCHAR *)"select coalesce(sum(a), 0) from qv_trail_calls", SQL_NTS));
    CHECK_STMT(SQLFetch(stmt));
    CHECK_STMT(SQLGetData(stmt, 1, SQL_C_SLONG, &received, 0, NULL));
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    snprintf(sql, sizeof sql, "drop function \"%s\"(int)", name);
    if (Exec(sql) != 0) return 1;
    printf("called=%s\ncallreturned=%d\ncallreceived=%d\n", hx, (int)ret, (int)received);
    return 0;
}

/* What the server stored against its own reading of the bytes sent, and the values
 * read back against the server's bytes of them. */
static int Verify(const char *encoding) {
    SQLLEN nts = SQL_NTS;
    CHECK_STMT(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, (SQLPOINTER)encoding, 0,
                                &nts));
    CHECK_STMT(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, (SQLPOINTER)encoding, 0,
                                &nts));
    CHECK_STMT(SQLExecDirect(stmt,
                             (SQLCHAR *)"select hex, v is not distinct from convert_from(decode(hex, 'hex'), ?), "
                                        "encode(convert_to(v, ?), 'hex'), v from qv_trail order by id",
                             SQL_NTS));
    char hex[40], serverHex[64];
    unsigned char value[64];
    char same[8];
    SQLLEN l1, l2, l3, l4;
    CHECK_STMT(SQLBindCol(stmt, 1, SQL_C_CHAR, hex, sizeof hex, &l1));
    CHECK_STMT(SQLBindCol(stmt, 2, SQL_C_CHAR, same, sizeof same, &l2));
    CHECK_STMT(SQLBindCol(stmt, 3, SQL_C_CHAR, serverHex, sizeof serverHex, &l3));
    CHECK_STMT(SQLBindCol(stmt, 4, SQL_C_CHAR, value, sizeof value, &l4));
    int rows = 0, mismatches = 0, readback = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
        ++rows;
        if (strcmp(same, "1") != 0) {
            ++mismatches;
            printf("bad=stored otherwise: %s\n", hex);
        }
        char got[130];
        Hex(value, l4 > 0 ? (size_t)l4 : 0, got);
        if (strcmp(got, serverHex) != 0) {
            ++readback;
            printf("bad=read back %s as %s\n", serverHex, got);
        }
    }
    if (rc != SQL_NO_DATA) CHECK_STMT(rc);
    CHECK_STMT(SQLFreeStmt(stmt, SQL_CLOSE));
    printf("rows=%d\nexpected=%d\nmismatches=%d\nreadback=%d\n", rows, expected, mismatches, readback);
    return 0;
}

static int Run(const char *connect, const char *encoding) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 1;
    if (!CheckCall(SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT),
               "SQLDriverConnect", SQL_HANDLE_DBC, dbc))
        return 1;
    if (!CheckCall(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "SQLAllocHandle", SQL_HANDLE_DBC, dbc)) return 1;
    if (Exec("create temporary table qv_trail (id int, hex text, v text)") != 0) return 1;
    if (Exec("create function pg_temp.qv_reads(b bytea, e text) returns int language plpgsql as "
             "$$declare t text; begin t := convert_from(b, e); "
             "return case when t ~ '[^\\x01-\\x7f]' then length(t) else -length(t) end; "
             "exception when others then return 0; end$$") != 0)
        return 1;
    if (ReadSequences(encoding) != 0) return 1;
    int readable = 0;
    for (int i = 0; i < sequenceCount; ++i) readable += sequences[i].chars != 0;
    printf("sequences=%d\nreadable=%d\n", sequenceCount, readable);
    if (SendParameters() != 0 || SendTexts("off") != 0 || SendTexts("on") != 0 || SearchPatterns() != 0 ||
        Verify(encoding) != 0 || CursorAndCatalog() != 0 || CallName() != 0)
        return 1;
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

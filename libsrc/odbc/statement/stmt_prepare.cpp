// Preparing statements and describing their results: SQLPrepare, SQLExecDirect,
// SQLMoreResults, SQLNativeSql, SQLNumParams, SQLNumResultCols, SQLParamOptions and
// SQLDescribeCol, and the prepare core they share.
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "odbc/handles/call_handlers.h"
#include "odbc/handles/conn_obj.h"
#include "odbc/handles/stmt_obj.h"
#include "odbc/statement/stmt_exec.h"
#include "platform/trace.h"
#include "util/error_table.h"
#include "util/column_desc.h"
#include "util/copy_out.h"
#include "util/error_code.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

// ---- The first statement of a text, for isSelect ----

class Scanner {
public:
    // Holds a view of the caller's text and a position in it, so every token returned is a view
    // into that text, and the text must outlive the tokens.
    explicit Scanner(std::string_view text) : t_(text) {}

    // Skips blanks and comments ("--" to the end of the line, nested /* */).
    void SkipBlanks() {
        while (p_ < t_.size()) {
            const char c = t_[p_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++p_;
            } else if (t_.compare(p_, 2, "--") == 0) {
                // Moves the position past the newline, or to the end when the comment is on the
                // last line.
                const size_t end = t_.find('\n', p_);
                p_ = end == std::string_view::npos ? t_.size() : end + 1;
            } else if (t_.compare(p_, 2, "/*") == 0) {
                int depth = 0;
                while (p_ < t_.size()) {
                    if (t_.compare(p_, 2, "/*") == 0) {
                        ++depth;
                        p_ += 2;
                    } else if (t_.compare(p_, 2, "*/") == 0) {
                        p_ += 2;
                        if (--depth == 0) break;
                    } else {
                        ++p_;
                    }
                }
            } else {
                return;
            }
        }
    }

    // Skipping blanks first means Peek and Next always look at the next significant character,
    // never at a space or comment.
    bool AtEnd() {
        SkipBlanks();
        return p_ >= t_.size();
    }
    char Peek() { return AtEnd() ? '\0' : t_[p_]; }

    // The next token: a word, a quoted run, a parenthesised group (whole), or one
    // other character.  Empty at the end.
    std::string_view Next() {
        if (AtEnd()) return {};
        const size_t start = p_;
        const char c = t_[p_];
        // A word starts with a letter or underscore and may go on with letters, digits, '_' and
        // '$'. For "abc$1(x)" the token is "abc$1".
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (p_ < t_.size() &&
                   (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' || t_[p_] == '$'))
                ++p_;
        } else if (c == '\'' || c == '"') {
            // The token keeps both quote characters. An unclosed quote runs to the end of the
            // text.
            SkipQuoted(c);
        } else if (c == '(') {
            // Quoted runs inside the group are skipped whole, so a ')' inside a string does not
            // close it. "(a, ')', b) c" yields "(a, ')', b)", and an unbalanced group runs to the
            // end.
            int depth = 0;
            while (p_ < t_.size()) {
                const char d = t_[p_];
                if (d == '\'' || d == '"') {
                    SkipQuoted(d);
                    continue;
                }
                ++p_;
                if (d == '(') ++depth;
                if (d == ')' && --depth == 0) break;
            }
        } else {
            // Anything else, such as ',' or ';', is a one-character token.
            ++p_;
        }
        return t_.substr(start, p_ - start);
    }

private:
    // Entered with the position on the opening quote. A doubled quote, as in 'it''s', is taken as
    // part of the run and not as its end.
    void SkipQuoted(char q) {
        ++p_;
        while (p_ < t_.size()) {
            if (t_[p_] == q) {
                if (p_ + 1 < t_.size() && t_[p_ + 1] == q) {
                    p_ += 2;
                    continue;
                }
                ++p_;
                return;
            }
            ++p_;
        }
    }

    std::string_view t_;
    size_t p_ = 0;
};

// The word is uppercased one character at a time and compared with `expected`, which must itself
// be uppercase. Lengths must match, so "Select" matches "SELECT" but "SELECTX" does not.
bool WordIs(std::string_view word, const char *expected) {
    const size_t n = std::strlen(expected);
    if (word.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(word[i])) != expected[i]) return false;
    }
    return true;
}

bool IsRowsKeyword(std::string_view word) {
    return WordIs(word, "SELECT") || WordIs(word, "VALUES") || WordIs(word, "TABLE") ||
           WordIs(word, "SHOW");
}

bool IsWriteKeyword(std::string_view word) {
    return WordIs(word, "INSERT") || WordIs(word, "UPDATE") || WordIs(word, "DELETE");
}

// Copies the application's text (32-bit length or SQL_NTS).  Null with error 25 on the
// statement for a null text or a bad length.
char *CopyText(StmtObj *stmt, const char *text, SQLINTEGER length) {
    // SQL_NTS is the only negative length accepted. Any other negative length, like a null text,
    // sets error 25 without copying.
    if (text == nullptr || (length < 0 && length != SQL_NTS)) {
        CallSetError(stmt, kErrBufferLength);
        return nullptr;
    }
    char *copy = nullptr;
    // A null copy afterwards is reported as a memory failure.
    strdup_len(&copy, text, length);
    if (copy == nullptr) {
        CallSetError(stmt, kErrMemory);
        return nullptr;
    }
    if (TraceOn()) TraceLog("  [%s]", copy);
    return copy;
}

// Asks the back-end which cursor option it took; true when it differs from *value,
// which then takes it.
bool OptionChanged(StmtObj *stmt, uint32_t property, int32_t *value) {
    // A failed inquiry counts as "not changed", so *value keeps the option the driver asked for.
    int32_t taken = 0;
    uint16_t length = 0;
    if (stmt->backend->ops->DRV_GetInfo(stmt->backendStmt, property, &taken, sizeof taken,
                                        &length) != 0 ||
        taken == *value)
        return false;
    *value = taken;
    return true;
}

}  // namespace

// A null text never returns rows.
bool StatementReturnsRows(const char *text) {
    if (text == nullptr) return false;
    Scanner scan(text);
    while (scan.Peek() == '(') {
        // "(SELECT ...) UNION ...": the first word inside the parentheses decides.
        std::string_view group = scan.Next();
        // Dropping the opening parenthesis lets the recursion read the group's first word. For
        // "(SELECT 1) UNION SELECT 2" it scans "SELECT 1)" and answers true, and nothing after the
        // group is looked at.
        return StatementReturnsRows(std::string(group.substr(1)).c_str());
    }
    std::string_view word = scan.Next();
    if (IsRowsKeyword(word)) return true;
    // Any other first word, or an empty text, means no rows.
    if (!WordIs(word, "WITH")) return false;
    // WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (query) [, ...] main
    for (;;) {
        word = scan.Next();
        // A WITH clause with no main statement before the end returns no rows.
        if (word.empty()) return false;
        if (word.front() == '(' || word == "," || WordIs(word, "RECURSIVE") || WordIs(word, "AS") ||
            WordIs(word, "NOT") || WordIs(word, "MATERIALIZED"))
            continue;
        if (IsRowsKeyword(word)) return true;
        // Words that match no list are passed over, so the first rows or write keyword outside
        // parentheses decides.
        if (IsWriteKeyword(word)) return false;
        // A query name: what follows it is checked in turn.
    }
}

SQLRETURN StmtPrepare(StmtObj *stmt, const char *text) {
    // The previous cursor and result descriptions are dropped before anything else, so a failure
    // later in this function leaves nothing of the old result behind.
    StmtClose(stmt);
    StmtFreeResultDescs(stmt);
    // Until this prepare succeeds there is nothing to execute.
    stmt->flags &= static_cast<uint16_t>(~(kStmtPrepared | kStmtHasResult));
    const BackendOps *ops = stmt->backend->ops;
    SCS &cursor = stmt->cursor;
    // A cursor type and concurrency the application asked for are sent before the prepare. Each is
    // recorded as current only when the back-end accepts it, and the pending flag is cleared
    // either way.
    if (cursor.flags & SCS_TYPE_CHANGED) {
        int32_t value = cursor.requestedCursorType;
        if (ops->DRV_SetOption(stmt->backendStmt, kPropCursorType, &value) == 0)
            cursor.cursorType = cursor.requestedCursorType;
        value = cursor.requestedConcurrency;
        if (ops->DRV_SetOption(stmt->backendStmt, kPropConcurrency, &value) == 0)
            cursor.concurrency = cursor.requestedConcurrency;
        cursor.flags &= static_cast<uint16_t>(~SCS_TYPE_CHANGED);
    }
    // The flags were already cleared, so a failed prepare leaves the statement unprepared.
    int rc = ops->DRV_Prepare(stmt->backendStmt, text);
    if (rc != 0) return StmtFailFromBackend(stmt, rc);
    cursor.requestedCursorType = cursor.cursorType;
    cursor.requestedConcurrency = cursor.concurrency;
    SQLRETURN result = SQL_SUCCESS;
    // A bitwise | makes both options be checked and updated even when the first has changed.
    // Forward-only and read-only are never queried.
    if ((cursor.cursorType != kCursorForwardOnly &&
         OptionChanged(stmt, kPropCursorType, &cursor.cursorType)) |
        (cursor.concurrency != kConcurReadOnly &&
         OptionChanged(stmt, kPropConcurrency, &cursor.concurrency))) {
        // The requested values still hold those from before the check, so setting the flag makes
        // the next prepare request them again.
        cursor.flags |= SCS_TYPE_CHANGED;
        CallSetError(stmt, kErrOptionChanged);
        result = SQL_SUCCESS_WITH_INFO;
    }
    uint16_t count = 0;
    ColumnDesc *descs = nullptr;
    // When describing fails, the partial descriptions are freed and the back-end cursor closed
    // before the error is returned.
    rc = ops->DRV_DescribeParams(stmt->backendStmt, &count, &descs);
    if (rc != 0) {
        ColumnDescsFree(descs, count);
        ops->DRV_CloseCursor(stmt->backendStmt);
        return StmtFailFromBackend(stmt, rc);
    }
    // The statement takes over the description array, which StmtFreeResultDescs or a later prepare
    // releases.
    stmt->paramDescCount = count;
    stmt->paramDescs = descs;
    // Prepare counting stops at the first "*U" description and leaves a recount for execution.
    StmtCountParamKinds(stmt, true);
    // A new statement starts with no data-at-execution exchange pending.
    stmt->needDataState = kNeedNone;
    stmt->daeParamIndex = 0;
    stmt->daeMark = 0;
    if (stmt->conn->cn_needbind) stmt->flags &= static_cast<uint16_t>(~kStmtParamTypesSent);
    stmt->flags |= kStmtPrepared;
    stmt->blockRow = 0;
    stmt->state = kStmtActive;
    // Only the text's first statement decides, using StatementReturnsRows.
    stmt->isSelect = StatementReturnsRows(text) ? 1 : 0;
    return result;
}

// The copy gives the back-end a NUL-terminated text whatever the length convention, and it is
// freed whatever the outcome.
SQLRETURN Prepare(StmtObj *stmt, const char *szSqlStr, SQLINTEGER cbSqlStr) {
    char *copy = CopyText(stmt, szSqlStr, cbSqlStr);
    if (copy == nullptr) return SQL_ERROR;
    const SQLRETURN rc = StmtPrepare(stmt, copy);
    s_free(copy);
    return rc;
}

SQLRETURN ExecDirect(StmtObj *stmt, const char *szSqlStr, SQLINTEGER cbSqlStr) {
    // Connections flagged cn_hasV2DAE refuse direct execution before the text is even copied.
    if (stmt->conn->cn_hasV2DAE) return Fail(stmt, kErrNotCapable);
    char *copy = CopyText(stmt, szSqlStr, cbSqlStr);
    if (copy == nullptr) return SQL_ERROR;
    SQLRETURN rc = StmtPrepare(stmt, copy);
    s_free(copy);
    // Only an error stops here; a 01S02 warning goes on to execute.
    if (rc == SQL_ERROR) return rc;
    // A cursor type or concurrency the prepare changed (01S02) is reported by the
    // execution too: the warning becomes a message of its own, which the execution's
    // outcome cannot overwrite.
    const bool changed = rc == SQL_SUCCESS_WITH_INFO && stmt->errorCode == kErrOptionChanged;
    if (changed) {
        const std::string text = ErrorMessage(kErrOptionChanged) + "[SQLSTATE:" +
                                 ErrorSqlState(kErrOptionChanged) + "]";
        StmtPostError(stmt, text.c_str(), 0);
        stmt->errorCode = kErrNone;
    }
    // SQL_NEED_DATA returns without executing; the values are then supplied by the application.
    rc = CheckDataAtExecParams(stmt);
    if (rc == SQL_SUCCESS) rc = ExecuteWithParams(stmt);
    if (!changed) return rc;
    // The execution's own error also becomes a separate message, so both it and the 01S02 warning
    // are kept.
    if (stmt->errorCode != kErrNone) {
        const std::string more = ErrorMessage(stmt->errorCode) + "[SQLSTATE:" +
                                 ErrorSqlState(stmt->errorCode) + "]";
        StmtPostError(stmt, more.c_str(), 0);
        stmt->errorCode = kErrNone;
    }
    // Plain success is raised to a warning so the 01S02 message is reported. Need-data, errors and
    // other warnings pass through unchanged.
    return rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
}

SQLRETURN MoreResults(StmtObj *stmt) {
    // An inactive statement answers no data without touching its error state.
    if (stmt->state != kStmtActive) return SQL_NO_DATA;
    if (!stmt->conn->cn_hasMoreRes) {
        CallSetError(stmt, kErrNone);
        return SQL_NO_DATA;
    }
    StmtFreeResultStorage(stmt);
    StmtDropColumnDescs(stmt);
    // Before the next result's first row, whose row count is not known yet (a static
    // cursor scrolls the next result of a batch from its own end).
    SC_ResetPos(&stmt->cursor);
    const BackendOps *ops = stmt->backend->ops;
    CallSetError(stmt, ops->DRV_MoreResults(stmt->backendStmt));
    // kErrOutputParams means output values came first. They are copied out only when the statement
    // has output or input/output parameters, and then the next result is requested.
    if (stmt->errorCode == kErrOutputParams) {
        if (stmt->outParamCount + stmt->inOutParamCount > 0) {
            const SQLRETURN rc = ReturnOutputParams(stmt);
            if (rc != SQL_SUCCESS) return rc;
        }
        CallSetError(stmt, ops->DRV_MoreResults(stmt->backendStmt));
    }
    if (stmt->errorCode == kErrNoMoreResults) {
        CallSetError(stmt, kErrNone);
        return SQL_NO_DATA;
    }
    if (stmt->errorCode != kErrNone) {
        StmtGetErrors(stmt);
        return SQL_ERROR;
    }
    // A null result with no error is a result without columns, which still succeeds.
    if (StmtDescribeCols(stmt) == nullptr && stmt->errorCode != kErrNone) return SQL_ERROR;
    return SQL_SUCCESS;
}

SQLRETURN NativeSql(ConnObj *dbc, const char *szSqlStrIn, SQLINTEGER cbSqlStrIn, char *szSqlStr,
                    SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr) {
    // The checks run in order: null text, then bad lengths, then the connection state.
    if (szSqlStrIn == nullptr) return Fail(dbc, kErrArgumentValue);
    if ((cbSqlStrIn < 0 && cbSqlStrIn != SQL_NTS) || cbSqlStrMax < 0) {
        return Fail(dbc, kErrBufferLength);
    }
    if (dbc->state != kConnConnected) return Fail(dbc, kErrNotConnected);
    char *copy = nullptr;
    strdup_len(&copy, szSqlStrIn, cbSqlStrIn);
    if (copy == nullptr) return Fail(dbc, kErrMemory);
    // The operation measures in 16 bits: a larger buffer is offered as the largest it
    // can use, never as its low 16 bits.
    char none = '\0';
    // Without a usable buffer, a one-byte local buffer receives the output, so the full length can
    // still be returned. A cbSqlStrMax of 100000 is offered as 65535.
    char *out = szSqlStr != nullptr && cbSqlStrMax > 0 ? szSqlStr : &none;
    const uint16_t size = szSqlStr != nullptr && cbSqlStrMax > 0
                              ? static_cast<uint16_t>(cbSqlStrMax > UINT16_MAX ? UINT16_MAX : cbSqlStrMax)
                              : 1;
    uint16_t length = 0;
    const int rc = dbc->backendIface.ops->DRV_NativeSql(dbc->backendConn, copy, out, size, &length);
    s_free(copy);
    // Truncation is not a failure: the length is still returned.
    if (rc != kErrNone && rc != kErrTruncated) {
        CallSetError(dbc, rc);
        ConnGetErrors(dbc, nullptr);
        return SQL_ERROR;
    }
    if (pcbSqlStr != nullptr) *pcbSqlStr = length;
    // Truncation is only reported when the application supplied a buffer.
    if (rc == kErrTruncated && out != &none) {
        CallSetError(dbc, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    CallSetError(dbc, kErrNone);
    return SQL_SUCCESS;
}

SQLRETURN NumParams(StmtObj *stmt, SQLSMALLINT *pcpar) {
    // The same pattern holds for NumParams, NumResultCols and ParamOptions: a nonzero driver code
    // becomes Fail and its SQLSTATE.
    const int rc = StmtNumParams(stmt, pcpar);
    return rc != 0 ? Fail(stmt, rc) : SQL_SUCCESS;
}

SQLRETURN NumResultCols(StmtObj *stmt, SQLSMALLINT *pccol) {
    const int rc = StmtNumResultCols(stmt, pccol);
    return rc != 0 ? Fail(stmt, rc) : SQL_SUCCESS;
}

SQLRETURN ParamOptions(StmtObj *stmt, SQLULEN crow, SQLULEN *pirow) {
    const int rc = StmtSetParamsetSize(stmt, crow, pirow);
    return rc != 0 ? Fail(stmt, rc) : SQL_SUCCESS;
}

SQLRETURN DescribeCol(StmtObj *stmt, SQLUSMALLINT icol, char *szColName, SQLSMALLINT cbColNameMax,
                      SQLSMALLINT *pcbColName, SQLSMALLINT *pfSqlType, SQLULEN *pcbColDef,
                      SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
    // The statement state is checked before the buffer length.
    if (stmt->state != kStmtActive) return Fail(stmt, kErrSequence);
    if (cbColNameMax < 0) return Fail(stmt, kErrBufferLength);
    const ColumnDesc *col = StmtGetColDesc(stmt, icol);
    if (col == nullptr) return SQL_ERROR;
    if (pfSqlType != nullptr) *pfSqlType = static_cast<SQLSMALLINT>(col->sql_type);
    // A column size of zero or less is reported as 0.
    if (pcbColDef != nullptr) *pcbColDef = col->column_size > 0 ? static_cast<SQLULEN>(col->column_size) : 0;
    if (pibScale != nullptr) *pibScale = col->decimal_digits;
    // Only the low four bits of nullable_updatable carry the nullability.
    if (pfNullable != nullptr) *pfNullable = static_cast<SQLSMALLINT>(col->nullable_updatable & 0xF);
    // A non-empty label is preferred to the column name.
    const char *name = col->label != nullptr && col->label[0] != '\0' ? col->label : col->name;
    uint16_t full = 0;
    // The full length is returned even when the name is cut, and the truncation warning is only
    // raised when a name buffer was given.
    const int cut = StrCopyOutLen(name, szColName, cbColNameMax, &full);
    if (pcbColName != nullptr) *pcbColName = static_cast<SQLSMALLINT>(full);
    if (cut != 0 && szColName != nullptr) {
        CallSetError(stmt, kErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Parameter substitution and execution (see pg_exec.h).
#include "drv_pgr95/pg_exec.h"

#include <sql.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drv_pgr95/pg_catalog.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_insert_form.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_param_sets.h"
#include "drv_pgr95/pg_param.h"
#include "drv_pgr95/pg_request.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_settings.h"
#include "drv_pgr95/pg_sql_names.h"
#include "drv_pgr95/pg_stmt.h"
#include "drv_pgr95/pg_stmt_call.h"
#include "drv_pgr95/pg_text_results.h"
#include "drv_pgr95/pg_txn.h"
#include "util/column_desc.h"
#include "util/error_code.h"
#include "util/error_table.h"
#include "util/log.h"
#include "util/row_buffer.h"
#include "util/str_util.h"
#include "util/utalloc.h"

namespace {

PgParamContext ContextOf(const PgStmtRec *stmt) {
    PgParamContext ctx;
    ctx.conv = stmt->conn->charsetConv;
    ctx.wideClient = stmt->conn->wideClient != 0;
    ctx.serverVersion = stmt->conn->serverVersion;
    ctx.scanCharset = stmt->conn->session.scanCharset;
    return ctx;
}

// Sends the statement's text and reads up to its first row or its end; `statements`,
// when above 0, is how many statements the text holds (a query built here).  0 or
// kErrSyntax.
int SendText(PgStmtRec *stmt, int32_t statements = 0) {
    PgSession *s = stmt->session;
    if ((stmt->flags & kPgStmtRowsOnWire) && pg_drain_rows(s) != 0) return kErrSyntax;
    // A statement must never run outside the block that manual-commit mode promises:
    // its query opens one when none is open.  The catalog's own queries open none.
    const bool opensBlock = !stmt->catalogQuery && PgStatementOpensBlock(stmt->conn);
    pg_session_set_query(s, stmt->sqlText.c_str(), statements, opensBlock);
    int rc = pg_exec(s) != 0 || pg_wait_row(s) == 1 ? kErrSyntax : kErrNone;
    pg_session_set_query(s, nullptr);
    // A COMMIT of the text that the server completed as ROLLBACK before a later
    // statement failed: that the commit failed is said first (25S03).
    if (rc != kErrNone) PgCommitRolledBack(s, &stmt->errors);
    // Statements without rows that completed before the first result are behind us:
    // the rows now waiting, or the end of a result without rows, are the current
    // result's.
    s->flags &= ~kPgCommandDone;
    // What now waits (rows of a SELECT, or of an INSERT ... RETURNING of one parameter
    // row; the end of a result without rows) is read off before this statement sends
    // its next query.
    if (rc == kErrNone && pg_result_waiting(s)) stmt->flags |= kPgStmtRowsOnWire;
    return rc;
}

// Sends the text already built and takes in its outcome (steps shared by every row).
int RunBuiltText(PgStmtRec *stmt) {
    int rc = SendText(stmt);
    if (rc != kErrNone) return rc;
    // Every change that completed on the way counts (a text of several changes: the
    // rows all of them changed, not the last one's).
    if (stmt->request.kind != kRequestSelect) stmt->rowCount += static_cast<int32_t>(stmt->session->dmlRows);
    // The answer's own row description is the result's shape: the one kept from an
    // earlier describe or execution may be another result's (a multi-statement text
    // that was moved on with DRV_MoreResults).
    return PgTakeResult(stmt);
}

// True when the query just run, its answer read to the end, held only statements that
// change rows and return none (INSERT, UPDATE, DELETE; the tags say so, whatever the
// text's first word: WITH ... UPDATE too), and they changed no row.
bool QueryChangedNone(const PgStmtRec *stmt) {
    const PgSession *s = stmt->session;
    return stmt->resultCount == 0 && !pg_result_waiting(s) && s->commandsDone > 0 &&
           s->changeCommands == s->commandsDone && s->dmlRows == 0;
}

// True when the link was lost after the statement's last query went out whole: the
// server may have run it, and committed it, before its answer was lost.
bool LostAfterSending(const PgStmtRec *stmt) {
    return (stmt->session->flags & kPgQueryOut) && !pg_session_connected(stmt->session);
}

// The parameter rows `first` to `end` - 1 of a query cut off after it went out: whether
// they ran is not known, and none of them is reported as not run.
int LostRows(PgStmtRec *stmt, int32_t first, int32_t end, int rc) {
    stmt->paramRowsRun = end;
    stmt->paramRowsUnknown = end - first;
    return rc;
}

// Appends the value of parameter row `row` in column `column` of the parameter rows,
// cast by the SQL type of parameter `param`'s type record (none without one).  In a
// call (`call`), a value bound as SQL_NUMERIC or SQL_DECIMAL is cast to numeric as well,
// so that the server chooses among overloads by the type the value is bound as (a
// statement's context types it).  `assignedType` as PgAppendCastParamValue takes it.
// Codes as PgAppendCastParamValue.
int AppendMarkerValue(PgStmtRec *stmt, uint16_t column, uint16_t param, int32_t row, bool call,
                      const PgParamContext &ctx, std::string &out, std::string_view assignedType = {}) {
    std::optional<int32_t> sqlType;
    if (param < stmt->paramTypeCount) sqlType = static_cast<int32_t>(stmt->paramTypes[param].sqlType);
    const bool numeric = call && sqlType.has_value() && (*sqlType == SQL_NUMERIC || *sqlType == SQL_DECIMAL);
    int rc = PgAppendCastParamValue(out, &stmt->params->columns[column], static_cast<uint32_t>(row),
                                    numeric ? std::nullopt : sqlType, param + 1, ctx, &stmt->errors,
                                    assignedType);
    if (rc == kErrNone && numeric)
        out += "::" + (ctx.serverVersion >= kPgVersionSchemas ? PgCatalogName("numeric") : std::string("numeric"));
    return rc;
}

// Appends `text`, a part of the statement's rewritten text, with each marker replaced
// by the next value of parameter row `row` (the first marker of the part taking the
// first value): the k-th marker the value of column k cast by parameter k's type, or,
// with `sources`, by the column and parameter sources[k] names (a call's, whose output
// parameters have no column and no marker).  `assigned`, when given, holds for each
// marker the type of the column its value alone goes into (PgAppendCastParamValue), or
// an empty text.  Codes as PgSubstituteParams; on failure `out` may end in part of the
// row's text.
int AppendWithValues(PgStmtRec *stmt, std::string_view text, int32_t row, std::string &out,
                     const std::vector<PgMarkerSource> *sources = nullptr,
                     const std::vector<std::string> *assigned = nullptr) {
    const Request &req = stmt->request;
    const RowBuffer *params = stmt->params;
    const int p = sources != nullptr ? static_cast<int>(sources->size()) : req.markerCount + req.ioCount;
    const int columns = params ? params->columns_in_use : 0;
    if (sources == nullptr && p != 0 && columns < p) return kErrParamCount;
    if (params != nullptr && (row < 0 || row >= params->row_count)) return kErrParamCount;

    const PgParamContext ctx = ContextOf(stmt);
    if (out.empty()) out.reserve(text.size() + 64);
    int k = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != kPgMarker) {
            out += c;
            continue;
        }
        // Each marker takes the next column: a marker beyond the buffer's columns has
        // no value, and nothing is written for it.
        if (sources != nullptr && k >= p) return kErrParamCount;
        const uint16_t column = sources != nullptr ? (*sources)[k].column : static_cast<uint16_t>(k);
        const uint16_t param = sources != nullptr ? (*sources)[k].param : static_cast<uint16_t>(k);
        if (column >= columns) return kErrParamCount;
        const std::string_view assignedType =
            assigned != nullptr && static_cast<size_t>(k) < assigned->size() ? std::string_view((*assigned)[k])
                                                                             : std::string_view();
        int rc = AppendMarkerValue(stmt, column, param, row, sources != nullptr, ctx, out, assignedType);
        if (rc != kErrNone) return rc;
        // A word right after the marker ("?and") must not continue the value's last
        // token (NULL, or the cast's type name), nor a literal right after it ("?'x'")
        // join the value's own literal into one.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (PgIsIdentByte(static_cast<unsigned char>(next)) || next == '\'') out += ' ';
        ++k;
    }
    return kErrNone;
}

// Appends the statement's text for parameter row `row` to `out`: a call's as its
// execution planned it (PgCallPlanExecution).  Codes as PgSubstituteParams; on failure
// `out` may end in part of the row's text.
int AppendSubstituted(PgStmtRec *stmt, int32_t row, std::string &out) {
    const Request &req = stmt->request;
    if ((req.flags & kRequestCall) && (req.flags & kRequestMarkers)) {
        if (stmt->callMarkers.empty()) {
            out += stmt->callText;
            return kErrNone;
        }
        return AppendWithValues(stmt, stmt->callText, row, out, &stmt->callMarkers);
    }
    if (!(req.flags & kRequestMarkers)) {
        out += req.rewritten ? req.rewritten : "";
        return kErrNone;
    }
    return AppendWithValues(stmt, req.rewritten ? req.rewritten : "", row, out);
}

// Parameter rows of a data-changing statement travel together in queries of at most
// these many rows and (about) bytes: one round trip for a block of rows, where running
// them one by one would wait for each answer in turn.
constexpr int32_t kJoinRowsMax = 1000;
constexpr size_t kJoinBytesMax = size_t{1} << 20;

// True when the rows of the statement can be joined into one query without changing
// what runs: a single INSERT, UPDATE or DELETE that returns no rows, with nothing in
// its text that could swallow or split the text joined after it (a comment, a
// separator).  Judged on the whole text, literals included, so it errs towards
// running rows one by one.
bool JoinableRows(const PgStmtRec *stmt) {
    const Request &req = stmt->request;
    if (req.kind != kRequestDml || (req.flags & kRequestCall) || req.rewritten == nullptr)
        return false;
    const char *text = req.rewritten;
    return strstr(text, "--") == nullptr && strstr(text, "/*") == nullptr &&
           strchr(text, ';') == nullptr && stristr(text, "RETURNING") == nullptr;
}

// How a query carries parameter rows: `lead` once, then each row's `row` text with its
// values, `between` before every row but the first, and `trail` after the last; with
// `rowsPerStatement` above 0, `restart` instead of `between` before every row that
// begins another statement of that many rows.  The query holds `statements`
// statements, `perRow` more for each row, and one more for each `rowsPerStatement`
// rows begun; those of a form that runs rows one by one all come before its rows.
// `assigned`, when not null, is what AppendWithValues takes: the row is an INSERT's.
struct RowsForm {
    std::string_view lead;
    std::string_view row;
    std::string_view between;
    std::string_view trail;
    int32_t statements;
    int32_t perRow;
    int32_t rowsPerStatement = 0;
    std::string_view restart = {};
    const std::vector<std::string> *assigned = nullptr;

    int32_t StatementsOf(int32_t rows) const {
        const int32_t begun = rowsPerStatement > 0 ? (rows + rowsPerStatement - 1) / rowsPerStatement : 0;
        return statements + perRow * rows + begun;
    }
};

// Builds parameter rows from `first` on into `query` (emptied first) in `form`, up to
// the limits.  Returns the index after the last row built; a row whose text cannot be
// built ends the query before it, with its code in *buildRc.  No row built leaves the
// query empty.
int32_t BuildRows(PgStmtRec *stmt, const RowsForm &form, int32_t first, int32_t rows,
                  std::string &query, int *buildRc) {
    *buildRc = kErrNone;
    query.assign(form.lead);
    int32_t r = first;
    for (; r < rows && r - first < kJoinRowsMax && query.size() < kJoinBytesMax; ++r) {
        // Each row's text is built straight into the query.
        const size_t rowStart = query.size();
        if (r > first)
            query += form.rowsPerStatement > 0 && (r - first) % form.rowsPerStatement == 0
                         ? form.restart
                         : form.between;
        *buildRc = AppendWithValues(stmt, form.row, r, query, nullptr, form.assigned);
        if (*buildRc != kErrNone) {
            query.resize(rowStart);
            break;
        }
    }
    if (r == first)
        query.clear();
    else
        query += form.trail;
    return r;
}

// Sends the statement's text, a query built in `form` with `rows` rows; 0 or kErrSyntax
// as SendText.
int SendQuery(PgStmtRec *stmt, const RowsForm &form, int32_t rows) {
    return SendText(stmt, form.StatementsOf(rows));
}

// True when a query that failed can be run again: the server refused one of its
// statements and the session is still in step, the query was not cancelled (by the
// application or by its time limit) and the connection was not lost.
bool RerunnableFailure(PgStmtRec *stmt) {
    const PgSession *s = stmt->session;
    if ((s->flags & kPgTimedOut) || s->state != PgSessionState::kReady) return false;
    const PgErrorNode *last = stmt->conn->errors.head;
    while (last != nullptr && last->next != nullptr) last = last->next;
    return last == nullptr || strcmp(last->sqlstate, ErrorSqlState(kErrCancelled)) != 0;
}

// Rows of one multi-row INSERT.  The server parses a whole query at once but
// analyses, plans and runs its statements one at a time, each one's memory freed
// before the next: a block of 1000 rows as statements of 100 rows takes about half
// the memory of one statement of 1000 rows.  A server whose allocator hands that
// memory back to the system after every query and faults it in again for the next
// spends more on it than on the parsing (100,000 rows of five values: 2.1 s against
// 4.6 s); where the memory stays mapped the two forms take the same time.
constexpr int32_t kRowsPerInsert = 100;

// The savepoint that keeps a block of rows sent as multi-row INSERTs apart inside a
// transaction block: the statements that set it and release it around the INSERTs,
// and those that undo them when one failed.
constexpr char kRowsSavepoint[] = "savepoint qv_param_rows;\n";
constexpr char kRowsRelease[] = ";\nrelease savepoint qv_param_rows";
constexpr char kRowsUndo[] = "rollback to savepoint qv_param_rows;release savepoint qv_param_rows;\n";
constexpr int32_t kRowsUndoStatements = 2;

// Runs the parameter rows in as few queries as the limits allow.
//
// The rows of a plain INSERT (PgPlainInsertRow) on a server that takes multi-row
// VALUES go as INSERTs of kRowsPerInsert rows, each of which the server parses and
// plans once, when nothing on the table fires once per statement (PgInsertFormOf,
// asked at each execution); other statements go as one statement per row, joined
// into one query.
//
// Outside a transaction block (autocommit, and no block the application opened with
// BEGIN) each query runs as the server's one implicit transaction: every row of it
// commits at its end, at the cost of one commit rather than one per row.  When one of
// its rows fails, the server takes the whole query back; the same rows then run again
// one statement a row with a COMMIT after each, so that, as when rows run one by one,
// the rows before the failing one stay, the failing row reports its own error, and
// the server runs nothing after it (it abandons the rest of a query at its first
// error).  Only the rerun's outcome is reported.  A query that was cancelled (by the
// application or its time limit) is not run again: none of its rows stayed, and its
// first row is reported as the failing one.  One whose link was lost after it went out
// may have run and committed whole: every row of it is of unknown outcome
// (paramRowsUnknown), and the rows after it were not run.
//
// Inside a block (manual-commit mode's, which the first query opens when none is open,
// or one the application opened with BEGIN in autocommit mode) the rows join it as
// they would one by one.  Multi-row INSERTs run
// there under a savepoint: when one fails, the block goes back to the savepoint
// and the same rows run again joined one statement a row, which leaves the block as
// running them one by one would have (the rows before the failing one run, the
// failing row aborts the block) and finds the failing row.  A savepoint refused because
// no block was open after all (the view outlived the block) puts the view right, and the
// rows from `from` on run again as they run without that block (`viewReset` then).
// paramRowsRun counts the rows run, the failing one included; the row count adds up the
// rows each one changed.
int RunJoinedRows(PgStmtRec *stmt, int32_t rows, int32_t from = 0, bool viewReset = false) {
    static constexpr char kJoin[] = "\n;\n";
    static constexpr char kJoinCommitting[] = "\n;COMMIT;\n";
    PgConnRec *conn = stmt->conn;
    PgSession *s = stmt->session;
    const bool inBlock = PgStatementInBlock(conn);
    const bool ownTransactions = conn->autocommit && !inBlock;
    const std::string_view text = stmt->request.rewritten;
    const RowsForm joined{"", text, kJoin, kJoin, 0, 1};
    // The form that runs the rows one statement at a time after a failure.
    RowsForm oneByOne = ownTransactions ? RowsForm{"", text, kJoinCommitting, kJoinCommitting, 0, 2}
                                        : joined;
    PgValuesRow values{};
    const unsigned options = PgConnSqlOptions(conn);
    bool multiRow = conn->serverVersion >= kPgVersionMultiRowValues &&
                    PgPlainInsertRow(text.data(), options, &values);
    // The type of the column each marker's value alone goes into, where the server
    // named one: each row of an INSERT is assigned to the columns on its own, so that
    // a literal for a column of the very type its cast names reads the same without
    // the cast, which the server would otherwise look up for every value.
    std::vector<std::string> assigned;
    if (multiRow) {
        std::vector<std::string> types;
        const PgInsertForm insertForm =
            PgInsertFormOf(conn, text.substr(values.tableBegin, values.tableEnd - values.tableBegin),
                           PgInsertColumnNames(text, values, options), &types);
        if (insertForm == PgInsertForm::kFailed) {
            // The INSERT would fail the same way (a block an earlier statement aborted,
            // a lost link): at its first row.
            stmt->paramRowsRun = 1;
            return kErrSyntax;
        }
        multiRow = insertForm == PgInsertForm::kRowsTogether;
        for (int item : PgValuesMarkerItems(text, values, options))
            assigned.push_back(item >= 0 && static_cast<size_t>(item) < types.size() ? types[item] : std::string());
    }
    std::string multiLead, multiRestart;
    RowsForm multi{};
    if (multiRow) {
        if (inBlock) {
            multiLead = kRowsSavepoint;
            oneByOne.lead = kRowsUndo;
            oneByOne.statements = kRowsUndoStatements;
        }
        const std::string_view head = text.substr(0, values.begin);
        multiLead.append(head);
        multiRestart.append(";\n").append(head);
        // The INSERTs, and the savepoint's two statements in a block.
        multi = {multiLead, text.substr(values.begin, values.end - values.begin), ",\n",
                 inBlock ? kRowsRelease : "", inBlock ? 2 : 0, 0, kRowsPerInsert, multiRestart, &assigned};
        oneByOne.assigned = &assigned;
    }
    const RowsForm &form = multiRow ? multi : joined;
    // Built in the statement's own text, which keeps its room from one query (and one
    // execution) to the next.
    PgStmtClearText(stmt);
    std::string &query = stmt->sqlText;
    int32_t r = from;
    while (r < rows) {
        const int32_t first = r;
        int buildRc = kErrNone;
        r = BuildRows(stmt, form, first, rows, query, &buildRc);
        if (!query.empty()) {
            int rc = SendQuery(stmt, form, r - first);
            if (rc != kErrNone && LostAfterSending(stmt)) return LostRows(stmt, first, r, rc);
            const RowsForm *ran = &form;  // the form whose outcome is reported
            if (rc != kErrNone && (multiRow || ownTransactions)) {
                // In a block whose savepoint did not take (a statement before had
                // aborted the block) no row ran, and none would run again: the
                // server's own message says why.
                const bool noSavepoint = multiRow && inBlock && s->commandsDone == 0;
                if (noSavepoint && !viewReset && RerunnableFailure(stmt) && PgBlockWasGone(conn)) {
                    PgErrListClear(&conn->errors);
                    return RunJoinedRows(stmt, rows, first, true);
                }
                if (noSavepoint || !RerunnableFailure(stmt)) {
                    // Cancelled or out of time: no row of the query completed (outside
                    // a block the server took the whole query back), so its first row
                    // is the one that failed.
                    stmt->paramRowsRun = first + 1;
                    return rc;
                }
                // The same rows built again: no row among them can fail to build.
                PgErrListClear(&conn->errors);
                const uint32_t blockFlag = s->flags & kPgInBlock;
                int rerunBuildRc = kErrNone;
                BuildRows(stmt, oneByOne, first, r, query, &rerunBuildRc);
                rc = SendQuery(stmt, oneByOne, r - first);
                if (rc != kErrNone && LostAfterSending(stmt)) return LostRows(stmt, first, r, rc);
                // The tag of ROLLBACK TO SAVEPOINT is "ROLLBACK", but the block is open
                // (the session does not scan a query counted here for such statements).
                s->flags = (s->flags & ~kPgInBlock) | blockFlag;
                ran = &oneByOne;
            }
            stmt->rowCount += static_cast<int32_t>(s->dmlRows);
            if (rc != kErrNone) {
                // The rows before the failing one are the whole rows completed (a
                // form that failed here runs its rows one statement or more a row).
                const int32_t done =
                    s->commandsDone > ran->statements ? s->commandsDone - ran->statements : 0;
                stmt->paramRowsRun = first + done / ran->perRow + 1;
                return rc;
            }
            stmt->paramRowsRun = r;
            if (PgTakeResultDescs(stmt) != kErrNone) return kErrGeneral;
        }
        if (buildRc != kErrNone) {
            stmt->paramRowsRun = r + 1;
            return buildRc;
        }
    }
    return kErrNone;
}

}  // namespace

int DRV_SetParams(BeHandle h, RowBuffer *params) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) {
        PgRowBufferRecordFree(params);
        return kErrArgumentValue;
    }
    PgRowBufferRecordFree(stmt->params);
    stmt->params = params;
    return kErrNone;
}

int DRV_SetParamDescs(BeHandle h, uint16_t count, const ParamTypeDesc *descs) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    s_free(stmt->paramTypes);
    stmt->paramTypes = nullptr;
    stmt->paramTypeCount = 0;
    if (count > 0 && descs != nullptr) {
        stmt->paramTypes = static_cast<ParamTypeDesc *>(s_alloc(count, sizeof(ParamTypeDesc)));
        memcpy(stmt->paramTypes, descs, sizeof(ParamTypeDesc) * count);
        stmt->paramTypeCount = count;
    }
    return kErrNone;
}

int PgSubstituteParams(PgStmtRec *stmt, int32_t row) {
    PgStmtClearText(stmt);
    const int rc = AppendSubstituted(stmt, row, stmt->sqlText);
    if (rc != kErrNone) stmt->sqlText.clear();
    return rc;
}

int PgRunParamRow(PgStmtRec *stmt, int32_t row) {
    int rc = PgSubstituteParams(stmt, row);
    if (rc != kErrNone) return rc;
    return RunBuiltText(stmt);
}

namespace {

// Turns the call's result row into one column per output parameter, in their order
// (a function's one output is also its return value: one column may serve two), and
// describes the result as those columns.
// The row ran: a result that lacks a column is reported, the values it has kept.
// 0, kErrMemory, or kErrGeneral (posted) for a missing column.
int CallOutputsInOrder(PgStmtRec *stmt) {
    const std::vector<uint16_t> &map = stmt->callOutputColumns;
    if (map.empty() || stmt->outputRow == nullptr) return kErrNone;
    RowBuffer *src = stmt->outputRow;
    std::vector<ColumnDesc> descs;
    for (uint16_t c : map) {
        if (c >= src->columns_in_use || c >= stmt->resultCount) {
            PgPostErrorText(&stmt->errors,
                            "The call ran, but its result row holds fewer values than its output parameters",
                            kErrGeneral);
            return kErrGeneral;
        }
        descs.push_back(stmt->results[c]);
    }
    struct Holder {
        RowBuffer *rows = nullptr;
        ~Holder() { PgRowBufferRecordFree(rows); }
    } out;
    out.rows = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
    int rc = RowBufferFromColumnDescs(descs.data(), static_cast<uint16_t>(descs.size()), 1, out.rows);
    for (size_t k = 0; rc == kErrNone && k < map.size(); ++k) {
        const RowBufferColumn &from = src->columns[map[k]];
        RowBufferColumn &to = out.rows->columns[k];
        to.indicators[0] = from.indicators[0];
        if (!RowBufferIsHeapType(from.storage_type)) {
            memcpy(RowBufferCell(&to, 0), RowBufferCell(&from, 0), from.cell_width);
            continue;
        }
        RowBufferHeapCell copy{};
        if (!RowBufferHeapCellDup(from.storage_type, RowBufferHeapCellGet(&from, 0), &copy)) rc = kErrMemory;
        else RowBufferHeapCellSet(&to, 0, copy);
    }
    if (rc != kErrNone) return rc;
    // The row of the outputs is the call's result as the application reads it: it is
    // described so, when it holds other columns than the routine's row.
    bool whole = map.size() == stmt->resultCount;
    for (uint16_t k = 0; whole && k < map.size(); ++k) whole = map[k] == k;
    if (!whole) {
        ColumnDesc *shaped = ColumnDescsCopy(stmt->results, static_cast<uint16_t>(map.size()), map.data());
        if (shaped == nullptr) return kErrMemory;
        ColumnDescsFree(stmt->results, stmt->resultCount);
        stmt->results = shaped;
        stmt->resultCount = static_cast<uint16_t>(map.size());
    }
    out.rows->row_count = 1;
    std::swap(stmt->outputRow, out.rows);
    return kErrNone;
}

}  // namespace

int PgRunCallWithOutput(PgStmtRec *stmt, int32_t row) {
    const int q = stmt->request.selectCount + stmt->request.ioCount;
    PgRowBufferRecordFree(stmt->outputRow);
    stmt->flags &= static_cast<uint16_t>(~kPgStmtNoMoreRows);
    int rc = PgSubstituteParams(stmt, row);
    if (rc == kErrNone) rc = SendText(stmt);
    if (rc != kErrNone) return rc;
    PgSession *s = stmt->session;
    stmt->rowCount += s->rowCount;
    if ((rc = PgTakeResult(stmt)) != kErrNone) return rc;
    // Rows, if any, are fetched.
    if (q == 0) return kErrNone;
    // The call ran, but no row holds its outputs: the routine is not the one the call
    // was planned for (another connection replaced it since the prepare, say).
    if (stmt->resultCount == 0 || (stmt->flags & kPgStmtNoMoreRows)) {
        PgPostErrorText(&stmt->errors, "The call ran, but returned no row to hold its output parameters",
                        kErrGeneral);
        pg_drain_rows(s);
        return kErrGeneral;
    }

    // The call's first row holds the output values; the rest of the result is dropped.
    // The row is released on every way out but the one that keeps it (reading it may
    // throw std::bad_alloc).
    struct Holder {
        RowBuffer *rows = nullptr;
        ~Holder() { PgRowBufferRecordFree(rows); }
    } out;
    out.rows = static_cast<RowBuffer *>(s_alloc(1, sizeof(RowBuffer)));
    rc = RowBufferFromColumnDescs(stmt->results, stmt->resultCount, 1, out.rows);
    int r = rc == kErrNone ? pg_read_row(s, out.rows, 0) : kPgRowNone;
    if (rc == kErrNone && r == kPgRowFailed) rc = kErrSyntax;
    // A value that could not be stored stays in its cell as an error of that value.
    if (rc == kErrNone && (r == kPgRowRead || r == kPgRowValueError)) {
        std::swap(stmt->outputRow, out.rows);
        rc = CallOutputsInOrder(stmt);
    }
    // The rest of the call's result is dropped; the results of statements after it in
    // the text stay for the execution to read, unless the call failed: its whole answer
    // is read off then, so that the connection serves the next statement.
    if (rc == kErrNone && pg_drain_result(s) != 0) rc = kErrSyntax;
    if (rc != kErrNone) pg_drain_rows(s);
    stmt->flags |= kPgStmtNoMoreRows;
    return rc;
}

namespace {

// Says, after a link lost once the execution's last query went out, what of it may
// have run: the parameter sets of unknown outcome, or the statement or text.
void PostLostOutcome(PgStmtRec *stmt) {
    const int32_t last = stmt->paramRowsRun;
    const int32_t first = last - stmt->paramRowsUnknown + 1;
    std::string what;
    if (stmt->paramRowsUnknown > 0 && stmt->params != nullptr && stmt->params->row_count > 1)
        what = first == last ? "parameter set " + std::to_string(last)
                             : "parameter sets " + std::to_string(first) + " to " + std::to_string(last);
    else
        what = stmt->session->statementsSent > 1 ? "the text's statements" : "the statement";
    // A COMMIT among them that had not completed may have committed before the link
    // went: the transaction's outcome is not known then, whatever else was in it.
    std::string outcome;
    if (stmt->session->flags & kPgLostInCommit)
        outcome = "whether the transaction was committed is not known";
    else if (PgStatementInBlock(stmt->conn))
        outcome = "the server rolls back the transaction of a session it loses";
    else
        outcome = "whether " + what + " ran (and committed) is not known";
    const std::string text = "The connection was lost after " + what + " went to the server: " + outcome;
    PgPostErrorText(&stmt->errors, text.c_str(), kErrCommLink);
}

// Reads the whole answer of the parameter set just run, a text of several statements:
// every result of it is kept, ordered after those of the sets before it
// (PgStmtReadTextResults), so that each statement of each set reaches the application,
// and a later statement's error fails the set.  Nothing of the set is left on the
// session, nor in the statement's flags, for the next set.  0 or the error (reported).
int ReadSetText(PgStmtRec *stmt) {
    const int rc = PgStmtReadTextResults(stmt);
    stmt->flags &= static_cast<uint16_t>(~(kPgStmtRowsOnWire | kPgStmtNoMoreRows));
    return rc;
}

int Execute(PgStmtRec *stmt) {
    if (!(stmt->flags & kPgStmtPrepared)) {
        LOG_AT(kLogWarning, "execute without prior prepare");
        return kErrSequence;
    }
    PgConnRec *conn = stmt->conn;
    // Nothing of an earlier execution counts for this one, refused or not.
    stmt->paramRowsRun = 0;
    stmt->paramRowsUnknown = 0;
    stmt->rowCount = 0;
    stmt->changedNone = 0;
    stmt->resultCounted = 0;
    {
        // Freeing the session for this execution is the driver's own work: the rest of a
        // result another statement left at a hand-over is kept for it, and one of this
        // statement's own is read off.  It ends at the query timeout, or without one when
        // the server sends nothing for the connection timeout (PgReadOff), which gives
        // the session up; the execution then finds it lost, and says why first.
        PgRequestLimit limit(stmt->session);
        const bool connected = pg_session_connected(stmt->session);
        if (PgSessionBusy(conn, stmt)) return kErrConnectionBusy;
        if (PgPendingResultOf(conn, stmt)) PgDiscardPendingResult(conn);
        if (connected && !pg_session_connected(stmt->session)) PgErrListMove(&stmt->errors, &conn->errors);
    }
    const Request &req = stmt->request;
    int32_t rows = 1;
    if (stmt->paramCount > 0 && stmt->params != nullptr && stmt->params->row_count > 0)
        rows = stmt->params->row_count;
    stmt->flags &= static_cast<uint16_t>(~(kPgStmtNoMoreRows | kPgStmtRowsOnWire | kPgStmtResult));
    PgParamSetsFree(stmt);
    PgTextResultsFree(stmt);
    stmt->kept.Clear();
    PgErrListClear(&stmt->keptFailure);
    stmt->rowsFetched = 0;
    // Every set of parameters ignored (SQL_PARAM_IGNORE: the call layer hands rows for
    // none): nothing runs, and the execution changed no row.
    if ((req.flags & kRequestMarkers) && stmt->params != nullptr && stmt->params->row_count == 0) {
        stmt->changedNone = 1;
        return kErrNone;
    }
    int rc = kErrNone;
    // The application's own text ran as it stands (no query built here of several
    // parameter rows): when it holds several statements, its whole answer is read now.
    bool ownText = false;
    const bool call = (req.flags & kRequestCall) && (req.flags & kRequestMarkers);
    if (call) {
        // The routine and the text are those the parameters as bound call for.
        rc = PgCallPlanExecution(stmt);
        if (rc != kErrNone) return rc;
    }
    // A call without output parameters runs as the statement it sends: each set's rows
    // are a result of their own, as a SELECT's are.
    if (call && req.selectCount + req.ioCount > 0) {
        // Outputs go to the first set's buffers: they are the first set's values, not
        // those of the last set run.
        struct FirstOutput {
            RowBuffer *rows = nullptr;
            ~FirstOutput() { PgRowBufferRecordFree(rows); }
        } first;
        bool texts = false;  // each set's text read whole (ReadSetText)
        for (int32_t r = 0; r < rows; ++r) {
            stmt->paramRowsRun = r + 1;
            rc = PgRunCallWithOutput(stmt, r);
            if (r == 0) texts = rows > 1 && stmt->session->statementsSent > 1;
            if (rc == kErrNone && texts) rc = ReadSetText(stmt);
            if (rc != kErrNone) {
                PgTextResultsFree(stmt);
                return rc;
            }
            stmt->flags |= kPgStmtResult;
            if (r == 0 && rows > 1) std::swap(first.rows, stmt->outputRow);
        }
        if (rows > 1) std::swap(first.rows, stmt->outputRow);
        if (texts) PgTextResultsStart(stmt);
        // One set's text is read as the application's own: a text of several
        // statements whole, its later error failing the execution.
        ownText = rows == 1;
    } else if (!(req.flags & kRequestMarkers)) {
        stmt->paramRowsRun = 1;
        rc = stmt->sqlText.empty() ? PgRunParamRow(stmt, 0) : RunBuiltText(stmt);
        if (rc != kErrNone) return rc;
        stmt->changedNone = QueryChangedNone(stmt);
        ownText = true;
    } else if (stmt->params == nullptr) {
        LOG_AT(kLogWarning, "execute without prior parameters set");
        return kErrParamCount;
    } else if (rows > 1 && JoinableRows(stmt)) {
        rc = RunJoinedRows(stmt, rows);
        if (rc != kErrNone) return rc;
        // Every row ran the one INSERT, UPDATE or DELETE, which returns no rows.
        stmt->changedNone = stmt->rowCount == 0;
    } else {
        // Rows already run stay run, and their counts stay in the row count.  When the
        // statement returns rows (a SELECT as much as an INSERT ... RETURNING: its
        // answer describes them, with columns or without), each set's rows are kept as
        // a result of its own, and of a text of several statements each set's results
        // (ReadSetText); a single set's rows stay on the session for fetching.  A text
        // without rows keeps one count, the rows every set changed.
        bool keep = false;
        bool texts = false;
        bool changedNone = true;
        for (int32_t r = 0; r < rows; ++r) {
            stmt->paramRowsRun = r + 1;
            rc = PgRunParamRow(stmt, r);
            changedNone = changedNone && rc == kErrNone && QueryChangedNone(stmt);
            if (r == 0) {
                keep = rows > 1 && (stmt->session->flags & kPgOwnsDesc);
                texts = keep && stmt->session->statementsSent > 1;
            }
            if (rc == kErrNone && texts)
                rc = ReadSetText(stmt);
            else if (rc == kErrNone && keep)
                rc = PgParamSetKeep(stmt);
            if (rc != kErrNone) {
                PgParamSetsFree(stmt);
                PgTextResultsFree(stmt);
                return rc;
            }
        }
        if (texts)
            PgTextResultsStart(stmt);
        else if (keep)
            PgParamSetsStart(stmt);
        stmt->changedNone = changedNone;
        ownText = rows == 1;
    }
    return PgStmtResultOpened(stmt, ownText);
}

}  // namespace

int DRV_Execute(BeHandle h) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) return kErrArgumentValue;
    PgStmtCall call(stmt);
    const bool changedBefore = (stmt->session->flags & kPgSettingsChanged) != 0;
    int rc = Execute(stmt);
    // A read of the catalogs for the driver's own use has no outcome to tell: the lost
    // link's own words say what happened.
    if (rc != kErrNone && LostAfterSending(stmt) && !stmt->catalogQuery) {
        // The set (or text) that went out last may have run: its outcome is not known.
        if (stmt->paramRowsUnknown == 0 && stmt->paramRowsRun > 0) stmt->paramRowsUnknown = 1;
        PostLostOutcome(stmt);
    }
    return call.Finish(PgSettingsAfterStatement(stmt, rc, changedBefore));
}

int PgStmtResultOpened(PgStmtRec *stmt, bool ownText) {
    PgConnRec *conn = stmt->conn;
    // The first block of the result is read now: a result within one block leaves the
    // session at once.  A text of several statements is read whole.
    int rc = PgReadFirstBlock(stmt);
    if (rc == kErrNone && ownText && stmt->session->statementsSent > 1) rc = PgStmtReadWholeText(stmt);
    // The application's own COMMIT (END, PREPARE TRANSACTION) that the server completed
    // as ROLLBACK saved nothing: it fails, as SQLEndTran's commit does.
    else if (rc == kErrNone && PgCommitRolledBack(stmt->session, &stmt->errors)) rc = kErrTxnRolledBack;
    if (rc != kErrNone) return rc;
    stmt->flags |= kPgStmtResult;
    // What is left of the answer keeps the session busy, whatever its shape: rows of
    // this result or of a later one (a result of no columns, "SELECT FROM t", has rows
    // too), or the end of a later result without rows; it is read off before the
    // session takes another query.  An answer read to its end leaves the connection
    // free for other statements.
    if (pg_result_waiting(stmt->session)) {
        stmt->flags |= kPgStmtRowsOnWire;
        PgMarkPendingResult(conn, stmt);
    }
    return kErrNone;
}

int DRV_ExecDirect(BeHandle h, const char *sql, RowBuffer *params, uint16_t count,
                   const ParamTypeDesc *descs) {
    PgStmtRec *stmt = PgStmtFind(h);
    if (stmt == nullptr) {
        PgRowBufferRecordFree(params);
        return kErrArgumentValue;
    }
    PgStmtCall call(stmt);  // one time limit for the prepare and the execution
    stmt->paramRowsRun = 0;  // a prepare that fails runs nothing
    int rc = kErrNone;
    if (params != nullptr) DRV_SetParams(h, params);
    if (sql != nullptr) rc = DRV_Prepare(h, sql);
    if (rc == kErrNone && count > 0) rc = DRV_SetParamDescs(h, count, descs);
    if (rc == kErrNone) rc = DRV_Execute(h);
    return call.Finish(rc);
}

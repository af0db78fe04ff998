// The rows of one change through a cursor, run one by one on the cursor's first
// auxiliary statement (see sc_row_run.h).
//
// In manual-commit mode the rows run inside the connection's transaction, and
// PostgreSQL aborts a transaction at its first failing statement: every statement
// after it fails, and the commit rolls back the rows the operation reported changed.
// So each row runs within a savepoint of its own, set and released in the query that
// carries the row's change: one round trip a row.  The server runs a query's
// statements in order and stops at the first that fails, so a failing change leaves
// the savepoint set and unreleased, and the next round trip rolls back to it and
// releases it: the row is taken back alone, and the transaction and the other rows
// stay as reported.  A server without savepoints (before 8.0), or a block the
// application opened itself in autocommit mode (there the driver never sets
// savepoints), cannot be kept: a row the server refuses aborts it, the operation
// stops, and every row of it is reported failed.
#include "scrs/sc_row_run.h"

#include <cstdlib>
#include <new>

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

constexpr int32_t kPgVersionSavepoints = 8000000;

// A row's change in manual-commit mode: set, change, release, in one query.  One name
// serves every row, since each row releases its savepoint.
constexpr char kSavepointSet[] = "SAVEPOINT quorvan_row;\n";
constexpr char kSavepointRelease[] = ";\nRELEASE SAVEPOINT quorvan_row";
// After the change failed within its savepoint: back to it, and released.
constexpr char kSavepointUndo[] =
    "ROLLBACK TO SAVEPOINT quorvan_row;\nRELEASE SAVEPOINT quorvan_row";

const BackendOps *Base() {
    return ScsBase();
}

// How the rows of one operation stand to the transaction they run in.
enum class Guard : uint8_t {
    kNone,       // each row's statement is a transaction of its own (autocommit)
    kSavepoint,  // manual commit: each row within a savepoint of its own
    kWhole,      // a transaction without savepoints: a row the server refuses aborts it
};

Guard GuardOf(const SCS *scs) {
    const PgStmtRec *aux = ScsStmtRec(scs->auxStmt);
    const PgConnRec *conn = aux != nullptr ? aux->conn : nullptr;
    if (conn == nullptr || conn->noTransactions) return Guard::kNone;
    if (conn->autocommit)
        return (conn->session.flags & kPgInBlock) != 0 ? Guard::kWhole : Guard::kNone;
    return conn->serverVersion >= kPgVersionSavepoints ? Guard::kSavepoint : Guard::kWhole;
}

// The connection's cancel requests so far (PgCancelRequests); 0 without a connection.
uint32_t CancelRequests(const SCS *scs) {
    PgConnRec *conn = ScsConnRec(scs->backendConn);
    return conn != nullptr ? PgCancelRequests(conn) : 0;
}

// The rows the statement's last execution changed.  Read from the record: the row
// count the statement answers is its first statement's, and in manual-commit mode
// that is the SAVEPOINT, which has none.
int32_t AffectedRows(BeHandle stmt) {
    const PgStmtRec *rec = ScsStmtRec(stmt);
    return rec != nullptr && rec->rowCount > 0 ? rec->rowCount : 0;
}

}  // namespace

void ScRowsCallBegins(SCS *scs) { scs->callCancels = CancelRequests(scs); }

int ScParamRow(const SCS *scs, const std::vector<ScParamCell> &cells, RowBuffer **out) {
    *out = nullptr;
    if (cells.empty() || cells.size() > UINT16_MAX) return kErrGeneral;
    auto *result = static_cast<RowBuffer *>(RowBufferCalloc(1, sizeof(RowBuffer)));
    if (result == nullptr) return kErrMemory;
    if (RowBufferInit(result, static_cast<uint16_t>(cells.size())) != kErrNone) {
        std::free(result);
        return kErrMemory;
    }
    result->row_capacity = 1;
    int rc = kErrNone;
    for (size_t i = 0; i < cells.size() && rc == kErrNone; ++i) {
        const ScParamCell &c = cells[i];
        if (c.src == nullptr || c.col >= c.src->columns_in_use ||
            c.row >= RowBufferRows(c.src->row_count)) {
            rc = kErrGeneral;
            break;
        }
        rc = KS_ParamCellCopy(&result->columns[i], &c.src->columns[c.col], c.row,
                              c.trim ? 0 : static_cast<int>(scs->paramArrays != 0), c.trim ? 1 : 0);
        if (rc == kErrNone) result->columns_in_use = static_cast<uint16_t>(i + 1);
    }
    if (rc != kErrNone) {
        RowBufferFree(result);
        return rc;
    }
    result->row_count = 1;
    *out = result;
    return kErrNone;
}

namespace {

// The operation's messages end on the cursor's statement, replacing what was there.
void HandMessagesOver(SCS *scs) {
    PgStmtRec *aux = scs_p_SetErrListMode(scs->auxStmt, 0);
    auto *owner = static_cast<PgStmtRec *>(scs->stmt);
    if (aux == nullptr || owner == nullptr || aux == owner) return;
    PgErrListClear(&owner->errors);
    PgErrListMove(&owner->errors, &aux->errors);
}

// Why a row changed nothing, by how many rows of the table hold its key now (-1: not
// known).
std::string UnchangedText(int64_t holding) {
    if (holding == 0)
        return "The row was not changed: no row of the table has its key any more (the row was "
               "deleted, or its key changed, since the cursor read it)";
    if (holding == 1) return "The row was not changed: it changed since the cursor read it";
    if (holding > 1)
        return "The row was not changed: its key matches " + std::to_string(holding) +
               " rows of the table, and a change through the cursor changes one row alone";
    return "The row was not changed: no row of the table matched its key and the values the "
           "cursor read";
}

// Runs the rows' statements on the auxiliary statement, keeps each row's messages
// naming the row, and knows whether the transaction still holds the rows run.
class RowRunner {
public:
    RowRunner(SCS *scs, const ScRowStatement &statement)
        : scs_(scs), statement_(statement), guard_(GuardOf(scs)) {
        text_ = guard_ == Guard::kSavepoint ? kSavepointSet + statement.text + kSavepointRelease
                                            : statement.text;
    }
    RowRunner(const RowRunner &) = delete;
    RowRunner &operator=(const RowRunner &) = delete;

    // Prepares the rows' statement (its messages stay on the auxiliary statement), then
    // empties the auxiliary statement's message list and lets it accumulate the rows'
    // messages.  0 or the prepare's error.
    int Prepare();
    // Runs the statement with `params` (taken over) for row `number`: 0 and the rows it
    // changed in *affected, or the row's error, its messages naming the row.
    int Run(RowBuffer *params, int32_t number, int32_t *affected);
    // Posts the record of row `number`, which ran and changed nothing, saying why: asks
    // whether the table and its columns are still the cursor's and how many rows of the
    // table hold its key `keys` (taken over; null for an add, and for a row whose key
    // could not be sent, which is not asked).  The code the row stands for: 01S03, or
    // the table's when it is no longer the cursor's (no further row then runs).  A row
    // whose statement the server refused asks the statement's check (Run).
    int ReportUnchanged(RowBuffer *keys, int32_t number);
    // A row that cannot run: its error `rc` with the driver's message, naming the row.
    void Refuse(int32_t number, int rc);
    // True once a failure took back every row run: no further row runs.
    bool TookBackAll() const { return tookBackAll_; }
    // True once the call's time ran out (the server was asked to cancel): no further
    // row runs, each would only wait out the rest of the grace the cancel has.
    bool TimedOut() const;
    // True once the call was cancelled (a cancel request was sent for the connection
    // since the call began): no further row runs.
    bool Cancelled() const { return CancelRequests(scs_) != scs_->callCancels; }
    // True once the session is lost (the server ended it, the link broke): no further
    // row can run.
    bool Lost() const;
    // Nonzero once a row found the table or its columns no longer the cursor's: the
    // code of its record.  No further row runs.
    int TableChanged() const { return tableChanged_; }
    // Posts, once, the message that tells why every row of the operation failed.
    void ReportTakenBack();
    // Posts the message that says the call was cancelled; its code.
    int ReportCancelled();

private:
    PgStmtRec *Aux() const { return ScsStmtRec(scs_->auxStmt); }
    uint32_t MessageCount() const;
    int Execute(const std::string &text, const std::vector<ParamTypeDesc> &descs,
                RowBuffer *params);
    struct Why {
        int64_t table = -1, columns = -1, holding = -1;  // -1: not known
    };
    Why Ask(const std::string &text, const std::vector<ParamTypeDesc> &descs, RowBuffer *params,
            int32_t number);
    bool ChangedTable(const Why &why, int32_t number);
    void CheckTable(int32_t number);
    void Failed(uint32_t before, int32_t number, int rc, bool withinSavepoint);
    void Undo(int32_t number);
    void KeepRowMessages(uint32_t before, int32_t number, int rc);
    bool ServerAnswered(uint32_t before) const;

    SCS *scs_;
    const ScRowStatement &statement_;
    Guard guard_;
    std::string text_;                       // the statement as each row runs it
    const std::string *prepared_ = nullptr;  // the text the auxiliary statement holds
    bool tookBackAll_ = false;
    int tableChanged_ = 0;
};

bool RowRunner::TimedOut() const {
    const PgStmtRec *aux = Aux();
    return aux != nullptr && aux->session != nullptr && (aux->session->flags & kPgTimedOut) != 0;
}

bool RowRunner::Lost() const {
    const PgStmtRec *aux = Aux();
    return aux != nullptr && aux->session != nullptr && !pg_session_connected(aux->session);
}

uint32_t RowRunner::MessageCount() const {
    const PgStmtRec *aux = Aux();
    return aux != nullptr ? PgErrListCount(&aux->errors) : 0;
}

int RowRunner::Prepare() {
    const int rc = Base()->DRV_Prepare(scs_->auxStmt, text_.c_str());
    if (rc != kErrNone) return rc;
    prepared_ = &text_;
    PgStmtRec *aux = scs_p_SetErrListMode(scs_->auxStmt, 1);
    if (aux != nullptr) PgErrListClear(&aux->errors);
    return kErrNone;
}

// Runs `text` (prepared when the auxiliary statement holds another) with `params`
// (taken over).
int RowRunner::Execute(const std::string &text, const std::vector<ParamTypeDesc> &descs,
                       RowBuffer *params) {
    const BeHandle aux = scs_->auxStmt;
    int rc = kErrNone;
    if (prepared_ != &text) {
        rc = Base()->DRV_Prepare(aux, text.c_str());
        prepared_ = rc == kErrNone ? &text : nullptr;
    }
    if (rc != kErrNone) {
        RowBufferFree(params);
        return rc;
    }
    rc = Base()->DRV_SetParams(aux, params);
    if (rc == kErrNone && scs_->needParamDescs && !descs.empty())
        rc = Base()->DRV_SetParamDescs(aux, static_cast<uint16_t>(descs.size()), descs.data());
    if (rc == kErrNone) rc = Base()->DRV_Execute(aux);
    return rc == kErrCompletedWithWarning ? kErrNone : rc;
}

int RowRunner::Run(RowBuffer *params, int32_t number, int32_t *affected) {
    *affected = 0;
    const uint32_t before = MessageCount();
    const int rc = Execute(text_, statement_.descs, params);
    if (rc == kErrNone) {
        *affected = AffectedRows(scs_->auxStmt);
        return kErrNone;
    }
    Failed(before, number, rc, guard_ == Guard::kSavepoint);
    // The server refused it, perhaps for a table dropped or columns renamed under the
    // cursor: asked, and said so, while the transaction can still answer.
    if (ServerAnswered(before) && !tookBackAll_) CheckTable(number);
    return rc;
}

// What the statement `text` says now (a why or a check of the statement), with the
// parameters `params` (taken over); what is not known stays -1 (a failure's messages
// name row `number`).
RowRunner::Why RowRunner::Ask(const std::string &text, const std::vector<ParamTypeDesc> &descs,
                              RowBuffer *params, int32_t number) {
    Why why;
    const uint32_t before = MessageCount();
    int rc = Execute(text, descs, params);
    ScRows rows;
    if (rc == kErrNone) {
        rc = ScFetchAll(Base(), scs_->auxStmt, &rows.buf);
        Base()->DRV_CloseCursor(scs_->auxStmt);
    }
    if (rc != kErrNone) {
        Failed(before, number, rc, false);
        return why;
    }
    if (!ScCellInt(&rows.buf, 0, 0, &why.table)) why.table = -1;
    if (!ScCellInt(&rows.buf, 0, 1, &why.columns)) why.columns = -1;
    if (!ScCellInt(&rows.buf, 0, 2, &why.holding)) why.holding = -1;
    return why;
}

// When `why` finds the table or its columns no longer the cursor's: posts the record
// that says so, naming row `number`, and no further row runs.
bool RowRunner::ChangedTable(const Why &why, int32_t number) {
    PgStmtRec *aux = Aux();
    if ((why.table != 0 && why.columns != 0) || aux == nullptr) return false;
    const uint32_t before = PgErrListCount(&aux->errors);
    tableChanged_ = ScChangedTablePost(scs_, &aux->errors, why.table != 0);
    KeepRowMessages(before, number, tableChanged_);
    return true;
}

void RowRunner::CheckTable(int32_t number) {
    if (!statement_.check.empty()) ChangedTable(Ask(statement_.check, {}, nullptr, number), number);
}

int RowRunner::ReportUnchanged(RowBuffer *keys, int32_t number) {
    Why why;
    if (!statement_.why.empty() && (keys != nullptr || !statement_.keyed))
        why = Ask(statement_.why, statement_.whyDescs, keys, number);
    if (ChangedTable(why, number)) return tableChanged_;
    PgStmtRec *aux = Aux();
    if (aux == nullptr) return kErrNoRowsChanged;
    const uint32_t before = PgErrListCount(&aux->errors);
    const std::string text =
        statement_.keyed ? UnchangedText(why.holding)
                         : "The row was not added: a rule or trigger of the table left it out";
    PgPostErrorText(&aux->errors, text.c_str(), kErrNoRowsChanged);
    KeepRowMessages(before, number, kErrNoRowsChanged);
    return kErrNoRowsChanged;
}

void RowRunner::Refuse(int32_t number, int rc) {
    KeepRowMessages(MessageCount(), number, rc);
}

// After a statement of row `number` failed with rc: its messages kept naming the
// row, and what the transaction still holds.  A statement the driver refused before
// it went (a value it cannot send) ran nothing.  One the server refused aborted the
// transaction: when that was the row's change within its savepoint (the SAVEPOINT
// before it completed), the transaction goes back to the savepoint and the row alone
// is taken back; otherwise every row run goes with the transaction, as when the link
// broke.
void RowRunner::Failed(uint32_t before, int32_t number, int rc, bool withinSavepoint) {
    KeepRowMessages(before, number, rc);
    if (guard_ == Guard::kNone) return;
    const PgStmtRec *aux = Aux();
    const PgSession *s = aux != nullptr ? aux->session : nullptr;
    if (s == nullptr || s->state != PgSessionState::kReady) {
        tookBackAll_ = true;
        return;
    }
    if (!ServerAnswered(before)) return;
    if (withinSavepoint && s->commandsDone == 1)
        Undo(number);
    else
        tookBackAll_ = true;
}

void RowRunner::Undo(int32_t number) {
    const uint32_t before = MessageCount();
    prepared_ = nullptr;  // the auxiliary statement holds the undo now
    const int rc = Base()->DRV_ExecDirect(scs_->auxStmt, kSavepointUndo, nullptr, 0, nullptr);
    if (rc != kErrNone) {
        KeepRowMessages(before, number, rc);
        tookBackAll_ = true;
    }
}

// Whether a message after the first `before` of the auxiliary statement is the
// server's: the server ran (or refused) the query.
bool RowRunner::ServerAnswered(uint32_t before) const {
    const PgStmtRec *aux = Aux();
    uint32_t i = 0;
    for (const PgErrorNode *node = aux != nullptr ? aux->errors.head : nullptr; node != nullptr;
         node = node->next, ++i)
        if (i >= before && !node->driver) return true;
    return false;
}

void RowRunner::KeepRowMessages(uint32_t before, int32_t number, int rc) {
    PgStmtRec *aux = Aux();
    if (aux == nullptr) return;
    // The server's messages arrive on the connection's list, where the next one
    // would replace them.
    if (aux->conn != nullptr) PgErrListMove(&aux->errors, &aux->conn->errors);
    if (PgErrListCount(&aux->errors) == before) PgPostError(&aux->errors, rc);
    uint32_t i = 0;
    for (PgErrorNode *node = aux->errors.head; node != nullptr; node = node->next, ++i)
        if (i >= before) node->row = number;
}

void RowRunner::ReportTakenBack() {
    PgStmtRec *aux = Aux();
    if (aux == nullptr) return;
    PgPostErrorText(&aux->errors,
                    "A failing row aborted the transaction: no row of the operation stays "
                    "changed",
                    kErrErrorInRow);
}

int RowRunner::ReportCancelled() {
    if (PgStmtRec *aux = Aux())
        PgPostErrorText(&aux->errors,
                        "Operation cancelled: the operation's remaining rows were not sent",
                        kErrCancelled);
    return kErrCancelled;
}

// Runs one row; *result says what became of it.  0, or kErrMemory (the operation
// ends).
int RunRow(SCS *scs, RowRunner &runner, const ScRow &row, ScRowResult *result) {
    RowBuffer *params = nullptr;
    int rc = row.refusal != kErrNone ? row.refusal : ScParamRow(scs, row.cells, &params);
    if (rc != kErrNone) {
        runner.Refuse(row.number, rc);
    } else {
        int32_t affected = 0;
        rc = runner.Run(params, row.number, &affected);
        if (rc == kErrNone && affected > 0) {
            *result = {ScRowOutcome::kChanged, kErrNone};
            return kErrNone;
        }
        if (rc == kErrNone) {
            RowBuffer *keys = nullptr;
            if (!row.keyCells.empty() && ScParamRow(scs, row.keyCells, &keys) != kErrNone)
                keys = nullptr;
            const int code = runner.ReportUnchanged(keys, row.number);
            *result = {code == kErrNoRowsChanged ? ScRowOutcome::kUnchanged : ScRowOutcome::kFailed,
                       code};
            return kErrNone;
        }
    }
    *result = {ScRowOutcome::kFailed, rc};
    return rc == kErrMemory ? rc : kErrNone;
}

}  // namespace

int ScRowsRun(SCS *scs, const ScRowStatement &statement, const std::vector<ScRow> &rows,
              std::vector<ScRowResult> *results) {
    results->assign(rows.size(), ScRowResult{});
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].leftOut) (*results)[i].outcome = ScRowOutcome::kLeftOut;
    RowRunner runner(scs, statement);
    int rc = runner.Prepare();
    // A row stops the ones after it when it took the transaction's rows back or found
    // the table changed, and so does the end of the call's time or its cancel.
    bool ended = false;
    for (size_t i = 0; rc == kErrNone && i < rows.size() && !runner.TookBackAll() &&
                       runner.TableChanged() == 0;
         ++i) {
        if (rows[i].leftOut) continue;
        if ((ended = runner.TimedOut() || runner.Cancelled() || runner.Lost())) break;
        rc = RunRow(scs, runner, rows[i], &(*results)[i]);
    }
    if (runner.TookBackAll()) {
        for (ScRowResult &r : *results)
            if (r.outcome == ScRowOutcome::kChanged) r.outcome = ScRowOutcome::kTakenBack;
        // A lost session took the transaction: the lost link says why.
        if (!runner.Lost()) runner.ReportTakenBack();
    }
    // The call ends where it stands: cancelled, out of time or with its session lost,
    // it fails as a whole, its rows telling what became of each.
    int ending = kErrNone;
    if (rc == kErrNone && runner.Lost())
        ending = kErrCommLink;
    else if (rc == kErrNone && (ended || runner.TimedOut() || runner.Cancelled()))
        ending = runner.TimedOut() ? kErrTimeout : runner.ReportCancelled();
    HandMessagesOver(scs);
    if (rc != kErrNone) return rc;
    return runner.TableChanged() != kErrNone ? runner.TableChanged() : ending;
}

int32_t ScRowsChanged(const std::vector<ScRowResult> &results) {
    int32_t n = 0;
    for (const ScRowResult &r : results) n += r.outcome == ScRowOutcome::kChanged ? 1 : 0;
    return n;
}

int ScRowsOutcomeCode(const std::vector<ScRowResult> &results) {
    size_t attempted = 0;
    int first = kErrNone;  // the code of the first row that did not change
    for (const ScRowResult &r : results) {
        if (r.outcome == ScRowOutcome::kLeftOut) continue;
        ++attempted;
        if (r.outcome != ScRowOutcome::kChanged && first == kErrNone)
            first = r.code != kErrNone ? r.code : kErrGeneral;
    }
    if (first == kErrNone) return kErrNone;
    return attempted == 1 ? first : kErrErrorInRow;
}

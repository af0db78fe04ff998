// One change statement run row after row on a cursor's first auxiliary statement
// (see sc_row_run.h).
//
// In manual-commit mode the rows run inside the connection's transaction, and
// PostgreSQL aborts a transaction at its first failing statement: every statement
// after it fails, and the commit rolls back the rows the operation reported changed.
// So each row runs within a savepoint of its own: a row that fails is rolled back to
// its savepoint, alone, and the transaction and the other rows stay as reported.  A
// server without savepoints (before 8.0), or a block the application opened itself
// in autocommit mode (there the driver never sets savepoints), cannot be kept: its
// first failing row ends the operation, and every row of it is reported failed.
#include "scrs/sc_row_run.h"

#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_records.h"
#include "scrs/sc_layer.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

constexpr int32_t kPgVersionSavepoints = 8000000;

// The savepoint each row runs within; released after the row, so one name serves.
constexpr char kSavepointSet[] = "SAVEPOINT quorvan_row";
constexpr char kSavepointRollback[] = "ROLLBACK TO SAVEPOINT quorvan_row";
constexpr char kSavepointRelease[] = "RELEASE SAVEPOINT quorvan_row";

const BackendOps *Base() { return ScsBase(); }

int32_t AffectedRows(BeHandle stmt) {
    int32_t n = 0;
    uint16_t len = 0;
    if (Base()->DRV_GetInfo(stmt, kPropRowCount, &n, sizeof n, &len) != kErrNone) return 0;
    return n < 0 ? 0 : n;
}

}  // namespace

ScRowGuard ScRowGuardOf(const SCS *scs) {
    const PgStmtRec *aux = ScsStmtRec(scs->auxStmt);
    const PgConnRec *conn = aux != nullptr ? aux->conn : nullptr;
    if (conn == nullptr || conn->noTransactions) return ScRowGuard::kNone;
    if (conn->autocommit)
        return (conn->session.flags & kPgInBlock) != 0 ? ScRowGuard::kWhole : ScRowGuard::kNone;
    return conn->serverVersion >= kPgVersionSavepoints ? ScRowGuard::kSavepoint : ScRowGuard::kWhole;
}

ScRowRunner::ScRowRunner(SCS *scs, const std::string &text, const std::vector<ParamTypeDesc> &descs)
    : scs_(scs), text_(text), descs_(descs), guard_(ScRowGuardOf(scs)) {}

int ScRowRunner::Prepare() {
    const int rc = Base()->DRV_Prepare(scs_->auxStmt, text_.c_str());
    prepared_ = rc == kErrNone;
    if (rc != kErrNone) return rc;
    // From here the rows' messages accumulate, each naming its row.
    PgStmtRec *aux = scs_p_SetErrListMode(scs_->auxStmt, 1);
    if (aux != nullptr) PgErrListClear(&aux->errors);
    return kErrNone;
}

int ScRowRunner::Command(const char *text, int32_t number) {
    const PgStmtRec *aux = ScsStmtRec(scs_->auxStmt);
    const uint32_t before = aux != nullptr ? PgErrListCount(&aux->errors) : 0;
    prepared_ = false;  // the auxiliary statement holds the command now
    const int rc = Base()->DRV_ExecDirect(scs_->auxStmt, text, nullptr, 0, nullptr);
    if (rc != kErrNone) {
        KeepRowMessages(before, number, rc);
        tookBackAll_ = true;
    }
    return rc;
}

int ScRowRunner::Run(RowBuffer *params, int32_t number, int32_t *affected) {
    *affected = 0;
    const BeHandle aux = scs_->auxStmt;
    if (guard_ == ScRowGuard::kSavepoint && Command(kSavepointSet, number) != kErrNone) {
        RowBufferFree(params);
        return kErrGeneral;
    }
    const PgStmtRec *rec = ScsStmtRec(aux);
    const uint32_t before = rec != nullptr ? PgErrListCount(&rec->errors) : 0;
    int rc = prepared_ ? kErrNone : Base()->DRV_Prepare(aux, text_.c_str());
    prepared_ = rc == kErrNone;
    if (rc == kErrNone) rc = Base()->DRV_SetParams(aux, params);
    else RowBufferFree(params);
    if (rc == kErrNone && scs_->needParamDescs && !descs_.empty())
        rc = Base()->DRV_SetParamDescs(aux, static_cast<uint16_t>(descs_.size()), descs_.data());
    if (rc == kErrNone) rc = Base()->DRV_Execute(aux);
    if (rc == kErrCompletedWithWarning) rc = kErrNone;
    if (rc == kErrNone) {
        *affected = AffectedRows(aux);
        if (guard_ == ScRowGuard::kSavepoint && Command(kSavepointRelease, number) != kErrNone)
            return kErrGeneral;
        return kErrNone;
    }
    KeepRowMessages(before, number, rc);
    if (guard_ == ScRowGuard::kWhole) tookBackAll_ = true;
    if (guard_ == ScRowGuard::kSavepoint && Command(kSavepointRollback, number) == kErrNone)
        Command(kSavepointRelease, number);
    return rc;
}

int ScRowRunner::Refuse(int32_t number, int rc) {
    const PgStmtRec *aux = ScsStmtRec(scs_->auxStmt);
    KeepRowMessages(aux != nullptr ? PgErrListCount(&aux->errors) : 0, number, rc);
    return rc;
}

void ScRowRunner::KeepRowMessages(uint32_t before, int32_t number, int rc) {
    PgStmtRec *aux = ScsStmtRec(scs_->auxStmt);
    if (aux == nullptr) return;
    // The server's messages arrive on the connection's list, where the next one
    // would replace them.
    if (aux->conn != nullptr) PgErrListMove(&aux->errors, &aux->conn->errors);
    if (PgErrListCount(&aux->errors) == before) PgPostError(&aux->errors, rc);
    uint32_t i = 0;
    for (PgErrorNode *node = aux->errors.head; node != nullptr; node = node->next, ++i)
        if (i >= before) node->row = number;
}

void ScRowRunner::ReportTakenBack() {
    PgStmtRec *aux = ScsStmtRec(scs_->auxStmt);
    if (aux == nullptr) return;
    PgPostErrorText(&aux->errors,
                    "A failing row aborted the transaction: no row of the operation stays "
                    "changed",
                    kErrErrorInRow);
}

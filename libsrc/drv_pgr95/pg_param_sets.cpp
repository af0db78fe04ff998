// Kept results of parameter sets (see pg_param_sets.h).
#include "drv_pgr95/pg_param_sets.h"

#include <deque>
#include <utility>

#include "drv_pgr95/pg_kept_rows.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "util/error_code.h"

struct PgParamSets {
    std::deque<PgKeptRows> results;  // one a set not current yet, in set order
    int64_t changed = 0;             // rows the sets' INSERTs, UPDATEs and DELETEs changed
};

int PgParamSetKeep(PgStmtRec *stmt) {
    PgSession *s = stmt->session;
    if (stmt->paramSets == nullptr) stmt->paramSets = new PgParamSets;
    PgParamSets &sets = *stmt->paramSets;
    PgKeptRows kept;
    // Every set's rows share one bound of memory and one file.
    if (!sets.results.empty()) kept.ShareWith(sets.results.back());
    int rc = kErrNone;
    // The rows of the set's first result, unless it ended without any (the rows
    // waiting then are a later statement's); past the row limit they are not kept.
    const uint32_t limit = stmt->maxRows > 0 ? static_cast<uint32_t>(stmt->maxRows) : UINT32_MAX;
    if (!(stmt->flags & kPgStmtNoMoreRows)) {
        while (kept.Left() < limit && !(s->flags & kPgCommandDone)) {
            const int r = kept.Keep(s);
            if (r == kPgRowNone) break;
            if (r == kPgRowFailed) {
                rc = kErrSyntax;
                break;
            }
        }
    }
    // What the set's text does after that result is run too, and must succeed.  Rows
    // that could not be kept leave the rest of the answer to read off.
    if (rc != kErrNone) {
        pg_drain_rows(s);
        return rc;
    }
    if (pg_drain_rows(s) != 0 || pg_report_deferred_error(s) || !kept.SetAside(s)) return kErrSyntax;
    stmt->flags &= static_cast<uint16_t>(~(kPgStmtRowsOnWire | kPgStmtNoMoreRows));
    sets.changed += s->dmlRows;
    stmt->rowCount = static_cast<int32_t>(sets.changed);
    sets.results.push_back(std::move(kept));
    return kErrNone;
}

void PgParamSetsStart(PgStmtRec *stmt) {
    // The sets' rows are all off the session: the current result has none left there.
    stmt->flags |= kPgStmtNoMoreRows;
    PgParamSetNext(stmt);
}

bool PgParamSetsKept(const PgStmtRec *stmt) { return stmt->paramSets != nullptr; }

bool PgParamSetsLeft(const PgStmtRec *stmt) {
    return stmt->paramSets != nullptr && !stmt->paramSets->results.empty();
}

int PgParamSetNext(PgStmtRec *stmt) {
    stmt->kept.Clear();
    if (!PgParamSetsLeft(stmt)) return kErrNoMoreResults;
    std::deque<PgKeptRows> &results = stmt->paramSets->results;
    stmt->kept = std::move(results.front());
    results.pop_front();
    stmt->rowsFetched = 0;
    return kErrNone;
}

void PgParamSetsFree(PgStmtRec *stmt) {
    delete stmt->paramSets;
    stmt->paramSets = nullptr;
}

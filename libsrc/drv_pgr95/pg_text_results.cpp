// Results of a text of several statements (see pg_text_results.h).
#include "drv_pgr95/pg_text_results.h"

#include <deque>
#include <new>
#include <utility>

#include "drv_pgr95/pg_kept_rows.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_session.h"
#include "util/column_desc.h"
#include "util/error_code.h"

namespace {

struct TextResult {
    ColumnDesc *columns = nullptr;  // owned
    uint16_t columnCount = 0;
    int64_t count = -1;             // rows the result's statements changed; -1 none
    PgKeptRows kept;

    TextResult() = default;
    TextResult(TextResult &&o) noexcept
        : columns(std::exchange(o.columns, nullptr)),
          columnCount(std::exchange(o.columnCount, 0)),
          count(o.count),
          kept(std::move(o.kept)) {}
    TextResult &operator=(TextResult &&) = delete;
    ~TextResult() { ColumnDescsFree(columns, columnCount); }
};

bool gKeepFails = false;  // TEST_PgTextKeepFails

}  // namespace

struct PgTextResults {
    std::deque<TextResult> read;     // of the query being read, in its order
    std::deque<TextResult> results;  // ordered with the counts; not current yet
    bool started = false;            // handed out (PgTextResultsStart)
};

bool PgTextResultKeep(PgStmtRec *stmt) {
    if (stmt->textResults == nullptr) stmt->textResults = new PgTextResults;
    if (gKeepFails && !(stmt->textResults->read.empty() && stmt->textResults->results.empty()))
        throw std::bad_alloc();
    TextResult r;
    r.columns = std::exchange(stmt->results, nullptr);
    r.columnCount = std::exchange(stmt->resultCount, 0);
    stmt->columnsDescribed = 0;
    r.kept = std::move(stmt->kept);
    stmt->kept.Clear();
    stmt->textResults->read.push_back(std::move(r));
    PgKeptRows &kept = stmt->textResults->read.back().kept;
    stmt->kept.ShareWith(kept);
    return kept.SetAside(stmt->session);
}

void PgTextResultsOrder(PgStmtRec *stmt) {
    if (stmt->textResults == nullptr) return;
    std::deque<TextResult> &read = stmt->textResults->read;
    std::deque<TextResult> &ordered = stmt->textResults->results;
    const PgSession *s = stmt->session;
    // The results of rows the text holds; the result where the execution stopped is one
    // of them only when the text began with one (it is kept above in any case).
    size_t rowResults = 0;
    for (int32_t i = 0; i < s->completionCount; ++i)
        if (s->completions[i].kind & PgCompletion::kRows) ++rowResults;
    while (read.size() > rowResults) read.pop_front();
    int64_t changed = 0;
    bool changes = false;
    auto endRun = [&] {
        if (!changes) return;
        TextResult counted;
        counted.count = changed;
        ordered.push_back(std::move(counted));
        changed = 0;
        changes = false;
    };
    for (int32_t i = 0; i < s->completionCount; ++i) {
        const PgCompletion &c = s->completions[i];
        if (c.kind & PgCompletion::kRows) {
            endRun();
            if (read.empty()) continue;
            ordered.push_back(std::move(read.front()));
            read.pop_front();
            ordered.back().count = (c.kind & PgCompletion::kChange) ? c.rows : -1;
        } else if (c.kind & PgCompletion::kChange) {
            changes = true;
            changed += c.rows;
        }
    }
    endRun();
    read.clear();
}

void PgTextResultsStart(PgStmtRec *stmt) {
    if (stmt->textResults == nullptr) return;
    if (stmt->textResults->results.empty()) {
        // Neither results of rows nor changes (SET, CREATE ...): the execution as it was.
        PgTextResultsFree(stmt);
        return;
    }
    stmt->textResults->started = true;
    PgTextResultNext(stmt);
}

bool PgTextResultsKept(const PgStmtRec *stmt) {
    return stmt->textResults != nullptr && stmt->textResults->started;
}

bool PgTextResultsLeft(const PgStmtRec *stmt) {
    return PgTextResultsKept(stmt) && !stmt->textResults->results.empty();
}

int PgTextResultNext(PgStmtRec *stmt) {
    stmt->kept.Clear();
    if (!PgTextResultsLeft(stmt)) return kErrNoMoreResults;
    std::deque<TextResult> &results = stmt->textResults->results;
    TextResult &r = results.front();
    ColumnDescsFree(stmt->results, stmt->resultCount);
    stmt->results = std::exchange(r.columns, nullptr);
    stmt->resultCount = std::exchange(r.columnCount, 0);
    stmt->columnsDescribed = 1;
    stmt->kept = std::move(r.kept);
    stmt->rowsFetched = 0;
    stmt->rowCount = r.count < 0 ? 0 : static_cast<int32_t>(r.count);
    stmt->resultCounted = r.count < 0 ? -1 : 1;
    // Every row of the text is off the session.
    stmt->flags |= kPgStmtNoMoreRows;
    results.pop_front();
    return kErrNone;
}

void TEST_PgTextKeepFails(bool fail) { gKeepFails = fail; }

void PgTextResultsFree(PgStmtRec *stmt) {
    delete stmt->textResults;
    stmt->textResults = nullptr;
}

// One change statement run row after row on a cursor's first auxiliary statement
// (sc_row_run.cpp): each row with its own parameters, within the rules of the
// transaction it runs in, each failing row's messages kept naming the row.  The row
// changes of sc_change.cpp run their rows through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drv_pgr95/backend_iface.h"
#include "scrs/scs.h"

struct RowBuffer;

// How the rows of one operation stand to the transaction they run in.
enum class ScRowGuard : uint8_t {
    kNone,       // each row's statement is a transaction of its own (autocommit)
    kSavepoint,  // manual commit: each row runs within a savepoint of its own, released
                 // after it, so that a failing row takes back itself alone and the
                 // transaction goes on
    kWhole,      // a transaction without savepoints (a server before 8.0, or a block
                 // the application opened in autocommit mode): a failing row aborts it,
                 // and the rows run before it are taken back with it
};

// The guard the rows of the cursor's operations run under now.
ScRowGuard ScRowGuardOf(const SCS *scs);

// Runs the statement `text` with parameter descriptions `descs` once per row.
// REQUIRES: the auxiliary statement is allocated; the runner lives within one
// operation.
class ScRowRunner {
public:
    ScRowRunner(SCS *scs, const std::string &text, const std::vector<ParamTypeDesc> &descs);
    ScRowRunner(const ScRowRunner &) = delete;
    ScRowRunner &operator=(const ScRowRunner &) = delete;

    // Prepares the statement once for the rows (its messages stay on the auxiliary
    // statement), then empties the auxiliary statement's message list and lets it
    // accumulate the rows' messages.  0 or the prepare's error: the operation ends.
    int Prepare();

    // Runs the statement with `params` (taken over) for the row numbered `number`
    // (1-based, the number its messages carry).  *affected gets the rows it changed.
    // 0, or the row's error, whose messages (the back-end's, or the driver's own for
    // the code when none came) stay on the auxiliary statement naming the row.  After
    // an error, TookBackAll tells whether the rows run before went with it.
    int Run(RowBuffer *params, int32_t number, int32_t *affected);

    // A row that cannot be run (its parameters could not be made): `rc` with the
    // driver's message for it, naming the row.  Returns rc.
    int Refuse(int32_t number, int rc);

    // True once a failure took back every row the runner ran (ScRowGuard::kWhole, or
    // a savepoint that could not be set, rolled back to or released): no further row
    // should run, and every row of the operation is to be reported failed.
    bool TookBackAll() const { return tookBackAll_; }

    // Posts, once, the message that tells why every row of the operation failed.
    void ReportTakenBack();

private:
    int Command(const char *text, int32_t number);
    void KeepRowMessages(uint32_t before, int32_t number, int rc);

    SCS *scs_;
    const std::string &text_;
    const std::vector<ParamTypeDesc> &descs_;
    ScRowGuard guard_;
    bool prepared_ = false;
    bool tookBackAll_ = false;
};

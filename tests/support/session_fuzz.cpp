// A hostile server for the back-end's session and the rules it must keep (see
// session_fuzz.h).
#include "support/session_fuzz.h"

#include <cstring>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/conn_records.h"
#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_stmt.h"
#include "support/fake_pg_server.h"
#include "util/error_code.h"
#include "util/msg_list.h"
#include "util/row_buffer.h"

namespace sessionfuzz {

namespace {

// Reads protocol 2.0 messages out of a byte string; each getter fails at the end.
struct Bytes {
    const std::string &b;
    size_t i = 0;
    bool Skip(size_t n) {
        if (b.size() - i < n) return false;
        i += n;
        return true;
    }
    bool Int(int bytes, int64_t *v) {
        if (b.size() - i < static_cast<size_t>(bytes)) return false;
        uint32_t u = 0;
        for (int k = 0; k < bytes; ++k) u = (u << 8) | static_cast<unsigned char>(b[i + k]);
        *v = bytes == 2 ? int64_t{static_cast<int16_t>(u)} : int64_t{static_cast<int32_t>(u)};
        i += static_cast<size_t>(bytes);
        return true;
    }
    bool Text() {
        size_t nul = b.find('\0', i);
        if (nul == std::string::npos) return false;
        i = nul + 1;
        return true;
    }
    // The lines of a COPY's data up to its end line "\.".
    bool CopyLines() {
        for (;;) {
            size_t nl = b.find('\n', i);
            if (nl == std::string::npos) return false;
            bool end = nl - i == 2 && b.compare(i, 2, "\\.") == 0;
            i = nl + 1;
            if (end) return true;
        }
    }
};

// A message that may come between answers; false when it is incomplete.  *fatal: it
// is an error whose severity ends the session, FATAL or PANIC.
bool IdleMessage(Bytes &in, char type, bool *fatal) {
    int64_t v;
    const size_t text = in.i + (type == 'A' ? 4 : 0);
    if (!(type == 'A' ? in.Int(4, &v) && in.Text() : in.Text())) return false;
    *fatal = type == 'E' && (in.b.compare(text, 6, "FATAL:") == 0 || in.b.compare(text, 6, "PANIC:") == 0);
    return true;
}

// One data row of `columns` columns; false when it is incomplete or malformed.
bool Row(Bytes &in, int64_t columns, bool binary, bool *malformed) {
    size_t bitmap = static_cast<size_t>((columns + 7) / 8);
    size_t at = in.i;
    if (!in.Skip(bitmap)) return false;
    for (int64_t k = 0; k < columns; ++k) {
        if ((static_cast<unsigned char>(in.b[at + k / 8]) & (0x80u >> (k % 8))) == 0) continue;
        int64_t len;
        if (!in.Int(4, &len)) return false;
        if (!binary) len -= 4;
        if (len < 0) {
            *malformed = true;
            return false;
        }
        if (!in.Skip(static_cast<size_t>(len))) return false;
    }
    return true;
}

}  // namespace

AnswerShape ReadAnswer(const std::string &answer) {
    AnswerShape shape;
    Bytes in{answer};
    int64_t columns = -1;  // of the current row description; -1 none yet
    bool outcome = false;
    int64_t v;
    for (;;) {
        if (in.i >= answer.size()) return shape;  // cut before its end
        const char type = answer[in.i++];
        bool ok = true;
        switch (type) {
        case 'A': ok = in.Int(4, &v) && in.Text(); break;
        case 'N':
        case 'P': ok = in.Text(); break;
        case 'C':
        case 'I': ok = in.Text(); outcome = true; break;
        case 'E': ok = in.Text(); outcome = shape.failed = true; break;
        case 'K': ok = in.Int(4, &v) && in.Int(4, &v); break;
        case 'G': shape.failed = true; break;
        case 'H': ok = in.CopyLines(); shape.failed = true; break;
        case 'T':
            ok = in.Int(2, &columns) && columns >= 0;
            for (int64_t k = 0; ok && k < columns; ++k) {
                int64_t oid = 25;
                ok = in.Text() && in.Int(4, &oid) && in.Int(2, &v) && in.Int(4, &v);
                if (oid != 25) shape.textOnly = false;
            }
            break;
        case 'D':
        case 'B': {
            bool malformed = false;
            ok = columns >= 0 && Row(in, columns, type == 'B', &malformed);
            ++shape.rows;
            break;
        }
        case 'Z':
            if (!outcome) return shape;
            shape.wellFormed = true;
            while (in.i < answer.size() && !shape.fatalAfter) {
                const char next = answer[in.i++];
                if (next != 'A' && next != 'N' && next != 'E') {
                    shape.strayAfter = true;
                    break;
                }
                if (!IdleMessage(in, next, &shape.fatalAfter)) break;  // left for the next answer
            }
            return shape;
        default: return shape;
        }
        if (!ok) return shape;
    }
}

namespace {

struct Run {
    const BackendOps *ops;
    BeHandle c;
    PgConnRec *conn;
    BeHandle st = 0;
    PgStmtRec *stmt = nullptr;
    uint16_t block;
    bool allOk = true;
    int rows = 0;
    std::string why;

    // Rule 1 after a call of the statement.
    bool InStep(const char *after) {
        const PgSession &s = conn->session;
        const bool owned = (s.state == PgSessionState::kRowWaiting ||
                            s.state == PgSessionState::kResultEnded) &&
                           (conn->txnFlags & kPgTxnResultPending) &&
                           conn->pendingStmt == stmt;
        if (pg_session_connected(&s) && s.state != PgSessionState::kReady && !owned) {
            why = std::string("the session is left half-read after ") + after;
            return false;
        }
        return true;
    }
    // Fetches the current result to its end.  False on a broken rule.
    bool FetchResult() {
        for (int guard = 0; guard < 1000000; ++guard) {
            RowBuffer rb{};
            int rc = ops->DRV_Fetch(st, block, &rb);
            int got = rc == kErrNone ? rb.row_count : 0;
            RowBufferClear(&rb);
            if (!InStep("a fetch")) return false;
            if (rc != kErrNone) {
                allOk = false;
                return true;
            }
            rows += got;
            if (got == 0) return true;
        }
        why = "a result that never ends";
        return false;
    }
    // The plan after a successful execution.  False on a broken rule.
    bool FollowPlan(uint8_t plan) {
        switch (plan & kPlanMask) {
        case kFetchFirstResult: return FetchResult();
        case kFetchEveryResult:
            if (!FetchResult()) return false;
            for (int guard = 0; guard < 100000; ++guard) {
                int rc = ops->DRV_MoreResults(st);
                if (!InStep("moving to the next result")) return false;
                if (rc == kErrNoMoreResults) return true;
                if (rc != kErrNone) {
                    allOk = false;
                    return true;
                }
                if (!FetchResult()) return false;
            }
            why = "results that never end";
            return false;
        case kCloseCursor:
            ops->DRV_CloseCursor(st);
            return InStep("closing the cursor");
        default: return true;
        }
    }
};

// Takes the connection's messages: their texts, one a line.
std::string TakeConnMessages(const BackendOps *ops, BeHandle c) {
    MessageList ml{};
    std::string texts;
    if (ops->DRV_GetErrors(c, &ml) == 0)
        for (uint32_t i = 0; i < ml.count; ++i)
            if (ml.texts[i] != nullptr) texts += std::string(ml.texts[i]) + "\n";
    MessageListFree(&ml);
    return texts;
}

std::string Drive(const BackendOps *ops, BeHandle c, uint8_t plan, const AnswerShape &shape) {
    Run run{ops, c, PgConnFind(c), 0, nullptr, 7, true, 0, {}};
    run.block = (plan & kSingleRows) ? 1 : 7;
    if (ops->DRV_AllocStmt(c, &run.st) != kErrNone) return "harness: no statement";
    run.stmt = PgStmtFind(run.st);
    // The answer is the fake server's last: the settings a SET tag in it may change are
    // not read back (that would be a second query).
    run.conn->session.flags |= kPgSettingsHeld;
    int rc = ops->DRV_ExecDirect(run.st, "select fuzz", nullptr, 0, nullptr);
    run.allOk = rc == kErrNone;
    bool inStep = run.InStep("the execution") && (!run.allOk || run.FollowPlan(plan));
    ops->DRV_FreeStmt(run.st);
    if (!inStep) return run.why;
    const PgSession &s = run.conn->session;
    const bool connected = pg_session_connected(&s);
    if (connected &&
        (s.state != PgSessionState::kReady || (run.conn->txnFlags & kPgTxnResultPending)))
        return "the statement was freed with its answer still on the session";

    // Rule 2, rule 5 and rule 3.
    if (!shape.wellFormed && run.allOk && connected)
        return "a malformed answer was taken as a success";
    if (shape.wellFormed && shape.failed && run.allOk && (plan & kPlanMask) == kFetchEveryResult)
        return "an answer with an error was served as a success";
    if (shape.wellFormed && !shape.failed && shape.textOnly) {
        if (!run.allOk || !connected) return "a well-formed answer failed";
        if ((plan & kPlanMask) == kFetchEveryResult && run.rows != shape.rows)
            return "rows were lost or made up: " + std::to_string(run.rows) + " fetched of " +
                   std::to_string(shape.rows);
    }
    if (!connected) return "";

    // Rule 4: the server hung up after its answer, so the next query fails; how it
    // fails says whether what came after the answer was taken.
    TakeConnMessages(ops, c);  // drop what the first statement left
    BeHandle st2 = 0;
    if (ops->DRV_AllocStmt(c, &st2) != kErrNone) return "harness: no second statement";
    rc = ops->DRV_ExecDirect(st2, "select next", nullptr, 0, nullptr);
    ops->DRV_FreeStmt(st2);
    if (rc == kErrNone) return "a second query was answered by bytes of the first answer";
    const std::string messages = TakeConnMessages(ops, c);
    const bool protocolFailure = messages.find("protocol failure") != std::string::npos;
    if (shape.fatalAfter) {
        // The session ended there, whatever came after the error: a lost link.
        if (protocolFailure || messages.find("Communication link failure") == std::string::npos)
            return "a FATAL or PANIC error after an answer's ready-for-query did not end the session";
        return "";
    }
    if (shape.strayAfter && !protocolFailure)
        return "bytes after the answer's ready-for-query were taken as the next answer";
    if (!shape.strayAfter && protocolFailure)
        return "notices, notifications or errors after an answer broke the session";
    return "";
}

}  // namespace

std::string Play(const uint8_t *data, size_t size) {
    if (size == 0) return "";
    const uint8_t plan = data[0];
    const std::string answer(reinterpret_cast<const char *>(data + 1), size - 1);
    const AnswerShape shape = ReadAnswer(answer);

    PgBackendSetReady(true);
    BackendIface iface{};
    if (PgBackendInit(&iface) != kErrNone) return "harness: no back-end";
    const BackendOps *ops = iface.ops;
    BeHandle env = 0;
    if (ops->DRV_AllocEnv(nullptr, &env) != kErrNone) return "harness: no environment";

    fakepg::Server srv;
    fakepg::PlayConnect(srv);
    srv.ReadMessage().Send(answer).Close();
    srv.Start();
    const std::string dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
    ConnectInfo ci{};
    ci.options = "";
    ci.database = "";
    ci.dataSource = "Default";
    ci.dbOptions = dbOptions.c_str();
    ci.user = "u";
    ci.password = "";
    BeHandle c = 0;
    std::string why = ops->DRV_Connect(env, &ci, &c) == kErrNone ? Drive(ops, c, plan, shape)
                                                                 : "harness: the connect failed";
    if (c != 0) ops->DRV_Disconnect(c);
    ops->DRV_FreeEnv(env);
    srv.Finish();
    return why;
}

}  // namespace sessionfuzz

// The message loop of the protocol client (see pg_messages.h).
#include "drv_pgr95/pg_messages.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "drv_pgr95/pg_auth.h"
#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_rowdesc.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "util/log.h"
#include "util/text_conv.h"

namespace {

// Outcome of reading one message.
enum MsgResult {
    kMsgGoOn,      // consumed; read the next one
    kMsgStop,      // consumed; the loop stops here
    kMsgNeedMore,  // not all of it is in the buffer yet
    kMsgFailed,    // reported; the loop gives 1 now
};

// Message texts (errors, notices) are kept up to the length of a message node.
constexpr size_t kMessageTextMax = 2047;

uint32_t ParseUint32(const char *p, const char *end, const char **next) {
    uint32_t v = 0;
    auto r = std::from_chars(p, end, v);
    *next = r.ptr;
    return r.ec == std::errc() ? v : 0;
}

// An error message (its text as the server sent it, the severity first) whose severity
// ends the session: FATAL or PANIC, after which the server closes the connection.
bool EndsSession(const std::string &msg) { return msg.starts_with("FATAL:") || msg.starts_with("PANIC:"); }

// The kPgBlock* bits of statement `n` (0-based) of the query sent.
uint8_t BlockActsOf(const PgSession *s, int32_t n) {
    const PgBlockStatement *first = s->blockStatements;
    if (first == nullptr) return 0;
    const PgBlockStatement *last = first + s->blockStatementCount;
    const PgBlockStatement *at = std::lower_bound(
        first, last, n, [](const PgBlockStatement &b, int32_t k) { return b.statement < k; });
    return at != last && at->statement == n ? at->acts : 0;
}

// Command complete: "INSERT <oid> <rows>", "DELETE <rows>", "UPDATE <rows>"; and
// "ROLLBACK", which marks the session (kPgRolledBack) when its statement asked for a
// commit (COMMIT or END, AND CHAIN too, PREPARE TRANSACTION: kPgBlockEndsRefused): the
// server rolled back a block an error had aborted.  The tags of
// statements that may change a setting mark it for the settings' read-back, and those
// that drop every prepared statement move PgSession::preparedEpoch on.  Returns what
// the statement did to the work before it (PgCompletion::kCommitted ... kRolledBackKept),
// with kCommitRolledBack for such a ROLLBACK.
uint8_t ReadCommandTag(PgSession *s, const char *tag, size_t len) {
    const char *end = tag + len;
    const char *next = nullptr;
    const std::string_view word(tag, len);
    const uint8_t acts = BlockActsOf(s, s->commandsDone);
    const bool keeps = (acts & kPgBlockKept) != 0;
    if (word == "BEGIN" || word == "START TRANSACTION") {
        s->flags |= kPgInBlock;
    } else if (word == "COMMIT" || word == "ROLLBACK" || word == "PREPARE TRANSACTION") {
        s->flags = keeps ? (s->flags | kPgInBlock) : (s->flags & ~kPgInBlock);
        if (s->flags & kPgSettingsInBlock) s->flags |= kPgSettingsReverted;
    } else if (word == "SET" || word == "RESET" || word == "DISCARD ALL") {
        s->flags |= kPgSettingsChanged;
    }
    if (word == "DISCARD ALL" || word == "DEALLOCATE ALL") ++s->preparedEpoch;
    const bool commitRolledBack = word == "ROLLBACK" && (acts & kPgBlockEndsRefused);
    uint8_t ended = 0;
    if (word == "COMMIT")
        ended = PgCompletion::kCommitted;
    else if (word == "PREPARE TRANSACTION")
        ended = PgCompletion::kPrepared;
    else if (word == "ROLLBACK")
        ended = commitRolledBack ? PgCompletion::kRolledBack | PgCompletion::kCommitRolledBack
                : keeps          ? PgCompletion::kRolledBackKept
                                 : PgCompletion::kRolledBack;
    if (commitRolledBack) {
        s->flags |= kPgRolledBack;
    } else if (len > 7 && memcmp(tag, "INSERT ", 7) == 0) {
        s->lastOid = ParseUint32(tag + 7, end, &next);
        if (next < end && *next == ' ')
            s->rowCount = static_cast<int32_t>(ParseUint32(next + 1, end, &next));
        s->dmlRows += s->rowCount;
        ++s->changeCommands;
    } else if (len > 7 && (memcmp(tag, "DELETE ", 7) == 0 || memcmp(tag, "UPDATE ", 7) == 0)) {
        s->rowCount = static_cast<int32_t>(ParseUint32(tag + 7, end, &next));
        s->dmlRows += s->rowCount;
        ++s->changeCommands;
    }
    return ended;
}

// COPY over protocol 2.0 has no place in an ODBC statement.  Copy-in ('G') is ended at
// once with the end-of-data line, so the server completes it with no rows; copy-out
// ('H') lines are read and dropped up to the end-of-data line.  Either way the
// statement fails with an error and the session stays in step.  In start-up no query
// runs, so a COPY there is out of step.
MsgResult ReadCopyOut(PgSession *s) {
    // Entry: kCopyOut, left at the end-of-data line.
    for (;;) {
        const char *line = s->in.data + s->in.cursor;
        const void *nl = memchr(line, '\n', s->in.end - s->in.cursor);
        if (nl == nullptr) return kMsgNeedMore;
        size_t n = static_cast<size_t>(static_cast<const char *>(nl) - line);
        s->in.cursor += n + 1;
        io_consume(&s->in);  // a line at a time: a long copy never fills the buffer
        if (n == 2 && line[0] == '\\' && line[1] == '.') {
            pg_session_copy_done(s);
            return kMsgGoOn;
        }
    }
}

MsgResult ReportCopy(PgSession *s) {
    s->flags |= kPgErrorSeen;
    pg_report_error(s, "COPY to or from the client is not supported by this driver");
    return kMsgGoOn;
}

// A message that has no place in the session's state: the stream is out of step.
MsgResult OutOfStep(PgSession *s, uint8_t type) {
    pg_protocol_failure(s, type);
    return kMsgFailed;
}

MsgResult ReadOne(PgSession *s) {
    PgInBuf *in = &s->in;
    uint8_t type;
    if (!io_getc(in, &type)) return kMsgNeedMore;
    const char *text;
    size_t len;
    int32_t a, b;
    switch (type) {
    case 'A':  // notification: process id and condition name, dropped
        if (!io_get_int32(in, &a) || !io_get_string(in, &text, &len)) return kMsgNeedMore;
        io_consume(in);
        return kMsgGoOn;
    case 'B':  // binary row: the row itself stays for the row reader
    case 'D':  // text row
        // Its values can only be framed by the answer's row description.
        if (!(s->flags & kPgOwnsDesc)) return OutOfStep(s, type);
        io_consume(in);
        s->flags &= ~kPgResultOpen;
        pg_session_row_arrived(s, type == 'B');
        return kMsgStop;
    case 'C': {  // command complete
        if (!io_get_string(in, &text, &len)) return kMsgNeedMore;
        if (s->flags & kPgBeginAhead) {
            // The session's own BEGIN: the block is open, and the query's statements
            // come after it.
            s->flags = (s->flags & ~kPgBeginAhead) | kPgInBlock | kPgResultSeen;
            io_consume(in);
            return kMsgGoOn;
        }
        // Room for the statement's completion first: a failure leaves the message unread.
        if (s->completionCount == s->completionRoom) {
            const int32_t room = s->completionRoom > 0 ? s->completionRoom * 2 : 16;
            void *grown = realloc(s->completions, sizeof(PgCompletion) * static_cast<size_t>(room));
            if (grown == nullptr) throw std::bad_alloc();
            s->completions = static_cast<PgCompletion *>(grown);
            s->completionRoom = room;
        }
        const int32_t changesBefore = s->changeCommands;
        const int64_t rowsBefore = s->dmlRows;
        const uint8_t ended = ReadCommandTag(s, text, len);
        PgCompletion &done = s->completions[s->completionCount++];
        done.kind = static_cast<uint8_t>(((s->flags & kPgDescribed) ? PgCompletion::kRows : 0) |
                                         (s->changeCommands != changesBefore ? PgCompletion::kChange : 0) | ended);
        done.rows = s->dmlRows - rowsBefore;
        s->flags &= ~kPgDescribed;
        ++s->commandsDone;
        io_consume(in);
        // A result that had a row description and no row is a result all the same:
        // the loop stops at its end, as it stops at another result's first row.
        const bool noRows = (s->flags & kPgResultOpen) && s->state == PgSessionState::kBusy;
        s->flags = (s->flags & ~kPgResultOpen) | kPgCommandDone | kPgResultSeen;
        if (!noRows) return kMsgGoOn;
        pg_session_result_ended(s);
        return kMsgStop;
    }
    case 'E': {  // error
        if (!io_get_string(in, &text, &len)) return kMsgNeedMore;
        std::string msg = pg_server_text(s, text, len, kMessageTextMax);
        io_consume(in);
        s->flags = (s->flags & ~kPgResultOpen) | kPgResultSeen;
        // The statement refused is the one after those that completed.  A COMMIT, END
        // or PREPARE TRANSACTION refused ends the block all the same: the server rolled
        // it back.  The session's own BEGIN refused finds a block that an error aborted.
        if (s->flags & kPgBeginAhead)
            s->flags = (s->flags & ~kPgBeginAhead) | kPgInBlock;
        else if (s->state == PgSessionState::kBusy && (BlockActsOf(s, s->commandsDone) & kPgBlockEndsRefused))
            s->flags &= ~kPgInBlock;
        // A failed COMMIT ends its block too (settings changed in it revert).
        if (s->flags & kPgSettingsInBlock) s->flags |= kPgSettingsReverted;
        const bool endsSession = EndsSession(msg);
        if (!endsSession && (s->flags & kPgReadingRows) && (s->flags & kPgCommandDone) &&
            s->commandsDone < s->statementsSent && s->deferredError == nullptr) {
            // The rows being read are whole: this error is a later statement's (when
            // it cannot be kept, it fails these rows as before).  After the last
            // statement's completion it is that statement's own (a deferred
            // constraint at the implicit commit): it fails the rows.
            s->deferredError = strdup(pg_strip_severity(msg.data()));
            if (s->deferredError != nullptr) return kMsgGoOn;
        }
        s->flags |= kPgErrorSeen;
        // In start-up the server closes the connection after an error: stop here so
        // that its message is what the caller reads.
        if (s->state == PgSessionState::kStartingUp) {
            pg_report_server_error(s, pg_strip_severity(msg.data()));
            return kMsgFailed;
        }
        // Later, FATAL or PANIC ends the session (an administrator's
        // pg_terminate_backend, a server shutting down or crashing), whether or not the
        // connection is closed yet: the link is lost now, for the reason the server
        // gave, and nothing after the message is read.
        if (endsSession) {
            pg_report_link_failure(s, pg_strip_severity(msg.data()));
            pg_session_break(s);
            return kMsgFailed;
        }
        pg_report_server_error(s, pg_strip_severity(msg.data()));
        return kMsgGoOn;
    }
    case 'G':  // copy in: send the end-of-data line at once
        if (s->state == PgSessionState::kStartingUp) return OutOfStep(s, type);
        io_consume(in);
        if (io_write(s, "\\.\n", 3) != 0 || io_flush(s) != 0) {
            pg_connection_lost(s);
            return kMsgFailed;
        }
        return ReportCopy(s);
    case 'H':  // copy out: the data lines follow without message framing
        if (s->state == PgSessionState::kStartingUp) return OutOfStep(s, type);
        io_consume(in);
        pg_session_copy_out(s);
        return ReportCopy(s);
    case 'I':  // empty query response
        if (!io_get_string(in, &text, &len)) return kMsgNeedMore;
        io_consume(in);
        s->flags |= kPgResultSeen;
        return kMsgGoOn;
    case 'K':  // backend key data
        if (!io_get_int32(in, &a) || !io_get_int32(in, &b)) return kMsgNeedMore;
        io_consume(in);
        s->backendPid = a;
        s->backendKey = b;
        return kMsgGoOn;
    case 'N': {  // notice
        if (!io_get_string(in, &text, &len)) return kMsgNeedMore;
        std::string msg = pg_server_text(s, text, len, kMessageTextMax);
        io_consume(in);
        pg_notice(s, pg_strip_severity(msg.data()));
        return kMsgGoOn;
    }
    case 'P':  // cursor response: portal name
        if (!io_get_string(in, &text, &len)) return kMsgNeedMore;
        io_consume(in);
        return kMsgGoOn;
    case 'R': {  // authentication request
        if (s->state != PgSessionState::kStartingUp) return OutOfStep(s, type);
        const char *salt = nullptr;
        if (!io_get_int32(in, &a)) return kMsgNeedMore;
        if (!io_get_bytes(in, pg_auth_salt_length(a), &salt)) return kMsgNeedMore;
        unsigned char saltCopy[4] = {};
        memcpy(saltCopy, salt, pg_auth_salt_length(a));
        io_consume(in);
        if (pg_auth_answer(s, a, saltCopy) != 0) {
            pg_session_close(s);
            return kMsgFailed;
        }
        return kMsgGoOn;
    }
    case 'T': {  // row description
        int rc = pg_read_row_description(s);
        if (rc > 0) return kMsgNeedMore;
        if (rc < 0) return OutOfStep(s, type);
        io_consume(in);
        s->flags |= kPgResultOpen | kPgDescribed;
        return kMsgGoOn;
    }
    case 'Z':  // ready for query
        // A query's answer ends only after its outcome: a ready-for-query before it is
        // stray, and taking it would shift every later answer by one.
        if (s->state != PgSessionState::kStartingUp && !(s->flags & kPgResultSeen))
            return OutOfStep(s, type);
        io_consume(in);
        pg_session_ready(s);
        return kMsgStop;
    default:
        return OutOfStep(s, type);
    }
}

}  // namespace

std::string pg_server_text(PgSession *s, const char *text, size_t len, size_t max) {
    PgConvDir dir = kConvNone;
    if (s->utf8Client && CharsetConvHas(s->conv, kConvServerToUtf8))
        dir = kConvServerToUtf8;
    else if (!s->utf8Client && CharsetConvHas(s->conv, kConvServerToClient))
        dir = kConvServerToClient;
    std::string out;
    if (dir == kConvNone) {
        out.assign(text, len);
    } else {
        const PgConverted converted(s->conv, dir, text, len);
        if (converted.rc() != 0)
            LOG_AT(kLogError, "Error: io_gets_enc: tsl_iconv returned errno %d", errno);
        out.assign(converted.text());
    }
    if (out.size() > max) {
        // A UTF-8 text is cut so that no character is split.
        bool utf8 = dir == kConvServerToUtf8 || dir == kConvNone;
        out.resize(utf8 ? Utf8CutLength(out.data(), out.size(), max) : max);
    }
    return out;
}

char *pg_strip_severity(char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    char *colon = strchr(text, ':');
    if (colon == nullptr || colon[1] != ' ') return text;
    char *p = colon + 1;
    while (*p == ' ') ++p;
    return p;
}

namespace {

// The loop of pg_read_messages up to its next stop.  0 stopped, 1 failed (reported).
int ReadToStop(PgSession *s) {
    for (;;) {
        errno = 0;
        MsgResult r = s->state == PgSessionState::kCopyOut ? ReadCopyOut(s) : ReadOne(s);
        if (r == kMsgNeedMore) {
            io_rewind(&s->in);
            if (io_fill(s) != 0) return pg_input_failed(s);
            continue;
        }
        if (r == kMsgFailed) return 1;
        if (r == kMsgStop) return 0;
    }
}

}  // namespace

int pg_read_messages(PgSession *s) {
    if (s == nullptr) return pg_report_error(s, "invalid handle");
    if (!pg_session_connected(s)) return pg_report_dead(s);
    if (s->state == PgSessionState::kReady) return 0;
    // A row that was not read yet sits at the buffer's start: stop there again rather
    // than taking its bitmap for a message.  The end of a result without rows stays a
    // stop until it is passed.
    if (s->state == PgSessionState::kRowWaiting || s->state == PgSessionState::kResultEnded) return 0;
    for (;;) {
        if (ReadToStop(s) != 0) break;
        if (!(s->flags & kPgErrorSeen)) return 0;
        // The answer failed before this stop: nothing of it will be served, and what is
        // left of it is read off so that the next query meets its own answer.
        if (s->state == PgSessionState::kResultEnded)
            pg_session_result_passed(s);
        else if (s->state != PgSessionState::kRowWaiting || pg_skip_row(s) != 0)
            break;
    }
    s->flags &= ~kPgErrorSeen;
    return 1;
}

int pg_report_deferred_error(PgSession *s) {
    if (s == nullptr || s->deferredError == nullptr) return 0;
    pg_report_server_error(s, s->deferredError);
    pg_forget_deferred_error(s);
    return 1;
}

void pg_forget_deferred_error(PgSession *s) {
    free(s->deferredError);
    s->deferredError = nullptr;
}

int pg_read_idle(PgSession *s) {
    PgInBuf *in = &s->in;
    for (;;) {
        io_rewind(in);
        MsgResult r = kMsgNeedMore;
        if (in->cursor < in->end) {
            const uint8_t type = static_cast<uint8_t>(in->data[in->cursor]);
            // NotificationResponse, NoticeResponse, ErrorResponse
            if (type != 'A' && type != 'N' && type != 'E') return pg_protocol_failure(s, type);
            r = ReadOne(s);
            if (r == kMsgFailed) return 1;
        }
        if (r != kMsgNeedMore) continue;
        io_rewind(in);
        int got = io_fill_now(s);
        if (got < 0) return pg_connection_lost(s);
        if (got == 0) return 0;  // the rest, if any, comes with the next answer
    }
}

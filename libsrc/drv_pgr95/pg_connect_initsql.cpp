// The initial SQL file of a data source (see PgExecInitSql in pg_connect.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "drv_pgr95/pg_connect.h"
#include "drv_pgr95/pg_records.h"
#include "drv_pgr95/pg_rows.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/str_util.h"

namespace {

// Logs why the file was not run and, when there is a list for them, posts it as a
// warning of the connect: "The initial SQL file <name> <what>".
void Refuse(PgErrorList *warnings, const std::string &name, const std::string &what) {
    LOG_AT(kLogError, "initial SQL file %s %s", name.c_str(), what.c_str());
    if (warnings == nullptr) return;
    const std::string text = "The initial SQL file " + name + " " + what;
    PgPostErrorText(warnings, text.c_str(), kErrGeneralWarning);
}

std::string Unreadable(const char *reason) { return std::string("cannot be read: ") + reason; }

// Reads the whole file into `text`.  An empty result, or why the file cannot be used.
// The path comes from the data-source settings: it is opened read-only without
// blocking (a FIFO or device never stalls the connect), must be a regular file, and
// is read up to a bound.
std::string ReadInitFile(const char *name, std::string *text) {
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Unreadable(errno_text(errno));
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0) {
        why = Unreadable(errno_text(errno));
    } else if (!S_ISREG(st.st_mode)) {
        why = Unreadable("not a regular file");
    } else if (static_cast<uintmax_t>(st.st_size) > kPgInitSqlMax) {
        why = Unreadable(("larger than " + std::to_string(kPgInitSqlMax) + " bytes").c_str());
    } else {
        text->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        int error = 0;
        while (got < text->size()) {
            ssize_t n = read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < text->size())
            why = Unreadable(error != 0 ? errno_text(error) : "it ended early");
        else if (memchr(text->data(), '\0', text->size()) != nullptr)
            why = "was not run: it holds a NUL byte";
    }
    close(fd);
    return why;
}

}  // namespace

int PgExecInitSql(PgConnRec *conn, const char *fileName, PgErrorList *warnings) {
    const char *named = filename_set_ext(fileName, "sql", kExtDefault);
    if (named == nullptr) {
        Refuse(warnings, fileName ? fileName : "(null)", "cannot be read: the name is too long");
        return -1;
    }
    std::string name = named;  // the buffer is per-thread and reused
    std::string text;
    if (std::string why = ReadInitFile(name.c_str(), &text); !why.empty()) {
        Refuse(warnings, name, why);
        return -1;
    }

    Request req{};
    unsigned options = PgConnSqlOptions(conn);
    if (RequestPrepare(&req, text.c_str(), static_cast<uint32_t>(conn->serverVersion), options) !=
        kErrNone) {
        Refuse(warnings, name, "was not run: it holds a malformed escape clause or the byte 0x01");
        return -1;
    }
    if (req.flags & kRequestMarkers) {
        // A parameter marker has no value here; sent as it is it would reach the
        // server as a stray byte.
        RequestFree(&req);
        Refuse(warnings, name, "was not run: it holds a parameter marker");
        return -1;
    }
    // The messages of the connect's set-up so far are not wanted either: what the
    // list holds after the run is the run's.
    if (warnings != nullptr) PgErrListClear(&conn->errors);
    // Rows the file's statements return are not wanted: read up to ready-for-query.
    int rc = PgSessionRun(&conn->session, req.rewritten);
    RequestFree(&req);
    if (rc != 0) {
        Refuse(warnings, name, "failed: the server's message follows");
        // The server's words say which statement and why, as a warning: the connection
        // is open all the same.  A lost session is the connect's failure instead.
        if (warnings != nullptr && pg_session_connected(&conn->session)) {
            PgErrListRestate(&conn->errors, 0,
                             [](const PgErrorNode *) -> const char * { return "01000"; });
            PgErrListMove(warnings, &conn->errors);
        }
        return -1;
    }
    LOG_AT(kLogDebug, "executed %s", name.c_str());
    return 0;
}

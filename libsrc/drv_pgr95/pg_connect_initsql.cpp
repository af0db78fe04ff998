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

// Reads the whole file into `text`.  -1 after logging why.  The path comes from the
// data-source settings: it is opened read-only without blocking (a FIFO or device
// never stalls the connect), must be a regular file, and is read up to a bound.
int ReadInitFile(const char *name, std::string *text) {
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        LOG_AT(kLogError, "unable to read from initial SQL file %s (%m)", name);
        return -1;
    }
    struct stat st {};
    int rc = -1;
    if (fstat(fd, &st) != 0) {
        LOG_AT(kLogError, "stat failed on %s (%m)", name);
    } else if (!S_ISREG(st.st_mode)) {
        LOG_AT(kLogError, "initial SQL file %s is not a regular file", name);
    } else if (static_cast<uintmax_t>(st.st_size) > kPgInitSqlMax) {
        LOG_AT(kLogError, "initial SQL file %s is larger than %zu bytes", name, kPgInitSqlMax);
    } else {
        text->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text->size()) {
            ssize_t n = read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < text->size())
            LOG_AT(kLogError, "read error on %s (%m)", name);
        else if (memchr(text->data(), '\0', text->size()) != nullptr)
            LOG_AT(kLogError, "initial SQL file %s holds a NUL byte", name);
        else
            rc = 0;
    }
    close(fd);
    return rc;
}

}  // namespace

int PgExecInitSql(PgConnRec *conn, const char *fileName) {
    const char *named = filename_set_ext(fileName, "sql", kExtDefault);
    if (named == nullptr) {
        LOG_AT(kLogError, "unable to read from initial SQL file %s (invalid name)",
               fileName ? fileName : "(null)");
        return -1;
    }
    std::string name = named;  // the buffer is per-thread and reused
    std::string text;
    if (ReadInitFile(name.c_str(), &text) != 0) return -1;

    Request req{};
    unsigned options = PgConnSqlOptions(conn);
    if (RequestPrepare(&req, text.c_str(), static_cast<uint32_t>(conn->serverVersion), options) !=
            kErrNone ||
        (req.flags & kRequestMarkers)) {
        // A parameter marker has no value here; sent as it is it would reach the
        // server as a stray byte.
        LOG_AT(kLogError, "preparation of %s failed", name.c_str());
        RequestFree(&req);
        return -1;
    }
    // Rows the file's statements return are not wanted: read up to ready-for-query.
    int rc = PgSessionRun(&conn->session, req.rewritten);
    RequestFree(&req);
    if (rc != 0) {
        LOG_AT(kLogError, "execution of %s failed", name.c_str());
        return -1;
    }
    LOG_AT(kLogDebug, "executed %s", name.c_str());
    return 0;
}

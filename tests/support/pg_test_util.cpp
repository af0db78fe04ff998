// Helpers shared by the back-end's tests (see pg_test_util.h).
#include "support/pg_test_util.h"

#include <cstdlib>

#include "drv_pgr95/pg_errlist.h"
#include "util/msg_list.h"

namespace pgtest {

std::vector<std::string> TakeMessages(PgErrorList *list) {
    MessageList ml{};
    std::vector<std::string> out;
    PgErrListTakeMessages(list, &ml);
    // The messages are taken out of the list; a null text becomes "".
    for (uint32_t i = 0; i < ml.count; ++i) out.push_back(ml.texts[i] ? ml.texts[i] : "");
    MessageListFree(&ml);
    return out;
}

static std::string Env(const char *name) {
    const char *v = getenv(name);
    // An unset variable reads as "".
    return v ? v : "";
}

LiveServer Live() {
    LiveServer s;
    s.host = Env("QV_PG_HOST");
    std::string port = Env("QV_PG_PORT");
    // The server counts as configured only with both host and port; the database, roles and
    // passwords may be empty.
    if (s.host.empty() || port.empty()) {
        s.why = "no test server: QV_PG_HOST/QV_PG_PORT are not set (scripts/test starts one)";
        return s;
    }
    // The port is read as a decimal number; text that is not a number gives 0.
    s.port = static_cast<unsigned>(strtoul(port.c_str(), nullptr, 10));
    s.database = Env("QV_PG_DATABASE");
    s.superuser = Env("QV_PG_SUPERUSER");
    s.md5User = Env("QV_PG_MD5_USER");
    s.md5Password = Env("QV_PG_MD5_PASSWORD");
    s.clearUser = Env("QV_PG_CLEAR_USER");
    s.clearPassword = Env("QV_PG_CLEAR_PASSWORD");
    s.ok = true;
    return s;
}

void SessionTest::SetUp() {
    // The error hook is set before the session is created, and the session reports into errors_.
    pg_set_error_hook(PgWireErrorHandler);
    pg_session_init(&s_);
    pg_session_set_owner(&s_, &errors_);
    errors_.mode = 1;
}

void SessionTest::TearDown() {
    // The session ends before the error list it reports into is cleared.
    pg_session_terminate(&s_);
    PgErrListClear(&errors_);
}

}  // namespace pgtest

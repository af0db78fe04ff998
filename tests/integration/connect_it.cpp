// Connecting to the test server through the driver manager: both deliverables, narrow
// and wide application calls, SQLConnect and SQLDriverConnect with and without a data
// source, md5 and clear-text password users.
//
// 1. A connect with the right password ends connected, and the connection answers
//    `select 1` with 1; nothing crashes or hangs, and the handles are released cleanly.
// 2. A connected connection cannot be freed before it is disconnected (HY010).
// 3. A wrong password never connects; the same handle can then connect properly.
#include <tuple>

#include "integration/odbc_fixture.h"

namespace {

enum class Method { kConnect, kDriverConnectDsn, kDriverConnectNoDsn };

struct ConnectCase {
    const char *name;
    Method method;
    bool clearTextUser;  // the role that logs in with a clear-text password, else md5
};

void PrintTo(const ConnectCase &c, std::ostream *out) { *out << c.name; }

const ConnectCase kCases[] = {
    {"Connect_md5", Method::kConnect, false},
    {"Connect_clear", Method::kConnect, true},
    {"DriverConnectDsn_md5", Method::kDriverConnectDsn, false},
    {"DriverConnectNoDsn_clear", Method::kDriverConnectNoDsn, true},
};

// Connects the session as the case says with the given password.
SQLRETURN ConnectAs(DmSession &s, const Deliverable &d, AppWidth width, const ConnectCase &c,
                    const std::string &password) {
    const TestServer &server = *TestServerOrNull();
    const std::string &user = c.clearTextUser ? server.clearUser : server.md5User;
    switch (c.method) {
        case Method::kConnect:
            return s.Connect(width, d.dsn, user, password);
        case Method::kDriverConnectDsn:
            return s.DriverConnect(width, std::string("DSN=") + d.dsn + ";UID=" + user + ";PWD=" + password);
        case Method::kDriverConnectNoDsn:
            return s.DriverConnect(width, std::string("DRIVER={") + d.driver + "};HOST=" + server.host +
                                              ";PORT=" + server.port + ";DATABASE=" + server.database +
                                              ";UID=" + user + ";PWD=" + password);
    }
    return SQL_ERROR;
}

const std::string &RightPassword(const ConnectCase &c) {
    const TestServer &server = *TestServerOrNull();
    return c.clearTextUser ? server.clearPassword : server.md5Password;
}

// Checks a connect's outcome: connected and usable.
void ExpectUsable(DmSession &s, SQLRETURN rc) {
    ASSERT_TRUE(OdbcSucceeded("connect", rc, SQL_HANDLE_DBC, s.dbc()));
    EXPECT_EQ(QueryScalar(s.dbc(), "select 1"), "1");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, s.dbc()), SQL_ERROR);
    bool sequenceError = false;
    for (const DiagRecord &r : DiagRecords(SQL_HANDLE_DBC, s.dbc())) sequenceError |= r.state == "HY010";
    EXPECT_TRUE(sequenceError) << DiagText(SQL_HANDLE_DBC, s.dbc());
    EXPECT_EQ(QueryScalar(s.dbc(), "select 2"), "2");
}

class ConnectTest : public ::testing::TestWithParam<std::tuple<Deliverable, AppWidth, ConnectCase>> {};

TEST_P(ConnectTest, UsableAfterConnect) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width, c] = GetParam();
    HangGuard guard(60);
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    ExpectUsable(s, ConnectAs(s, d, width, c, RightPassword(c)));
}

TEST_P(ConnectTest, WrongPasswordNeverConnects) {
    SKIP_WITHOUT_SERVER();
    const auto &[d, width, c] = GetParam();
    HangGuard guard(60);
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    SQLRETURN rc = ConnectAs(s, d, width, c, RightPassword(c) + "x");
    EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_DBC, s.dbc()));
    if (SQL_SUCCEEDED(rc)) return;
    // The password never shows in a diagnostic.
    EXPECT_EQ(DiagText(SQL_HANDLE_DBC, s.dbc()).find(RightPassword(c)), std::string::npos);
    ExpectUsable(s, ConnectAs(s, d, width, c, RightPassword(c)));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConnectTest,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(AppWidth::kNarrow, AppWidth::kWide),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    AppWidthName(std::get<1>(info.param)) + "_" + std::get<2>(info.param).name;
                         });

}  // namespace

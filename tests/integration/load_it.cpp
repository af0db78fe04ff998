// The driver under unixODBC: environments of ODBC version 2 and 3, connection handles,
// the first connect (which is when the driver manager loads the driver) and the order
// of release.
//
// 1. The driver manager answers SQLGetEnvAttr itself and hands the application's ODBC
//    version to the driver when it loads it.
// 2. A connect to a loopback port where nothing listens loads the driver and must end
//    in the driver's own diagnostic: never success, never the manager's "can't open
//    lib", never a crash or a hang; the same handle can try again.
// 3. Handles are released children first: an environment with a connection left is
//    refused with a function sequence error (HY010, S1010 in ODBC 2) and stays usable.
#include <tuple>

#include "integration/odbc_fixture.h"

namespace {

SQLINTEGER EnvInteger(SQLHENV env, SQLINTEGER attribute) {
    SQLINTEGER value = -12345;
    EXPECT_ODBC(SQL_HANDLE_ENV, env, SQLGetEnvAttr(env, attribute, &value, 0, nullptr));
    return value;
}

bool HasState(SQLSMALLINT type, SQLHANDLE handle, const std::string &state) {
    for (const DiagRecord &r : DiagRecords(type, handle))
        if (r.state == state) return true;
    return false;
}

class DriverLoad : public ::testing::TestWithParam<std::tuple<Deliverable, SQLINTEGER>> {};

TEST_P(DriverLoad, EnvironmentConnectionAndFirstConnect) {
    const auto &[d, version] = GetParam();
    HangGuard guard(60);
    DmSession s(version);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(EnvInteger(s.env(), SQL_ATTR_ODBC_VERSION), version);
    EXPECT_EQ(EnvInteger(s.env(), SQL_ATTR_OUTPUT_NTS), SQL_TRUE);
    EXPECT_EQ(EnvInteger(s.env(), SQL_ATTR_CONNECTION_POOLING), static_cast<SQLINTEGER>(SQL_CP_OFF));

    for (AppWidth width : {AppWidth::kNarrow, AppWidth::kWide}) {
        SQLRETURN rc = s.Connect(width, d.deadDsn, "nobody", "not-a-password");
        EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_DBC, s.dbc())) << AppWidthName(width);
        if (SQL_SUCCEEDED(rc)) s.Disconnect();
    }
    // Still unconnected: statements and disconnects are refused by the manager.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc(), &stmt), SQL_ERROR);
    EXPECT_TRUE(HasState(SQL_HANDLE_DBC, s.dbc(), "08003")) << DiagText(SQL_HANDLE_DBC, s.dbc());
    EXPECT_EQ(SQLDisconnect(s.dbc()), SQL_ERROR);
    EXPECT_TRUE(HasState(SQL_HANDLE_DBC, s.dbc(), "08003")) << DiagText(SQL_HANDLE_DBC, s.dbc());
}

TEST_P(DriverLoad, EnvironmentWithAConnectionLeftIsRefused) {
    const auto &[d, version] = GetParam();
    HangGuard guard(60);
    DmSession s(version);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(DriverReportedError(s.Connect(AppWidth::kNarrow, d.deadDsn, "nobody", "x"), SQL_HANDLE_DBC,
                                    s.dbc()));

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, s.env()), SQL_ERROR);
    const char *sequenceError = version == SQL_OV_ODBC3 ? "HY010" : "S1010";
    EXPECT_TRUE(HasState(SQL_HANDLE_ENV, s.env(), sequenceError)) << DiagText(SQL_HANDLE_ENV, s.env());
    // Both handles still work and are then released in the right order.
    EXPECT_EQ(EnvInteger(s.env(), SQL_ATTR_ODBC_VERSION), version);
    EXPECT_TRUE(DriverReportedError(s.Connect(AppWidth::kWide, d.deadDsn, "nobody", "x"), SQL_HANDLE_DBC,
                                    s.dbc()));
}

// Two connections of one environment, one per deliverable, both loaded at once.
TEST(DriverLoadBoth, OneEnvironmentTwoDrivers) {
    HangGuard guard(60);
    DmSession s;
    ASSERT_FALSE(HasFatalFailure());
    SQLHDBC second = SQL_NULL_HDBC;
    ASSERT_ODBC(SQL_HANDLE_ENV, s.env(), SQLAllocHandle(SQL_HANDLE_DBC, s.env(), &second));
    EXPECT_TRUE(DriverReportedError(s.Connect(AppWidth::kNarrow, kWide.deadDsn, "nobody", "x"), SQL_HANDLE_DBC,
                                    s.dbc()));
    std::string dsn = kNarrow.deadDsn;
    SQLRETURN rc = SQLConnect(second, reinterpret_cast<SQLCHAR *>(dsn.data()), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(const_cast<char *>("nobody")), SQL_NTS,
                              reinterpret_cast<SQLCHAR *>(const_cast<char *>("x")), SQL_NTS);
    EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_DBC, second));
    if (SQL_SUCCEEDED(rc)) {
        EXPECT_ODBC(SQL_HANDLE_DBC, second, SQLDisconnect(second));
    }
    EXPECT_ODBC(SQL_HANDLE_DBC, second, SQLFreeHandle(SQL_HANDLE_DBC, second));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverLoad,
                         ::testing::Combine(::testing::Values(kWide, kNarrow),
                                            ::testing::Values(SQLINTEGER{SQL_OV_ODBC3}, SQLINTEGER{SQL_OV_ODBC2})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_odbc" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace

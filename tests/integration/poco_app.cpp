// An application of POCO's Data library (Debian's libpoco-dev, POCO 1.11) through its
// ODBC connector, the way its users write one: POCO binds every Poco::DateTime as
// SQL_C_TYPE_TIMESTAMP with DecimalDigits 0 (the minimum scale the type information
// reports) and its milliseconds in the fraction.
//
// Usage: poco_app CONNECT TABLE.  With the connect string it stores
//   - one DateTime (23:59:59.997) into a timestamp, a timestamptz, a date and a time
//     column ("one=" line: the four columns as the server holds them);
//   - a vector of three DateTimes, which POCO binds as a parameter array ("array="
//     line: the rows' timestamps);
//   - a log record through POCO's own SQLChannel, synchronously, into TABLE, which
//     it creates with a DATE column for the record's time and drops after ("log="
//     line: the records stored and their date).
// Prints "error=..." with POCO's text for an exception and exits 1; exit 0 otherwise.
#include <Poco/AutoPtr.h>
#include <Poco/Data/ODBC/Connector.h>
#include <Poco/Data/SQLChannel.h>
#include <Poco/Data/Session.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>

#include <iostream>
#include <string>
#include <vector>

using namespace Poco::Data::Keywords;

namespace {

std::string Text(Poco::Data::Session &session, const std::string &sql) {
    std::string out;
    session << sql, into(out), now;
    return out;
}

int Run(const std::string &connect, const std::string &table) {
    Poco::Data::ODBC::Connector::registerConnector();
    Poco::Data::Session session("ODBC", connect);
    session << "create temporary table qv_poco (k int, ts timestamp, tz timestamptz, d date, t time)", now;

    Poco::DateTime late(2024, 1, 1, 23, 59, 59, 997);
    int key = 1;
    session << "insert into qv_poco values (?, ?, ?, ?, ?)", use(key), use(late), use(late), use(late), use(late),
        now;
    std::cout << "one="
              << Text(session, "select ts || ' | ' || (tz at time zone current_setting('TimeZone')) || ' | ' || d || "
                               "' | ' || t from qv_poco where k = 1")
              << std::endl;

    std::vector<Poco::DateTime> times = {Poco::DateTime(2024, 1, 2, 3, 4, 5, 6), Poco::DateTime(2024, 1, 3),
                                         Poco::DateTime(2024, 1, 4, 23, 59, 59, 999)};
    session << "insert into qv_poco (ts) values (?)", use(times), now;
    std::cout << "array=" << Text(session, "select string_agg(ts::text, ' | ' order by ts) from qv_poco where k is null")
              << std::endl;

    session << "create table " + table +
                   " (Source varchar, Name varchar, ProcessId integer, Thread varchar, ThreadId integer, "
                   "Priority integer, Text varchar, DateTime date)",
        now;
    {
        Poco::AutoPtr<Poco::Data::SQLChannel> channel(new Poco::Data::SQLChannel("ODBC", connect, "qv"));
        channel->setProperty("table", table);
        channel->setProperty("archive", "");
        channel->setProperty("async", "false");
        Poco::Message message("qv", "a record", Poco::Message::PRIO_INFORMATION);
        message.setTime(Poco::Timestamp::fromEpochTime(1704153599) + 997000);  // 2024-01-01 23:59:59.997 UTC
        channel->log(message);
        channel->close();
    }
    std::cout << "log=" << Text(session, "select count(*) || ' ' || max(DateTime) from " + table) << std::endl;
    session << "drop table " + table, now;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " CONNECT TABLE" << std::endl;
        return 2;
    }
    try {
        return Run(argv[1], argv[2]);
    } catch (const Poco::Exception &e) {
        std::cout << "error=" << e.displayText() << std::endl;
    } catch (const std::exception &e) {
        std::cout << "error=" << e.what() << std::endl;
    }
    return 1;
}

// Mutated server byte streams through the protocol reader: whatever the server sends
// (cut lengths, huge counts, stray types, truncated messages, end of file anywhere),
// the reader never crashes, overflows, loops or hangs; it stops at ready-for-query or
// breaks the session.  The streams come from a fixed seed and their number is fixed,
// so a run covers the same streams on any machine and a failure repeats;
// QV_FUZZ_SEED=n plays a longer run (a million streams) from seed n.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "drv_pgr95/pg_charset.h"
#include "drv_pgr95/pg_errlist.h"
#include "drv_pgr95/pg_messages.h"
#include "drv_pgr95/pg_rows.h"
#include "drv_pgr95/pg_session.h"
#include "support/fake_pg_server.h"
#include "support/pg_test_util.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"

using namespace fakepg;

namespace {

// How the session reads: start-up exchange or a query's answer, and its converter.
struct Mode {
    bool startup;
    bool utf8Client;
    const char *serverCharset;  // null: no converter
    const char *clientCharset;
};

// Where a played stream left the session.
struct Outcome {
    int steps = -1;          // reader calls made (-1: no socket pair)
    bool connected = false;  // still connected at the end
    bool ready = false;      // came to ready-for-query
    std::vector<std::string> messages;
};

// A session on one end of a socket pair whose other end holds `bytes` and then end of
// file.  Runs the reader the way the statement code does until the session is ready or
// broken, or a step bound is reached.
Outcome Play(const std::string &bytes, const Mode &m) {
    Outcome o;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return o;
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(sv[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);

    pg_set_error_hook(PgWireErrorHandler);
    PgErrorList errors{};
    errors.mode = 1;
    PgSession s{};
    pg_session_init(&s);
    pg_session_set_owner(&s, &errors);
    s.sock = sv[0];
    io_buf_init(&s, kIoBufMin);  // small: refills happen inside messages
    s.state = m.startup ? PgSessionState::kStartingUp : PgSessionState::kBusy;
    s.password = strdup("pw");
    s.user = strdup("u");
    s.odbcVersion = 3;
    s.utf8Client = m.utf8Client ? 1 : 0;
    CharsetConv *conv = m.serverCharset ? CharsetConvCreate(m.serverCharset, m.clientCharset) : nullptr;
    s.conv = conv;

    int steps = 0;
    for (; steps < 2000 && pg_session_connected(&s) && s.state != PgSessionState::kReady;
         ++steps) {
        if (!pg_row_pending(&s)) {
            pg_pass_result_end(&s);
            pg_read_messages(&s);
            continue;
        }
        int16_t n = 0;
        ColumnDesc *d = nullptr;
        pg_get_column_descs(&s, &n, &d);
        RowBuffer rb{};
        if (steps % 3 != 2 && n > 0 && RowBufferFromColumnDescs(d, static_cast<uint16_t>(n), 2, &rb) == 0) {
            pg_read_row(&s, &rb, static_cast<uint32_t>(steps % 2));
            RowBufferClear(&rb);
        } else {
            pg_drain_rows(&s);
        }
        ColumnDescsFree(d, static_cast<uint16_t>(n));
    }
    o.steps = steps;
    o.connected = pg_session_connected(&s);
    o.ready = s.state == PgSessionState::kReady;
    o.messages = pgtest::TakeMessages(&errors);
    pg_session_free(&s);
    CharsetConvFree(conv);
    close(sv[1]);
    return o;
}

// Valid streams that the mutations start from.
std::vector<std::pair<std::string, bool>> Corpus() {
    std::vector<std::pair<std::string, bool>> c;  // bytes, start-up
    c.push_back({LoginOk(), true});
    c.push_back({Notice("NOTICE:  hi\n") + AuthRequest(5, "salt") + LoginOk(), true});
    c.push_back({AuthRequest(4, "ab") + AuthRequest(3) + LoginOk(), true});
    c.push_back({Error("FATAL:  no\n"), true});

    std::vector<Field> fields = {{"i", 23, 4, -1},      {"t", 25, -1, -1},   {"?column?", 16, 1, -1},
                                 {"d", 1082, 4, -1},    {"ts", 1114, 8, -1}, {"tm", 1083, 8, -1},
                                 {"n", 1700, -1, 655366}, {"v", 1043, -1, 34}, {"c", 1042, -1, 8},
                                 {"b", 17, -1, -1}};
    std::string rows = RowDescription(fields);
    rows += DataRow({"1", "text \xC3\xA9", "t", "2006-01-02", "2006-01-02 03:04:05.25", "10:11:12",
                     "12.50", "abc", "x       ", "\\x0102"});
    rows += Notice("NOTICE:  between\n") + "A" + Int32(7) + Str("chan");
    rows += DataRow({Value::Null(), Value::Null(), "f", Value::Null(), "2006-01-02 03:04:05",
                     "23:59:60", Value::Null(), "", Value::Null(), ""});
    rows += DataRow({"3", std::string(300, 'x'), "t", "infinity", "bad", "25:00:00", "1", "b",
                     "c", std::string(5, '\xFF')},
                    true);
    c.push_back({rows + Complete("SELECT 3") + Ready(), false});
    c.push_back({rows + Error("ERROR:  boom\n") + Ready(), false});
    c.push_back({RowDescription({{"a", 25, -1, -1}}) + DataRow({"1"}) + Complete("SELECT 1") +
                     RowDescription({{"x", 23, 4, -1}, {"y", 1082, 4, -1}}) +
                     DataRow({"2", "2001-02-03"}) + Complete("SELECT 1") + Ready(),
                 false});
    c.push_back({Complete("INSERT 17216 1") + EmptyQuery() + "P" + Str("blank") + "K" + Int32(1) +
                     Int32(2) + Ready(),
                 false});
    c.push_back({std::string("G") + Complete("COPY 0") + Ready(), false});
    c.push_back({"H" + std::string("1\tfoo\n\\.\n") + Complete("COPY 1") + Ready(), false});
    return c;
}

std::string Mutate(std::string b, std::mt19937 &rng) {
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    static const int32_t kInts[] = {0, 1, 3, 4, 5, -1, -4, 0x7FFFFFFF, INT32_MIN, INT32_MIN + 3,
                                    0x7FFFFFFC, 65535, 1 << 20};
    static const int16_t kShorts[] = {0, 1, -1, 0x7FFF, INT16_MIN, 1024, 1025, 2000};
    int ops = 1 + static_cast<int>(pick(4));
    for (int k = 0; k < ops; ++k) {
        size_t at = pick(b.size() + 1);
        switch (pick(8)) {
        case 0:
            if (!b.empty()) b[pick(b.size())] ^= static_cast<char>(1u << pick(8));
            break;
        case 1: {
            static const char kBytes[] = {'\0', '\xFF', '\x7F', '\x80', '\n', 'D', 'T', 'Z', 'R', 'E'};
            if (!b.empty()) b[pick(b.size())] = kBytes[pick(sizeof kBytes)];
            break;
        }
        case 2:
            b.resize(at);
            break;
        case 3:
            b.insert(at, std::string(1 + pick(8), static_cast<char>(pick(256))));
            break;
        case 4:
            if (at + 4 <= b.size()) b.replace(at, 4, Int32(kInts[pick(std::size(kInts))]));
            break;
        case 5:
            if (at + 2 <= b.size()) b.replace(at, 2, Int16(kShorts[pick(std::size(kShorts))]));
            break;
        case 6:
            if (at < b.size()) {
                size_t len = 1 + pick(b.size() - at);
                b.insert(at, b.substr(at, len));
            }
            break;
        default:
            if (at < b.size()) b.erase(at, 1 + pick(b.size() - at));
            break;
        }
    }
    return b;
}

TEST(PgReaderFuzz, MutatedStreamsNeverCrashOrHang) {
    const Mode kModes[] = {
        {false, false, nullptr, nullptr},
        {false, true, nullptr, nullptr},
        {false, true, "ISO-8859-1", "UTF-8"},
        {false, false, "UTF-8", "ISO-8859-1"},
    };
    auto corpus = Corpus();
    const char *seedEnv = getenv("QV_FUZZ_SEED");
    std::mt19937 rng(seedEnv ? static_cast<unsigned>(atoi(seedEnv)) : 20240611u);
    const int count = seedEnv ? 1000000 : 50000;
    for (int i = 0; i < count; ++i) {
        const auto &[seed, startup] = corpus[i % corpus.size()];
        Mode m = kModes[(i / corpus.size()) % std::size(kModes)];
        m.startup = startup;
        std::string bytes = i < static_cast<int>(corpus.size()) ? seed : Mutate(seed, rng);
        Outcome o = Play(bytes, m);
        ASSERT_GE(o.steps, 0);
        ASSERT_LT(o.steps, 2000) << "the reader did not come to an end on stream " << i;
    }
}

// Value lengths that cannot be: below the length word itself in a text row (down to
// the most negative word), or negative in a binary row, break the session with a
// protocol failure; a length the stream never delivers ends at end of file.
TEST(PgReaderHostile, ValueLengths) {
    const Mode kText{false, false, nullptr, nullptr};
    struct {
        int32_t length;
        bool binary;
        const char *message;
    } cases[] = {
        {INT32_MIN, false, "protocol failure with postgres"},
        {INT32_MIN + 3, false, "protocol failure with postgres"},
        {-1, false, "protocol failure with postgres"},
        {3, false, "protocol failure with postgres"},
        {INT32_MIN, true, "protocol failure with postgres"},
        {-1, true, "protocol failure with postgres"},
        {0x7FFFFFFF, false, "connection terminated or invalid response from backend"},
        {0x7FFFFFFF, true, "connection terminated or invalid response from backend"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.binary ? " binary" : " text"));
        std::string row = std::string(c.binary ? "B" : "D") + "\x80" + Int32(c.length) + "xy";
        Outcome o = Play(RowDescription({{"a", 25, -1, -1}}) + row + Complete("SELECT 1") + Ready(), kText);
        EXPECT_FALSE(o.connected);
        ASSERT_EQ(o.messages.size(), 1u);
        EXPECT_NE(o.messages[0].find(c.message), std::string::npos) << o.messages[0];
    }
}

}  // namespace

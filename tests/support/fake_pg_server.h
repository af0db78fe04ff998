// A scripted protocol 2.0 server on loopback for tests: it accepts one connection and
// plays a script of reads (recorded for the test to check byte by byte) and writes
// (canned server messages, optionally split into small pieces so that the client's
// reader must refill in the middle of a message).  Every wait is bounded, and when the
// script ends, played through or stopped at a step that failed, the server ends its side
// of the connection: a client waiting for an answer reads end of file instead of waiting
// for ever, so a test whose client misbehaves fails instead of hanging.  A script whose
// client must meet a silent server ends in a step that waits (ReadBytes, which also
// ends when the client closes its end).
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakepg {

// Message builders (protocol 2.0 wire format, integers big-endian).
std::string Int16(int16_t v);
std::string Int32(int32_t v);
std::string Str(const std::string &text);  // the text and its NUL
std::string AuthRequest(int32_t code, const std::string &salt = "");
std::string AuthOk();
std::string KeyData(int32_t pid, int32_t key);
std::string Ready();
std::string Error(const std::string &text);   // 'E' + text
std::string Notice(const std::string &text);  // 'N' + text
std::string Complete(const std::string &tag); // 'C' + tag
std::string EmptyQuery();                     // 'I' + ""
// The usual successful start-up answer: authentication ok, key data, ready.
std::string LoginOk();
// The process id and secret key that LoginOk() gives, and the CancelRequest packet a
// client sends with them.
inline constexpr int32_t kLoginPid = 4242;
inline constexpr int32_t kLoginKey = 99;
std::string CancelRequest(int32_t pid = kLoginPid, int32_t key = kLoginKey);

struct Field {
    std::string name;
    uint32_t oid;
    int16_t size;
    int32_t mod;
};
std::string RowDescription(const std::vector<Field> &fields);

// A value of a data row: nullopt-like via `null`.
struct Value {
    bool null = false;
    std::string bytes;
    Value(const char *s) : bytes(s) {}
    Value(std::string s) : bytes(std::move(s)) {}
    static Value Null() {
        Value v("");
        v.null = true;
        return v;
    }
};
// 'D' (text row: lengths count themselves) or 'B' (binary row).
std::string DataRow(const std::vector<Value> &values, bool binary = false);
// A whole answer of one text column with one row.
std::string OneRow(const std::string &column, const std::string &value, const std::string &tag);

// The answer of a server from 8.1 on to the back-end's set-up in one query: `sets`
// completed SETs, then one row of the version, the encoding (UTF8), the index keys
// (32) and standard_conforming_strings.
std::string SetUpAnswer(const std::string &version, const std::string &standardStrings = "on",
                        int sets = 3);

class Server;
// Plays what a PostgreSQL 13 server answers to the back-end's connect (DRV_Connect):
// the start-up, then the set-up query (the session defaults and the client encoding,
// then the version and encoding, the index keys and standard_conforming_strings).
// The client sends kConnectMessages messages for it.
void PlayConnect(Server &srv);
inline constexpr size_t kConnectMessages = 2;

// The server.  Build the script, then Start(); the client connects to Port().
class Server {
public:
    Server();   // binds 127.0.0.1 on a free port
    ~Server();  // wakes a script still waiting, joins the thread, closes everything
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t Port() const { return port_; }

    // Script steps, played in order after Start().
    Server &ReadBytes(size_t n);  // exactly n bytes (296 for the start-up packet)
    Server &ReadStartup() { return ReadBytes(296); }
    Server &ReadPacket();         // int32 length (counting itself), then the rest
    Server &ReadMessage();        // type byte, then a NUL-terminated text ('Q', 'X')
    Server &ReadLine();           // bytes up to and including '\n' (copy data)
    // Sends bytes; chunk > 0 sends them in pieces of that size with short pauses (of
    // pauseMs each when given: a server that dribbles its answer).
    Server &Send(const std::string &bytes, size_t chunk = 0, int pauseMs = 0);
    // Accepts a second connection, reads the 16 bytes of a CancelRequest (recorded
    // like a read) and closes it: what a server does with a cancel.  With hold, the
    // connection stays open and silent until the server is destroyed: a server that
    // neither takes nor refuses the cancel.
    Server &AcceptCancel(bool hold = false);
    // Waits until the client closes the cancel connection AcceptCancel(true) holds
    // (end of file there): the client gave the cancel up.  Fails without a held one.
    Server &AwaitCancelGivenUp();
    Server &Close();              // closes the connection (end of file for the client)
    Server &Do(std::function<void()> fn);  // runs fn in the server thread

    void Start();
    // Waits for the script to end (at most a few seconds).  True when every step ran.
    bool Finish();

    // What each Read step received, in order (a step that met end of file holds what
    // came before it).
    const std::vector<std::string> &Received() const { return received_; }

private:
    struct Step {
        enum Kind { kRead, kPacket, kMessage, kLine, kSend, kClose, kDo, kCancel, kCancelGivenUp } kind;
        size_t n = 0;
        int pauseMs = 0;
        std::string bytes;
        std::function<void()> fn;
        bool hold = false;
    };
    void Run();
    bool PlaySteps();
    static bool RecvExact(int fd, size_t n, std::string *out);

    int listen_ = -1;
    std::mutex connMutex_;  // guards conn_ between the script's thread and the destructor
    int conn_ = -1;
    int held_ = -1;  // a cancel connection kept open (AcceptCancel(true))
    uint16_t port_ = 0;
    std::vector<Step> steps_;
    std::vector<std::string> received_;
    std::thread thread_;
    bool completed_ = false;
};

}  // namespace fakepg

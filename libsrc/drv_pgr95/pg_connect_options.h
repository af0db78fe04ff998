// The back-end's connect options: the words of a connection's option text (DBOPTIONS,
// with HOST, PORT and NOTRANSACT appended by the call layer as -H, -P and -T) read as
// the options -T, -H host, -P port, -D and -F.  The reader keeps all its state in the
// call, so connects on any number of threads, in either deliverable, read their own
// words side by side.
#pragma once

#include <cstdint>
#include <string>

struct PgErrorList;

// What a connection's option text asks for.
struct PgConnectOptions {
    bool noTransactions = false;  // -T: every statement commits by itself
    bool hasHost = false;         // -H was given; host holds its value (the last one)
    std::string host;
    bool hasPort = false;         // -P was given; port holds its value (the last one)
    int32_t port = 0;
    bool reconnect = false;       // -D: the session reconnects when it is lost
    bool hsfix = false;           // -F: heterogeneous-services mode
    int unknown = 0;              // letters that name no option, and -H or -P without a value
};

// Reads `text` (not null) into *out, which starts as a default PgConnectOptions.  The
// text is split into words as build_argv splits it (blanks separate words; quotes
// and backslashes keep blanks and quotes inside one).  Then, from the first word:
// 1. A word of two or more characters that begins with '-' is a group of option
//    letters; the word "--" ends the options (the words after it are passed over);
//    every other word, "-" alone included, is passed over.
// 2. T, D and F stand by themselves; H and P take a value: the rest of their group when
//    it has any ("-P5432", "-TH10.0.0.1"), else the next word, whatever it is ("-H -T"
//    names the host "-T").  A later -H or -P replaces an earlier one.
// 3. Any other letter, and H or P with no word left for its value, is logged as a
//    warning ("invalid connect option specified"), counted in `unknown` and passed
//    over; the rest of its group is read on.
// 4. A -P value that is not a port number (decimal digits, 1 to 65535) ends the reading:
//    kErrConnectRejected, with "Invalid port number in the connect options: <value>"
//    posted on `errors`.  Otherwise 0.
// These are the rules of the options "TH:P:DF" as GNU getopt reads them in its default
// order (options after other words count too); the environment (POSIXLY_CORRECT)
// changes nothing here.
int PgParseConnectOptions(const char *text, PgConnectOptions *out, PgErrorList *errors);

// A TCP port number: decimal digits only, 1 to 65535.  False (*port unchanged) for
// anything else, null included.
bool PgParsePort(const char *text, int32_t *port);

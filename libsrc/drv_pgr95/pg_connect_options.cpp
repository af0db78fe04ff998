// The back-end's connect options (see pg_connect_options.h).
#include "drv_pgr95/pg_connect_options.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "drv_pgr95/pg_errlist.h"
#include "util/error_code.h"
#include "util/log.h"
#include "util/str_util.h"

namespace {

struct WordsFree {
    void operator()(char **words) const { argv_free(words); }
};

// Where the reading stands: the next word, and the letters of the current group that
// are still to be read (null or empty when the group is done).
struct Reader {
    char **words;
    int count;
    int next = 0;
    const char *group = nullptr;
};

enum class Step { kOption, kDone };

// Moves to the next option letter: *letter receives it, and *value the value of H and
// P (null when none is left).  kDone after the last option.
Step NextOption(Reader *r, char *letter, const char **value) {
    while (r->group == nullptr || *r->group == '\0') {
        // Words that are no group of options are passed over; "--" ends the options.
        for (;;) {
            if (r->next >= r->count) return Step::kDone;
            const char *word = r->words[r->next++];
            if (strcmp(word, "--") == 0) return Step::kDone;
            if (word[0] == '-' && word[1] != '\0') {
                r->group = word + 1;
                break;
            }
        }
    }
    *letter = *r->group++;
    *value = nullptr;
    if (*letter == 'H' || *letter == 'P') {
        if (*r->group != '\0') {
            *value = r->group;
        } else if (r->next < r->count) {
            *value = r->words[r->next++];
        }
        r->group = nullptr;
    }
    return Step::kOption;
}

}  // namespace

bool PgParsePort(const char *text, int32_t *port) {
    if (text == nullptr) return false;
    const size_t n = strlen(text);
    int32_t v = 0;
    const auto r = std::from_chars(text, text + n, v);
    if (n == 0 || r.ec != std::errc() || r.ptr != text + n || v < 1 || v > 65535) return false;
    *port = v;
    return true;
}

int PgParseConnectOptions(const char *text, PgConnectOptions *out, PgErrorList *errors) {
    int count = 0;
    char **vector = nullptr;
    build_argv(text, &count, &vector);
    const std::unique_ptr<char *[], WordsFree> words(vector);
    Reader reader{words.get(), count};
    char letter = 0;
    const char *value = nullptr;
    while (NextOption(&reader, &letter, &value) == Step::kOption) {
        // H or P at the end of the words has no value: it counts as no option.
        if ((letter == 'H' || letter == 'P') && value == nullptr) letter = '\0';
        switch (letter) {
        case 'T':
            out->noTransactions = true;
            break;
        case 'D':
            out->reconnect = true;
            break;
        case 'F':
            out->hsfix = true;
            break;
        case 'H':
            out->host = value;
            out->hasHost = true;
            break;
        case 'P':
            if (!PgParsePort(value, &out->port)) {
                char msg[128];
                snprintf(msg, sizeof msg, "Invalid port number in the connect options: %.64s", value);
                PgPostErrorText(errors, msg, kErrConnectRejected);
                return kErrConnectRejected;
            }
            out->hasPort = true;
            break;
        default:
            ++out->unknown;
            LOG_AT(kLogWarning, "invalid connect option specified");
            break;
        }
    }
    return kErrNone;
}

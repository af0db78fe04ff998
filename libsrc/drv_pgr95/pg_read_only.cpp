// Statements that would lift a read-only session's read-only transactions (see
// pg_read_only.h).
#include "drv_pgr95/pg_read_only.h"

#include "drv_pgr95/pg_escape_scan.h"

namespace {

// Reads one statement word by word: each word read moves past it and the blanks and
// comments after it.
class Words {
public:
    Words(std::string_view text, size_t pos, unsigned flags) : text_(text), pos_(pos), flags_(flags) {}

    // True (and past it) when the next word is `word`.
    bool Take(std::string_view word) {
        if (!PgWordAt(text_, pos_, word)) return false;
        pos_ = PgSkipBlanksAndComments(text_, pos_ + word.size(), flags_);
        return true;
    }
    // True when the statement names one of the settings of the access mode next, as a
    // word or as a quoted name (the server finds a setting by its name in any case).
    bool NamesReadOnlySetting() const {
        for (std::string_view name : {"default_transaction_read_only", "transaction_read_only"}) {
            if (PgWordAt(text_, pos_, name)) return true;
            const size_t close = pos_ + 1 + name.size();
            if (close < text_.size() && text_[pos_] == '"' && text_[close] == '"' &&
                PgEqualNoCase(text_.substr(pos_ + 1, name.size()), name))
                return true;
        }
        return false;
    }
    // True when the words READ WRITE follow somewhere in the rest of the statement
    // (outside literals, quoted names and comments).
    bool ReadWriteFollows() const {
        const std::string_view text = text_;
        const unsigned flags = flags_;
        const size_t at = PgWalkOutsideRuns(text, pos_, flags, [&](size_t p) {
            return PgWordAt(text, p, "read") &&
                   PgWordAt(text, PgSkipBlanksAndComments(text, p + 4, flags), "write");
        });
        return at < text.size();
    }

private:
    std::string_view text_;
    size_t pos_;
    unsigned flags_;
};

// The statement `text` (from its first word to before its ';').
bool StatementLifts(std::string_view text, unsigned flags) {
    Words w(text, 0, flags);
    if (w.Take("begin") || (w.Take("start") && w.Take("transaction"))) return w.ReadWriteFollows();
    if (w.Take("reset")) return w.Take("all") || w.NamesReadOnlySetting();
    if (!w.Take("set")) return false;
    if (w.Take("session")) {
        if (w.Take("characteristics")) return w.ReadWriteFollows();
    } else {
        w.Take("local");
    }
    if (w.Take("transaction")) return w.ReadWriteFollows();
    return w.NamesReadOnlySetting();
}

bool AnyStatementLifts(std::string_view text, unsigned flags) {
    size_t pos = 0;
    while (pos < text.size()) {
        pos = PgSkipBlanksAndComments(text, pos, flags);
        const size_t end = PgFindOutsideRuns(text, pos, ';', flags);
        if (StatementLifts(text.substr(pos, end - pos), flags)) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

bool PgLiftsReadOnly(std::string_view text, unsigned flags) {
    // set_config can change a setting from inside any statement: a text that names it
    // and a setting of the access mode, in a literal or not, is refused whole.
    if (PgFindNoCase(text, "set_config") != std::string_view::npos &&
        PgFindNoCase(text, "transaction_read_only") != std::string_view::npos)
        return true;
    return AnyStatementLifts(text, flags & ~unsigned{kScanBackslashSingle}) ||
           AnyStatementLifts(text, flags | kScanBackslashSingle);
}

// Connect strings of key=value pairs: the scanner that splits them (with ODBC brace
// quoting) and the writer that quotes a value so that it reads back unchanged.  Used by
// the connect-string parser, the output connect string, SQLConnect and the trace.
#pragma once

#include <string>
#include <string_view>

// One pair of a connect string, as views into the scanned text.
struct ConnectPair {
    std::string_view pair;   // the whole pair, without its ';'
    std::string_view key;    // up to the first '='; the whole pair when it has none
    bool hasValue = false;   // the pair holds '='
    std::string_view raw;    // the value as written (braces and "}}" included)
    bool braced = false;     // the value was written in braces
    bool unclosed = false;   // the value opens with '{' that no '}' closes
};

// Splits the next pair off `*rest` and moves `*rest` past it and its ';'.  A pair runs
// to the next ';'; its key runs to the first '=' and its value is everything after it,
// blanks and further '=' included.  A value that begins with '{' runs to the matching
// '}' ("}}" stands for one '}' and does not close it), so that it may hold ';'; text
// between that '}' and the next ';' is ignored.  A '{' that is never closed is a
// malformed string: the pair is marked unclosed and takes the whole rest of the text
// (which may hold the rest of a password), so that nothing after it reads as a key;
// `*rest` is left empty.  Returns false when `*rest` is empty.
bool ConnectStringNextPair(std::string_view *rest, ConnectPair *out);

// The value of a pair: the raw value, or for a braced one the text inside the braces
// with each "}}" turned into '}'.
std::string ConnectPairValue(const ConnectPair &pair);

// True when a value must be written in braces to read back unchanged: it holds ';' or
// begins with '{'.
bool ConnectValueNeedsBraces(std::string_view value);

// Appends `value` to `out` as a connect-string value: plain when it reads back
// unchanged, else in braces with every '}' doubled.  `braces` forces the braces.
void ConnectValueAppend(std::string *out, std::string_view value, bool braces = false);

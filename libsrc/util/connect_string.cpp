// Scanning and quoting of connect-string pairs.
#include "util/connect_string.h"

namespace {

// The end of a braced value that starts at text[open] ('{'): the index of its closing
// '}', or npos when it is not closed.
size_t BraceEnd(std::string_view text, size_t open) {
    // The scan starts after the opening '{'. Example: in "{a}}b}" the '}' at index 2 is followed
    // by another and skipped, so the result is 5.
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != '}') continue;
        if (i + 1 < text.size() && text[i + 1] == '}') {
            ++i;  // "}}" is a literal brace
            continue;
        }
        return i;
    }
    return std::string_view::npos;
}

}  // namespace

// A key exists only when '=' comes before the first ';'. Example: "A=1;B" gives key A with raw 1
// and leaves "B", which then becomes a pair with no value whose key is B.
bool ConnectStringNextPair(std::string_view *rest, ConnectPair *out) {
    const std::string_view text = *rest;
    if (text.empty()) return false;
    *out = ConnectPair{};
    size_t end = text.find(';');
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos && (end == std::string_view::npos || eq < end)) {
        out->hasValue = true;
        out->key = text.substr(0, eq);
        const size_t valueStart = eq + 1;
        size_t close = std::string_view::npos;
        if (valueStart < text.size() && text[valueStart] == '{') close = BraceEnd(text, valueStart);
        if (close != std::string_view::npos) {
            out->braced = true;
            out->raw = text.substr(valueStart, close + 1 - valueStart);
            // The pair's end is searched after the closing brace, so ';' inside the braces does
            // not end it.
            end = text.find(';', close + 1);
        } else if (valueStart < text.size() && text[valueStart] == '{') {
            out->unclosed = true;
            out->raw = text.substr(valueStart);
            end = std::string_view::npos;
        } else {
            out->raw = text.substr(valueStart, (end == std::string_view::npos ? text.size() : end) - valueStart);
        }
    }
    if (end == std::string_view::npos) end = text.size();
    // The pair spans from its start to its end, including any text ignored between the closing
    // brace and the ';'.
    out->pair = text.substr(0, end);
    if (!out->hasValue) out->key = out->pair;
    *rest = end < text.size() ? text.substr(end + 1) : std::string_view();
    return true;
}

std::string ConnectPairValue(const ConnectPair &pair) {
    // An unclosed value is not braced, so its raw text comes back with the '{'.
    if (!pair.braced) return std::string(pair.raw);
    const std::string_view inner = pair.raw.substr(1, pair.raw.size() - 2);
    std::string value;
    value.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        value += inner[i];
        // Example: "{a}}b}" gives "a}b".
        if (inner[i] == '}') ++i;  // the second brace of "}}"
    }
    return value;
}

bool ConnectValueNeedsBraces(std::string_view value) {
    return value.find(';') != std::string_view::npos || (!value.empty() && value.front() == '{');
}

void ConnectValueAppend(std::string *out, std::string_view value, bool braces) {
    // Example: "x;y" is written as "{x;y}", while "a}b" stays plain because it has no ';' and does
    // not begin with '{'.
    if (!braces && !ConnectValueNeedsBraces(value)) {
        out->append(value);
        return;
    }
    *out += '{';
    for (char c : value) {
        *out += c;
        if (c == '}') *out += '}';
    }
    *out += '}';
}

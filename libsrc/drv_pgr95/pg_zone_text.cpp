// Whether a date/time text names a time zone (see pg_zone_text.h).
#include "drv_pgr95/pg_zone_text.h"

#include <algorithm>
#include <cstddef>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The words the server's date/time input reads as something other than a zone, in
// order: months, weekdays, AM/PM, eras, the special values, the ISO time mark "t", the
// ISO unit letters and the words it throws away ("at", "on").
constexpr std::string_view kOtherWords[] = {
    "ad",       "allballs", "am",        "apr",      "april",   "at",      "aug",
    "august",   "bc",       "d",         "dec",      "december", "dow",    "doy",
    "epoch",    "feb",      "february",  "fri",      "friday",  "h",       "infinity",
    "isodow",   "isoyear",  "j",         "jan",      "january", "jd",      "jul",
    "julian",   "july",     "jun",       "june",     "m",       "mar",     "march",
    "may",      "mm",       "mon",       "monday",   "nov",     "november", "now",
    "oct",      "october",  "on",        "pm",       "s",       "sat",     "saturday",
    "sep",      "sept",     "september", "sun",      "sunday",  "t",       "thu",
    "thur",     "thurs",    "thursday",  "today",    "tomorrow", "tue",    "tues",
    "tuesday",  "wed",      "wednesday", "weds",     "y",       "yesterday",
};

bool NamesZone(std::string_view word) {
    char lower[16];
    if (word.size() > sizeof lower) return true;  // longer than any word above
    std::transform(word.begin(), word.end(), lower, Lower);
    const std::string_view w(lower, word.size());
    return std::find(std::begin(kOtherWords), std::end(kOtherWords), w) == std::end(kOtherWords);
}

bool IsDateSeparator(char c) { return c == '-' || c == '/' || c == '.'; }

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool PgTextNamesZone(std::string_view text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (IsDigit(c)) {
            size_t j = i;
            while (j < n && IsDigit(text[j])) ++j;
            if (j < n && text[j] == ':') {
                // A time of day with its fraction: a sign after it begins an offset.
                while (j < n && (IsDigit(text[j]) || text[j] == ':' || text[j] == '.')) ++j;
            } else if (j < n && IsDateSeparator(text[j])) {
                // A date as the server reads one: its digits apart by one separator
                // ("2024-01-01", "2024.01.01"), or a month by name with letters, digits
                // and that separator ("01-Jul-2026").  A word right after digits is a
                // word of its own ("2024-01-01Z", "2024-01-01T10:00").
                const char separator = text[j++];
                if (j < n && IsDigit(text[j])) {
                    while (j < n && IsDigit(text[j])) ++j;
                    if (j < n && text[j] == separator)
                        while (j < n && (IsDigit(text[j]) || text[j] == separator)) ++j;
                } else {
                    while (j < n && (IsDigit(text[j]) || IsAlpha(text[j]) || text[j] == separator)) ++j;
                }
            }
            i = j;
        } else if (c == '+' || c == '-') {
            // A sign before digits, blanks perhaps between, is a numeric offset; before
            // a word ("-infinity") it belongs to the word.
            size_t j = i + 1;
            while (j < n && IsBlank(text[j])) ++j;
            if (j < n && IsDigit(text[j])) return true;
            ++i;
        } else if (IsAlpha(c)) {
            size_t j = i;
            while (j < n && IsAlpha(text[j])) ++j;
            if (NamesZone(text.substr(i, j - i))) return true;
            // Another word before a separator begins a date with its month by name
            // ("Jul-01-2026"), read whole: a sign in it is no offset.
            if (j < n && IsDateSeparator(text[j]))
                while (j < n && (IsDigit(text[j]) || IsAlpha(text[j]) || std::string_view("+-/_.:").find(text[j]) !=
                                                                             std::string_view::npos))
                    ++j;
            i = j;
        } else {
            ++i;  // blanks, commas and other separators
        }
    }
    return false;
}

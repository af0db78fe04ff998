// Whether the text of a date, time or timestamp names a time zone, read the way the
// server's date/time input reads its words: the driver must know it before it writes
// a cast that would drop the zone (::timestamp, ::date, ::time).
#pragma once

#include <string_view>

// True when `text` (ASCII-compatible bytes; other bytes separate words) names a time
// zone as the server's date/time input takes one: a numeric offset ("+05", "-05:30",
// "+0530", "- 05", after a time of day or alone), "Z", an abbreviation ("UTC", "EST")
// or a full name ("America/New_York", "Etc/GMT+3"), also written against the date
// ("2024-01-01Z", "2024.01.01UTC").  A word the server reads as something
// else (a month or weekday name, AM/PM, BC/AD, the ISO "T", the special values such as
// "infinity", "epoch" and "now", the ISO unit letters) names none; a word it does not
// know counts as a zone (the server refuses such a text in any case).
bool PgTextNamesZone(std::string_view text);

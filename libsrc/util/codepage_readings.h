// Where the server reads or writes text of one of its encodings otherwise than glibc's
// iconv does with the charset the driver opens for it: sorted rows, generated into
// codepage_readings_table.cpp by scripts/gen_codepage_readings.py.  The code page
// decodes a sequence of a row of reading as the row says and glibc's charset
// everything else, and writes a text of a row of writing as the row says.
#pragma once

#include <cstddef>
#include <cstdint>

// One character: its bytes and its text.
struct CodePageReading {
    uint32_t bytes;     // the bytes, the first in the highest: 0x5C, 0xA145, 0x8EAEA1A1
    uint8_t length;     // how many; 0 in a row of writing: the server's charset lacks
                        // the text, which is written as '?'
    char32_t text[2];   // one code point, or a letter and a combining mark (text[1] is
                        // 0 for one)
};

// The rows of one encoding of the server.
struct CodePageReadings {
    const char *encoding;   // the server's name, "BIG5"
    const char *charset;    // the charset the driver opens for it, as ResolveCharset
                            // (codepage.cpp) names it: "BIG5"
    const CodePageReading *reads;    // sorted by length, then bytes; null when none
    size_t readCount;
    const CodePageReading *writes;   // sorted by text; null when none
    size_t writeCount;
};

// Every encoding with rows, constant and shared by all threads.
extern const CodePageReadings kCodePageReadings[];
extern const size_t kCodePageReadingsCount;

// The rows of the charset the driver opens as `charset` (its name exactly, ASCII case
// aside), or null when glibc's charset reads and writes as the server does.
const CodePageReadings *CodePageReadingsOf(const char *charset);

// The lookup of the rows of the server's readings of a charset.
#include "util/codepage_readings.h"

#include <strings.h>

const CodePageReadings *CodePageReadingsOf(const char *charset)
{
    if (charset == nullptr)
        return nullptr;
    for (size_t i = 0; i < kCodePageReadingsCount; ++i)
        if (strcasecmp(kCodePageReadings[i].charset, charset) == 0)
            return &kCodePageReadings[i];
    return nullptr;
}

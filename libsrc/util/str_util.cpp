// Small text utilities.
#include "util/str_util.h"

#include <cstdio>
#include <cstring>

const char *errno_text(int number)
{
    static thread_local char buf[128];
    // strerrordesc_np is thread-safe, ignores the locale and returns null for a
    // number the run-time has no text for.
    const char *desc = strerrordesc_np(number);
    if (desc)
        std::snprintf(buf, sizeof buf, "%s", desc);
    else
        std::snprintf(buf, sizeof buf, "Unknown error %u", static_cast<unsigned>(number));
    return buf;
}

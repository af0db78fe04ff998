// Log facility: sink list, line building and message delivery.
#include "util/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/file_size_guard.h"
#include "util/private_file.h"
#include "util/str_util.h"

// Process-wide list head.  Zero (unlinked) until the first sink is created; from
// then on messages go only to sinks.  Constant-initialised so logging works before
// and after static construction.
static log_sink g_head{};
static char g_ident[64];

static constexpr const char *kLevelNames[kLogLevels] = {
    "EMERG", "ALERT", "CRIT", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG",
};
// Day and month names of the banner, fixed so the banner does not follow the
// host application's locale.
static constexpr const char *kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static constexpr const char *kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static int clamp_level(int level)
{
    return level < 0 ? 0 : level >= kLogLevels ? kLogLevels - 1 : level;
}

const char *log_level_name(int level)
{
    return kLevelNames[clamp_level(level)];
}

// ---- format expansion ------------------------------------------------------------

// Builds the expanded format in a fixed buffer, keeping room for the final newline
// and NUL.  Pieces are appended whole or not at all, so a conversion is never cut.
namespace {
struct Expander {
    char *buf;
    size_t cap;     // usable bytes before the newline and NUL
    size_t len = 0;
    bool full = false;

    bool put(const char *s, size_t n)
    {
        if (full || n > cap - len) {
            full = true;
            return false;
        }
        std::memcpy(buf + len, s, n);
        len += n;
        return true;
    }
    // Outside text (a path, an error text) becomes part of the format: every '%'
    // is doubled so that it prints as itself and consumes no argument.
    void put_literal(const char *s)
    {
        for (; *s && !full; ++s) {
            if (*s == '%')
                put("%%", 2);
            else
                put(s, 1);
        }
    }
};
} // namespace

// Length of the printf conversion starting at f (f[0] == '%', f[1] not F, L, m, %),
// up to and including the conversion character; 0 when the format ends (or reaches
// a newline) before the conversion is complete.
static size_t conversion_length(const char *f)
{
    size_t i = 1;
    while (f[i] && std::strchr("-+ #0'", f[i]))
        ++i;
    while (f[i] == '*' || (f[i] >= '0' && f[i] <= '9'))
        ++i;
    if (f[i] == '.') {
        ++i;
        while (f[i] == '*' || (f[i] >= '0' && f[i] <= '9'))
            ++i;
    }
    while (f[i] && std::strchr("hlLqjzt", f[i]))
        ++i;
    if (!f[i] || f[i] == '\n')
        return 0;
    return i + 1;
}

// Expands format into out (kLogLineMax bytes): stops at the end or the first
// newline, substitutes %F, %L and %m, keeps other conversions for the formatting
// step, and appends one newline.
static void expand_format(char *out, const char *format, const char *file, int line,
                          int saved_errno)
{
    Expander e{out, kLogLineMax - 2};
    if (!format)
        format = "";
    const char *f = format;
    while (*f && *f != '\n' && !e.full) {
        if (*f != '%') {
            e.put(f++, 1);
            continue;
        }
        char next = f[1];
        if (next == 'F') {
            e.put_literal(file ? file : "");
            f += 2;
        } else if (next == 'L') {
            char num[16];
            int n = std::snprintf(num, sizeof num, "%d", line);
            e.put(num, static_cast<size_t>(n));
            f += 2;
        } else if (next == 'm') {
            e.put_literal(errno_text(saved_errno));
            f += 2;
        } else if (next == '%') {
            e.put(f, 2);
            f += 2;
        } else {
            size_t n = conversion_length(f);
            if (n == 0) {
                // An incomplete conversion at the end: print the percent sign itself.
                e.put("%%", 2);
                break;
            }
            e.put(f, n);
            f += n;
        }
    }
    out[e.len++] = '\n';
    out[e.len] = '\0';
}

// ---- delivery ----------------------------------------------------------------------

static bool sink_takes(const log_sink *s, int level, uint32_t channels)
{
    return channels == 0 || (s->masks[level] & channels) != 0;
}

// Emits the day banner when the sink has not had one today.  The date fields are
// read and written atomically: concurrent loggers can at worst repeat a banner.
static void emit_banner(log_sink *s, int level, const struct tm &tm)
{
    uint32_t mon = static_cast<uint32_t>(tm.tm_mon + 1);
    uint32_t day = static_cast<uint32_t>(tm.tm_mday);
    uint32_t year = static_cast<uint32_t>(tm.tm_year + 1900);
    if (__atomic_load_n(&s->banner_month, __ATOMIC_RELAXED) == mon &&
        __atomic_load_n(&s->banner_day, __ATOMIC_RELAXED) == day &&
        __atomic_load_n(&s->banner_year, __ATOMIC_RELAXED) == year)
        return;
    char banner[64];
    std::snprintf(banner, sizeof banner, "\n\t\t%s %s %02d %d\n", kDayNames[tm.tm_wday % 7],
                  kMonthNames[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900);
    __atomic_store_n(&s->banner_month, mon, __ATOMIC_RELAXED);
    __atomic_store_n(&s->banner_day, day, __ATOMIC_RELAXED);
    __atomic_store_n(&s->banner_year, year, __ATOMIC_RELAXED);
    s->emit(s, level, banner);
}

namespace {
// Appends printf-style pieces to a line buffer of kLogLineMax bytes, cutting at the
// end of the buffer.
struct LineWriter {
    char *line;
    size_t len = 0;

    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...)
    {
        if (len >= kLogLineMax - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = std::vsnprintf(line + len, kLogLineMax - len, fmt, ap);
#pragma GCC diagnostic pop
        va_end(ap);
        if (n > 0)
            len = std::min(len + static_cast<size_t>(n), kLogLineMax - 1);
    }
};
} // namespace

// Writes the prefix of a line for sink s into line; returns its length.
static size_t build_prefix(char *line, const log_sink *s, int level, const struct tm &tm,
                           const char *file, int src_line)
{
    LineWriter w{line};
    line[0] = '\0';
    uint32_t opt = s->options;
    if (opt & kLogOptTime) {
        if (opt & kLogOptBanner)
            w.add("%02u:%02u:%02u ", unsigned(tm.tm_hour), unsigned(tm.tm_min),
                  unsigned(tm.tm_sec));
        else
            w.add("%02u/%02u/%04u %02u:%02u:%02u ", unsigned(tm.tm_mon + 1),
                  unsigned(tm.tm_mday), unsigned(tm.tm_year + 1900), unsigned(tm.tm_hour),
                  unsigned(tm.tm_min), unsigned(tm.tm_sec));
    }
    if (opt & kLogOptLevel)
        w.add("%s ", kLevelNames[level]);
    if ((opt & kLogOptIdent) && g_ident[0])
        w.add("%s ", g_ident);
    if ((opt & kLogOptSource) && file)
        w.add("(%s:%d) ", file, src_line);
    // "LEVEL: text" rather than "LEVEL text" once a name-like item is present.
    size_t len = w.len;
    if (len > 0 && len < kLogLineMax - 2 && line[len - 1] == ' ' &&
        (opt & (kLogOptLevel | kLogOptIdent | kLogOptSource))) {
        line[len - 1] = ':';
        line[len++] = ' ';
        line[len] = '\0';
    }
    return len;
}

// Formats the expanded format with the arguments after the prefix; cuts the line at
// kLogLineMax - 1 characters, keeping a final newline.
static void format_message(char *line, size_t prefix, const char *expanded, va_list ap)
{
    va_list aq;
    va_copy(aq, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(line + prefix, kLogLineMax - prefix, expanded, aq);
#pragma GCC diagnostic pop
    va_end(aq);
    if (n < 0) {
        line[prefix] = '\n';
        line[prefix + 1] = '\0';
    } else if (static_cast<size_t>(n) >= kLogLineMax - prefix) {
        line[kLogLineMax - 2] = '\n';
        line[kLogLineMax - 1] = '\0';
    }
}

int log_vmessage(int level, const char *file, int line, uint32_t channels,
                 const char *format, va_list ap)
{
    int saved_errno = errno;
    char expanded[kLogLineMax];
    char text[kLogLineMax];

    if (!g_head.next) {
        expand_format(expanded, format, file, line, saved_errno);
        format_message(text, 0, expanded, ap);
        {
            // Standard error may be a file past the file-size limit.
            FileSizeGuard guard;
            std::fputs(text, stderr);
        }
        errno = saved_errno;
        return 0;
    }

    level = clamp_level(level);
    // The date and time are read once, and only when a sink that takes the
    // message shows them: localtime_r takes the C library's time-zone lock, which
    // messages that no sink takes must not contend for.
    struct tm tm{};
    bool have_time = false;

    bool expanded_once = false;
    for (log_sink *s = g_head.next; s != &g_head; s = s->next) {
        if (!sink_takes(s, level, channels))
            continue;
        if (!have_time && (s->options & (kLogOptBanner | kLogOptTime))) {
            time_t now = std::time(nullptr);
            localtime_r(&now, &tm);
            have_time = true;
        }
        if (s->options & kLogOptBanner)
            emit_banner(s, level, tm);
        size_t prefix = build_prefix(text, s, level, tm, file, line);
        if (!expanded_once) {
            expand_format(expanded, format, file, line, saved_errno);
            expanded_once = true;
        }
        format_message(text, prefix, expanded, ap);
        s->emit(s, level, text);
    }
    errno = saved_errno;
    return 0;
}

int log_write(int level, const char *file, int line, uint32_t channels, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_vmessage(level, file, line, channels, format, ap);
    va_end(ap);
    return 0;
}

int log_printf(int level, const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_vmessage(level, file, line, kLogChannelDefault, format, ap);
    va_end(ap);
    return 0;
}

#define LOG_SHORTHAND(name, level)                                               \
    int name(const char *format, ...)                                            \
    {                                                                            \
        va_list ap;                                                              \
        va_start(ap, format);                                                    \
        log_vmessage(level, nullptr, 0, kLogChannelDefault, format, ap);         \
        va_end(ap);                                                              \
        return 0;                                                                \
    }
LOG_SHORTHAND(log_error, kLogError)
LOG_SHORTHAND(log_warning, kLogWarning)
LOG_SHORTHAND(log_info, kLogInfo)
LOG_SHORTHAND(log_debug, kLogDebug)
#undef LOG_SHORTHAND

// ---- sinks -------------------------------------------------------------------------

void log_set_level(log_sink *sink, int level, uint32_t bits)
{
    level = clamp_level(level);
    for (int i = 0; i < kLogLevels; ++i) {
        if (i <= level)
            sink->masks[i] |= bits;
        else
            sink->masks[i] &= ~bits;
    }
}

void log_set_level_all(log_sink *sink, int level)
{
    log_set_level(sink, level, ~uint32_t{0});
}

log_sink *log_open_callback(log_emit_fn emit, log_close_fn close, int level, uint32_t bits,
                            uint32_t options)
{
    if (!g_head.next)
        g_head.next = g_head.prev = &g_head;
    if (!emit)
        return nullptr;
    // Not s_alloc: a sink that cannot be had is reported as null, not thrown.
    auto *s = static_cast<log_sink *>(std::calloc(1, sizeof(log_sink)));
    if (!s)
        return nullptr;
    s->options = options;
    log_set_level(s, level, bits);
    s->next = g_head.next;
    s->prev = &g_head;
    g_head.next->prev = s;
    g_head.next = s;
    s->emit = emit;
    s->close = close;
    return s;
}

static void emit_stream(log_sink *s, int, const char *line)
{
    FileSizeGuard guard;
    std::fwrite(line, 1, std::strlen(line), s->stream);
    std::fflush(s->stream);
}

static void close_stream(log_sink *s)
{
    if (s->stream)
        std::fclose(s->stream);
    s->stream = nullptr;
}

static void emit_null(log_sink *, int, const char *) {}
static void close_null(log_sink *) {}

static log_sink *open_stream(FILE *stream, log_close_fn close, int level, uint32_t bits,
                             uint32_t options)
{
    if (!stream)
        return nullptr;
    log_sink *s = log_open_callback(emit_stream, close, level, bits, options);
    if (s)
        s->stream = stream;
    return s;
}

log_sink *log_open_stream(FILE *stream, int level, uint32_t bits, uint32_t options)
{
    return open_stream(stream, nullptr, level, bits, options);
}

log_sink *log_open_stream_owned(FILE *stream, int level, uint32_t bits, uint32_t options)
{
    return open_stream(stream, close_stream, level, bits, options);
}

log_sink *log_open_file(const char *path, int level, uint32_t bits, uint32_t options)
{
    FILE *f = PrivateFileAppend(path, nullptr);
    if (!f)
        return nullptr;
    log_sink *s = log_open_stream_owned(f, level, bits, options);
    if (!s)
        std::fclose(f);
    return s;
}

log_sink *log_open_null(const void *, const void *, const void *, int level, uint32_t bits,
                        uint32_t options)
{
    return log_open_callback(emit_null, close_null, level, bits, options);
}

int log_close(log_sink *sink)
{
    if (!sink)
        return 0;
    if (sink->close)
        sink->close(sink);
    if (sink->next && sink->prev) {
        sink->prev->next = sink->next;
        sink->next->prev = sink->prev;
    }
    sink->next = sink->prev = sink;
    return 0;
}

void log_close_all()
{
    if (!g_head.next)
        return;
    while (g_head.next != &g_head)
        log_close(g_head.next);
}

void TEST_log_reset()
{
    log_close_all();
    g_head.next = g_head.prev = nullptr;
}

void log_set_ident(const char *ident)
{
    if (!ident)
        ident = "";
    std::snprintf(g_ident, sizeof g_ident, "%s", ident);
}

const char *log_get_ident()
{
    return g_ident;
}

int log_parse_options(const char *text, const log_option_name *table, size_t n, uint32_t *out)
{
    *out = 0;
    if (!text)
        return 0;
    const char *p = text;
    for (;;) {
        const char *comma = std::strchr(p, ',');
        size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        size_t i = 0;
        while (i < n && !(std::strlen(table[i].name) == len &&
                          std::strncmp(table[i].name, p, len) == 0))
            ++i;
        if (i == n)
            return -1;
        *out |= table[i].bit;
        if (!comma)
            return 0;
        p = comma + 1;
    }
}

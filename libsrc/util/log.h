// Process-wide printf-style log with eight severity levels and a list of sinks.
// Every layer writes its diagnostics through log_printf; each sink picks messages
// by a per-level channel mask and dresses lines by its option bits.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Severity levels (syslog order).  Levels below 0 are taken as kLogEmerg, above 7
// as kLogDebug.  Not named LOG_* because <syslog.h> defines those as macros.
enum : int {
    kLogEmerg = 0,
    kLogAlert = 1,
    kLogCrit = 2,
    kLogError = 3,
    kLogWarning = 4,
    kLogNotice = 5,
    kLogInfo = 6,
    kLogDebug = 7,
};
inline constexpr int kLogLevels = 8;

// Option bits of a sink: how each line is dressed.
enum : uint32_t {
    kLogOptBanner = 1,  // "\n\t\t%a %b %d %Y\n" once per day before the first line
    kLogOptTime = 2,    // time stamp (hh:mm:ss with the banner, else mm/dd/yyyy hh:mm:ss)
    kLogOptLevel = 4,   // level name
    kLogOptIdent = 8,   // the process-wide log ident, when set
    kLogOptSource = 16, // "(path:line) " when the caller gave a source path
};

// Channel set of log_printf and the shorthand forms.
inline constexpr uint32_t kLogChannelDefault = 1;
// A text cut at kLogLineMax - 1 characters; lines are built in buffers this size.
inline constexpr size_t kLogLineMax = 2048;

struct log_sink;
// emit receives one finished line (ending in "\n", NUL-terminated); the pointer is
// valid only during the call.
typedef void (*log_emit_fn)(log_sink *sink, int level, const char *line);
typedef void (*log_close_fn)(log_sink *sink);

// A sink.  Heap record created by one of the log_open_* functions; after log_close
// the opener frees it with s_free (util/utalloc.h).
struct log_sink {
    log_sink *next;               // circular list through the process-wide head
    log_sink *prev;
    uint32_t masks[kLogLevels];   // channel mask per level
    uint32_t options;             // kLogOpt* bits
    uint32_t banner_month;        // date of the last day banner (all 0 at first)
    uint32_t banner_day;
    uint32_t banner_year;
    log_emit_fn emit;
    log_close_fn close;           // may be null
    FILE *stream;                 // stream and file sinks
};

// Name of a level as written by kLogOptLevel ("EMERG" .. "DEBUG"); clamps the level.
const char *log_level_name(int level);

// The core: delivers one message to every sink that takes it (channel set 0 reaches
// every sink).  Before any sink was ever opened, the message goes to stderr; once
// the list has been used, an empty list swallows messages.  The format is expanded
// first: %F becomes the source path, %L the line, %m the text of errno as it was on
// entry; anything after a newline is dropped and exactly one newline ends the line.
// Lines are cut at kLogLineMax - 1 characters.  Never fails; always returns 0.
// Thread safety: may be called from any thread; sinks must not be opened or closed
// while other threads log.
int log_vmessage(int level, const char *file, int line, uint32_t channels,
                 const char *format, va_list ap);
int log_write(int level, const char *file, int line, uint32_t channels,
              const char *format, ...) __attribute__((format(printf, 5, 6)));
// Channel set kLogChannelDefault.  file may be null (no source position).
int log_printf(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Levels ERROR, WARNING, INFO, DEBUG on channel set 1, no source position.
int log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Logs at a level with the caller's source position.
#define LOG_AT(level, ...) log_printf((level), __FILE__, __LINE__, __VA_ARGS__)

// With the level clamped to 0..7: sets bits in the masks of levels 0..level and
// clears them in the masks of the levels above.
void log_set_level(log_sink *sink, int level, uint32_t bits);
void log_set_level_all(log_sink *sink, int level);

// Creates a sink and links it at the front of the list (the newest sink sees each
// message first).  Returns null when memory runs out or emit is null (nothing
// registered).
log_sink *log_open_callback(log_emit_fn emit, log_close_fn close, int level,
                            uint32_t bits, uint32_t options);
// Writes each line to the stream and flushes it; the stream stays open on close.
log_sink *log_open_stream(FILE *stream, int level, uint32_t bits, uint32_t options);
// As log_open_stream; log_close closes the stream.
log_sink *log_open_stream_owned(FILE *stream, int level, uint32_t bits, uint32_t options);
// Opens path for appending (PrivateFileAppend: created with mode 0600, never through
// a symbolic link, an existing file only when private to the user, close-on-exec);
// null when it cannot be opened or the sink cannot be made.
log_sink *log_open_file(const char *path, int level, uint32_t bits, uint32_t options);
// A sink that takes messages and writes nothing.  The first three arguments are
// ignored.
log_sink *log_open_null(const void *, const void *, const void *, int level,
                        uint32_t bits, uint32_t options);

// Calls the close callback, unlinks the sink and links it to itself (closing twice
// is harmless).  Does not free the record.  Returns 0.
int log_close(log_sink *sink);
// log_close on every sink in the list (records not freed).
void log_close_all();

// Process-wide ident written by kLogOptIdent.  The text is copied (cut at 63
// characters); null or "" unsets it.  Not thread-safe against concurrent logging.
void log_set_ident(const char *ident);
const char *log_get_ident();

// One (name, bit) pair of an option table for log_parse_options.
struct log_option_name {
    const char *name;
    uint32_t bit;
};
// Splits text at commas, looks each word up by exact comparison in the table and
// ORs its bit into *out (set to 0 first).  0, or -1 as soon as a word is unknown.
int log_parse_options(const char *text, const log_option_name *table, size_t n,
                      uint32_t *out);

// Tests only: closes every sink and returns the facility to its never-opened state
// (messages go to stderr again).  The sink records are not freed.
void TEST_log_reset();

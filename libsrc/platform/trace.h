// Trace streams: the plain-text trace of ODBC calls (stream 0), the distributed-
// transaction trace (stream 1) and a third stream that nothing opens (stream 2).
// The ODBC stream is opened at library attach when a trace file is configured and
// closed at detach; the writers do nothing while no stream is open.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

inline constexpr int kTraceOdbc = 0;
inline constexpr int kTraceXa = 1;
inline constexpr int kTraceAux = 2;

// Trace mode, shared by the three streams: 0 nothing open, 1 the last stream opened
// went to standard error, 2 the last stream opened is a file of the driver's own.
namespace trace_detail {
extern constinit std::atomic<int> gTraceMode;
}  // namespace trace_detail
inline int TraceMode() { return trace_detail::gTraceMode.load(std::memory_order_acquire); }
// True while any stream is open (mode not 0): the dispatcher traces only then.  Inline:
// every call asks.
inline bool TraceOn() { return TraceMode() != 0; }

// Opens a stream from the configured name: $TSL_DEBUGFILE (read with secure_getenv)
// when set, else the DebugFile setting of the driver's section of odbcinst.ini.
// "stderr" sends all three streams to standard error.  A file is created with mode
// 0600 and written at its end (what it holds stays: another library of the process,
// or an earlier run, may have traced into it), never through a symbolic link, and an
// existing one only when the effective user owns it and no one else may read or write
// it; when it cannot be opened or is not private the stream stays closed and a log
// line says why.  Opening a stream that is already open does nothing.  Writes the
// stream's header.  Not reported to the caller.
void TraceOpen(int stream);
// As TraceOpen with the name given (for the library's own callers and tests); an
// empty name opens nothing.
void TraceOpenNamed(int stream, std::string_view name);
// Writes the footer and closes the stream (standard error is left open).  Nothing
// when the stream is not open.
void TraceClose(int stream);

// One line to the ODBC stream: the formatted text, a newline, a flush, all under the
// TRACE lock.  Values must be passed at their exact printf types.
void TraceLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// One line to the XA stream, preceded by "[<thread id>] " when prefix is nonzero.
void TraceLogXA(int prefix, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One line to the third stream, always with the thread-id prefix.
void TraceLogAux(const char *format, ...) __attribute__((format(printf, 1, 2)));
// True while the stream is open.
bool TraceStreamOpen(int stream);
// The TRACE lock around a fork (odbc/entry/fork_handlers.h): the
// forking thread takes it before, the parent gives it back after, and the child, whose
// only thread is the forking one, makes it new.
void TraceForkPrepare();
void TraceForkParent();
void TraceForkChild();
// Writes `text` as it stands (no prefix, no added newline) to the stream and flushes,
// under the TRACE lock; nothing while the stream is closed.
void TraceWriteRaw(int stream, std::string_view text);

// The file name a configured trace name expands to for a stream: "$$" gives '$',
// "$H" the home directory, "$P" the process id, "$T" the local time as
// YYYYMMDD-HHMMSS, "$U" the user name (either case of each letter); '$' before any
// other character, or at the end, gives nothing.  "-xa" / "-tp" is appended for
// streams 1 / 2.
std::string TraceExpandName(std::string_view name, int stream);

// Replaces the value of every password key of a connect string ("PWD=secret;" ->
// "PWD=***;"), so that a connect string can be traced without its password.  The
// password keys are PWD and PASSWORD, matched without regard to case; a value in
// braces is masked whole, and so is a value whose brace is never closed, whatever its
// key (it runs to the end of the text).  A password key written inside another pair's
// value ("DSN=qw PWD=secret") is masked there too (TraceMaskPasswords).
std::string TraceMaskConnectString(std::string_view connect);
// A text to be traced with every password that stands in it as "<password key>=" masked:
// from such a key, at the start or after a character that is no letter, digit or '_',
// with blanks before its '=', the rest of the text becomes "***" ("qw PWD=secret" ->
// "qw PWD=***").
std::string TraceMaskPasswords(std::string_view text);

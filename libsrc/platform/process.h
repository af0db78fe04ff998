// Process and thread information the driver needs from the operating system:
// thread and process ids for trace lines and file names, a millisecond tick count,
// the user's login name, the program's own name and the temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>

// Kernel id of the calling thread (gettid, asked once per thread); printable with "%lX".
unsigned long proc_thread_id();

// Id of the process (getpid).
unsigned long proc_process_id();

// Milliseconds from CLOCK_MONOTONIC: never goes backwards, unaffected by changes
// of the wall clock.  Only differences are meaningful.
uint64_t proc_tick_count();

// Login name of the effective user (getpwuid_r(geteuid())) into buf (size bytes,
// NUL-terminated).  Returns 0, or -1 when there is no such user or the name does not
// fit (buf then holds the empty text when size > 0).  Thread-safe.
int proc_user_name(char *buf, size_t size);

// First word of the process's command line (argv[0] from /proc/self/cmdline) into
// buf, cut to size - 1 bytes and NUL-terminated.  Returns 0, or -1 when it cannot be
// read or is empty (buf then holds the empty text when size > 0).  Thread-safe.
int proc_argv0(char *buf, size_t size);

// Directory for temporary files: $TMPDIR when it names an absolute path, else
// "/tmp"; without a trailing '/' (except for "/" itself).  Copied into buf (size
// bytes); returns 0, or -1 when it does not fit (buf then holds the empty text when
// size > 0).  Thread-safe as far as the environment is not changed.
int proc_temp_dir(char *buf, size_t size);

// Upper-case name of the running program, derived from argv[0] as
// program_name_from_argv0 does; computed once, thread-safe, never changes.
const char *get_program_name();

// The rule behind get_program_name, into out (size bytes, size > 0): skip past the
// last '/', end at the last dot after that (else at the first blank, else at the
// end), keep at most 254 characters and size - 1 bytes, upper-case; "KRNL386"
// becomes "WOW", an empty result (or a null argv0) "Unknown".
void program_name_from_argv0(const char *argv0, char *out, size_t size);

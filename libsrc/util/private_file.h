// Opening the driver's own diagnostic files (the call trace, the distributed-
// transaction trace, the log's file sinks) for appending, so that what they hold (SQL
// text, settings) reaches no one but the user who runs the driver.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` for appending with a stream of mode "a", close-on-exec.  A new file is
// created with mode 0600; a symbolic link is never followed; a FIFO without a reader
// is refused rather than waited on.  A file that already exists is taken only when it
// is private to the process's effective user: owned by it, and neither readable nor
// writable by anyone else (mode 0600 or stricter).  The test is made on the opened
// descriptor, so the name cannot be switched between the test and the writing.
// Returns the stream (the caller closes it with fclose), or null with *why (when
// given) saying why: the system's reason, or the file's owner and mode.
FILE *PrivateFileAppend(const char *path, std::string *why);

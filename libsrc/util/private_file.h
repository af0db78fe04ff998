// Opening the driver's own diagnostic files (the call trace, the distributed-
// transaction trace, the log's file sinks) for appending, so that what they hold (SQL
// text, settings) reaches no one but the user who runs the driver.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` for appending with a stream of mode "a", close-on-exec.  A new file is
// created with mode 0600.  A name that exists is judged before it is opened and again
// on the opened descriptor: only a regular file with one name (no hard link to it),
// owned by the process's effective user and neither readable nor writable by anyone
// else (mode 0600 or stricter) is taken.  A symbolic link, a FIFO, a device or a
// directory is never opened for writing, so whoever holds a FIFO's other end sees
// nothing.
// Returns the stream (the caller closes it with fclose), or null with *why (when
// given) saying why: the system's reason, or what the file is.
FILE *PrivateFileAppend(const char *path, std::string *why);

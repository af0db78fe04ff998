// Access to the ODBC installer library (libodbcinst), which keeps odbc.ini,
// odbcinst.ini and file data sources.  The driver does not link against it: it is
// loaded on first use and its functions are reached through forwarders with names
// of our own, so that nothing here can collide with the installer's exported names.
// A missing library or function means "no value".
#pragma once

#include <sql.h>

#include <cstdint>

#include "platform/locks.h"

// File name of the installer library that is loaded.
inline constexpr const char kInstallerLibrary[] = "libodbcinst.so.2";

// Loads the installer library through the normal library search (there is one copy
// to find here, no second one in a system directory to weigh against it): its module
// handle, with a reference of its own, or null.  InstallerProc caches one.
void *InstallerLoad();

// The address of an installer function, loading the library on first use; null when
// the library or the function is unavailable (a message box says so once per process
// and name; later misses go to the log).  Thread safe.
void *InstallerProc(const char *name);

// The installer's functions are called one at a time, each under this lock: the
// installer says nothing of threads and keeps what it read of its files between calls.
// Held for one call only, so connects of different connections take turns only while
// one of them reads a value.  Constant-initialised, never destroyed.
extern RecursiveMutex InstallerCallLock;
// The installer's locks (the loading one, then InstallerCallLock) around a fork (odbc/entry/fork_handlers.h): the
// forking thread takes it before, the parent gives it back after, and the child, whose
// only thread is the forking one, makes it new.  No thread of the parent is inside
// the installer at the fork, so the child finds its files' state whole too.
void InstallerForkPrepare();
void InstallerForkParent();
void InstallerForkChild();

// Forwarders.  Each zeroes the whole answer buffer first, looks its function up on
// every call and, when it is unavailable, returns 0 and leaves that empty text.  Each
// calls the installer under InstallerCallLock.
//
// The value of `key` in `section` of `file` (default when absent) into buffer (size
// bytes, terminated): the installer's count of characters copied.
int InstGetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                char *buffer, int size, const char *file);
// The same with UTF-16 texts; size in units.  Wide deliverable only.
int InstGetPrivateProfileStringW(const SQLWCHAR *section, const SQLWCHAR *key,
                                 const SQLWCHAR *defaultValue, SQLWCHAR *buffer, int size,
                                 const SQLWCHAR *file);
// The value of `key` in section `app` of the file data source `fileName`: nonzero on
// success, with the value in buffer (size bytes) and its length in *length.
int InstReadFileDSN(const char *fileName, const char *app, const char *key, char *buffer,
                    uint16_t size, uint16_t *length);
// Wide deliverable only.
int InstReadFileDSNW(const SQLWCHAR *fileName, const SQLWCHAR *app, const SQLWCHAR *key,
                     SQLWCHAR *buffer, uint16_t size, uint16_t *length);

// For tests: forget (without unloading) the loaded library and load `library` (a path or a name) instead
// of kInstallerLibrary from now on; null restores the default.  Not thread safe.
void TEST_InstallerUse(const char *library);

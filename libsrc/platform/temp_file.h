// Private temporary files: the driver keeps rows in them that it does not hold in
// memory (a static cursor's rows, the rows of a result read ahead of the fetches).
#pragma once

#include <cstdint>
#include <cstdio>

// One private temporary file in $TMPDIR (or /tmp): O_TMPFILE where the file system
// has it, else an exclusive create under a fresh "tsltmp%x-%x-%x" name (tick count,
// thread id, *counter, which advances with each name tried; at most kTempFileNameTries
// names) that is unlinked at once.  Mode 0600, close-on-exec.  The stream, or null
// with errno set.
inline constexpr int kTempFileNameTries = 64;
FILE *TempFileOpen(uint32_t *counter);

// Test hooks: force the named-file path (no O_TMPFILE); the tick count in the names
// (negative: the real one).
void TEST_TempFileForceNamed(bool on);
void TEST_TempFileFixNameTick(long tick);

// The transaction trace: the resource manager's lines in the XA trace file (one per
// COM call and per HRESULT returned), the names of HRESULTs and XA return codes, and
// the reading of a data source's XaInfo setting.  The file is the XA stream of the
// driver's trace (platform/trace.h), so it is created like every trace file: mode
// 0600, never through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dtc/dtc_com.h"

// Opens the XA trace stream when it is not open yet and, when it is open, takes it
// for the resource manager's lines and writes their header.  With no trace file
// configured nothing happens and those lines stay off.
void DtcTraceOpen();
// Closes the XA trace stream when it was taken; later lines are dropped.
void DtcTraceClose();
// True while the resource manager's lines are written (the stream taken and still
// open: the call layer closes it at library detach).
bool DtcTraceOn();

// One line: "[<thread id in decimal>] ", two blanks per nesting level, the message
// (printf rules, at most 2047 characters; it carries its own line end).  Nothing
// while tracing is off or deeper than 30 levels.  Thread safe: a line is built whole
// and written under DtcTraceLock.
void DtcTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes "Call failure >>>: ..." for a negative HRESULT, "Call success    : ..."
// otherwise, with the value and its name; returns hr unchanged.
HRESULT DtcTraceHr(HRESULT hr);
// Writes "Call returned: <count>" and returns count.
uint32_t DtcTraceCount(uint32_t count);

// Constant names: "Unknown!" for an HRESULT without one, "Unknown" for an XA code
// without one.
const char *HresultName(HRESULT hr);
const char *XaCodeName(int code);

// Reads the XaInfo value of data source `dsn` from odbc.ini into out (size bytes,
// cleared first).  1 when read (a missing value or installer gives the empty text),
// 0 when the value does not fit in size - 1 characters.
int XaInfoRead(const char *dsn, char *out, size_t size);

// Tests only: the calling thread's nesting level (0 unless set here).
void TEST_DtcTraceSetDepth(int depth);

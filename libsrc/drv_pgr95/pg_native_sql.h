// The back-end's native-SQL operation (operations-table slot DRV_NativeSql).
#pragma once

#include "drv_pgr95/backend_iface.h"

// Writes the rewritten form of sql for connection conn into out (size bytes, NUL
// terminated, cut when short) with '?' wherever the application wrote a parameter
// marker.  *len (may be null) is set to 0 first, then to the full length of the text
// (clamped to 65535).  Returns 0; kErrTruncated when the text was cut; kErrArgumentValue
// for a handle that is not a connection of this back-end or a null text; the
// rewriting's own error (for example kErrSyntax for an unknown escape).  Throws
// std::bad_alloc.
int DRV_NativeSql(BeHandle conn, const char *sql, char *out, uint16_t size, uint16_t *len);

// Stand-in for the cursor layer's installation until that layer exists: it wraps
// nothing, so every slot reaches the back-end's own operation directly.  The cursor
// layer replaces this file with its real SC_InstallOps.
#include "drv_pgr95/backend_iface.h"

BackendIface *SC_InstallOps(BackendIface *iface) { return iface; }

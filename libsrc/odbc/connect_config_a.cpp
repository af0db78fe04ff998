// The narrow deliverable reads configuration with the installer's narrow functions
// whatever the width of the connect.
#include "odbc/connect_keys.h"

const ConfigSource &ConfigSourceFor(char) { return kNarrowConfig; }

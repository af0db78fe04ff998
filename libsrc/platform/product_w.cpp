// Product name of the wide deliverable.
#include "platform/lib_setup.h"

const char *ProductName() { return "Quorvan PostgreSQL (Unicode)"; }

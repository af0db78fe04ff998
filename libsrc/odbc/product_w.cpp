// Product name of the wide deliverable.
#include "odbc/lib_setup.h"

const char *ProductName() { return "Quorvan PostgreSQL (Unicode)"; }

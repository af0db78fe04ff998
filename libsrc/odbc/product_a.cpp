// Product name of the narrow deliverable.
#include "odbc/lib_setup.h"

const char *ProductName() { return "Quorvan PostgreSQL"; }

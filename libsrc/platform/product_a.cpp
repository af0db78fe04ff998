// Product name of the narrow deliverable.
#include "platform/lib_setup.h"

const char *ProductName() { return "Quorvan PostgreSQL"; }

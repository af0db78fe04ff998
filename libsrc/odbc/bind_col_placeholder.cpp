// Stand-in for column binding until the statement layer's binding exists: binds or
// unbinds a column in the statement's list and in its current ARD.  It does not yet
// check the bookmark column against the data source or size fixed C types.
#include <sqlext.h>

#include "odbc/desc_obj.h"
#include "odbc/error_table.h"
#include "odbc/stmt_obj.h"
#include "odbc/stmt_services.h"

int StmtBindCol(StmtObj *stmt, uint16_t column, int16_t cType, SQLPOINTER data,
                int64_t bufferLength, SQLLEN *lengthPtr) {
    stmt->errorCode = 0;
    if (bufferLength < 0) {
        stmt->errorCode = kErrBufferLength;
        return stmt->errorCode;
    }
    Binding binding{};
    binding.column = column;
    binding.cType = cType;
    binding.data = data;
    binding.bufferLength = column == 0 ? 8 : bufferLength;
    binding.lengthPtr = lengthPtr;
    binding.indicatorPtr = lengthPtr;
    if (data != nullptr) {
        if (StmtSetBinding(stmt, &binding) != SQL_SUCCESS) return stmt->errorCode;
    } else {
        StmtDropBinding(stmt, &binding);
    }
    if (stmt->ard->count < column) {
        const int rc = DescGrowRecs(stmt->ard, column);
        if (rc != 0) {
            stmt->errorCode = rc;
            return rc;
        }
    }
    DescRec *rec = DescGetRec(stmt->ard, column);
    rec->conciseType = cType;
    rec->dataPtr = data;
    rec->octetLengthPtr = lengthPtr;
    rec->indicatorPtr = lengthPtr;
    return 0;
}

// A statement run over a parameter array (see array_statement.h).
#include "integration/array_statement.h"

#include <algorithm>

// Frees any earlier handle first so rebinding does not leak it; the driver later writes through
// the addresses of processed_, statuses_, operations_ and each column's data, so none of these
// vectors may be resized after binding.
void ArrayStatement::Bind(SQLHDBC dbc, std::vector<std::vector<SQLINTEGER>> columns,
                          std::vector<SQLUSMALLINT> operations) {
    Free();
    ASSERT_FALSE(columns.empty());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_), SQL_SUCCESS);
    columns_ = std::move(columns);
    operations_ = std::move(operations);
    // The array length comes from the first column, and every other column must match it: columns
    // {{1,2,3},{4,5,6}} give three sets over markers 1 and 2.
    const size_t size = columns_[0].size();
    // kUnset (99) is no known status, so a slot or count the driver never writes stays visibly
    // unset.
    statuses_.assign(size, kUnset);
    processed_ = kUnset;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(size), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses_.data(), 0));
    if (!operations_.empty()) {
        ASSERT_EQ(operations_.size(), size);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, operations_.data(), 0));
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
        ASSERT_EQ(columns_[i].size(), size);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG,
                                     SQL_INTEGER, 0, 0, columns_[i].data(), 0, nullptr));
    }
}

void ArrayStatement::Free() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
}

SQLRETURN ArrayStatement::ExecDirect(const std::string &sql) {
    // Copied because SQLExecDirect takes a non-const SQLCHAR pointer.
    std::string text = sql;
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
}

std::string ArrayStatement::ResultValues(bool sorted) {
    std::vector<std::string> values;
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    EXPECT_ODBC(SQL_HANDLE_STMT, stmt_, SQLBindCol(stmt_, 1, SQL_C_SLONG, &v, 0, &ind));
    SQLRETURN rc;
    // Only SQL_SUCCESS keeps reading; a SQL_SUCCESS_WITH_INFO ends the loop and fails the check
    // below.
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS)
        values.push_back(ind == SQL_NULL_DATA ? std::string("null") : std::to_string(v));
    EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
    if (sorted) std::sort(values.begin(), values.end());
    std::string out;
    // The first value gets no leading comma: {1,2,3} gives "1,2,3".
    for (const std::string &value : values) out += (out.empty() ? "" : ",") + value;
    return out;
}

std::string ArrayStatement::Results(bool sorted, const std::function<void()> &eachResult) {
    std::string out;
    SQLRETURN rc = SQL_SUCCESS;
    // The first pass reads the current result without calling SQLMoreResults; later passes advance
    // first, so results 1,2 and 3 give "1,2|3".
    for (bool first = true; rc == SQL_SUCCESS; first = false, rc = SQLMoreResults(stmt_)) {
        out += (first ? "" : "|") + ResultValues(sorted);
        if (eachResult) eachResult();
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
    return out;
}

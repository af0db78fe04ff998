// A statement run over a parameter array of integer values bound column-wise, with its
// processed count and status array, and the reading of the result each set gave.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

class ArrayStatement {
public:
    ArrayStatement() = default;
    ~ArrayStatement() { Free(); }
    ArrayStatement(const ArrayStatement &) = delete;
    ArrayStatement &operator=(const ArrayStatement &) = delete;

    // Frees the statement before and allocates a new one on `dbc` whose markers take
    // `columns` (one vector of values a marker, each as long as the array) and, when
    // `operations` is given, runs or ignores each set as it says.  Check with
    // ASSERT_NO_FATAL_FAILURE.
    void Bind(SQLHDBC dbc, std::vector<std::vector<SQLINTEGER>> columns,
              std::vector<SQLUSMALLINT> operations = {});
    void Free();

    SQLHSTMT handle() const { return stmt_; }
    // The values bound to marker `column` (0 for the first), to change in place before
    // executing again.
    std::vector<SQLINTEGER> &values(size_t column) { return columns_.at(column); }
    SQLULEN processed() const { return processed_; }
    // One letter a set: S success, E error, U unused, ? anything else.
    std::string Statuses() const { return ParamStatusLetters(statuses_); }

    SQLRETURN ExecDirect(const std::string &sql);
    // The first column of the current result, its values ("null" for NULL) joined by
    // ","; "" for none.  `sorted` orders them (an UPDATE returns its rows in any order).
    std::string ResultValues(bool sorted = false);
    // Every result from the current one on, "|" between results; `eachResult` runs
    // after each result's rows were read.
    std::string Results(bool sorted = false, const std::function<void()> &eachResult = {});

private:
    static constexpr SQLULEN kUnset = 99;

    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::vector<std::vector<SQLINTEGER>> columns_;
    std::vector<SQLUSMALLINT> operations_;
    std::vector<SQLUSMALLINT> statuses_;
    SQLULEN processed_ = kUnset;
};

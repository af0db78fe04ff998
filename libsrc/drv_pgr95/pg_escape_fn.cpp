// The {fn ...} escape: scalar functions by template, two-argument functions split
// at their top-level comma, and CONVERT(expr, type) as a cast.
#include "drv_pgr95/pg_escape_fn.h"

#include <algorithm>

#include "drv_pgr95/pg_escape_scan.h"
#include "util/error_code.h"

template <typename Row>
static const Row *FindByName(std::span<const Row> table, std::string_view name)
{
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const Row &row, std::string_view key) {
                                   return PgCompareNoCase(row.name, key) < 0;
                               });
    if (it == table.end() || !PgEqualNoCase(it->name, name))
        return nullptr;
    return &*it;
}

const PgScalarFunction *PgScalarFunctionFind(std::string_view name)
{
    return FindByName(PgScalarFunctionTable(), name);
}

const PgConvertType *PgConvertTypeFind(std::string_view name)
{
    return FindByName(PgConvertTypeTable(), name);
}

static bool IsNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

// Splits the argument list that opens at text[open] ('(') at its first top-level
// comma.  Returns false when the comma or the closing ')' is missing.
static bool SplitTwoArgs(std::string_view text, size_t open, unsigned flags, size_t *comma,
                         size_t *close)
{
    size_t depth = 0;
    *comma = std::string_view::npos;
    *close = PgWalkOutsideRuns(text, open + 1, flags, [&](size_t i) {
        char c = text[i];
        if (c == '(')
            ++depth;
        else if (c == ')' && depth-- == 0)
            return true;
        else if (c == ',' && depth == 0 && *comma == std::string_view::npos)
            *comma = i;
        return false;
    });
    return *close < text.size() && *comma != std::string_view::npos;
}

// tmpl is the two-argument template without its '!': pre % mid % post, where "\%"
// in mid is a plain '%'.
static int TwoArgFunction(std::string &out, std::string_view tmpl, std::string_view rest,
                          unsigned flags)
{
    size_t open = PgSkipBlanks(rest, 0);
    size_t comma, close;
    if (open >= rest.size() || rest[open] != '(' ||
        !SplitTwoArgs(rest, open, flags, &comma, &close))
        return kErrSyntax;
    size_t first = tmpl.find('%');
    if (first == std::string_view::npos)
        return kErrSyntax;
    out += ' ';
    out += tmpl.substr(0, first);
    out += rest.substr(open + 1, comma - open - 1);
    size_t i = first + 1;
    for (; i < tmpl.size() && tmpl[i] != '%'; ++i) {
        if (tmpl[i] == '\\' && i + 1 < tmpl.size() && tmpl[i + 1] == '%')
            ++i;
        out += tmpl[i];
    }
    out += rest.substr(comma + 1, close - comma - 1);
    if (i < tmpl.size())
        out += tmpl.substr(i + 1);
    out += rest.substr(close + 1);
    return 0;
}

// CONVERT(expr, SQL_type): the whole rest must be one parenthesised list whose text
// after the last ',' names a type of the table.
static int ConvertFunction(std::string &out, std::string_view rest, unsigned flags)
{
    size_t open = PgSkipBlanks(rest, 0);
    if (open >= rest.size() || rest[open] != '(')
        return kErrSyntax;
    size_t close = PgMatchParen(rest, open, flags);
    if (close >= rest.size() || PgSkipBlanks(rest, close + 1) != rest.size())
        return kErrSyntax;
    std::string_view inner = rest.substr(open + 1, close - open - 1);
    size_t comma = inner.rfind(',');
    if (comma == std::string_view::npos)
        return kErrSyntax;
    const PgConvertType *type = PgConvertTypeFind(PgTrim(inner.substr(comma + 1)));
    if (!type)
        return kErrSyntax;
    out += '(';
    out += inner.substr(0, comma);
    out += ")::";
    out += type->serverType;
    return 0;
}

int PgFunctionEscape(std::string &out, std::string_view fnText, unsigned scanFlags)
{
    size_t nameEnd = 0;
    while (nameEnd < fnText.size() && IsNameByte(static_cast<unsigned char>(fnText[nameEnd])))
        ++nameEnd;
    std::string_view name = fnText.substr(0, nameEnd);
    std::string_view rest = fnText.substr(nameEnd);

    if (const PgScalarFunction *fn = PgScalarFunctionFind(name)) {
        std::string_view tmpl = fn->tmpl;
        if (!tmpl.empty() && tmpl[0] == '!')
            return TwoArgFunction(out, tmpl.substr(1), rest, scanFlags);
        // An argument list that never closes is no call of the function: refused
        // (42000), as the server would refuse the text, never half rewritten.
        const size_t open = PgSkipBlanks(rest, 0);
        const bool list = open < rest.size() && rest[open] == '(';
        const size_t close = list ? PgMatchParen(rest, open, scanFlags) : rest.size();
        if (list && close >= rest.size())
            return kErrSyntax;
        out += ' ';
        size_t pct = tmpl.find('%');
        if (pct != std::string_view::npos) {
            out += tmpl.substr(0, pct);
            out += rest;
            out += tmpl.substr(pct + 1);
            return 0;
        }
        // The template replaces the name and its argument list; what follows the
        // list stays.
        out += tmpl;
        if (list)
            rest = rest.substr(close + 1);
        out += rest;
        return 0;
    }
    if (PgEqualNoCase(name, "convert"))
        return ConvertFunction(out, rest, scanFlags);
    out += ' ';
    out += fnText;
    return 0;
}

/* The grammar of the cursor layer's SQL analyser: one SELECT (joins, subqueries,
 * UNION, TOP, CASE, casts, collations and the ODBC escapes), searched or positioned
 * UPDATE and DELETE, or INSERT; a statement that begins with another word or with "{"
 * is one leaf.
 *
 * Every alternative that has a node builds exactly one (with the leaves of its
 * tokens): a kind, and a template ("[n]" is child n's text) from which the
 * statement's text is regenerated.  The rebuilt text is what the server runs for
 * keyset, dynamic and values cursors, so a template writes back every token it
 * stands for, escapes in brace form, and the parser never guesses: a statement is
 * accepted whole or not at all.
 *
 * Where the grammar leaves a choice, the parser shifts rather than reduce an empty
 * option: an ORDER BY after a SELECT block belongs to its FROM part
 * (three conflicts), and a "," after the ORDER BY of a derived table in a FROM list
 * continues the sort keys (one).  Those four are pinned by %expect, so that a change
 * that adds a conflict fails the build; reduce/reduce conflicts are errors. */

%code top {
// Generated from scr_gram.y by bison; edit that file instead.
}

%code requires {
#include "scrs/scr_node.h"
struct ScrParseCtx;
}

%code {
#include "scrs/scr_parse.h"
#include "scrs/scr_parse_ctx.h"

// The stack starts with room for 200 states and stops at kScrParseStackMax.
#define YYINITDEPTH 200
#define YYMAXDEPTH kScrParseStackMax

static int scr_yylex(SCR_YYSTYPE *value, ScrParseCtx *ctx);
static void scr_yyerror(ScrParseCtx *ctx, const char *message);
static bool EndsInCastType(const SCR_NODE *expr);

// Builds the node of an alternative; a node that cannot be made ends the parse with
// "memory exhausted" (result 2).
#define MAKE(dst, expr)         \
    do {                        \
        if (!((dst) = (expr)))  \
            YYNOMEM;            \
    } while (0)
#define NODE(kind, tmpl, ...) MAKE(yyval.node, ctx->Node(kind, tmpl, {__VA_ARGS__}))
#define LEAF(kind, text) MAKE(yyval.node, ctx->Leaf(kind, text))
#define L(kind, sym) ctx->Leaf(kind, sym)
}

%define api.pure full
%define api.prefix {scr_yy}
%define api.token.prefix {TK_}
%define parse.error simple
%param {ScrParseCtx *ctx}

%expect 4

%union {
    SCR_NODE *node;
    const char *sym;  // a token's text, in the tree's store
}

/* Tokens with a value (their text as scanned). */
%token <sym> NAME STRING INTNUM DECNUM FLOATNUM COMPARISON SETFUNC ESCAPECHAR
%token <sym> DATELIT TIMELIT TIMESTAMPLIT HEXNUM OUTERJOINOP EQUALS
/* Keywords that the server lets name a column or a table (see name): their text as
 * written is their value. */
%token <sym> BETWEEN BY CURRENT DELETE EXISTS FN INSERT OF OJ PERCENT SET TIES TOP
%token <sym> UPDATE VALUES
/* Keywords and other tokens. */
%token CONCAT OR AND NOT ALL ANY AS ASC DESC DISTINCT
%token FROM FULL GROUP HAVING IN INNER IS INTO JOIN LEFT LIKE
%token NULL ON ONLY OUTER ORDER OTHERSTMT PARAM RIGHT SELECT UNION
%token USER WHERE WITH CASE ELSE END THEN WHEN
%token CAST COLLATE DCOLON
%token VENDOROPEN VENDORCLOSE LBRACE RBRACE LEADBRACE
/* A text the scanner refused, or a failure of the scanner: no rule takes it. */
%token LEXFAIL

%left OR
%left AND
%precedence NOT
/* Where a word that may be a name (see name) can follow an empty option or a
 * SELECT's quantifier, the word is read as the clause it can continue: "ON set = 1
 * SET ..." compares the column "set", "TOP 5 PERCENT" is the keyword (a select list
 * cannot begin with a bare column "percent" after TOP n), and so is the TOP of
 * "SELECT TOP (2) a" (the scanner gives TOP only before a number or "(", so that
 * "SELECT top FROM t" reads a column).  The options that end there take the lower
 * precedence. */
%precedence EMPTY
%precedence PERCENT SET TOP

%type <node> dml_statement other_statement brace_statement select_statement
%type <node> delete_positioned delete_searched update_positioned update_searched
%type <node> assignment_list assignment insert_statement opt_insert_columns
%type <node> insert_source query_spec select_prefix set_quantifier opt_percent
%type <node> opt_ties select_list select_item star_item opt_as table_expr opt_where
%type <node> where_clause opt_group_by column_ref_list opt_having opt_union
%type <node> union_clause opt_order_by order_by_clause sort_key_list sort_key
%type <node> opt_ordering subquery table_ref_list table_ref named_table only_table nested_table
%type <node> joined_table join_type outer_side opt_outer correlation_name
%type <node> outer_join_escape search_condition predicate comparison_predicate
%type <node> comparison_op outer_join_comparison outer_join_op between_predicate
%type <node> like_predicate like_pattern opt_like_escape escape_char null_predicate
%type <node> in_predicate value_list value_spec quantified_comparison quantifier
%type <node> exists_predicate value_expr term factor primary parameter set_function
%type <node> set_function_name function_call function_name function_args
%type <node> scalar_fn_escape simple_case simple_when_list simple_when searched_case
%type <node> searched_when_list searched_when literal unsigned_integer
%type <node> datetime_escape date_escape time_escape timestamp_escape escape_open
%type <node> escape_close vendor_open vendor_close table_name column_ref
%type <node> column_name column_alias cursor_name type_name opt_type_modifier
%type <sym> name

%start sql_statement

%%

/* Statements. */

sql_statement
    : dml_statement         { ctx->root = $1; }
    | other_statement       { ctx->root = $1; }
    | brace_statement       { ctx->root = $1; }
    ;

dml_statement
    : select_statement
    | delete_positioned
    | delete_searched
    | insert_statement
    | update_positioned
    | update_searched
    ;

other_statement: OTHERSTMT          { LEAF(kScrOtherStatement, ""); } ;
brace_statement: LEADBRACE          { LEAF(kScrBraceStatement, ""); } ;

select_statement
    : query_spec opt_order_by       { NODE(kScrSelect, "[1] [2]", $1, $2); }
    ;

delete_positioned
    : DELETE FROM table_name WHERE CURRENT OF cursor_name
        { NODE(kScrDeletePositioned, "DELETE FROM [1] WHERE CURRENT OF [2]", $3, $7); }
    ;

delete_searched
    : DELETE FROM table_name opt_where
        { NODE(kScrDeleteSearched, "DELETE FROM [1] [2]", $3, $4); }
    ;

update_positioned
    : UPDATE table_name SET assignment_list WHERE CURRENT OF cursor_name
        { NODE(kScrUpdatePositioned, "UPDATE [1] SET [2] WHERE CURRENT OF [3]", $2, $4, $8); }
    ;

update_searched
    : UPDATE table_name FROM table_ref_list SET assignment_list opt_where
        { NODE(kScrUpdateSearched, "UPDATE [1] FROM [2] SET [3] [4]", $2, $4, $6, $7); }
    | UPDATE table_name SET assignment_list FROM table_ref_list opt_where
        { NODE(kScrUpdateSearched, "UPDATE [1] SET [2] FROM [3] [4]", $2, $4, $6, $7); }
    | UPDATE table_name SET assignment_list opt_where
        { NODE(kScrUpdateSearched, "UPDATE [1] SET [2] [3]", $2, $4, $5); }
    ;

assignment_list
    : assignment                        { NODE(kScrAssignmentList, "[1]", $1); }
    | assignment_list ',' assignment    { NODE(kScrAssignmentList, "[1], [2]", $1, $3); }
    ;

/* Only "=" assigns: any other operator would be written back as one. */
assignment
    : column_name EQUALS value_expr     { NODE(kScrAssignment, "[1] = [2]", $1, $3); }
    | column_name EQUALS NULL           { NODE(kScrAssignment, "[1] = NULL", $1); }
    ;

insert_statement
    : INSERT INTO table_name opt_insert_columns insert_source
        { NODE(kScrInsert, "INSERT INTO [1] [2] [3]", $3, $4, $5); }
    ;

opt_insert_columns
    : %empty                            { LEAF(kScrInsertColumns, ""); }
    | '(' column_ref_list ')'           { NODE(kScrInsertColumns, "( [1] )", $2); }
    ;

insert_source
    : VALUES '(' value_list ')'         { NODE(kScrInsertSource, "VALUES ( [1] )", $3); }
    | query_spec                        { NODE(kScrInsertSource, "[1]", $1); }
    ;

/* SELECT blocks and their clauses. */

query_spec
    : SELECT select_prefix select_list table_expr
        { NODE(kScrQuerySpec, "SELECT [1] [2] [3]", $2, $3, $4); }
    ;

select_prefix
    : set_quantifier %prec EMPTY
        { NODE(kScrSelectPrefix, "[1]", $1); }
    | set_quantifier TOP unsigned_integer opt_percent opt_ties
        { NODE(kScrSelectPrefix, "[1] TOP [2] [3] [4]", $1, $3, $4, $5); }
    | set_quantifier TOP unsigned_integer ',' unsigned_integer opt_percent opt_ties
        { NODE(kScrSelectPrefix, "[1] TOP [2],[3] [4] [5]", $1, $3, $5, $6, $7); }
    | set_quantifier TOP '(' value_expr ')' opt_percent opt_ties
        { NODE(kScrSelectPrefix, "[1] TOP ([2]) [3] [4]", $1, $4, $6, $7); }
    | set_quantifier TOP '(' value_expr ',' value_expr ')' opt_percent opt_ties
        { NODE(kScrSelectPrefix, "[1] TOP ([2], [3]) [4] [5]", $1, $4, $6, $8, $9); }
    ;

set_quantifier
    : %empty            { LEAF(kScrSetQuantifier, ""); }
    | ALL               { LEAF(kScrSetQuantifier, "ALL"); }
    | DISTINCT          { LEAF(kScrSetQuantifier, "DISTINCT"); }
    ;

opt_percent
    : %empty %prec EMPTY    { LEAF(kScrSelectPrefix, ""); }
    | PERCENT           { LEAF(kScrSelectPrefix, "PERCENT"); }
    ;

opt_ties
    : %empty            { LEAF(kScrSelectPrefix, ""); }
    | WITH TIES         { LEAF(kScrSelectPrefix, "WITH TIES"); }
    ;

/* A "*" stands alone or beside other items ("*, xmin", "xmin, *"): each "*" is a
 * select list of its own, a leaf holding "*". */
select_list
    : select_item                   { NODE(kScrSelectList, "[1]", $1); }
    | select_list ',' select_item   { NODE(kScrSelectList, "[1], [2]", $1, $3); }
    | select_list ',' '*'           { NODE(kScrSelectList, "[1], [2]", $1, L(kScrSelectList, "*")); }
    | '*'                           { LEAF(kScrSelectList, "*"); }
    ;

/* A label without AS after a cast could be the second word of its type
 * ("a::double precision"): not read. */
select_item
    : value_expr                        { NODE(kScrSelectItem, "[1]", $1); }
    | value_expr opt_as column_alias
        {
            if ($2->text != nullptr && $2->text[0] == '\0' && EndsInCastType($1)) {
                ctx->Error("A label after a cast needs AS.");
                YYERROR;
            }
            NODE(kScrSelectItem, "[1] [2] [3]", $1, $2, $3);
        }
    | star_item                         { NODE(kScrSelectItem, "[1].*", $1); }
    ;

/* The table name of a select item that ends in ".*", written out token by token so
 * that one token of lookahead tells it from a column reference. */
star_item
    : name '.' '*'
        { NODE(kScrTableName, "[1]", L(kScrTableNamePart, $1)); }
    | name '.' name '.' '*'
        { NODE(kScrTableName, "[1].[2]", L(kScrOwnerPart, $1), L(kScrTableNamePart, $3)); }
    | name '.' '.' name '.' '*'
        { NODE(kScrTableName, "[1]..[2]", L(kScrQualifierPart, $1), L(kScrTableNamePart, $4)); }
    | name '.' name '.' name '.' '*'
        { NODE(kScrTableName, "[1].[2].[3]", L(kScrQualifierPart, $1), L(kScrOwnerPart, $3),
               L(kScrTableNamePart, $5)); }
    | name ':' name '.' '*'
        { NODE(kScrTableName, "[1]:[2]", L(kScrQualifierPart, $1), L(kScrTableNamePart, $3)); }
    | name ':' name '.' name '.' '*'
        { NODE(kScrTableName, "[1]:[2].[3]", L(kScrQualifierPart, $1), L(kScrOwnerPart, $3),
               L(kScrTableNamePart, $5)); }
    | name '@' name ':' name '.' '*'
        { NODE(kScrTableName, "[1]:[2]",
               ctx->Node(kScrQualifierPart, "[1]@[2]", {L(kScrLinkPart, $1), L(kScrLinkPart, $3)}),
               L(kScrTableNamePart, $5)); }
    | name '@' name ':' name '.' name '.' '*'
        { NODE(kScrTableName, "[1]:[2].[3]",
               ctx->Node(kScrQualifierPart, "[1]@[2]", {L(kScrLinkPart, $1), L(kScrLinkPart, $3)}),
               L(kScrOwnerPart, $5), L(kScrTableNamePart, $7)); }
    ;

opt_as
    : %empty            { LEAF(kScrAsWord, ""); }
    | AS                { LEAF(kScrAsWord, "AS"); }
    ;

table_expr
    : opt_where opt_group_by opt_having opt_union opt_order_by
        { NODE(kScrTableExpr, "[1] [2] [3] [4] [5]", $1, $2, $3, $4, $5); }
    | FROM table_ref_list opt_where opt_group_by opt_having opt_union opt_order_by
        { NODE(kScrTableExpr, "FROM [1] [2] [3] [4] [5] [6]", $2, $3, $4, $5, $6, $7); }
    ;

opt_where
    : %empty            { LEAF(kScrWhereOption, ""); }
    | where_clause      { NODE(kScrWhereOption, "[1]", $1); }
    ;

where_clause: WHERE search_condition    { NODE(kScrWhereClause, "WHERE [1]", $2); } ;

opt_group_by
    : %empty                    { LEAF(kScrGroupBy, ""); }
    | GROUP BY column_ref_list  { NODE(kScrGroupBy, "GROUP BY [1]", $3); }
    ;

column_ref_list
    : column_ref                        { NODE(kScrColumnRefList, "[1]", $1); }
    | column_ref_list ',' column_ref    { NODE(kScrColumnRefList, "[1], [2]", $1, $3); }
    ;

opt_having
    : %empty                    { LEAF(kScrHaving, ""); }
    | HAVING search_condition   { NODE(kScrHaving, "HAVING [1]", $2); }
    ;

opt_union
    : %empty            { LEAF(kScrUnionOption, ""); }
    | union_clause      { NODE(kScrUnionOption, "[1]", $1); }
    ;

union_clause
    : UNION query_spec      { NODE(kScrUnion, "UNION [1]", $2); }
    | UNION ALL query_spec  { NODE(kScrUnion, "UNION ALL [1]", $3); }
    ;

opt_order_by
    : %empty            { LEAF(kScrOrderByOption, ""); }
    | order_by_clause   { NODE(kScrOrderByOption, "[1]", $1); }
    ;

order_by_clause: ORDER BY sort_key_list { NODE(kScrOrderBy, "ORDER BY [1]", $3); } ;

sort_key_list
    : sort_key                      { NODE(kScrSortKeyList, "[1]", $1); }
    | sort_key_list ',' sort_key    { NODE(kScrSortKeyList, "[1], [2]", $1, $3); }
    ;

sort_key
    : unsigned_integer opt_ordering { NODE(kScrSortKey, "[1] [2]", $1, $2); }
    | column_ref opt_ordering       { NODE(kScrSortKey, "[1] [2]", $1, $2); }
    ;

opt_ordering
    : %empty            { LEAF(kScrOrdering, ""); }
    | ASC               { LEAF(kScrOrdering, "ASC"); }
    | DESC              { LEAF(kScrOrdering, "DESC"); }
    ;

subquery
    : '(' SELECT set_quantifier select_list FROM table_ref_list opt_where opt_group_by
      opt_having ')'
        { NODE(kScrSubquery, "( SELECT [1] [2] FROM [3] [4] [5] [6] )", $3, $4, $6, $7, $8, $9); }
    ;

/* Tables and joins. */

table_ref_list
    : table_ref                     { NODE(kScrTableRefList, "[1]", $1); }
    | table_ref_list ',' table_ref  { NODE(kScrTableRefList, "[1], [2]", $1, $3); }
    ;

table_ref
    : named_table           { NODE(kScrTableRef, "[1]", $1); }
    | only_table            { NODE(kScrTableRef, "[1]", $1); }
    | outer_join_escape     { NODE(kScrTableRef, "[1]", $1); }
    | nested_table          { NODE(kScrTableRef, "[1]", $1); }
    ;

named_table
    : table_name                            { NODE(kScrNamedTable, "[1]", $1); }
    | table_name opt_as correlation_name    { NODE(kScrNamedTable, "[1] [2] [3]", $1, $2, $3); }
    ;

/* A table without the tables that inherit from it: read as written, never taken for
 * a table named "ONLY". */
only_table
    : ONLY table_name
        { NODE(kScrOnlyTable, "ONLY [1]", $2); }
    | ONLY table_name opt_as correlation_name
        { NODE(kScrOnlyTable, "ONLY [1] [2] [3]", $2, $3, $4); }
    ;

nested_table
    : joined_table
        { NODE(kScrNestedTable, "[1]", $1); }
    | '(' query_spec ')' opt_as correlation_name opt_order_by
        { NODE(kScrNestedTable, "( [1] ) [2] [3] [4]", $2, $4, $5, $6); }
    | '(' nested_table ')'
        { NODE(kScrNestedTable, "( [1] )", $2); }
    ;

/* A JOIN without its type is an inner join. */
joined_table
    : table_ref join_type JOIN table_ref ON search_condition
        { NODE(kScrJoinedTable, "[1] [2] JOIN [3] ON [4]", $1, $2, $4, $6); }
    | table_ref JOIN table_ref ON search_condition
        { NODE(kScrJoinedTable, "[1] JOIN [2] ON [3]", $1, $3, $5); }
    ;

join_type
    : INNER                 { NODE(kScrJoinType, "[1]", ctx->Leaf(kScrInnerWord, "INNER")); }
    | outer_side opt_outer  { NODE(kScrJoinType, "[1] [2]", $1, $2); }
    ;

outer_side
    : LEFT              { LEAF(kScrOuterSide, "LEFT"); }
    | RIGHT             { LEAF(kScrOuterSide, "RIGHT"); }
    | FULL              { LEAF(kScrOuterSide, "FULL"); }
    ;

opt_outer
    : %empty            { LEAF(kScrOuterWord, ""); }
    | OUTER             { LEAF(kScrOuterWord, "OUTER"); }
    ;

correlation_name: NAME  { LEAF(kScrCorrelationName, $1); } ;

outer_join_escape
    : escape_open OJ joined_table escape_close
        { NODE(kScrOuterJoinEscape, "[1] oj [2] [3]", $1, $3, $4); }
    | vendor_open OJ joined_table vendor_close
        { NODE(kScrOuterJoinEscape, "[1] oj [2] [3]", $1, $3, $4); }
    ;

/* Search conditions and predicates. */

search_condition
    : %empty %prec EMPTY                    { LEAF(kScrSearchCondition, ""); }
    | search_condition OR search_condition  { NODE(kScrSearchCondition, "[1] OR [2]", $1, $3); }
    | search_condition AND search_condition { NODE(kScrSearchCondition, "[1] AND [2]", $1, $3); }
    | NOT search_condition                  { NODE(kScrSearchCondition, "NOT [1]", $2); }
    | '(' search_condition ')'              { NODE(kScrSearchCondition, "( [1] )", $2); }
    | predicate                             { NODE(kScrSearchCondition, "[1]", $1); }
    ;

predicate
    : comparison_predicate      { NODE(kScrPredicate, "[1]", $1); }
    | between_predicate         { NODE(kScrPredicate, "[1]", $1); }
    | like_predicate            { NODE(kScrPredicate, "[1]", $1); }
    | null_predicate            { NODE(kScrPredicate, "[1]", $1); }
    | in_predicate              { NODE(kScrPredicate, "[1]", $1); }
    | quantified_comparison     { NODE(kScrPredicate, "[1]", $1); }
    | exists_predicate          { NODE(kScrPredicate, "[1]", $1); }
    | outer_join_comparison     { NODE(kScrPredicate, "[1]", $1); }
    ;

/* A subquery alone on the right is the comparison's third child itself, not a value
 * expression around it. */
comparison_predicate
    : value_expr comparison_op value_expr
        { NODE(kScrComparison, "[1] [2] [3]", $1, $2, ctx->BareSubquery($3)); }
    ;

comparison_op
    : COMPARISON        { LEAF(kScrComparisonOp, $1); }
    | EQUALS            { LEAF(kScrComparisonOp, $1); }
    ;

outer_join_comparison
    : column_ref outer_join_op column_ref
        { NODE(kScrOuterJoinComparison, "[1] [2] [3]", $1, $2, $3); }
    ;

outer_join_op: OUTERJOINOP  { LEAF(kScrOuterSide, $1); } ;

between_predicate
    : value_expr NOT BETWEEN value_expr AND value_expr
        { NODE(kScrBetween, "[1] NOT BETWEEN [2] AND [3]", $1, $4, $6); }
    | value_expr BETWEEN value_expr AND value_expr
        { NODE(kScrBetween, "[1] BETWEEN [2] AND [3]", $1, $3, $5); }
    ;

like_predicate
    : value_expr NOT LIKE like_pattern opt_like_escape
        { NODE(kScrLike, "[1] NOT LIKE [2] [3]", $1, $4, $5); }
    | value_expr LIKE like_pattern opt_like_escape
        { NODE(kScrLike, "[1] LIKE [2] [3]", $1, $3, $4); }
    ;

like_pattern
    : parameter         { NODE(kScrLikePattern, "[1]", $1); }
    | STRING            { LEAF(kScrLikePattern, $1); }
    | USER              { LEAF(kScrLikePattern, "USER"); }
    ;

opt_like_escape
    : %empty                                { LEAF(kScrLikeEscape, ""); }
    | escape_char                           { NODE(kScrLikeEscape, "[1]", $1); }
    | vendor_open escape_char vendor_close  { NODE(kScrLikeEscape, "[1] [2] [3]", $1, $2, $3); }
    | escape_open escape_char escape_close  { NODE(kScrLikeEscape, "[1] [2] [3]", $1, $2, $3); }
    ;

escape_char: ESCAPECHAR     { LEAF(kScrEscapeChar, $1); } ;

null_predicate
    : column_ref IS NOT NULL    { NODE(kScrNullPredicate, "[1] IS NOT NULL", $1); }
    | column_ref IS NULL        { NODE(kScrNullPredicate, "[1] IS NULL", $1); }
    | value_spec IS NOT NULL    { NODE(kScrNullPredicate, "[1] IS NOT NULL", $1); }
    | value_spec IS NULL        { NODE(kScrNullPredicate, "[1] IS NULL", $1); }
    ;

in_predicate
    : value_expr NOT IN subquery            { NODE(kScrIn, "[1] NOT IN [2]", $1, $4); }
    | value_expr IN subquery                { NODE(kScrIn, "[1] IN [2]", $1, $3); }
    | value_expr NOT IN '(' value_list ')'  { NODE(kScrIn, "[1] NOT IN ( [2] )", $1, $5); }
    | value_expr IN '(' value_list ')'      { NODE(kScrIn, "[1] IN ( [2] )", $1, $4); }
    ;

value_list
    : value_spec                    { NODE(kScrValueList, "[1]", $1); }
    | value_list ',' value_spec     { NODE(kScrValueList, "[1], [2]", $1, $3); }
    ;

value_spec
    : parameter         { NODE(kScrValueSpec, "[1]", $1); }
    | literal           { NODE(kScrValueSpec, "[1]", $1); }
    | USER              { LEAF(kScrValueSpec, "USER"); }
    ;

quantified_comparison
    : value_expr comparison_op quantifier subquery
        { NODE(kScrQuantifiedComparison, "[1] [2] [3] [4]", $1, $2, $3, $4); }
    ;

quantifier
    : ANY               { LEAF(kScrQuantifier, "ANY"); }
    | ALL               { LEAF(kScrQuantifier, "ALL"); }
    ;

exists_predicate: EXISTS subquery   { NODE(kScrExists, "EXISTS [1]", $2); } ;

/* Value expressions; arithmetic precedence is in the rules. */

value_expr
    : term                      { NODE(kScrValueExpr, "[1]", $1); }
    | value_expr CONCAT term    { NODE(kScrValueExpr, "[1] || [2]", $1, $3); }
    | value_expr '+' term       { NODE(kScrValueExpr, "[1] + [2]", $1, $3); }
    | value_expr '-' term       { NODE(kScrValueExpr, "[1] - [2]", $1, $3); }
    | simple_case               { NODE(kScrValueExpr, "[1]", $1); }
    | searched_case             { NODE(kScrValueExpr, "[1]", $1); }
    ;

term
    : factor                    { NODE(kScrTerm, "[1]", $1); }
    | term '*' factor           { NODE(kScrTerm, "[1] * [2]", $1, $3); }
    | term '/' factor           { NODE(kScrTerm, "[1] / [2]", $1, $3); }
    ;

/* The minus sign keeps a space before its operand: a signed number after it would
 * otherwise write "--", a comment to the server. */
factor
    : primary                   { NODE(kScrFactor, "[1]", $1); }
    | '+' primary               { NODE(kScrFactor, "+[1]", $2); }
    | '-' primary               { NODE(kScrFactor, "- [1]", $2); }
    ;

primary
    : column_ref                { NODE(kScrPrimary, "[1]", $1); }
    | parameter                 { NODE(kScrPrimary, "[1]", $1); }
    | literal                   { NODE(kScrPrimary, "[1]", $1); }
    | scalar_fn_escape          { NODE(kScrPrimary, "[1]", $1); }
    | function_call             { NODE(kScrPrimary, "[1]", $1); }
    | set_function              { NODE(kScrPrimary, "[1]", $1); }
    | subquery                  { NODE(kScrPrimary, "[1]", $1); }
    | USER                      { LEAF(kScrPrimary, "USER"); }
    | '(' value_expr ')'        { NODE(kScrPrimary, "( [1] )", $2); }
    | primary DCOLON type_name
        { NODE(kScrPrimary, "[1]", ctx->Node(kScrCast, "[1]::[2]", {$1, $3})); }
    | CAST '(' value_expr AS type_name ')'
        { NODE(kScrPrimary, "[1]", ctx->Node(kScrCast, "CAST( [1] AS [2] )", {$3, $5})); }
    | primary COLLATE type_name
        { NODE(kScrPrimary, "[1]", ctx->Node(kScrCollate, "[1] COLLATE [2]", {$1, $3})); }
    ;

/* A type of one word, or of a schema and one word, with its modifiers; a collation
 * alike (without them).  Types of several words (double precision, timestamp with
 * time zone) and arrays are not read: the statement is then not analysed. */
type_name
    : NAME opt_type_modifier
        { NODE(kScrTypeName, "[1][2]", L(kScrTypeNamePart, $1), $2); }
    | NAME '.' NAME opt_type_modifier
        { NODE(kScrTypeName, "[1].[2][3]", L(kScrTypeNamePart, $1), L(kScrTypeNamePart, $3), $4); }
    ;

opt_type_modifier
    : %empty                                            { LEAF(kScrTypeModifier, ""); }
    | '(' unsigned_integer ')'                          { NODE(kScrTypeModifier, "([1])", $2); }
    | '(' unsigned_integer ',' unsigned_integer ')'     { NODE(kScrTypeModifier, "([1], [2])", $2, $4); }
    ;

parameter: PARAM    { LEAF(kScrParameter, "?"); } ;

/* name(*) keeps its name: SUM(*) must not become COUNT(*). */
set_function
    : set_function_name '(' '*' ')'
        { MAKE($$, ctx->Leaf(kScrSetFunction, $1->text, " (*)")); ctx->DiscardOne($1); }
    | set_function_name '(' DISTINCT column_ref ')'
        { NODE(kScrSetFunction, "[1]( DISTINCT [2] )", $1, $4); }
    | set_function_name '(' value_expr ')'
        { NODE(kScrSetFunction, "[1]( [2] )", $1, $3); }
    ;

set_function_name: SETFUNC  { LEAF(kScrSetFunctionName, $1); } ;

function_call
    : function_name '(' function_args ')'   { NODE(kScrFunctionCall, "[1]( [2] )", $1, $3); }
    ;

/* A function of one name, or of a schema and a name (the cursor layer names the
 * server's functions it writes by their schema: pg_catalog.md5). */
function_name
    : NAME              { LEAF(kScrFunctionName, $1); }
    | name '.' NAME     { NODE(kScrFunctionName, "[1].[2]", L(kScrOwnerPart, $1), L(kScrFunctionName, $3)); }
    ;

function_args
    : %empty                            { LEAF(kScrFunctionArgs, ""); }
    | value_expr                        { NODE(kScrFunctionArgs, "[1]", $1); }
    | value_expr ',' function_args      { NODE(kScrFunctionArgs, "[1], [2]", $1, $3); }
    | value_expr FROM value_expr        { NODE(kScrFunctionArgs, "[1] FROM [2]", $1, $3); }
    | value_expr IN value_expr          { NODE(kScrFunctionArgs, "[1] IN [2]", $1, $3); }
    ;

scalar_fn_escape
    : escape_open FN function_call escape_close
        { NODE(kScrScalarFnEscape, "[1] fn [2] [3]", $1, $3, $4); }
    | vendor_open FN function_call vendor_close
        { NODE(kScrScalarFnEscape, "[1] fn [2] [3]", $1, $3, $4); }
    ;

simple_case
    : CASE value_expr simple_when_list END
        { NODE(kScrSimpleCase, "CASE [1] [2] END", $2, $3); }
    ;

simple_when_list
    : simple_when                       { NODE(kScrSimpleWhenList, "[1]", $1); }
    | simple_when_list simple_when      { NODE(kScrSimpleWhenList, "[1] [2]", $1, $2); }
    ;

simple_when
    : WHEN value_expr THEN value_expr   { NODE(kScrSimpleWhen, "WHEN [1] THEN [2]", $2, $4); }
    | ELSE value_expr                   { NODE(kScrSimpleWhen, "ELSE [1]", $2); }
    ;

searched_case
    : CASE searched_when_list END       { NODE(kScrSearchedCase, "CASE [1] END", $2); }
    ;

searched_when_list
    : searched_when                     { NODE(kScrSearchedWhenList, "[1]", $1); }
    | searched_when_list searched_when  { NODE(kScrSearchedWhenList, "[1] [2]", $1, $2); }
    ;

searched_when
    : WHEN search_condition THEN value_expr { NODE(kScrSearchedWhen, "WHEN [1] THEN [2]", $2, $4); }
    | ELSE value_expr                       { NODE(kScrSearchedWhen, "ELSE [1]", $2); }
    ;

/* Literals and date and time escapes. */

literal
    : STRING            { LEAF(kScrLiteral, $1); }
    | DECNUM            { LEAF(kScrLiteral, $1); }
    | FLOATNUM          { LEAF(kScrLiteral, $1); }
    | unsigned_integer  { NODE(kScrLiteral, "[1]", $1); }
    | datetime_escape   { NODE(kScrLiteral, "[1]", $1); }
    | HEXNUM            { LEAF(kScrHexLiteral, $1); }
    ;

unsigned_integer: INTNUM    { LEAF(kScrUnsignedInteger, $1); } ;

datetime_escape
    : date_escape       { NODE(kScrDatetimeEscape, "[1]", $1); }
    | time_escape       { NODE(kScrDatetimeEscape, "[1]", $1); }
    | timestamp_escape  { NODE(kScrDatetimeEscape, "[1]", $1); }
    ;

date_escape
    : escape_open DATELIT escape_close
        { NODE(kScrDateEscape, "[1] [2] [3]", $1, L(kScrDateLiteral, $2), $3); }
    | vendor_open DATELIT vendor_close
        { NODE(kScrDateEscape, "[1] [2] [3]", $1, L(kScrDateLiteral, $2), $3); }
    ;

time_escape
    : escape_open TIMELIT escape_close
        { NODE(kScrTimeEscape, "[1] [2] [3]", $1, L(kScrTimeLiteral, $2), $3); }
    | vendor_open TIMELIT vendor_close
        { NODE(kScrTimeEscape, "[1] [2] [3]", $1, L(kScrTimeLiteral, $2), $3); }
    ;

timestamp_escape
    : escape_open TIMESTAMPLIT escape_close
        { NODE(kScrTimestampEscape, "[1] [2] [3]", $1, L(kScrTimestampLiteral, $2), $3); }
    | vendor_open TIMESTAMPLIT vendor_close
        { NODE(kScrTimestampEscape, "[1] [2] [3]", $1, L(kScrTimestampLiteral, $2), $3); }
    ;

/* Both forms of escape are written back in brace form, which the back-end's
 * rewriter reads; the server would take the vendor form for a comment. */
escape_open
    : LBRACE            { LEAF(kScrEscapeOpen, "{"); }
    ;
escape_close
    : RBRACE            { LEAF(kScrEscapeClose, "}"); }
    ;
vendor_open
    : VENDOROPEN        { LEAF(kScrEscapeOpen, "{"); }
    ;
vendor_close
    : VENDORCLOSE       { LEAF(kScrEscapeClose, "}"); }
    ;

/* Names: the parts joined by ".", ":" and "@" become leaves of their own. */

table_name
    : name
        { NODE(kScrTableName, "[1]", L(kScrTableNamePart, $1)); }
    | name '.' name
        { NODE(kScrTableName, "[1].[2]", L(kScrQualifierPart, $1), L(kScrTableNamePart, $3)); }
    | name '.' '.' name
        { NODE(kScrTableName, "[1]..[2]", L(kScrQualifierPart, $1), L(kScrTableNamePart, $4)); }
    | name '.' name '.' name
        { NODE(kScrTableName, "[1].[2].[3]", L(kScrQualifierPart, $1), L(kScrOwnerPart, $3),
               L(kScrTableNamePart, $5)); }
    | name '@' name
        { NODE(kScrTableName, "[1]@[2]", L(kScrTableNamePart, $1), L(kScrQualifierPart, $3)); }
    | name '.' name '@' name
        { NODE(kScrTableName, "[1].[2]@[3]", L(kScrOwnerPart, $1), L(kScrTableNamePart, $3),
               L(kScrQualifierPart, $5)); }
    | name ':' name
        { NODE(kScrTableName, "[1]:[2]", L(kScrQualifierPart, $1), L(kScrTableNamePart, $3)); }
    | name ':' name '.' name
        { NODE(kScrTableName, "[1]:[2].[3]", L(kScrQualifierPart, $1), L(kScrOwnerPart, $3),
               L(kScrTableNamePart, $5)); }
    | name '@' name ':' name
        { NODE(kScrTableName, "[1]:[2]",
               ctx->Node(kScrQualifierPart, "[1]@[2]", {L(kScrLinkPart, $1), L(kScrLinkPart, $3)}),
               L(kScrTableNamePart, $5)); }
    | name '@' name ':' name '.' name
        { NODE(kScrTableName, "[1]:[2].[3]",
               ctx->Node(kScrQualifierPart, "[1]@[2]", {L(kScrLinkPart, $1), L(kScrLinkPart, $3)}),
               L(kScrOwnerPart, $5), L(kScrTableNamePart, $7)); }
    ;

column_ref
    : name
        { NODE(kScrColumnRef, "[1]", L(kScrColumnName, $1)); }
    | name '.' name
        { NODE(kScrColumnRef, "[1].[2]", L(kScrTableNamePart, $1), L(kScrColumnName, $3)); }
    | name '.' name '.' name
        { NODE(kScrColumnRef, "[1].[2].[3]", L(kScrOwnerPart, $1), L(kScrTableNamePart, $3),
               L(kScrColumnName, $5)); }
    ;

column_name: name   { LEAF(kScrColumnName, $1); } ;
/* ONLY is reserved, but a label after AS may be any word. */
column_alias
    : name              { LEAF(kScrColumnAlias, $1); }
    | ONLY              { LEAF(kScrColumnAlias, "ONLY"); }
    ;
cursor_name: name   { LEAF(kScrCursorName, $1); } ;

/* The name of a table, a column or a cursor, or a label after AS: an identifier, or
 * one of the words that are keywords here but that the server does not reserve
 * ("insert into t (id, by) values (?, ?)"), kept as written.  A correlation name
 * stays an identifier: after a table, SET may end the FROM list of an UPDATE. */
name
    : NAME | BETWEEN | BY | CURRENT | DELETE | EXISTS | FN | INSERT | OF | OJ | PERCENT
    | SET | SETFUNC | TIES | TOP | UPDATE | VALUES
    ;

%%

static int scr_yylex(SCR_YYSTYPE *value, ScrParseCtx *ctx)
{
    int token = ScrNextToken(ctx);
    value->sym = ctx->value;
    return token;
}

// Whether the text of expr ends with the type of a cast.
static bool EndsInCastType(const SCR_NODE *expr)
{
    const SCR_NODE *parent = nullptr;
    for (const SCR_NODE *n = expr; n != nullptr;) {
        if (n->kind == kScrTypeName && parent != nullptr && parent->kind == kScrCast)
            return true;
        const SCR_NODE *last = n->first_child;
        while (last != nullptr && last->next_sibling != nullptr)
            last = last->next_sibling;
        parent = n;
        n = last;
    }
    return false;
}

static void scr_yyerror(ScrParseCtx *ctx, const char *message)
{
    // The scanner's own message says more than the parser's about the token it made.
    if (!ctx->lexError && !ctx->fatal)
        ctx->Error(message);
}

int ScrParseTokens(ScrParseCtx *ctx)
{
    return scr_yyparse(ctx);
}

// The SQL analyser's entry: one scanner, symbol table and parse per call, and the
// node bookkeeping that frees a failed parse's nodes exactly once.
#include "scrs/scr_parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_pgr95/pg_template.h"
#include "scr_gram.hpp"
#include "scrs/scr_parse_ctx.h"

ScrParseCtx::~ScrParseCtx()
{
    ScrScanEnd(this);
}

void ScrParseCtx::Echo(const char *text, size_t len)
{
    size_t room = kScrEchoMax > echo.size() ? kScrEchoMax - echo.size() : 0;
    // Text that would go beyond the limit is not appended.
    if (len <= room)
        echo.append(text, len);
}

void ScrParseCtx::Error(std::string_view message) noexcept
{
    try {
        errorPosition = echo + "^";
        errorMessage.assign(message);
    } catch (const std::bad_alloc &) {
        errorPosition.clear();
        errorMessage.clear();
    }
}

bool ScrParseCtx::Intern(const char *text, size_t len)
{
    value = scsql_symtab_intern(&symtab, std::string_view(text, len));
    if (!value) {
        fatal = true;
        Error("memory exhausted");
    }
    return value != nullptr;
}

SCR_NODE *ScrParseCtx::Keep(SCR_NODE *node)
{
    if (!node)
        return nullptr;
    try {
        made.push_back(node);
    } catch (const std::bad_alloc &) {
        // Its children are on the list already and are freed from there.
        node->first_child = nullptr;
        SCR_TreeFree(&node, SCR_NodeRelease);
        return nullptr;
    }
    return node;
}

SCR_NODE *ScrParseCtx::Leaf(uint32_t kind, const char *text, const char *suffix)
{
    size_t a = std::strlen(text), b = std::strlen(suffix);
    auto *joined = static_cast<char *>(std::malloc(a + b + 1));
    if (!joined)
        return nullptr;
    std::memcpy(joined, text, a);
    std::memcpy(joined + a, suffix, b + 1);
    SCR_NODE *n = SCR_LeafNew(kind, joined, a + b);
    std::free(joined);
    return Keep(n);
}

SCR_NODE *ScrParseCtx::Leaf(uint32_t kind, const SCR_SYMBOL *sym)
{
    return sym ? Keep(SCR_LeafNew(kind, sym->text, sym->length)) : nullptr;
}

SCR_NODE *ScrParseCtx::Node(uint32_t kind, const char *readable_template,
                            std::initializer_list<SCR_NODE *> children)
{
    return Keep(SCR_NodeNew(kind, readable_template, children));
}

void ScrParseCtx::DiscardOne(SCR_NODE *node)
{
    auto it = std::find(made.rbegin(), made.rend(), node);
    if (it != made.rend()) {
        *it = nullptr;
        node->first_child = nullptr;
        node->next_sibling = nullptr;
        SCR_TreeFree(&node, SCR_NodeRelease);
    }
}

// True for a node of kind with one child and the identity template.
static bool IsIdentity(const SCR_NODE *n, uint32_t kind)
{
    static const char kIdentity[] = {static_cast<char>(kTplEscape), static_cast<char>(kTplArg), 1, 0};
    return n && n->kind == kind && n->child_count == 1 && n->first_child && n->tmpl &&
           std::strcmp(n->tmpl, kIdentity) == 0;
}

SCR_NODE *ScrParseCtx::BareSubquery(SCR_NODE *expr)
{
    if (!IsIdentity(expr, kScrValueExpr))
        return expr;
    SCR_NODE *term = expr->first_child;
    if (!IsIdentity(term, kScrTerm))
        return expr;
    SCR_NODE *factor = term->first_child;
    if (!IsIdentity(factor, kScrFactor))
        return expr;
    SCR_NODE *primary = factor->first_child;
    if (!IsIdentity(primary, kScrPrimary) || primary->first_child->kind != kScrSubquery)
        return expr;
    SCR_NODE *subquery = primary->first_child;
    for (SCR_NODE *n : {expr, term, factor, primary})
        DiscardOne(n);
    return subquery;
}

size_t ScrReadInput(ScrParseCtx *ctx, char *buffer, size_t max)
{
    size_t n = std::min({max, kScrReadMax, static_cast<size_t>(ctx->end - ctx->pos)});
    std::memcpy(buffer, ctx->pos, n);
    ctx->pos += n;
    return n;
}

void ScrScanFatalError(const char *message)
{
    throw ScrScanFatal{message};
}

// Frees every node made by a failed parse, each once: nodes are unlinked first, since
// a node may already be a child of another that is also in the list.
static void FreeMade(ScrParseCtx *ctx)
{
    for (SCR_NODE *n : ctx->made) {
        if (n) {
            n->first_child = nullptr;
            n->next_sibling = nullptr;
        }
    }
    for (SCR_NODE *n : ctx->made)
        SCR_TreeFree(&n, SCR_NodeRelease);
    ctx->made.clear();
    ctx->root = nullptr;
}

static void SetInput(ScrParseCtx *ctx, std::string_view sql)
{
    const char *nul = static_cast<const char *>(std::memchr(sql.data(), '\0', sql.size()));
    ctx->pos = sql.data();
    ctx->end = nul ? nul : sql.data() + sql.size();
}

int SCR_ParseText(std::string_view sql, SCR_NODE **root, std::string *message,
                  std::string *position)
{
    *root = nullptr;
    int result = kScrParseExhausted;
    try {
        ScrParseCtx ctx;
        SetInput(&ctx, sql);
        if (!ScrScanBegin(&ctx)) {
            ctx.Error("memory exhausted");
        } else {
            result = ScrParseTokens(&ctx);
            ScrScanEnd(&ctx);
            if (result == 1 && ctx.fatal)
                result = kScrParseExhausted;
        }
        if (result == kScrParseOk && ctx.root) {
            *root = ctx.root;
            ctx.made.clear();
        } else {
            if (result == kScrParseOk)
                result = kScrParseRefused;
            FreeMade(&ctx);
        }
        if (message)
            *message = ctx.errorMessage;
        if (position)
            *position = ctx.errorPosition;
    } catch (const std::bad_alloc &) {
        // Only the caller's strings can fail here; the tree is complete or freed.
        result = *root ? kScrParseOk : kScrParseExhausted;
    }
    return result;
}

int SCR_ScanText(std::string_view sql, std::vector<ScrToken> *tokens, std::string *message)
{
    ScrParseCtx ctx;
    SetInput(&ctx, sql);
    if (!ScrScanBegin(&ctx))
        throw std::bad_alloc();
    int result = kScrParseOk;
    for (;;) {
        ctx.value = nullptr;
        int code = ScrNextToken(&ctx);
        if (code == 0)
            break;
        if (code == TK_LEXFAIL) {
            result = ctx.fatal ? kScrParseExhausted : kScrParseRefused;
            break;
        }
        tokens->push_back({code, ctx.value ? std::string(ctx.value->text) : std::string()});
    }
    ScrScanEnd(&ctx);
    if (message)
        *message = ctx.errorMessage;
    return result;
}

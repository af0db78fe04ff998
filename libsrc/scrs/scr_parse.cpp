// The SQL analyser's entry: one scanner, store and parse per call; a failed parse's
// nodes and texts go with its store.
#include "scrs/scr_parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_template.h"
#include "scr_gram.hpp"
#include "scrs/scr_parse_ctx.h"

ScrParseCtx::~ScrParseCtx()
{
    // Runs on every exit, a throw included, so a failed analysis loses its scanner and every node
    // and text at once; after a successful parse store is null, handed to the root, and
    // ScrStoreFree ignores it.
    ScrScanEnd(this);
    ScrStoreFree(store);
}

void ScrParseCtx::Echo(const char *text, size_t len)
{
    // room is zero once the echo has reached kScrEchoMax, so the subtraction cannot wrap; with
    // 19990 bytes kept, a 9-byte token still fits and a 10-byte one is dropped whole.
    size_t room = kScrEchoMax > echo.size() ? kScrEchoMax - echo.size() : 0;
    // Text that would go beyond the limit is not appended.
    if (len <= room)
        echo.append(text, len);
}

void ScrParseCtx::Error(std::string_view message) noexcept
{
    // Error is noexcept, so both strings are built under try; if either allocation fails both are
    // cleared, and no old position is left paired with a new message.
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
    value = ScrStoreText(store, text, len);
    if (!value) {
        // fatal is what later turns the result into kScrParseExhausted rather than a refusal, in
        // SCR_ParseText and SCR_ScanText alike.
        fatal = true;
        Error("memory exhausted");
    }
    return value != nullptr;
}

SCR_NODE *ScrParseCtx::Leaf(uint32_t kind, const char *text, const char *suffix)
{
    // A text left null by a failed Intern yields a null leaf, which ScrStoreNode then refuses as a
    // child.
    if (!text)
        return nullptr;
    if (*suffix) {
        size_t a = std::strlen(text), b = std::strlen(suffix);
        auto *joined = static_cast<char *>(ScrStoreAlloc(store, a + b + 1));
        if (!joined)
            return nullptr;
        std::memcpy(joined, text, a);
        // b + 1 copies the suffix's NUL too; text "ab" with suffix "cd" takes 5 bytes, "abcd" and
        // its terminator.
        std::memcpy(joined + a, suffix, b + 1);
        text = joined;
    }
    return ScrStoreLeaf(store, kind, text);
}

SCR_NODE *ScrParseCtx::Node(uint32_t kind, const char *readable_template,
                            std::initializer_list<SCR_NODE *> children)
{
    const char *compiled = nullptr;
    try {
        // Keyed by the literal's address, so each template is compiled once per analysis;
        // operator[] may throw, and an entry left null by a failed allocation is retried next
        // time.
        const char *&known = templates[readable_template];
        if (!known) {
            // The compiled form is never longer than the readable one, so strlen + 1 bytes
            // suffice.
            auto *out = static_cast<char *>(ScrStoreAlloc(store, std::strlen(readable_template) + 1));
            if (!out)
                return nullptr;
            ScrCompileTemplate(readable_template, out);
            known = out;
        }
        compiled = known;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return ScrStoreNode(store, kind, compiled, children);
}

void ScrParseCtx::DiscardOne(SCR_NODE *node)
{
    // Only the node's links are cleared; its record stays in the store until the store is freed.
    node->first_child = nullptr;
    node->next_sibling = nullptr;
    node->child_count = 0;
}

// True for a node of kind with one child and the identity template.
static bool IsIdentity(const SCR_NODE *n, uint32_t kind)
{
    // The compiled form of "[1]" as ScrCompileTemplate writes it: escape, argument marker, slot 1,
    // NUL.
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
    // IsIdentity has already checked first_child, so reading its kind is sound.
    if (!IsIdentity(primary, kScrPrimary) || primary->first_child->kind != kScrSubquery)
        return expr;
    SCR_NODE *subquery = primary->first_child;
    // The four wrappers are unlinked, so the subquery now belongs only to the caller's tree.
    for (SCR_NODE *n : {expr, term, factor, primary})
        DiscardOne(n);
    return subquery;
}

size_t ScrReadInput(ScrParseCtx *ctx, char *buffer, size_t max)
{
    // With max 16384 and 20000 bytes left, 8192 bytes are copied.
    size_t n = std::min({max, kScrReadMax, static_cast<size_t>(ctx->end - ctx->pos)});
    std::memcpy(buffer, ctx->pos, n);
    ctx->pos += n;
    return n;
}

void ScrScanFatalError(const char *message)
{
    throw ScrScanFatal{message};
}

void ScrTokenRestore(ScrParseCtx *ctx, char *text, size_t len)
{
    // Masked and original text have the same length, so an offset in one is the same byte in the
    // other.
    ctx->tokenStart = ctx->consumed;
    ctx->consumed += len;
    if (ctx->original)
        std::memcpy(text, ctx->original + ctx->tokenStart, len);
}

void ScrTokenGiveBack(ScrParseCtx *ctx, char *text, size_t n, size_t len)
{
    // The given-back bytes are masked again, so the rescan sees what the first scan saw.
    ctx->consumed = ctx->tokenStart + n;
    if (ctx->original)
        std::memcpy(text + n, ctx->masked.data() + ctx->tokenStart + n, len - n);
}

static void SetInput(ScrParseCtx *ctx, std::string_view sql, unsigned charset)
{
    // The text ends at the first NUL byte, if there is one.
    const char *nul = static_cast<const char *>(std::memchr(sql.data(), '\0', sql.size()));
    const std::string_view text(sql.data(), nul ? static_cast<size_t>(nul - sql.data()) : sql.size());
    ctx->pos = text.data();
    ctx->end = text.data() + text.size();
    if ((charset & kScanCharsetMask) == 0)
        return;
    std::string masked(text);
    bool changed = false;
    for (size_t i = 0, end; i < text.size(); i = end) {
        end = PgCharEnd(text, i, charset);
        // Single-byte characters need no masking.
        if (end == i + 1)
            continue;
        const bool backslash = PgIsBackslash(text, i, end, charset);
        for (size_t k = i + 1; k < end; ++k) {
            // Only ASCII later bytes are masked; the last byte of a backslash character becomes a
            // real backslash.
            if (static_cast<unsigned char>(text[k]) < 0x80) {
                masked[k] = backslash && k + 1 == end ? '\\' : '\x80';
                changed = true;
            }
        }
    }
    // With nothing masked, original stays null and ScrTokenRestore copies nothing.
    if (!changed)
        return;
    ctx->masked = std::move(masked);
    ctx->original = text.data();
    ctx->pos = ctx->masked.data();
    ctx->end = ctx->pos + ctx->masked.size();
}

int SCR_ParseText(std::string_view sql, SCR_NODE **root, std::string *message,
                  std::string *position, unsigned charset)
{
    *root = nullptr;
    // Stays kScrParseExhausted when the store or the scanner cannot be made.
    int result = kScrParseExhausted;
    try {
        ScrParseCtx ctx;
        SetInput(&ctx, sql, charset);
        ctx.store = ScrStoreNew();
        if (!ctx.store || !ScrScanBegin(&ctx)) {
            ctx.Error("memory exhausted");
        } else {
            result = ScrParseTokens(&ctx);
            ScrScanEnd(&ctx);
            // A scanner failure reaches the parser as an unacceptable token, giving a syntax
            // error; fatal marks it as exhaustion instead.
            if (result == 1 && ctx.fatal)
                result = kScrParseExhausted;
        }
        if (result == kScrParseOk && ctx.root) {
            *root = ScrStoreAdopt(ctx.store, ctx.root);
            if (*root) {
                // The store now belongs to the root, so the destructor must not free it.
                ctx.store = nullptr;
            } else {
                result = kScrParseExhausted;
                ctx.Error("memory exhausted");
            }
        } else if (result == kScrParseOk) {
            // An accepted parse that left no root counts as refused.
            result = kScrParseRefused;
        }
        ctx.root = nullptr;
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

int SCR_ScanText(std::string_view sql, std::vector<ScrToken> *tokens, std::string *message,
                 unsigned charset)
{
    ScrParseCtx ctx;
    SetInput(&ctx, sql, charset);
    ctx.store = ScrStoreNew();
    if (!ctx.store || !ScrScanBegin(&ctx))
        throw std::bad_alloc();
    int result = kScrParseOk;
    for (;;) {
        // Reset so a token without a value gets empty text.
        ctx.value = nullptr;
        int code = ScrNextToken(&ctx);
        if (code == 0)
            break;
        if (code == TK_LEXFAIL) {
            // The tokens read before the failure stay in *tokens.
            result = ctx.fatal ? kScrParseExhausted : kScrParseRefused;
            break;
        }
        tokens->push_back({code, ctx.value ? std::string(ctx.value) : std::string()});
    }
    ScrScanEnd(&ctx);
    if (message)
        *message = ctx.errorMessage;
    return result;
}

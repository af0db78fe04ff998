// The storage of one parse tree (see scr_store.h): a chain of blocks handed out by
// bumping an offset.
#include "scrs/scr_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_pgr95/pg_template.h"
#include "scrs/scr_node.h"

namespace {

// The first block is small, for the usual short statement; later ones double up to
// kBlockMax, so that a long statement wastes at most one partly used block.
constexpr size_t kFirstBlock = 2048;
constexpr size_t kBlockMax = 256 * 1024;
constexpr size_t kAlign = alignof(void *);  // what a node record needs

struct Block {
    Block *next;
    size_t size;  // usable bytes after the header
    size_t used;
};
constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

unsigned char *Bytes(Block *b)
{
    return reinterpret_cast<unsigned char *>(b) + kHeader;
}

// A root that owns its tree's store: the record first, so that the tree sees a node.
struct Head {
    SCR_NODE node;
    ScrStore *store;
};

}  // namespace

struct ScrStore {
    Block *blocks = nullptr;  // the current block first
    size_t nextSize = kFirstBlock;
    size_t total = 0;
};

ScrStore *ScrStoreNew()
{
    return new (std::nothrow) ScrStore;
}

void ScrStoreFree(ScrStore *store)
{
    if (!store)
        return;
    for (Block *b = store->blocks; b;) {
        Block *next = b->next;
        std::free(b);
        b = next;
    }
    delete store;
}

// size bytes at a multiple of align (a power of two up to kAlign), or null.
static void *Carve(ScrStore *store, size_t size, size_t align)
{
    Block *b = store->blocks;
    if (b)
        b->used = (b->used + align - 1) & ~(align - 1);
    if (!b || b->used > b->size || b->size - b->used < size) {
        size_t want = size > store->nextSize ? size : store->nextSize;
        if (want > SIZE_MAX - kHeader)
            return nullptr;
        b = static_cast<Block *>(std::malloc(kHeader + want));
        if (!b)
            return nullptr;
        b->size = want;
        b->used = 0;
        b->next = store->blocks;
        store->blocks = b;
        store->total += kHeader + want;
        if (store->nextSize < kBlockMax)
            store->nextSize *= 2;
    }
    void *p = Bytes(b) + b->used;
    b->used += size;
    return p;
}

void *ScrStoreAlloc(ScrStore *store, size_t size)
{
    return Carve(store, size, kAlign);
}

const char *ScrStoreText(ScrStore *store, const char *text, size_t len)
{
    if (len == SIZE_MAX)
        return nullptr;
    auto *p = static_cast<char *>(Carve(store, len + 1, 1));
    if (!p)
        return nullptr;
    if (len)
        std::memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

size_t ScrStoreBytes(const ScrStore *store)
{
    return store ? store->total : 0;
}

// A zeroed record in the store, or null.
static SCR_NODE *StoreRecord(ScrStore *store)
{
    if (!ScrNodeMayBeMade())
        return nullptr;
    auto *n = static_cast<SCR_NODE *>(ScrStoreAlloc(store, sizeof(SCR_NODE)));
    if (n)
        std::memset(n, 0, sizeof *n);
    return n;
}

SCR_NODE *ScrStoreLeaf(ScrStore *store, uint32_t kind, const char *text)
{
    SCR_NODE *n = text ? StoreRecord(store) : nullptr;
    if (!n)
        return nullptr;
    n->kind = kind;
    n->text = text;
    return n;
}

SCR_NODE *ScrStoreNode(ScrStore *store, uint32_t kind, const char *compiled_template,
                       std::initializer_list<SCR_NODE *> children)
{
    if (!ScrChildrenFit(children) || !compiled_template)
        return nullptr;
    SCR_NODE *n = StoreRecord(store);
    if (!n)
        return nullptr;
    n->kind = kind;
    n->tmpl = compiled_template;
    ScrLinkChildren(n, children);
    return n;
}

SCR_NODE *ScrStoreAdopt(ScrStore *store, SCR_NODE *root)
{
    auto *head = static_cast<Head *>(std::malloc(sizeof(Head)));
    if (!head)
        return nullptr;
    head->node = *root;
    head->node.storage |= kScrOwnsStore;
    head->store = store;
    return &head->node;
}

void ScrStoreFreeHead(SCR_NODE *head)
{
    auto *h = reinterpret_cast<Head *>(head);
    ScrStoreFree(h->store);
    std::free(h);
}

void ScrCompileTemplate(const char *readable, char *out)
{
    size_t len = std::strlen(readable);
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        if (readable[i] == '[') {
            size_t j = i + 1;
            unsigned n = 0;
            while (j < len && readable[j] >= '0' && readable[j] <= '9' && n <= kScrMaxChildren)
                n = n * 10 + static_cast<unsigned>(readable[j++] - '0');
            if (j < len && readable[j] == ']' && j > i + 1 && n >= 1 && n <= kScrMaxChildren) {
                out[o++] = static_cast<char>(kTplEscape);
                out[o++] = static_cast<char>(kTplArg);
                out[o++] = static_cast<char>(n);
                i = j + 1;
                continue;
            }
        }
        out[o++] = readable[i++];
    }
    out[o] = '\0';
}

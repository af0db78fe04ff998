// Tree-to-text: one walk that writes a subtree's text into one buffer, expanding
// each template as it is reached.
#include "scrs/scr_text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "drv_pgr95/pg_template.h"
#include "scrs/scr_analyse.h"

namespace {

// The n-th child (1-based) of node, or null.
const SCR_NODE *Child(const SCR_NODE *node, unsigned n)
{
    const SCR_NODE *c = node->first_child;
    while (c && --n > 0)
        c = c->next_sibling;
    return c;
}

// A text growing in one malloc block (so that a failure to grow is std::bad_alloc,
// also under the sanitizer, and the root can take the block as it is).
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data_); }

    size_t size() const { return size_; }
    void append(const char *bytes, size_t n)
    {
        if (n == 0)
            return;
        if (n > cap_ - size_)
            Grow(n);
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void push_back(char c) { append(&c, 1); }
    void resize(size_t n) { size_ = n; }
    // Room for n bytes in all, allocated now (and never more unless appended past).
    void reserve(size_t n)
    {
        if (n > cap_)
            Resize(n);
    }
    // The NUL-terminated text; the caller frees it (std::free).
    char *Release()
    {
        push_back('\0');
        char *out = data_;
        data_ = nullptr;
        size_ = cap_ = 0;
        return out;
    }

private:
    void Grow(size_t n)
    {
        size_t want = cap_ < 64 ? 64 : cap_;
        while (want - size_ < n) {
            if (want > SIZE_MAX / 2)
                throw std::bad_alloc();
            want *= 2;
        }
        Resize(want);
    }
    void Resize(size_t want)
    {
        void *p = std::realloc(data_, want);
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<char *>(p);
        cap_ = want;
    }

    char *data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

// A sink that only counts, for sizing a buffer before the text is written.
class Counter {
public:
    size_t size() const { return size_; }
    void append(const char *, size_t n) { size_ += n; }
    void append(const char *text) { size_ += std::strlen(text); }
    void push_back(char) { ++size_; }
    void resize(size_t n) { size_ = n; }

private:
    size_t size_ = 0;
};

// A sink that writes nothing and counts the parameter markers of the text, and those
// before the first SCR_MARKER.  The marker's three bytes come whole from one leaf or
// one literal run of a template.
class MarkerCounter {
public:
    size_t size() const { return 0; }
    void append(const char *text, size_t n)
    {
        const size_t m = sizeof SCR_MARKER - 1;
        for (size_t i = 0; !marked_ && i + m <= n; ++i)
            marked_ = std::memcmp(text + i, SCR_MARKER, m) == 0;
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void push_back(char) {}
    void resize(size_t) {}
    void Leaf(const SCR_NODE *n)
    {
        if (n->kind == kScrParameter) {
            ++total_;
            if (!marked_)
                ++before_;
        }
        if (n->text)
            append(n->text);
    }
    uint32_t before() const { return before_; }
    uint32_t total() const { return total_; }

private:
    bool marked_ = false;
    uint32_t before_ = 0;
    uint32_t total_ = 0;
};

// Writes the text of node's subtree to out until out holds max bytes.  A template
// is read from where its expansion stands: each frame is an inner node whose
// template is written up to pos; a slot pushes the child's frame (a leaf's text is
// written at once).
template <typename Out>
void Write(const SCR_NODE *node, size_t max, Out *out)
{
    struct Frame {
        const SCR_NODE *node;
        const unsigned char *pos;
    };
    std::vector<Frame> stack;
    auto enter = [&](const SCR_NODE *n) {
        if (n->child_count == 0) {
            if constexpr (requires { out->Leaf(n); })
                out->Leaf(n);
            else if (n->text)
                out->append(n->text);
        } else if (n->tmpl) {
            stack.push_back({n, reinterpret_cast<const unsigned char *>(n->tmpl)});
        }
    };
    enter(node);
    while (!stack.empty() && out->size() < max) {
        Frame &f = stack.back();
        const unsigned char *p = f.pos;
        // The literal run up to the next instruction.
        const unsigned char *run = p;
        while (*p && *p != kTplEscape)
            ++p;
        out->append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (*p == 0) {
            stack.pop_back();
            continue;
        }
        const unsigned char op = p[1];
        if (op == 0) {  // a lone 0xFF at the end: nothing more
            stack.pop_back();
            continue;
        }
        if (op == kTplLiteral) {
            out->push_back(static_cast<char>(kTplEscape));
            f.pos = p + 2;
            continue;
        }
        if (op != kTplArg) {  // node templates hold no other instruction: dropped
            f.pos = p + 2;
            continue;
        }
        const unsigned n = p[2];
        if (n == 0) {  // the template ends inside the slot
            stack.pop_back();
            continue;
        }
        f.pos = p + 3;
        const SCR_NODE *parent = f.node;
        unsigned count = parent->child_count < kScrMaxChildren ? parent->child_count : kScrMaxChildren;
        if (n > count) {
            out->append("NULL");
            continue;
        }
        if (const SCR_NODE *child = Child(parent, n))
            enter(child);  // may grow the stack: f is not used after this
    }
    if (out->size() > max)
        out->resize(max);
}

}  // namespace

std::string SCR_NodeText(const SCR_NODE *node, size_t max)
{
    std::string out;
    if (node)
        Write(node, max, &out);
    return out;
}

int SCR_TreeText(SCR_NODE *root)
{
    if (!root)
        return 0;
    if (root->child_count == 0)
        return 1;  // a leaf's text is its own
    // Counted first, so that the statement's text is allocated once at its size: a
    // long statement then holds its text once, not a doubled buffer.
    Counter counted;
    Write(root, SIZE_MAX, &counted);
    Buffer text;
    text.reserve(counted.size() + 1);
    Write(root, SIZE_MAX, &text);
    SCR_NodeTakeText(root, text.Release());
    return 1;
}

void SCR_MarkersCount(const SCR_NODE *node, uint32_t *before, uint32_t *total)
{
    MarkerCounter counted;
    if (node)
        Write(node, SIZE_MAX, &counted);
    *before = counted.before();
    *total = counted.total();
}

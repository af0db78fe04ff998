// The SQL analyser's memory grows with its statement, not with the square of it:
// every byte the analysis holds at once is counted through the sanitizer's allocation
// hooks (the requested sizes of every malloc and new of the process while a count
// runs), and a statement of a megabyte must be analysed within 64 MB.  A tree that
// kept each node's subtree text would need about a thousand times more for these
// statements.  Without the sanitizer (a release build) the count is not available and
// the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "util/error_code.h"
#include "scrs/scr_analyse.h"
#include "scrs/scr_param_desc.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}
#define QV_COUNTING_HOOKS 1
#endif

namespace {

constexpr size_t kStatementBytes = 1 << 20;
constexpr int64_t kBudget = 64 << 20;

#if QV_COUNTING_HOOKS
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void OnMalloc(const volatile void *, size_t size)
{
    if (!gCounting.load(std::memory_order_relaxed))
        return;
    int64_t live = gLive.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}

void OnFree(const volatile void *p)
{
    if (!gCounting.load(std::memory_order_relaxed) || p == nullptr)
        return;
    gLive.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

// Hooks cannot be removed: installed once, they count only while a Count runs.
bool HooksInstalled()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
}
#else
bool HooksInstalled() { return false; }
#endif

// Counts from construction: Peak() is the most bytes held at once since then beyond
// what was held before, Live() what is held now.  (Blocks allocated before and freed
// meanwhile count as negative, which only lowers both.)
class Count {
public:
    Count()
    {
#if QV_COUNTING_HOOKS
        gLive = 0;
        gPeak = 0;
        gCounting = true;
#endif
    }
    ~Count() { Stop(); }
    void Stop()
    {
#if QV_COUNTING_HOOKS
        gCounting = false;
#endif
    }
    int64_t Peak() const
    {
#if QV_COUNTING_HOOKS
        return gPeak.load();
#else
        return 0;
#endif
    }
    int64_t Live() const
    {
#if QV_COUNTING_HOOKS
        return gLive.load();
#else
        return 0;
#endif
    }
};

// "SELECT a FROM t WHERE " followed by term(0) joiner term(1) ... up to `bytes`, then
// `tail`.
std::string Statement(const char *head, std::string (*term)(int), const char *joiner,
                      const char *tail, size_t bytes = kStatementBytes)
{
    std::string sql = head;
    for (int i = 0; sql.size() < bytes; ++i) {
        if (i > 0)
            sql += joiner;
        sql += term(i);
    }
    return sql + tail;
}

std::string Equals(int i) { return "id = " + std::to_string(i); }
std::string Number(int i) { return std::to_string(i); }

struct Case {
    const char *why;
    std::string sql;
};

// 1. A statement of a megabyte is analysed within 64 MB, whatever its shape: a long
//    OR chain (the shape the tree nests deepest in), an AND chain, an IN list.
// 2. Dropping the tree leaves the record with its texts only.
TEST(ScrMemory, AMegabyteStatementIsAnalysedWithin64MB)
{
    if (!HooksInstalled())
        GTEST_SKIP() << "allocations are counted through the sanitizer's hooks";
    const Case kCases[] = {
        {"OR chain", Statement("SELECT a FROM t WHERE ", Equals, " OR ", "")},
        {"AND chain", Statement("SELECT a FROM t WHERE ", Equals, " AND ", "")},
        {"IN list", Statement("SELECT a FROM t WHERE id IN (", Number, ",", ")")},
        {"select list", Statement("SELECT ", [](int i) { return "c" + std::to_string(i); }, ", ",
                                  " FROM t")},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        SCR_STMT s;
        SCR_Init(&s);
        Count count;
        ASSERT_EQ(SCR_AnalyseSQL(&s, c.sql.c_str(), 0, 1), kErrNone);
        ASSERT_NE(s.tree, nullptr);
        ASSERT_NE(s.tree->text, nullptr);
        EXPECT_GT(std::string(s.tree->text).size(), c.sql.size() / 2);
        EXPECT_LT(count.Peak(), kBudget) << "bytes held at once for " << c.sql.size()
                                         << " bytes of statement";
        SCR_DropTree(&s);
        EXPECT_EQ(s.tree, nullptr);
        EXPECT_EQ(s.kind, kScrSelect);
        // The copy of the text is what stays.
        EXPECT_LT(count.Live(), static_cast<int64_t>(2 * c.sql.size()));
        count.Stop();
        SCR_Free(&s);
    }
}

// The parameters of a megabyte statement are described within 64 MB too.
TEST(ScrMemory, AMegabyteStatementsParametersAreDescribedWithin64MB)
{
    if (!HooksInstalled())
        GTEST_SKIP() << "allocations are counted through the sanitizer's hooks";
    const std::string sql = Statement("SELECT a FROM t WHERE b = ? OR ", Equals, " OR ", "");
    SCR_DESCSTMT rec;
    SCR_DescAnalysisInit(&rec, "NULL");
    Count count;
    ASSERT_EQ(SCR_AnalyseParamSQL(&rec, sql.c_str()), kErrNone);
    EXPECT_EQ(rec.param_count, 1);
    EXPECT_EQ(rec.probe_count, 1);
    EXPECT_LT(count.Peak(), kBudget) << "bytes held at once for " << sql.size()
                                     << " bytes of statement";
    count.Stop();
    SCR_DescAnalysisFree(&rec);
}

}  // namespace

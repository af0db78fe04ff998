// Random SQL texts through the rewriting: every marker of the rewritten text stands
// outside literals, quoted identifiers and comments as the server reads the text, and
// the markers counted are the markers written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "drv_pgr95/pg_escape.h"
#include "drv_pgr95/pg_escape_scan.h"
#include "drv_pgr95/pg_request.h"
#include "util/utalloc.h"

namespace {

// Markers of the rewritten text that the server would read inside a literal, a
// quoted identifier or a comment.
int MarkersInsideRuns(const std::string &text, unsigned serverFlags) {
    int inside = 0;
    for (size_t i = 0; i < text.size();) {
        PgRun run;
        if (!PgScanRun(text, i, serverFlags, &run)) {
            ++i;
            continue;
        }
        inside += static_cast<int>(std::count(text.begin() + i, text.begin() + run.end, kPgMarker));
        i = run.end;
    }
    return inside;
}

TEST(PgRewriteFuzz, MarkersStayOutsideLiterals) {
    static const char *const kPieces[] = {
        "?", "?", "'", "\"", "\\", "\\'", "''", "E'", "e'", "$$", "$a$", "--", "\n", "/*", "*/",
        "{", "}", "{fn ", "{d ", "{ts ", "{oj ", "{call ", "{escape ", "--*(", "--*)", "(", ")",
        ",", " ", "x", "\n'", "'\n", "select ", " from ", " where ", "ucase(", "concat(", "convert(", "SQL_CHAR",
        "left(", "locate(", ";", "=", "1", "a.b", " LEFT OUTER JOIN ", " ON ", "?=",
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), len(1, 24);
    for (int i = 0; i < 20000; ++i) {
        std::string sql;
        for (size_t n = len(rng); n > 0; --n) sql += kPieces[piece(rng)];
        for (unsigned options : {0u, unsigned{kPgSqlBackslashQuotes}}) {
            for (int esc : {0, 1}) {
                TEST_PgSetHandleEscQuote(esc);
                for (uint32_t version : {7000000u, 13000000u}) {
                    Request req{};
                    if (RequestPrepare(&req, sql.c_str(), version, options) != 0) continue;
                    std::string out = req.rewritten;
                    unsigned flags = (options & kPgSqlBackslashQuotes) ? unsigned{kScanBackslashSingle} : 0u;
                    size_t written = std::count(out.begin(), out.end(), kPgMarker);
                    ASSERT_EQ(MarkersInsideRuns(out, flags), 0)
                        << "[" << sql << "] -> [" << out << "] options " << options << " escape quotes "
                        << esc << " version " << version;
                    ASSERT_EQ(written + ((req.flags & kRequestCallReturn) ? 1 : 0), size_t(req.markerCount))
                        << "[" << sql << "] -> [" << out << "]";
                    s_free(req.source);
                    s_free(req.rewritten);
                }
            }
        }
    }
    TEST_PgSetHandleEscQuote(-1);
}

}  // namespace

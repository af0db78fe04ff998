// The regression corpus of the session fuzz target (tests/fuzz): every answer in it,
// under every plan, keeps the session's rules (see support/session_fuzz.h).  A case the
// long search (scripts/fuzz) finds goes into the corpus with the mend it needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/session_fuzz.h"

namespace {

// Collects every regular file in the corpus directory, skipping subdirectories, and returns them
// in a fixed order.
std::vector<std::filesystem::path> CorpusFiles() {
    // When QV_SOURCE_DIR is unset, the path is taken from the current directory, so the test then
    // finds the corpus only when run from the source tree's root.
    const char *source = getenv("QV_SOURCE_DIR");
    std::filesystem::path dir = std::filesystem::path(source ? source : ".") / "tests/fuzz/corpus";
    std::vector<std::filesystem::path> files;
    // A missing directory yields an empty list; the test turns that into a failure rather than
    // passing with nothing checked.
    if (std::filesystem::is_directory(dir))
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    // directory_iterator gives no set order, so sorting keeps the cases and their failure reports
    // in the same sequence on every run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PgSessionFuzzCorpus, EveryAnswerUnderEveryPlanKeepsTheRules) {
    auto files = CorpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus: QV_SOURCE_DIR must name the source tree";
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty file has no first byte to carry the plan, so it is skipped.
        if (bytes.empty()) continue;
        // The file's own first byte is overwritten with each plan number from 0 to 7. Each case is
        // therefore replayed under all eight plans, whatever plan it was saved with.
        for (int plan = 0; plan < 8; ++plan) {
            bytes[0] = static_cast<char>(plan);
            // An empty string from Play means the rules held; anything else is reported with the
            // file name and plan.
            EXPECT_EQ(sessionfuzz::Play(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), "")
                << path.filename() << " under plan " << plan;
        }
    }
}

// The reference reader that the rules are judged by.
TEST(PgSessionFuzzCorpus, ReferenceReader) {
    using sessionfuzz::ReadAnswer;
    const std::string row = std::string("T\0\1a\0\0\0\0\x19\xff\xff\xff\xff\xff\xff", 15) +
                            std::string("D\x80\0\0\0\5x", 7);
    const std::string done = std::string("CSELECT 1\0", 10) + "Z";
    const std::string notification = std::string("A\0\0\0\7chan\0", 10);
    const std::string fatal = std::string("EFATAL:  terminating connection\0", 33);
    const std::string panic = std::string("EPANIC:  could not write to file\0", 33);
    // The fields match the shape ReadAnswer returns. The EPANIC and EFATAL cases cut before their
    // terminator expect fatalAfter to stay false.
    struct {
        std::string answer;
        bool wellFormed, failed, strayAfter, fatalAfter;
        int rows;
    } cases[] = {
        {row + done, true, false, false, false, 1},
        {row + done + "Z", true, false, true, false, 1},
        {row + done + std::string("Nhi\0", 4), true, false, false, false, 1},
        {"Z", false, false, false, false, 0},
        {std::string("D\x80\0\0\0\5x", 7) + done, false, false, false, false, 1},
        {std::string("Eboom\0", 6) + row + done, true, true, false, false, 1},
        {row, false, false, false, false, 1},
        // The session ends at a FATAL or PANIC error: what follows it is never read.
        {row + done + notification + fatal + "Z", true, false, false, true, 1},
        {row + done + panic + "Z", true, false, false, true, 1},
        {row + done + std::string("EPANIC", 6), true, false, false, false, 1},
        {row + done + std::string("Eboom\0", 6) + "Z" + fatal, true, false, true, false, 1},
        {row + done + std::string("EFATAL", 6), true, false, false, false, 1},
    };
    // On a mismatch, each field is checked on its own and the raw answer bytes are printed.
    for (const auto &c : cases) {
        auto shape = ReadAnswer(c.answer);
        EXPECT_EQ(shape.wellFormed, c.wellFormed) << ::testing::PrintToString(c.answer);
        EXPECT_EQ(shape.failed, c.failed) << ::testing::PrintToString(c.answer);
        EXPECT_EQ(shape.strayAfter, c.strayAfter) << ::testing::PrintToString(c.answer);
        EXPECT_EQ(shape.fatalAfter, c.fatalAfter) << ::testing::PrintToString(c.answer);
        EXPECT_EQ(shape.rows, c.rows) << ::testing::PrintToString(c.answer);
    }
}

}  // namespace

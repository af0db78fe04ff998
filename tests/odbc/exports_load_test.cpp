// The built deliverables, loaded with dlopen: each defines exactly the names of its
// export map (read from the file's dynamic symbol table), its constructor attaches
// it, and its entry points answer.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "support/test_files.h"

namespace {

// Collects every line of the map that is a lone identifier ended by a semicolon, so scope labels
// and braces are skipped; an unreadable file gives an empty set, which then fails the count check.
std::set<std::string> MapNames(const std::string &mapPath) {
    std::set<std::string> names;
    std::ifstream in(mapPath);
    std::string line;
    // For example "    SQLFetch;" yields SQLFetch, while "global:" and "local: *;" do not match.
    const std::regex entry("^\\s*([A-Za-z_][A-Za-z0-9_]*);\\s*$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry)) names.insert(m[1]);
    return names;
}

// Defined global and weak symbols of the file's .dynsym section.
std::set<std::string> DefinedDynamicSymbols(const std::string &path) {
    std::set<std::string> names;
    std::string image = ReadFile(path);
    // A file too short or not 64-bit ELF yields an empty set, so the set comparison fails instead
    // of reading out of bounds.
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto *ehdr = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_ident[EI_CLASS] != ELFCLASS64) return names;
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(image.data() + ehdr->e_shoff);
    for (int i = 0; i < ehdr->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        // The dynamic symbol section's sh_link is the index of the string table holding its names.
        const Elf64_Shdr &strtab = sections[sections[i].sh_link];
        const auto *symbols = reinterpret_cast<const Elf64_Sym *>(image.data() + sections[i].sh_offset);
        size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of a symbol table is the reserved null symbol, so scanning starts at 1.
        for (size_t s = 1; s < count; ++s) {
            const Elf64_Sym &sym = symbols[s];
            unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are imports from other libraries and local ones are not visible,
            // so neither counts as an export.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            // st_name is a byte offset into the string table, read as a NUL-terminated string.
            names.insert(image.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

// One built library under test: the environment variable holding its path, its map file name, the
// expected number of map names, an export it must lack, and whether it is the wide build.
struct Deliverable {
    const char *pathVariable;
    const char *map;
    size_t exports;           // names in the map
    const char *absentForm;   // a string entry of the other deliverable; null for none
    bool unicodeName;
};

class ExportsTest : public ::testing::TestWithParam<Deliverable> {};

TEST_P(ExportsTest, OnlyTheMapIsExportedAndTheLibraryAnswers) {
    const Deliverable &d = GetParam();
    const char *path = getenv(d.pathVariable);
    const char *source = getenv("QV_SOURCE_DIR");
    // The paths come only from the environment, so a direct run skips rather than fails.
    if (path == nullptr || source == nullptr) GTEST_SKIP() << "run through ctest";
    std::set<std::string> want = MapNames(std::string(source) + "/binsrc/dll/" + d.map);
    ASSERT_EQ(want.size(), d.exports);
    // Exact set equality: an extra export fails as surely as a missing one.
    EXPECT_EQ(DefinedDynamicSymbols(path), want);
    // The wide deliverable exports every name of the narrow one, and the wide form of
    // each of its 33 string functions besides.
    if (d.unicodeName) {
        const std::set<std::string> narrow = MapNames(std::string(source) + "/binsrc/dll/quorvana.map");
        for (const std::string &name : narrow) EXPECT_EQ(want.count(name), 1u) << name;
        for (const std::string &name : want) {
            // With 108 wide and 75 narrow names, 33 names are wide-only, and each must be a narrow
            // name plus W, e.g. SQLPrepareW from SQLPrepare.
            if (narrow.count(name) == 0) {
                EXPECT_EQ(name.back(), 'W') << name;
                EXPECT_EQ(narrow.count(name.substr(0, name.size() - 1)), 1u) << name;
            }
        }
    }

    // RTLD_NOW resolves every reference at load, so an unresolved import fails here rather than at
    // first call.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string &name : want) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // The null absentForm of the wide entry is skipped by the check below.
    for (const char *hidden : {d.absentForm, "CallODBC", "HandlesInit", "InstGetPrivateProfileString",
                               "SQLGetPrivateProfileString"})
        if (hidden != nullptr) {
            EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
        }

    // The constructor attached the library: handles are checked, not refused wholesale.
    auto fetch = reinterpret_cast<SQLRETURN (*)(SQLHSTMT)>(dlsym(library, "SQLFetch"));
    ASSERT_NE(fetch, nullptr);
    // While attached, a null statement handle is rejected as invalid rather than as a general
    // error.
    EXPECT_EQ(fetch(nullptr), SQL_INVALID_HANDLE);

    // The ODBC 3 function bitmap, read from the library itself (the driver manager
    // patches what it hands on): SQLGetDiagField and SQLGetDiagRec are there, 1013 and
    // 1015 are no functions.
    {
        auto alloc = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *)>(
            dlsym(library, "SQLAllocHandle"));
        auto release = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>(dlsym(library, "SQLFreeHandle"));
        auto functions = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT *)>(
            dlsym(library, "SQLGetFunctions"));
        SQLHANDLE env = nullptr, dbc = nullptr;
        ASSERT_EQ(alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        // Zeroed so any bit the call leaves unset reads as absent.
        SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
        EXPECT_EQ(functions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
        const struct {
            SQLUSMALLINT function;
            SQLUSMALLINT exists;
        } kBits[] = {{SQL_API_SQLGETDIAGFIELD, SQL_TRUE}, {SQL_API_SQLGETDIAGREC, SQL_TRUE},
                     {SQL_API_SQLGETENVATTR, SQL_TRUE},   {1013, SQL_FALSE},
                     {SQL_API_SQLGETSTMTATTR, SQL_TRUE},  {1015, SQL_FALSE},
                     {SQL_API_SQLSETCONNECTATTR, SQL_TRUE}, {SQL_API_SQLBINDPARAM, SQL_FALSE}};
        // SQL_FUNC_EXISTS reads the bit for the function id in the array of 16-bit words.
        for (const auto &b : kBits) EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, b.function), b.exists) << b.function;
        EXPECT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(release(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }

    auto database = reinterpret_cast<int (*)(char *, int)>(dlsym(library, "GetSetupDatabase"));
    auto registry = reinterpret_cast<int (*)(char *, int)>(dlsym(library, "GetSetupRegistry"));
    char name[128], key[128];
    // Each setup call returns 1 after writing a NUL-terminated string into the 128-byte buffer.
    ASSERT_EQ(database(name, sizeof name), 1);
    ASSERT_EQ(registry(key, sizeof key), 1);
    const std::string product = name;
    // The size guard keeps compare in range; the suffix must be there exactly for the wide build.
    EXPECT_EQ(product.size() > 10 && product.compare(product.size() - 10, 10, " (Unicode)") == 0,
              d.unicodeName) << product;
    // The registry key is derived from the product name, so the two must agree.
    EXPECT_EQ(std::string(key), "SOFTWARE\\Tessaril Software\\" + product);

    // WEP detaches (calls fail cleanly), LibMain attaches again.
    auto wep = reinterpret_cast<int (*)(int32_t)>(dlsym(library, "WEP"));
    auto libMain = reinterpret_cast<int (*)(void *, uint16_t, uint16_t, char *)>(dlsym(library, "LibMain"));
    // After detaching, the same null-handle call reports SQL_ERROR instead of SQL_INVALID_HANDLE.
    EXPECT_EQ(wep(0), 1);
    EXPECT_EQ(fetch(nullptr), SQL_ERROR);
    EXPECT_EQ(libMain(nullptr, 0, 0, nullptr), 1);
    // A second attach in a row must also succeed and leave the library usable.
    EXPECT_EQ(libMain(nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(fetch(nullptr), SQL_INVALID_HANDLE);
    dlclose(library);
}

// The name generator turns the two entries into test names ending in wide and narrow.
INSTANTIATE_TEST_SUITE_P(Deliverables, ExportsTest,
                         ::testing::Values(Deliverable{"QV_DRIVER_W", "quorvanw.map", 108, nullptr, true},
                                           Deliverable{"QV_DRIVER_A", "quorvana.map", 75, "SQLPrepareW", false}),
                         [](const auto &info) { return std::string(info.param.unicodeName ? "wide" : "narrow"); });

}  // namespace

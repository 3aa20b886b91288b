// Entry point of every unit-test program. Tests may start threads, so the
// process leaves single-thread mode the way the server does before it
// starts its workers.
//
// A program holds the tests of a whole folder (cmake/tarvelo.cmake); CTest
// runs the tests of each source file apart, passing
// --tarvelo_test_files=a_test.cpp,b_test.cpp, and only the tests those
// files define then run. Without it the program runs all its tests, and
// --gtest_filter works as usual.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/str.h"

namespace {

const char files_flag[] = "--tarvelo_test_files=";

// The file name of a path, as the build names a test's source.
std::string file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The gtest filter of the tests defined in the named files (comma-separated
// file names); empty when there is none.
std::string filter_of_files(const std::string& list) {
    std::set<std::string> files;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) files.insert(list.substr(start, comma - start));
        start = comma + 1;
    }
    std::string filter;
    testing::UnitTest* unit = testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); i++) {
        const testing::TestSuite* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); j++) {
            const testing::TestInfo* info = suite->GetTestInfo(j);
            if (!files.count(file_name(info->file()))) continue;
            if (!filter.empty()) filter += ':';
            filter += std::string(suite->name()) + "." + info->name();
        }
    }
    return filter;
}

}  // namespace

int main(int argc, char** argv) {
    single_thread_mode = false;
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], files_flag, sizeof files_flag - 1) != 0) {
            std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
            return 2;
        }
        if (GTEST_FLAG_GET(filter) != "*") {
            std::fprintf(stderr, "%s: %s and --gtest_filter exclude each other\n", argv[0], files_flag);
            return 2;
        }
        std::string filter = filter_of_files(argv[i] + sizeof files_flag - 1);
        // A file that defines no test is a mistake of the build, not a pass.
        if (filter.empty()) {
            std::fprintf(stderr, "%s: no test is defined in %s\n", argv[0], argv[i] + sizeof files_flag - 1);
            return 2;
        }
        GTEST_FLAG_SET(filter, filter);
    }
    return RUN_ALL_TESTS();
}

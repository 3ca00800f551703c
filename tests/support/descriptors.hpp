#pragma once

// What a started program was given: shell commands for a stand-in that record the descriptors
// open in it, and a check of that record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace test_support {

// Shell commands that write the descriptors open in the shell running them into `report`. The
// listing runs in a child of the shell, which holds everything the shell was given (the shell's
// own descriptor for its script is closed on exec), besides the one it opens on the directory
// it lists. An absolute path, as stand-ins may run with a PATH of their own.
inline std::string record_descriptors(const std::filesystem::path& report) {
    return "/bin/ls -l /proc/self/fd > '" + report.string() + "'\n";
}

// The descriptors in such a record by number, each with what it refers to, the listing's own
// left out.
inline std::map<int, std::string> recorded_descriptors(const std::filesystem::path& report) {
    static const std::regex entry(R"( (\d+) -> (.*)$)");
    static const std::regex listing(R"(/proc/\d+/fd)");
    std::map<int, std::string> descriptors;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, entry)) continue;
        if (std::regex_match(match[2].str(), listing)) continue;
        descriptors.emplace(std::atoi(match[1].str().c_str()), match[2].str());
    }
    return descriptors;
}

// Success when the record shows standard input, output and error and nothing else.
inline ::testing::AssertionResult only_standard_streams(const std::filesystem::path& report) {
    if (!std::filesystem::exists(report)) {
        return ::testing::AssertionFailure() << "no record at " << report;
    }
    const auto descriptors = recorded_descriptors(report);
    if (descriptors.size() == 3 && descriptors.contains(0) && descriptors.contains(1) &&
        descriptors.contains(2)) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "the program was given:";
    for (const auto& [number, target] : descriptors) {
        failure << "\n  " << number << " -> " << target;
    }
    return failure;
}

}  // namespace test_support

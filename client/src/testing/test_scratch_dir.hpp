// A fresh directory for one test, named after that test and removed with everything in it
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace brenmoor::testing_support {

struct ScratchDir {
    std::filesystem::path path;

    ScratchDir() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("brenmoor-" + current_test_name() + "-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }

    // The running test's name, letters and digits only and cut short (Windows paths stay short):
    // a folder left behind by a crash names its test.
    static std::string current_test_name() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test == nullptr ? "test" : test->name();
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                   name.end());
        return name.substr(0, 40);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data;
    // The last block usually falls short and fails the read, so gcount is checked too: 5000 bytes
    // arrive as 4096 and 904.
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<std::size_t>(in.gcount()));
    return data;
}

}  // namespace brenmoor::testing_support

// A fresh folder for one test, named after its user (the running test unless named otherwise),
// removed with everything in it afterwards; and the two file helpers every test needs. Portable:
// the Windows layer's tests use it under Wine as well.
//
//   harness::ScratchDir dir;                // /tmp/brenmoor-{TestName}-{random}
//   harness::ScratchDir named("sync-test"); // /tmp/sync-test-{random}
//   harness::write_file(dir / "a.txt", "bytes");
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace brenmoor::harness {

struct ScratchDir {
    std::filesystem::path path;

    // Named "{user}-{random}"; without a user, "brenmoor-{TestName}-{random}". Aborts the test
    // program when no folder can be made: nothing sensible could follow.
    ScratchDir() : ScratchDir("brenmoor-" + current_test_name()) {}
    explicit ScratchDir(std::string_view user) {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        const std::string stem = std::string(user) + "-";
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            std::string suffix;
            for (int i = 0; i < 6; ++i) suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
            std::error_code ec;
            if (std::filesystem::create_directory(base / (stem + suffix), ec)) path = base / (stem + suffix);
        }
        if (path.empty()) {
            std::fprintf(stderr, "cannot make a scratch folder %s* in %s\n", stem.c_str(), base.string().c_str());
            std::abort();
        }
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
    ScratchDir(ScratchDir&& other) noexcept : path(std::exchange(other.path, {})) {}
    ScratchDir& operator=(ScratchDir&& other) noexcept {
        if (this != &other) {
            remove();
            path = std::exchange(other.path, {});
        }
        return *this;
    }
    ~ScratchDir() { remove(); }

    std::filesystem::path operator/(std::string_view name) const { return path / name; }

private:
    void remove() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<std::size_t>(in.gcount()));
    return data;
}

}  // namespace brenmoor::harness

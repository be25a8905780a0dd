// Temporary settings folders and small synthetic ROM images for the runtime's tests.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// A fresh folder per test, removed afterwards.
struct TempFolder {
    TempFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               ("vurk-runtime-" + std::string(info->name()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path;
};

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A big-endian cartridge image: the byte-order mark, the header name at 0x20, then a pattern
// that differs per seed.
inline std::vector<uint8_t> make_rom(size_t size, const std::string& name, uint32_t seed = 1) {
    std::vector<uint8_t> rom(size);
    std::mt19937 random(seed);
    for (auto& b : rom) b = static_cast<uint8_t>(random());
    const uint8_t mark[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(mark), std::end(mark), rom.begin());
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    return rom;
}

inline uint64_t xxh3(const std::vector<uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// Reading saved files within their bound.
#include "files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class Files : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/files_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(root_);
    }
    std::string root_;
};

// A file exactly at its bound is read, whole or line by line; a byte more is refused.
TEST_F(Files, ReadUpToTheirBound) {
    const std::string path = root_ + "/t.csv";
    std::ofstream(path) << "12345\n789\n";
    const std::size_t size = 10;
    const watch::WholeFile whole = watch::read_whole(path, size);
    EXPECT_FALSE(whole.error) << *whole.error;
    EXPECT_EQ(whole.text, "12345\n789\n");
    std::vector<std::string> lines;
    const auto read = watch::read_lines(path, size, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_FALSE(read) << *read;
    EXPECT_EQ(lines, (std::vector<std::string>{"12345", "789"}));
    EXPECT_TRUE(watch::read_whole(path, size - 1).error);
    EXPECT_TRUE(watch::read_lines(path, size - 1, [](std::string_view) { return true; }));
}

}  // namespace

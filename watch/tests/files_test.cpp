// Reading saved files within their bound, and replacing files whole.
#include "files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string text_of(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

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

// What was written into a temporary made beforehand stays there, whole and named, where it cannot
// be renamed over its file (here a directory of that name); the file is left as it was. A
// temporary not written is removed.
TEST_F(Files, KeptInItsTemporaryWhereTheRenameFails) {
    const std::string path = root_ + "/t.json";
    std::string why_not;
    auto reserved = watch::make_temporary(path, why_not);
    ASSERT_TRUE(reserved) << why_not;
    const std::string temporary = reserved->path();
    EXPECT_EQ(temporary.rfind(root_ + "/.t.json.", 0), 0u) << temporary;
    std::filesystem::create_directories(path + "/inside");
    const auto failure = watch::replace_with_text(path, "{}\n", 0640, std::move(reserved));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kept, temporary);
    EXPECT_EQ(text_of(temporary), "{}\n");
    struct stat kept {};
    ASSERT_EQ(stat(temporary.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_EQ(watch::cannot_write("JSON", path, *failure),
              "cannot write the JSON \"" + path + "\": " + failure->reason + "; the JSON is kept in " + temporary);
    // One not used is removed with its reservation.
    const std::string unused = watch::make_temporary(path, why_not)->path();
    EXPECT_FALSE(std::filesystem::exists(unused)) << unused;
}

}  // namespace

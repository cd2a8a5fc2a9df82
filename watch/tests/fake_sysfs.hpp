#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A sysfs tree of the test's own in a directory that lives as long as the test: files and links
// made with their directories, as the kernel lays them out.
class FakeSysfs : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/watch_sysfs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(root_);
    }
    void file(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
        std::ofstream(root_ + "/" + path) << text;
    }
    void link(const std::string& path, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
        std::filesystem::create_directory_symlink(target, root_ + "/" + path);
    }
    std::string root_;
};

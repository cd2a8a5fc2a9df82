#include "compare.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

watch::SavedRun run_of(const std::string& file, const char* model, const char* host, const char* date) {
    watch::SavedRun run;
    run.file = file;
    if (model != nullptr) {
        run.model = model;
    }
    if (host != nullptr) {
        run.host = host;
    }
    if (date != nullptr) {
        run.date = date;
    }
    return run;
}

std::vector<std::string> labels_of(std::vector<watch::SavedRun> runs, const std::vector<std::string>& given = {}) {
    watch::label_runs(runs, given);
    std::vector<std::string> labels;
    for (const watch::SavedRun& run : runs) {
        labels.push_back(run.label);
    }
    return labels;
}

// The first of model, host and date that tells the runs apart; the file's name where none does;
// the labels given, where given.
TEST(Labels, WhatTellsTheRunsApart) {
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labels_of({run_of("a/x.csv", "A", "h", "1"), run_of("b/x.csv", "B", "h", "1")}), (Labels{"A", "B"}));
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h1", "1"), run_of("b.csv", "A", "h2", "2")}), (Labels{"h1", "h2"}));
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h", "1"), run_of("b.csv", "A", "h", "2")}), (Labels{"1", "2"}));
    // A model known for one run only does not tell them apart.
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h1", "1"), run_of("b.csv", nullptr, "h2", "1")}), (Labels{"h1", "h2"}));
    EXPECT_EQ(labels_of({run_of("dir/a.csv", nullptr, nullptr, nullptr), run_of("b.csv", "A", "h", "1")}),
              (Labels{"a.csv", "b.csv"}));
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h", "1"), run_of("b.csv", "B", "h", "1")}, {"old", "new"}),
              (Labels{"old", "new"}));
    // The facts come from each run's JSON: there the date tells two runs of one drive apart.
    std::vector<watch::SavedRun> runs(2);
    watch::read_facts(R"({"device_model": "A", "host": "h", "date": "2026-12-22T10:00:00+00:00"})", runs[0]);
    watch::read_facts(R"({"device_model": "A", "host": "h", "date": "2026-12-23T10:00:00+00:00", "figure_text": 7})", runs[1]);
    EXPECT_FALSE(runs[1].figure);
    EXPECT_EQ(labels_of(runs), (Labels{"2026-12-22T10:00:00+00:00", "2026-12-23T10:00:00+00:00"}));
}

// Columns line up whatever the width of the labels, multi-byte ones included; a label's control
// characters cannot reach the terminal.
TEST(Table, ColumnsAligned) {
    std::vector<watch::SavedRun> runs{run_of("a.csv", nullptr, nullptr, "2026-12-22T10:00:00+00:00"),
                                      run_of("b.csv", nullptr, nullptr, nullptr)};
    runs[0].label = "x";
    runs[1].label = "a much longer label caf\xc3\xa9\x1b[31m\x7f";
    runs[0].figure = "7.54009";
    runs[0].figures.drive_span = watch::Span{1, 11, 1e10};
    const std::string table = watch::comparison_table(runs);
    std::istringstream lines(table);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_EQ(table.find('\x7f'), std::string::npos) << table;
    // Each right-aligned column ends where its heading ends, in every row, counting a character
    // of several bytes as one column.
    const auto characters = [](const std::string& row) {
        std::vector<std::string> result;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if ((static_cast<unsigned char>(row[i]) & 0xc0) != 0x80) {
                result.emplace_back();
            }
            result.back() += row[i];
        }
        return result;
    };
    for (const char* heading : {"figure", "drive", "backlog"}) {
        const std::size_t end = rows[0].find(heading) + std::string(heading).size() - 1;
        for (const std::string& row : rows) {
            const auto shown = characters(row);
            ASSERT_GT(shown.size(), end + 1) << row;
            EXPECT_NE(shown[end], " ") << heading << " in " << row;
            EXPECT_EQ(shown[end + 1], " ") << heading << " in " << row;
        }
    }
    // The date, last, reads from the left: it starts where its heading starts.
    const std::size_t date = rows[0].find("date");
    EXPECT_EQ(characters(rows[1]).size(), date + std::string("2026-12-22T10:00:00+00:00").size()) << rows[1];
    EXPECT_EQ(rows[1].substr(rows[1].size() - 25), "2026-12-22T10:00:00+00:00");
    EXPECT_EQ(characters(rows[1])[date], "2");
    // A run too short to judge has no count of stalls, which 0 would claim.
    const std::size_t stalls = rows[0].find("stalls") + std::string("stalls").size() - 1;
    EXPECT_EQ(characters(rows[1])[stalls], "-") << rows[1];
    EXPECT_NE(watch::comparison_csv(runs).find("\nx,7.54009,8,"), std::string::npos) << watch::comparison_csv(runs);
    runs[0].label = "say \"hi\", twice";
    EXPECT_NE(watch::comparison_csv(runs).find("\n\"say \"\"hi\"\", twice\",7.54009,"), std::string::npos)
        << watch::comparison_csv(runs);
}

TEST(Spread, MedianOfOddAndEven) {
    const auto odd = watch::spread_of({8.65, 6.71, 7.5, 7.9, 7.2});
    ASSERT_TRUE(odd);
    EXPECT_DOUBLE_EQ(odd->median, 7.5);
    EXPECT_DOUBLE_EQ(odd->smallest, 6.71);
    EXPECT_DOUBLE_EQ(odd->largest, 8.65);
    EXPECT_NEAR(odd->spread, (8.65 - 6.71) / 7.5, 1e-12);
    const auto even = watch::spread_of({4, 1, 3, 2});
    ASSERT_TRUE(even);
    EXPECT_DOUBLE_EQ(even->median, 2.5);
    EXPECT_FALSE(watch::spread_of({}));
    const auto rates = watch::spread_of({8.65e9 / 8, 6.71e9 / 8, 7.5e9 / 8, 7.9e9 / 8, 7.2e9 / 8});
    EXPECT_EQ(watch::median_line("the benchmark's figure", *rates, 5),
              "the benchmark's figure: median 7.5 Gbit/s over 5 runs (6.71 to 8.65; spread 26%)");
}

}  // namespace

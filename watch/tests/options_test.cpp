#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

watch::CommandLine parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "simple_ssd_write_fp_watch");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return watch::parse_options(static_cast<int>(arguments.size()), argv.data());
}

// Each refusal names its cause in one line. An option that takes files, given none, never falls
// back to a run: that run would replace "messages".
TEST(Options, RefusalsNameTheirCause) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--compare"}, "--compare needs two or more timelines, and none was given"},
        {{"--compare", "--no-json"}, "--no-json and --compare do not go together"},
        {{"--compare", "--timed-sync"}, "--timed-sync and --compare do not go together"},
        {{"--compare", "--repeat", "2"}, "--repeat and --compare do not go together"},
        {{"--compare", "a.csv"}, "--compare needs two or more timelines, and one was given"},
        {{"--compare", "a.csv", ""}, "--compare needs file names, not an empty one"},
        {{"--compare", "a.csv", "b.csv", "--label", "x"}, "2 files but 1 --label"},
        {{"--from", "a.csv", "--timeline", "b.csv"}, "--timeline and --from do not go together"},
        {{"--from", "a.csv", "--from", "b.csv"}, "--from is given twice"},
        {{"--from", "a.csv", "--compare", "b.csv", "c.csv"}, "--from and --compare do not go together"},
        {{"--from"}, "--from needs a value"},
        {{"--from", ""}, "--from needs a file name"},
        {{"--timeline", ""}, "--timeline needs a file name"},
        {{"--csv"}, "--csv goes only with --compare"},
        {{"--label", "x"}, "--label goes only with --compare"},
        {{"--picture", "p.svg"}, "--picture goes only with --compare"},
        {{"messages"}, "unexpected argument 'messages': only --compare takes files"},
        {{"--", "--compare"}, "unexpected argument '--compare': only --compare takes files"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--interval"}, "--interval needs a value"},
        {{"--interval", "0"}, "--interval takes 0.01 to 10 seconds, not 0"},
        {{"--interval", "0.009"}, "--interval takes 0.01 to 10 seconds, not 0.009"},
        {{"--interval", "10.01"}, "--interval takes 0.01 to 10 seconds, not 10.01"},
        {{"--interval", "0x1"}, "--interval takes seconds as digits with at most one point (0.5), not '0x1'"},
        {{"--interval", " 1"}, "--interval takes seconds as digits with at most one point (0.5), not ' 1'"},
        {{"--interval", "1e-1"}, "--interval takes seconds as digits with at most one point (0.5), not '1e-1'"},
        {{"--interval", "+1"}, "--interval takes seconds as digits with at most one point (0.5), not '+1'"},
        {{"--interval", "1.2.3"}, "--interval takes seconds as digits with at most one point (0.5), not '1.2.3'"},
        {{"--interval", "."}, "--interval takes seconds as digits with at most one point (0.5), not '.'"},
        {{"--interval", "1", "--interval", "2"}, "--interval is given twice"},
        {{"--repeat", "0"}, "--repeat takes a whole number of runs from 1 to 100, not '0'"},
        {{"--repeat", "101"}, "--repeat takes a whole number of runs from 1 to 100, not '101'"},
        {{"--repeat", "2.0"}, "--repeat takes a whole number of runs from 1 to 100, not '2.0'"},
        {{"--repeat", "2", "--from", "a.csv"}, "--repeat and --from do not go together"},
        {{"--prometheus", "run.txt"},
         "--prometheus needs a file name ending in .prom, which node_exporter's textfile collector reads"},
        {{"--prometheus", "a.prom", "--compare", "b.csv", "c.csv"}, "--prometheus and --compare do not go together"},
    };
    for (const auto& [arguments, why] : cases) {
        const watch::CommandLine parsed = parse(arguments);
        std::string shown;
        for (const std::string& argument : arguments) {
            shown += "[" + argument + "]";
        }
        EXPECT_FALSE(parsed.options) << shown;
        EXPECT_EQ(parsed.why, why) << shown;
    }
}

// The bounds themselves, values written as --name=value, and files anywhere after --compare.
TEST(Options, TakesWhatItDocuments) {
    const watch::CommandLine lowest = parse({"--interval=0.01", "--repeat", "1"});
    ASSERT_TRUE(lowest.options) << lowest.why;
    EXPECT_DOUBLE_EQ(lowest.options->interval, 0.01);
    EXPECT_EQ(lowest.options->repeat, 1);
    const watch::CommandLine highest = parse({"--interval", "10", "--repeat=100", "--timed-sync", "--no-json"});
    ASSERT_TRUE(highest.options) << highest.why;
    EXPECT_DOUBLE_EQ(highest.options->interval, 10);
    EXPECT_EQ(highest.options->repeat, 100);
    EXPECT_TRUE(highest.options->timed_sync);
    EXPECT_FALSE(highest.options->json);
    EXPECT_DOUBLE_EQ(parse({"--interval", ".5"}).options->interval, 0.5);

    const watch::CommandLine compared = parse({"--compare", "a.csv", "--label", "one", "b.csv", "--label=two", "--csv", "--label", "three", "--", "--c.csv"});
    ASSERT_TRUE(compared.options) << compared.why;
    EXPECT_EQ(compared.options->compare, (std::vector<std::string>{"a.csv", "b.csv", "--c.csv"}));
    EXPECT_EQ(compared.options->labels, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(compared.options->csv);

    const watch::CommandLine saved = parse({"--from=a.csv", "--no-picture"});
    ASSERT_TRUE(saved.options) << saved.why;
    EXPECT_EQ(saved.options->from, "a.csv");
    EXPECT_FALSE(saved.options->picture);

    EXPECT_TRUE(parse({}).options);
    EXPECT_TRUE(parse({"-h"}).options->help);
    EXPECT_TRUE(parse({"--version", "--from", "a.csv"}).options->version);
}

// --help is written from the same table: every option is in it, once in its lines of help.
TEST(Options, HelpListsEveryOption) {
    const std::string help = watch::help_text();
    for (const char* option : {"--timed-sync", "--interval SECONDS", "--timeline FILE", "--no-picture", "--no-json",
                               "--prometheus FILE.prom", "--repeat N", "--from FILE.csv", "--compare FILE.csv...",
                               "--label NAME", "--csv", "--picture FILE", "-h, --help", "--version"}) {
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    }
    EXPECT_EQ(help.rfind("Usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS]\n", 0), 0u) << help;
    EXPECT_NE(help.find("\n       simple_ssd_write_fp_watch --from FILE.csv [--no-picture]\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\n       simple_ssd_write_fp_watch --compare FILE.csv... [--label NAME]... [--csv]\n"),
              std::string::npos)
        << help;
    for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    }
}

}  // namespace

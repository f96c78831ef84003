// kelp live's content side: the rebuild rules of content/rules.txt (the
// ones the CMake content build makes its commands from), which rules a
// saved file feeds, and running them into archive entries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/archive_local.h"

namespace kelp {

struct ContentRule {
    int line = 0;                                   // in the rules file
    bool fixed = false;                             // built by the content build only, never live
    std::string sources;                            // a pattern under content/, or work:PATH
    std::vector<std::vector<std::string>> commands; // words, placeholders not yet filled in
    std::vector<std::string> outputs;               // pak:PATH or work:PATH, placeholders not yet filled in
    std::string why;                                // fixed rules: what the editor says
};

// Reads a rules file; false with "FILE:LINE: message" for a line that is
// neither a rule, a fixed line, a comment nor empty.
bool content_rules_read(const std::filesystem::path& path, std::vector<ContentRule>& rules, std::string& error);

// "*" matches any run of characters within one path segment.
bool content_pattern_match(std::string_view pattern, std::string_view path);

// One command to run, placeholders filled in.
struct ContentStep {
    std::string source;               // the source it was made for (content-relative, or work:PATH)
    std::vector<std::string> words;   // the first is kelp, python3 or copy
    std::vector<std::filesystem::path> outputs;  // their folders are made before it runs
};

// What a saved file leads to: every rule it feeds, with the rules their
// work: outputs feed in turn, in the order to run them.
struct ContentPlan {
    std::vector<ContentStep> steps;
    std::vector<std::string> pak_entries;           // archive names, in output order
    std::vector<std::filesystem::path> pak_files;   // where the steps leave them
    std::vector<std::string> fixed_reasons;         // the file is a fixed source: why it is not live
};

// changed is the file's path relative to the content folder, "/"-separated.
// Outputs are placed under work_dir (pak:NAME as work_dir/pak/NAME, work:PATH
// as work_dir/PATH, so {work} is work_dir, as the build's work folder).
ContentPlan content_plan(const std::vector<ContentRule>& rules, const std::filesystem::path& content_dir,
                         const std::filesystem::path& work_dir, const std::string& changed);

// Runs a plan's steps; kelp_path is the kelp program. False at the first
// step that fails, with what it printed (its file:line messages) in report.
// On success files holds the archive entries made.
bool content_run(const ContentPlan& plan, const std::string& kelp_path, std::vector<PakFile>& files,
                 std::string& report);

}  // namespace kelp

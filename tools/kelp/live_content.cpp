/*
 * Turns one changed source file into rebuilt archive entries, in three stages. Rule lines are
 * parsed and checked first, with their placeholders left in; planning then matches the changed
 * path against them, fills the placeholders and follows work: outputs to further rules, without
 * touching the disk. Running the plan executes its steps in order, since a later step may read
 * what an earlier one left in the work folder, and then loads the pak files. Failures come back as
 * false with a message for the user.
 */
#include "live_content.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>

#include "kelp.h"

namespace kelp {

namespace fs = std::filesystem;

namespace {

// Only spaces separate words and there is no quoting, so a word in a rule cannot contain a space.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

// Dropping a trailing '\r' lets a rules file with CRLF line ends parse like one with LF.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// Fields separated by " | ".
std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Every bar splits, with or without spaces round it, so n bars give n + 1 fields and a bar
    // inside a command or reason makes the caller's field count wrong.
    for (std::size_t bar; (bar = text.find('|', start)) != std::string_view::npos; start = bar + 1)
        fields.push_back(trim(text.substr(start, bar - start)));
    fields.push_back(trim(text.substr(start)));
    return fields;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // is not expanded again. from must not be empty, or the loop would match at every position.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

// An unreadable file leaves the caller's rules as they were, but a bad line leaves the rules
// parsed before it, so use rules only when this returns true.
bool content_rules_read(const fs::path& path, std::vector<ContentRule>& rules, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path.string() + ": cannot read the rules";
        return false;
    }
    rules.clear();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        const std::string where = path.string() + ":" + std::to_string(number) + ": ";
        ContentRule rule;
        rule.line = number;
        if (text.rfind("fixed ", 0) == 0) {
            const std::vector<std::string> f = split_fields(std::string_view(text).substr(6));
            if (f.size() != 2 || f[0].empty() || f[1].empty()) {
                error = where + "a fixed line is \"fixed SOURCES | WHY\"";
                return false;
            }
            rule.fixed = true;
            rule.sources = f[0];
            rule.why = f[1];
        } else if (text.rfind("rule ", 0) == 0) {
            const std::vector<std::string> f = split_fields(std::string_view(text).substr(5));
            if (f.size() != 3 || f[0].empty() || f[1].empty() || f[2].empty()) {
                error = where + "a rule is \"rule SOURCES | COMMAND [&& COMMAND ...] | OUTPUT ...\"";
                return false;
            }
            rule.sources = f[0];
            std::string commands = f[1];
            // Each pass takes the words up to the next "&&": "kelp a && python3 b" gives two
            // commands, and a trailing "&&" leaves an empty one, which is refused.
            for (std::size_t start = 0;;) {
                const std::size_t amp = commands.find("&&", start);
                const std::vector<std::string> words =
                    split_words(std::string_view(commands).substr(start, amp == std::string::npos ? std::string::npos : amp - start));
                if (words.empty()) {
                    error = where + "an empty command";
                    return false;
                }
                if (words[0] != "kelp" && words[0] != "python3" && words[0] != "copy") {
                    error = where + "a command starts with kelp, python3 or copy, not " + words[0];
                    return false;
                }
                rule.commands.push_back(words);
                if (amp == std::string::npos) break;
                start = amp + 2;
            }
            rule.outputs = split_words(f[2]);
            // content_plan relies on this check: it takes whatever is not pak: to be work: and
            // cuts off five characters.
            for (const std::string& o : rule.outputs)
                if (o.rfind("pak:", 0) != 0 && o.rfind("work:", 0) != 0) {
                    error = where + "an output is pak:PATH or work:PATH, not " + o;
                    return false;
                }
        } else {
            error = where + "neither a rule, a fixed line nor a comment";
            return false;
        }
        rules.push_back(std::move(rule));
    }
    return true;
}

bool content_pattern_match(std::string_view pattern, std::string_view path) {
    // Iterative glob with one backtrack point; "*" never crosses a "/".
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    // Matching "a*c" with "abcc": the star first takes nothing, then "b" when 'c' fails against
    // it; the pattern then runs out with one 'c' left, so the star grows to "bc" and the last 'c'
    // matches.
    while (s < path.size()) {
        // Tested before the literal comparison, so that a '*' in the path cannot use up the
        // pattern's star as a plain character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos && path[mark] != '/') {
            // The last star takes one more character and the rest of the pattern is tried again
            // from there.
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

ContentPlan content_plan(const std::vector<ContentRule>& rules, const fs::path& content_dir, const fs::path& work_dir,
                         const std::string& changed) {
    ContentPlan plan;
    std::deque<std::string> pending{changed};
    std::set<std::string> seen;
    while (!pending.empty()) {
        const std::string source = pending.front();
        pending.pop_front();
        // Each source is expanded once, so rules whose work: outputs lead back to an earlier
        // source still come to an end.
        if (!seen.insert(source).second) continue;
        for (const ContentRule& rule : rules) {
            if (!content_pattern_match(rule.sources, source)) continue;
            if (rule.fixed) {
                // A fixed match does not end the search, so a plan can hold both reasons and
                // steps.
                plan.fixed_reasons.push_back(rule.why);
                continue;
            }
            const bool from_work = source.rfind("work:", 0) == 0;
            const fs::path in = from_work ? work_dir / source.substr(5) : content_dir / source;
            // As the content build names it: the file name up to its first ".".
            std::string name = in.filename().string();
            // "title.font.png" gives "title", and a name without a dot is kept whole.
            name = name.substr(0, name.find('.'));
            const std::string name_upper = upper(name);
            // Outputs take only the name placeholders; {in}, {work} and {out} are filled in
            // commands, once the output paths are known.
            auto fill = [&](std::string word) {
                replace_all(word, "{name}", name);
                replace_all(word, "{NAME}", name_upper);
                return word;
            };
            std::vector<fs::path> outputs;
            for (const std::string& o : rule.outputs) {
                const std::string filled = fill(o);
                if (filled.rfind("pak:", 0) == 0) {
                    outputs.push_back(work_dir / "pak" / filled.substr(4));
                    // pak_entries and pak_files grow together, because content_run pairs them by
                    // index.
                    plan.pak_entries.push_back(filled.substr(4));
                    plan.pak_files.push_back(outputs.back());
                } else {
                    outputs.push_back(work_dir / filled.substr(5));
                    // Queued with its "work:" prefix, the form in which a rule's sources name it.
                    // The queue puts this source's steps ahead of those that use its output.
                    pending.push_back(filled);
                }
            }
            for (std::size_t c = 0; c < rule.commands.size(); ++c) {
                ContentStep step;
                step.source = source;
                // The folders are made before the rule's first command, which serves its later
                // commands too.
                if (c == 0) step.outputs = outputs;
                for (std::string word : rule.commands[c]) {
                    word = fill(std::move(word));
                    // Paths go in after the split into words, so a folder name with spaces stays
                    // one argument.
                    replace_all(word, "{in}", in.string());
                    replace_all(word, "{work}", work_dir.string());
                    // {out2} is the second output, outputs[1]; the first is plain {out}, so the
                    // count stops at 2.
                    for (std::size_t i = outputs.size(); i >= 2; --i)
                        replace_all(word, "{out" + std::to_string(i) + "}", outputs[i - 1].string());
                    if (!outputs.empty()) replace_all(word, "{out}", outputs[0].string());
                    step.words.push_back(std::move(word));
                }
                plan.steps.push_back(std::move(step));
            }
        }
    }
    return plan;
}

namespace {

// Runs words (program first) with standard input from /dev/null; its
// standard output and error go to output. True when it exits with 0.
bool run_process(const std::vector<std::string>& words, std::string& output) {
    int pipe_fds[2];
    // The pipe's own descriptors close on exec, while the copies dup2 makes on standard output and
    // error stay open in the program.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        output = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        output = std::string("fork: ") + std::strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        execvp(argv[0], argv.data());
        const std::string why = std::string(argv[0]) + ": cannot run it (" + std::strerror(errno) + ")\n";
        (void)!write(STDERR_FILENO, why.data(), why.size());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    // While the parent held this end open, the read loop would never see the end of the output.
    close(pipe_fds[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 1 MiB the output is still read but dropped, since a child facing a full pipe would
        // block.
        if (output.size() < (1u << 20)) output.append(buf, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as failed, as does any nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool content_run(const ContentPlan& plan, const std::string& kelp_path, std::vector<PakFile>& files,
                 std::string& report) {
    files.clear();
    for (const ContentStep& step : plan.steps) {
        std::error_code ec;
        for (const fs::path& out : step.outputs) fs::create_directories(out.parent_path(), ec);
        std::vector<std::string> words = step.words;
        std::string output;
        bool ok = false;
        if (words[0] == "copy") {
            // The error_code form reports a failure through ec rather than throwing, and
            // overwriting allows for a copy left by an earlier run.
            ok = words.size() == 3 && fs::copy_file(words[1], words[2], fs::copy_options::overwrite_existing, ec);
            if (!ok) output = (words.size() > 1 ? words[1] : std::string("copy")) + ": cannot copy it" +
                              (ec ? " (" + ec.message() + ")" : std::string());
        } else {
            // Only kelp gets a given path; python3 is looked up in PATH by execvp.
            if (words[0] == "kelp") words[0] = kelp_path;
            ok = run_process(words, output);
        }
        if (!ok) {
            report = output.empty() ? step.source + ": its rebuild failed" : output;
            while (!report.empty() && report.back() == '\n') report.pop_back();
            return false;
        }
    }
    // Loaded after the last step, so a file that several steps write is taken in its final state.
    // A plan without pak entries succeeds with files empty.
    for (std::size_t i = 0; i < plan.pak_entries.size(); ++i) {
        PakFile file{plan.pak_entries[i], {}};
        if (!tools::read_file(plan.pak_files[i].string(), file.data)) {
            report = plan.pak_files[i].string() + ": a rule did not make it";
            return false;
        }
        files.push_back(std::move(file));
    }
    return true;
}

}  // namespace kelp

// kelp sqp: the timeline script as text. "dump" writes every field of a
// .sqp file as readable lines; "compile" turns such text (dumped, or written
// by hand) back into the packed file. dump then compile gives the same bytes
// for every well-formed file. docs/timeline.md describes the text form.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/common.h"
#include "kelp.h"
#include "sqp_actions.h"
#include "sqp_compile.h"
#include "script/script_local.h"

namespace {

// Turns timeline scripts into text and back, and lists the actions they can use. run_sqp picks the
// handler from the first word and returns its exit code. A dump goes from the file's bytes through
// sqp_read into an SqpFile and out as text; a read that stopped early prints no text, while
// oddities in a complete read only add warnings after it. A compile goes the other way: source
// text and, outside exact mode, scene names go to sqp_compile, its findings are printed, and the
// target is written only if the result is ok.
int run_dump(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_nonempty_input(path, bytes)) return kelp::exit_failed;
    SqpFile file;
    const SqpReadResult r = sqp_read(bytes, file);
    if (!r.complete)
        return kelp::fail(path + ": the data ends at byte " + std::to_string(r.stop_offset) +
                          " while reading " + r.stopped_in + " (" + std::to_string(file.events.size()) +
                          " whole events before it); nothing dumped");
    const std::string text = kelp::sqp_dump_text(file, path);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (r.trailing_bytes > 0)
        kelp::warn(path, std::to_string(r.trailing_bytes) + " bytes after the last event are not part of the script");
    if (r.negative_count)
        kelp::warn(path, "a marker or event count is negative and reads as none; compile writes the number of entries");
    if (r.odd_line_ends > 0)
        kelp::warn(path, std::to_string(r.odd_line_ends) + " lines do not end in CR LF; compile writes CR LF");
    return std::fflush(stdout) == 0 ? 0 : kelp::fail("cannot write the text");
}

constexpr const char* sqp_usage =
    "usage: kelp sqp dump FILE.sqp          the script as text, on standard output\n"
    "       kelp sqp compile [--exact] [--data DIR] FILE.txt OUT.sqp\n"
    "                                          the text back into a script file\n"
    "       kelp sqp actions [--markdown]      every action and its parameters (--markdown: docs/actions.md)\n"
    "The text form is described in docs/timeline.md. dump refuses a script whose\n"
    "data ends inside an event. compile checks every command against the actions'\n"
    "declarations and prints each finding as FILE:LINE:COLUMN: error|warning: reason;\n"
    "an error writes nothing; an empty text is a warning. Names of sprites, scenes\n"
    "and materials are checked against the scene scripts of the show directory DIR\n"
    "(--data), or those beside FILE.txt. --exact, or a first line \"exact\" (which\n"
    "dump writes), takes the text as the file it is: its form only.\n"
    "exit codes: 0 done; 1 an input cannot be read or has errors, or the output\n"
    "cannot be written; 2 a wrong command line.\n";

// Prints every finding, one line each, the last error ending in "nothing
// written"; true when none is an error.
bool report_findings(const std::string& source, const kelp::SqpCompiled& compiled) {
    // One past the last index stands for "no error": with three warnings it stays 3 and no line
    // matches it. The scan has to finish before printing starts, because warnings may follow the
    // last error.
    std::size_t last_error = compiled.findings.size();
    for (std::size_t i = 0; i < compiled.findings.size(); ++i)
        if (compiled.findings[i].severity == kelp::SqpSeverity::error) last_error = i;
    for (std::size_t i = 0; i < compiled.findings.size(); ++i) {
        const kelp::SqpFinding& f = compiled.findings[i];
        const std::string where = source + ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
        if (f.severity == kelp::SqpSeverity::warning) kelp::warn(where, f.message);
        else kelp::fail(where + ": error: " + f.message + (i == last_error ? "; nothing written" : ""));
    }
    return compiled.ok;
}

int run_compile(const std::vector<std::string>& args) {
    kelp::SqpCompileOptions options;
    std::string data_dir;
    std::vector<std::string> files;
    // Options may stand before, between or after the two file names. Whatever is not taken as an
    // option lands in files, so a mistyped --exct beside two names makes three entries and is
    // refused by the count below.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--exact") options.exact = true;
        else if (args[i] == "--data" && i + 1 < args.size()) data_dir = args[++i];
        else files.push_back(args[i]);
    }
    if (files.size() != 2) return kelp::usage_error(sqp_usage, "wrong arguments for \"compile\"");
    const std::string& source = files[0];
    const std::string& target = files[1];
    std::vector<uint8_t> text;
    // An empty source is let through, unlike the empty script in run_dump, and earns only the
    // warning below; all_of is true for zero bytes, so it covers that case as well as blank text.
    if (!kelp::read_input(source, text)) return kelp::exit_failed;
    if (std::all_of(text.begin(), text.end(), [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        kelp::warn(source, "the source is empty: the timeline will have no events");
    kelp::SqpSceneNames names;
    if (!options.exact) {
        if (!data_dir.empty() && !kelp::sqp_scene_names(source, data_dir, names))
            return kelp::fail(data_dir + ": no scene script there (scr\\script_*.ini, loose or in nyx.dat)");
        // With --data the call above has already filled names, and the short circuit avoids a
        // second lookup beside the source. Without it, a failed lookup is no error: options.names
        // stays unset and the compile goes on. options keeps only the address, so names must
        // outlive sqp_compile.
        if (!data_dir.empty() || kelp::sqp_scene_names(source, {}, names)) options.names = &names;
    }
    const kelp::SqpCompiled compiled = kelp::sqp_compile(text, options);
    if (!report_findings(source, compiled)) return kelp::exit_failed;
    if (!kelp::write_file(target, compiled.bytes))
        return kelp::fail(target + ": cannot write the file (" + std::strerror(errno) + ")");
    return kelp::exit_ok;
}

int run_sqp(const std::vector<std::string>& args) {
    // A code of 0 or more ends the command; a negative one means go on. The lines below index
    // args[0] unchecked and rely on this call to have dealt with an empty list.
    if (const int code = kelp::help_or_usage(args, sqp_usage); code >= 0) return code;
    if (args.size() == 2 && args[0] == "dump") return run_dump(args[1]);
    if (args[0] == "compile") return run_compile({args.begin() + 1, args.end()});
    if (args[0] == "actions") {
        if (args.size() > 2 || (args.size() == 2 && args[1] != "--markdown"))
            return kelp::usage_error(sqp_usage, "expected: kelp sqp actions [--markdown]");
        return kelp::sqp_actions({args.begin() + 1, args.end()});
    }
    // A dump with exactly one file has already returned, so a dump that gets here has the wrong
    // number of arguments and takes the last message; any other word is unknown.
    if (args[0] != "dump") return kelp::usage_error(sqp_usage, "unknown action \"" + args[0] + "\" (dump, compile or actions)");
    return kelp::usage_error(sqp_usage, "wrong arguments for \"" + args[0] + "\"");
}

}  // namespace
KELP_COMMAND("sqp", "timeline script: dump as text, compile text", run_sqp);

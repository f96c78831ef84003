// kelp sqp: the timeline script as text. "dump" writes every field of a
// .sqp file as readable lines; "compile" turns such text (dumped, or written
// by hand) back into the packed file. dump then compile gives the same bytes
// for every well-formed file. docs/timeline.md describes the text form.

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

constexpr const char* compile_usage = "usage: kelp sqp compile [--exact] [--data DIR] FILE.txt OUT.sqp";

int run_dump(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_file(path, bytes)) return kelp::fail(path + ": cannot read the file");
    SqpFile file;
    const SqpReadResult r = sqp_read(bytes, file);
    if (!r.complete)
        return kelp::fail(path + ": the data ends at byte " + std::to_string(r.stop_offset) +
                          " while reading " + r.stopped_in + " (" + std::to_string(file.events.size()) +
                          " whole events before it); nothing dumped");
    const std::string text = kelp::sqp_dump_text(file, path);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (r.trailing_bytes > 0)
        std::fprintf(stderr, "kelp: warning: %s: %zu bytes after the last event are not part of the script\n",
                     path.c_str(), r.trailing_bytes);
    if (r.negative_count)
        std::fprintf(stderr,
                     "kelp: warning: %s: a marker or event count is negative and reads as none; compile "
                     "writes the number of entries\n",
                     path.c_str());
    if (r.odd_line_ends > 0)
        std::fprintf(stderr,
                     "kelp: warning: %s: %zu lines do not end in CR LF; compile writes CR LF\n",
                     path.c_str(), r.odd_line_ends);
    return std::fflush(stdout) == 0 ? 0 : kelp::fail("cannot write the text");
}

// Prints every finding; true when none is an error.
bool report_findings(const std::string& source, const kelp::SqpCompiled& compiled) {
    for (const kelp::SqpFinding& f : compiled.findings)
        std::fprintf(stderr, "kelp: %s\n", kelp::sqp_finding_text(source, f).c_str());
    return compiled.ok;
}

int run_compile(const std::vector<std::string>& args) {
    kelp::SqpCompileOptions options;
    std::string data_dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--exact") options.exact = true;
        else if (args[i] == "--data" && i + 1 < args.size()) data_dir = args[++i];
        else files.push_back(args[i]);
    }
    if (files.size() != 2) return kelp::fail(compile_usage);
    const std::string& source = files[0];
    const std::string& target = files[1];
    std::vector<uint8_t> text;
    if (!kelp::read_file(source, text)) return kelp::fail(source + ": cannot read the file");
    kelp::SqpSceneNames names;
    if (!options.exact) {
        if (!data_dir.empty() && !kelp::sqp_scene_names(source, data_dir, names))
            return kelp::fail(data_dir + ": no scene script there (scr\\script_*.ini, loose or in nyx.dat)");
        if (!data_dir.empty() || kelp::sqp_scene_names(source, {}, names)) options.names = &names;
    }
    const kelp::SqpCompiled compiled = kelp::sqp_compile(text, options);
    if (!report_findings(source, compiled)) return kelp::fail(source + ": nothing written");
    if (!kelp::write_file(target, compiled.bytes))
        return kelp::fail(target + ": cannot write the file (" + std::strerror(errno) + ")");
    return 0;
}

int run_sqp(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf(
            "usage: kelp sqp dump FILE.sqp          the script as text, on standard output\n"
            "       kelp sqp compile [--exact] [--data DIR] FILE.txt OUT.sqp\n"
            "                                          the text back into a script file\n"
            "       kelp sqp actions [--markdown]      every action and its parameters (--markdown: docs/actions.md)\n"
            "compile checks every command against the actions' declarations and prints each\n"
            "finding as FILE:LINE:COLUMN: error|warning: reason; an error writes nothing.\n"
            "Names of sprites, scenes and materials are checked against the scene scripts of\n"
            "the show directory DIR (--data), or those beside FILE.txt. --exact, or a first\n"
            "line \"exact\" (which dump writes), takes the text as the file it is: form only.\n"
            "The text form is described in docs/timeline.md.\n");
        return 0;
    }
    if (args.size() == 2 && args[0] == "dump") return run_dump(args[1]);
    if (!args.empty() && args[0] == "compile") return run_compile({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "actions") return kelp::sqp_actions({args.begin() + 1, args.end()});
    return kelp::fail("usage: kelp sqp dump FILE.sqp | kelp sqp compile [--exact] [--data DIR] FILE.txt OUT.sqp");
}

}  // namespace
KELP_COMMAND("sqp", "timeline script: dump as text, compile text", run_sqp);

// kelp check DIR: lints a show directory the way the engine will see it.
// It changes into DIR and mounts DIR/nyx.dat as the show does (loose files
// in DIR override its entries), then reads the scene scripts, the timeline
// and the music with the engine's own code and reports what the show would
// silently get wrong: names that resolve to nothing, files that are
// missing, words no action reads, line ends, sizes, and events or an end
// that lie past the music. Errors make the exit code 1; warnings do not.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check_content.h"
#include "data/archive_local.h"
#include "kelp.h"
#include "sqp_compile.h"
#include "sprites/sprites.h"

namespace {

using namespace kelp_check;

void print(const Report& report) {
    for (const Finding& f : report.findings)
        std::printf("%s: %s: %s\n", f.where.c_str(),
                    f.severity == Severity::error ? "error" : f.severity == Severity::note ? "note" : "warning",
                    f.text.c_str());
}

int run_check(const std::vector<std::string>& args) {
    constexpr const char* usage =
        "usage: kelp check DIR\n"
        "       kelp check --source TIMELINE.sqt DIR\n"
        "       kelp check keys [--markdown]\n"
        "Checks the show in DIR (nyx.dat, loose files, strom.mp3, zumm#02x.xm) as the engine loads it.\n"
        "Prints one line per finding, FILE:LINE: error|warning|note: text. docs/show.md lists the rules.\n"
        "Findings on the timeline name the lines of its source (--source, or DIR/scr/script.sqt)\n"
        "when that compiles to the very timeline checked.\n"
        "kelp check keys prints every key of the scene scripts' sections with its values, from the\n"
        "loaders' own rows; --markdown prints docs/scene_keys.md. (A show directory named keys: ./keys.)\n"
        "exit codes: 0 no errors (warnings allowed); 1 errors found, or DIR cannot be read;\n"
        "2 a wrong command line.\n";
    if (const int code = kelp::help_or_usage(args, usage); code >= 0) return code;
    if (args[0] == "keys") {
        if (args.size() > 2 || (args.size() == 2 && args[1] != "--markdown"))
            return kelp::usage_error(usage, "expected: kelp check keys [--markdown]");
        std::fputs(scene_keys_reference(args.size() == 2).c_str(), stdout);
        return kelp::exit_ok;
    }
    std::string source_path;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--source" && i + 1 < args.size()) source_path = args[++i];
        else rest.push_back(args[i]);
    }
    if (rest.size() != 1) return kelp::usage_error(usage, "expected one show directory");
    const std::string dir = rest[0];
    // The timeline's source, read before changing into DIR: given, or
    // scr/script.sqt in DIR (a content folder holds both).
    const bool source_given = !source_path.empty();
    std::vector<uint8_t> source_text;
    bool source_read = false;
    if (source_given) {
        if (!kelp::read_input(source_path, source_text)) return kelp::exit_failed;
        source_read = true;
    } else {
        source_path = dir + "/scr/script.sqt";
        source_read = kelp::read_file(source_path, source_text);
    }
    if (chdir(dir.c_str()) != 0) {
        const int e = errno;
        return kelp::fail(dir + ": " + (e == ENOENT ? std::string("no such directory")
                                        : e == ENOTDIR ? std::string("not a directory")
                                                       : std::string(std::strerror(e))));
    }

    Report report;
    if (file_disk_path("nyx.dat").empty()) {
        report.warning("nyx.dat", "there is no archive: only loose files are checked");
    } else {
        archive_mount("nyx.dat", 0);
        if (archive_error() != archive_err_none && archive_error() != archive_err_no_index)
            report.error("nyx.dat", "the archive is damaged (" + archive_error_text(archive_error()) +
                                        "): entries after the damage are lost");
        check_loose_files(report);
    }

    const MusicInfo music = check_music(report);

    // Materials of all four scripts come before any sprite, as in loading.
    Content content;
    std::vector<std::vector<uint8_t>> scripts(std::size(scene_script_names));
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const char* name = scene_script_names[i];
        if (!load_content_file(name, scripts[i])) {
            report.error(name, "the scene script is missing or empty: it defines nothing");
            continue;
        }
        check_line_ends(name, scripts[i], report);
        check_materials(name, scripts[i], content, report);
    }
    // Then the scenes of all four, then their sprites and move lists.
    for (std::size_t i = 0; i < scripts.size(); ++i)
        if (!scripts[i].empty()) check_scenes(scene_script_names[i], scripts[i], content, report);
    sprites_reset();
    for (std::size_t i = 0; i < scripts.size(); ++i)
        if (!scripts[i].empty()) check_definitions(scene_script_names[i], scripts[i], content, report);
    sprites_reset();

    std::vector<uint8_t> timeline;
    if (!load_content_file(timeline_name, timeline)) {
        report.error(timeline_name, "the timeline is missing or empty: the show draws nothing");
    } else {
        // Findings name the source's lines only when it is the source of
        // this very timeline.
        TimelineSourceLines lines;
        bool matched = false;
        if (source_read) {
            kelp::SqpCompileOptions exact;
            exact.exact = true;
            const kelp::SqpCompiled compiled = kelp::sqp_compile(source_text, exact);
            matched = compiled.ok && compiled.bytes == timeline;
            if (matched) {
                lines.path = source_path;
                for (const kelp::SqpSourceEvent& e : compiled.source.events) {
                    lines.events.push_back(e.line);
                    std::vector<std::size_t> commands;
                    for (const kelp::SqpSourceCommand& c : e.commands) commands.push_back(c.line);
                    lines.commands.push_back(std::move(commands));
                }
            } else if (source_given) {
                report.warning(source_path, std::string("does not compile to the timeline checked (") + timeline_name +
                                                "): the findings name the compiled file's events");
            }
        }
        check_timeline(timeline, content, music, report, matched ? &lines : nullptr);
    }
    check_scene_selection(timeline, content, report);
    check_stencil_clears(timeline, content, report);
    std::vector<ScriptBytes> named;
    for (std::size_t i = 0; i < scripts.size(); ++i) named.push_back({scene_script_names[i], scripts[i]});
    check_timeline_overrides(named, timeline, report);

    print(report);
    // Notes are counted only where there are some: most shows have none.
    const std::string notes = report.notes() > 0 ? ", " + std::to_string(report.notes()) + " notes" : "";
    std::printf("kelp check: %s: %d errors, %d warnings%s (%zu materials, %zu sprites, %zu move lists)\n",
                dir.c_str(), report.errors(), report.warnings(), notes.c_str(), content.materials.size(),
                content.sprites.size(), content.movelists.size());
    return report.errors() > 0 ? 1 : 0;
}

}  // namespace

KELP_COMMAND("check", "lint a show directory as the engine loads it", run_check);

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
        std::printf("%s: %s: %s\n", f.where.c_str(), f.severity == Severity::error ? "error" : "warning",
                    f.text.c_str());
}

int run_check(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf(
            "usage: kelp check [--source TIMELINE.sqt] DIR\n"
            "       kelp check keys [--markdown]\n"
            "Checks the show in DIR (nyx.dat, loose files, strom.mp3, zumm#02x.xm) as the engine loads it.\n"
            "Prints one line per finding, FILE:LINE: error|warning: text; exit code 1 when there are errors.\n"
            "Findings on the timeline name the lines of its source (--source, or DIR/scr/script.sqt)\n"
            "when that compiles to the very timeline checked.\n"
            "docs/show.md lists the rules.\n"
            "kelp check keys prints every key of the scene scripts' sections with its values, from the\n"
            "loaders' own rows; --markdown prints docs/scene_keys.md. (A show directory named keys: ./keys.)\n");
        return 0;
    }
    if (!args.empty() && args[0] == "keys") {
        if (args.size() > 2 || (args.size() == 2 && args[1] != "--markdown"))
            return kelp::fail("usage: kelp check keys [--markdown]");
        std::fputs(scene_keys_reference(args.size() == 2).c_str(), stdout);
        return 0;
    }
    std::string source_path;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--source" && i + 1 < args.size()) source_path = args[++i];
        else rest.push_back(args[i]);
    }
    if (rest.size() != 1) return kelp::fail("usage: kelp check [--source TIMELINE.sqt] DIR");
    const std::string dir = rest[0];
    // The timeline's source, read before changing into DIR: given, or
    // scr/script.sqt in DIR (a content folder holds both).
    const bool source_given = !source_path.empty();
    if (!source_given) source_path = dir + "/scr/script.sqt";
    std::vector<uint8_t> source_text;
    const bool source_read = kelp::read_file(source_path, source_text);
    if (source_given && !source_read) return kelp::fail(source_path + ": cannot read the file");
    if (chdir(dir.c_str()) != 0)
        return kelp::fail("check: cannot change to \"" + dir + "\": " + std::strerror(errno));

    Report report;
    if (file_disk_path("nyx.dat").empty()) {
        report.warning("nyx.dat", "there is no archive: only loose files are checked");
    } else {
        archive_mount("nyx.dat", 0);
        if (archive_error() != archive_err_none && archive_error() != archive_err_no_index)
            report.error("nyx.dat", "the archive is damaged (" + archive_error_text(archive_error()) +
                                        "): entries after the damage are lost");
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
                for (const kelp::SqpEventLines& e : compiled.lines) {
                    lines.events.push_back(e.event);
                    lines.commands.push_back(e.commands);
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

    print(report);
    std::printf("kelp check: %s: %d errors, %d warnings (%zu materials, %zu sprites, %zu move lists)\n",
                dir.c_str(), report.errors(), report.warnings(), content.materials.size(), content.sprites.size(),
                content.movelists.size());
    return report.errors() > 0 ? 1 : 0;
}

}  // namespace

KELP_COMMAND("check", "lint a show directory as the engine loads it", run_check);

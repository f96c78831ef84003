// kelp 3ds: every model of the show is built by this command from a text
// source in the repository; "dump" shows what the engine's own reader makes
// of a 3DS file, and "source" turns any 3DS file into a source.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd_3ds.h"
#include "cmd_3ds_dump.h"
#include "kelp.h"

namespace {

constexpr const char* usage_text =
    "usage:\n"
    "  kelp 3ds build SOURCE OUT.3ds\n"
    "  kelp 3ds dump FILE.3ds [--json]\n"
    "  kelp 3ds source FILE.3ds\n"
    "  kelp 3ds view MODEL OUT.png [--size WxH] [--yaw DEG] [--pitch DEG]\n"
    "\n"
    "build    makes a 3DS file from a model source (docs/models.md): meshes from\n"
    "         primitives, OBJ files or inline data, lights, cameras, ambient and\n"
    "         the keyframer. The same source always gives the same bytes. A face\n"
    "         naming a vertex its mesh lacks, or a node naming a mesh, camera or\n"
    "         light the source lacks, is an error with its line; nothing is\n"
    "         written. An empty source is a warning (the file has no model).\n"
    "dump     prints what the engine's reader takes from a 3DS file; --json\n"
    "         prints it as one JSON object. The engine reads what it can of a\n"
    "         damaged file; dump prints that and then the first damage (a chunk\n"
    "         longer than what holds it, a count past its chunk's end).\n"
    "source   prints a model source that builds into a file the engine reads\n"
    "         exactly as it reads FILE.3ds.\n"
    "view     draws a 3DS file or a model source alone with the engine's renderer\n"
    "         into a PNG (kelp 3ds view --help tells more); needs an X display.\n"
    "\n"
    "exit codes: 0 done; 1 an input cannot be read, is damaged or has errors, or\n"
    "the output cannot be written; 2 a wrong command line.\n";

// The slash is kept so that a file name can be appended directly: "models/ship.txt" gives
// "models/". A path without a slash gives an empty string.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// An empty file counts as blank too, as the loop then finds nothing to object to.
bool blank(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        if (b != ' ' && b != '\t' && b != '\r' && b != '\n') return false;
    return true;
}

// The output is written last, after every check on the source has passed, so a faulty source
// leaves an existing output file untouched.
int run_build(const std::string& source_path, const std::string& out_path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_input(source_path, bytes)) return kelp::exit_failed;
    if (blank(bytes)) kelp::warn(source_path, "the source is empty: the file will hold no model");
    kelp3ds::Model model;
    std::string error;
    std::vector<std::string> problems;
    // A false return is a source that cannot be parsed, with one message in error. Passing the
    // problems list also asks for references that parse but lead nowhere, which come back with a
    // true return.
    if (!kelp3ds::parse_source(std::string(bytes.begin(), bytes.end()), source_path, directory_of(source_path),
                               model, error, &problems))
        return kelp::fail(error);
    if (problems.size() == 1) return kelp::fail(problems[0] + "; nothing written");
    if (!problems.empty()) {
        // Each problem is printed on its own; the results of these calls are dropped, and the
        // closing line with the total supplies the exit code.
        for (const std::string& p : problems) kelp::fail(p);
        return kelp::fail(source_path + ": " + std::to_string(problems.size()) + " errors; nothing written");
    }
    if (!kelp::write_file(out_path, kelp3ds::write_3ds(model)))
        return kelp::fail(out_path + ": cannot write the file");
    return kelp::exit_ok;
}

int run_source(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_nonempty_input(path, bytes)) return kelp::exit_failed;
    kelp3ds::Model model;
    std::string error;
    if (!kelp3ds::read_3ds_structure(bytes, model, error)) return kelp::fail(path + ": " + error);
    const std::string text = kelp3ds::print_source(model, path);
    // The source must stand for the file: built again, the engine has to
    // read it exactly as it reads the original.
    kelp3ds::Model again;
    // No problems list is passed here, so a face or node that points at nothing, carried over from
    // the file, does not make the source count as unreadable.
    if (!kelp3ds::parse_source(text, path, "", again, error))
        return kelp::fail(path + ": the source printed for it does not read back (" + error + ")");
    // Compares what the engine reads from both files, not their bytes, because the rebuilt file
    // may be laid out differently and still mean the same.
    if (kelp3ds::engine_dump_json(bytes) != kelp3ds::engine_dump_json(kelp3ds::write_3ds(again)))
        return kelp::fail(path +
                          ": the engine reads this file differently from the source kelp would print for it "
                          "(its chunks are not where a 3DS file keeps them)");
    // Printing waits for both checks, so a refused file leaves nothing on standard output that
    // could be mistaken for a source.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kelp::exit_ok;
}

int run_dump(const std::string& path, bool json) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_nonempty_input(path, bytes)) return kelp::exit_failed;
    const std::string damage = kelp3ds::find_3ds_damage(bytes);
    // What the engine makes of the file is printed even when it is damaged:
    // it is what the show would draw.
    const std::string text = json ? kelp3ds::engine_dump_json(bytes) : kelp3ds::engine_dump_text(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Pushes the dump out before the damage message, which would otherwise be able to overtake the
    // buffered text.
    std::fflush(stdout);
    if (!damage.empty()) return kelp::fail(path + ": damaged: " + damage);
    return kelp::exit_ok;
}

int run(const std::vector<std::string>& args) {
    // args[0] is read right below without a test of its own, so this call has to return a code for
    // an empty list. A negative code means carry on.
    if (const int code = kelp::help_or_usage(args, usage_text); code >= 0) return code;
    const std::string& sub = args[0];
    // Handed over whole, with "view" still first, because run_view parses its own options; the
    // other actions are matched by their exact number of arguments.
    if (sub == "view") return kelp3ds::run_view(args);
    if (sub == "build" && args.size() == 3) return run_build(args[1], args[2]);
    if (sub == "source" && args.size() == 2) return run_source(args[1]);
    if (sub == "dump" && args.size() == 2) return run_dump(args[1], false);
    // The option may stand before or after the file name; whichever of the two is not "--json" is
    // the path.
    if (sub == "dump" && args.size() == 3 && (args[1] == "--json" || args[2] == "--json"))
        return run_dump(args[1] == "--json" ? args[2] : args[1], true);
    // Reached when nothing above matched. A known action here had the wrong arguments, so the two
    // cases get different messages.
    if (sub != "build" && sub != "source" && sub != "dump")
        return kelp::usage_error(usage_text, "unknown action \"" + sub + "\" (build, dump, source or view)");
    return kelp::usage_error(usage_text, "wrong arguments for \"" + sub + "\"");
}

KELP_COMMAND("3ds", "build 3DS models from a source, dump them, print their source", run);

}  // namespace

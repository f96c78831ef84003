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
    "\n"
    "build    makes a 3DS file from a model source (docs/models.md): meshes from\n"
    "         primitives, OBJ files or inline data, lights, cameras, ambient and\n"
    "         the keyframer. The same source always gives the same bytes.\n"
    "dump     prints what the engine's reader takes from a 3DS file; --json\n"
    "         prints it as one JSON object.\n"
    "source   prints a model source that builds into a file the engine reads\n"
    "         exactly as it reads FILE.3ds.\n";

// The slash stays on the result so that a relative name can be appended as it is:
// "models/boat.txt" gives "models/", while a bare "boat.txt" gives an empty string.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The output is written only after the whole source has parsed, so a faulty source leaves an
// earlier OUT.3ds as it was.
int run_build(const std::string& source_path, const std::string& out_path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_file(source_path, bytes)) return kelp::fail("cannot read \"" + source_path + "\"");
    kelp3ds::Model model;
    std::string error;
    if (!kelp3ds::parse_source(std::string(bytes.begin(), bytes.end()), source_path, directory_of(source_path),
                               model, error))
        return kelp::fail(error);
    if (!kelp::write_file(out_path, kelp3ds::write_3ds(model)))
        return kelp::fail("cannot write \"" + out_path + "\"");
    return 0;
}

// The text makes a full round trip before it is printed: file to model to text, then text to model
// to file again. It reaches stdout only when it parses and both files give the same engine dump.
int run_source(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_file(path, bytes)) return kelp::fail("cannot read \"" + path + "\"");
    kelp3ds::Model model;
    std::string error;
    if (!kelp3ds::read_3ds_structure(bytes, model, error)) return kelp::fail(path + ": " + error);
    const std::string text = kelp3ds::print_source(model, path);
    // The source must stand for the file: built again, the engine has to
    // read it exactly as it reads the original.
    kelp3ds::Model again;
    if (!kelp3ds::parse_source(text, path, "", again, error))
        return kelp::fail(path + ": the source printed for it does not read back (" + error + ")");
    // The two engine dumps are compared, not the bytes, because write_3ds lays out its own chunks,
    // numbers the nodes afresh and drops chunks the model has no place for. Only what
    // engine_dump_json prints can make the two differ.
    if (kelp3ds::engine_dump_json(bytes) != kelp3ds::engine_dump_json(kelp3ds::write_3ds(again)))
        return kelp::fail(path +
                          ": the engine reads this file differently from the source kelp would print for it "
                          "(its chunks are not where a 3DS file keeps them)");
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int run_dump(const std::string& path, bool json) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_file(path, bytes)) return kelp::fail("cannot read \"" + path + "\"");
    const std::string text = json ? kelp3ds::engine_dump_json(bytes) : kelp3ds::engine_dump_text(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// Asking for help is a success, so the usage goes to stdout with 0; a call with no subcommand is a
// mistake, so it goes to stderr with 2.
int run(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(usage_text, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string& sub = args[0];
    if (sub == "build" && args.size() == 3) return run_build(args[1], args[2]);
    if (sub == "source" && args.size() == 2) return run_source(args[1]);
    if (sub == "dump" && args.size() == 2) return run_dump(args[1], false);
    // The flag may stand on either side of the file name: "dump --json a.3ds" and "dump a.3ds
    // --json" both reach run_dump with "a.3ds".
    if (sub == "dump" && args.size() == 3 && (args[1] == "--json" || args[2] == "--json"))
        return run_dump(args[1] == "--json" ? args[2] : args[1], true);
    // An unknown subcommand and a known one with the wrong number of arguments both end up here.
    std::fputs(usage_text, stderr);
    return 2;
}

KELP_COMMAND("3ds", "build 3DS models from a source, dump them, print their source", run);

}  // namespace

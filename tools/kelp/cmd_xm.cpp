// kelp xm: builds the loading-phase chiptune as an XM module from its
// source, and prints the layout and play time of an XM file.
#include <cstdio>
#include <string>

#include "audio/chip_source.h"
#include "files/file_io.h"
#include "audio/xm.h"
#include "kelp.h"

namespace {

// Builds an XM module from a text source, or reads an existing one, and reports what the XM reader
// finds in it. Both actions end in the same reader and the same printout, so a built module is
// described from its finished bytes, not from the source. A build goes through parsing, writing to
// memory, reading back and only then saving, and the first step that fails ends it with code 1.
constexpr const char* usage =
    "usage: kelp xm build SOURCE OUT.xm\n"
    "       kelp xm info FILE.xm\n";

void print_info(const audio::XmInfo& info) {
    // The version holds the major number in the high byte and the minor in the low byte, both
    // printed in hex: 0x0104 shows as 1.04.
    std::printf("name \"%s\", tracker \"%s\", version %x.%02x\n", info.name.c_str(), info.tracker.c_str(),
                info.version >> 8, info.version & 0xFF);
    std::printf("%d channels, %zu patterns, %zu instruments, %zu orders (restart at %d)\n", info.channels,
                info.pattern_rows.size(), info.instrument_names.size(), info.orders.size(), info.restart);
    std::printf("speed %d ticks a row, %d BPM, %s frequency table\n", info.speed, info.bpm,
                info.linear_frequencies ? "linear" : "Amiga");
    std::printf("orders:");
    for (int o : info.orders) std::printf(" %d", o);
    std::printf("\npatterns:");
    // pattern_notes is indexed along with pattern_rows, so it must have at least as many entries.
    // Patterns are numbered from 0, as in the order list above.
    for (std::size_t p = 0; p < info.pattern_rows.size(); ++p)
        std::printf(" %zu:%d rows/%d notes", p, info.pattern_rows[p], info.pattern_notes[p]);
    std::printf("\ninstruments:");
    // Instruments are numbered from 1, unlike patterns, hence the i + 1.
    for (std::size_t i = 0; i < info.instrument_names.size(); ++i)
        std::printf(" %zu:\"%s\"", i + 1, info.instrument_names[i].c_str());
    std::printf("\n%zu bytes of sample data\n", info.sample_bytes);
    std::printf("plays %d rows, %.2f s before it ends or loops\n", info.rows_played, info.seconds);
}

int xm_build(const std::vector<std::string>& args) {
    // The action word counts too: "build", SOURCE and OUT.xm make 3.
    if (args.size() != 3) {
        std::fputs(usage, stderr);
        return 1;
    }
    auto text = tools::read_text_file(args[1]);
    if (!text) return kelp::fail("cannot read \"" + args[1] + "\"");
    audio::ChipResult chip = audio::parse_chip_source(*text);
    if (!chip.ok()) return kelp::fail(args[1] + ": " + chip.error);
    std::vector<uint8_t> bytes = audio::write_xm(chip.module);
    // Read back what was written: a module the reader refuses must not ship.
    audio::XmInfoResult check = audio::read_xm_info(bytes);
    // This check runs while the module is still only in memory, so a refused one leaves the output
    // path untouched.
    if (!check.ok()) return kelp::fail("the written module does not read back: " + check.error);
    if (!tools::write_file_making_directories(args[2], bytes)) return kelp::fail("cannot write \"" + args[2] + "\"");
    std::printf("%s: %zu bytes\n", args[2].c_str(), bytes.size());
    print_info(check.info);
    return 0;
}

int xm_info(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    // The module is read as binary, whereas the source of a build is read as text.
    auto bytes = tools::read_binary_file(args[1]);
    if (!bytes) return kelp::fail("cannot read \"" + args[1] + "\"");
    audio::XmInfoResult info = audio::read_xm_info(*bytes);
    if (!info.ok()) return kelp::fail(args[1] + ": " + info.error);
    print_info(info.info);
    return 0;
}

int xm_command(const std::vector<std::string>& args) {
    // Help that was asked for goes to standard output with code 0; a missing action gets the same
    // text on standard error with code 1.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(usage, args.empty() ? stderr : stdout);
        return args.empty() ? 1 : 0;
    }
    if (args[0] == "build") return xm_build(args);
    if (args[0] == "info") return xm_info(args);
    return kelp::fail("unknown xm subcommand \"" + args[0] + "\"");
}

}  // namespace

KELP_COMMAND("xm", "build the loading chiptune as an XM module, or describe an XM file", xm_command);

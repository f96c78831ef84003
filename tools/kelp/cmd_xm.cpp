// kelp xm: builds the loading-phase chiptune as an XM module from its
// source, and prints the layout and play time of an XM file.
#include <cstdio>
#include <string>

#include "audio/chip_source.h"
#include "files/file_io.h"
#include "audio/xm.h"
#include "kelp.h"

namespace {

// Printed for --help and for a wrong command line; its exit codes must stay in step with exit_ok,
// exit_failed and exit_usage in kelp.h.
constexpr const char* usage =
    "usage: kelp xm build SOURCE OUT.xm\n"
    "       kelp xm info FILE.xm\n"
    "\n"
    "build    makes the loading-phase chiptune, an XM module, from its source\n"
    "         (docs/music.md); the module is read back before it is written,\n"
    "         and its layout printed as info prints it.\n"
    "info     prints an XM module's name, channels, patterns, instruments and\n"
    "         orders, and how long it plays before it ends or loops.\n"
    "\n"
    "exit codes: 0 done; 1 an input cannot be read or has errors, or the output\n"
    "cannot be written; 2 a wrong command line.\n";

void print_info(const audio::XmInfo& info) {
    // The version holds the major number in its high byte and the minor in its low byte, both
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
    // pattern_notes is read at pattern_rows's index, so it must have an entry for each pattern.
    for (std::size_t p = 0; p < info.pattern_rows.size(); ++p)
        std::printf(" %zu:%d rows/%d notes", p, info.pattern_rows[p], info.pattern_notes[p]);
    std::printf("\ninstruments:");
    // Instruments count from 1, as XM pattern cells refer to them with 0 for none, while patterns
    // count from 0.
    for (std::size_t i = 0; i < info.instrument_names.size(); ++i)
        std::printf(" %zu:\"%s\"", i + 1, info.instrument_names[i].c_str());
    std::printf("\n%zu bytes of sample data\n", info.sample_bytes);
    std::printf("plays %d rows, %.2f s before it ends or loops\n", info.rows_played, info.seconds);
}

// args[0] is the word "build" itself, so two operands make three words. The output is written
// last, so a source that does not parse or a module that does not read back leaves an existing
// OUT.xm untouched.
int xm_build(const std::vector<std::string>& args) {
    if (args.size() != 3) return kelp::usage_error(usage, "build needs SOURCE and OUT.xm");
    std::vector<uint8_t> text;
    // read_input has already printed the reason; calling fail here would print a second line.
    if (!kelp::read_input(args[1], text)) return kelp::exit_failed;
    audio::ChipResult chip = audio::parse_chip_source(std::string(text.begin(), text.end()));
    if (!chip.ok()) return kelp::fail(args[1] + ": " + chip.error);
    std::vector<uint8_t> bytes = audio::write_xm(chip.module);
    // Read back what was written: a module the reader refuses must not ship.
    audio::XmInfoResult check = audio::read_xm_info(bytes);
    if (!check.ok()) return kelp::fail("the written module does not read back: " + check.error);
    if (!tools::write_file_making_directories(args[2], bytes)) return kelp::fail(args[2] + ": cannot write the file");
    std::printf("%s: %zu bytes\n", args[2].c_str(), bytes.size());
    // Printed from the bytes read back, not from chip.module, so it describes what the file holds.
    print_info(check.info);
    return 0;
}

int xm_info(const std::vector<std::string>& args) {
    if (args.size() != 2) return kelp::usage_error(usage, "info needs FILE.xm");
    std::vector<uint8_t> bytes;
    if (!kelp::read_nonempty_input(args[1], bytes)) return kelp::exit_failed;
    audio::XmInfoResult info = audio::read_xm_info(bytes);
    if (!info.ok()) return kelp::fail(args[1] + ": " + info.error);
    print_info(info.info);
    return 0;
}

int xm_command(const std::vector<std::string>& args) {
    // -1 means go on and exit codes start at 0, so the test is for >= 0: --help returns 0 and must
    // stop here too. Past this line args has at least one word, which args[0] relies on.
    if (const int code = kelp::help_or_usage(args, usage); code >= 0) return code;
    if (args[0] == "build") return xm_build(args);
    if (args[0] == "info") return xm_info(args);
    return kelp::usage_error(usage, "unknown xm subcommand \"" + args[0] + "\"");
}

}  // namespace

KELP_COMMAND("xm", "build the loading chiptune as an XM module, or describe an XM file", xm_command);

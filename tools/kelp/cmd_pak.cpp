// kelp pak: packs content into the show's archive, puts files into one,
// lists an archive and prints one entry, reading it through the engine's
// own archive code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/archive_local.h"
#include "kelp.h"

namespace {

// Turns one command line into one archive operation. pak_command splits the arguments into
// positional words and options, and the function for the chosen action checks them before it
// touches an archive. Building and replacing are left to pak_build and pak_replace, and the report
// is printed from the PakImage they fill. Listing and printing go through mount_for_reading and
// then walk or search the mounted entries. The mounted archives and the last archive error are
// state kept by the archive code, so that error is fetched right after the call it belongs to.
const char* const pak_usage =
    "usage: kelp pak build ARCHIVE DIR [--every KIB]\n"
    "       kelp pak put ARCHIVE NAME FILE [NAME FILE ...] [--every KIB]\n"
    "       kelp pak list ARCHIVE\n"
    "       kelp pak cat ARCHIVE NAME [--offset N] [--length N]\n"
    "\n"
    "build  packs every file under DIR (names starting with \".\" left out) into\n"
    "       ARCHIVE, with an access point about every KIB KiB (default 64) of each\n"
    "       large deflated entry; the spacing widens when the index would not fit.\n"
    "put    puts FILE into ARCHIVE as the entry NAME (replacing the entry of that\n"
    "       name, or adding it), keeping every other entry's bytes; the new archive\n"
    "       is written beside the old one and renamed over it.\n"
    "list   shows each entry's method, sizes and access points.\n"
    "cat    writes an entry's bytes (from --offset, --length of them) to stdout,\n"
    "       read from the archive only.\n"
    "\n"
    "exit codes: 0 done; 1 an input cannot be read or is damaged, an entry is\n"
    "missing, or the output cannot be written; 2 a wrong command line.\n";

// The number stands beside the text, so a message can be matched to its archive error constant
// even if the wording changes.
std::string with_code(const std::string& file, int32_t code) {
    return file + ": " + archive_error_text(code) + " (code " + std::to_string(code) + ")";
}

// A non-negative decimal number, or false.
bool parse_number(const std::string& text, uint64_t& value) {
    // 19 digits is the longest length that cannot overflow: the largest such number,
    // 9999999999999999999, is below the 64-bit limit of 18446744073709551615, while some 20-digit
    // numbers are above it. Leading zeros count towards the length. A sign or a space fails the
    // digit test below.
    if (text.empty() || text.size() > 19) return false;
    // From here value is overwritten even when a later character is refused, so callers must use
    // it only after a true result. "64" goes 0, 6, 64.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Splits "--name VALUE" options from the positional words.
bool split_options(const std::vector<std::string>& args, std::vector<std::string>& words,
                   std::vector<std::pair<std::string, std::string>>& options, std::string& error) {
    // Starts at 1 because args[0] is the action word, which pak_command reads itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Any word that starts with "--" counts as an option and takes the next word as its value,
        // whatever that word looks like. Names are not checked here, since each action knows its
        // own; an entry or file name starting with "--" therefore cannot be given as a positional
        // word.
        if (args[i].starts_with("--")) {
            if (i + 1 >= args.size()) {
                error = args[i] + " needs a value";
                return false;
            }
            options.emplace_back(args[i], args[i + 1]);
            // Skips the value just stored, which would otherwise be looked at again as a word of
            // its own.
            ++i;
        } else {
            words.push_back(args[i]);
        }
    }
    return true;
}

const char* method_name(int32_t method) {
    if (method == archive_method_stored) return "stored";
    if (method == archive_method_deflate) return "deflate";
    // A method the tool has no name for still gets a row in the listing instead of ending it.
    return "other";
}

int pak_build_command(const std::vector<std::string>& words,
                      const std::vector<std::pair<std::string, std::string>>& options) {
    if (words.size() != 2) return kelp::usage_error(pak_usage, "pak build needs ARCHIVE and DIR");
    PakOptions pak_options;
    for (const auto& [name, value] : options) {
        uint64_t number = 0;
        if (name != "--every") return kelp::usage_error(pak_usage, "pak build: unknown option " + name);
        // The upper bound, 4 * 1024 * 1024 = 4194304 KiB, also keeps the narrowing to uint32_t
        // below lossless. Zero is refused because it is no spacing. If the option is repeated, the
        // last value wins.
        if (!parse_number(value, number) || number == 0 || number > 4u * 1024 * 1024) {
            return kelp::usage_error(pak_usage, "pak build: --every takes a number of KiB from 1 to 4194304");
        }
        pak_options.every_kib = static_cast<uint32_t>(number);
    }
    PakImage image;
    std::string error;
    if (!pak_build(words[0], words[1], pak_options, image, error)) {
        return kelp::fail(words[0] + ": " + error);
    }
    uint32_t points = 0;
    // The image holds access points per entry, so the total for the report is summed here.
    for (const PakEntryInfo& entry : image.entries) points += entry.access_points;
    std::printf("%s: %zu entries, %zu bytes, %u access points every %u KiB (index %zu bytes)\n",
                words[0].c_str(), image.entries.size(), image.bytes.size(), points, image.every_kib,
                image.index_size);
    // pak_options keeps the spacing asked for and image holds the one used, so a difference means
    // the builder had to widen it. With 64 asked for and 128 used, the line above shows 128 and
    // this one names 64.
    if (image.every_kib != pak_options.every_kib) {
        std::printf("%s: spacing widened from %u KiB so that the index fits the comment\n",
                    words[0].c_str(), pak_options.every_kib);
    }
    return 0;
}

int pak_put_command(const std::vector<std::string>& words,
                    const std::vector<std::pair<std::string, std::string>>& options) {
    // One archive plus pairs gives an odd count of at least 3: five words are an archive and two
    // pairs, while four leave a NAME without its FILE.
    if (words.size() < 3 || words.size() % 2 == 0)
        return kelp::usage_error(pak_usage, "pak put needs ARCHIVE and pairs of NAME and FILE");
    PakOptions pak_options;
    for (const auto& [name, value] : options) {
        uint64_t number = 0;
        if (name != "--every") return kelp::usage_error(pak_usage, "pak put: unknown option " + name);
        if (!parse_number(value, number) || number == 0 || number > 4u * 1024 * 1024) {
            return kelp::usage_error(pak_usage, "pak put: --every takes a number of KiB from 1 to 4194304");
        }
        pak_options.every_kib = static_cast<uint32_t>(number);
    }
    std::vector<PakFile> files;
    // Steps through the pairs after the archive name; with five words i is 1 and then 3. Each
    // input is read in full before pak_replace runs, so an unreadable file ends the command with
    // the archive untouched.
    for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
        PakFile file;
        file.name = words[i];
        if (!kelp::read_input(words[i + 1], file.data)) return kelp::exit_failed;
        files.push_back(std::move(file));
    }
    archive_unmount_all();
    PakImage image;
    std::string error;
    if (!pak_replace(words[0], files, pak_options, image, error)) return kelp::fail("pak put: " + error);
    std::printf("%s: %zu entries, %zu bytes (index %zu bytes)\n", words[0].c_str(), image.entries.size(),
                image.bytes.size(), image.index_size);
    return 0;
}

// Mounts the archive alone; a damaged archive still yields the entries read
// before the damage, with code telling what went wrong.
Archive* mount_for_reading(const std::string& path, int32_t& code) {
    // Dropping earlier mounts first leaves this archive as the one mounted. The pointer returned
    // belongs to the archive code, so callers do not free it.
    archive_unmount_all();
    Archive* archive = archive_mount(path, 0);
    // Taken at once, since a later archive call may set another error. A non-null archive can come
    // with a non-zero code, so callers have to look at both.
    code = archive_error();
    return archive;
}

int pak_list_command(const std::vector<std::string>& words) {
    if (words.size() != 1) return kelp::usage_error(pak_usage, "pak list needs ARCHIVE");
    if (!kelp::check_input(words[0])) return kelp::exit_failed;
    int32_t code = 0;
    Archive* archive = mount_for_reading(words[0], code);
    // Without an archive there is nothing to list. With one, its rows are printed first and the
    // code is judged afterwards, so the entries that could be read are still shown.
    if (archive == nullptr) return kelp::fail(with_code(words[0], code));
    std::printf("%-8s %12s %12s %6s  %s\n", "method", "compressed", "size", "points", "name");
    for (const ArchiveEntry& entry : archive->entries) {
        std::printf("%-8s %12u %12u %6zu  %s\n", method_name(entry.method), entry.compressed_size,
                    entry.size, entry.access_points.size(), entry.name.c_str());
    }
    // stdout may be buffered while stderr is not, so without this flush the note or error could
    // appear above the table when both go to the same place.
    std::fflush(stdout);
    if (code == archive_err_no_index) {
        // A foreign comment: the archive reads fine, only without an index.
        std::fprintf(stderr, "kelp pak: note: %s\n", with_code(words[0], code).c_str());
        return 0;
    }
    // The rows already printed may be incomplete, so the exit code has to tell a script that the
    // archive is damaged.
    if (code != 0) return kelp::fail(with_code(words[0], code));
    return 0;
}

int pak_cat_command(const std::vector<std::string>& words,
                    const std::vector<std::pair<std::string, std::string>>& options) {
    if (words.size() != 2) return kelp::usage_error(pak_usage, "pak cat needs ARCHIVE and NAME");
    uint64_t offset = 0;
    // The largest value stands for "up to the end", as the length is cut to what the entry holds.
    uint64_t length = UINT64_MAX;
    for (const auto& [name, value] : options) {
        uint64_t number = 0;
        // The value is checked before the name, so an unknown option with a non-numeric value is
        // reported as needing a number.
        if (!parse_number(value, number)) return kelp::usage_error(pak_usage, "pak cat: " + name + " takes a number");
        if (name == "--offset") {
            offset = number;
        } else if (name == "--length") {
            length = number;
        } else {
            return kelp::usage_error(pak_usage, "pak cat: unknown option " + name);
        }
    }
    if (!kelp::check_input(words[0])) return kelp::exit_failed;
    int32_t code = 0;
    Archive* archive = mount_for_reading(words[0], code);
    if (archive == nullptr) return kelp::fail(with_code(words[0], code));
    const ArchiveEntry* entry = archive_find_entry(*archive, words[1]);
    // A code of archive_err_no_index does not count as damage here: the entries were read, so a
    // missing name really is missing.
    if (entry == nullptr) {
        // A damaged archive may have lost the entry: say so rather than "not found".
        const int32_t reason = code != 0 && code != archive_err_no_index ? code : archive_err_not_found;
        return kelp::fail(with_code(words[0] + ": " + words[1], reason));
    }
    bool write_failed = false;
    // The bytes a complete read must deliver. For an entry of 100 bytes, offset 90 and length 50
    // give min(50, 10) = 10. An offset past the end gives 0, and testing it first keeps the
    // unsigned subtraction from wrapping round.
    const uint64_t wanted = offset <= entry->size ? std::min<uint64_t>(length, entry->size - offset) : 0;
    const uint64_t got = archive_entry_stream(*archive, *entry, offset, length,
                                              [&](std::span<const uint8_t> bytes) {
                                                  // The callback returns nothing, so it cannot report
                                                  // a failed write to the reader; it sets the flag,
                                                  // which is tested once the stream call has returned.
                                                  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
                                                      write_failed = true;
                                                  }
                                              });
    const int32_t read_code = archive_error();
    // Output still in the buffer can fail as late as this, for instance on a full disk, so success
    // is decided after the flush.
    if (std::fflush(stdout) != 0) write_failed = true;
    if (write_failed) return kelp::fail("pak cat: standard output: " + with_code("write", errno));
    if (got < wanted || read_code != 0) {
        return kelp::fail(with_code(words[0] + ": " + words[1], read_code));
    }
    return 0;
}

int pak_command(const std::vector<std::string>& args) {
    // A result of 0 or more is an exit code and ends the command; a negative one means carry on.
    // The code below uses args[0] unchecked and relies on this call having returned for an empty
    // list.
    if (const int code = kelp::help_or_usage(args, pak_usage); code >= 0) return code;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;
    std::string error;
    if (!split_options(args, words, options, error)) return kelp::usage_error(pak_usage, error);
    if (args[0] == "build") return pak_build_command(words, options);
    if (args[0] == "put") return pak_put_command(words, options);
    if (args[0] == "list") {
        // pak_list_command is not passed the options, so they must be refused here or they would
        // be ignored silently.
        if (!options.empty()) return kelp::usage_error(pak_usage, "pak list: unknown option " + options[0].first);
        return pak_list_command(words);
    }
    if (args[0] == "cat") return pak_cat_command(words, options);
    return kelp::usage_error(pak_usage, "unknown action \"" + args[0] + "\" (build, put, list or cat)");
}

}  // namespace

// The functions above have internal linkage, so this line is what makes pak_command reachable from
// the rest of the tool.
KELP_COMMAND("pak", "pack content into an archive, list it, print an entry", pak_command);

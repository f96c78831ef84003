// A small show for `kelp check`, written by a test into a fresh temporary
// directory: model and picture files byte for byte, the four scene scripts
// with CR LF line ends (empty until a test writes one), and a timeline
// compiled from its text form. The directory goes with the object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "program_run.h"

namespace testsupport {

class CheckShow {
public:
    explicit CheckShow(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() / ("nebel_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        for (const char* part : {"kaktus", "guitar", "nyx", "shroom"}) script(part, "// nothing here\n");
    }
    ~CheckShow() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    CheckShow(const CheckShow&) = delete;
    CheckShow& operator=(const CheckShow&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // A file of the show, byte for byte; `relative` as "M/NAME.3DS".
    void file(const std::filesystem::path& relative, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path path = dir_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The scene script of a part ("kaktus" ...): every line end becomes
    // CR LF, as the show's scripts must have them (CR LF stays as it is).
    void script(const std::string& part, const std::string& text) const {
        std::vector<uint8_t> out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
            out.push_back(static_cast<uint8_t>(text[i]));
        }
        file(std::filesystem::path("scr") / ("script_" + part + ".ini"), out);
    }

    // The timeline, from kelp sqp's text form into scr/script.sqp.
    ProgramRun timeline(const std::string& text) const {
        const std::filesystem::path source = dir_ / "timeline.sqt";
        file("timeline.sqt", std::vector<uint8_t>(text.begin(), text.end()));
        // --exact: a fixture may hold the very mistakes kelp check is to find.
        return run_kelp("sqp compile --exact " + quoted(source) + " " + quoted(dir_ / "scr" / "script.sqp"),
                        Streams::merged);
    }

    ProgramRun check() const { return run_kelp("check " + quoted(dir_), Streams::merged); }

private:
    std::filesystem::path dir_;
};

// The start of a finding on a line of the kaktus scene script.
inline std::string kaktus_line(int line) { return "scr\\script_kaktus.ini:" + std::to_string(line) + ": "; }

}  // namespace testsupport

// Every test process gets a private temporary directory, so that tests of
// one binary that ctest runs side by side never share file names.
#pragma once

#include <filesystem>

namespace testsupport {

// Makes a directory the working directory for a scope. The engine reads
// loose files only inside the working directory (its data directory), so a
// test that loads files it wrote into a temporary directory works there.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path previous_;
};

// Creates the directory, points TEST_TMPDIR (which ::testing::TempDir()
// reads) and TMPDIR at it, and removes it again when the process exits.
void use_private_temp_dir();

// Waits until the X display accepts connections (a busy server refuses some
// now and then); true when it does.
bool wait_for_display();

}  // namespace testsupport

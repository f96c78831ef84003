// Every test process gets a private temporary directory, so that tests of
// one binary that ctest runs side by side never share file names.
#pragma once

namespace testsupport {

// Creates the directory, points TEST_TMPDIR (which ::testing::TempDir()
// reads) and TMPDIR at it, and removes it again when the process exits.
void use_private_temp_dir();

// Waits until the X display accepts connections (a busy server refuses some
// now and then); true when it does.
bool wait_for_display();

}  // namespace testsupport

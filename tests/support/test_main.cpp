/*
 * Sets up the private temporary directory, then runs the GoogleTest tests.
 */
#include <gtest/gtest.h>

#include "temp_dir.h"

int main(int argc, char** argv) {
    testsupport::use_private_temp_dir();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

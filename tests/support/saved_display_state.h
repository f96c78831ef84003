// Tests that change the display's capabilities or the launcher's settings
// hold one of these: it saves both when made and puts them back when it
// goes, however the test ends.
#pragma once

#include "platform/gl.h"
#include "platform/settings.h"

namespace testsupport {

class SavedDisplayState {
public:
    SavedDisplayState() : caps_(gl_caps()), settings_(settings()) {}
    ~SavedDisplayState() {
        gl_caps() = caps_;
        settings() = settings_;
    }
    SavedDisplayState(const SavedDisplayState&) = delete;
    SavedDisplayState& operator=(const SavedDisplayState&) = delete;

private:
    DisplayCaps caps_;
    Settings settings_;
};

}  // namespace testsupport

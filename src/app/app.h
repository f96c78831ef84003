// The application shell as a whole: the frame driver (app/frame.h), the
// loading sequence (app/loading.h), capture and timedemo (app/offline.h),
// the display (app/display.h) and start-up (app/startup.h).
#pragma once

// Back to the state before start-up (tests): the frame driver's clock and
// real parts, no start arguments, the loading sequence's real parts, live
// play instead of capture or timedemo.
void app_reset();

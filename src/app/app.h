// The application shell as a whole: the frame driver (app/frame.h) and its
// frame clock (app/frame_clock.h), the loading sequence (app/loading.h), the
// overlay (app/overlay.h) and the text drawing both use (app/text.h),
// capture and timedemo (app/offline.h), the display (app/display.h) and
// start-up (app/startup.h).
#pragma once

// Back to the state before start-up (tests): the frame driver's clock and
// real parts, no start arguments, the loading sequence's real parts, live
// play instead of capture or timedemo.
void app_reset();

// Capture and timedemo: the show played on a virtual clock instead of the
// music stream. The clock stands still while a frame is drawn and moves on
// by exactly one frame (1/60 s of music time) after each drawn frame, so
// every frame of the range is drawn once, however long it takes.
//
//   --capture OUT   writes every drawn frame: OUT a directory gets
//                   OUT/frame_NNNNNN.png named by show frame; OUT ending in
//                   ".mp4" or ".mkv" gets a video made by ffmpeg with the
//                   music of the captured range as its sound.
//   --timedemo      draws the whole show as fast as the machine can and
//                   prints frame-time statistics at the end.
//   --from S        the show starts at S seconds, as with the start-position
//                   argument; the first frame drawn is the one after it.
//   --to S          the last frame drawn is rnd(S x 60); then the program
//                   exits. Without it the show ends as usual (end of the
//                   timeline or of the music).
//   --size WxH      the window's size in pixels.
//   --every N       with a PNG capture: every frame is still drawn, but only
//                   those whose number is a multiple of N are read back and
//                   written (a cheap sample of a whole run).
//   --profile       with --timedemo: where the time goes, per timeline
//                   action and drawing step, printed after the figures
//                   (common/profile.h). Every measured step waits for the
//                   renderer at its edges, so frames take longer than
//                   without it.
//
// Start-up calls, in this order:
//   1. offline_configure(options) once the options are parsed, after
//      --sound has been applied to settings and before the display opens.
//      It sets batch mode, a window instead of full screen (of --size when
//      given), the silent sound output, and has the music service use its
//      virtual clock. Without --capture and --timedemo it does nothing.
//   2. When options.from_seconds is set: the start position handed to the
//      loading sequence (loading_set_arguments) is options.from_text, in
//      place of any positional start argument.
//   3. offline_display_opened() right after the display is open and its
//      capabilities probed, before the first loading step: it forces the
//      texture filters of an accelerated display and starts the loading
//      timer.
//   4. offline_add_parts(parts) on the frame driver's parts before start-up
//      hands them over: for a capture it wraps the swap part so that each
//      show frame is read back just before it is shown, and it makes the
//      after_frame part offline_after_frame(), which runs after the swap of
//      every show frame. Not active, it leaves the parts alone.
// The range ends through program_exit(); the finalisation (closing the
// video, printing the timedemo figures) is an exit action registered here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct OfflineOptions {
    std::string capture;                 // --capture OUT; empty: no capture
    bool timedemo = false;               // --timedemo
    bool profile = false;                // --profile (with --timedemo)
    std::optional<double> from_seconds;  // --from S
    std::string from_text;               // --from as written, for the loading sequence
    std::optional<double> to_seconds;    // --to S
    int32_t every = 0;                   // --every N: PNG frames whose number is a multiple of N; 0: all
    int32_t width = 0;                   // --size WxH; 0 when not given
    int32_t height = 0;
};

// Reads "WxH" (for example "1280x720", both 1 to 16384); false when malformed.
bool offline_parse_size(std::string_view text, int32_t& width, int32_t& height);

// Applies the options (see above). Returns false, after a message on stderr,
// when they cannot work together: --capture with --timedemo, --from or --to
// without either, a negative --from or --to, --to not after --from,
// --profile without --timedemo, --every without a PNG capture.
bool offline_configure(const OfflineOptions& options);

// Capture or timedemo is running.
bool offline_active();

struct FrameParts;
// Adds capture and timedemo to the frame driver's parts (see above).
void offline_add_parts(FrameParts& parts);

// After the display opened and its capabilities were probed.
void offline_display_opened();

// After the swap of each show frame: writes the frame (capture), records its
// time (timedemo), reports progress, ends the range, and moves the clock on.
void offline_after_frame();

// Back to live play (tests): removes the virtual clock and forgets the state.
void offline_reset();

/*
 * Feeds hand-written command lines to options_parse and checks what comes back: the filled
 * Options, the words left in argv, and the error text. The parsing tests go through parse(), which
 * owns the argument array for one call and copies the results out before that storage dies. Two
 * further functions are tested directly: options_sound_driver, which turns a name into a driver,
 * and options_usage, whose help text is searched for fixed phrases.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok;
    Options options;
    std::vector<std::string> rest;
    std::string error;
};

// Takes the words by value because options_parse gets writable char pointers into them. The words
// that survive are copied into new strings, since argv points into storage that ends with this
// call.
Parsed parse(std::vector<std::string> words) {
    // The program name goes in before any pointer is taken: inserting moves the strings, and a
    // short string keeps its characters inside the object, so earlier pointers would dangle.
    words.insert(words.begin(), "nebelglanz");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // As in main, argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    Parsed p;
    // argc goes in by address because options_parse lowers it as it removes words; the loop below
    // relies on the new value and skips the program name at index 0.
    p.ok = options_parse(&argc, argv.data(), p.options, p.error);
    for (int i = 1; i < argc; ++i) p.rest.emplace_back(argv[i]);
    return p;
}

TEST(Options, OwnOptionsAreRemovedAndOtherWordsStay) {
    // argc goes from 7 to 3 here: two options leave with their values, while "-1" stays although
    // it starts with a dash.
    Parsed p = parse({"--data", "show", "-1", "--windowed", "640x480", "12.5"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.data_dir, "show");
    EXPECT_EQ(p.options.width, 640);
    EXPECT_EQ(p.options.height, 480);
    EXPECT_FALSE(p.options.fullscreen);
    EXPECT_EQ(p.rest, (std::vector<std::string>{"-1", "12.5"}));
}

TEST(Options, GlutOptionsWithOneDashAreLeftForGlut) {
    Parsed p = parse({"-display", ":3", "--batch"});
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.options.batch);
    EXPECT_EQ(p.rest, (std::vector<std::string>{"-display", ":3"}));
}

TEST(Options, ValuesInBothSpellings) {
    // A value may follow "=" or be the next word. The mode 1024x768:16 splits into width, height
    // and bits.
    Parsed p = parse({"--fullscreen=1024x768:16", "--capture", "out.mp4", "--from=2.5", "--to", "10",
                      "--timedemo", "--sound", "none"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.fullscreen);
    EXPECT_EQ(p.options.width, 1024);
    EXPECT_EQ(p.options.height, 768);
    EXPECT_EQ(p.options.bits, 16);
    EXPECT_EQ(p.options.capture_out, "out.mp4");
    EXPECT_DOUBLE_EQ(p.options.from_seconds, 2.5);
    EXPECT_DOUBLE_EQ(p.options.to_seconds, 10.0);
    EXPECT_TRUE(p.options.timedemo);
    EXPECT_EQ(p.options.sound, "none");
    EXPECT_EQ(parse({"--capture", "frames", "--every=60"}).options.every, 60);
}

TEST(Options, OptionsThatDecideTheDisplaySkipTheLauncher) {
    struct Case {
        std::vector<std::string> words;
        bool display_given;
    };
    const Case cases[] = {
        {{}, false},
        {{"--windowed", "640x480"}, true},
        {{"--fullscreen=800x600:32"}, true},
        {{"--size", "320x240"}, true},
        // These decide other things; whether the launcher shows is up to
        // batch mode and the offline runs, not to them.
        {{"--sound", "none", "--data", "show", "12.5"}, false},
        {{"--batch", "--timedemo"}, false},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.words);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.display_given, c.display_given) << c.words.size();
    }
}

TEST(Options, DoubleDashEndsOptions) {
    // The "--" is dropped as well, so only the word after it remains, unparsed.
    Parsed p = parse({"--", "--batch"});
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.options.batch);
    EXPECT_EQ(p.rest, (std::vector<std::string>{"--batch"}));
}

TEST(Options, Rejections) {
    // Each row breaks one rule, such as an unknown name, half a size, a zero width, a missing or
    // unsupported depth, a negative time, a missing value, or a value given to a plain switch. The
    // first word labels a failure, so no row may be empty.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},           {"--windowed", "640"},  {"--windowed", "0x480"},
        {"--fullscreen", "640x480"}, {"--fullscreen", "640x480:12"}, {"--from", "-3"},
        {"--to", "ten"},       {"--data"},             {"--batch=1"},
        {"--size", "x"},       {"--debug", "--batch"}, {"--capture", "out", "--debug"},
        {"--debug", "--timedemo"}, {"--debug=1"}, {"--every", "0"}, {"--every", "1.5"}, {"--every", "-2"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c);
        EXPECT_FALSE(p.ok) << c[0];
        EXPECT_FALSE(p.error.empty()) << c[0];
    }
}

TEST(Options, DebugAsksNothingAndRefusesUnwatchedRuns) {
    Parsed p = parse({"--debug", "--windowed", "640x480"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.debug);
    EXPECT_FALSE(parse({"--windowed", "640x480"}).options.debug);
    // --debug comes second here, yet the message names it first: its wording does not follow the
    // order of the words.
    const Parsed refused = parse({"--timedemo", "--debug"});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "--debug cannot be combined with --timedemo");
}

// Debug mode's window takes the size of --windowed alone (--size is the
// capture's), and --help says so.
TEST(Options, WindowedSizesDebugModesWindow) {
    const Parsed windowed = parse({"--debug", "--windowed", "1024x768"});
    ASSERT_TRUE(windowed.ok) << windowed.error;
    EXPECT_TRUE(windowed.options.windowed_given);
    EXPECT_EQ(windowed.options.width, 1024);
    EXPECT_EQ(windowed.options.height, 768);
    // The same numbers given through --size leave windowed_given false, so the flag tells which
    // option was used, not merely that a size is known.
    EXPECT_FALSE(parse({"--debug", "--size", "1024x768"}).options.windowed_given);
    EXPECT_FALSE(parse({"--debug"}).options.windowed_given);
    const std::string usage = options_usage();
    // The searched text includes the line break and the indentation, so rewrapping this part of
    // the help fails the test.
    EXPECT_NE(usage.find("with --debug, the\n                        size of debug mode's window (default 320x240)"),
              std::string::npos);
    EXPECT_NE(usage.find("the window may be resized, and the picture follows"), std::string::npos);
}

}  // namespace

namespace {

TEST(Options, SoundDriversInAnyCase) {
    struct Case {
        const char* name;
        bool known;
        SoundDriver driver;
    };
    const Case cases[] = {
        {"", true, SoundDriver::default_output},      {"default", true, SoundDriver::default_output},
        {"None", true, SoundDriver::no_sound},        {"NONE", true, SoundDriver::no_sound},
        {"ALSA", true, SoundDriver::backend_a},       {"Jack", true, SoundDriver::backend_b},
        {"pulse", false, SoundDriver::default_output}, {"non", false, SoundDriver::default_output},
    };
    // The driver column counts only for known names. "non" must be refused although "none" begins
    // with it, so a prefix is not enough.
    for (const Case& c : cases) {
        SoundDriver d = SoundDriver::default_output;
        EXPECT_EQ(options_sound_driver(c.name, d), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(d, c.driver) << c.name;
        }
    }
}

// The help names what the show reads and takes: its keys, its
// environment, its sound drivers, and debug mode's window.
TEST(Options, HelpNamesKeysEnvironmentAndDrivers) {
    const std::string help = options_usage();
    for (const char* part : {"Escape", "  d ", "NEBEL_BATCH", "NEBEL_LIVE_SOCKET", "XDG_RUNTIME_DIR",
                             "NEBEL_TRACE_EXIT", "default, none, alsa, jack", "any case", "320 x 240", "--debug"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // Every line fits a terminal of 80 columns.
    std::size_t start = 0;
    // nl - start leaves out the newline itself, so a line of exactly 80 characters passes and one
    // of 81 fails.
    for (std::size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_LE(nl - start, 80u) << help.substr(start, nl - start);
}

}  // namespace

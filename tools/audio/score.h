// The score of a song: the readable text in content/music/*.song and its
// parsed form. The format (documented in docs/music.md) has global settings
// (tempo, meter, grid, master, reverb, delay), instrument blocks, pattern
// blocks written as step grids, and section blocks that arrange patterns
// bar by bar and ramp instrument levels and filter cut-offs.
//
// The text is untrusted: the parser checks every number against a range and
// every size against a limit, and reports the first error with its line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

enum class InstrumentKind { kick, snare, hat, clap, synth, pluck, fm };
enum class Wave { saw, square, pulse, triangle, sine, supersaw, noise };

// Every sound parameter of every kind; each kind reads its own fields. The
// parser fills the kind's defaults before it reads the block.
struct Patch {
    InstrumentKind kind = InstrumentKind::synth;
    Wave wave = Wave::saw;
    // Mixing, all kinds.
    double gain = 0.5;       // linear
    double pan = 0.0;        // -1 left .. 1 right
    double reverb = 0.0;     // send to the reverb, 0..1
    double delay = 0.0;      // send to the tempo delay, 0..1
    double humanize = 0.0;   // random velocity spread, 0..1
    double strum = 0.0;      // seconds between the notes of a chord
    double transpose = 0.0;  // semitones
    // Drums.
    double pitch = 150.0;    // kick start pitch, Hz
    double end = 45.0;       // kick end pitch, Hz
    double sweep = 0.045;    // kick pitch fall time, s
    double click = 0.3;      // kick attack click, 0..1
    double drive = 1.5;      // kick saturation
    double tone = 185.0;     // snare body pitch, Hz
    double body = 0.45;      // snare body against noise, 0..1
    double color = 2500.0;   // snare and clap noise band centre, Hz
    double hp = 7000.0;      // hat high-pass, Hz
    double metal = 0.5;      // hat metallic partials against noise, 0..1
    // Envelopes (synth, fm; decay also drums and pluck release).
    double attack = 0.005;
    double decay = 0.2;
    double sustain = 0.7;
    double release = 0.1;
    // Synth oscillators and filter.
    double width = 0.5;      // pulse width
    double voices = 1;       // unison oscillators (supersaw)
    double detune = 0.0;     // unison spread, cents
    double spread = 0.0;     // unison stereo spread, 0..1
    double sub = 0.0;        // sub-octave square mix
    double cutoff = 20000.0; // low-pass, Hz
    double resonance = 0.0;  // 0..0.98
    double envmod = 0.0;     // cut-off added at the filter envelope's peak, Hz
    double fdecay = 0.2;     // filter envelope decay, s
    double keytrack = 0.0;   // 0..1: cut-off follows the note
    double vibrato = 0.0;    // depth, cents
    double vibrate = 5.0;    // Hz
    double vibdelay = 0.3;   // s before vibrato fades in
    // Plucked string.
    double bright = 0.6;     // excitation brightness
    double damp = 0.3;       // loop damping
    // FM.
    double ratio = 2.0;      // modulator to carrier frequency
    double index = 1.5;      // modulation index at the note's start
    double idecay = 0.5;     // index decay time, s
};

struct Instrument {
    std::string name;
    Patch patch;
};

// One step of a pattern track.
struct Step {
    enum class Kind : uint8_t { rest, hold, hit };
    Kind kind = Kind::rest;
    float velocity = 0.0f;
    std::vector<int> notes;  // MIDI notes; empty for a drum hit
};

struct Track {
    int instrument = 0;
    std::vector<Step> steps;
};

struct Pattern {
    std::string name;
    int bars = 1;
    int grid = 4;         // steps per beat
    double swing = 0.0;   // delay of every second step, in steps (0..0.5)
    std::vector<Track> tracks;
    int steps() const;    // bars * meter * grid, set by the parser's meter
    int meter = 4;
};

// "play A B bars 3-4": patterns looped over section bars [first, last].
struct Play {
    int pattern = 0;
    int first_bar = 0;  // section-relative, 0-based, inclusive
    int last_bar = 0;
};

// A parameter ramp over section bars [first, last]: from at the start of the
// first bar to to at the end of the last; the value then holds.
struct Ramp {
    enum class Target : uint8_t { level, cutoff, master };
    Target target = Target::level;
    int instrument = -1;  // -1 for master
    double from = 1.0;
    double to = 1.0;
    int first_bar = 0;
    int last_bar = 0;
};

struct Section {
    std::string name;
    int bars = 1;
    int start_bar = 0;  // from the start of the song
    std::vector<Play> plays;
    std::vector<Ramp> ramps;
};

struct ReverbSettings {
    double size = 0.8;   // room size, 0..1
    double damp = 0.4;   // high damping, 0..1
    double width = 1.0;  // stereo width, 0..1
};

struct DelaySettings {
    double beats = 0.75;     // delay time in beats
    double feedback = 0.35;  // 0..0.95
    double tone = 3000.0;    // low-pass in the loop, Hz
};

// "chord gAm A2+E3+A3+C4+E4": a named voicing that pattern steps may use.
struct NamedChord {
    std::string name;
    std::vector<int> notes;
};

struct Score {
    double tempo = 120.0;  // beats per minute
    int meter = 4;         // beats per bar
    int grid = 4;          // default steps per beat of a pattern
    double master_gain = 0.8;
    double ceiling_db = -1.0;  // limiter ceiling, dBFS
    double tail = 0.0;         // seconds of silence-and-ring after the last bar
    uint32_t seed = 1;
    ReverbSettings reverb;
    DelaySettings delay;
    std::vector<NamedChord> chords;
    std::vector<Instrument> instruments;
    std::vector<Pattern> patterns;
    std::vector<Section> sections;
    int total_bars = 0;

    double seconds_per_beat() const { return 60.0 / tempo; }
    double seconds_per_bar() const { return seconds_per_beat() * meter; }
    double length_seconds() const { return total_bars * seconds_per_bar() + tail; }
};

struct ScoreResult {
    Score score;
    std::string error;  // "line N: ..." when parsing failed
    bool ok() const { return error.empty(); }
};

// Sizes the parser refuses beyond, so no score can ask for unbounded work.
constexpr int max_song_bars = 2000;
constexpr double max_song_seconds = 1200.0;
constexpr int max_pattern_steps = 4096;
constexpr int max_chord_notes = 12;
constexpr std::size_t max_instruments = 64;
constexpr std::size_t max_patterns = 1024;

ScoreResult parse_score(std::string_view text);

// A patch with every parameter at the kind's default.
Patch default_patch(InstrumentKind kind);

// Sets one parameter by its score name ("decay", "cutoff"); false with a
// message when the kind has no such parameter or the value is out of range.
bool set_patch_param(Patch& patch, std::string_view key, std::string_view value, std::string& error);

// Index of the instrument, pattern or section with that name, or -1.
int find_instrument(const Score& score, std::string_view name);
int find_pattern(const Score& score, std::string_view name);
int find_section(const Score& score, std::string_view name);

}  // namespace audio

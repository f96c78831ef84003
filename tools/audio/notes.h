// Pitch names as the score and the chiptune source write them: scientific
// note names ("A4" is 440 Hz, "C4" middle C, MIDI numbering) and chord
// symbols with a root octave ("Am7@3": A minor seventh on A3).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

// "C4" -> 60, "C#4"/"Db4" -> 61, "A4" -> 69. Octaves 0 to 9. nullopt when
// the text is not exactly a note name.
std::optional<int> note_from_name(std::string_view text);

// "Am7@3" -> {57, 60, 64, 67}: the chord's notes in root position from the
// root at the given octave. Qualities: "" (major), m, 5, 6, m6, 7, maj7, m7,
// 9, maj9, m9, add9, madd9, sus2, sus4, 7sus4, dim, aug.
std::optional<std::vector<int>> chord_from_symbol(std::string_view text);

// One score token's pitches: note names and chord symbols joined by '+'
// ("A2+Am@3"). nullopt when any piece is neither.
std::optional<std::vector<int>> pitches_from_token(std::string_view text);

// Equal temperament, A4 = 440 Hz; fractional notes for glides and vibrato.
double note_hz(double midi_note);

// "C4", "F#2": the name of a MIDI note, sharps for black keys.
std::string note_name(int midi_note);

}  // namespace audio

/*
 * Translates between pitch text and MIDI note numbers. pitches_from_token splits a token at '+'
 * and tries each piece as a note, then as a chord; both readings share pitch_class for the letter
 * and accidental and parse_octave for the single digit. Text that does not match in full gives
 * nullopt.
 */
#include "audio/notes.h"

#include <cmath>
#include <string>

namespace audio {

namespace {

// Semitones above C of the natural note letters.
std::optional<int> letter_semitone(char c) {
    // Only capitals match, which leaves a lower-case b free to mean flat.
    switch (c) {
        case 'C': return 0;
        case 'D': return 2;
        case 'E': return 4;
        case 'F': return 5;
        case 'G': return 7;
        case 'A': return 9;
        case 'B': return 11;
        default: return std::nullopt;
    }
}

// Reads a letter and an optional accidental from the front of text; returns
// the pitch class offset and the number of characters used.
std::optional<std::pair<int, std::size_t>> pitch_class(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto base = letter_semitone(text[0]);
    if (!base) return std::nullopt;
    // May leave the range 0 to 11 on purpose, since the octave belongs to the letter: Cb4 is 60 -
    // 1 = 59 and B#4 is 60 + 12 = 72.
    int pc = *base;
    std::size_t used = 1;
    if (text.size() > 1 && text[1] == '#') {
        ++pc;
        ++used;
    } else if (text.size() > 1 && text[1] == 'b') {
        --pc;
        ++used;
    }
    return std::pair{pc, used};
}

// A suffix between root and '@', with its notes in semitones above the root.
struct ChordQuality {
    std::string_view name;
    std::vector<int> intervals;
};

const std::vector<ChordQuality>& chord_qualities() {
    static const std::vector<ChordQuality> table = {
        {"", {0, 4, 7}},          {"m", {0, 3, 7}},          {"5", {0, 7, 12}},
        {"6", {0, 4, 7, 9}},      {"m6", {0, 3, 7, 9}},      {"7", {0, 4, 7, 10}},
        {"maj7", {0, 4, 7, 11}},  {"m7", {0, 3, 7, 10}},     {"9", {0, 4, 7, 10, 14}},
        {"maj9", {0, 4, 7, 11, 14}}, {"m9", {0, 3, 7, 10, 14}}, {"add9", {0, 4, 7, 14}},
        {"madd9", {0, 3, 7, 14}}, {"sus2", {0, 2, 7}},       {"sus4", {0, 5, 7}},
        {"7sus4", {0, 5, 7, 10}}, {"dim", {0, 3, 6}},        {"aug", {0, 4, 8}},
    };
    return table;
}

std::optional<int> parse_octave(std::string_view digits) {
    if (digits.size() != 1 || digits[0] < '0' || digits[0] > '9') return std::nullopt;
    return digits[0] - '0';
}

}  // namespace

std::optional<int> note_from_name(std::string_view text) {
    auto pc = pitch_class(text);
    if (!pc) return std::nullopt;
    // Everything after the accidental must be the octave digit, so trailing text makes this fail.
    auto octave = parse_octave(text.substr(pc->second));
    if (!octave) return std::nullopt;
    return (*octave + 1) * 12 + pc->first;
}

std::optional<std::vector<int>> chord_from_symbol(std::string_view text) {
    std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto octave = parse_octave(text.substr(at + 1));
    std::string_view head = text.substr(0, at);
    auto pc = pitch_class(head);
    if (!octave || !pc) return std::nullopt;
    std::string_view quality = head.substr(pc->second);
    for (const ChordQuality& q : chord_qualities()) {
        if (q.name != quality) continue;
        // F#m@2 gives root (2 + 1) * 12 + 6 = 42 and notes 42, 45, 49.
        int root = (*octave + 1) * 12 + pc->first;
        std::vector<int> notes;
        for (int i : q.intervals) notes.push_back(root + i);
        return notes;
    }
    return std::nullopt;
}

std::optional<std::vector<int>> pitches_from_token(std::string_view text) {
    std::vector<int> notes;
    while (true) {
        std::size_t plus = text.find('+');
        // Without a '+' the length is npos and the piece is the rest of the text. A2+Am@3 gives
        // 45, 57, 60, 64, while an empty piece, as in "A2+", makes the whole token fail.
        std::string_view piece = text.substr(0, plus);
        if (auto n = note_from_name(piece)) {
            notes.push_back(*n);
        } else if (auto c = chord_from_symbol(piece)) {
            notes.insert(notes.end(), c->begin(), c->end());
        } else {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    return notes;
}

// Twelve semitones double the frequency, so note 81 is 880 Hz.
double note_hz(double midi_note) { return 440.0 * std::pow(2.0, (midi_note - 69.0) / 12.0); }

std::string note_name(int midi_note) {
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The second modulo keeps negative notes in 0 to 11, as -1 % 12 is -1 in C++. Taking pc off
    // first then makes the division by 12 exact.
    int pc = ((midi_note % 12) + 12) % 12;
    int octave = (midi_note - pc) / 12 - 1;
    return std::string(names[pc]) + std::to_string(octave);
}

}  // namespace audio

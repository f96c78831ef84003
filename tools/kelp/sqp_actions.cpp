// kelp sqp actions: every timeline action with its parameters, from the
// declarations the engine itself runs on. The Markdown form is
// docs/actions.md; a test keeps that file equal to what this prints, so the
// reference cannot drift from the engine.

#include "sqp_actions.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "kelp.h"
#include "render/render.h"
#include "script/actions.h"
#include "sprites/sprites.h"

namespace {

std::string number_text(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool is_text(const ActionParam& p) {
    return p.read == ActionValueKind::text || p.read == ActionValueKind::text_list;
}

std::string default_text(const ActionParam& p) {
    if (is_text(p)) return "empty";
    std::string out = number_text(p.fallback);
    for (const ActionChoice& c : p.choices)
        if (static_cast<float>(c.value) == p.fallback) out += " (" + std::string(c.word) + ")";
    return out;
}

std::string_view outside_word(OutOfRange o) { return o == OutOfRange::ignored ? "ignored" : "clamped"; }

std::string range_text(const ActionParam& p) {
    if (!p.range) return "";
    const ActionRange& r = *p.range;
    std::string out = number_text(r.min) + " to " + number_text(r.max) + ", ";
    if (r.below == r.above) return out + "outside " + std::string(outside_word(r.below));
    return out + "below " + std::string(outside_word(r.below)) + ", above " + std::string(outside_word(r.above));
}

// The meaning column: the kind, and for a name how it finds its records.
std::string meaning_text(const ActionParam& p) {
    std::string out(action_param_kind_word(p.kind));
    if (p.match != ActionMatch::none) out += " (" + std::string(action_match_words(p.match)) + ")";
    return out;
}

// A choice's number is shown only where the timeline writes numbers.
std::string choice_value(const ActionParam& p, const ActionChoice& c) {
    return is_text(p) ? "" : std::to_string(c.value);
}

// ---- Plain text ------------------------------------------------------------------

void print_choices_text(std::string& out, const ActionParam& p, std::span<const ActionChoice> choices,
                        const std::string& indent) {
    for (const ActionChoice& c : choices) {
        const std::string value = choice_value(p, c);
        out += indent + (value.empty() ? "" : value + " ") + std::string(c.word) + ": " + std::string(c.help) + "\n";
        // The words of the parameter this word gives a meaning to ("GL"
        // "STATE": the VALUEs of a NAME) are numbers.
        for (const ActionChoice& v : c.values)
            out += indent + "    " + std::to_string(v.value) + " " + std::string(v.word) + ": " + std::string(v.help) +
                   "\n";
    }
}

std::string plain_text() {
    std::string out;
    for (std::size_t cls = 0; cls < action_class_count; ++cls) {
        const std::string class_word(action_class_words[cls]);
        for (const ActionRow& row : actions_of(static_cast<ActionClass>(cls))) {
            out += class_word + " " + std::string(row.action) + ": " + std::string(row.help) + "\n";
            for (std::size_t i = 0; i < row.params.size(); ++i) {
                const ActionParam& p = row.params[i];
                out += "  " + std::to_string(i) + " " + std::string(p.name) + "  " +
                       std::string(action_value_kind_word(p.read)) + ", " + meaning_text(p) + ", default " +
                       default_text(p);
                const std::string range = range_text(p);
                if (!range.empty()) out += ", range " + range;
                out += "\n      " + std::string(p.help) + "\n";
                print_choices_text(out, p, p.choices, "      ");
            }
            out += "\n";
        }
    }
    return out;
}

// ---- Markdown --------------------------------------------------------------------

// Table cells: a "|" would end the cell.
std::string cell(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

void markdown_choices(std::string& out, const ActionParam& p) {
    if (p.choices.empty()) return;
    out += "\nWords of `" + std::string(p.name) + "`:\n\n";
    out += is_text(p) ? "| Word | Meaning |\n|---|---|\n" : "| Value | Word | Meaning |\n|---|---|---|\n";
    for (const ActionChoice& c : p.choices) {
        out += is_text(p) ? "| `" + std::string(c.word) + "` | " + cell(c.help) + " |\n"
                          : "| " + std::to_string(c.value) + " | `" + std::string(c.word) + "` | " + cell(c.help) +
                                " |\n";
    }
    for (const ActionChoice& c : p.choices) {
        if (c.values.empty()) continue;
        out += "\nValues with `" + std::string(p.name) + "` `" + std::string(c.word) + "`:\n\n";
        out += "| Value | Word | Meaning |\n|---|---|---|\n";
        for (const ActionChoice& v : c.values)
            out += "| " + std::to_string(v.value) + " | `" + std::string(v.word) + "` | " + cell(v.help) + " |\n";
    }
}

std::string markdown() {
    std::string out =
        "# Timeline actions\n"
        "\n"
        "<!-- Generated by `kelp sqp actions --markdown` from the engine's action declarations; do not edit.\n"
        "     A test fails when this file differs from what kelp prints. -->\n"
        "\n"
        "Every action of the timeline's four command classes, with every parameter it reads, in the order of\n"
        "its declaration (`#`, counted from 0). How events, layers and the local time T work is in\n"
        "[timeline.md](timeline.md) and [gl_actions.md](gl_actions.md).\n"
        "\n"
        "- **Read as**: `real` is the parameter's value at T, `integer` its rounding (halves to the even one),\n"
        "  `flag` whether it differs from 0, `text` the parameter's text (the last one when given twice),\n"
        "  `text list` every text of that name in order.\n"
        "- **Meaning**: a number, the name of records of a sort (and how the name finds them), free text,\n"
        "  or a word of a list. A word list of a number parameter gives names to the numbers the timeline\n"
        "  writes; other numbers do what the parameter's help says.\n"
        "- **Default**: what a parameter the command does not carry reads as.\n"
        "- **Range**: given only where the action defines one; a value outside it is either ignored (that\n"
        "  part of the action changes nothing) or clamped to the nearer end.\n";
    for (std::size_t cls = 0; cls < action_class_count; ++cls) {
        const std::string class_word(action_class_words[cls]);
        out += "\n## " + class_word + "\n";
        for (const ActionRow& row : actions_of(static_cast<ActionClass>(cls))) {
            out += "\n### " + class_word + " " + std::string(row.action) + "\n\n";
            out += cell(row.help) + ".\n\n";
            out += "| # | Parameter | Read as | Meaning | Default | Range | Help |\n";
            out += "|---|---|---|---|---|---|---|\n";
            for (std::size_t i = 0; i < row.params.size(); ++i) {
                const ActionParam& p = row.params[i];
                out += "| " + std::to_string(i) + " | `" + std::string(p.name) + "` | " +
                       std::string(action_value_kind_word(p.read)) + " | " + cell(meaning_text(p)) + " | " +
                       cell(default_text(p)) + " | " + cell(range_text(p)) + " | " + cell(p.help) + " |\n";
            }
            for (const ActionParam& p : row.params) markdown_choices(out, p);
        }
    }
    return out;
}

}  // namespace

int kelp::sqp_actions(const std::vector<std::string>& args) {
    const bool as_markdown = args.size() == 1 && args[0] == "--markdown";
    if (!args.empty() && !as_markdown) return kelp::fail("usage: kelp sqp actions [--markdown]");
    // The program's own wiring: every class gets the rows it runs on.
    sprites_register();
    render_register();
    const std::string text = as_markdown ? markdown() : plain_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

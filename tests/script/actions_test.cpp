// The actions' declarations as the program registers them: every row and
// parameter is described well enough for the tools that print and check
// them, the lookups find what the interpreter finds, and a parameter the
// command leaves out reads as its declared fallback.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "registered_actions.h"
#include "script/script_local.h"
#include "timeline_builders.h"

using namespace scriptbuild;

namespace {

// Accepts only capital ASCII letters and digits, so "NAME2" passes while "fur" or a word with a
// space or underscore fails. The empty word is turned away first, because the loop alone would
// accept it.
bool upper_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Only '\n' counts as a line break here, and an empty text fails as well.
bool one_line(std::string_view s) { return !s.empty() && s.find('\n') == std::string_view::npos; }

bool text_read(ActionValueKind k) { return k == ActionValueKind::text || k == ActionValueKind::text_list; }

// A name of records is read as text; a number never is.
bool kind_fits_read(const ActionParam& p) {
    // A word parameter may be read either way, since its choices carry both a word and a number.
    // The default branch takes plain text and every kind that names records, so a kind added to
    // the enum must be read as text until it gets a case of its own.
    switch (p.kind) {
    case ActionParamKind::number: return !text_read(p.read);
    case ActionParamKind::word: return true;
    default: return text_read(p.read);
    }
}

}  // namespace

TEST(ActionDeclarations, EveryRowAndParameterIsDescribed) {
    testsupport::register_actions();
    for (std::size_t cls = 0; cls < action_class_count; ++cls) {
        const std::span<const ActionRow> rows = actions_of(static_cast<ActionClass>(cls));
        EXPECT_FALSE(rows.empty()) << action_class_words[cls];
        // Started afresh for each class: the same action word may appear in two classes, but not
        // twice in one.
        std::set<std::string_view> actions;
        for (const ActionRow& row : rows) {
            const std::string where = std::string(action_class_words[cls]) + " " + std::string(row.action);
            EXPECT_TRUE(actions.insert(row.action).second) << where << ": the action is declared twice";
            EXPECT_TRUE(upper_word(row.action)) << where;
            EXPECT_TRUE(one_line(row.help)) << where;
            EXPECT_NE(row.run, nullptr) << where;
            // Parameter names need to be unique only within their own action.
            std::set<std::string_view> names;
            for (const ActionParam& p : row.params) {
                const std::string at = where + " " + std::string(p.name);
                // A second declaration of a name would never receive a value.
                EXPECT_TRUE(names.insert(p.name).second) << at << ": declared twice";
                EXPECT_TRUE(upper_word(p.name)) << at;
                EXPECT_TRUE(one_line(p.help)) << at;
                EXPECT_TRUE(kind_fits_read(p)) << at;
                // Comparing the two conditions checks both directions: a word parameter without
                // choices fails, and so does a number that lists some.
                EXPECT_EQ(p.kind == ActionParamKind::word, !p.choices.empty()) << at;
                EXPECT_EQ(p.match != ActionMatch::none,
                          p.kind != ActionParamKind::number && p.kind != ActionParamKind::text &&
                              p.kind != ActionParamKind::word)
                    << at << ": a name says how it finds its records, nothing else does";
                // Text has no numeric fallback or limits, so the fallback must stay at 0 and the
                // range unset.
                if (text_read(p.read)) {
                    EXPECT_EQ(p.fallback, 0.0f) << at;
                    EXPECT_FALSE(p.range.has_value()) << at;
                }
                if (p.range) {
                    // Equal ends are allowed, which leaves a range of a single value.
                    EXPECT_LE(p.range->min, p.range->max) << at;
                    // A listed word is a value the action acts on.
                    for (const ActionChoice& c : p.choices) {
                        EXPECT_GE(static_cast<float>(c.value), p.range->min) << at << " " << c.word;
                        EXPECT_LE(static_cast<float>(c.value), p.range->max) << at << " " << c.word;
                    }
                }
                std::set<std::string_view> words;
                std::set<int32_t> values;
                for (const ActionChoice& c : p.choices) {
                    EXPECT_TRUE(upper_word(c.word)) << at << " " << c.word;
                    EXPECT_TRUE(one_line(c.help)) << at << " " << c.word;
                    EXPECT_TRUE(words.insert(c.word).second) << at << " " << c.word;
                    // A handler that reads a number could not tell two words with the same value
                    // apart. Words read as text may share one.
                    if (!text_read(p.read)) {
                        EXPECT_TRUE(values.insert(c.value).second) << at << " " << c.word;
                    }
                    for (const ActionChoice& v : c.values) EXPECT_TRUE(one_line(v.help)) << at << " " << v.word;
                }
            }
        }
    }
}

TEST(ActionDeclarations, LookupsFindRowsAndParametersByExactWords) {
    testsupport::register_actions();
    const ActionRow* fur = action_row(ActionClass::scene3d, "FUR");
    ASSERT_NE(fur, nullptr);
    // Compares addresses, not contents: both lookups must return the same registered row.
    EXPECT_EQ(fur, command_row("SCENE3D", "FUR"));
    EXPECT_EQ(action_row(ActionClass::scene3d, "fur"), nullptr);
    EXPECT_EQ(action_row(ActionClass::sprite, "FUR"), nullptr);

    const ActionParam* laxity = action_param(*fur, "LAXITY");
    ASSERT_NE(laxity, nullptr);
    // The pointer difference is the zero-based position, so 8 is the ninth. It holds only while
    // the lookup returns a pointer into the row's own array, and a parameter inserted before
    // LAXITY would shift it.
    EXPECT_EQ(laxity - fur->params.data(), 8) << "the ninth parameter, as timelines have always had it";
    EXPECT_EQ(action_param(*fur, "laxity"), nullptr);
    EXPECT_EQ(action_param(*fur, "LAX"), nullptr);

    // The facts the tools build on, one of each sort.
    const ActionParam* layers = action_param(*fur, "LAYERS");
    ASSERT_NE(layers, nullptr);
    ASSERT_TRUE(layers->range.has_value());
    EXPECT_EQ(layers->range->max, 50.0f);
    // The two ends are declared separately: a value above 50 is clamped, one below the minimum is
    // ignored.
    EXPECT_EQ(layers->range->above, OutOfRange::clamped);
    EXPECT_EQ(layers->range->below, OutOfRange::ignored);
    const ActionParam* cname = action_param(*command_row("SCENE3D", "CAM"), "CNAME");
    ASSERT_NE(cname, nullptr);
    EXPECT_EQ(cname->kind, ActionParamKind::camera);
    EXPECT_EQ(cname->match, ActionMatch::upper_exact);
    const ActionParam* name2 = action_param(*command_row("MOVELIST", "RENDER"), "NAME2");
    ASSERT_NE(name2, nullptr);
    EXPECT_EQ(name2->match, ActionMatch::exact);
    const ActionParam* blend = action_param(*command_row("SCENE3D", "PARSYS"), "BLENDFUNC");
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->choices.size(), 5u);
}

// Each loop runs from 0 to the enumerator named as its end, so an enumerator added after that one
// is not visited until the bound is moved.
TEST(ActionDeclarations, EveryKindAndMatchHasAWord) {
    for (int k = 0; k <= static_cast<int>(ActionParamKind::word); ++k)
        EXPECT_NE(action_param_kind_word(static_cast<ActionParamKind>(k)), "?") << k;
    for (int m = 0; m <= static_cast<int>(ActionMatch::upper_exact); ++m)
        EXPECT_NE(action_match_words(static_cast<ActionMatch>(m)), "?") << m;
    for (int r = 0; r <= static_cast<int>(ActionValueKind::text_list); ++r)
        EXPECT_NE(action_value_kind_word(static_cast<ActionValueKind>(r)), "?") << r;
}

// ---- The fallback reaches the handler ----------------------------------------------

namespace {

// The fallback of GIVEN differs from the 7 the command carries, so reading the wrong one shows.
// ABSENT is read as an integer from a fallback halfway between 2 and 3, which brings the rounding
// into the test.
constexpr ActionParam fallback_params[] = {
    ActionParam{"GIVEN", ActionValueKind::real, ActionParamKind::number, "carried by the command", ActionMatch::none,
                -3.0f},
    ActionParam{"ABSENT", ActionValueKind::integer, ActionParamKind::number, "left out by the command",
                ActionMatch::none, 2.5f},
};
// Being constexpr, both handles are looked up by name at compile time, and the handler uses them
// without a search.
constexpr RealArg given_arg = real_arg(fallback_params, "GIVEN");
constexpr IntegerArg absent_arg = integer_arg(fallback_params, "ABSENT");

// The zeros match neither expected result, 7 and 2, so a handler that never ran fails the test.
struct FallbackSeen {
    float given = 0.0f;
    int32_t absent = 0;
};
// The handler is a plain function that receives only the call, so it hands its readings to the
// test through this variable.
FallbackSeen fallback_seen;
void fallback_action(ActionCall& call) { fallback_seen = {call.real(given_arg), call.integer(absent_arg)}; }
constexpr ActionRow fallback_row[] = {{"FALLBACK", fallback_params, fallback_action, "a test row"}};

}  // namespace

TEST(ActionDeclarations, AParameterTheCommandLeavesOutReadsAsItsFallback) {
    // The class's rows are kept here and registered again after the run, so later tests in the
    // same process do not meet the test row. Nothing in between may leave the test early, as a
    // failed ASSERT would, or the test row would stay registered.
    const std::span<const ActionRow> before = actions_of(ActionClass::movelist);
    actions_register(ActionClass::movelist, fallback_row);
    fallback_seen = {};
    // Only GIVEN is passed, so ABSENT has to come from its declaration.
    TimelineCommand c = command("MOVELIST", "FALLBACK", {constant_param("GIVEN", 7.0f)});
    TimelinePass pass;
    pass.top_level = false;
    TimelineEvent e = event(0, 10, 0, {});
    command_run(pass, e, c);
    actions_register(ActionClass::movelist, before);
    EXPECT_EQ(fallback_seen.given, 7.0f);
    // Rounding halves upward would give 3 here.
    EXPECT_EQ(fallback_seen.absent, 2) << "rnd(2.5) rounds to the even neighbour";
}

// The sectioned text reader of the scene scripts. Fixtures end their lines
// with CR LF, as the scripts do.
#include "data/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds script text held in memory to the reader and checks it from the bottom up: cleaning one
// line, finding the next line that matters, splitting it into key and values, and at last the loop
// a loader would run over a whole script. Reading moves the buffer's pos towards its end, and the
// loops here stop on that. Each buffer is closed by the test or helper that made it.
FileBuffer buffer_of(const std::string& text) {
    FileBuffer buf;
    file_load_bytes(buf, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return buf;
}

class TextReaderTest : public ::testing::Test {
protected:
    void TearDown() override { data_reset(); }
};

TEST_F(TextReaderTest, CleanLineRules) {
    struct Case {
        const char* what;
        std::string line;
        std::string clean;
    };
    const Case cases[] = {
        {"upper case, spaces trimmed", "   key = Value  ", "KEY = VALUE"},
        {"comment line", "  // a comment", ""},
        {"comment marker alone", "//", ""},
        {"end-of-line comment", "a=b // note", "A=B"},
        {"comment inside a value", "file = http://x", "FILE = HTTP:"},
        {"single slash stays", "a = b/c", "A = B/C"},
        {"tab is no white space", "\tkey = v\t", "\tKEY = V\t"},
        {"only letters a-z change", "\xE4t\xFC = 1", "\xE4T\xFC = 1"},
        {"spaces only", "     ", ""},
        {"lone LF stays in the line", "a\nb", "A\nB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileBuffer buf = buffer_of(c.line + "\r\n");
        EXPECT_EQ(text_read_clean_line(buf), c.clean);
        file_close(buf);
    }
}

struct Item {
    std::string line;
    int32_t is_section;
    bool operator==(const Item&) const = default;
};

std::vector<Item> all_lines(const std::string& text) {
    FileBuffer buf = buffer_of(text);
    std::vector<Item> items;
    // The limit ends the loop even if the reader should stop moving forward, so such a failure
    // shows as a wrong list and not as a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        Item item;
        text_next_line(buf, item.line, item.is_section);
        items.push_back(item);
        // Tested after the push, so the line delivered on reaching the end is kept, even an empty
        // one.
        if (buf.pos >= buf.end) break;
    }
    file_close(buf);
    return items;
}

TEST_F(TextReaderTest, NextLineSkipsEmptyAndCommentLinesAndFindsSections) {
    const std::string script =
        "// materials of the kaktus scene\r\n"
        "\r\n"
        "[Materials]\r\n"
        "   \r\n"
        "  wood = tex\\wood.tex, 1   // the floor\r\n"
        "[ big scene ]\r\n"
        "[]\r\n"
        "[x]\r\n"
        "[unclosed\r\n"
        "last = 1";
    // A section needs a closing bracket and something between the two: [] and [unclosed come back
    // as plain lines. Spaces inside the brackets are kept. The last line counts although no CR LF
    // ends it.
    const std::vector<Item> expected = {
        {"MATERIALS", 1},
        {"WOOD = TEX\\WOOD.TEX, 1", 0},
        {" BIG SCENE ", 1},
        {"[]", 0},
        {"X", 1},
        {"[UNCLOSED", 0},
        {"LAST = 1", 0},
    };
    EXPECT_EQ(all_lines(script), expected);
}

TEST_F(TextReaderTest, NextLineAtTheEndGivesAnEmptyLine) {
    const std::vector<Item> expected = {{"A", 0}, {"", 0}};
    // Trailing blank and comment lines clean to nothing: the last call
    // reaches the end of the file and delivers the empty line.
    EXPECT_EQ(all_lines("a\r\n\r\n// end\r\n"), expected);
    FileBuffer empty = buffer_of("");
    // Both outputs start with wrong values, so the checks show that they are overwritten at the
    // end of the file too.
    ShortStr line = "stale";
    int32_t is_section = 1;
    text_next_line(empty, line, is_section);
    EXPECT_EQ(line, "");
    EXPECT_EQ(is_section, 0);
    file_close(empty);
}

TEST_F(TextReaderTest, SplitKeyValues) {
    struct Case {
        const char* what;
        std::string line;
        std::string key;
        std::vector<std::string> values;
    };
    // Nothing at all after the equals sign gives no values, but a single space gives one empty
    // value. Each comma adds a value, so a trailing one leaves an empty value at the end.
    const Case cases[] = {
        {"key and values trimmed", "KEY = A , B,C ", "KEY", {"A", "B", "C"}},
        {"no equals sign", "JUST A LINE", "JUST A LINE", {}},
        {"nothing after equals", "KEY =", "KEY", {}},
        {"one space after equals", "KEY= ", "KEY", {""}},
        {"two commas in a row", "K = A,,B", "K", {"A", "", "B"}},
        {"comma at the end", "K = A,", "K", {"A", ""}},
        {"split at the first equals", "K = A=B, C", "K", {"A=B", "C"}},
        {"key keeps leading text", " \tK = 1", " \tK", {"1"}},
        {"empty key", "= 5", "", {"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextValues values;
        // A marker in each slot shows below that the split writes only the first count of them.
        values.fill("untouched");
        ShortStr key = "stale";
        const int32_t count = text_split_key_values(c.line, key, values);
        EXPECT_EQ(key, c.key);
        ASSERT_EQ(count, static_cast<int32_t>(c.values.size()));
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(values[i], c.values[i]);
        for (std::size_t i = c.values.size(); i < values.size(); ++i) EXPECT_EQ(values[i], "untouched");
    }
}

TEST_F(TextReaderTest, SplitNeverWritesPastTheCallersCapacity) {
    std::string line = "K = ";
    // Thirty values, each the text of its own index, with no comma after the last. Finding "21" in
    // the last slot shows that the first 22 were kept and the rest dropped.
    for (int i = 0; i < 30; ++i) line += std::to_string(i) + (i < 29 ? "," : "");
    TextValues values;
    ShortStr key;
    EXPECT_EQ(text_split_key_values(line, key, values), 22);
    EXPECT_EQ(values[0], "0");
    EXPECT_EQ(values[21], "21");

    // A smaller array is respected the same way.
    std::array<ShortStr, 3> few;
    EXPECT_EQ(text_split_key_values("K = A,B,C,D,E", key, few), 3);
    EXPECT_EQ(few[2], "C");
    // No room at all is allowed: the count is 0.
    EXPECT_EQ(text_split_key_values("K = A,B", key, std::span<ShortStr>()), 0);
}

TEST_F(TextReaderTest, AWholeScriptThroughTheLoaderLoop) {
    const std::string script =
        "[SPRITES]\r\n"
        "sprite = logo, pics\\logo.png , 256\r\n"
        "// [COMMENTED]\r\n"
        "[SCENE]\r\n"
        "  fog=0.5,0.5 ,0.6\r\n"
        "camera\r\n";
    FileBuffer buf = buffer_of(script);
    std::vector<std::string> seen;
    std::string section;
    while (buf.pos < buf.end) {
        ShortStr line;
        int32_t is_section = 0;
        text_next_line(buf, line, is_section);
        if (is_section) {
            section = line;
            continue;
        }
        // Blank or comment lines at the end of a script come back as one empty line, which is not
        // an item.
        if (line.empty()) continue;
        TextValues values;
        ShortStr key;
        int32_t count = text_split_key_values(line, key, values);
        std::string item = section + ":" + key;
        // The bar goes before each value, so a key without values, such as CAMERA, ends bare,
        // while an empty value would still show as a bar.
        for (int32_t i = 0; i < count; ++i) item += "|" + values[i];
        seen.push_back(item);
    }
    file_close(buf);
    const std::vector<std::string> expected = {
        "SPRITES:SPRITE|LOGO|PICS\\LOGO.PNG|256",
        "SCENE:FOG|0.5|0.5|0.6",
        "SCENE:CAMERA",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace

/*
 * Checks the TOML text the writer produces, character for character. The free functions that
 * render one string and one key are tried on their own first, then a writer is filled by calls in
 * document order. finish() is called on an rvalue, so it uses the writer up, and gives either the
 * whole text or a failure. Text that cannot be written is looked for only in that final result,
 * not at the call that passed it in.
 */
#include "wmx_common/config/toml_writer.hpp"

#include <gtest/gtest.h>

namespace {

using wmx_common::config::TomlArray;
using wmx_common::config::TomlValue;
using wmx_common::config::TomlWriter;

TEST(TomlWriter, StringForms) {
    struct Case {
        std::string text;
        std::string written;
    };
    // The single-quoted form carries backslashes and double quotes unchanged. A single quote or a
    // control character other than tab forces double quotes with escapes. A tab stays raw in the
    // first form but becomes \t in the second.
    const std::vector<Case> cases = {
        {"", "''"},
        {"plain text", "'plain text'"},
        {"back\\slash \"quoted\"", "'back\\slash \"quoted\"'"},
        {"tab\there", "'tab\there'"},
        {"it's", "\"it's\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {"all \" \\ \b \t \n \f \r", "\"all \\\" \\\\ \\b \\t \\n \\f \\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"esc\x1b del\x7f", "\"esc\\u001B del\\u007F\""},
        {"ünïcödé ✓", "'ünïcödé ✓'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wmx_common::config::toml_string(c.text), c.written) << c.text;
    }
}

TEST(TomlWriter, KeyForms) {
    EXPECT_EQ(wmx_common::config::toml_key("key_confirmed"), "key_confirmed");
    EXPECT_EQ(wmx_common::config::toml_key("a-B_9"), "a-B_9");
    // An empty key needs double quotes, unlike an empty value, which is written ''.
    EXPECT_EQ(wmx_common::config::toml_key(""), "\"\"");
    EXPECT_EQ(wmx_common::config::toml_key("with space"), "\"with space\"");
    EXPECT_EQ(wmx_common::config::toml_key("dot.ted"), "\"dot.ted\"");
    EXPECT_EQ(wmx_common::config::toml_key("it's"), "\"it's\"");
}

TEST(TomlWriter, Layout) {
    TomlWriter w;
    w.string("name", "x");
    w.integer("count", -3);
    w.boolean("on", true);
    w.array("none", TomlArray{});
    w.array("one", TomlArray{TomlValue{std::int64_t{1}}});
    w.array("many", TomlArray{TomlValue{std::string("a")}, TomlValue{std::string("b")}});
    w.array("nested", TomlArray{TomlValue::of_bytes({1, 2, 255}), TomlValue::of_bytes({})});
    // Entries after this call belong to the table, so top-level ones have to come first.
    w.section("table");
    w.boolean("flag", false);
    w.section("empty");
    auto text = std::move(w).finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "name = 'x'\n"
              "count = -3\n"
              "on = true\n"
              "none = []\n"
              "one = [1]\n"
              "many = [\n"
              "    'a',\n"
              "    'b',\n"
              "]\n"
              "nested = [\n"
              "    [1, 2, 255],\n"
              "    [],\n"
              "]\n"
              "\n"
              "[table]\n"
              "flag = false\n"
              "\n"
              "[empty]\n");
}

TEST(TomlWriter, SectionAtTheStartHasNoEmptyLineBefore) {
    TomlWriter w;
    w.section("only");
    EXPECT_EQ(*std::move(w).finish(), "[only]\n");
}

TEST(TomlWriter, TextThatIsNotUtf8CannotBeWritten) {
    TomlWriter bad_value;
    // \xC3 opens a two-byte sequence that is not continued, and \xFF cannot occur in UTF-8.
    bad_value.string("k", "\xC3");
    EXPECT_FALSE(std::move(bad_value).finish().ok());
    TomlWriter bad_key;
    bad_key.boolean("\xFF", true);
    EXPECT_FALSE(std::move(bad_key).finish().ok());
}

}  // namespace

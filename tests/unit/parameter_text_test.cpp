// Display texts and text entry of parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/Plugin.h"
#include "tests/support/CaseNames.h"

namespace {

class TextEntryPlugin : public Plugin {
public:
    TextEntryPlugin() {
        Parameter threshold;
        threshold.id = "threshold";
        threshold.minValue = -40.0f;
        threshold.maxValue = 10.0f;
        threshold.defaultValue = 0.0f;
        addParameter(threshold);                                            // 0
        addParameter(makeChoiceParameter("ratio", "Ratio", {"2", "4", "10"}, 0));  // 1
        Parameter power;
        power.kind = ParameterKind::Switch;
        power.id = "power";
        addParameter(power);                                                // 2
        addParameter(makeChoiceParameter("empty", "Empty", {}, 0));         // 3
        Parameter steps;
        steps.kind = ParameterKind::Integer;
        steps.id = "steps";
        steps.minValue = 0.0f;
        steps.maxValue = 10.0f;
        addParameter(steps);                                                // 4
    }
    void process(ProcessContext&) override {}
    bool getParameterDisplay(int32_t index, std::string& out, float) override {
        if (index != ownTextIndex) return false;
        out.clear();  // an empty text of its own still replaces the generic one
        return true;
    }
    int32_t ownTextIndex = -1;
};

struct EntryCase {
    const char* text;
    int32_t index;
    bool accepted;
    float plain;  // the cell holds toNormalised(plain) afterwards
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\" on parameter " << c.index;
}

class TextEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(TextEntry, SetsThePlainValueOrRefuses) {
    const EntryCase& c = GetParam();
    TextEntryPlugin plugin;
    EXPECT_EQ(plugin.parse(c.index, c.text), c.accepted);
    const Parameter& p = plugin.parameters[static_cast<size_t>(c.index)];
    EXPECT_EQ(plugin.getParameterNormalised(c.index), p.toNormalised(c.plain));
}

// Defaults: threshold 0, ratio step 0, power off, steps 0.
INSTANTIATE_TEST_SUITE_P(
    ParameterText, TextEntry,
    ::testing::Values(EntryCase{"-12", 0, true, -12.0f}, EntryCase{" -12 dB", 0, true, -12.0f},
                      EntryCase{"-12.5 dB", 0, true, -12.5f}, EntryCase{"1e1", 0, true, 10.0f},
                      EntryCase{"0x1p3", 0, true, 8.0f}, EntryCase{"100", 0, true, 10.0f},
                      EntryCase{"inf", 0, true, 10.0f}, EntryCase{"-inf", 0, true, -40.0f},
                      EntryCase{"1e300", 0, true, 10.0f}, EntryCase{"-1e39", 0, true, -40.0f},
                      EntryCase{"abc", 0, false, 0.0f}, EntryCase{"", 0, false, 0.0f},
                      EntryCase{"nan", 0, false, 0.0f}, EntryCase{" NAN(1)", 0, false, 0.0f},
                      EntryCase{"4", 1, true, 1.0f}, EntryCase{"10", 1, true, 2.0f},
                      EntryCase{"4 ", 1, false, 0.0f}, EntryCase{"4:1", 1, false, 0.0f},
                      EntryCase{"4.0", 1, false, 0.0f}, EntryCase{"1", 1, false, 0.0f},
                      EntryCase{"", 1, false, 0.0f}, EntryCase{"x", 3, false, 0.0f},
                      EntryCase{"1", 2, true, 1.0f}, EntryCase{"On", 2, false, 0.0f},
                      EntryCase{"3.3", 4, true, 3.3f}, EntryCase{"-2", 4, true, 0.0f}),
    [](const auto& info) {
        return "Param" + casenames::number(info.param.index) + "_" + casenames::exactText(info.param.text);
    });

TEST(ParameterText, ChoiceTextSetsItsStepsNormalisedValue) {
    TextEntryPlugin plugin;
    ASSERT_TRUE(plugin.parse(1, "4"));
    EXPECT_EQ(plugin.getParameterNormalised(1), 0.5f);
    ASSERT_TRUE(plugin.parse(2, "1"));
    ASSERT_TRUE(plugin.parse(2, "0"));
    EXPECT_EQ(plugin.getParameterNormalised(2), 0.0f);
}

TEST(ParameterText, DisplayUsesThePluginsTextFirst) {
    TextEntryPlugin plugin;
    plugin.setParameterPlain(0, -0.004f);
    EXPECT_EQ(plugin.displayText(0), "0.00");  // generic text, no minus sign on zero
    EXPECT_EQ(plugin.displayText(1), "2");
    EXPECT_EQ(plugin.displayText(2), "Off");
    EXPECT_EQ(plugin.displayText(3), "");
    plugin.ownTextIndex = 1;
    EXPECT_EQ(plugin.displayText(1), "");
}

}  // namespace

namespace {

// The pure text functions: a record's texts into a caller's buffer, the
// same texts as format gives, cut to the buffer and always terminated; the
// text of a cell is the text of the value the cell plays (a stepped
// parameter's step by the step rule); displayed texts read back as cells.
TEST(ParameterText, PureTextsAreFormatsTextsOfTheValueACellPlays) {
    TextEntryPlugin plugin;
    for (int32_t i = 0; i < plugin.parameterCount(); ++i) {
        const Parameter& p = plugin.parameters[static_cast<size_t>(i)];
        for (const float plain : {-41.0f, -0.004f, 0.0f, 0.5f, 1.4f, 2.0f, 3.14159f, 7.0f}) {
            SCOPED_TRACE(testing::Message() << p.id << " " << plain);
            char text[kTextCapacity];
            p.text(plain, text, sizeof text);
            EXPECT_EQ(std::string(text), p.format(plain));
            char cut[3] = {'x', 'x', 'x'};
            p.formatInto(plain, cut, sizeof cut);
            EXPECT_EQ(std::string(cut), p.format(plain).substr(0, 2));
        }
    }
    const Parameter& ratio = plugin.parameters[1];
    char text[kTextCapacity];
    // 0.3 plays step 0 ("2"), although toPlain rounds it to step 1.
    textOfCell(ratio, 0.3f, text, sizeof text);
    EXPECT_STREQ(text, "2");
    EXPECT_EQ(ratio.toPlain(0.3f), 1.0f);
    textOfCell(ratio, 0.34f, text, sizeof text);
    EXPECT_STREQ(text, "4");
    // A NaN cell shows the default's text.
    textOfCell(ratio, std::nanf(""), text, sizeof text);
    EXPECT_STREQ(text, "2");

    float cell = -1.0f;
    EXPECT_TRUE(cellOfText(ratio, "10", cell));
    EXPECT_EQ(cell, 1.0f);
    EXPECT_FALSE(cellOfText(ratio, "3", cell));
    const Parameter& power = plugin.parameters[2];
    EXPECT_TRUE(cellOfText(power, "Off", cell));
    EXPECT_EQ(cell, 0.0f);
    EXPECT_TRUE(cellOfText(power, "On", cell));
    EXPECT_EQ(cell, 1.0f);
    float plain = -1.0f;
    EXPECT_FALSE(plainOfText(power, "On", plain));  // text entry reads only numbers here
    EXPECT_FALSE(plainOfText(plugin.parameters[0], "nan", plain));
}

}  // namespace

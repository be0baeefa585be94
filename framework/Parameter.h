// Parameter records, programs, and the mappings between a parameter's
// normalised value (0..1, what the host exchanges and the value cells hold)
// and its plain value (the number in the parameter's own unit).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ParameterKind : uint32_t {
    Continuous = 0,
    Integer = 1,
    Switch = 2,
    Choice = 3,
};

// What a parameter is for, as every format binding needs to know it:
//   Input    set by the host or the user;
//   ReadOut  written by the plug-in itself (a meter), reported to the host;
//   Enable   the plug-in's own on/off switch ("Off" is step 0), which formats
//            with a host bypass map that bypass to.
enum class ParameterRole : uint32_t {
    Input = 0,
    ReadOut = 1,
    Enable = 2,
};

struct Parameter;

// A parameter's own display text: the text of plain value `plain` into `out`
// (`capacity` bytes, cut to fit and terminated). Any thread; pure, no
// allocation.
using DisplayFunction = void (*)(const Parameter& parameter, float plain, char* out,
                                 size_t capacity);

// The step rule: step k of a stepped parameter with `steps` steps for the
// normalised value v, trunc(v * steps + 0.0001) (one fused multiply-add in
// float) limited to 0..steps-1. Step k covers [(k - 0.0001) / steps,
// (k + 1 - 0.0001) / steps), equal widths; the top step also takes v = 1.
// The bias (the float nearest 0.0001) keeps k / steps safely in step k.
// Every reader of a stepped value uses it. Any thread; pure; v not NaN.
inline int32_t stepIndex(float v, int32_t steps) {
    int32_t k = static_cast<int32_t>(std::fma(v, static_cast<float>(steps), 0.0001f));
    if (k < 0) k = 0;
    if (k > steps - 1) k = steps - 1;
    return k;
}

struct Parameter {
    ParameterKind kind = ParameterKind::Continuous;
    std::string id;     // key in the saved state; unique within a plug-in
    std::string name;   // display name
    std::string label;  // unit text
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;  // plain
    float skew = 1.0f;          // exponent of the Continuous mapping; 1 = linear
    bool logarithmic = false;   // Continuous mapping geometric between the bounds
    uint32_t precision = 2;     // decimals of the generic Continuous text
    bool automatable = true;
    ParameterRole role = ParameterRole::Input;
    std::vector<std::string> choices;  // step labels of a Choice, step 0 first
    // Per step, step 0 first (empty when not stepped): the number the step's
    // label reads as in its own unit (a ratio, milliseconds, hertz), for
    // formats whose hosts exchange the numbers users type.
    std::vector<float> stepValues;
    // The plug-in's own display text; null: the generic text (format).
    DisplayFunction display = nullptr;

    // Any thread; pure. Plain value for a normalised value.
    float toPlain(float normalised) const;
    // Any thread; pure. Normalised value (0..1) for a plain value.
    float toNormalised(float plain) const;
    // Any non-audio thread (allocates); pure. Generic display text.
    std::string format(float plain) const;
    // Any thread; pure, no allocation. The generic display text of `plain`
    // (as format) into `out`, cut to `capacity` bytes and terminated.
    void formatInto(float plain, char* out, size_t capacity) const;

    // Any thread; pure. The number of steps: a Choice's labels, a Switch's
    // two positions; 0 for a continuous or integer parameter.
    int32_t stepCount() const {
        if (kind == ParameterKind::Choice) return static_cast<int32_t>(choices.size());
        return kind == ParameterKind::Switch ? 2 : 0;
    }
    bool stepped() const { return stepCount() > 0; }
    // Any thread; pure. The host-bypass polarity: the enable switch is shown
    // to hosts that have a bypass parameter as that bypass, its value
    // inverted (bypassed = not enabled).
    bool hostBypass() const { return role == ParameterRole::Enable; }
    // Any thread; pure. A 0..1 value or step of this parameter turned
    // between the plug-in's polarity and the host's (the same map both
    // ways): inverted for the host bypass, else unchanged. NaN stays NaN.
    template <class T>
    T hostPolarity(T v) const {
        return hostBypass() ? T(1) - v : v;
    }
    // Any thread; pure. The plain value that a value cell plays: a stepped
    // parameter's step by the step rule (stepIndex), any other toPlain. A
    // NaN gives NaN. What the processor runs, what every format reports as
    // the plain value of a cell and what every text shows.
    float plainOfCell(float cell) const {
        if (cell != cell) return cell;
        const int32_t steps = stepCount();
        if (steps > 0) return minValue + static_cast<float>(stepIndex(cell, steps));
        return toPlain(cell);
    }
    // Any thread; pure. The cell (0..1) that a plain value is stored as.
    float cellOfPlain(float plain) const;
    // Any thread; pure, no allocation. The display text of plain value
    // `plain`: the plug-in's own (display) or else the generic one.
    void text(float plain, char* out, size_t capacity) const {
        if (display) display(*this, plain, out, capacity);
        else formatInto(plain, out, capacity);
    }
};

struct Program {
    std::string name;
    std::vector<float> values;  // plain values in parameter order
};

// Construction time only (allocates). A Choice record over `labels`.
Parameter makeChoiceParameter(std::string id, std::string name,
                              std::vector<std::string> labels, int32_t defaultIndex);

// Limits v to 0..1 with two comparisons; a NaN passes unchanged.
inline float limitUnit(float v) {
    if (v < 0.0f) return 0.0f;
    if (v > 1.0f) return 1.0f;
    return v;
}

inline float Parameter::cellOfPlain(float plain) const { return limitUnit(toNormalised(plain)); }

// The largest display text, terminator included, that the text functions
// write; a caller's buffer of this size never cuts one.
inline constexpr size_t kTextCapacity = 64;

// Texts as hosts of VST 3 and CLAP exchange them, pure functions of a
// record and a value (framework/ParameterText.cpp). Any thread; no
// allocation, no plug-in instance.
//
// The text shown for value cell `cell`: the text of its plainOfCell.
void textOfCell(const Parameter& parameter, float cell, char* out, size_t capacity);
// The cell that a typed or displayed text stands for; false when the text is
// refused. Read as text entry reads it (a Choice's labels exactly, other
// kinds as a number), and further: a switch also takes its texts "Off" and
// "On", and a continuous parameter's cell is the one nearest the typed value
// that shows that value's text, so that every displayed text reads back as a
// value showing the same text.
bool cellOfText(const Parameter& parameter, const char* text, float& cell);
// The plain value typed text stands for by the rules of text entry (a
// Choice's labels exactly, other kinds as a number; a NaN is refused); false
// when the text is refused.
bool plainOfText(const Parameter& parameter, const char* text, float& plain);

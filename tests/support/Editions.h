// The four editions as the tests open them through the edition driver: the
// built module of each (from the build's definitions) and a tag for test
// names.
#pragma once

#include <string>

#include "testhost/Edition.h"

namespace editions {

inline constexpr testhost::Format kAll[] = {testhost::Format::Vst2, testhost::Format::Lv2,
                                            testhost::Format::Vst3, testhost::Format::Clap};

inline std::string pathOf(testhost::Format format) {
    switch (format) {
    case testhost::Format::Vst2: return VELLUMCREST_PLUGIN_PATH;
    case testhost::Format::Lv2: return VELLUMCREST_LV2_BUNDLE;
    case testhost::Format::Vst3: return VELLUMCREST_VST3_BUNDLE;
    case testhost::Format::Clap: return VELLUMCREST_CLAP_PATH;
    }
    return "";
}

// "Vst2", "Lv2", "Vst3", "Clap": usable in a test's name.
inline std::string tag(testhost::Format format) {
    switch (format) {
    case testhost::Format::Vst2: return "Vst2";
    case testhost::Format::Lv2: return "Lv2";
    case testhost::Format::Vst3: return "Vst3";
    case testhost::Format::Clap: return "Clap";
    }
    return "Unknown";
}

}  // namespace editions

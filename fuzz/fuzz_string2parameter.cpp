// Fuzz target: text entry through effString2Parameter for any index and any
// text. The value set stays within 0..1, the display text fits the host's
// 32-byte buffer, and entering a display text the plug-in showed and reading
// it back shows the same text again.
#include <string>
#include <vector>

#include "fuzz/FuzzHost.h"

namespace {

std::string display(fuzzhost::Vst2Effect& plugin, int32_t index) {
    fuzzhost::Guarded text(32, 0x5A);  // L = 31 characters and a NUL
    plugin.dispatch(vst::effGetParamDisplay, index, 0, text.data());
    text.checkText();
    fuzzhost::transcript().add(text.data(), text.size());
    return text.text();
}

void run(fuzzhost::Vst2Effect& plugin, const uint8_t* data, size_t size) {
    // First byte: the index, signed, so that bad indices come up too.
    const int32_t index = static_cast<int8_t>(data[0]) % 16;
    // The rest: the text, NUL-terminated in an exact heap block.
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const intptr_t set = plugin.dispatch(vst::effString2Parameter, index, 0, text.data());
    if (set != 0 && set != 1) fuzzhost::fail();
    if (set == 1 && (index < 0 || index >= plugin.effect()->numParams)) fuzzhost::fail();
    plugin.checkParameters();
    if (index < 0 || index >= plugin.effect()->numParams) return;

    // Display, enter that text, display again: the text is a fixed point
    // once it has been through one round (the display rounds).
    const std::string shown = display(plugin, index);
    std::vector<char> entry(shown.begin(), shown.end());
    entry.push_back('\0');
    if (plugin.dispatch(vst::effString2Parameter, index, 0, entry.data()) == 1) {
        const std::string once = display(plugin, index);
        std::vector<char> entry2(once.begin(), once.end());
        entry2.push_back('\0');
        if (plugin.dispatch(vst::effString2Parameter, index, 0, entry2.data()) != 1) fuzzhost::fail();
        if (display(plugin, index) != once) fuzzhost::fail();
    }
    plugin.checkParameters();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    return fuzzhost::runInput({}, [&](std::unique_ptr<fuzzhost::Vst2Effect>& plugin) { run(*plugin, data, size); });
}

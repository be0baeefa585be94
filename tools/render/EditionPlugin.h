// The renderer's plug-in in the LV2, VST 3 or CLAP edition (or VST 2, when
// asked for by format), driven through the edition driver of the test host
// kit: see HostedPlugin.h.
#pragma once

#include <memory>
#include <string>

#include "testhost/Edition.h"
#include "tools/render/HostedPlugin.h"

namespace render {

// Opens the edition in `path`, prepared for `sampleRate` and `blockSize`.
// Null with `error` set when it cannot.
std::unique_ptr<HostedPlugin> loadEdition(testhost::Format format, const std::string& path,
                                          double sampleRate, int32_t blockSize, std::string& error);

}  // namespace render

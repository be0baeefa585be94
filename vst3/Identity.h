// The module's identity as hosts record it: the two classes with their ids,
// categories, names, vendor and versions, taken from the plug-in's identity
// record (compressor/Identity.h), plus what only VST 3 has. Constants only,
// so that the build-time moduleinfo.json generator
// (vst3/generate_moduleinfo.cpp) states exactly what the factory answers.
#pragma once

#include <cstdint>

#include "compressor/Identity.h"

namespace vst3 {

// Class ids: hosts store them in sessions.
inline constexpr const uint8_t (&kProcessorClassId)[16] = vellumcrest::kIdentity.vst3ProcessorId;
inline constexpr const uint8_t (&kControllerClassId)[16] = vellumcrest::kIdentity.vst3ControllerId;
inline constexpr const char* kVendor = vellumcrest::kIdentity.vendor;
inline constexpr const char* kName = vellumcrest::kIdentity.name;
inline constexpr const char* kControllerName = vellumcrest::kIdentity.vst3ControllerName;
inline constexpr const char* kSubCategories = vellumcrest::kIdentity.vst3SubCategories;
inline constexpr const char* kVersion = vellumcrest::kIdentity.version;
inline constexpr const char* kUrl = vellumcrest::kIdentity.url;
inline constexpr const char* kEmail = vellumcrest::kIdentity.email;
inline constexpr const char* kSdkVersion = "VST 3.7.0";

// Class categories the factory reports.
inline constexpr const char* kAudioModuleClass = "Audio Module Class";
inline constexpr const char* kControllerClass = "Component Controller Class";
// Factory flags: texts in the third factory's class records are UTF-16.
inline constexpr int32_t kFactoryUnicode = 1 << 4;
// Class cardinality: any number of instances.
inline constexpr int32_t kManyInstances = 0x7FFFFFFF;

}  // namespace vst3

// The plug-in's identity: the one record of every name, id, version and
// category that a host sees, in every format. The VST 2 effect record and
// its texts, the LV2 description, the VST 3 factory and moduleinfo.json and
// the CLAP descriptor all take their values from here; hosts store the ids
// in sessions, so none of them ever changes.
//
// Header-only constant data on standard types, so that build-time
// generators can compile it on their own. The build reads the project
// version from kVersion (CMakeLists.txt), so packages carry it too.
#pragma once

#include <cstdint>

namespace vellumcrest {

// major.minor.micro.build, one decimal digit each (the VST 2 version is
// these digits read as one number).
inline constexpr char kVersion[] = "1.1.1.2";

struct Identity {
    const char* name;         // product and effect name
    const char* vendor;
    const char* version;      // every format's version text
    const char* description;  // one line
    const char* summary;      // a few sentences (the LV2 description's comment)
    const char* licenseUri;   // the licence of LICENSE, as the URI the LV2 world uses
    const char* url;          // home page; "" for none
    const char* manualUrl;    // "" for none
    const char* supportUrl;   // "" for none
    const char* email;        // contact address; "" for none

    // VST 2: the unique ID, four characters read as a big-endian int32.
    int32_t vst2UniqueId;
    // LV2: the plug-in's URI and class (a Turtle name in the lv2: namespace).
    const char* lv2Uri;
    const char* lv2Class;
    // VST 3: the two classes' ids, bytes in the order hosts store them, the
    // controller's class name and the processor's sub-categories.
    uint8_t vst3ProcessorId[16];
    uint8_t vst3ControllerId[16];
    const char* vst3ControllerName;
    const char* vst3SubCategories;
    // CLAP: the plug-in id and its features.
    const char* clapId;
    const char* clapFeatures[3];
};

inline constexpr Identity kIdentity = {
    "Vellumcrest",
    "Corvallin",
    kVersion,
    "Stereo bus compressor",
    "Stereo bus compressor: a feedback compressor solved per sample, optional 2x oversampling, "
    "loudness-matched Auto Gain, look-ahead Maximize make-up, side-chain high-pass filter and a "
    "latency-matched power switch.",
    "http://opensource.org/licenses/MIT",
    "",
    "",
    "",
    "",

    ('Q' << 24) | ('v' << 16) | ('l' << 8) | 'm',
    "urn:corvallin:vellumcrest",
    "CompressorPlugin",
    {0x5A, 0x1E, 0x7C, 0x93, 0x4B, 0x0D, 0x4E, 0x21, 0x9C, 0x63, 0x56, 0x6C, 0x6D, 0x63, 0x72, 0x01},
    {0x5A, 0x1E, 0x7C, 0x93, 0x4B, 0x0D, 0x4E, 0x21, 0x9C, 0x63, 0x56, 0x6C, 0x6D, 0x63, 0x72, 0x02},
    "Vellumcrest Controller",
    "Fx|Dynamics",
    "com.corvallin.vellumcrest",
    {"audio-effect", "compressor", "stereo"},
};

// Part k (0 major .. 3 build) of kVersion.
constexpr int32_t versionPart(int k) {
    int32_t part = 0;
    for (const char* c = kVersion; *c; ++c) {
        if (*c == '.') {
            if (k-- == 0) return part;
            part = 0;
        } else {
            part = part * 10 + (*c - '0');
        }
    }
    return k == 0 ? part : -1;
}

// The VST 2 vendor version: the four parts as digits (1.1.1.2 is 1112).
constexpr int32_t vst2Version() {
    return versionPart(0) * 1000 + versionPart(1) * 100 + versionPart(2) * 10 + versionPart(3);
}

static_assert(versionPart(0) >= 0 && versionPart(0) < 10 && versionPart(1) >= 0 &&
                  versionPart(1) < 10 && versionPart(2) >= 0 && versionPart(2) < 10 &&
                  versionPart(3) >= 0 && versionPart(3) < 10 && versionPart(4) == -1,
              "four parts of one digit each");

}  // namespace vellumcrest

// Build-time generator of the bundle's Contents/Resources/moduleinfo.json,
// the description hosts read instead of loading the module: the module's
// name and version, the factory's vendor, addresses and flags and its two
// classes, taken from the constants the factory itself answers with
// (vst3/Identity.h, over the plug-in's identity record), so that the file
// can never drift from the binary. Compiled for and run on the build machine.
//
// usage: generate_moduleinfo OUTPUT_FILE
#include <cstdio>
#include <string>
#include <vector>

#include "vst3/Identity.h"

namespace {

// A JSON string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
            break;
        }
    }
    return out + "\"";
}

// A class id as hosts write it: its 16 bytes in order, upper-case hex.
std::string classId(const uint8_t (&id)[16]) {
    std::string out;
    char digits[3];
    for (const uint8_t byte : id) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
        out += digits;
    }
    return out;
}

// "Fx|Dynamics" -> ["Fx", "Dynamics"].
std::string list(const std::string& joined) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < joined.size()) {
        const size_t bar = joined.find('|', at);
        const size_t end = bar == std::string::npos ? joined.size() : bar;
        if (end > at) parts.push_back(joined.substr(at, end - at));
        at = end + 1;
    }
    std::string out = "[";
    for (size_t k = 0; k < parts.size(); ++k) out += (k ? ", " : "") + quoted(parts[k]);
    return out + "]";
}

struct ClassRecord {
    const uint8_t (&id)[16];
    const char* category;
    const char* name;
    const char* subCategories;
};

std::string classRecord(const ClassRecord& c, const std::string& version) {
    std::string out = "    {\n";
    out += "      \"CID\": " + quoted(classId(c.id)) + ",\n";
    out += "      \"Category\": " + quoted(c.category) + ",\n";
    out += "      \"Name\": " + quoted(c.name) + ",\n";
    out += "      \"Vendor\": " + quoted(vst3::kVendor) + ",\n";
    out += "      \"Version\": " + quoted(version) + ",\n";
    out += "      \"SDKVersion\": " + quoted(vst3::kSdkVersion) + ",\n";
    out += "      \"Sub Categories\": " + list(c.subCategories) + ",\n";
    out += "      \"Class Flags\": 0,\n";
    out += "      \"Cardinality\": " + std::to_string(vst3::kManyInstances) + ",\n";
    out += "      \"Snapshots\": []\n";
    return out + "    }";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: generate_moduleinfo OUTPUT_FILE\n");
        return 2;
    }
    const std::string version = vst3::kVersion;
    const bool unicode = (vst3::kFactoryUnicode & (1 << 4)) != 0;
    std::string json = "{\n";
    json += "  \"Name\": " + quoted(vst3::kName) + ",\n";
    json += "  \"Version\": " + quoted(version) + ",\n";
    json += "  \"Factory Info\": {\n";
    json += "    \"Vendor\": " + quoted(vst3::kVendor) + ",\n";
    json += "    \"URL\": " + quoted(vst3::kUrl) + ",\n";
    json += "    \"E-Mail\": " + quoted(vst3::kEmail) + ",\n";
    json += "    \"Flags\": {\n";
    json += std::string("      \"Unicode\": ") + (unicode ? "true" : "false") + ",\n";
    json += "      \"Classes Discardable\": false,\n";
    json += "      \"Component Non Discardable\": false\n";
    json += "    }\n";
    json += "  },\n";
    json += "  \"Compatibility\": [],\n";
    json += "  \"Classes\": [\n";
    json += classRecord({vst3::kProcessorClassId, vst3::kAudioModuleClass, vst3::kName, vst3::kSubCategories},
                        version) +
            ",\n";
    json += classRecord({vst3::kControllerClassId, vst3::kControllerClass, vst3::kControllerName, ""}, version) +
            "\n";
    json += "  ]\n}\n";

    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

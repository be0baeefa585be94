// Build-time generator of the LV2 bundle's Turtle files from the identity
// record and the parameter table, so that the names, version and ports the
// hosts see can never drift from the plug-in's. Compiled for and run on the
// build machine.
//
// usage: generate_ttl OUTPUT_DIR BINARY_NAME
//   writes OUTPUT_DIR/manifest.ttl and OUTPUT_DIR/vellumcrest.ttl
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compressor/Identity.h"
#include "compressor/ParameterTable.h"
#include "lv2/Ports.h"

namespace {

using vellumcrest::kIdentity;
using vellumcrest::kParameterCount;
using vellumcrest::kParameterTable;
using vellumcrest::ParameterInfo;

// A Turtle string literal: quotes, backslashes and control characters escaped.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        switch (*c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *c; break;
        }
    }
    return out + "\"";
}

// The shortest decimal literal that reads back as exactly `value` (0.1, not
// 0.100000001: hosts show these numbers to users).
std::string number(float value) {
    char text[48];
    // Fixed notation with as few decimals as read back exactly (table values
    // are short decimals; nine significant digits round-trip any float).
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    for (int decimals = 0; decimals <= 9; ++decimals) {
        char fixed[48];
        std::snprintf(fixed, sizeof fixed, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(fixed, nullptr) == value) {
            std::snprintf(text, sizeof text, "%s", fixed);
            break;
        }
    }
    std::string out = text;
    // Always a decimal literal (xsd:decimal), never an integer one, for the
    // float-valued properties.
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

std::string integer(long value) { return std::to_string(value); }

// Upper end of the latency port's range, frames: wide enough for any latency
// the plug-in could report (its dry rings hold at most 2^20 frames).
constexpr float kLatencyPortMaximum = static_cast<float>(1 << 20);

const char* kPrefixes =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string uri(const char* fragment = "") {
    return std::string("<") + lv2ports::kUri + fragment + ">";
}

std::string audioPort(uint32_t index, bool input, const char* symbol, const char* name,
                      const char* group, const char* channel) {
    std::string s = "\t\ta lv2:AudioPort , ";
    s += input ? "lv2:InputPort" : "lv2:OutputPort";
    s += " ;\n\t\tlv2:index " + integer(index) + " ;\n";
    s += "\t\tlv2:symbol " + quoted(symbol) + " ;\n";
    s += "\t\tlv2:name " + quoted(name) + " ;\n";
    s += "\t\tpg:group " + uri(group) + " ;\n";
    s += "\t\tlv2:designation " + std::string(channel) + "\n";
    return s;
}

// Whether every step value of a stepped parameter is a whole number.
bool wholeSteps(const ParameterInfo& p) {
    for (int32_t k = 0; k < p.steps; ++k)
        if (p.stepValue(k) != static_cast<float>(static_cast<long>(p.stepValue(k)))) return false;
    return true;
}

// A control port. A stepped parameter's port holds its steps' values in the
// labels' units (lv2ports::portValue), listed as scale points; its range
// spans them. Every stepped port is an lv2:enumeration, and lv2:integer when
// all its values are whole numbers: GStreamer's lv2 element turns such a port
// into an enumeration that accepts the label or the number, and a port with
// fractional values (attack, release) into a float property over the range,
// where enumeration values truncated to integers would merge steps.
// The power switch is an lv2:integer port with its two scale points, neither
// lv2:toggled nor lv2:enumeration: GStreamer makes a toggled port a boolean
// that starts false whatever lv2:default says (the plug-in would be off
// there), and makes this one an enumeration starting at its default, On;
// Ardour 7.3 crashes while exporting a session whose lv2:enabled port is an
// lv2:enumeration, and drives this one with its bypass.
std::string controlPort(int32_t index) {
    const ParameterInfo& p = kParameterTable[index];
    const bool stepped = p.steps > 0;
    const bool enabled = p.role == ParameterRole::Enable;
    std::string s = "\t\ta lv2:ControlPort , ";
    s += p.readOut() ? "lv2:OutputPort" : "lv2:InputPort";
    s += " ;\n\t\tlv2:index " + integer(lv2ports::parameterPort(index)) + " ;\n";
    s += "\t\tlv2:symbol " + quoted(p.id) + " ;\n";
    s += "\t\tlv2:name " + quoted(p.name) + " ;\n";
    if (!p.readOut()) s += "\t\tlv2:default " + number(lv2ports::portDefault(index)) + " ;\n";
    s += "\t\tlv2:minimum " + number(lv2ports::portMinimum(index)) + " ;\n";
    s += "\t\tlv2:maximum " + number(lv2ports::portMaximum(index));
    if (std::string(p.unit) == "dB") s += " ;\n\t\tunits:unit units:db";
    // The host's bypass goes through the plug-in's own latency-matched,
    // click-free power switch.
    if (enabled) s += " ;\n\t\tlv2:designation lv2:enabled";
    if (stepped) {
        s += " ;\n\t\tlv2:portProperty ";
        if (enabled)
            s += "lv2:integer";
        else
            s += wholeSteps(p) ? "lv2:integer , lv2:enumeration" : "lv2:enumeration";
        s += " ;\n\t\tlv2:scalePoint ";
        for (int32_t k = 0; k < p.steps; ++k) {
            if (k) s += " , ";
            s += "[\n\t\t\trdfs:label " + quoted(p.label(k)) + " ;\n\t\t\trdf:value " +
                 number(p.stepValue(k)) + "\n\t\t]";
        }
    }
    return s + "\n";
}

std::string pluginTurtle() {
    const std::string license = std::string("<") + kIdentity.licenseUri + ">";
    std::string s = kPrefixes;
    s += uri("#in") +
         "\n\ta pg:InputGroup , pg:StereoGroup ;\n\tlv2:symbol \"in\" ;\n\trdfs:label \"Input\" .\n\n";
    s += uri("#out") +
         "\n\ta pg:OutputGroup , pg:StereoGroup ;\n\tlv2:symbol \"out\" ;\n\trdfs:label "
         "\"Output\" ;\n\tpg:source " +
         uri("#in") + " .\n\n";
    s += uri("#project") +
         "\n\ta doap:Project ;\n\tdoap:name " + quoted(kIdentity.name) + " ;\n\tdoap:license " +
         license + " ;\n\tdoap:maintainer [\n\t\tfoaf:name " + quoted(kIdentity.vendor) +
         "\n\t] .\n\n";
    s += uri() + "\n";
    s += std::string("\ta lv2:Plugin , lv2:") + kIdentity.lv2Class + " ;\n";
    s += "\tdoap:name " + quoted(kIdentity.name) + " ;\n";
    s += "\tdoap:license " + license + " ;\n";
    s += "\tlv2:project " + uri("#project") + " ;\n";
    // LV2 versions a plug-in by minor and micro number: the version's second and third parts.
    s += "\tlv2:minorVersion " + integer(vellumcrest::versionPart(1)) + " ;\n";
    s += "\tlv2:microVersion " + integer(vellumcrest::versionPart(2)) + " ;\n";
    s += "\trdfs:comment " + quoted(kIdentity.summary) + " ;\n";
    s += "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map ;\n";
    s += "\topts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n";
    s += "\tpg:mainInput " + uri("#in") + " ;\n";
    s += "\tpg:mainOutput " + uri("#out") + " ;\n";
    s += "\tlv2:port [\n";
    s += audioPort(lv2ports::kInLeft, true, "in_l", "In L", "#in", "pg:left");
    s += "\t] , [\n";
    s += audioPort(lv2ports::kInRight, true, "in_r", "In R", "#in", "pg:right");
    s += "\t] , [\n";
    s += audioPort(lv2ports::kOutLeft, false, "out_l", "Out L", "#out", "pg:left");
    s += "\t] , [\n";
    s += audioPort(lv2ports::kOutRight, false, "out_r", "Out R", "#out", "pg:right");
    for (int32_t i = 0; i < kParameterCount; ++i) {
        s += "\t] , [\n";
        s += controlPort(i);
    }
    s += "\t] , [\n";
    s += "\t\ta lv2:ControlPort , lv2:OutputPort ;\n";
    s += "\t\tlv2:index " + integer(lv2ports::kLatency) + " ;\n";
    s += "\t\tlv2:symbol \"latency\" ;\n";
    s += "\t\tlv2:name \"Latency\" ;\n";
    s += "\t\tlv2:minimum 0.0 ;\n";
    s += "\t\tlv2:maximum " + number(kLatencyPortMaximum) + " ;\n";
    s += "\t\tunits:unit units:frame ;\n";
    s += "\t\tlv2:designation lv2:latency ;\n";
    s += "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer\n";
    s += "\t] .\n";
    return s;
}

std::string manifestTurtle(const char* binary) {
    std::string s =
        "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    s += uri() + "\n\ta lv2:Plugin ;\n\tlv2:binary <" + binary +
         "> ;\n\trdfs:seeAlso <vellumcrest.ttl> .\n";
    return s;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR BINARY_NAME\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (!writeFile(dir + "/manifest.ttl", manifestTurtle(argv[2])) ||
        !writeFile(dir + "/vellumcrest.ttl", pluginTurtle()))
        return 1;
    return 0;
}

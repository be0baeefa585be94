// The --plot picture: input level, output level and gain reduction over time,
// as the plug-in's own read-out parameters reported them, drawn with cairo.
#pragma once

#include <string>
#include <vector>

namespace render {

class PendingFile;

struct MeterPoint {
    double seconds;      // position in the output (latency removed)
    double inputDb;      // "inlevel" read-out, -60..0
    double outputDb;     // "outlevel" read-out
    double reductionDb;  // "gainred" read-out, 0..20
};

struct PlotRequest {
    std::string path;
    int width = 1200, height = 600;
    std::string title;
    double durationSeconds = 0;
    std::vector<MeterPoint> points;
};

// Draws the picture into `file` (created for request.path) and commits it;
// false with `error` on failure. Main thread.
bool writePlot(const PlotRequest& request, PendingFile& file, std::string& error);

}  // namespace render

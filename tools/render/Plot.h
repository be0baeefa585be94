// The --plot picture, drawn with cairo: the input's and the output's sample
// peak per 50 ms window (measured by the renderer) and the plug-in's
// gain-reduction read-out over time.
#pragma once

#include <string>
#include <vector>

namespace render {

class PendingFile;

// The sample peak of input and output, the louder channel, over one window
// of kLevelWindowSeconds starting at `seconds`, measured by the renderer.
constexpr double kLevelWindowSeconds = 0.05;
struct LevelPoint {
    double seconds;
    double inputDb, outputDb;  // dBFS; -infinity for silence
};

// The plug-in's "gainred" read-out as read after the block ending at `seconds`.
struct ReductionPoint {
    double seconds;
    double reductionDb;  // 0..20
};

struct PlotRequest {
    std::string path;
    int width = 1600, height = 900;
    std::string title, subtitle;
    double durationSeconds = 0;
    std::vector<LevelPoint> levels;
    std::vector<ReductionPoint> reduction;
};

// Draws the picture into `file` (created for request.path) and commits it;
// false with `error` on failure. Main thread.
bool writePlot(const PlotRequest& request, PendingFile& file, std::string& error);

}  // namespace render

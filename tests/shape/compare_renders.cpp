// Compares the reference renders written by the integration tests of two
// builds (raw 32-bit float files): same length, every sample within the
// tolerance. Prints the largest difference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

// Loads both files whole, then makes one pass that keeps the largest absolute difference and its
// index, which decides the exit status. A file that cannot be opened reads as empty, and main
// rejects that before comparing. Bytes after the last whole float are dropped, so 10 bytes give 2
// samples.
static std::vector<float> readFloats(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: compare_renders REFERENCE OTHER TOLERANCE\n");
        return 2;
    }
    const std::vector<float> a = readFloats(argv[1]);
    const std::vector<float> b = readFloats(argv[2]);
    // Text that is not a number gives 0, which demands equal samples.
    const double tolerance = std::atof(argv[3]);
    if (a.empty() || a.size() != b.size()) {
        std::printf("%s: %zu samples, %s: %zu samples: not comparable\n", argv[1], a.size(),
                    argv[2], b.size());
        return 1;
    }
    double largest = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        // A NaN is stored as infinity because a stored NaN would make every later comparison true
        // and lose the maximum.
        if (!(d <= largest)) {  // also catches NaN
            largest = std::isnan(d) ? INFINITY : d;
            at = i;
        }
    }
    std::printf("%s vs %s: %zu samples, largest difference %.3g at sample %zu (tolerance %g)\n",
                argv[2], argv[1], a.size(), largest, at, tolerance);
    // The limit is inclusive; status 1 also covers files that cannot be compared, 2 wrong usage.
    return largest <= tolerance ? 0 : 1;
}

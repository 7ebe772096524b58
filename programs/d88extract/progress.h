// The progress line of a run on a terminal: redrawn in place on standard error, gone at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// Whether standard error is a terminal, the only place the line is shown.
bool standardErrorIsTerminal();

struct Progress {
    std::int64_t images = 0, totalImages = 0;
    std::uint64_t bytes = 0, totalBytes = 0;
    std::int64_t files = 0;
};

class ProgressLine {
public:
    ProgressLine(std::FILE* stream, bool shown) : stream(stream), shown(shown) {}
    // Draws the line anew over the last one.
    void draw(const Progress& progress);
    // Takes the line away, as before a note or at the end.
    void clear();

private:
    std::FILE* stream;
    bool shown;
    std::size_t drawnLength = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The line's text: "images 3/10, 1.2/4.0 MiB, 57 files, 2.5 MiB/s, 0:02 left" (no rate or time
// left before a second has passed).
std::string progressText(const Progress& progress, double seconds);

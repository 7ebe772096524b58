// The progress line of a run on a terminal: redrawn in place on standard error, gone at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Whether standard error is a terminal, the only place the line is shown.
bool standardErrorIsTerminal();

struct Progress {
    std::int64_t images = 0, totalImages = 0;
    std::uint64_t bytes = 0, totalBytes = 0;
    std::int64_t files = 0;
};

// The line's text, at most columns - 1 long so that the terminal never wraps it:
// "d88extract: images 3/10, 1.2/4.0 MiB, 57 files, 2.5 MiB/s, 0:02 left" (no rate or time left
// before a second has passed). Where that is too long, whole parts are left out, the least telling
// first: the rate, the files, the bytes, the time left. The images stay; empty when even they do
// not fit.
std::string progressText(const Progress& progress, double seconds, int columns);

// The line on a stream. drawnLength is the length of the text on the screen, 0 when none is.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    // The line is drawn at most once in this time: a run hands over images far more often than
    // anyone can read, and each redraw is a whole line to the terminal.
    static constexpr std::chrono::milliseconds redrawInterval{100};

    ProgressLine(std::FILE* stream, bool shown, Clock::time_point start = Clock::now())
        : stream(stream), shown(shown), start(start) {}
    // Gone also when the run ends by an exception (out of memory).
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Draws the line anew over the last one, in the terminal's width at the time, unless it was
    // drawn less than redrawInterval before now.
    void draw(const Progress& progress, Clock::time_point now = Clock::now());
    // Takes the line away, as before a note or at the end. It allocates nothing, so that it can
    // be done when memory has run out.
    void clear();

private:
    std::FILE* stream;
    bool shown;
    Clock::time_point start;
    std::optional<Clock::time_point> lastDrawn;
    std::size_t drawnLength = 0;
};

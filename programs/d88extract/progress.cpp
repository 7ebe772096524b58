/*
 * Builds a one-line progress report and keeps it redrawn in place on a terminal stream. The text
 * is fitted to the window width first, then written over the previous one after a carriage return.
 * The length last drawn is what draw and clear share: it tells how many columns still need
 * blanking, and 0 means nothing is on screen.
 */
#include "progress.h"

#include <algorithm>
#include <vector>

#include "platform.h"
#include "text_output.h"

bool standardErrorIsTerminal() { return platform::isTerminal(stderr); }

std::string progressText(const Progress& progress, double seconds, int columns) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    // In the order shown; rank 0 is the last part to be left out.
    struct Part {
        std::string text;
        // A part is shown while its rank is below kept, so the highest rank goes first.
        int rank;
    };
    std::vector<Part> parts;
    parts.push_back({formatText("images %lld/%lld", static_cast<long long>(progress.images),
                                static_cast<long long>(progress.totalImages)),
                     0});
    parts.push_back({formatText("%.1f/%.1f MiB", static_cast<double>(progress.bytes) / mebibyte,
                                static_cast<double>(progress.totalBytes) / mebibyte),
                     2});
    parts.push_back({formatText("%lld file%s", static_cast<long long>(progress.files), progress.files == 1 ? "" : "s"), 3});
    // Bytes above 0 keep the rate from being zero, which the time left is divided by.
    if (seconds >= 1.0 && progress.bytes > 0) {
        const double rate = static_cast<double>(progress.bytes) / seconds;
        const auto left = static_cast<long long>(static_cast<double>(progress.totalBytes - progress.bytes) / rate);
        parts.push_back({formatText("%.1f MiB/s", rate / mebibyte), 4});
        // Minutes are not folded into hours: 3700 seconds give 61:40.
        parts.push_back({formatText("%lld:%02lld left", left / 60, left % 60), 1});
    }
    // One column stays free so that the text does not wrap.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns) - 1 : 0;
    for (int kept = 5; kept > 0; --kept) {
        std::string text = "d88extract: ";
        const std::size_t named = text.size();
        for (const Part& part : parts) {
            if (part.rank >= kept) continue;
            if (text.size() > named) text += ", ";
            text += part.text;
        }
        if (text.size() <= room) return text;
    }
    return "";
}

void ProgressLine::draw(const Progress& progress, Clock::time_point now) {
    // A clear does not reset lastDrawn, so a draw soon after it is still held back.
    if (!shown || (lastDrawn && now - *lastDrawn < redrawInterval)) return;
    lastDrawn = now;
    const int columns = platform::terminalWidth(stream);
    const std::chrono::duration<double> seconds = now - start;
    const std::string text = progressText(progress, seconds.count(), columns);
    if (text.empty()) {
        clear();
        return;
    }
    std::string line = "\r";
    line += text;
    // Blanks over what is left of a longer line before, as far as the width is now.
    const std::size_t covered = std::min(drawnLength, static_cast<std::size_t>(std::max(columns - 1, 0)));
    // With 40 columns drawn before and 30 now, 10 blanks follow; the text is then repeated to
    // leave the cursor at its end.
    if (covered > text.size()) {
        line.append(covered - text.size(), ' ');
        line += '\r';
        line += text;
    }
    platform::writeText(stream, line);
    std::fflush(stream);
    drawnLength = text.size();
}

void ProgressLine::clear() {
    if (!shown || drawnLength == 0) return;
    // No wider than the window is now, so that the blanks themselves do not wrap.
    const auto room = static_cast<std::size_t>(std::max(platform::terminalWidth(stream) - 1, 0));
    std::fputc('\r', stream);
    for (std::size_t column = 0; column < std::min(drawnLength, room); ++column) std::fputc(' ', stream);
    std::fputc('\r', stream);
    std::fflush(stream);
    drawnLength = 0;
}

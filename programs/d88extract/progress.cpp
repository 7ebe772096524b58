/*
 * Builds the text of the progress line and redraws it in place on a stream. The length last drawn
 * links the two methods: drawing uses it to cover a longer line, clearing to blank exactly what
 * stands there.
 */
#include "progress.h"

#include "platform.h"
#include "text_output.h"

bool standardErrorIsTerminal() { return platform::isTerminal(stderr); }

std::string progressText(const Progress& progress, double seconds) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    std::string text = formatText("d88extract: images %lld/%lld, %.1f/%.1f MiB, %lld files",
                                  static_cast<long long>(progress.images), static_cast<long long>(progress.totalImages),
                                  static_cast<double>(progress.bytes) / mebibyte,
                                  static_cast<double>(progress.totalBytes) / mebibyte,
                                  static_cast<long long>(progress.files));
    // Waiting for a second and a first byte also keeps the rate above zero for the division below.
    if (seconds >= 1.0 && progress.bytes > 0) {
        const double rate = static_cast<double>(progress.bytes) / seconds;
        // The difference is unsigned, so bytes must not exceed totalBytes. With 1 of 4 MiB read in
        // 2 seconds, the rate is 0.5 MiB/s and 6 seconds are left, shown as 0:06.
        const auto left = static_cast<long long>(static_cast<double>(progress.totalBytes - progress.bytes) / rate);
        text += formatText(", %.1f MiB/s, %lld:%02lld left", rate / mebibyte, left / 60, left % 60);
    }
    return text;
}

void ProgressLine::draw(const Progress& progress) {
    if (!shown) return;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const std::string text = progressText(progress, seconds.count());
    std::string line = "\r";
    line += text;
    if (drawnLength > text.size()) {
        // Blanks over what is left of a longer line before.
        line.append(drawnLength - text.size(), ' ');
        // Written a second time so that the cursor ends behind the text, not behind the blanks.
        line += '\r';
        line += text;
    }
    platform::writeText(stream, line);
    std::fflush(stream);
    drawnLength = text.size();
}

void ProgressLine::clear() {
    if (!shown || drawnLength == 0) return;
    // Two more for the carriage returns at both ends.
    std::string blanks(drawnLength + 2, ' ');
    blanks.front() = '\r';
    blanks.back() = '\r';
    platform::writeText(stream, blanks);
    std::fflush(stream);
    drawnLength = 0;
}

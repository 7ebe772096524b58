// d88extract's progress line: its text in the terminal's width, and how often it is drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "progress.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t mebibyte = 1024 * 1024;

// Everything a stream was given; it is written on at its end after.
std::string contentsOf(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fseek(stream, 0, SEEK_END);
    return text;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(ProgressText, WholePartsAreLeftOutToFitTheWidth) {
    // 300 of 4000 MiB in 100 s: 3.0 MiB/s, 3700 MiB to go, 1233 s.
    const Progress progress{1234, 12000, 300 * mebibyte, 4000 * mebibyte, 56789};
    const std::string full = "d88extract: images 1234/12000, 300.0/4000.0 MiB, 56789 files, 3.0 MiB/s, 20:33 left";
    const std::string noRate = "d88extract: images 1234/12000, 300.0/4000.0 MiB, 56789 files, 20:33 left";
    const std::string noFiles = "d88extract: images 1234/12000, 300.0/4000.0 MiB, 20:33 left";
    const std::string noBytes = "d88extract: images 1234/12000, 20:33 left";
    const std::string imagesOnly = "d88extract: images 1234/12000";
    const struct {
        int columns;
        std::string text;
    } cases[] = {
        // One column stays free, so that the cursor after the line never wraps it.
        {200, full}, {84, full}, {83, noRate}, {80, noRate}, {73, noRate}, {72, noFiles}, {60, noFiles},
        {59, noBytes}, {42, noBytes}, {41, imagesOnly}, {30, imagesOnly}, {29, ""}, {1, ""}, {0, ""},
    };
    for (const auto& c : cases) {
        const std::string text = progressText(progress, 100.0, c.columns);
        EXPECT_EQ(text, c.text) << c.columns << " columns";
        EXPECT_LT(static_cast<int>(text.size()), std::max(c.columns, 1)) << c.columns << " columns";
    }
    // No rate or time left before a second, or before a byte is done.
    EXPECT_EQ(progressText(progress, 0.5, 80), "d88extract: images 1234/12000, 300.0/4000.0 MiB, 56789 files");
    EXPECT_EQ(progressText({0, 3, 0, 2 * mebibyte, 0}, 5.0, 80), "d88extract: images 0/3, 0.0/2.0 MiB, 0 files");
    EXPECT_EQ(progressText({1, 3, 0, 2 * mebibyte, 1}, 0.5, 80), "d88extract: images 1/3, 0.0/2.0 MiB, 1 file");
}

TEST(ProgressLine, DrawnAtMostTenTimesASecondAndTakenAway) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    const auto start = ProgressLine::Clock::time_point() + 1h;
    const Progress some{1, 4, 0, 4 * mebibyte, 2};
    const std::string someText = "d88extract: images 1/4, 0.0/4.0 MiB, 2 files";
    {
        ProgressLine line(stream, true, start);
        line.draw(some, start);
        line.draw({2, 4, 0, 4 * mebibyte, 3}, start + 99ms);  // too soon: not drawn
        EXPECT_EQ(contentsOf(stream), "\r" + someText);
        // A second on: a longer line, then a shorter one over it, the rest blanked out.
        const Progress more{3, 4, 3 * mebibyte, 4 * mebibyte, 10};
        const std::string moreText = "d88extract: images 3/4, 3.0/4.0 MiB, 10 files, 3.0 MiB/s, 0:00 left";
        line.draw(more, start + 1s);
        line.draw(some, start + 1100ms);
        EXPECT_EQ(contentsOf(stream), "\r" + someText + "\r" + moreText + "\r" + someText +
                                          std::string(moreText.size() - someText.size(), ' ') + "\r" + someText);
        // Taken away before a note; drawn again only when its time has come.
        const std::string blanked = "\r" + std::string(someText.size(), ' ') + "\r";
        const std::size_t before = contentsOf(stream).size();
        line.clear();
        line.draw(some, start + 1150ms);
        line.clear();
        EXPECT_EQ(contentsOf(stream).substr(before), blanked);
        // Drawn on every millisecond of a second: ten times.
        for (int ms = 0; ms < 1000; ++ms) line.draw(some, start + 2s + std::chrono::milliseconds(ms));
        EXPECT_EQ(countOf(contentsOf(stream).substr(before), "\rd88extract: images"), 10u);
    }
    // At its end the line is taken away.
    const std::string all = contentsOf(stream);
    EXPECT_EQ(all.substr(all.size() - someText.size() - 2), "\r" + std::string(someText.size(), ' ') + "\r");
    std::fclose(stream);

    // Not shown: nothing, ever.
    std::FILE* hidden = std::tmpfile();
    ASSERT_NE(hidden, nullptr);
    {
        ProgressLine line(hidden, false, start);
        line.draw(some, start);
        line.clear();
    }
    EXPECT_EQ(contentsOf(hidden), "");
    std::fclose(hidden);
}

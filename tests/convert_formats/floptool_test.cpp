// Our IMD and HFE held against an independent reader: MAME's floptool reads what we write and
// converts it to a plain sector image, which must hold the sectors we wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "hfe.h"
#include "imd.h"
#include "model_fixtures.h"
#include "run_program.h"

using namespace convert;
using d88test::Bytes;

namespace {

// floptool from the PATH; "" when it is not installed (the setup script installs mame-tools).
std::string floptoolPath() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::filesystem::path candidate = std::filesystem::path(dir) / "floptool";
        if (!dir.empty() && std::filesystem::exists(candidate)) return candidate.string();
    }
    return "";
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every track's sectors in the order of their R, tracks in index order: a plain sector image.
Bytes sectorsByR(const d88test::Disk& disk) {
    Bytes out;
    for (const auto& [index, track] : disk.tracks) {
        std::vector<const d88test::Sector*> sorted;
        for (const d88test::Sector& s : track.sectors) sorted.push_back(&s);
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->r < b->r; });
        for (const d88test::Sector* s : sorted) out.insert(out.end(), s->data.begin(), s->data.end());
    }
    return out;
}

// Sectors laid out 2:1 (1, 5, 2, 6, ... for 8), so that a reader must sort them by ID.
d88test::Track interleaved(d88test::Track t) {
    d88test::Track out;
    std::size_t half = (t.sectors.size() + 1) / 2;
    for (std::size_t i = 0; i < half; ++i) {
        out.sectors.push_back(t.sectors[i]);
        if (i + half < t.sectors.size()) out.sectors.push_back(t.sectors[i + half]);
    }
    return out;
}

struct Fixture {
    const char* name;
    d88test::Disk disk;
    const char* sectorFormat;  // floptool's plain sector format of this geometry
};

std::vector<Fixture> fixtures() {
    d88test::Disk hd;  // PC-98 2HD: 77 x 2 x 8 x 1024
    hd.media = 0x20;
    for (int t = 0; t < 154; ++t) hd.tracks[t] = interleaved(convtest::patternTrack(t, 8, 3));
    d88test::Disk dd;  // 720 KB: 80 x 2 x 9 x 512
    dd.media = 0x10;
    for (int t = 0; t < 160; ++t) dd.tracks[t] = interleaved(convtest::patternTrack(t, 9, 2));
    d88test::Disk fm;  // single-sided FM, 80 x 1 x 10 x 256, R from 0 (Acorn DFS)
    fm.media = 0x40;
    for (int c = 0; c < 80; ++c) {
        d88test::Track t = convtest::patternTrack(2 * c, 10, 1, true);
        for (d88test::Sector& s : t.sectors) --s.r;
        fm.tracks[2 * c] = t;
    }
    return {{"2HD", hd, "pc98"}, {"2DD", dd, "pc"}, {"FM", fm, "ssd"}};
}

// floptool's conversion of the image (in its format) to the sector format, or a failure.
::testing::AssertionResult converted(const std::string& from, const Bytes& image, const std::string& to, Bytes& sectors) {
    std::string floptool = floptoolPath();
    if (floptool.empty()) return ::testing::AssertionFailure() << "floptool (Debian's mame-tools) is not installed";
    d88test::RunOptions options;
    options.filesBefore["in." + from] = asText(image);
    d88test::RunResult run = d88test::runProgram(floptool, {"flopconvert", from, to, "in." + from, "out.img"}, options);
    if (run.status != 0) return ::testing::AssertionFailure() << "floptool: " << run.status << " " << run.out << run.err;
    if (!run.files.count("out.img")) return ::testing::AssertionFailure() << "floptool wrote no image";
    sectors.assign(run.files["out.img"].begin(), run.files["out.img"].end());
    return ::testing::AssertionSuccess();
}

TEST(Floptool, ReadsTheSectorsOfTheHfeWeWrite) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        convert::Disk model = convtest::modelOf(f.disk);
        ASSERT_EQ(convtest::describe(hfeLosses(model)), "");
        Bytes hfe, sectors;
        writeHfe(std::span(&model, 1), hfe);
        ASSERT_TRUE(converted("hfe", hfe, f.sectorFormat, sectors));
        EXPECT_EQ(sectors, sectorsByR(f.disk));
    }
}

TEST(Floptool, IdentifiesAndReadsTheSectorsOfTheImdWeWrite) {
    std::vector<Fixture> all = fixtures();
    d88test::Disk twoD;  // 2D 16 x 256: floptool has no plain format of it, but must know the IMD
    twoD.media = 0x00;
    for (int t = 0; t < 80; ++t) twoD.tracks[t] = convtest::patternTrack(t, 16, 1);
    all.push_back({"2D", twoD, nullptr});
    for (const Fixture& f : all) {
        SCOPED_TRACE(f.name);
        convert::Disk model = convtest::modelOf(f.disk);
        if (model.media == 0x40) model.media = 0x10;  // IMD records no sides: one side of 80 cylinders reads back as 2DD
        ASSERT_EQ(convtest::describe(imdLosses(model)), "");
        Bytes imd, sectors;
        writeImd(std::span(&model, 1), imd);
        std::string floptool = floptoolPath();
        ASSERT_FALSE(floptool.empty()) << "floptool (Debian's mame-tools) is not installed";
        d88test::RunOptions options;
        options.filesBefore["in.imd"] = asText(imd);
        d88test::RunResult run = d88test::runProgram(floptool, {"identify", "in.imd"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(" - imd "), std::string::npos) << run.out;
        if (!f.sectorFormat) continue;
        ASSERT_TRUE(converted("imd", imd, f.sectorFormat, sectors));
        EXPECT_EQ(sectors, sectorsByR(f.disk));
    }
}

}  // namespace

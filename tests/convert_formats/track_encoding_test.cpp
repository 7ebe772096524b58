/*
 * Checks the CRC, the planning of a track's length, and the encoding of tracks to cells and back.
 * Most tests build a track with the D88 builder, view it through modelOf, then run planTrack,
 * encodeTrack and decodeTrack in that order, since the encoder needs the plan. The model's sector
 * data point into the builder disk, which therefore stays in scope beside it. Decoded sectors
 * carry offsets into a separate data buffer instead. Lengths of a turn are in cell bytes, two for
 * each byte on the track.
 */
#include "track_encoding.h"

#include <gtest/gtest.h>

#include <string_view>

#include "model_fixtures.h"

using namespace convert;
using d88test::Bytes;

namespace {

// Taking Bytes lets a test write its input as a brace list; the CRC starts from crc16's default
// value.
std::uint16_t crcOf(const Bytes& bytes) { return crc16(bytes); }

TEST(TrackEncoding, CrcGivesTheCheckValues) {
    std::string_view check = "123456789";
    EXPECT_EQ(crcOf(Bytes(check.begin(), check.end())), 0x29B1);
    EXPECT_EQ(crcOf({0xA1, 0xA1, 0xA1}), 0xCDB4);
    EXPECT_EQ(crcOf({0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, 0x01, 0x01}), 0xFA0C);
    // A field followed by its own CRC, high byte first, leaves zero.
    EXPECT_EQ(crcOf({0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, 0x01, 0x01, 0xFA, 0x0C}), 0x0000);
    // The second argument carries on from an earlier CRC: six bytes, then the last two, must give
    // the same 0xFA0C as all eight at once.
    EXPECT_EQ(crc16(Bytes{0x01, 0x01}, crc16(Bytes{0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00})), 0xFA0C);
}

// Cell bytes of one turn: 250 kbit/s at 300 rpm, 500 kbit/s at 360 rpm and at 300 rpm.
constexpr std::size_t kTurn2dd = 12500, kTurn2hd = 20833, kTurn144 = 25000;

// Finds a sector by its place from 1, not by its ID, so at(marks, 12) still reaches the same
// sector after its r has become 0xF7. r must be between 1 and the number of sectors.
d88test::Sector& at(d88test::Track& t, int r) { return t.sectors[static_cast<std::size_t>(r - 1)]; }

struct TrackCase {
    const char* name;
    d88test::Track track;
    std::size_t turn;
};

// The cases must hold what the decoder reports, because the round trip compares status, deleted
// mark and data as well as IDs. That is why a sector without a data field has its pattern bytes
// cleared, and why a deleted mark with no error goes with status 0x10.
std::vector<TrackCase> trackCases() {
    std::vector<TrackCase> cases;
    cases.push_back({"mfm 16 x 256", convtest::patternTrack(3, 16, 1), kTurn2dd});
    cases.push_back({"mfm 9 x 512", convtest::patternTrack(5, 9, 2), kTurn2dd});
    cases.push_back({"mfm 8 x 1024", convtest::patternTrack(0, 8, 3), kTurn2hd});
    cases.push_back({"fm 26 x 128", convtest::patternTrack(0, 26, 0, true), kTurn2hd});
    cases.push_back({"fm 16 x 128 at 125 kbit/s", convtest::patternTrack(1, 16, 0, true), kTurn2dd});
    d88test::Track marks = convtest::patternTrack(2, 16, 1);
    at(marks, 2).deleted = 0x10, at(marks, 2).status = 0x10;
    at(marks, 4).status = 0xB0;                                // bad data CRC
    at(marks, 5).deleted = 0x10, at(marks, 5).status = 0xB0;   // both
    at(marks, 7).status = 0xA0;                                // bad ID CRC, data kept
    at(marks, 9).status = 0xF0, at(marks, 9).data.clear();     // no data field
    at(marks, 10).status = 0xA0, at(marks, 10).data.clear();   // bad ID CRC and no data field
    at(marks, 12).c = 9, at(marks, 12).h = 0, at(marks, 12).r = 0xF7, at(marks, 12).n = 1;  // an ID of another place
    // Sectors 13 and 14 now both have R 14 and the same data; the decoder has to return both, in
    // order, for the counts to agree.
    at(marks, 13) = at(marks, 14);                             // a duplicate ID
    cases.push_back({"mfm marks and errors", marks, kTurn2dd});
    d88test::Track fmMarks = convtest::patternTrack(0, 26, 0, true);
    at(fmMarks, 1).deleted = 0x10, at(fmMarks, 1).status = 0x10;
    at(fmMarks, 3).status = 0xB0;
    at(fmMarks, 6).status = 0xA0;
    at(fmMarks, 26).status = 0xF0, at(fmMarks, 26).data.clear();
    cases.push_back({"fm marks and errors", fmMarks, kTurn2hd});
    cases.push_back({"1.44 MB 18 x 512", convtest::patternTrack(0, 18, 2), kTurn144});
    cases.push_back({"9 x 1024 at 360 rpm, gap 3 shrunk", convtest::patternTrack(0, 9, 3), kTurn2hd});
    return cases;
}

TEST(TrackEncoding, EveryKindOfTrackDecodesToTheSectorsEncoded) {
    for (const TrackCase& c : trackCases()) {
        SCOPED_TRACE(c.name);
        d88test::Disk built;
        built.tracks[0] = c.track;
        convert::Disk model = convtest::modelOf(built);
        const Track& track = model.tracks.front();
        TrackPlan plan = planTrack(track, c.turn);
        EXPECT_TRUE(plan.fits);
        EXPECT_LE(plan.cellBytes, c.turn);
        std::vector<std::uint8_t> cells;
        encodeTrack(track, plan, c.turn, cells);
        ASSERT_EQ(cells.size(), c.turn);

        std::vector<std::uint8_t> data;
        std::vector<DecodedSector> found = decodeTrack(cells, data);
        // Copying the model and emptying its one track keeps the name, media and place equal, so
        // differences can only report what the decoder found.
        convert::Disk decoded = model;
        decoded.tracks.front().sectors.clear();
        for (const DecodedSector& d : found) {
            Sector s = d.sector;
            // The span views data, so data must not change until the comparison is done.
            s.data = std::span(data).subspan(d.dataOffset, d.dataLength);
            decoded.tracks.front().sectors.push_back(s);
        }
        EXPECT_EQ(convtest::differences(model, decoded), "");
    }
}

// A round trip would still pass if encoder and decoder shared a wrong bit order, so this test pins
// the stored bytes themselves.
TEST(TrackEncoding, CellsAreStoredFirstCellInTheLowBit) {
    d88test::Disk built;
    built.tracks[0] = convtest::patternTrack(0, 1, 1);
    built.tracks[1] = convtest::patternTrack(1, 1, 0, true);
    convert::Disk model = convtest::modelOf(built);
    std::vector<std::uint8_t> mfm, fm;
    encodeTrack(model.tracks[0], planTrack(model.tracks[0], kTurn2dd), kTurn2dd, mfm);
    encodeTrack(model.tracks[1], planTrack(model.tracks[1], kTurn2dd), kTurn2dd, fm);
    // 4E after a 0 bit: cells 10 01 00 10 01 01 01 00, first cell in bit 0.
    EXPECT_EQ(mfm[0], 0x49);
    // The last eight cells of 4E, 01 01 01 00, set bits 1, 3 and 5: 0x02 + 0x08 + 0x20 = 0x2A.
    EXPECT_EQ(mfm[1], 0x2A);
    // FM FF with clock FF: each cell after an empty one, 0 1 0 1 ...
    EXPECT_EQ(fm[0], 0xAA);
    // The MFM index mark: 80 x 4E, 12 x 00, then C2 with its clock dropped (cells 5224).
    EXPECT_EQ(mfm[2 * 92], 0x4A);
    // 0x24 reads the same in either bit order; it is the byte before that shows the order, as 0x52
    // is stored reversed as 0x4A.
    EXPECT_EQ(mfm[2 * 92 + 1], 0x24);
}

TEST(TrackEncoding, GapThreeShrinksUntilTheTrackNoLongerFits) {
    d88test::Disk built;
    built.tracks[0] = convtest::patternTrack(0, 18, 2);
    built.tracks[2] = convtest::patternTrack(2, 22, 2);
    built.tracks[4] = convtest::patternTrack(4, 9, 3);
    convert::Disk model = convtest::modelOf(built);
    TrackPlan standard = planTrack(model.tracks[0], kTurn144);
    EXPECT_TRUE(standard.fits);
    EXPECT_EQ(standard.gap3, 84u);
    TrackPlan shrunk = planTrack(model.tracks[2], kTurn2hd);
    EXPECT_TRUE(shrunk.fits);
    // 10416 is half of 20833, rounded down. The 496 bytes left over are shared by 9 sectors,
    // giving a gap of 55: 2 * (146 + 9 * (1086 + 55)) = 20830 cell bytes fit, while a gap of 56
    // would need 20848.
    EXPECT_EQ(shrunk.gap3, (10416 - 146 - 9 * (62 + 1024)) / 9);
    EXPECT_LE(shrunk.cellBytes, kTurn2hd);
    // Even with no gap 3 this track needs 20956 cell bytes, 123 more than the turn. The plan still
    // gives the full length and the sector ends.
    TrackPlan tooLong = planTrack(model.tracks[0], kTurn2hd);
    EXPECT_FALSE(tooLong.fits);
    EXPECT_EQ(tooLong.gap3, 0u);
    EXPECT_EQ(tooLong.cellBytes, 2 * (146 + 18 * (62 + 512)));
    EXPECT_EQ(tooLong.sectorEnds.back(), tooLong.cellBytes);
    EXPECT_FALSE(planTrack(model.tracks[1], kTurn144).fits);
}

TEST(TrackEncoding, ATrackCutShortGivesWhatItHolds) {
    d88test::Disk built;
    built.tracks[0] = convtest::patternTrack(0, 9, 2);
    convert::Disk model = convtest::modelOf(built);
    TrackPlan plan = planTrack(model.tracks[0], kTurn2dd);
    std::vector<std::uint8_t> cells;
    encodeTrack(model.tracks[0], plan, kTurn2dd, cells);
    // Cut in the middle of sector 3's data: two whole sectors and one with a bad data CRC.
    std::size_t cut = plan.sectorEnds[1] + 2 * (62 + 200);
    // The short lengths all end before the first sector's mark, which starts at cell byte 2 * (146
    // + 12) = 316, so they must give no sector.
    for (std::size_t length : {cut, std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        std::vector<std::uint8_t> data;
        std::vector<DecodedSector> found = decodeTrack(std::span(cells).first(length), data);
        if (length != cut) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0].sector.status, 0x00);
        EXPECT_EQ(found[1].sector.status, 0x00);
        EXPECT_EQ(found[2].sector.status, 0xB0);
        EXPECT_LT(found[2].dataLength, 512u);
        EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(found[2].dataOffset),
                               data.begin() + static_cast<std::ptrdiff_t>(found[2].dataOffset + found[2].dataLength),
                               model.tracks[0].sectors[2].data.begin()));
    }
}

TEST(TrackEncoding, NoiseDecodesToNoSectorWithoutReadingPastTheCells) {
    d88test::Lcg random{12345};
    std::vector<std::uint8_t> cells(4000);
    for (std::uint8_t& b : cells) b = static_cast<std::uint8_t>(random.next());
    std::vector<std::uint8_t> data;
    // Noise may happen to look like a mark, so a sector found here is no failure; its bytes just
    // have to lie inside data.
    for (const DecodedSector& d : decodeTrack(cells, data)) EXPECT_LE(d.dataOffset + d.dataLength, data.size());
    std::vector<std::uint8_t> blank;
    encodeEmptyTrack(false, kTurn2dd, blank);
    EXPECT_EQ(blank.size(), kTurn2dd);
    EXPECT_TRUE(decodeTrack(blank, data).empty());
}

}  // namespace

namespace {

// The cells shifted later by bits (0-7), first cell in the low bit.
std::vector<std::uint8_t> shiftedCells(const std::vector<std::uint8_t>& cells, unsigned bits) {
    std::vector<std::uint8_t> out(cells.size() + 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each output byte takes its low bits from the top of the byte before. With bits 1, the
        // cells 81 03 become 02 07 00; the extra last byte catches what is pushed out of the end.
        unsigned v = (i < cells.size() ? cells[i] : 0u) << bits | (i > 0 ? cells[i - 1] : 0u) >> (8 - bits);
        out[i] = static_cast<std::uint8_t>(bits ? v : (i < cells.size() ? cells[i] : 0u));
    }
    return out;
}

// The search steps over long runs of gap cells a block at a time: a mark is found wherever it
// falls after one, at any byte and cell.
TEST(TrackEncoding, AMarkAfterALongGapIsFoundWhereverItFalls) {
    d88test::Disk built;
    built.tracks[0] = convtest::patternTrack(0, 2, 1);
    built.tracks[1] = convtest::patternTrack(0, 2, 0, true);
    convert::Disk model = convtest::modelOf(built);
    for (const Track& track : model.tracks) {
        std::vector<std::uint8_t> encoded;
        TrackPlan plan = planTrack(track, kTurn2dd);
        // Using the plan's own length as the turn leaves no filler after the last sector.
        encodeTrack(track, plan, plan.cellBytes, encoded);
        std::vector<std::uint8_t> gap;
        encodeEmptyTrack(track.sectors.front().fm, 1200, gap);
        for (std::size_t extra = 0; extra < 140; ++extra) {
            for (unsigned bits : {0u, 1u, 5u}) {
                SCOPED_TRACE(testing::Message() << (track.sectors.front().fm ? "fm" : "mfm") << " gap + " << extra << " bytes, " << bits << " cells");
                // A byte or two of the index mark, a run of gap cells of every length, then the
                // first sector's zeros (which repeat too) lengthened to reach its mark.
                std::vector<std::uint8_t> cells(gap.begin() + 200, gap.begin() + 200 + static_cast<std::ptrdiff_t>(extra % 3));
                // The gap's tail grows by 7 cell bytes a step, to 100 + 7 * 139 = 1073 of the 1200
                // encoded, so the mark does not keep one alignment.
                cells.insert(cells.end(), gap.end() - 100 - 7 * static_cast<std::ptrdiff_t>(extra), gap.end());
                // The first sector's 12 zero bytes fill cell bytes 292 to 315. Copies of the four
                // from 296 on, two encoded zeros, stand in for them, and the encoded track resumes
                // at its mark, 316.
                const std::size_t zeros = 2 * 146 + 4, mark = 2 * (146 + 12);  // in MFM and FM alike
                for (std::size_t k = 0; k < 30 + extra; ++k) cells.insert(cells.end(), encoded.begin() + zeros, encoded.begin() + zeros + 4);
                cells.insert(cells.end(), encoded.begin() + mark, encoded.end());
                std::vector<std::uint8_t> data;
                std::vector<DecodedSector> found = decodeTrack(shiftedCells(cells, bits), data);
                ASSERT_EQ(found.size(), 2u);
                for (std::size_t s = 0; s < 2; ++s) {
                    EXPECT_EQ(found[s].sector.r, track.sectors[s].r);
                    EXPECT_EQ(found[s].sector.status, 0x00);
                    EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(found[s].dataOffset),
                                           data.begin() + static_cast<std::ptrdiff_t>(found[s].dataOffset + found[s].dataLength),
                                           track.sectors[s].data.begin(), track.sectors[s].data.end()));
                }
            }
        }
    }
}

}  // namespace

/*
 * Turns disks written as D88 builder structures into the conversion model, compares two such
 * models, and prints losses as text. A test builds its disk, keeps it alive while modelOf's result
 * is in use, and hands that result and a second model to differences. Nothing here fails a test by
 * itself: mismatches come back as text for the caller to check.
 */
#include "model_fixtures.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace convtest {

convert::Disk modelOf(const d88test::Disk& built) {
    convert::Disk disk;
    disk.name = built.name;
    disk.writeProtected = built.protect != 0;
    disk.media = built.media;
    for (const auto& [index, track] : built.tracks) {
        // A track without sectors takes no slot, so a position in disk.tracks is not a track
        // index: with tracks 0, 2 and 4 built, track 2 is at position 1.
        if (track.sectors.empty()) continue;
        convert::Track t;
        t.cylinder = index / 2;
        t.head = index % 2;
        // s must stay a reference: m.data views s.data, and a copy would leave it pointing at
        // freed bytes.
        for (const d88test::Sector& s : track.sectors) {
            convert::Sector m;
            m.c = s.c, m.h = s.h, m.r = s.r, m.n = s.n;
            m.fm = s.density == 0x40;
            m.deleted = s.deleted == 0x10;
            m.status = s.status;
            m.data = s.data;
            t.sectors.push_back(m);
        }
        disk.tracks.push_back(std::move(t));
    }
    return disk;
}

std::string differences(const convert::Disk& expected, const convert::Disk& actual) {
    std::ostringstream out;
    if (expected.name != actual.name) out << "name '" << expected.name << "' vs '" << actual.name << "'\n";
    if (expected.writeProtected != actual.writeProtected) out << "write protection differs\n";
    if (expected.media != actual.media) out << "media " << int(expected.media) << " vs " << int(actual.media) << "\n";
    if (expected.tracks.size() != actual.tracks.size())
        out << expected.tracks.size() << " tracks vs " << actual.tracks.size() << "\n";
    // Tracks pair up by position, not by cylinder and head, so a missing one also shows as wrong
    // places for those after it.
    for (std::size_t t = 0; t < std::min(expected.tracks.size(), actual.tracks.size()); ++t) {
        const convert::Track &a = expected.tracks[t], &b = actual.tracks[t];
        std::string at = "track " + std::to_string(a.cylinder) + "/" + std::to_string(a.head);
        if (a.cylinder != b.cylinder || a.head != b.head)
            out << at << " read at " << b.cylinder << "/" << b.head << "\n";
        if (a.sectors.size() != b.sectors.size())
            out << at << ": " << a.sectors.size() << " sectors vs " << b.sectors.size() << "\n";
        for (std::size_t i = 0; i < std::min(a.sectors.size(), b.sectors.size()); ++i) {
            const convert::Sector &x = a.sectors[i], &y = b.sectors[i];
            std::string s = at + " sector " + std::to_string(i) + ": ";
            if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n) out << s << "ID differs\n";
            if (x.fm != y.fm) out << s << "density differs\n";
            if (x.deleted != y.deleted) out << s << "deleted mark differs\n";
            if (x.status != y.status) out << s << "status " << int(x.status) << " vs " << int(y.status) << "\n";
            // The four-iterator form also compares lengths, so unequal sizes count as a mismatch
            // instead of reading past y's end.
            if (!std::equal(x.data.begin(), x.data.end(), y.data.begin(), y.data.end()))
                out << s << x.data.size() << " data bytes vs " << y.data.size() << " (or other bytes)\n";
        }
    }
    return out.str();
}

d88test::Track patternTrack(int track, int count, int sizeCode, bool fm) {
    d88test::Track t;
    for (int r = 1; r <= count; ++r) {
        d88test::Sector s;
        s.c = static_cast<std::uint8_t>(track / 2);
        s.h = static_cast<std::uint8_t>(track % 2);
        s.r = static_cast<std::uint8_t>(r);
        s.n = static_cast<std::uint8_t>(sizeCode);
        s.density = fm ? 0x40 : 0x00;
        // Size code 2 gives 128 << 2 = 512 bytes. Track 3, sector 2 gets seed 3 * 31 + 2 = 95, so
        // sectors whose data were swapped show up.
        s.data = d88test::patternBytes(std::size_t{128} << sizeCode, static_cast<std::uint8_t>(track * 31 + r));
        t.sectors.push_back(s);
    }
    return t;
}

// The length of data is not checked against n, and deleted keeps Sector's default, so a caller
// that needs the mark sets it afterwards.
d88test::Sector sectorOf(int c, int h, int r, int n, d88test::Bytes data, std::uint8_t density, std::uint8_t status) {
    d88test::Sector s;
    s.c = static_cast<std::uint8_t>(c), s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r), s.n = static_cast<std::uint8_t>(n);
    s.data = std::move(data);
    s.density = density;
    s.status = status;
    return s;
}

std::string describe(const std::vector<convert::Loss>& losses) {
    std::ostringstream out;
    for (const convert::Loss& l : losses) {
        out << l.kind << ": " << l.sectors << " sectors, tracks";
        for (auto t : l.tracks) out << " " << t;
        out << "\n";
    }
    return out.str();
}

}  // namespace convtest

#include "track_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace convert {
namespace {

constexpr std::uint8_t kIdMark = 0xFE, kDataMark = 0xFB, kDeletedMark = 0xF8, kIndexMark = 0xFC;
constexpr std::uint16_t kMfmSync = 0x4489;       // A1 with a missing clock
constexpr std::uint16_t kMfmIndexSync = 0x5224;  // C2 with a missing clock
constexpr std::uint64_t kMfmSyncRun = 0x448944894489ull, kMfmIndexSyncRun = 0x522452245224ull;
constexpr std::uint16_t kCrcAfterSync = 0xCDB4;  // the CRC state after A1 A1 A1
constexpr std::uint8_t kMarkClock = 0xC7, kIndexClock = 0xD7;
// The sixteen FM cells (clock, data, ...) of the marks a reader looks for.
constexpr std::uint16_t kFmIdCells = 0xF57E, kFmDataCells = 0xF56F, kFmDeletedCells = 0xF56A;
constexpr std::size_t kCellsPerByte = 16;  // in the cells of the track's own density

std::uint8_t reversed(std::uint8_t v) {
    v = static_cast<std::uint8_t>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
    v = static_cast<std::uint8_t>((v & 0xCC) >> 2 | (v & 0x33) << 2);
    return static_cast<std::uint8_t>((v & 0xAA) >> 1 | (v & 0x55) << 1);
}

// The cells of each byte as stored (first cell in the low bit): MFM after a 0 bit and after a
// 1 bit, whose first clock is dropped (two bytes), FM with all clocks (four bytes).
struct CellTables {
    std::array<std::array<std::array<std::uint8_t, 2>, 256>, 2> mfm{};  // [the bit before][the byte]
    std::array<std::array<std::uint8_t, 4>, 256> fm{};
};

std::uint32_t fmCells(std::uint8_t v, std::uint8_t clock) {
    std::uint32_t cells = 0;
    for (int i = 7; i >= 0; --i) cells = cells << 4 | (clock >> i & 1u) << 2 | (v >> i & 1u);
    return cells;
}

const CellTables& cellTables() {
    static const CellTables tables = [] {
        CellTables t;
        for (unsigned v = 0; v < 256; ++v) {
            unsigned cells = 0;
            bool last = false;
            for (int i = 7; i >= 0; --i) {
                bool bit = (v >> i & 1) != 0;
                cells = cells << 2 | (!last && !bit) << 1 | bit;
                last = bit;
            }
            t.mfm[0][v] = {reversed(static_cast<std::uint8_t>(cells >> 8)), reversed(static_cast<std::uint8_t>(cells))};
            t.mfm[1][v] = {static_cast<std::uint8_t>(t.mfm[0][v][0] & 0xFE), t.mfm[0][v][1]};
            std::uint32_t f = fmCells(static_cast<std::uint8_t>(v), 0xFF);
            for (int k = 0; k < 4; ++k) t.fm[v][k] = reversed(static_cast<std::uint8_t>(f >> (24 - 8 * k)));
        }
        return t;
    }();
    return tables;
}

// Writes bytes of one density as cells into [pos, end), dropping what does not fit.
struct CellWriter {
    std::uint8_t* pos;
    std::uint8_t* end;
    bool fm;
    bool lastBit = false;  // MFM: the previous data bit, which sets the next clock
    const CellTables& tables = cellTables();

    void put(std::uint8_t cells) {
        if (pos < end) *pos++ = reversed(cells);
    }
    void cells16(std::uint16_t cells) {
        put(static_cast<std::uint8_t>(cells >> 8));
        put(static_cast<std::uint8_t>(cells));
    }
    void mfm(std::uint8_t v) {
        const auto& cells = tables.mfm[lastBit ? 1 : 0][v];
        lastBit = (v & 1) != 0;
        if (end - pos >= 2) {
            pos[0] = cells[0], pos[1] = cells[1], pos += 2;
        } else if (pos < end) {
            *pos++ = cells[0];
        }
    }
    void fmByte(std::uint8_t v, std::uint8_t clock) {
        if (clock == 0xFF && end - pos >= 4) {
            pos = std::copy(tables.fm[v].begin(), tables.fm[v].end(), pos);
            return;
        }
        std::uint32_t cells = fmCells(v, clock);
        for (int shift = 24; shift >= 0; shift -= 8) put(static_cast<std::uint8_t>(cells >> shift));
    }
    void byte(std::uint8_t v) { fm ? fmByte(v, 0xFF) : mfm(v); }
    // A field's bytes, by table with the room tested once: those that fit whole, then the part
    // of the next that fits (the rest is dropped, as byte() drops it).
    void bytes(std::span<const std::uint8_t> field) {
        const std::size_t per = fm ? 4 : 2;
        const std::size_t whole = std::min(field.size(), static_cast<std::size_t>(end - pos) / per);
        wholeBytes(field.first(whole));
        if (whole < field.size()) byte(field[whole]);
    }
    void wholeBytes(std::span<const std::uint8_t> field) {
        if (fm) {
            for (std::uint8_t b : field) pos = std::copy_n(tables.fm[b].data(), 4, pos);
            return;
        }
        // Both cell bytes at once, from the table of the bit before.
        unsigned last = lastBit ? 1u : 0u;
        for (std::uint8_t b : field) {
            std::memcpy(pos, tables.mfm[last][b].data(), 2);
            pos += 2;
            last = b & 1u;
        }
        lastBit = last != 0;
    }
    // From its second byte on, a run's cells repeat every byte (two cell bytes in MFM, four in
    // FM): the rest is copied from the second, doubling, rather than encoded a byte at a time.
    void run(std::uint8_t v, std::size_t count) {
        const std::size_t period = fm ? 4 : 2;
        for (std::size_t i = 0; i < 2 && i < count; ++i) byte(v);
        if (count <= 2 || pos == end) return;
        std::size_t length = std::min((count - 2) * period, static_cast<std::size_t>(end - pos));
        const std::uint8_t* pattern = pos - period;
        std::size_t done = std::min(period, length);
        std::memcpy(pos, pattern, done);
        while (done < length) {
            const std::size_t n = std::min(done, length - done);
            std::memcpy(pos + done, pos, n);
            done += n;
        }
        pos += length;
    }
    // The sync (MFM) and the mark that opens a field.
    void mark(std::uint8_t v) {
        if (fm) return fmByte(v, kMarkClock);
        for (int i = 0; i < 3; ++i) cells16(kMfmSync);
        lastBit = true;
        mfm(v);
    }
    void fill() { run(fm ? 0xFF : 0x4E, static_cast<std::size_t>(end - pos)); }
};

std::uint16_t fieldCrc(bool fm, std::uint8_t mark, std::span<const std::uint8_t> body) {
    std::uint16_t crc = crc16(std::span(&mark, 1), fm ? 0xFFFF : kCrcAfterSync);
    return crc16(body, crc);
}

std::uint8_t trackSizeCode(const Track& track) { return track.sectors.empty() ? 0 : track.sectors.front().n; }

std::size_t defaultGap3(bool fm, std::uint8_t n) {
    static constexpr std::array<std::size_t, 4> mfmGaps{32, 54, 84, 116}, fmGaps{27, 42, 58, 138};
    return (fm ? fmGaps : mfmGaps)[std::min<std::size_t>(n, 3)];
}

void writePreamble(CellWriter& w) {
    if (w.fm) {
        w.run(0xFF, 40);
        w.run(0x00, 6);
        w.fmByte(kIndexMark, kIndexClock);
        w.run(0xFF, 26);
    } else {
        w.run(0x4E, 80);
        w.run(0x00, 12);
        for (int i = 0; i < 3; ++i) w.cells16(kMfmIndexSync);
        w.lastBit = false;
        w.mfm(kIndexMark);
        w.run(0x4E, 50);
    }
}

// The cells of one density (first cell in the low bit of the first byte); count of them.
struct CellView {
    std::span<const std::uint8_t> bytes;
    std::size_t count;

    // The data byte whose sixteen cells start at j (clock first).
    std::uint8_t byteAt(std::size_t j) const {
        // The data cells are the odd ones: four of each of the two bytes of cells, by table.
        static const auto dataBits = [] {
            std::array<std::uint8_t, 256> t{};
            for (unsigned b = 0; b < 256; ++b)
                t[b] = static_cast<std::uint8_t>((b >> 1 & 1) << 3 | (b >> 3 & 1) << 2 | (b >> 5 & 1) << 1 | (b >> 7 & 1));
            return t;
        }();
        const std::size_t first = j >> 3;
        std::uint32_t w = bytes[first] | std::uint32_t{bytes[first + 1]} << 8;
        if (first + 2 < bytes.size()) w |= std::uint32_t{bytes[first + 2]} << 16;
        w >>= j & 7;
        return static_cast<std::uint8_t>(dataBits[w & 0xFF] << 4 | dataBits[w >> 8 & 0xFF]);
    }
    bool holdsBytes(std::size_t j, std::size_t n) const { return j <= count && (count - j) / kCellsPerByte >= n; }
};

// FM's own cells from the stored ones: every second cell, from the phase (0 or 1).
std::vector<std::uint8_t> fmCellsOf(std::span<const std::uint8_t> cells, std::size_t phase) {
    static const auto nibbles = [] {
        std::array<std::array<std::uint8_t, 256>, 2> t{};
        for (unsigned p = 0; p < 2; ++p)
            for (unsigned b = 0; b < 256; ++b)
                for (unsigned k = 0; k < 4; ++k) t[p][b] = static_cast<std::uint8_t>(t[p][b] | (b >> (2 * k + p) & 1) << k);
        return t;
    }();
    std::vector<std::uint8_t> out((cells.size() + 1) / 2);
    for (std::size_t i = 0; i < cells.size(); ++i)
        out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | nibbles[phase][cells[i]] << (i % 2 * 4));
    return out;
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The marks a reader looks for, as cells (first cell highest), and every run of eight cells
// inside them: a window holding a mark holds such runs in each of its whole bytes.
struct MarkCells {
    std::array<std::uint8_t, 256> reversedBytes{};
    std::array<bool, 256> inMfmSync{}, inFmMark{};
};

const MarkCells& markCells() {
    static const MarkCells cells = [] {
        MarkCells m;
        for (unsigned b = 0; b < 256; ++b) m.reversedBytes[b] = reversed(static_cast<std::uint8_t>(b));
        for (std::uint64_t sync : {kMfmSyncRun, kMfmIndexSyncRun})
            for (unsigned off = 0; off <= 40; ++off) m.inMfmSync[sync >> (40 - off) & 0xFF] = true;
        for (std::uint16_t mark : {kFmIdCells, kFmDataCells, kFmDeletedCells})
            for (unsigned off = 0; off <= 8; ++off) m.inFmMark[mark >> (8 - off) & 0xFF] = true;
        return m;
    }();
    return cells;
}

constexpr std::size_t kSkipBlock = 64;

// Whether a run of cells repeating every sixteen could hold a mark: every window inside it is
// the sixteen cells (first cell highest) rotated.
bool periodHoldsMark(std::uint16_t cells, bool fm) {
    for (int r = 0; r < 16; ++r) {
        const auto w = static_cast<std::uint16_t>(cells << r | cells >> (16 - r));
        if (fm ? w == kFmIdCells || w == kFmDataCells || w == kFmDeletedCells : w == kMfmSync || w == kMfmIndexSync)
            return true;
    }
    return false;
}

// A gap's cells repeat every two bytes. If the bytes from start (of [start, limit)) do so for at
// least a block, with cells that cannot hold a mark, returns how far past start + 8 a search may
// go on: every window that ends before it lies inside the run. Else 0.
std::size_t periodicRun(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t limit, bool fm) {
    const std::uint8_t* p = bytes.data() + start;
    std::size_t length = 0;  // p[i] == p[i + 2] for every i below it
    while (start + length + 2 + kSkipBlock <= limit && std::memcmp(p + length, p + length + 2, kSkipBlock) == 0)
        length += kSkipBlock;
    if (length == 0) return 0;
    const MarkCells& marks = markCells();
    if (periodHoldsMark(static_cast<std::uint16_t>(marks.reversedBytes[p[0]] << 8 | marks.reversedBytes[p[1]]), fm)) return 0;
    // The run is [start, start + length + 2); the search goes on 8 bytes before its end, so that
    // the windows that reach out of it are all looked at.
    return length + 2 - 16;
}

// The first cell of the next mark byte (ID or data; MFM also the index mark) whose sync (MFM)
// or mark (FM) lies in [from, to), or kNotFound. Eight cells a step, in a 64-bit window.
std::size_t findMark(const CellView& view, bool fm, std::size_t from, std::size_t to) {
    const MarkCells& marks = markCells();
    const auto& inMark = fm ? marks.inFmMark : marks.inMfmSync;
    to = std::min(to, view.count);
    const std::size_t bits = fm ? 16 : 48;
    const std::size_t wholeBytes = fm ? 1 : 5;  // that every window of a mark holds before its last byte
    const std::uint64_t mask = fm ? 0xFFFF : 0xFFFFFFFFFFFFull;
    auto matches = [&](std::uint64_t window) {
        return fm ? window == kFmIdCells || window == kFmDataCells || window == kFmDeletedCells
                  : window == kMfmSyncRun || window == kMfmIndexSyncRun;
    };
    std::uint64_t reg = 0;
    std::size_t run = 0;  // bytes before this one that lie inside some mark
    const std::size_t limit = std::min(view.bytes.size(), (to + 7) / 8);
    for (std::size_t b = from / 8; b * 8 < to; ++b) {
        if (b % kSkipBlock == 0 && b >= from / 8 + 8) {
            const std::size_t skipped = periodicRun(view.bytes, b - 8, limit, fm);
            if (skipped) {
                // Near the run's end, with the cells before it in the window as a byte-wise search leaves them.
                b += skipped;
                for (std::size_t k = b - 8; k < b; ++k) reg = reg << 8 | marks.reversedBytes[view.bytes[k]];
                run = 0;
            }
        }
        const std::uint8_t cells = marks.reversedBytes[view.bytes[b]];
        reg = reg << 8 | cells;
        if (run >= wholeBytes) {
            for (int k = 7; k >= 0; --k) {
                const std::size_t end = b * 8 + 8 - static_cast<std::size_t>(k);  // one past the window's last cell
                if (end > to) break;
                if (end >= from + bits && matches(reg >> k & mask)) return fm ? end - bits : end;
            }
        }
        run = inMark[cells] ? run + 1 : 0;
    }
    return kNotFound;
}

// synced: some mark was found, so the cells are of this density.
std::vector<DecodedSector> decodeView(const CellView& view, bool fm, std::vector<std::uint8_t>& data, bool& synced) {
    std::vector<DecodedSector> sectors;
    const std::size_t window = (fm ? 32 : 64) * kCellsPerByte;  // ID end to data mark, gaps included
    std::size_t pos = 0;
    std::vector<std::uint8_t> body;
    while (true) {
        std::size_t idMark = findMark(view, fm, pos, view.count);
        if (idMark == kNotFound || !view.holdsBytes(idMark, 7)) break;
        synced = true;
        std::uint8_t mark = view.byteAt(idMark);
        if (mark != kIdMark) {
            pos = idMark + kCellsPerByte;
            continue;
        }
        std::uint8_t id[6];
        for (std::size_t k = 0; k < 6; ++k) id[k] = view.byteAt(idMark + (k + 1) * kCellsPerByte);
        DecodedSector found;
        Sector& s = found.sector;
        s.c = id[0], s.h = id[1], s.r = id[2], s.n = id[3], s.fm = fm;
        bool idBad = fieldCrc(fm, kIdMark, std::span(id, 4)) != (id[4] << 8 | id[5]);
        std::size_t afterId = idMark + 7 * kCellsPerByte;
        pos = afterId;

        std::size_t dataMark = findMark(view, fm, afterId, afterId + window);
        bool hasData = false, dataBad = false;
        if (dataMark != kNotFound && view.holdsBytes(dataMark, 1)) {
            std::uint8_t dm = view.byteAt(dataMark);
            if (dm == kDataMark || dm == kDeletedMark) {
                hasData = true;
                s.deleted = dm == kDeletedMark;
                std::size_t start = dataMark + kCellsPerByte;
                std::size_t length = dataFieldLength(s.n);
                std::size_t available = std::min(length + 2, (view.count - start) / kCellsPerByte);
                body.resize(available);
                for (std::size_t k = 0; k < available; ++k) body[k] = view.byteAt(start + k * kCellsPerByte);
                std::size_t kept = std::min(length, available);
                dataBad = available < length + 2 ||
                          fieldCrc(fm, dm, std::span(body.data(), length)) != (body[length] << 8 | body[length + 1]);
                found.dataOffset = data.size();
                found.dataLength = kept;
                data.insert(data.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kept));
                pos = start + available * kCellsPerByte;
            }
        }
        s.status = idBad ? 0xA0 : !hasData ? 0xF0 : dataBad ? 0xB0 : s.deleted ? 0x10 : 0x00;
        sectors.push_back(found);
    }
    return sectors;
}

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    // A byte's table, and the same for a byte followed by a zero one: two bytes a step.
    static const std::array<std::array<std::uint16_t, 256>, 2> tables = [] {
        std::array<std::array<std::uint16_t, 256>, 2> t{};
        for (unsigned v = 0; v < 256; ++v) {
            unsigned c = v << 8;
            for (int i = 0; i < 8; ++i) c = c & 0x8000 ? c << 1 ^ 0x1021 : c << 1;
            t[0][v] = static_cast<std::uint16_t>(c);
        }
        for (unsigned v = 0; v < 256; ++v) t[1][v] = static_cast<std::uint16_t>(t[0][v] << 8 ^ t[0][t[0][v] >> 8]);
        return t;
    }();
    std::size_t i = 0;
    for (; i + 2 <= bytes.size(); i += 2) {
        crc = static_cast<std::uint16_t>(tables[1][(crc >> 8 ^ bytes[i]) & 0xFF] ^ tables[0][(crc ^ bytes[i + 1]) & 0xFF]);
    }
    if (i < bytes.size()) crc = static_cast<std::uint16_t>(crc << 8 ^ tables[0][(crc >> 8 ^ bytes[i]) & 0xFF]);
    return crc;
}

std::size_t dataFieldLength(std::uint8_t n) { return std::size_t{128} << std::min<std::uint8_t>(n, 7); }

bool hasDataField(const Sector& sector) { return !sector.data.empty() && sector.status != 0xF0; }

std::uint8_t statusReadBack(const Sector& sector) {
    if (sector.status == 0xA0) return 0xA0;
    if (!hasDataField(sector)) return 0xF0;
    if (sector.status == 0xB0) return 0xB0;
    return sector.deleted ? 0x10 : 0x00;
}

TrackPlan planTrack(const Track& track, std::size_t turnCellBytes) {
    TrackPlan plan;
    plan.fm = !track.sectors.empty() && track.sectors.front().fm;
    const std::size_t cellBytesPerByte = plan.fm ? 4 : 2;
    const std::size_t turn = turnCellBytes / cellBytesPerByte;
    const std::size_t preamble = plan.fm ? 73 : 146;
    auto fields = [&](const Sector& s) {
        return hasDataField(s) ? (plan.fm ? 33 : 62) + dataFieldLength(s.n) : std::size_t{plan.fm ? 13u : 22u};
    };
    std::size_t fixed = preamble;
    for (const Sector& s : track.sectors) fixed += fields(s);
    const std::size_t count = track.sectors.size();
    plan.gap3 = defaultGap3(plan.fm, trackSizeCode(track));
    if (count > 0 && fixed + count * plan.gap3 > turn) {
        plan.fits = fixed <= turn;
        plan.gap3 = plan.fits ? (turn - fixed) / count : 0;
    }
    std::size_t at = preamble;
    for (const Sector& s : track.sectors) {
        at += fields(s);
        plan.sectorEnds.push_back(at * cellBytesPerByte);
        at += plan.gap3;
    }
    plan.cellBytes = at * cellBytesPerByte;
    return plan;
}

void encodeTrack(const Track& track, const TrackPlan& plan, std::size_t length, std::vector<std::uint8_t>& cells) {
    const std::size_t start = cells.size();
    cells.resize(start + length);
    CellWriter w{cells.data() + start, cells.data() + start + length, plan.fm};
    writePreamble(w);
    std::vector<std::uint8_t> field;
    for (const Sector& s : track.sectors) {
        if (w.pos == w.end) return;  // the rest of the track's fields are cut off
        w.run(0x00, plan.fm ? 6 : 12);
        const std::uint8_t id[4] = {s.c, s.h, s.r, s.n};
        std::uint16_t crc = fieldCrc(plan.fm, kIdMark, id);
        if (s.status == 0xA0) crc = static_cast<std::uint16_t>(~crc);
        w.mark(kIdMark);
        w.bytes(id);
        w.byte(static_cast<std::uint8_t>(crc >> 8));
        w.byte(static_cast<std::uint8_t>(crc));
        if (hasDataField(s)) {
            w.run(plan.fm ? 0xFF : 0x4E, plan.fm ? 11 : 22);
            w.run(0x00, plan.fm ? 6 : 12);
            std::uint8_t mark = s.deleted ? kDeletedMark : kDataMark;
            field.assign(dataFieldLength(s.n), 0);
            std::copy_n(s.data.begin(), std::min(field.size(), s.data.size()), field.begin());
            crc = fieldCrc(plan.fm, mark, field);
            if (s.status == 0xB0) crc = static_cast<std::uint16_t>(~crc);
            w.mark(mark);
            w.bytes(field);
            w.byte(static_cast<std::uint8_t>(crc >> 8));
            w.byte(static_cast<std::uint8_t>(crc));
        }
        w.run(plan.fm ? 0xFF : 0x4E, plan.gap3);
    }
    w.fill();
}

void encodeEmptyTrack(bool fm, std::size_t length, std::vector<std::uint8_t>& cells) {
    const std::size_t start = cells.size();
    cells.resize(start + length);
    CellWriter w{cells.data() + start, cells.data() + start + length, fm};
    writePreamble(w);
    w.fill();
}

std::vector<DecodedSector> decodeTrack(std::span<const std::uint8_t> cells, std::vector<std::uint8_t>& data) {
    bool synced = false;
    std::vector<DecodedSector> sectors = decodeView(CellView{cells, cells.size() * 8}, false, data, synced);
    // FM's own cells sit in every second cell; a writer of ours puts them in the odd ones.
    for (std::size_t phase : {std::size_t{1}, std::size_t{0}}) {
        if (synced) break;
        std::vector<std::uint8_t> fm = fmCellsOf(cells, phase);
        sectors = decodeView(CellView{fm, cells.size() * 4}, true, data, synced);
    }
    return sectors;
}

}  // namespace convert

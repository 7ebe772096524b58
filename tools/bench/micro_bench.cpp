// Micro benchmarks, each beside a baseline that touches the same bytes:
//   the piece scan over 256 MiB of random and of zero-heavy data, beside memchr finding every
//   0x06 of the same buffer (the least any scan that stops at the pattern byte must do);
//   readSectors over a whole disk, beside one fread of the image file.
// --small makes the inputs small, for a quick check that every benchmark runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_inputs.h"
#include "d88_image.h"
#include "image_source.h"
#include "kvz_cutter.h"

namespace {

namespace fs = std::filesystem;

bool smallInputs = false;  // --small: a quick check that every benchmark runs

// A full 80-track disk of nine 512-byte sectors a track, in a file of its own.
class DiskFile {
public:
    DiskFile() {
        path = fs::temp_directory_path() / ("d88-bench-" + std::to_string(::getpid()) + ".d88");
        const d88test::Bytes bytes = fullLsnImage(1);
        size = bytes.size();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~DiskFile() { fs::remove(path); }
    fs::path path;
    std::size_t size = 0;
};

const DiskFile& diskFile() {
    static const DiskFile file;
    return file;
}

const d88test::Bytes& scanInput(bool zeroHeavy) {
    const std::size_t size = smallInputs ? std::size_t{1} << 20 : std::size_t{256} << 20;
    static const d88test::Bytes random = randomBytes(size, 99);
    static const d88test::Bytes zeros = zeroHeavyBytes(size);
    return zeroHeavy ? zeros : random;
}

void scanWindowed(std::span<const std::uint8_t> image, kvz::PieceTable& table) {
    kvz::scanPieces(kvz::ContainerBytes(image), kvz::pattern1, table);
}

void scanBytewise(std::span<const std::uint8_t> image, kvz::PieceTable& table) {
    kvz::scanPiecesBytewise(image, kvz::pattern1, table);
}

template <void (*scan)(std::span<const std::uint8_t>, kvz::PieceTable&)>
void BM_Scan(benchmark::State& state) {
    const d88test::Bytes& image = scanInput(state.range(0) != 0);
    kvz::PieceTable table;
    for (auto _ : state) {
        table.clear();
        scan(image, table);
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["starts"] = static_cast<double>(table.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void BM_MemchrEvery06(benchmark::State& state) {
    const d88test::Bytes& image = scanInput(state.range(0) != 0);
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        const std::uint8_t* at = image.data();
        const std::uint8_t* end = image.data() + image.size();
        while (const void* hit = std::memchr(at, 0x06, static_cast<std::size_t>(end - at))) {
            ++found;
            at = static_cast<const std::uint8_t*>(hit) + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// Argument 0: random bytes; 1: zero-heavy bytes with a piece every ~20 KiB.
BENCHMARK(BM_Scan<scanWindowed>)->Name("BM_ScanPieces")->ArgName("zeroHeavy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan<scanBytewise>)->Name("BM_ScanPiecesBytewise")->ArgName("zeroHeavy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrEvery06)->ArgName("zeroHeavy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr std::int32_t fullDiskBytes = 80 * 9 * 512;

void BM_ReadSectorsFullDisk(benchmark::State& state) {
    d88::D88Image image;
    if (!openImage(image, diskFile().path.c_str()) || !image.selectDisk(0)) {
        state.SkipWithError("cannot open the disk image");
        return;
    }
    image.setSectorRange(1, 9);
    std::vector<std::uint8_t> buffer(fullDiskBytes);
    for (auto _ : state) {
        const std::int32_t got = image.readSectors(0, 0, 0, 1, 2, buffer.data(), fullDiskBytes);
        if (got != fullDiskBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fullDiskBytes);
}

// The baseline: the same image file read whole, in one fread through the same stream.
void BM_FreadFullDisk(benchmark::State& state) {
    std::FILE* file = std::fopen(diskFile().path.c_str(), "rb");
    if (file == nullptr) {
        state.SkipWithError("cannot open the disk image");
        return;
    }
    std::vector<std::uint8_t> buffer(diskFile().size);
    for (auto _ : state) {
        std::fseek(file, 0, SEEK_SET);
        if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fullDiskBytes);
}

BENCHMARK(BM_ReadSectorsFullDisk);
BENCHMARK(BM_FreadFullDisk);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) {
            smallInputs = true;
        } else {
            std::fprintf(stderr, "usage: micro_bench [--small] [benchmark options]\n");
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

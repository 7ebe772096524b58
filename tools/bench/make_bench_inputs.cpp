// Writes the inputs of the end-to-end benchmarks, from the same builders the tests use:
//   make_bench_inputs d88 FILE   ->  64 LSN-layout disks, each full of files
//   make_bench_inputs kvz FILE   ->  a 512 MiB container of about 20,000 pieces; prints the
//                                    largest piece's size in bytes
//   make_bench_inputs sparse-kvz FILE -> a sparse container of 1.9 GB with four pieces at its end
//   make_bench_inputs hostile LAYOUT KIND COPIES FILE
//                                ->  see hostileImage
//   make_bench_inputs archive COUNT DIR -> COUNT images of archiveImage in folders of 100 below DIR
//   make_bench_inputs archive-fs COUNT DIR -> the same of archiveFsImage
#include <cstdio>
#include <string>

#include "bench_inputs.h"

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind == "d88") return d88test::saveBytes(argv[2], fullLsnImage(64)) ? 0 : 1;
    if (kind == "kvz") {
        const std::size_t largest = writeKvzContainer(argv[2], 20000);
        std::printf("%zu\n", largest);
        return largest > 0 ? 0 : 1;
    }
    if (kind == "sparse-kvz") return writeSparseKvzContainer(argv[2]) ? 0 : 1;
    if (argc == 6 && std::string(argv[1]) == "hostile") {
        return d88test::saveBytes(argv[5], hostileImage(argv[2], argv[3], std::stoi(argv[4]))) ? 0 : 1;
    }
    if (argc == 4 && (std::string(argv[1]) == "archive" || std::string(argv[1]) == "archive-fs")) {
        const bool fs = std::string(argv[1]) == "archive-fs";
        const int count = std::stoi(argv[2]);
        for (int index = 0; index < count; ++index) {
            char name[64];
            std::snprintf(name, sizeof name, "/set%02d/image%04d.%s", index / 100, index, index % 4 == 3 ? "D77" : "d88");
            if (!d88test::saveBytes(argv[3] + std::string(name), fs ? archiveFsImage(index) : archiveImage(index))) return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: make_bench_inputs d88|kvz|sparse-kvz FILE | hostile lsn|ts normal|padded[128]|shared|empty|staggered|distinct[128]|alternating[128][-short]|wide|padded-wide COPIES FILE | archive[-fs] COUNT DIR\n");
    return 1;
}

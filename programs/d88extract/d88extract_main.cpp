#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "archive.h"
#include "platform.h"
#include "sha1.h"

namespace {

// Memory kept back for the end of a run that ran out: the first allocation that fails gives it
// up and fails, so that what unwinds after it (freeing a JSON value takes memory too) has room.
// Threads run out together: the first to take it frees it, once.
constexpr std::size_t reserveBytes = std::size_t{8} << 20;
std::atomic<void*> reserve{nullptr};

void giveUpReserve() {
    std::free(reserve.exchange(nullptr));
    throw std::bad_alloc();
}

}  // namespace

int main(int argc, char** argv) {
    platform::useBinaryStandardStreams();
    platform::ignoreWriteSignals();
    platform::returnFreedBlocks();
    reserve.store(std::malloc(reserveBytes));
    std::set_new_handler(giveUpReserve);
    try {
        const ArchiveCommandLine line = parseArchiveCommandLine(argc, argv);
        if (!line.options) {
            platform::writeText(stdout, line.out);
            platform::writeText(stderr, line.err);
            return std::fflush(stdout) == 0 ? line.status : 1;
        }
        // The system's hash is set up here, before any thread, where memory is at hand.
        platform::prepareSha1();
        return runArchive(*line.options);
    } catch (const std::bad_alloc&) {
        // The run has stopped with every thread ended and the progress line taken away. The
        // folders that have their names are whole; an image begun stays in its working folder.
        std::fflush(stdout);
        std::fputs("d88extract: out of memory\r\n", stderr);  // no allocation: there may be no memory for one
        return 1;
    } catch (const std::exception&) {
        std::fflush(stdout);
        std::fputs("d88extract: an internal fault stopped the run\r\n", stderr);
        return 1;
    }
}

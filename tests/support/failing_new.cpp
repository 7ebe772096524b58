// Linked into test-only builds of the programs: the global operator new fails the Nth allocation
// (D88TOOLS_FAIL_ALLOCATION=N, once), as memory that runs out would, and the count of allocations
// made is written at exit to the file D88TOOLS_ALLOCATION_COUNT names. The rest goes to malloc.
// Counting starts with main (linked with --wrap=main): before it, static objects of libraries
// allocate, and no program can report anything there.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Counted across threads: with several, which allocation is the Nth is the scheduler's choice, but
// exactly one fails.
std::atomic<unsigned long long> made{0};
unsigned long long failAt = 0;
bool started = false;  // set before any thread starts

void* allocate(std::size_t size, std::size_t alignment) {
    if (started && ++made == failAt) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

struct CountAtExit {
    ~CountAtExit() {
        const char* path = std::getenv("D88TOOLS_ALLOCATION_COUNT");
        if (path == nullptr) return;
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%llu\n", made.load());
            std::fclose(file);
        }
    }
} countAtExit;

}  // namespace

extern "C" int __real_main(int argc, char** argv);

// getenv and strtoull make no allocation through operator new.
extern "C" int __wrap_main(int argc, char** argv) {
    if (const char* value = std::getenv("D88TOOLS_FAIL_ALLOCATION")) failAt = std::strtoull(value, nullptr, 10);
    started = true;
    return __real_main(argc, argv);
}

void* operator new(std::size_t size) {
    if (void* memory = allocate(size, 0)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = allocate(size, static_cast<std::size_t>(alignment))) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

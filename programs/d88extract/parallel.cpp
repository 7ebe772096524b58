/*
 * Runs one function on several threads and provides Gate, a lock with a timed wait, once on Win32
 * calls and once on the standard library. runThreads starts the threads, runs whileRunning on the
 * calling thread and returns only when all of them have ended. Its result is the number that
 * started, which may be less than count.
 */
#include "parallel.h"

#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>

struct Gate::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Gate::Gate() : state(std::make_unique<State>()) {}
Gate::~Gate() = default;
void Gate::lock() { AcquireSRWLockExclusive(&state->lock); }
void Gate::unlock() { ReleaseSRWLockExclusive(&state->lock); }
// The caller must hold the lock; it is released during the wait and held again on return. A wait
// can end early without a notify, so the caller has to check its condition again.
void Gate::waitFor(int milliseconds) {
    SleepConditionVariableSRW(&state->condition, &state->lock, static_cast<DWORD>(milliseconds), 0);
}
void Gate::notifyAll() { WakeAllConditionVariable(&state->condition); }

namespace {
struct ThreadStart {
    const std::function<void(int)>* work;
    int index;
};

unsigned __stdcall threadMain(void* argument) {
    const auto* start = static_cast<const ThreadStart*>(argument);
    (*start->work)(start->index);
    return 0;
}
}  // namespace

int runThreads(int count, const std::function<void(int)>& work, const std::function<void()>& whileRunning) {
    std::vector<ThreadStart> starts;
    for (int index = 0; index < count; ++index) starts.push_back({&work, index});
    std::vector<HANDLE> threads;
    // The threads get pointers into starts, so it is filled before the first one begins: a later
    // push_back could move its elements.
    for (ThreadStart& start : starts) {
        const auto handle = _beginthreadex(nullptr, 0, threadMain, &start, 0, nullptr);
        // The threads already running carry on with indexes 0 up to one below their number.
        if (handle == 0) break;
        threads.push_back(reinterpret_cast<HANDLE>(handle));
    }
    // Neither work nor whileRunning has been called in this case.
    if (threads.empty()) return 0;
    whileRunning();
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return static_cast<int>(threads.size());
}

int processorCount() {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    return information.dwNumberOfProcessors > 0 ? static_cast<int>(information.dwNumberOfProcessors) : 1;
}
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct Gate::State {
    std::mutex mutex;
    std::condition_variable condition;
};

Gate::Gate() : state(std::make_unique<State>()) {}
Gate::~Gate() = default;
void Gate::lock() { state->mutex.lock(); }
void Gate::unlock() { state->mutex.unlock(); }
void Gate::waitFor(int milliseconds) {
    // The mutex is already held through lock(), so it is adopted; locking it again would be
    // undefined.
    std::unique_lock<std::mutex> held(state->mutex, std::adopt_lock);
    state->condition.wait_for(held, std::chrono::milliseconds(milliseconds));
    // Gives up ownership without unlocking. Otherwise the destructor would unlock the mutex and
    // the caller's own unlock() would come second.
    held.release();
}
void Gate::notifyAll() { state->condition.notify_all(); }

int runThreads(int count, const std::function<void(int)>& work, const std::function<void()>& whileRunning) {
    std::vector<std::thread> threads;
    try {
        for (int index = 0; index < count; ++index) threads.emplace_back(work, index);
    } catch (const std::system_error&) {
        // No more threads to be had: those started do the work.
    }
    if (threads.empty()) return 0;
    whileRunning();
    // Needed before the vector goes, as destroying a thread that was not joined ends the program.
    for (std::thread& thread : threads) thread.join();
    return static_cast<int>(threads.size());
}

int processorCount() {
    // The standard allows 0 here when the number is not known.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}
#endif

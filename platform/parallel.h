// Threads, a lock and a wake-up, on both systems. The Windows compilers of the build have no
// std::thread or std::condition_variable (their thread model is win32), so there these are the
// system's own.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// A mutex with one condition: wait until a test holds, told by notifyAll.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void lock();
    void unlock();
    // With the lock held: waits for notifyAll or at most milliseconds.
    void waitFor(int milliseconds);
    void notifyAll();

private:
    struct State;
    std::unique_ptr<State> state;
};

class GateLock {
public:
    explicit GateLock(Gate& gate) : gate(gate) { gate.lock(); }
    ~GateLock() { gate.unlock(); }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;

private:
    Gate& gate;
};

// Runs work(0) .. work(n - 1) on threads of their own beside the caller's, which runs
// whileRunning meanwhile and returns when every thread has ended; n is at most count, as many
// threads as the system would start (or memory allows). Returns n: with 0, nothing has run.
// Neither work nor whileRunning may let an exception out: one leaving a thread ends the process,
// and the threads are waited for only after whileRunning has returned, so it must stop them
// itself when it cannot go on.
int runThreads(int count, const std::function<void(int)>& work, const std::function<void()>& whileRunning);

// The number of processors, at least 1.
int processorCount();

}  // namespace platform

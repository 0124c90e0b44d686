#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <thread>

class ModuleAPI;
class MonoTrackingModule;

// Builds the trackers of retuned strings on a thread of its own, so the analysis that asks for them never allocates
// or frees: the analysis asks for a string's tracker at an open note and rate, takes it at a later hop once it is
// built, and hands the tracker it replaced back to be deleted here.
class StringTrackerBuilder
{
public:
    static constexpr int32_t stringCount = 6;

    explicit StringTrackerBuilder (ModuleAPI& moduleApi);
    ~StringTrackerBuilder();

    StringTrackerBuilder (const StringTrackerBuilder&) = delete;
    StringTrackerBuilder& operator= (const StringTrackerBuilder&) = delete;

    // Analysis thread, never blocks or allocates: the prepared tracker built for the string at exactly this open
    // note and rate, or null while it is being built. The caller owns what it gets.
    MonoTrackingModule* Take (int32_t string, int32_t openNote, int32_t rate);
    // Analysis thread: whether Retire accepts a tracker now.
    bool CanRetire() const;
    // Analysis thread: the tracker is deleted on the builder's thread. Only after CanRetire answered true.
    void Retire (MonoTrackingModule* tracker);

private:
    static int64_t Key (int32_t openNote, int32_t rate) { return (int64_t) rate * 256 + openNote; }
    static int64_t KeyOf (const MonoTrackingModule& tracker);
    void Run();
    void DeleteRetired();

    ModuleAPI& api;
    std::array<std::atomic<int64_t>, stringCount> wanted {};
    std::array<std::atomic<MonoTrackingModule*>, stringCount> ready {};

    // One producer (the analysis) and one consumer (the builder); one place stays free.
    static constexpr int32_t retiredCapacity = 16;
    std::array<MonoTrackingModule*, retiredCapacity> retired {};
    std::atomic<int32_t> retiredWrite { 0 };
    std::atomic<int32_t> retiredRead { 0 };

    std::atomic<bool> running { true };
    std::counting_semaphore<> work { 0 };
    std::thread thread;
};

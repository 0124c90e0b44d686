/*
 * Runs a worker thread that sleeps on a semaphore until the analysis thread asks for a tracker or
 * hands one back. A request is a key in wanted; the worker builds and prepares the tracker and
 * leaves it in ready for a later Take. Replaced trackers travel the other way through a ring that
 * the worker empties on each wake before it builds.
 */
#include "trackers/hex/StringTrackerBuilder.h"

#include "trackers/modules/MonoTrackingModule.h"

#include <cmath>

StringTrackerBuilder::StringTrackerBuilder (ModuleAPI& moduleApi) : api (moduleApi), thread ([this] { Run(); }) {}

StringTrackerBuilder::~StringTrackerBuilder()
{
    // The flag must fall before the release, so the woken worker sees it and returns. Only after
    // the join may this thread touch what is left.
    running.store (false);
    work.release();
    thread.join();

    for (auto& place : ready)
        delete place.exchange (nullptr);
    DeleteRetired();
}

int64_t StringTrackerBuilder::KeyOf (const MonoTrackingModule& tracker)
{
    return Key (tracker.openNote, (int32_t) std::lround (tracker.GetSampleRate()));
}

MonoTrackingModule* StringTrackerBuilder::Take (int32_t string, int32_t openNote, int32_t rate)
{
    if (string < 0 || string >= stringCount || rate <= 0)
        return nullptr;

    const int64_t key = Key (openNote, rate);
    auto& place = ready[(size_t) string];
    MonoTrackingModule* built = place.load();
    if (built != nullptr && KeyOf (*built) == key && place.compare_exchange_strong (built, nullptr))
    {
        // Without this, the next wake would find the place empty and build the same tracker again.
        wanted[(size_t) string].store (0);
        return built;
    }

    // Asking again for the same key at every hop wakes the worker only once; a different key
    // replaces the old request.
    if (wanted[(size_t) string].exchange (key) != key)
        work.release();
    return nullptr;
}

bool StringTrackerBuilder::CanRetire() const
{
    // With write at 15 and read at 0, next is 0, so 15 waiting trackers count as full.
    const int32_t next = (retiredWrite.load (std::memory_order_relaxed) + 1) % retiredCapacity;
    return next != retiredRead.load (std::memory_order_acquire);
}

void StringTrackerBuilder::Retire (MonoTrackingModule* tracker)
{
    const int32_t at = retiredWrite.load (std::memory_order_relaxed);
    retired[(size_t) at] = tracker;
    // The release store makes the pointer written above visible to the worker that acquires this
    // index.
    retiredWrite.store ((at + 1) % retiredCapacity, std::memory_order_release);
    work.release();
}

void StringTrackerBuilder::DeleteRetired()
{
    for (int32_t at = retiredRead.load (std::memory_order_relaxed); at != retiredWrite.load (std::memory_order_acquire);
         at = (at + 1) % retiredCapacity)
    {
        delete retired[(size_t) at];
        retiredRead.store ((at + 1) % retiredCapacity, std::memory_order_release);
    }
}

void StringTrackerBuilder::Run()
{
    while (true)
    {
        work.acquire();
        if (! running.load())
            return;

        DeleteRetired();
        for (int32_t s = 0; s < stringCount; ++s)
        {
            const int64_t key = wanted[(size_t) s].load();
            if (key <= 0)
                continue;
            const MonoTrackingModule* current = ready[(size_t) s].load();
            if (current != nullptr && KeyOf (*current) == key)
                continue;

            // Undoes Key: note 40 at 48000 gives 12288040, which splits back into 48000 and 40.
            // This holds for notes 0 to 255.
            const auto rate = (int32_t) (key / 256);
            auto* tracker = new MonoTrackingModule (api, (int32_t) (key % 256), rate);
            tracker->Prepare (false, rate, 128);
            delete ready[(size_t) s].exchange (tracker);
        }
    }
}

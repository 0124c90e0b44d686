#pragma once

#include <cstdint>

namespace live
{
    // Asked by the core guitar tracker before it starts a new note: true means do not start it. The arguments are
    // the context, the MIDI note, the kind of request, the frame time and a force flag.
    using UpperNoteCallback = bool (*) (void* context, int32_t note, int32_t kind, uint64_t time, bool force);

    // Lets a front end reach the core tracker buried in the stage chain it builds, without passing anything through
    // the stage factories: the front end installs its pair on its own thread while it builds the chain (and puts the
    // previous pair back afterwards), and the core tracker copies whatever pair its constructing thread holds.
    struct TrackerConstructionHook
    {
        void* context = nullptr;
        UpperNoteCallback callback = nullptr;
    };

    // The calling thread's pair, {null, null} until something installs one.
    TrackerConstructionHook& CurrentTrackerConstructionHook() noexcept;
}

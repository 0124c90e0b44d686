#pragma once

#include <cstddef>
#include <cstdint>

// One sounding note of a hop. The key stays the same for as long as the note lasts; clients match notes across hops
// by it alone.
struct TrackerNote
{
    uint64_t key = 0;
    // MIDI note number with a fraction; its rounded value is the MIDI key.
    float pitch = 0.0f;
    float frequency = 0.0f;
};

// The result of one 128-sample hop, at the library's C interface and between its stages.
struct TrackerFrame
{
    static constexpr int32_t kMaximumNotes = 6;

    // The innermost tracker's running count of input samples when the hop's analysis ran; stages pass it on.
    uint64_t header = 0;
    int32_t count = 0;
    TrackerNote notes[kMaximumNotes] {};
};
static_assert (sizeof (TrackerFrame) == 112);

// Called once per completed hop, inside the Process call that completed it; the frame is valid only during the call.
using TrackerFrameCallback = void (*) (void* context, const TrackerFrame* frame);

namespace live
{
    constexpr uint32_t kHopLength = 128;

    // The base of every engine and stage of the tracker library. Engines allocate everything when they are built and
    // report construction errors as exceptions; Process and Reset never throw and never allocate.
    class TrackerEngine
    {
    public:
        virtual ~TrackerEngine() = default;

        // Takes count mono samples (null samples stand for count zeros) and calls callback(context, frame) once per
        // completed hop; a null callback computes the frames and drops them.
        virtual void Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context) = 0;

        // Back to the state just after construction, with the hop position at 0.
        virtual void Reset() = 0;
    };

    // The position inside the current 128-sample hop. Engines cut their input into pieces that never cross a hop
    // boundary.
    class HopGrid
    {
    public:
        // The length of the next piece of an input with remaining samples left.
        size_t NextPiece (size_t remaining) const noexcept
        {
            const size_t room = kHopLength - position;
            return remaining < room ? remaining : room;
        }

        // Takes in a piece from NextPiece; true when it completed a hop.
        bool Advance (size_t piece) noexcept
        {
            position = static_cast<uint32_t> ((position + piece) & (kHopLength - 1));
            return position == 0;
        }

        uint32_t Position() const noexcept { return position; }
        void Reset() noexcept { position = 0; }

    private:
        uint32_t position = 0;
    };
}

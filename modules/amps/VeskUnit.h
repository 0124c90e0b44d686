#pragma once

#include <cstdint>

struct StringBuffer;

// One block of audio as a unit sees it: up to six channel pointers (mono, stereo, or one per guitar string), or a
// whole six-string plane. A non-owning view.
struct VeskUnitFrame
{
    static constexpr int32_t maxChannels = 6;

    float* channel[maxChannels] {};
    int32_t channels = 0;
    int32_t samples = 0;
    // 0 the channel view; 1 channel[0] holds a StringBuffer (channels and samples unused); anything else invalid.
    int32_t wholePlane = 0;

    StringBuffer* Plane() const { return reinterpret_cast<StringBuffer*> (channel[0]); }
    void SetPlane (StringBuffer* plane)
    {
        *this = {};
        channel[0] = reinterpret_cast<float*> (plane);
        wholePlane = 1;
    }
};

// What the Halvek amp module derives from one voice for its units.
struct VeskNote
{
    int32_t nid = 0;
    int32_t age = 0;
    int32_t string = -1;
    int32_t key = 0;
    float pitch = 0.0f;
    float currentPitch = 0.0f;
    // (strike / 200)², at most 10.
    float strike = 0.0f;
    // (max(newest pressure, 1) / 200)², at most 10.
    float pressure = 0.0f;
    float brightness = 0.0f;
    bool legato = false;
};

struct VeskNoteList
{
    static constexpr int32_t capacity = 16;

    int32_t count = 0;
    VeskNote notes[capacity];
};

// A small audio unit a module owns and runs once per 128-sample block: it reads input, describes its result in
// output (its own buffers, the input's for in-place work, or a string plane) and answers the note list the module
// applies: notes itself when it leaves them alone. Runs on the audio thread; never allocates.
class VeskUnit
{
public:
    virtual ~VeskUnit() = default;
    // knobs: the owning module's 20 knob values after modulation, by parameter index (unused entries 0).
    virtual const VeskNoteList* Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                         VeskUnitFrame* output) = 0;
    virtual bool QueryFlag() const = 0;
};

#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/midi/FixedIdMap.h"

#include <cstdint>

// Notes re-pitched through a key map, each following an input note by id under an id of its own. When the retuned
// key of a sounding note changes (a new tuning, a degree moved or switched off) it ends and, if still played, starts
// again under a new id in the same block. Audio thread; allocates nothing.
class RekeyedVoices
{
public:
    class KeyMap
    {
    public:
        virtual ~KeyMap() = default;
        virtual int32_t RetunedKey (const SkelmorFrame::Voice& input) = 0;
        virtual float RetunedPitch (float pitch) = 0;
        // False silences the input note.
        virtual bool Plays (const SkelmorFrame::Voice&) { return true; }
        // The lowest retuned key a note may start on, and the oldest input note that may still start.
        virtual int32_t LowestKey() const = 0;
        virtual int32_t LatestStartAge() const = 0;
    };

    SkelmorFrame* Process (const SkelmorFrame* in, KeyMap& map);
    const SkelmorFrame& Output() const { return output; }

private:
    void Update (SkelmorFrame::Voice& voice, const SkelmorFrame::Voice& input, KeyMap& map);
    bool Follows (int32_t inputNid) const;
    void Start (const SkelmorFrame::Voice& input, int32_t key, float strike, KeyMap& map);

    SkelmorFrame output;
    // Output note id -> the id of the input note it follows.
    FixedIdMap<int32_t, SkelmorFrame::voiceCapacity> voiceSources;
};

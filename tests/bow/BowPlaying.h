#pragma once

#include "instruments/bow/BowInstrument.h"
#include "tests/support/NoteFrameScript.h"

#include <cmath>
#include <vector>

// One player of the bowed-string model given tracked notes block by block, as the section's block driver gives them.
namespace bowPlaying
{
    inline constexpr double rate = 48000.0;
    inline constexpr int block = 128;

    inline double EqualTempered (double midi)
    {
        return 440.0 * std::exp2 ((midi - 69.0) / 12.0);
    }

    // A tracked note held from block `from` to block `to` (exclusive), as the tracker reports it.
    struct Note
    {
        int32_t nid = 1;
        float pitch = 60.0f;
        float pressure = 100.0f;
        float strike = 100.0f;
        int from = 0;
        int to = 1 << 30;
    };

    inline SkelmorFrame::Voice VoiceAt (const Note& note, int b)
    {
        return ScriptedVoice ({ b, note.nid, b - note.from + 1, -1, static_cast<int32_t> (note.pitch), note.pitch,
                                note.pressure, note.strike });
    }

    // The pulse of a guitar pick: a half sine.
    inline const BowPickShape& PickShape()
    {
        static const BowPickShape shape = [] {
            BowPickShape s;
            for (int i = 0; i < 48; ++i)
                s.samples[static_cast<std::size_t> (i)] = static_cast<float> (std::sin (M_PI * i / 47.0));
            s.peak = 1.0;
            s.hardness = 0.5;
            return s;
        }();
        return shape;
    }

    // Plays the notes for a number of blocks, the first note sounding, any second one offered as a double stop; the
    // first note's attack comes with its pick, as the articulation analyser reports it.
    inline std::vector<float> Play (BowInstrument& instrument, const std::vector<Note>& notes, int blocks, BowNoteControls controls)
    {
        std::vector<float> out (static_cast<std::size_t> (blocks * block));
        for (int b = 0; b < blocks; ++b)
        {
            SkelmorFrame frame;
            for (const auto& note : notes)
                if (b >= note.from && b < note.to)
                    frame.voices[frame.count++] = VoiceAt (note, b);
            const SkelmorFrame::Voice* voice = frame.count > 0 ? &frame.voices[0] : nullptr;
            auto blockControls = controls;
            blockControls.bowing = voice != nullptr && controls.technique == 0 ? 1 : 0;
            BowPickEvent pick;
            if (voice != nullptr && voice->age == 1)
            {
                pick = { static_cast<uint32_t> (voice->nid), 0.0, 0.5, &PickShape() };
                blockControls.pick = &pick;
            }
            instrument.PlayNote (voice, out.data() + b * block, block, &frame, false, blockControls);
        }
        return out;
    }

    inline int Blocks (double seconds)
    {
        return static_cast<int> (std::ceil (seconds * rate / block));
    }

    inline BowNoteControls Bowed()
    {
        return {};
    }
}

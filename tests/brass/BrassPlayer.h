#pragma once

#include "instruments/brass/BrassVoice.h"
#include "modules/framework/AudioBlock.h"

#include <cmath>
#include <memory>
#include <vector>

// One brass voice with its string tracker, played block by block; everything it renders is kept.
template <typename Voice>
struct VoicePlayer
{
    static constexpr int block = 128;

    explicit VoicePlayer (double rate) : fs (rate)
    {
        voice->Prepare (rate);
        tracker.Prepare (rate);
    }

    // count blocks of the note (the first may be fresh; later ones are the same note continuing).
    void Play (const brass::BrassNoteInput& note, int count)
    {
        for (int b = 0; b < count; ++b)
            Block (note);
    }

    void Block (const brass::BrassNoteInput& note)
    {
        float out[block];
        voice->RenderBlock (tracker, out, block, note);
        output.insert (output.end(), out, out + block);
    }

    int Blocks (double seconds) const { return (int) std::ceil (seconds * fs / block); }
    const float* At (double seconds) const { return output.data() + (size_t) (seconds * fs); }
    double Seconds() const { return (double) output.size() / fs; }

    static brass::BrassNoteInput Note (uint64_t id, double pitch, double breath = 0.7)
    {
        brass::BrassNoteInput note;
        note.noteId = id;
        note.pitch = pitch;
        note.strike = 0.8;
        note.breath = breath;
        note.embouchure = 0.5;
        note.tongue = 0.6;
        return note;
    }

    double fs;
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    brass::StringAttackTracker tracker;
    std::vector<float> output;
};

using BrassPlayer = VoicePlayer<brass::TenorTromboneVoice>;
using TrumpetPlayer = VoicePlayer<brass::TrumpetVoice>;
using FlugelhornPlayer = VoicePlayer<brass::FlugelhornVoice>;

inline double NoteFrequency (double pitch)
{
    return 440.0 * std::exp2 ((pitch - 69.0) / 12.0);
}

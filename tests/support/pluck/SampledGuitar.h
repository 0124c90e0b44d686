#pragma once

#include "tools/track_offline/TruthNotes.h"

#include <optional>
#include <string>
#include <vector>

// A guitar phrase played by a General MIDI sound font through fluidsynth, for tracking fixtures that sound like real
// instruments. The notes are the ground truth.
namespace SampledGuitar
{
    struct PhraseNote
    {
        double onset = 0.0;
        double duration = 0.5;
        int key = 40;
        int velocity = 100;
        // A pitch-wheel bend by bendSemitones (within the sound font's ±2), reached linearly bendSeconds after it
        // starts bendDelay seconds into the note; the wheel returns to the centre when the note ends. Bent notes
        // of one phrase must not overlap.
        double bendSemitones = 0.0;
        double bendDelay = 0.0;
        double bendSeconds = 0.1;
    };

    // The pitch the note sounds at secondsIntoNote after its onset.
    double PitchAt (const PhraseNote& note, double secondsIntoNote);

    // General MIDI programs (0-based) of the guitars.
    inline constexpr int kNylonGuitar = 24;
    inline constexpr int kSteelGuitar = 25;
    inline constexpr int kJazzGuitar = 26;
    inline constexpr int kCleanGuitar = 27;

    struct Recording
    {
        int sampleRate = 0;
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    // The sound font used, Debian's timgm6mb-soundfont.
    const char* SoundFontPath();
    // Whether fluidsynth and the sound font are installed. Tests skip a sampled fixture only when they are not: a
    // render that fails with both present is a failure.
    bool Installed();

    // Renders the phrase dry (no reverb or chorus) at the rate, mixed to mono. Empty, with the reason in error, when
    // fluidsynth or the sound font is missing or rendering fails.
    std::optional<Recording> Render (const std::vector<PhraseNote>& phrase, int program, int sampleRate,
                                     std::string& error);
}

/*
 * Lets a test play a single reeds::SaxVoice with no section or module around it. The constructor
 * prepares the voice before choosing its saxophone; Start then sets the controls and runs the
 * attack, and Render must follow it to hear the note. Everything lives in the voice, so successive
 * Render calls continue the same note.
 */
#pragma once

#include "instruments/reeds/SaxVoice.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// One saxophone voice played as the voice control plays a fresh note without a pick: the controls copied, the
// accent of the strike set, the attack run, then samples rendered one by one.
struct SaxPlayer
{
    explicit SaxPlayer (double rate, int32_t instrument = reeds::SaxInstrument::tenor, int32_t slot = 0)
        : voice (std::make_unique<reeds::SaxVoice>()), fs (rate)
    {
        voice->Prepare (slot, rate);
        SetInstrument (instrument);
    }

    // The weights jump only while the voice is silent. On a sounding voice just the target
    // changes, and rendering glides the weights. The tenor is the case where all three are 0.
    void SetInstrument (int32_t instrument)
    {
        voice->instrument = instrument;
        if (! voice->sounding)
        {
            voice->baritoneWeight = instrument == reeds::SaxInstrument::baritone ? 1.0 : 0.0;
            voice->altoWeight = instrument == reeds::SaxInstrument::alto ? 1.0 : 0.0;
            voice->sopranoWeight = instrument == reeds::SaxInstrument::soprano ? 1.0 : 0.0;
        }
    }

    void Start (double pitch, double breath = 0.65, double vibrato = 0.3, double strike = 0.7)
    {
        auto& v = *voice;
        v.breath = breath;
        v.vibrato = vibrato;
        v.targetPitch = pitch;
        v.pitchAverage = pitch;
        // The floor of 6 ms, 288 samples at 48 kHz, also keeps a crescendo of 0 from dividing by
        // zero.
        v.swellStep = 1.0 / (std::max (3.0 * v.crescendo * v.crescendo, 0.006) * fs);
        v.accentFlag = false;
        v.accentAge = 0.0;
        // Strike 0.7 with tongue 0.55 gives 0.76 · 0.91 / 0.706, about 0.98.
        v.accentStrength = std::clamp ((0.8 * strike + 0.2) * (0.2 * v.tongue + 0.8) / 0.706, 0.0, 1.15);
        v.FreshAttack (strike, 0.0, 0.0, 0.0, (0.72 * strike + 0.28) * v.tongue);
        v.held = v.sounding = true;
        v.releaseTime = 0.0;
    }

    void Release() { voice->held = false; }

    std::vector<float> Render (int32_t count, double pick = 0.0)
    {
        std::vector<float> out ((size_t) count);
        for (auto& x : out)
            x = voice->RenderSample (pick, 0.0);
        return out;
    }

    int32_t Samples (double seconds) const { return (int32_t) std::lround (seconds * fs); }

    std::unique_ptr<reeds::SaxVoice> voice;
    double fs;
};

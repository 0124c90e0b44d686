#pragma once

#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the offline tests of the Sampler's banks and the benchmark of their cost play through the offline host.
namespace OfflineSamplerFixtures
{
    constexpr int rate = 48000;

    // Four plucks a second apart from 0.3 s, keys 45, 52, 57 and 64, 0.8 s each, peaking at half scale.
    PluckedRecording Phrase();

    // A pluck of the key, seconds long, peaking at half scale, as a 16-bit WAV file; false when it was not written.
    bool WritePluck (const juce::File& file, int key, double seconds);

    // The patch "Own": Patch Settings, Tavrel 3, the chain and the module's lines.
    std::string OwnPatch (const std::string& moduleLines);

    // A Sampler playing the group "Pluck" of the bank file on its first layer.
    std::string Sampler (const std::string& bankFile);

    // The keys at which a bank's group "Pluck" plays pluck.wav.
    constexpr int pluckKeys[] { 40, 52, 64 };

    // A sample bank of far more regions than a layer plays, beside a control of the same length that plays: the group
    // "Pluck", pluck.wav in the bank's folder at each of pluckKeys. Each is written piece by piece, so that neither the
    // offline tests, which check what each does, nor the benchmark, which measures what each costs, holds one whole.
    struct HugeBank
    {
        const char* name;
        // Its file name in the bank folder.
        std::string file;
        std::function<void (juce::OutputStream&)> write;
        // Writes the control with padding bytes more than its own.
        std::function<void (juce::OutputStream&, int64_t padding)> writeControl;
        // The loader's refusal as the log gives it after the module's name; empty when the bank plays.
        std::string refusal;

        // The control, as long as length bytes; false when it was not written so.
        bool WriteControl (const juce::File& control, int64_t length) const;
    };

    // EXS instruments of a million zones in 50,000 groups and in one, a bank text of 300,000 regions, and SFZ banks of
    // one 120 MB line of opcodes and of regions, in bankFolder; the line of opcodes plays.
    std::vector<HugeBank> HugeBanks (const std::string& bankFolder);
}

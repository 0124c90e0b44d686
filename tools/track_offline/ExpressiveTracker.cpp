/*
 * Runs two recognisers and two modules on each hop and returns the highway tracker's frame. One
 * block carries the DC-blocked samples to the spectrum module, and one scratch array carries
 * scaled copies to the recognisers. The second recogniser serves only to set a pitch hint on the
 * spectrum module, which the highway tracker can reach through its pointer.
 */
#include "tools/track_offline/ExpressiveTracker.h"

#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"
#include "trackers/recognition/processors/StringTuning.h"

#include <algorithm>

namespace
{
    constexpr double kPrimaryInputScale = 0.1;
    constexpr double kSecondaryInputScale = 0.5;
    constexpr float kLowestHintPitch = 39.67f;
}

std::unique_ptr<ExpressiveTracker> ExpressiveTracker::Create (int32_t sampleRate)
{
    if (! GuitarSpectrumProcessor::FamilyOf (sampleRate))
        return nullptr;
    return std::make_unique<ExpressiveTracker> (sampleRate);
}

ExpressiveTracker::ExpressiveTracker (int32_t sampleRate)
    : primary (StringTuning::Standard(), sampleRate), secondary (sampleRate)
{
    primary.SetAnalysisOptions (0, 0);
    primary.SetGate (RecognitionProcessor::kDefaultGate);
    secondary.SetAnalysisOptions (2, 2);
    secondary.SetGate (RecognitionProcessor::kDefaultGate);
    dcBlocker.Prepare (sampleRate);
    dft.Prepare (false, sampleRate, 0);
    highway.Prepare (false, sampleRate, 0);
    block.GetMono();
    // At 48000 Hz a hop lasts 256 / 48000 * 1000 = 5.33 ms.
    const double hopMs = static_cast<double> (hopLength) / sampleRate * 1000.0;
    trackedFrame.msPerStep = static_cast<float> (hopMs);
}

const SkelmorFrame* ExpressiveTracker::ProcessHop (const float* samples)
{
    MonoBuffer& mono = *block.GetMono();
    mono.count = hopLength;
    std::copy (samples, samples + hopLength, mono.samples);
    dcBlocker.Process (block);
    dft.gateLevelDb = defaultGateDb;
    dft.Process (&block, nullptr, nullptr);

    for (int32_t i = 0; i < hopLength; ++i)
        input[i] = static_cast<float> (mono.samples[i] * kPrimaryInputScale);
    RecognitionReport report;
    const bool analysed = primary.Process (input, hopLength, trackedFrame, report);
    if (analysed)
    {
        // The highway tracker gets a copy, so the flags set here never reach trackedFrame, which
        // the primary recogniser is given again at the next hop.
        outputFrame = trackedFrame;
        outputFrame.flags = 2;
    }

    // The hint is cleared at each hop, so an old one cannot outlast the note it came from.
    dft.monoHintAge = 0;
    dft.monoHintPitch = 0.0f;
    // This scales the primary's input again, so the secondary hears the samples at 0.1 * 0.5 =
    // 0.05.
    for (int32_t i = 0; i < hopLength; ++i)
        input[i] = static_cast<float> (input[i] * kSecondaryInputScale);
    RecognitionReport lowNoteReport;
    secondary.Process (input, hopLength, lowNoteFrame, lowNoteReport);
    if (lowNoteFrame.count == 1 && lowNoteFrame.voices[0].NewestPitch() > kLowestHintPitch)
    {
        dft.monoHintAge = lowNoteFrame.voices[0].age;
        dft.monoHintPitch = lowNoteFrame.voices[0].NewestPitch();
    }
    // Tested only here, so that the hint is brought up to date even in a hop without a polyphonic
    // result.
    if (! analysed)
        return nullptr;
    return highway.Process (&auxiliary, &outputFrame, nullptr);
}

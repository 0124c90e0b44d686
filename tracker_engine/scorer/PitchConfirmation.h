#pragma once

#include "tracker_engine/scorer/CombCorrelation.h"
#include "tracker_engine/scorer/DecimatedFrame.h"
#include "tracker_engine/scorer/HarmonicFeatureRecord.h"
#include "tracker_engine/scorer/HarmonicShift.h"

#include <array>
#include <cstdint>

// Confirms the monophonic note by its period on the capture decimated by four: the best period within +-48 cents,
// a comb that cancels it, and the residual's energies. The decimated signal, comb residual and window stay for the
// candidate measurements that follow in the same hop. Asked at most once per hop; later asks return the answer.
class PitchConfirmation
{
public:
    // Enough for 48 kHz: 0.153 s and 0.086 s at the decimated rate.
    static constexpr int32_t kDecimatedLength = 1850;
    static constexpr int32_t kResidualLength = 1040;
    static constexpr int32_t kMaxWindow = 270;
    static constexpr int32_t kTaps = 12;
    // The decimation low-pass, centre tap first; symmetric, 23 taps, summing to 1.
    static constexpr std::array<float, kTaps> kTapWeights { 0.198798463f, 0.181055441f, 0.135151431f,
                                                           0.078840293f, 0.0306007657f, 0.000963968982f,
                                                           -0.0100851841f, -0.00946299918f, -0.00501360791f,
                                                           -0.00149257795f, -5.41570007e-05f, 9.73990027e-05f };

    // Forgets the decimation and the window; the next ask decimates in full.
    void Reset() noexcept;
    // Lets the next ask compute again.
    void BeginHop() noexcept { done = false; }

    // Whether the note at fractional MIDI pitch is there and steady in ring, whose newest sample is the
    // samplesSeen-th input sample at sampleRate (44100 or 48000 Hz; any other rate answers false).
    bool Confirm (const CaptureRingView& ring, double sampleRate, uint64_t samplesSeen, double pitch) noexcept;

    // The decimated signal, the comb residual and the window, for the harmonic measurements.
    DecimatedFrame Frame() const noexcept;

    // Newest first.
    std::array<float, kDecimatedLength> decimatedSamples {};
    uint64_t decimationSamplesSeen = 0;
    double decimationRate = 0.0;
    std::array<float, kResidualLength> combResidual {};
    int32_t hannLength = 0;
    std::array<double, kMaxWindow> hannWindow {};
    // The odd harmonics 1, 3, 5, ... of the confirmed note: {signal, comb-predicted} components.
    std::array<HarmonicPair, HarmonicShiftFit::kMaxPairs> oddHarmonics {};
    int32_t oddHarmonicCount = 0;
    double oddResidualEnergy = 0.0;
    double weightedResidualEnergy = 0.0;
    int32_t confirmedNote = -1;
    double confirmedFundamental = 0.0;
    HarmonicFeatureRecord confirmationBlock;
    HarmonicShiftFit shiftFit;
    bool confirmed = false;

private:
    bool done = false;
    bool result = false;

    bool Compute (const CaptureRingView& ring, double sampleRate, uint64_t samplesSeen, double pitch) noexcept;
    void Decimate (const CaptureRingView& ring, double rate, uint64_t samplesSeen) noexcept;
    // The decimated signal at a fractional index, interpolated linearly.
    double Interpolated (double index) const noexcept;
};

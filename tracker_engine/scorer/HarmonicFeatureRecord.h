#pragma once

#include <cstdint>

class PitchConfirmation;

// How a candidate note's harmonics stand in the comb residual of the confirmed monophonic note. The pitch
// confirmation writes its own fields into a block every candidate's record starts from; before a confirmation all
// fields are 0 except shiftGain.
struct HarmonicFeatureRecord
{
    // Written by the pitch confirmation: the pitch its period search found and how well that period predicts.
    double confirmedPitch = 0.0;
    double periodCorrelation = 0.0;
    double combGain = 0.0;
    // Comb residual over signal power 71..85 ms back and in the newest 20 ms, and the residual's newest over older.
    double lateResidualRatio = 0.0;
    double earlyResidualRatio = 0.0;
    double residualDecay = 0.0;
    double residualGrowth = 0.0;
    double residualShare = 0.0;
    double residualDominance = 0.0;
    // Written by the confirmation: odd-harmonic residual over signal energy and the signal's odd-harmonic growth
    // over 50 ms.
    double oddResidualFraction = 0.0;
    double oddHarmonicGrowth = 0.0;
    double neighbourContrast = 0.0;
    double residualCoherence = 0.0;
    // Written by the confirmation: mean signal power of the newest 20 ms and of 71..85 ms back, and the residual's
    // newest 20 ms over the 20 ms before.
    double newestSignalPower = 0.0;
    double olderSignalPower = 0.0;
    double residualStep = 0.0;
    int32_t newPartialCount = 0;
    double residualWeightedShare = 0.0;
    double residualPeriodicity = 0.0;
    double meanCentsDeviation = 0.0;
    double centsSpread = 0.0;
    double predictionCoherence = 0.0;
    double firstHarmonicShare = 0.0;
    double shiftAmount = 0.0;
    double shiftGain = 1.0;
    double shiftResidual = 0.0;
    double shiftMisfit = 0.0;
    double shiftMisfitResidual = 0.0;
    double predictedRatio = 0.0;
    double predictedEnergy = 0.0;
    double octaveMisfit = 0.0;
    double halfPeriodShare = 0.0;
    double octaveGainSpread = 0.0;
    double octavePowerShare = 0.0;
    double octaveResidualShare = 0.0;
};

// The record of MIDI note against this hop's confirmation: a copy of its block, measured further only when the
// confirmation holds and the note lies in 40..88. octaveCheck models the confirmed note's odd part out of the signal
// when note is its octave.
HarmonicFeatureRecord MeasureHarmonicFeatures (const PitchConfirmation& confirmation, int32_t note,
                                               bool octaveCheck) noexcept;

// Whether the record shows a new note of its own in the residual; strict for the octave of the confirmed note. A
// NaN fails every threshold it meets.
bool AcceptHarmonicFeatures (const HarmonicFeatureRecord& record, bool strict) noexcept;

/*
 * Admits a second pitch above a single sounding monophonic note, either a jump reported from
 * outside or one found by searching around the octave. Admission first tries the reported jump and
 * searches if that fails. Both ways write into the hop's admission arrays through one commit step
 * that saves the old values, so the later retention step can undo it once a measured pitch is
 * known. Waiting times and half-confirmed findings pass from hop to hop through the state the hop
 * points to.
 */
#include "tracker_engine/scorer/MonophonicOctaveAdmission.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The largest admission score over lo..hi other than the skipped pitches, from 0.
    float LargestScore (const float* admission, int32_t lo, int32_t hi, int32_t skipA, int32_t skipB = -1)
    {
        float largest = 0.0f;
        for (int32_t q = lo; q <= hi; ++q)
            if (q != skipA && q != skipB)
                largest = std::max (largest, admission[q]);
        return largest;
    }

    bool ConfirmMonoNote (const OctaveAdmissionHop& hop)
    {
        return hop.confirmation->Confirm (hop.capture, hop.sampleRate, hop.now, hop.monoNoteValue);
    }

    bool SpectrumSupports (const OctaveAdmissionHop& hop, int32_t pitch, NeighbourRule rule)
    {
        const auto& c = *hop.confirmation;
        return CheckNoteAgainstNeighbours (*hop.peaks, c.combResidual.data(), c.hannWindow.data(), c.hannLength, pitch,
                                           c.decimationRate, rule);
    }
}

// Holds one saved pair, so it can undo one commit per hop. The old values have to be read before
// they are overwritten.
void MonophonicOctaveAdmission::Commit (const OctaveAdmissionHop& hop, int32_t p) noexcept
{
    const auto i = static_cast<size_t> (p);
    savedAdmittedScore = hop.admittedScore[i];
    savedAdmitted = hop.admitted[i];
    hop.admitted[i] = true;
    hop.admittedScore[i] = hop.admission[i];
    leadPitch = p;
}

// Converts cents to semitones: pitch 72 with a mean deviation of 15 cents gives 72.15.
void MonophonicOctaveAdmission::Assist (int32_t p, const HarmonicFeatureRecord& record) noexcept
{
    assistedMeasuredPitch = p + record.meanCentsDeviation / 100.0;
    assistedSpread = record.centsSpread / 100.0;
}

void MonophonicOctaveAdmission::Admit (const OctaveAdmissionHop& hop) noexcept
{
    // Cleared before any return, so a lead from an earlier hop cannot be undone against this hop's
    // arrays.
    leadPitch = -1;
    if (hop.monoNoteKey == 0 || hop.activeSlots != 1)
        return;
    int32_t admittedCount = 0;
    for (int32_t q = 0; q < 128; ++q)
        admittedCount += hop.admitted[q] ? 1 : 0;
    if (! ReportedJump (hop, admittedCount))
        Search (hop, admittedCount);
}

bool MonophonicOctaveAdmission::ReportedJump (const OctaveAdmissionHop& hop, int32_t admittedCount) noexcept
{
    const int32_t p = hop.jumpPitch;
    if (p < 0 || hop.holding[p] || hop.reentryLockout[p] != 0)
        return false;
    // A pitch that is already admitted takes no further place, so the note limit does not stop it.
    if (! hop.admitted[p] && admittedCount >= hop.maxNotes)
        return false;
    // The harmonic and spectral checks below read the same confirmation object, and run after it
    // has confirmed the note.
    if (! ConfirmMonoNote (hop))
        return false;
    const auto record = MeasureHarmonicFeatures (*hop.confirmation, p, true);
    bool commit = false;
    if (p != hop.monoNotePitch + 12)
        commit = AcceptHarmonicFeatures (record, false);
    else if (AcceptHarmonicFeatures (record, true))
    {
        // Close to the confirmed note's own series the spectrum has to confirm the octave on two hops in a row.
        const bool closeNeighbours = record.neighbourContrast < 1.12;
        const bool inTune = std::abs (record.meanCentsDeviation) <= 20.0 || record.centsSpread <= 20.0;
        if (! closeNeighbours && inTune)
            commit = true;
        else if (SpectrumSupports (hop, p, NeighbourRule::strict))
        {
            auto& state = *hop.state;
            // The time is stored even when this pass does not commit, so that the next hop can
            // complete the pair. A pass at 5120 followed by one at 5248 commits; a gap of 256 does
            // not, and 0 stands for no earlier pass.
            const uint64_t previous = state.lastSpectralPassAt;
            state.lastSpectralPassAt = hop.now;
            commit = previous != 0 && hop.now - previous == 128;
        }
    }
    if (! commit)
        return false;
    Commit (hop, p);
    Assist (p, record);
    return true;
}

void MonophonicOctaveAdmission::Search (const OctaveAdmissionHop& hop, int32_t admittedCount) noexcept
{
    auto& state = *hop.state;
    const int32_t m = hop.monoNotePitch;
    const float* score = hop.admission;
    if (m < 0 || m > 127 || ! hop.holding[m] || state.leadStarted || hop.now < state.nextSearchAt
        || static_cast<double> (hop.now - state.noteStartedAt) < 0.08 * hop.sampleRate)
        return;
    const int32_t lo = std::max (hop.lowPitch, m + 11), hi = std::min (hop.highPitch, m + 13);
    if (lo > hi)
        return;

    const float top = LargestScore (score, lo, hi, -1);
    if (top < 0.12f)
        return;
    float rival = 0.0f;
    for (int32_t q = hop.lowPitch; q <= hop.highPitch; ++q)
        if ((q < lo || q > hi) && q != m)
            rival = std::max (rival, score[q]);
    // A clearly stronger pitch elsewhere ends the search: a rival of 0.8 stops a top of 0.5 but
    // not one of 0.6.
    if (rival >= 0.75f && rival - top >= 0.22f)
        return;
    // Set before the costlier measurements, so a failure there delays the next try by 256 samples.
    // The returns above leave the time as it was.
    state.nextSearchAt = hop.now + 256;
    if (LargestScore (score, lo, hi, m + 12) < 0.18f)
        return;

    const auto evidence = MeasureCombCorrelation (hop.capture, hop.sampleRate, hop.monoNoteValue);
    if (evidence.correlation < 0.66f)
        return;
    if (top < 0.25f && (evidence.residualRatio < 0.022f || (evidence.residualGrowth < 1.7f && evidence.slopeGrowth < 2.1f)))
        return;
    if (! ConfirmMonoNote (hop))
        return;

    int32_t b = -1;
    double best = 0.0, second = 0.0;
    HarmonicFeatureRecord chosen;
    for (int32_t j = lo; j <= hi; ++j)
    {
        const auto record = MeasureHarmonicFeatures (*hop.confirmation, j, false);
        // Tuning, periodicity and harmonic share multiply, so one bad factor sinks a candidate,
        // while the score merely scales it between 0.62 and 1 for scores of 0 to 1. A deviation of
        // 48 cents, full periodicity and share, and score 0.5 give 0.607 * 0.81 = 0.49.
        const double value = std::exp (-0.5 * std::pow (record.meanCentsDeviation / 48.0, 2.0))
                             * std::max (record.residualPeriodicity, 0.0) * std::min (record.residualWeightedShare, 1.0)
                             * (0.38 * score[j] + 0.62);
        if (value > best)
        {
            second = best;
            best = value;
            b = j;
            chosen = record;
        }
        else if (value > second)
            second = value;
    }
    // The exact octave competes but cannot be chosen here; if it wins, the search ends. The winner
    // also needs a clear lead: 0.6 against 0.5 fails, since 1.22 * 0.5 is 0.61.
    if (b < 0 || b == m + 12 || ! AcceptHarmonicFeatures (chosen, false) || best < 0.38 || 1.22 * second > best
        || score[b] < 0.18f || rival > std::max (score[b] + 0.12f, 0.46f))
        return;

    const bool strong = score[b] >= 0.34f && score[b] >= LargestScore (score, lo, hi, b) + 0.13f && best >= 1.35 * second
                        && (evidence.residualGrowth >= 2.1f || evidence.slopeGrowth >= 2.1f);
    const bool repeated = state.pendingSearchPitch == b && hop.now - state.pendingSearchAt == 128;
    if (! strong && ! repeated)
    {
        state.pendingSearchPitch = b;
        state.pendingSearchAt = hop.now;
        // Shortens the wait of 256 set above. The repeat test needs a distance of exactly 128,
        // which the longer wait would rule out.
        state.nextSearchAt = hop.now + 128;
        return;
    }
    // Recorded before the place and lockout checks, so the measured values are updated even when
    // nothing is committed.
    Assist (b, chosen);
    if (hop.holding[b] || hop.reentryLockout[b] != 0 || (! hop.admitted[b] && admittedCount >= hop.maxNotes))
        return;
    if (SpectrumSupports (hop, b, NeighbourRule::lenient))
        Commit (hop, b);
}

void MonophonicOctaveAdmission::Retain (float measuredPitch, bool* admitted, float* admittedScore) noexcept
{
    if (leadPitch < 0)
        return;
    const double m = measuredPitch;
    // With lead 72, a measured 72.2 and spread 0.4 give 0.2 + 0.26 = 0.46, which can stay; spread
    // 0.5 gives 0.525 and is withdrawn. A NaN pitch fails both comparisons and is withdrawn too.
    if (std::abs (m - assistedMeasuredPitch) <= 0.3 && std::abs (m - leadPitch) + 0.65 * assistedSpread <= 0.5)
        return;
    const auto i = static_cast<size_t> (leadPitch);
    admitted[i] = savedAdmitted;
    admittedScore[i] = savedAdmittedScore;
    // Makes a second call for the same hop do nothing.
    leadPitch = -1;
}

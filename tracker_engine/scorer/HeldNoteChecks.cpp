/*
 * Keeps held notes alive when their fundamental still sounds although the hop is quiet or the
 * networks dropped them. PreCheckHeldNotes resets and fills heldNoteMarks, and its result tells
 * whether a quiet hop still carries a steady note. RecheckHeldNotes reads those marks along with
 * the hop's admissions, so it has to run after both are in place. It writes its own admissions
 * back into pitchScores and keeps its failure history in the note slots. Both rely on
 * FundamentalSteady for the actual measurement.
 */
#include "tracker_engine/scorer/HeldNoteChecks.h"

#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/HarmonicStability.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Harmonics 2..6 above a fundamental, in semitones.
    constexpr std::array<float, 5> kOvertoneIntervals { 12.0f, 19.0195503f, 24.0f, 27.8631363f, 31.0195503f };

    // The held note's fundamental, measured over three windows 12 ms apart beside the other notes' partials, is
    // strong against the window's energy, steady, and neither grew nor faded by more than about 15 %.
    bool FundamentalSteady (const LearnedAdmissionScorer& s, const float* others, int32_t otherCount, float pitch) noexcept
    {
        // If the fundamental could not be measured, its slots stay 0 and the strict power
        // comparison below fails, so the note counts as not steady.
        HarmonicStabilityRecord record;
        AnalyseHarmonicStability (record, s.secondFitWindow, s.AnalysisRing(), others, otherCount, pitch,
                                  0.1 * static_cast<double> (s.levelFloor));
        const float floorSquared = s.levelFloor * s.levelFloor;
        return record.newestPower[0] > std::max (9e-4 * floorSquared, 0.02 * record.blockEnergy)
               && record.unsteadiness[0] < 0.06 && record.growthRatio[0] > 0.85 && record.growthRatio[0] < 1.176471;
    }
}

bool PreCheckHeldNotes (LearnedAdmissionScorer& s) noexcept
{
    auto& marks = s.heldNoteMarks;
    // Reset before the early return, so that a hop off the learned path does not see the marks of
    // an earlier one.
    marks.overtoneOfMono.fill (false);
    marks.allowCheck.fill (true);
    marks.steadyHeld.fill (false);
    if (! s.LearnedPathEnabled())
        return false;

    const auto& c = s.configuration;
    const auto held = [&] (int32_t p) { return s.slots[static_cast<size_t> (p)].noteKey != 0; };
    if (s.MonoCurrent() && s.monoClarity >= 0.98f && s.monoHarmonicity > 0.15f)
        for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
            for (const float interval : kOvertoneIntervals)
                if (held (p) && std::abs (s.slots[static_cast<size_t> (p)].pitch - s.monoPitch - interval) < 0.2f)
                    marks.overtoneOfMono[static_cast<size_t> (p)] = true;

    int32_t heldCount = 0, single = -1;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
        if (held (p))
        {
            ++heldCount;
            single = p;
        }
    if (heldCount == 1)
    {
        const auto i = static_cast<size_t> (single);
        const double period = c.sampleRate / PitchFrequency (s.slots[i].pitch);
        const double delayed = s.DelayedHopEnergy (period);
        const double floorEnergy = static_cast<double> (s.levelFloor) * s.levelFloor;
        // The energies are compared one period apart, where a sustained periodic note should match
        // itself. With 1.0 delayed, a hop energy of 0.30 fails against 0.36. The second test lets
        // the note through when the delayed energy is negligible, including when both are 0.
        marks.allowCheck[i] = 0.36 * delayed < s.hopEnergy || delayed <= 1e-6 * floorEnergy * c.hopSize;
    }

    // Only the band from 0.03 to 0.25 of levelFloor is measured; elsewhere steadyHeld stays false.
    // The negated form also turns away a NaN level.
    if (! (0.03f * s.levelFloor < s.hopRms && s.hopRms < 0.25f * s.levelFloor))
        return false;
    bool force = false;
    std::array<float, LearnedAdmissionScorer::kTableNotes> others {};
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        const auto& slot = s.slots[i];
        // Only settled notes qualify: onset checked, not locked out, and at least 0.1 s old, which
        // is 4800 samples at 48 kHz.
        if (slot.noteKey == 0 || marks.overtoneOfMono[i] || ! slot.onsetChecked || s.reentryLockout[i] != 0
            || static_cast<double> (s.sampleCount - slot.firstSeenAt) < 0.1 * c.sampleRate)
            continue;
        int32_t count = 0;
        bool crowded = false;
        for (int32_t q = c.lowestNote; q <= c.highestNote; ++q)
        {
            if (q == p || ! held (q))
                continue;
            const float other = s.slots[static_cast<size_t> (q)].pitch;
            others[static_cast<size_t> (count++)] = other;
            crowded = crowded || std::abs (other - slot.pitch) < 1.0f;
        }
        if (crowded)
            continue;
        // allowCheck comes first to spare the three-window fits. The loop goes on after a steady
        // note is found, so that steadyHeld is complete for all qualifying notes.
        marks.steadyHeld[i] = marks.allowCheck[i] && FundamentalSteady (s, others.data(), count, slot.pitch);
        force = force || marks.steadyHeld[i];
    }
    return force;
}

void RecheckHeldNotes (LearnedAdmissionScorer& s) noexcept
{
    const auto& c = s.configuration;
    // Unlike the pre-check, this has no upper level limit, so louder hops are rechecked too.
    if (c.lowestNote > c.highestNote || ! (s.hopRms > 0.03f * s.levelFloor) || ! s.LearnedPathEnabled())
        return;
    auto& scores = s.pitchScores;
    const auto& marks = s.heldNoteMarks;
    std::array<float, LearnedAdmissionScorer::kTableNotes> others {};
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        auto& slot = s.slots[i];
        if (slot.noteKey == 0)
            continue;
        if (scores.admitted[i])
        {
            // The run is read before it is raised, so it holds 0, 1, 2 on three admitted hops in
            // succession and the third clears the failure state. It then saturates at 3.
            if (slot.admittedRun >= 2)
            {
                slot.recheckFailed = false;
                slot.recheckMisses = 0;
            }
            slot.admittedRun = std::min (slot.admittedRun, 2) + 1;
            continue;
        }
        // Cleared even if the note is re-admitted below, so a rescue by this function does not
        // count towards the three hops.
        slot.admittedRun = 0;
        if (marks.overtoneOfMono[i] || ! slot.onsetChecked || slot.recheckFailed || s.fastRelease[i]
            || s.reentryLockout[i] != 0 || static_cast<double> (s.sampleCount - slot.firstSeenAt) < 0.1 * c.sampleRate)
            continue;

        int32_t count = 0;
        bool crowded = false;
        for (int32_t q = c.lowestNote; q <= c.highestNote; ++q)
        {
            const auto j = static_cast<size_t> (q);
            // Notes admitted in this hop but not yet held count as neighbours too. They have no
            // slot pitch to go by, so their measured pitch is used, with a wider margin of 1.5
            // semitones.
            if (q == p || (s.slots[j].noteKey == 0 && ! scores.admitted[j]))
                continue;
            const bool heldOther = s.slots[j].noteKey != 0;
            const float other = heldOther ? s.slots[j].pitch : s.measuredPitch[j];
            others[static_cast<size_t> (count++)] = other;
            crowded = crowded || std::abs (other - slot.pitch) < (heldOther ? 1.0f : 1.5f);
        }
        if (crowded)
        {
            // A close neighbour blocks further rechecks at once, without the second chance a
            // failed measurement gets.
            slot.recheckFailed = true;
            continue;
        }
        if (marks.allowCheck[i] && FundamentalSteady (s, others.data(), count, slot.pitch))
        {
            slot.reconfirmedAt = s.sampleCount;
            slot.recheckMisses = 0;
            // The note's stored pitch and level stand in for this hop's measurements, so the
            // admission agrees with what the slot already holds.
            scores.admitted[i] = true;
            s.measuredPitch[i] = slot.pitch;
            s.harmonicLevel[i] = slot.level;
            continue;
        }
        // The first miss only raises the count to 1; the next finds it at 1 and sets
        // recheckFailed. One or two admitted hops in between do not clear the count, but a
        // successful recheck does.
        if (slot.recheckMisses >= 1)
            slot.recheckFailed = true;
        slot.recheckMisses = std::min (slot.recheckMisses, 1) + 1;
    }
}

/*
 * Decides whether an upper note n should be held back because a partner note, heard over the
 * octave below n, explains the signal. A request passes the range and time guards and a per-note
 * cache, then either continues a running track for n or searches notes 52 to 78 for a freshly
 * started partner that fits better than n. The harmonic banks have the last word: a confirmed
 * result lifts the suppression. Tracks, cached answers and confirmations live in the shared
 * BaseAnalysis, so a request can change its state.
 */
#include "tracker_engine/evidence/UpperNoteCheck.h"

#include "tracker_engine/evidence/BaseAnalysis.h"

#include <algorithm>
#include <cmath>

namespace agreement57
{
    namespace
    {
        float Clamp4 (float value) noexcept { return std::clamp (value, 0.0f, 4.0f); }
        float Clamp1 (float value) noexcept { return std::clamp (value, 0.0f, 1.0f); }

        // The smoothed signal with everything periodic in the octave below's fit length cancelled.
        float OctaveResidual (const BaseAnalysis& analysis, float octaveLength, float age) noexcept
        {
            // A component that repeats exactly every octaveLength samples has the same value at
            // both ages and drops out.
            return analysis.SmoothedAt (age) - analysis.SmoothedAt (age + octaveLength);
        }

        // Both banks must pass in the same slot: a strong only in slot 0 and b strong only in slot
        // 1 share none, so they do not agree.
        bool Agree (const BankResult& a, const BankResult& b) noexcept
        {
            int32_t slots = 0;
            for (int32_t i = 0; i < BankResult::kSlots; ++i)
                if (a.coherences[i] >= 0.72f && a.ratios[i] >= 1.4f && b.coherences[i] >= 0.72f && b.ratios[i] >= 1.4f)
                    ++slots;
            return slots >= 2;
        }

        BankResult WithWindow (BankResult result, int32_t window, int32_t mask) noexcept
        {
            result.window = window;
            result.mask = mask;
            return result;
        }

        bool Answer (BaseAnalysis& analysis, int32_t n, uint64_t time, bool octave, bool answer) noexcept
        {
            analysis.cachedTime[static_cast<size_t> (n)] = time;
            analysis.cachedOctave[static_cast<size_t> (n)] = octave;
            analysis.cachedAnswer[static_cast<size_t> (n)] = answer;
            return answer;
        }
    }

    // Gains are fitted on the older half of the window and scored on the newer half, so a gain
    // earns a share only while it still predicts the newest points.
    PeriodicityFit FitPeriodicity (const BaseAnalysis& analysis, int32_t n, int32_t c) noexcept
    {
        const int32_t half = analysis.fitHalfLength;
        const float noteLength = analysis.fitLength[static_cast<size_t> (n)];
        const float partnerLength = analysis.fitLength[static_cast<size_t> (c)];
        const float octaveLength = analysis.octaveFitLength[static_cast<size_t> (n)];

        // Index 0: the newer half (test), 1: the older half (fit).
        float s00[2] {}, snn[2] {}, scc[2] {}, snc[2] {}, s0n[2] {}, s0c[2] {};
        const int32_t points = std::max (1, 2 * half);
        for (int32_t j = 0; j < points; ++j)
        {
            const auto r = static_cast<float> (2 * j);
            const float u0 = OctaveResidual (analysis, octaveLength, r);
            const float un = OctaveResidual (analysis, octaveLength, r + noteLength);
            const float uc = OctaveResidual (analysis, octaveLength, r + partnerLength);
            const int32_t half01 = j < half ? 0 : 1;
            s00[half01] += u0 * u0;
            snn[half01] += un * un;
            scc[half01] += uc * uc;
            snc[half01] += un * uc;
            s0n[half01] += u0 * un;
            s0c[half01] += u0 * uc;
        }

        const float floor = 4e-8f * static_cast<float> (half);
        // With a positive half length this keeps both divisors above zero in silence, and it pulls
        // the gains down slightly when the lagged signal is weak.
        const float regularisation = 0.012f * s00[1] + floor;
        const float nn = snn[1] + regularisation;
        const float cc = scc[1] + regularisation;
        const float nc = snc[1];
        const float t0 = Clamp4 (s0c[1] / cc);
        const float g0 = Clamp4 (s0n[1] / nn);
        float t = t0;
        float g = 0.0f;
        // Alternating updates approach the two-gain least-squares solution while holding each gain
        // within 0 to 4. Starting from the partner-alone gain lets g first take only what the
        // partner leaves.
        for (int32_t update = 0; update < 4; ++update)
        {
            g = Clamp4 ((s0n[1] - nc * t) / nn);
            t = Clamp4 ((s0c[1] - nc * g) / cc);
        }

        const float energy = s00[0] + floor;
        PeriodicityFit fit;
        // A share is the fraction of the newer half's energy that the prediction removes. With s00
        // = 1, scc = 1, s0c = 0.8 and t0 = 0.8 it is 1.6 - 0.64 = 0.96, floor aside; a prediction
        // worse than none clamps to 0.
        fit.partnerShare = Clamp1 ((2.0f * t0 * s0c[0] - t0 * t0 * scc[0]) / energy);
        fit.noteShare = Clamp1 ((2.0f * g0 * s0n[0] - g0 * g0 * snn[0]) / energy);
        const float joint = (2.0f * (t * s0c[0] + g * s0n[0]) - t * t * scc[0] - g * g * snn[0] - 2.0f * g * t * snc[0])
                            / energy;
        fit.noteGain = std::max (0.0f, joint - fit.partnerShare);
        return fit;
    }

    bool ReleaseTest (const BaseAnalysis& analysis, int32_t n, int32_t c) noexcept
    {
        const float octaveLength = analysis.octaveFitLength[static_cast<size_t> (n)];
        const float partnerPeriod = analysis.period[static_cast<size_t> (c)];
        const float notePeriod = analysis.period[static_cast<size_t> (n)];
        const auto older = static_cast<float> (std::round (analysis.rate * 0.011));
        const auto z = [&] (float age) {
            return OctaveResidual (analysis, octaveLength, age)
                   - OctaveResidual (analysis, octaveLength, age + partnerPeriod);
        };

        // Both sums use the same window and phasors, so their magnitudes differ only through the
        // signal 11 ms apart (528 samples at 48 kHz).
        std::complex<float> newer[BaseAnalysis::kRotatorHarmonics] {};
        std::complex<float> earlier[BaseAnalysis::kRotatorHarmonics] {};
        std::complex<float> phasors[BaseAnalysis::kRotatorHarmonics];
        std::fill (std::begin (phasors), std::end (phasors), std::complex<float> (1.0f, 0.0f));
        const auto& rotators = analysis.rotators[static_cast<size_t> (n)];
        for (int32_t j = 0; j < analysis.smoothingLength; ++j)
        {
            const float w = analysis.smoothingWindow[static_cast<size_t> (j)];
            const float a = w * z (static_cast<float> (4 * j));
            const float b = w * z (older + static_cast<float> (4 * j));
            for (int32_t h = 0; h < BaseAnalysis::kRotatorHarmonics; ++h)
            {
                newer[h] += a * phasors[h];
                earlier[h] += b * phasors[h];
                phasors[h] *= rotators[static_cast<size_t> (h)];
            }
        }

        int32_t counted = 0;
        for (int32_t h = 0; h < BaseAnalysis::kRotatorHarmonics; ++h)
        {
            // x is n's harmonic counted in partner harmonics; d becomes its distance in Hz from
            // the nearest one. At 48 kHz with partner period 100 and note period 80, the first
            // harmonic gives x = 1.25, 120 Hz away, and qualifies; the fourth gives x = 5 and is
            // left out.
            const float x = static_cast<float> (h + 1) * partnerPeriod / notePeriod;
            const float d = std::fabs (x - std::round (x));
            const bool apart = d * static_cast<float> (analysis.rate) / partnerPeriod >= 55.0f;
            if (apart && std::abs (newer[h]) > 1.65f * std::abs (earlier[h]) + 0.00012f)
                ++counted;
        }
        return counted >= 2;
    }

    // The 9 ms bank is the gate: if it finds nothing, no other is asked. The mask adds up the
    // consulted banks that found something, 1 for 9 ms, 2 for 12 ms and 4 for 16 ms, while window
    // names the bank whose result is returned.
    BankResult CheckBankCascade (BaseAnalysis& analysis, int32_t n, int32_t c, uint64_t time, int32_t partnerAge,
                                 bool continuing) noexcept
    {
        auto& banks = analysis.banks;
        // A bank the mode did not build finds nothing.
        const auto check = [&] (HarmonicBank* bank) {
            return bank != nullptr ? bank->Check (analysis, n, c, time, partnerAge, continuing) : BankResult {};
        };

        const auto r9 = check (&banks.bank9);
        if (! r9.found)
            return {};
        BankResult result;
        const int32_t count = r9.freeSlots;
        // With fewer than two free slots in the 9 ms bank, the 16 ms result is preferred, then the
        // 12 ms one, confirmed or not.
        if (count < 2)
        {
            const auto r16 = check (banks.bank16.get());
            if (r16.found)
                result = WithWindow (r16, 16, 5);
            else
            {
                const auto r12 = check (banks.bank12.get());
                result = r12.found ? WithWindow (r12, 12, 3) : WithWindow (r9, 9, 1);
            }
        }
        else if (r9.confirmed)
            result = WithWindow (r9, 9, 1);
        else
        {
            const auto r16 = check (banks.bank16.get());
            if (! r16.found)
                result = WithWindow (r9, 9, 1);
            else if (! r16.confirmed)
                result = WithWindow (r9, 9, 5);
            else
            {
                // A 16 ms confirmation is not enough alone: the 12 ms bank must agree in two
                // slots, and then its result, with its own confirmed flag, is returned. Otherwise
                // the unconfirmed 9 ms result stands.
                const auto r12 = check (banks.bank12.get());
                if (! r12.found)
                    result = WithWindow (r9, 9, 5);
                else
                    result = Agree (r16, r12) ? WithWindow (r12, 12, 7) : WithWindow (r9, 9, 7);
            }
        }
        result.count = count;
        return result;
    }

    bool UpperNoteCheck (void* context, int32_t n, int32_t /*kind*/, uint64_t time, bool force) noexcept
    {
        auto& analysis = *static_cast<BaseAnalysis*> (context);
        // The fits read ages back from the newest sample, so a request for another time is
        // answered false and not cached.
        if (n < 49 || n > 78 || analysis.checkLevel == 0 || time != analysis.sampleCount)
            return false;
        const auto index = static_cast<size_t> (n);
        const int32_t level = analysis.checkLevel;
        const auto seenWithin = [&] (int32_t note, int32_t window) {
            // Zero stands for never seen; testing seen <= time first keeps the unsigned difference
            // from wrapping.
            const uint64_t seen = analysis.noteSeen[static_cast<size_t> (note)];
            return seen != 0 && seen <= time && time - seen <= static_cast<uint64_t> (window);
        };

        const bool octave = force || seenWithin (n - 12, analysis.octaveSeenWindow);
        // The octave flag is part of the key because force can change it at the same time.
        // Returning here also keeps a repeat from continuing a track that the first request has
        // just started.
        if (analysis.cachedTime[index] == time && analysis.cachedOctave[index] == octave)
            return analysis.cachedAnswer[index];

        const bool recent = seenWithin (n, static_cast<int32_t> (0.032 * analysis.rate));
        auto& track = analysis.tracks[index];
        // A running track does not need the octave below to be seen again, only a last suppressed
        // request within runGap.
        const bool continuing = (level == 5 || level == 6) && track.partner >= 0 && track.last != 0
                                && track.last <= time && time - track.last <= static_cast<uint64_t> (analysis.runGap)
                                && ! recent;

        int32_t partner = -1;
        int32_t partnerAge = 0;
        bool suppress = false;
        if (! continuing)
        {
            if (recent)
                track = {};
            if (! octave || recent)
                return Answer (analysis, n, time, octave, false);
            if (analysis.sampleCount < static_cast<uint64_t> (0.055 * analysis.rate))
                return Answer (analysis, n, time, octave, false);
            track = {};

            bool keptAcceptable = false;
            PeriodicityFit kept;
            for (int32_t c = 52; c <= 78; ++c)
            {
                if (c == n || c == n - 12)
                    continue;
                const auto& run = analysis.evidenceRuns[static_cast<size_t> (c)];
                // A partner must have started within runStartWindow and still be present within
                // runGap; zero or future stamps are rejected before the unsigned subtractions.
                if (run.first == 0 || run.last == 0 || run.first > time || run.last > time
                    || time - run.first > static_cast<uint64_t> (analysis.runStartWindow)
                    || time - run.last > static_cast<uint64_t> (analysis.runGap))
                    continue;
                const auto fit = FitPeriodicity (analysis, n, c);
                const bool acceptable = fit.partnerShare >= 0.48f && fit.partnerShare > fit.noteShare + 0.075f
                                        && fit.noteGain <= 0.12f;
                // An acceptable fit displaces an unacceptable one whatever the shares, so 0.50
                // acceptable beats 0.90 unacceptable. Within the same class the larger partner
                // share wins, and a tie keeps the lower note.
                const bool better = partner < 0 || (acceptable && ! keptAcceptable)
                                    || (acceptable == keptAcceptable && fit.partnerShare > kept.partnerShare);
                if (better)
                {
                    partner = c;
                    partnerAge = static_cast<int32_t> (time - run.first);
                    kept = fit;
                    keptAcceptable = acceptable;
                }
            }
            if (partner < 0 || ! keptAcceptable)
                return Answer (analysis, n, time, octave, false);
            suppress = true;
        }
        else
        {
            partner = track.partner;
            // Age now counts from the first suppressed request, not from the partner's run.
            // Updating track.last below leaves track.start alone, so the 0.12 s limit (5760
            // samples at 48 kHz) is not extended.
            partnerAge = static_cast<int32_t> (time - track.start);
            const auto fit = FitPeriodicity (analysis, n, partner);
            bool released = false;
            // Only level 5 can release on the fit, and the longer harmonic test runs just when n's
            // share already speaks for it. Level 6 holds on until the time limit unless the banks
            // confirm n or n is seen.
            if (level == 5 && fit.noteShare > 0.3f
                && (fit.noteGain > 0.14f || fit.noteShare > fit.partnerShare + 0.12f))
                released = ReleaseTest (analysis, n, partner);
            suppress = ! released && partnerAge < static_cast<int32_t> (static_cast<float> (analysis.rate) * 0.12f);
            if (! suppress)
            {
                track = {};
                return Answer (analysis, n, time, octave, false);
            }
            track.last = time;
        }

        const auto bank = CheckBankCascade (analysis, n, partner, time, partnerAge, continuing);
        if (bank.confirmed)
        {
            analysis.confirmations[index] = { time, bank.analysisTime, partner };
            track = {};
            return Answer (analysis, n, time, octave, false);
        }
        // Levels 5 and 6 remember the partner so that later requests continue the suppression;
        // other levels search afresh each time.
        if ((level == 5 || level == 6) && suppress && ! continuing)
        {
            track = { partner, time, time };
            return Answer (analysis, n, time, octave, true);
        }
        return Answer (analysis, n, time, octave, suppress);
    }
}

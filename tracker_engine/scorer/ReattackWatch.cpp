/*
 * Decides hop by hop whether a held note has been struck again: a score must stay low for three
 * hops to latch, then high for two. The presence and repeat scores form one route; for a lone
 * note, the attack or repeat score together with the monophonic result forms the other. Step
 * updates the counters first and then decides, clearing the latches behind a return. It must run
 * once per hop, because the counters measure time in calls.
 */
#include "tracker_engine/scorer/ReattackWatch.h"

#include <algorithm>
#include <cmath>

namespace
{
    // A run of low hops that latches once it reaches three.
    void CountLowRun (bool low, int32_t& hops, bool& latched)
    {
        // A hop that is not low ends the run but leaves the latch, which only the caller clears.
        if (! low)
        {
            hops = 0;
            return;
        }
        hops = std::min (hops + 1, 3);
        latched = latched || hops == 3;
    }
}

void ReattackWatch::ClearSolo() noexcept
{
    soloRepeatLowLatched = false;
    soloRepeatLowHops = 0;
    soloReturnHops = 0;
    monoReattackHops = 0;
    attackLowHops = 0;
    attackLowLatched = false;
}

ReattackDecision ReattackWatch::Step (const ReattackHop& hop, const ReattackNote& note, UnsteadyCheck unsteady) noexcept
{
    const uint64_t now = hop.now;
    // Stamps must not lie after now: the subtraction is unsigned and would wrap to a huge age.
    const auto olderThan = [&] (uint64_t stamp, double seconds)
    { return static_cast<double> (now - stamp) > seconds * hop.sampleRate; };
    const bool referenceSettled = olderThan (note.referenceAt, 0.05);
    const bool attackSettled = olderThan (note.attackAt, 0.05);

    const float s2 = note.secondScore;
    if (s2 < 0.35f)
    {
        // The latch is tested before the count rises, so the first two low hops only count and the
        // third latches.
        fadeLatched = fadeLatched || fadeHops >= 2;
        fadeHops = std::min (fadeHops, 2) + 1;
    }
    else
        fadeHops = 0;
    // A score between 0.35 and 0.9 restarts this count but keeps the fade latched.
    returnHops = s2 > 0.9f && fadeLatched && referenceSettled ? returnHops + 1 : 0;

    if (hop.captureEnabled)
    {
        const bool solo = hop.glideHold <= 0 && hop.singleNoteHops >= hop.singleNoteCap;
        if (! solo)
            ClearSolo();
        const bool quietSolo = note.attackScored && ! note.otherStrong && solo;
        const bool recentlyReconfirmed = note.reconfirmedAt != 0
                                         && static_cast<double> (now - note.reconfirmedAt) < 0.1 * hop.sampleRate;
        const float s3 = note.attackScore;

        // The check stands last in the chain, so it runs only when the other conditions hold.
        if (hop.learnedPath && quietSolo && attackLowLatched && hop.monoUnsettled && recentlyReconfirmed && s3 > 0.999f
            && unsteady.check != nullptr && unsteady.check (unsteady.context))
            unsteadyAt = now;
        // An unsteady finding counts for 24 ms, 1152 samples at 48 kHz; a stamp of 0 means none.
        const bool recentUnsteady = recentlyReconfirmed && unsteadyAt != 0
                                    && static_cast<double> (now - unsteadyAt) <= 0.024 * hop.sampleRate;

        if (s3 < 0.2f && quietSolo && attackSettled)
        {
            attackLowLatched = attackLowLatched || attackLowHops >= 2;
            attackLowHops = attackLowHops >= 2 ? 3 : attackLowHops + 1;
        }
        else
            attackLowHops = 0;

        const bool monoSure = hop.monoCurrent && hop.monoConfidence >= 0.98f;
        const bool monoNear = std::abs (hop.monoPitch - note.pitch) < 0.65f;
        if (quietSolo)
        {
            // Away from the monophonic pitch, only a note an octave above it can agree, and only
            // with a recent unsteady finding.
            const bool agrees = monoNear ? (s2 >= 0.2f || recentUnsteady) : (note.octaveAboveMono && recentUnsteady);
            const bool again = hop.monoUnsettled && monoSure && agrees && attackLowLatched && s3 > kAttackFloor && attackSettled;
            monoReattackHops = again ? std::min (monoReattackHops + 1, 2) : 0;
        }
        else
            monoReattackHops = 0;

        // A strong other pitch makes the repeat scores meaningless for this note.
        const float repeat = note.otherStrong ? 0.0f : note.repeatScore;
        const float chosen = note.otherStrong ? 0.0f : (hop.learnedPath ? note.learnedRepeatScore : note.repeatScore);
        CountLowRun (chosen < 0.2f, repeatLowHops, repeatLowLatched);
        // The otherStrong test is needed because repeat is forced to 0 in that case and would
        // count as low.
        CountLowRun (hop.learnedPath && solo && note.repeatScored && ! note.otherStrong && repeat < 0.2f,
                     soloRepeatLowHops, soloRepeatLowLatched);

        const bool soloReturn = hop.learnedPath && hop.monoUnsettled && solo && soloRepeatLowLatched && note.attackScored
                                && repeat > 0.95f && monoSure && monoNear && s2 >= 0.2f && s3 > 0.5f && attackSettled;
        soloReturnHops = soloReturn ? std::min (soloReturnHops + 1, 2) : 0;
        repeatHighHops = chosen > kRepeatFloor && repeatLowLatched && referenceSettled ? repeatHighHops + 1 : 0;
    }

    ReattackDecision decision;
    // A note picked about an octave above a lone ringing one changes its waveform as a re-pluck does, and the repeat
    // scores return; the attack network, asked on the same hop, scores true re-plucks above 0.86 and these below 0.2.
    const bool attackDenies = note.attackAsked && note.attackScore < 0.5f;
    // A denial hides the run for this hop only; repeatHighHops keeps its count, so a later hop can
    // still accept the return.
    const int32_t repeatHigh = attackDenies ? 0 : repeatHighHops;
    const bool scoreReturn = returnHops >= 2 || repeatHigh >= 2;
    const bool monoReturn = monoReattackHops >= 2 || soloReturnHops >= 2;
    bool fresh = false;
    if (scoreReturn)
    {
        // On the learned path, a score return within 50 ms of the attack restarts only the learned
        // identity, yet still uses up the score latches.
        fresh = ! hop.learnedPath || attackSettled;
        decision.learnedRestart = hop.learnedPath;
        returnHops = 0;
        fadeLatched = false;
        repeatLowLatched = false;
        repeatHighHops = 0;
        repeatLowHops = 0;
    }
    if (! fresh && ! monoReturn)
        return decision;

    decision.restart = true;
    // repeatHigh was copied before the reset above. A return of the presence score alone restarts
    // the note without a retrigger.
    decision.retrigger = monoReturn || (fresh && repeatHigh >= 2);
    unsteadyAt = 0;
    ClearSolo();
    return decision;
}

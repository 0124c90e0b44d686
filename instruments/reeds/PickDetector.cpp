/*
 * Finds pick onsets in either a mono signal or the per-string plane, decides which note each one
 * belongs to, and shapes the burst that follows. In each block SelectSource picks the input,
 * TakeAttack may hand a recent pick to a starting note, EndNoteLogic stores the note id that the
 * next SelectSource compares with, and ProcessSample then runs once per sample. They meet in
 * burstAge, armed and armedId: the first says whether a pick is still recent, the other two
 * whether it waits for a note or already has one.
 */
#include "instruments/reeds/PickDetector.h"

#include "instruments/reeds/SaxInstrument.h"
#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>

namespace reeds
{
    namespace
    {
        // A single NaN would stay in the recursive envelopes for good, so non-finite samples
        // become 0 before they reach them.
        double Clean (float x) { return std::isfinite (x) ? std::clamp ((double) x, -4.0, 4.0) : 0.0; }
    }

    void PickDetector::Prepare (double rate)
    {
        fs = rate;
        // One-pole coefficient for a time constant in seconds: the follower covers about 63% of a
        // step in tau.
        auto k = [rate] (double tau) { return 1.0 - std::exp (-1.0 / (tau * rate)); };
        kEnvFast = k (0.0004);
        kEnvSlow = k (0.022);
        kSmoothFast = k (0.00022);
        kSmoothSlower = k (0.000027);
        kShape = k (0.0015);
        burstDecay = std::exp (-1.0 / (0.008 * rate));
        brightDecay = std::exp (-1.0 / (0.022 * rate));
        kHighPass = k (0.00012);
        kHfSlow = k (0.0055);
        kHfFloor = k (0.03);
        kQuietFast = k (0.0025);
        kQuietSlow = k (0.034);
        burstLength = (int32_t) (0.027 * rate);
        holdOff = (int32_t) (0.062 * rate);
        windowLength = (int32_t) (0.065 * rate);
        nearLength = (int32_t) (0.035 * rate);
        quietLength = (int32_t) (0.0045 * rate);
        quietHold = (int32_t) (0.038 * rate);
        highOnly = (int32_t) (0.027 * rate);
        peakLength = (int32_t) (0.014 * rate);
        fadeLength = 0.006 * rate;
        burstFadeLength = 0.003 * rate;

        // Reset copies windowLength into burstAge, so it has to run after the lengths are set.
        Reset();
        lastId = 0;
        readPos = 0;
        mode = 0;
        role = leadMono;
        noteSamples = 0;
        // The xorshift generator needs a non-zero state, since zero would only produce zeros.
        // Reset leaves it alone, so the noise runs on across source changes.
        noiseState = 6461414u;
        captureCount = 0;
    }

    void PickDetector::Reset()
    {
        total = base = own = Onsets();
        quietFast = quietSlow = smoothA = smoothB = slopeEnv = noiseA = noiseB = 0.0;
        peakLevel = peakBand = brightness = 0.0;
        quietCount = 0;
        burstAmp = 0.0;
        holdCount = 0;
        // No burst runs after a reset, nor after preparation.
        burstAge = windowLength;
        armedId = 0;
        armed = false;
        ready = true;
    }

    void PickDetector::SelectSource (int32_t blockRole, double pickAttack, uint64_t noteId, bool noteStart,
                                     const float* mono, const StringBuffer* strings, int32_t count)
    {
        const bool planeUsed = strings != nullptr && strings->rate == fs && strings->count == count
                               && count <= StringBuffer::maxSamples;
        int32_t newMode = 0;
        // Mode 2 reads the string plane, mode 1 the mono signal and mode 0 nothing. A voice other
        // than the lead has no mono fallback, and a pickAttack of 0 turns detection off.
        if (pickAttack > 0.0)
            newMode = planeUsed ? 2 : (blockRole != otherVoice && mono != nullptr) ? 1 : 0;
        // The envelopes stay valid only while the same source continues without a gap, which for
        // the plane means that this block starts at the position where the last one ended.
        if (! (newMode == mode && (mode != 2 || readPos == strings->position)))
        {
            Reset();
            // Zeroed envelopes make a note that is already sounding look like an onset, because
            // the fast one rises long before the slow one. The hold-off covers that settling time.
            if ((lastId != 0 && noteId == lastId) || (blockRole == otherVoice && noteId != 0 && ! noteStart))
                holdCount = holdOff;
        }
        mode = newMode;
        role = blockRole;
        pick = pickAttack;
        note = noteId;
        monoInput = mode == 1 ? mono : nullptr;
        plane = mode == 2 ? strings : nullptr;
        if (mode == 2)
            readPos = strings->position + (uint64_t) count;

        if (noteId != lastId || noteStart)
        {
            own = Onsets();
            if (noteId != 0 && ! noteStart)
            {
                // A note joined midway counts as older than nearLength, so a pick heard now is
                // reported as a re-articulation and not as its attack.
                noteSamples = holdOff;
                if (blockRole == otherVoice)
                    holdCount = holdOff;
            }
            else
                noteSamples = 0;
        }

        captureCount = 0;
        if (mode == 2)
            for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
            {
                const auto& record = strings->strings[s];
                if (record.id == 0 || record.count < 1 || record.count > strings->count)
                    continue;
                // Another voice listens only to strings that carry its own note; the lead voice
                // sums every valid record.
                if (blockRole == otherVoice && (record.id != noteId || record.reserved != 0))
                    continue;
                captures[captureCount++] = s;
            }
    }

    PickDetector::Attack PickDetector::TakeAttack (uint64_t noteId, double pickAttack)
    {
        Attack attack;
        // A pick can be taken while it waits unclaimed, or again by the note that already owns it,
        // until its window runs out.
        if (mode != 0 && burstAge < windowLength && (armed || armedId == noteId))
        {
            // With pickAttack 0.5 and a peak of 0.018 the strength is 0.8 * 0.5 = 0.4.
            attack.strength = std::min (1.6 * pickAttack, 1.0) * std::min (peakLevel / 0.036, 1.0);
            attack.brightness = std::min (peakBand / (peakLevel + 0.0001), 1.0);
            attack.age = (burstAge + 1) / fs;
            armed = false;
            // Ownership also routes the rest of the burst's slope and level to this note in
            // ProcessSample.
            armedId = noteId;
        }
        return attack;
    }

    void PickDetector::Follow (Onsets& o, double x) const
    {
        const double magnitude = std::abs (x);
        o.envFast += kEnvFast * (magnitude - o.envFast);
        o.envSlow += kEnvSlow * (magnitude - o.envSlow);
        // The fast envelope must exceed three times the slow one plus a fixed floor that keeps
        // faint noise from triggering: with envSlow at 0.01 the threshold is 0.033.
        o.onsetA = o.envFast > 3.0 * o.envSlow + 0.003;
        // Subtracting two one-pole low-passes in turn leaves the high band, whose onset must stand
        // out from both a 5.5 ms and a 30 ms average.
        o.l1 += kHighPass * (x - o.l1);
        const double d = x - o.l1;
        o.l2 += kHighPass * (d - o.l2);
        const double h = std::abs (d - o.l2);
        o.hfFast += kEnvFast * (h - o.hfFast);
        o.hfSlow += kHfSlow * (h - o.hfSlow);
        o.hfFloor += kHfFloor * (h - o.hfFloor);
        o.onsetB = o.hfFast > 3.35 * o.hfFloor + 0.0014 && o.hfFast > 3.1 * o.hfSlow + 0.0011;
    }

    PickDetector::Output PickDetector::ProcessSample (int32_t i, PickArticulation& voice)
    {
        Output out;
        if (mode == 0)
        {
            // The note keeps ageing without a source, so it is not mistaken for a new one when
            // detection returns.
            if (noteSamples <= holdOff)
                ++noteSamples;
            return out;
        }

        // 1. Signals.
        double baseSignal = 0.0;
        if (role != otherVoice)
            baseSignal = Clean (mode == 2 ? plane->mix[i] : monoInput[i]);
        double x = baseSignal, ownSignal = 0.0;
        for (int32_t c = 0; c < captureCount; ++c)
        {
            const auto& record = plane->strings[captures[c]];
            if (record.count <= i)
                continue;
            const double sample = Clean (record.entries[i].sample);
            x += sample;
            if (record.reserved == 0 && record.id == note)
                ownSignal += sample;
        }

        // 2.–3. Onsets.
        Follow (total, x);
        bool ownOnset = false, captureOnset = false;
        // Another voice's total holds nothing but its own strings, and in mono mode total is the
        // base signal itself. Only the lead voice on the plane needs separate envelopes to tell
        // where an onset came from.
        if (role == otherVoice)
            captureOnset = total.onsetA || total.onsetB;
        else if (mode == 1)
            ownOnset = true;
        else
        {
            Follow (base, baseSignal);
            Follow (own, ownSignal);
            ownOnset = base.onsetA || base.onsetB;
            captureOnset = own.onsetA || own.onsetB;
        }

        // 4. Quiet test.
        const double magnitude = std::abs (x);
        quietFast += kQuietFast * (magnitude - quietFast);
        quietSlow += kQuietSlow * (magnitude - quietSlow);
        // The level must stay well below its recent average for 4.5 ms, and this counts only from
        // about 24 ms after a trigger (62 - 38). Once set, ready lasts until the next trigger or
        // reset.
        if (quietFast < 0.31 * quietSlow + 0.0015 && holdCount < quietHold)
        {
            if (quietCount < quietLength)
                ++quietCount;
            if (quietCount >= quietLength)
                ready = true;
        }
        else
            quietCount = 0;

        // 5. Trigger.
        const bool candidate = (ready && holdCount == 0 && (total.onsetA || total.onsetB))
                               || (ready && holdCount > 0 && total.onsetB && holdCount < highOnly)
                               || (! ready && holdCount == 0 && total.onsetB);
        // After a quiet gap either onset will do once the hold-off is over, and a high-band onset
        // alone already in its last 27 ms. Without a gap, as when a ringing string is picked
        // again, only the high band counts, and only after the full hold-off.
        if (candidate && (ownOnset || captureOnset))
        {
            const bool near = (role == leadPoly && mode == 1) ? noteSamples < nearLength : mode == 1;
            bool mine = false;
            // Both signals jumped, which happens only for the lead voice on the plane. The pick
            // goes to the current note if its strings reach 65% of the base level in the band that
            // fired, otherwise it waits for another note.
            if (captureOnset && ownOnset && note != 0 && ! near)
            {
                const double ownLevel = total.onsetB ? own.hfFast : own.envFast;
                const double baseLevel = total.onsetB ? base.hfFast : base.envFast;
                mine = ownLevel >= 0.65 * baseLevel;
                armed = ! mine || mode == 1;
            }
            else
            {
                mine = (note != 0 && near) || (captureOnset && note != 0 && ! near);
                // Mono input cannot tell notes apart, so the pick stays armed even when the
                // current note takes it, and a note starting within the window can still claim it.
                armed = mode == 1 || ! mine;
            }
            armedId = mine ? note : 0;
            // The gain saturates with level: an envFast of 0.028 gives half of pick.
            if (mine)
                voice.PickHeard (pick * total.envFast / (total.envFast + 0.028), noteSamples < nearLength);
            burstAge = 0;
            holdCount = holdOff;
            burstAmp = 1.0;
            ready = false;
            quietCount = 0;
            peakLevel = peakBand = brightness = 0.0;
        }

        // 6. Shaper.
        smoothA += kSmoothFast * (x - smoothA);
        smoothB += kSmoothSlower * (x - smoothB);
        // kSmoothSlower has the shorter time constant, so smoothB follows x more closely than
        // smoothA and their difference is a band-pass. The noise below goes through the same pair.
        const double band = smoothB - smoothA;
        slopeEnv += kShape * (std::abs (band) - slopeEnv);

        // 7. Burst.
        if (burstAge < windowLength)
        {
            noiseState ^= noiseState << 13;
            noiseState ^= noiseState >> 17;
            noiseState ^= noiseState << 5;
            // Maps the 32-bit state to between -1 and 1.
            const double n = noiseState * (1.0 / 2147483648.0) - 1.0;
            noiseA += kSmoothSlower * (n - noiseA);
            noiseB += kSmoothFast * (n - noiseB);
            const double hiss = noiseA - noiseB;
            // The first 14 ms collect the peaks that TakeAttack reads and build up brightness,
            // which then decays with a 22 ms time constant.
            if (burstAge < peakLength)
            {
                peakLevel = std::max (peakLevel, magnitude);
                peakBand = std::max (peakBand, std::abs (band));
                brightness += kShape * (total.envFast / (total.envFast + 0.065) - brightness);
            }
            else
                brightness *= brightDecay;
            const double fade = std::min ((windowLength - burstAge) / fadeLength, 1.0);
            out.excitation = 0.17 * pick * hiss * brightness * fade;
            if (burstAge < burstLength)
            {
                const double fade2 = std::min ((burstLength - burstAge) / burstFadeLength, 1.0);
                const double amp = pick * burstAmp * fade2;
                // Dividing by magnitude plus a constant keeps each part bounded, so a hard pick
                // saturates where a soft one stays nearly proportional.
                out.excitation += amp * (1.15 * hiss * slopeEnv / (slopeEnv + 0.047) + 0.53 * band / (std::abs (band) + 0.072));
                if (note != 0 && armedId == note)
                {
                    out.slope = band * amp / (std::abs (band) + 0.05);
                    out.level = smoothB;
                }
                // By 24 ms the 8 ms decay is down to about 5%, and fade2 takes that remainder to
                // zero without a click.
                burstAmp *= burstDecay;
            }
        }

        // 8.–9. Counters.
        if (holdCount > 0)
            --holdCount;
        // Counting after the sample makes the trigger sample age 0; at windowLength the count
        // stops and the burst is over.
        if (burstAge < windowLength)
            ++burstAge;
        // Stopping just past holdOff prevents overflow and still leaves the count above
        // nearLength.
        if (noteSamples <= holdOff)
            ++noteSamples;
        return out;
    }
}

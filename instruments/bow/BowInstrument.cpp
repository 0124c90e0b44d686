/*
 * Plays a bowed or plucked note or double stop on a modelled string instrument and carries it
 * through its release. PlaySolo finds the pick, PlayNote chooses a partner, level and string, and
 * RenderBlock steers the bow every 16 samples and draws the samples from cello. Play state, bow
 * control and event ring persist between calls, so blocks have to be rendered in order. Two
 * listeners feed the string's drive back into the steering: BowIntonation corrects the tuning of
 * the stop, and BowModeEar notices a split tone, which makes the bow slow down for a moment.
 */
#include "instruments/bow/BowInstrument.h"

#include "instruments/bow/BowMath.h"
#include "instruments/bow/BowPickAnalyser.h"

#include <algorithm>
#include <cmath>

// topNote is the pitch whose period lasts 16 samples, or two octaves above the highest open string
// where that is lower. At 44100 Hz the first is 69 + 12·log2(6.264), about 100.8.
BowInstrument::BowInstrument (uint32_t familyNumber, double rate, double bowStart, double bodyScale, double detune)
    : family (familyNumber),
      data (&GetBowFamilyData (familyNumber)),
      topNote (std::min (69.0 + 12.0 * std::log2 (rate / 7040.0), data->openNotes[3] + 24.0)),
      sampleRate (rate),
      slowSmoothing (CornerCoefficient (55.0, rate)),
      fastSmoothing (CornerCoefficient (1500.0, rate)),
      cello (*data, rate, bowStart, bodyScale, detune),
      control (MakeDefaultBowControl (*data))
{
    // One period of the lowest reachable note and 10 ms.
    const double lowest = std::exp2 (-data->lowStringExtension / 12.0) * cello.tunedFrequency[0];
    // The extra entries leave room for rounding and for the second of the two entries each pulse
    // sample is split over. AddPickPulse drops what would fall beyond the end.
    eventRing.entries.assign (static_cast<std::size_t> (std::ceil ((1.0 / lowest + 0.01) * rate)) + 3,
                              std::array<float, 4> {});
    // The mode ear looks back at most two thirds of a period, so a ring of one period of the
    // lowest note covers the higher ones too.
    heardDrive.assign (static_cast<std::size_t> (std::ceil (rate / lowest)) + 4, 0.0f);
}

namespace
{
    double Smooth (double u)
    {
        return Smoothstep (std::clamp (u, 0.0, 1.0));
    }

    // A harmonic touch of value P: where the finger rests, how hard, how wide, and how much closer to the bridge
    // the bow moves.
    struct Touch
    {
        double position;
        double pressure;
        double width;
        double bowFactor;
    };

    // From 0 to 1 the finger comes down: position moves from 0.75 to 0.5 and pressure rises from 0
    // to 1.3. Above 1 the position is 1/(p + 1), so 2, 3 and 4 rest at a third, a quarter and a
    // fifth of the string, with a narrower, firmer touch and the bow nearer the bridge (factor
    // 0.88 at 1, 0.72 at 4).
    Touch TouchFor (double p)
    {
        const double q = std::min (p, 1.0);
        const double r = std::max (p - 1.0, 0.0) / 3.0;
        return { (1.0 - q) * 0.25 + 1.0 / std::max (p + 1.0, 2.0), q * (0.5 * r + 1.3), 0.006 - 0.0035 * r,
                 1.0 - 0.12 * q - 0.16 * r };
    }

    // Bow targets are set once per this many samples, a third of a millisecond at 48000 Hz. A
    // shorter last sub-block is allowed, so times advance by its real length.
    constexpr int subBlockLength = 16;

    // The hand force, per m/s of bow speed, below which a bowed string breaks into two or three slips a period and
    // sounds an octave or a twelfth up: the thick low strings need the most. Found by playing every string open and
    // stopped at three levels; a Helmholtz stroke needs a force that grows with the bow's speed, and much more
    // flattens the stopped notes.
    double SingleSlipForcePerSpeed (uint32_t family, std::size_t string)
    {
        static constexpr double perSpeed[4][4] = {
            { 5.0, 8.0, 5.0, 5.0 },    // cello
            { 3.5, 3.5, 3.5, 3.5 },    // viola
            { 3.0, 3.0, 3.0, 3.0 },    // violin
            { 17.0, 16.0, 20.0, 16.0 } // double bass
        };
        // Rows follow the order of BowFamily and columns run from the lowest string. A number
        // above 3 takes the cello row, matching the fallback of GetBowFamilyData.
        return perSpeed[family <= 3 ? family : 0][string];
    }

    // The share of that force a string stopped to the vibrating fraction given needs: all of it down to half the
    // string, and the square of the fraction's ratio to a half below. The corner a force rounds at the bow delays
    // each period by a time, a larger part of a short period: the whole force played the violin's D#7 and E7 60-75
    // cents flat. Less on the longer lengths let the double bass's G1 slip sharp.
    double StoppedForceShare (double vibrating)
    {
        // A string stopped two octaves up vibrates over 0.25 of its length: x is 0.5 and the share
        // 0.25.
        const double x = std::min (vibrating / 0.5, 1.0);
        return x * x;
    }
}

// Called once per sample. It times the corners in the string's drive, the jumps that come once a
// period in a regular stroke, and compares their mean spacing with the period the note means. The
// result builds up in cents, by which RenderBlock raises the stopped frequency. Window, in
// samples, has to be positive, so that at least one period has been counted when the mean is
// taken.
void BowIntonation::Listen (double drive, double period, double window)
{
    // A change of more than 0.3 %, about 5 cents, counts as another note and discards the
    // intervals gathered so far. The correction in cents is kept, so a glide starts from what was
    // already learned.
    if (std::abs (period - expectedPeriod) > 0.003 * period)
    {
        expectedPeriod = period;
        stepDecay = std::exp (-0.25 / period);
        sinceCorner = -1.0;
        periodSum = 0.0;
        periods = 0;
    }
    const double step = std::abs (drive - lastDrive);
    lastDrive = drive;
    // The level follows the largest recent step and loses about 22 % a period, so the threshold
    // adapts to loud and soft strokes and sinks again after a single large jump.
    stepLevel = std::max (step, stepLevel * stepDecay);
    if (sinceCorner >= 0.0)
        sinceCorner += 1.0;
    const double threshold = 0.5 * stepLevel;
    const bool corner = threshold > 0.0 && step >= threshold && lastStep < threshold;
    if (corner)
    {
        // The corner passes the threshold between the last sample and this one.
        const double at = (threshold - lastStep) / (step - lastStep) - 1.0;
        // With a threshold of 0.5 and steps of 0.3 then 0.7, at is -0.5: the corner came half a
        // sample ago. It shortens this interval by half a sample and starts the next one at 0.5,
        // so no fraction is lost between intervals.
        const double interval = sinceCorner + at;
        if (sinceCorner < 0.0 || interval > 0.7 * period)
        {
            // A corner missed, or a stroke that slips two or three times a period, says nothing of the tuning. A
            // short period's corners fall between samples, so that its intervals alternate long and short by up to
            // a sample, more than 60 cents of a top note's period: each is kept, and a run of them sums to whole
            // periods.
            if (sinceCorner >= 0.0
                && (std::abs (std::log2 (interval / period)) < 0.05 || std::abs (interval - period) < 1.5))
            {
                periodSum += interval;
                ++periods;
            }
            sinceCorner = -at;
        }
    }
    lastStep = step;
    if (periodSum >= window)
    {
        // Half the error at a time: the finger moves while the next periods are heard.
        const double flat = 1200.0 * std::log2 (periodSum / (periods * period));
        // Ten periods of 100 samples that took 1010 are about 17.2 cents flat, so the correction
        // rises by 8.6. The clamp keeps a misheard stroke from dragging the stop further than 40
        // cents.
        cents = std::clamp (cents + 0.5 * flat, -40.0, 40.0);
        periodSum = 0.0;
        periods = 0;
    }
}

// Forgets the averages but keeps the write position, since the ring belongs to the instrument and
// still holds older samples. The two periods Listen waits before it judges are enough to get
// beyond them.
void BowModeEar::Start (double notePeriod)
{
    const int32_t at = write;
    *this = {};
    period = notePeriod;
    write = at;
}

// Tells whether the string sounds an octave or a twelfth above its note. A wave that repeats each
// half period nearly cancels in x - half, which leaves oddPart small; one that repeats each third
// equals the mean of its three thirds, which leaves otherPart small. The averages settle over
// about two periods, and the split has to last 1.5 periods to be reported. Start has to have set a
// positive period.
bool BowModeEar::Listen (double drive, std::vector<float>& ring)
{
    const auto size = static_cast<int32_t> (ring.size());
    const double rate = 1.0 / (2.0 * period);
    mean += rate * (drive - mean);
    const double x = drive - mean;
    ring[static_cast<std::size_t> (write)] = static_cast<float> (x);
    // Reads the ring between two samples. With write at 2, a lag of 5.5 and 100 entries, the
    // position -3.5 wraps to 96.5, halfway between entries 96 and 97. It wraps once, so the lag
    // may not exceed the ring.
    const auto earlier = [&] (double lag) {
        double at = write - lag;
        if (at < 0.0)
            at += size;
        const auto whole = static_cast<int32_t> (at);
        const double f = at - whole;
        const auto next = whole + 1 < size ? whole + 1 : 0;
        const auto w = static_cast<std::size_t> (whole);
        return ring[w] + f * (ring[static_cast<std::size_t> (next)] - ring[w]);
    };
    const double half = earlier (0.5 * period);
    const double thirds = (x + earlier (period / 3.0) + earlier (2.0 * period / 3.0)) / 3.0;
    write = write + 1 < size ? write + 1 : 0;
    oddPart += rate * ((x - half) * (x - half) - oddPart);
    evenPart += rate * ((x + half) * (x + half) - evenPart);
    thirdsPart += rate * (thirds * thirds - thirdsPart);
    otherPart += rate * ((x - thirds) * (x - thirds) - otherPart);
    heard += 1.0;
    // Thresholds well under the sawtooth's ratios: a corner rounded by the string's losses lowers them too.
    const bool split = heard > 2.0 * period && (oddPart < 0.35 * evenPart || otherPart < thirdsPart);
    splitFor = split ? splitFor + 1.0 : 0.0;
    return splitFor > 1.5 * period;
}

// Adds a pick's pulse for string s to the ring of coming samples, where a is the sounding
// frequency, b the sample rate, c the point on the string as a fraction, d the weight and e the
// strength. The pulse goes in twice with opposite signs, as the two waves leaving the point
// arrive: at 441 Hz, 44100 Hz and c = 0.2 the period is 100 samples and the copies start at 10 and
// 90.
void AddPickPulse (BowEventRing& ring, int s, const BowPickEvent& pick, double a, double b, double c, double d, double e)
{
    if (pick.shape == nullptr || e <= 0.0 || pick.shape->peak <= 0.0)
        return;
    const auto& shape = *pick.shape;
    const double period = b / a;
    const double h = shape.hardness;
    // Hard picks and heavy weights give shorter pulses. With h and d at 0.5 the length is 230
    // samples at 44100 Hz, but a period of 100 caps it at 30, so that high notes don't get a pulse
    // longer than their own cycle.
    const double length = std::max (std::min ((1.1 - 0.3 * h) * (0.007 - 0.003 * d) * b, 0.3 * period), 2.0);
    const double p = shape.peak;
    // The samples are divided by the peak further down, so the pick's own loudness returns only
    // mildly here, as a factor from 0.88 towards 1.35. A pick found late has decayed with a time
    // constant of 0.3 s.
    const double amplitude = std::exp (-pick.age / 0.3) * e * 1.45 * pick.level * (0.47 * p / (0.022 + p) + 0.88);
    const double first = 0.5 * c * period - b * pick.age;
    const double second = (1.0 - 0.5 * c) * period - b * pick.age;
    const auto size = static_cast<int64_t> (ring.entries.size());
    const auto place = [&] (double position, double value) {
        // An arrival that is already past moves on by whole periods to the next pass of the same
        // wave: -130 with a period of 100 becomes 70. This keeps the phase, where clamping to 0
        // would pile the pulse up on one sample.
        if (position < 0.0)
            position += std::ceil (-position / period) * period;
        position = std::max (position, 0.0);
        const auto whole = static_cast<int64_t> (position);
        if (whole + 1 >= size)
            return;
        const double f = position - static_cast<double> (whole);
        const auto at = [&] (int64_t k) -> float& {
            return ring.entries[static_cast<std::size_t> ((ring.readPosition + k) % size)][static_cast<std::size_t> (s)];
        };
        at (whole) += static_cast<float> ((1.0 - f) * value);
        at (whole + 1) += static_cast<float> (f * value);
        // The count has to reach past the last entry written, since RenderBlock reads and Silence
        // clears no further than that.
        ring.count = std::max (ring.count, static_cast<int32_t> (whole + 2));
    };
    for (int w = 0; w < length; ++w)
    {
        // The 48 points of the shape are stretched over the pulse, read at the middle of each
        // sample. The factor 1 - t² brings the end to almost nothing, which avoids a click.
        const double t = std::min ((w + 0.5) / length, 1.0);
        const double x = 47.0 * t;
        const auto i = std::min (static_cast<int> (x), 47);
        const auto j = std::min (i + 1, 47);
        const double sample = shape.samples[static_cast<std::size_t> (i)]
                              + (x - i) * (shape.samples[static_cast<std::size_t> (j)] - shape.samples[static_cast<std::size_t> (i)]);
        const double value = (1.0 - t * t) * (0.85 * sample / p + 2.2 * t * (1.0 - t)) * amplitude;
        place (first + w, value);
        place (second + w, -value);
    }
}

// Puts strings, bow control and play state at rest without allocating. The fields copied below
// outlive the reset; the others return to their defaults.
void BowInstrument::Silence()
{
    cello.Restart();
    control = MakeDefaultBowControl (*data);
    control.stringPosition = cello.stringPositionDefault;

    auto rest = BowPlayState {};
    const auto& kept = playState;
    rest.partnerAge = kept.partnerAge;
    rest.partnerString = kept.partnerString;
    rest.mainPitch = kept.mainPitch;
    rest.partnerPitch = kept.partnerPitch;
    rest.strikeLevel = kept.strikeLevel;
    rest.releaseSpeed = kept.releaseSpeed;
    rest.releaseForce = kept.releaseForce;
    rest.releaseRest = kept.releaseRest;
    rest.pluckMarkPosition = kept.pluckMarkPosition;
    rest.pickDriveTime = kept.pickDriveTime;
    rest.pickDriveAge = kept.pickDriveAge;
    rest.pickDriveHardness = kept.pickDriveHardness;
    rest.pickAfterAttack = kept.pickAfterAttack;
    playState = rest;

    // Only the counted entries need clearing: RenderBlock zeroes each one it consumes, and pulses
    // are added within the count. The read position stays where it ends up, as any start is valid
    // in an empty ring.
    const auto size = static_cast<int32_t> (eventRing.entries.size());
    while (eventRing.count > 0)
    {
        eventRing.entries[static_cast<std::size_t> (eventRing.readPosition)] = {};
        eventRing.readPosition = (eventRing.readPosition + 1) % size;
        --eventRing.count;
    }
}

// A null voice releases the note that still sounds; otherwise the partner is sought first, as both
// the level and the string assignment depend on it. RenderBlock takes its string from playState,
// so AssignString has to run before it.
void BowInstrument::PlayNote (const SkelmorFrame::Voice* voice, float* output, int count, const SkelmorFrame* frame,
                              bool excludeSameGuitarString, BowNoteControls controls)
{
    auto& st = playState;
    if (voice == nullptr)
    {
        st.partnerNid = 0;
        // Handing back the stored string and ratio leaves the weaker note's correction steady
        // through the release.
        RenderBlock (nullptr, controls, output, count, st.weakString, st.weakRatio);
        return;
    }
    BowPartnerNote partner;
    if (frame != nullptr && controls.technique != 2)
        partner = FindDoubleStopPartner (*frame, *voice, count, excludeSameGuitarString);
    else
    {
        st.stopPair = {};
        st.stopPairSamples = 0;
    }

    // The stronger note of a double stop sets the level; the weaker one is corrected after the body.
    int32_t weakString = 0;
    double weakRatio = 0.0;
    if (controls.bowing != 0)
    {
        const double pm = std::clamp (static_cast<double> (voice->NewestPressure()), 1.0, 127.0);
        if (partner.voice != nullptr)
        {
            const double pp = std::clamp (static_cast<double> (partner.voice->NewestPressure()), 1.0, 127.0);
            controls.level = std::max (pm, pp) / 127.0;
            // Pressures of 100 and 50 give a level of 100/127 and a ratio of -0.5: half of the
            // weaker string's share is added with a negative sign, which takes it off. Equal
            // pressures give 0, no correction.
            weakRatio = std::min (pm, pp) / std::max (pm, pp) - 1.0;
            weakString = pp > pm ? partner.mainString : partner.partnerString;
        }
        else
            controls.level = pm / 127.0;
    }
    AssignString (*voice, controls.technique, partner, controls.pitchOffset);
    RenderBlock (voice, controls, output, count, weakString, weakRatio);
}

// Renders count samples in three stages: it turns the controls into levels for the whole block,
// then walks through sub-blocks that set bow targets and render sample by sample, and last updates
// what it learned for the next block. A null voice with nothing sounding writes silence and
// returns early. Controls that aren't finite fall back to fixed values, so a NaN doesn't enter the
// filters through them.
void BowInstrument::RenderBlock (const SkelmorFrame::Voice* voice, const BowNoteControls& controls, float* output,
                                 int count, int32_t newWeakString, double newWeakRatio)
{
    auto& st = playState;
    auto& c = control;
    const double fs = sampleRate;
    // Bow heights shrink on strings shorter than 0.69 m and don't grow on longer ones.
    const double reach = std::min (data->stringLength / 0.69, 1.0);
    const BowPickEvent* pick = controls.pick != nullptr && controls.pick->level > 0.0 ? controls.pick : nullptr;
    const auto zero = [&] { std::fill (output, output + std::max (count, 0), 0.0f); };

    // A muted pick of a bowing player moves the bow, sounding or not.
    bool pickMovesBow = false;
    double pickVelocity = 0.0;
    if (voice == nullptr && pick != nullptr && pick->nid == 0 && st.noteTechnique == 0)
    {
        const double h = pick->shape != nullptr ? pick->shape->hardness : 0.4;
        pickVelocity = st.bowDirection * pick->level * (0.024 * h + 0.009);
        pickMovesBow = true;
        if (st.sounding == 0)
        {
            // A negative age is a pick still to come: -0.005 s at 48000 Hz starts the motion at
            // sample 240. If that lies beyond the block, nothing moves yet.
            const int start = static_cast<int> (std::clamp (std::ceil (-pick->age * fs), 0.0, static_cast<double> (count)));
            if (start < count)
            {
                cello.bow.restPosition = -(0.018 - 0.002 * pick->level) * reach;
                cello.bow.handStiffness = 225.0;
                for (int i = start; i < count; ++i)
                {
                    cello.smoothedBowVelocity += cello.controlSmoothing * (pickVelocity - cello.smoothedBowVelocity);
                    cello.AdvanceHair();
                    cello.bow.Step (0.0, 0.0, 0.0, 0.0, 0.0);
                }
                // The bow has moved without a sounding note, so the next silent block without such
                // a pick calls Silence.
                st.resetPending = 1;
            }
            zero();
            return;
        }
    }
    if (voice == nullptr && st.sounding == 0)
    {
        if (st.resetPending != 0)
            Silence();
        zero();
        return;
    }

    // The 120 ms are renewed while either ratio is in use and run down only afterwards, so the
    // correction's body filters can ring out before they are cleared.
    if (newWeakRatio != 0.0 || st.weakRatio != 0.0)
        st.weakFadeSamples = static_cast<int32_t> (0.12 * fs);

    const double dynamics = std::isfinite (controls.dynamics) ? std::clamp (controls.dynamics, 0.0, 1.0) : 0.0;
    // Dynamics of 0.72 are the neutral point at which the terms in dyn vanish.
    const double dyn = std::isfinite (controls.dynamics) ? dynamics - 0.72 : -0.72;
    const double level = std::isfinite (controls.level) ? std::clamp (controls.level, 0.0, 1.0) : 1.0;
    const double w = (0.52 * dyn + 0.72) * level;
    // The bow keeps at least 0.4 of its force however soft the note, as a weaker stroke might not
    // speak: w = 0.3 gives 0.4 + 0.2·0.125 = 0.425. The output gain divides by forceLevel and so
    // supplies the softness instead.
    const double forceLevel = w < 0.6 ? 0.4 + 0.2 * std::pow (std::min (w / 0.6, 1.0), 3.0) : w;
    const double separation = std::isfinite (controls.separation) ? std::clamp (controls.separation, 0.0, 1.0) : 0.0;
    const double sustain = 1.0 - separation;
    const double crescendo = std::isfinite (controls.crescendo) ? std::clamp (controls.crescendo, 0.0, 1.0) : 0.0;
    const double swellTime = 3.6 * crescendo * crescendo;
    const double weight = std::isfinite (controls.weight) ? std::clamp (controls.weight, 0.0, 1.0) : 0.5;
    const double contact = std::isfinite (controls.contact) ? std::clamp (controls.contact, 0.0, 1.0) : 0.5;
    const bool bowedNote = voice != nullptr && st.noteTechnique == 0;
    const int s = std::clamp (st.mainString, 0, 3);
    const auto string = static_cast<std::size_t> (s);

    // The pick of this note: an attack, or a re-pick of the note it bows.
    bool pickIsAttack = false;
    if (voice != nullptr && pick != nullptr && pick->nid == static_cast<uint32_t> (voice->nid))
    {
        // The pick belongs to the attack if the note began no more than 12 ms before it. A pick
        // 0.1 s old in a note 0.5 s old is a re-pick.
        pickIsAttack = std::max (pick->age, 0.0) + 0.012 >= st.attackTime;
        if (pick->shape != nullptr)
        {
            // The target frequency assumes nominal open strings; the ratio of tuned to nominal
            // adds this player's detuning, which the pulse has to share to stay in phase with the
            // string.
            const double sounding = c.targetFrequency[string] * cello.tunedFrequency[string] / data->openFrequencies[string];
            if (st.noteTechnique == 2)
            {
                if (pickIsAttack)
                    st.pluckScale = 1.0 - pick->level;
                const double point = 0.65 * contact + 0.15;
                if (dynamics > 0.0 && pick->shape->peak > 0.0)
                {
                    st.pluckMarkTime = st.attackTime;
                    st.pluckMarkPosition = 1.0 - data->openFrequencies[string] * point / c.targetFrequency[string];
                }
                AddPickPulse (eventRing, s, *pick, sounding, fs, point, weight,
                              dynamics * (2.0 * st.strikeLevel + 0.16) * data->bowForceScale);
            }
            else
            {
                AddPickPulse (eventRing, s, *pick, sounding, fs, (0.105 - 0.069 * contact) / 0.69, 1.0, 0.064 * forceLevel);
                st.pickAfterAttack = std::max (pick->age, 0.0) + 0.012 < st.attackTime ? 1 : 0;
                // A re-pick changes the count handed to the stroke block. A pick of the attack
                // instead moves the swell forward by the time it is older than the note.
                if (st.pickAfterAttack != 0)
                    ++st.noteCount;
                else if (swellTime > 0.0)
                    st.swellPosition = std::min (1.0, st.swellPosition + std::max (pick->age - st.attackTime, 0.0) * level / swellTime);
                st.pickDriveLevel = pick->level;
                st.pickDriveTime = 0.0;
                st.pickDriveAge = pick->age;
                st.pickDriveHardness = pick->shape->hardness;
            }
        }
    }

    double touchTarget = 0.0;
    const double harmonic = controls.harmonicTouch;
    if (bowedNote && harmonic > 0.0)
    {
        const double g = std::isfinite (harmonic) ? 4.0 * std::min (harmonic, 1.0) : 0.0;
        // Each whole step has a flat zone around it, so a control held roughly still gives a
        // steady partial: 0.22 to 0.28 all yield 1, half the string. Between the zones the finger
        // slides smoothly.
        const double r = std::min (std::trunc (g), 3.0);
        touchTarget = r + Smooth ((g - r - 0.12) / 0.76);
    }
    // A new note starts with its finger in place; during a bowed note the touch glides at one step
    // per 18 ms.
    if (st.attackTime == 0.0 || ! bowedNote)
        st.touchValue = touchTarget;
    Touch touch = TouchFor (st.touchValue);

    double q = 1.0;
    double outputGain = 1.0;
    double shelfStep = 0.0;
    if (bowedNote)
    {
        q = std::exp2 (1.7 * dyn);
        double f0 = c.targetFrequency[string];
        if (st.partnerNid != 0 && st.partnerString >= 0)
            f0 = std::sqrt (f0 * c.targetFrequency[static_cast<std::size_t> (st.partnerString)]);
        // A zero coefficient marks a shelf not yet in use, which takes its amount at once rather
        // than ramping from 0.
        if (st.shelfCoefficient == 0.0)
            st.shelfAmount = q - 1.0;
        // A double stop uses the geometric mean of both notes: 400 and 625 Hz give 500, and a
        // corner of 1125 Hz.
        const double corner = 2.25 * f0 < 650.0 ? 650.0 : std::min (2.25 * f0, 2000.0);
        st.shelfCoefficient = 1.0 - std::exp (-2.0 * M_PI * corner / fs);
        // The ramp takes at least 12 ms, so small blocks change the tone gradually: 64 samples at
        // 48000 Hz cover a ninth of the remaining way.
        shelfStep = (q - 1.0 - st.shelfAmount) / std::max (static_cast<double> (count), 0.012 * fs);
        // Undoes the loudness that force and shelf bring, then steers the learned mean square
        // towards 0.007225, an RMS of 0.085. The clamp limits this to between a quarter and 3.5
        // times.
        outputGain = level * 0.65 / (q * forceLevel) * std::clamp (std::sqrt (0.007225 / st.loudness), 0.25, 3.5);
    }
    else if (st.noteTechnique != 0)
    {
        st.gain = 1.0;
        st.shelfState = {};
        st.shelfAmount = 0.0;
        st.shelfCoefficient = 0.0;
    }
    const double swellDepth = 0.965 * std::min (swellTime / 0.06, 1.0) * sustain * sustain;

    // The strings the player bows, with the periods their notes mean (samples), for the ear.
    std::array<double, 4> heardPeriods {};
    if (bowedNote)
        for (const int k : { s, st.partnerNid != 0 ? st.partnerString : -1 })
            if (k >= 0)
            {
                const auto u = static_cast<std::size_t> (k);
                // A period left at 0 marks a string that isn't bowed, which the intonation
                // listeners skip.
                heardPeriods[u] = fs * data->openFrequencies[u] / (c.targetFrequency[u] * cello.tunedFrequency[u]);
            }

    double squareSum = 0.0;
    float peak = 0.0f;
    const auto bodyCount = cello.bodyFilters.size();
    const auto eventSize = static_cast<int32_t> (eventRing.entries.size());
    for (int first = 0; first < count; first += subBlockLength)
    {
        const int n = std::min (subBlockLength, count - first);
        const double dt = n / fs;
        const double at = first / fs;

        if (st.touchValue != touchTarget)
        {
            const double step = dt / 0.018;
            st.touchValue = st.touchValue < touchTarget ? std::min (st.touchValue + step, touchTarget)
                                                        : std::max (st.touchValue - step, touchTarget);
            if (st.touchValue > 0.0)
                touch = TouchFor (st.touchValue);
        }

        if (voice != nullptr)
        {
            const double pluckWeight = pickIsAttack && at + pick->age >= 0.0 ? 1.0 - pick->level : st.pluckScale;
            // Every contact is released first, so one stays engaged only if this sub-block asks
            // for it again.
            c.strokeBlock.engaged = 0;
            c.pluckBlock[string].engaged = 0;
            for (auto& block : c.pointBlocks)
                block.engaged = 0;
            double distance = (0.105 - 0.069 * contact) * data->stringLength / 0.69;
            c.bowOnString = 0;
            c.bowTilt = 18.0;
            c.handStiffness = 225.0;
            const double along = cello.bow.hairPosition / DynamicBow::hairLength;
            // The bow turns near either end of the hair and keeps its direction in between, so it
            // can't flutter around a single turning point.
            if (along > 0.93)
                st.bowDirection = -1;
            else if (along < 0.07)
                st.bowDirection = 1;

            if (st.noteTechnique == 0)
            {
                distance *= 1.0 - 0.48 * dyn;
                c.bowTilt = 18.0 - 15.0 * dyn;
                const double attackDuration = 0.012 + 0.042 * (1.0 - st.strikeLevel);
                const double vibrating = data->openFrequencies[string] / c.targetFrequency[string];
                double both = vibrating;
                if (st.partnerNid != 0 && st.partnerString >= 0)
                {
                    const auto other = static_cast<std::size_t> (st.partnerString);
                    both = std::sqrt (vibrating * data->openFrequencies[other] / c.targetFrequency[other]);
                }
                // The bow keeps its place relative to the sounding length: a note an octave above
                // the open string halves the distance to the bridge. A double stop takes the
                // geometric mean of both fractions.
                distance *= both;
                if (st.touchValue > 0.0)
                {
                    const BowPointBlock block { touch.position, touch.pressure, touch.width, 0.0, 0, 1 };
                    c.pointBlocks[string] = block;
                    if (st.partnerNid != 0 && st.partnerString >= 0)
                        c.pointBlocks[static_cast<std::size_t> (st.partnerString)] = block;
                    distance *= touch.bowFactor;
                }
                c.bowOnString = 1;
                // The bow waits 7 ms and then speeds up over 12 ms for the hardest strike, 54 ms
                // for the softest.
                const double a = std::clamp ((st.attackTime - 0.007) / attackDuration, 0.0, 1.0);
                const double z = std::min (forceLevel / 0.6, 1.0);
                const double b = data->bowForceScale;
                const double bF = (1.0 - std::min (vibrating, 1.0)) * std::max (1.0 - b, 0.0);
                const double bG = weight * (1.0 - bF * std::max (2.0 * weight - 1.0, 0.0));
                const double bH = (1.0 - bF) * b;
                c.bowVelocity = 0.32 * st.bowDirection * forceLevel * Smooth (a);
                c.bowForce = bH * z * (0.26 * bG + 0.055) * (0.35 * forceLevel + 0.65);
                c.restHeight = -(0.0042 * bG + 0.0025) * z * bH;
                if (st.pickDriveLevel > 0.0)
                {
                    const double h = st.pickDriveHardness;
                    const double k = st.pickAfterAttack != 0 ? 1.0 : 0.55;
                    const double e = 1.0 - Smooth (st.pickDriveTime / 0.065);
                    // On a re-pick the speed is drawn down to 0.45 of normal and then up to 1.25,
                    // which is heard as a new accent within the bowed note. On an attack it shapes
                    // the first rise instead, at 0.55 of the strength. The effect fades within 65
                    // ms.
                    const double x = st.pickAfterAttack != 0
                                         ? 0.45 + 0.8 * Smooth (st.pickDriveTime / (0.032 - 0.021 * h))
                                         : (1.0 + 0.1 * h)
                                               * Smooth ((st.attackTime + std::min (0.008 + 0.01 * h, st.pickDriveAge) - 0.006)
                                                         / (attackDuration * (1.08 - 0.25 * h)));
                    const double d = st.pickDriveLevel * k * e;
                    c.bowVelocity += d * (0.32 * st.bowDirection * forceLevel * x - c.bowVelocity);
                    c.bowForce *= 1.0 + d * (0.18 * h - 0.04);
                }
                // A harmonic touch means to sound a partial: its force stays the player's.
                if (st.touchValue <= 0.0)
                    c.bowForce = std::max (c.bowForce, SingleSlipForcePerSpeed (family, string) * StoppedForceShare (vibrating)
                                                           * std::abs (c.bowVelocity));
                // The order matters: the least force above was taken from the full speed. Cutting
                // the speed to a quarter afterwards leaves at least four times the force per speed
                // a single slip needs, which lets the string catch again.
                if (st.catchTime > 0.0)
                {
                    c.bowVelocity *= 0.25;
                    st.catchTime -= dt;
                    st.sinceCatch = 0.0;
                }
                else
                    st.sinceCatch += dt;
                c.strokeBlock = { st.noteCount, 0.32, separation, attackDuration, 1 };
            }
            else
            {
                c.restHeight = 0.028 * reach;
                c.bowVelocity = 0.0;
                c.bowForce = 0.0;
                // The pluck is offered only in the first 100 ms; after that the string rings
                // freely, apart from the damping point that separation brings in between 20 and 60
                // ms.
                if (st.attackTime < 0.1 && pluckWeight > 0.0 && dynamics > 0.0)
                    c.pluckBlock[string] = { 0.65 * contact + 0.15, 0.21 * weight + 0.045,
                                             pluckWeight * dynamics * (2.0 * st.strikeLevel + 0.16) * data->bowForceScale, 1 };
                if (separation > 0.0)
                    c.pointBlocks[string] = { 0.67, 2.2 * separation * Smooth ((st.attackTime - 0.02) / 0.04), 0.009, 0.0, 0, 1 };
            }
            c.bowBridgeDistance = distance;
        }
        else
        {
            // Runs once per release: clearing mainNid keeps later sub-blocks from storing values
            // that are already fading.
            if (st.mainNid != 0)
            {
                st.releaseSpeed = cello.bowSpeed;
                const double m = 1.0 - (1.0 - cello.swell.blend) * (1.0 - cello.swell.envelope);
                st.releaseForce = c.bowForce * m;
                st.releaseRest = c.restHeight >= 0.0 ? c.restHeight : c.restHeight * m;
                if (st.noteTechnique == 0)
                    for (auto& block : c.pointBlocks)
                        block.engaged = 0;
                st.mainNid = 0;
            }
            c.strokeBlock.engaged = 0;
            c.pluckBlock[string].engaged = 0;
            const double f1 = Smooth (st.silentTime / 0.035);
            const double f2 = Smooth (st.silentTime / 0.062);
            // The motion ends after 35 ms, when about 40 % of the force is still there, and the
            // bow is off the string after 62 ms.
            c.bowVelocity = st.releaseSpeed * (1.0 - f1);
            c.bowForce = st.releaseForce * (1.0 - f2);
            c.restHeight = st.releaseRest + (0.028 * reach - st.releaseRest) * f2;
            c.handStiffness = 225.0;
            if (st.silentTime > 0.062 && pickMovesBow && at + pick->age >= 0.0)
            {
                c.bowVelocity = pickVelocity;
                c.restHeight = (0.028 - 0.002 * pick->level) * reach;
            }
        }
        // A bowed string is stopped where the player's ear puts it.
        const auto meant = c.targetFrequency;
        if (st.noteTechnique == 0)
            for (std::size_t k = 0; k < 4; ++k)
                c.targetFrequency[k] *= std::exp2 (st.intonation[k].cents / 1200.0);
        cello.UpdateStringTargets (c);
        // The correction must not stay in the targets: 10 cents turn 440 into 442.55 Hz, and the
        // next sub-block would raise that again.
        c.targetFrequency = meant;

        // The ear waits for the bow's landing, and a harmonic touch means to sound a partial.
        const bool listening = bowedNote && st.attackTime > 0.05 && st.touchValue <= 0.0;
        // The periods of a catch and the few after it do not tell the stop's tuning.
        const bool tuning = listening && st.catchTime <= 0.0 && st.sinceCatch > 8.0 * heardPeriods[string] / fs;
        // The mode ear starts on each note, and again after each catch.
        const bool hearingMode = bowedNote && st.touchValue <= 0.0 && st.catchTime <= 0.0;
        if (hearingMode && (st.attackTime == 0.0 || std::abs (st.modeEar.period - heardPeriods[string]) > 0.01 * heardPeriods[string]))
            st.modeEar.Start (heardPeriods[string]);
        if (st.attackTime == 0.0)
        {
            st.catchTime = 0.0;
            st.failedCatches = 0;
            // One second counts as long ago, so the wait after a catch doesn't hold back tuning on
            // a new note.
            st.sinceCatch = 1.0;
        }
        double nextGain = st.gain;
        if (bowedNote)
        {
            st.swellPosition = swellTime > 0.0 ? std::min (st.swellPosition + dt / swellTime, 1.0) : 1.0;
            const double sp = st.swellPosition;
            st.envelope = 1.0 - swellDepth * (1.0 - sp) * (1.0 - sp) * (1.0 + sp);
            // The gain may move by 1 in 5 ms at the fastest, so changes of level between blocks
            // don't click.
            const double limit = dt / 0.005;
            nextGain = st.gain + std::clamp (st.envelope * outputGain - st.gain, -limit, limit);
        }

        for (int j = 1; j <= n; ++j)
        {
            const int index = first + j - 1;
            std::array<float, 4> event {};
            const std::array<float, 4>* eventPointer = nullptr;
            if (eventRing.count > 0)
            {
                auto& entry = eventRing.entries[static_cast<std::size_t> (eventRing.readPosition)];
                event = entry;
                // A consumed entry is zeroed because later pulses are added to whatever it holds
                // when the ring comes round again.
                entry = {};
                eventRing.readPosition = (eventRing.readPosition + 1) % eventSize;
                --eventRing.count;
                eventPointer = &event;
            }
            const auto sample = cello.RenderSample (eventPointer);
            // Listen stands before the test of listening so that it hears the landing too and has
            // its averages ready. Catch time is tested again per sample, as a catch may have begun
            // earlier in this sub-block.
            if (hearingMode && st.catchTime <= 0.0 && st.modeEar.Listen (sample.drives[string], heardDrive) && listening
                && st.failedCatches < 8)
            {
                // A catch after which the string split again as soon as the ear could tell did not help; after eight
                // in a row the string sits half split on its note (the lowest strings do), and the player lets it be.
                st.failedCatches = st.sinceCatch < 5.0 * heardPeriods[string] / fs ? st.failedCatches + 1 : 0;
                // The catch lasts 10 ms or one whole period, whichever is longer: about 18 ms at
                // 55 Hz.
                st.catchTime = std::max (0.01, heardPeriods[string] / fs);
                st.modeEar.Start (heardPeriods[string]);
            }
            if (tuning)
                for (std::size_t k = 0; k < 4; ++k)
                    if (heardPeriods[k] > 0.0)
                        st.intonation[k].Listen (sample.drives[k], heardPeriods[k], 0.04 * fs);
            double y = 0.68 * sample.output;
            const double shelf = st.shelfCoefficient;
            if (st.noteTechnique == 0)
            {
                st.shelfAmount += shelfStep;
                auto& s1 = st.shelfState[0];
                auto& s2 = st.shelfState[1];
                // Two equal shelves in a row multiply the highs by q twice. With the division by q
                // in the output gain, the highs end up q times as strong and the lows 1/q.
                s1 += shelf * (y - s1);
                const double y1 = y + st.shelfAmount * (y - s1);
                s2 += shelf * (y1 - s2);
                y = y1 + st.shelfAmount * (y1 - s2);
            }
            if (bowedNote)
            {
                auto& l1 = st.loudnessState[0];
                auto& l2 = st.loudnessState[1];
                l1 += slowSmoothing * (y - l1);
                const double h = y - l1;
                l2 += fastSmoothing * (h - l2);
                // Loudness is measured without the rumble below 55 Hz and with the highs above
                // 1500 Hz weighted up to 1.55 times. It is taken before the gain, so the swell and
                // the gain itself don't alter what is learned.
                const double e = h + 0.55 * (h - l2);
                squareSum += e * e;
            }
            if (st.weakFadeSamples != 0)
            {
                // The body's response to the weaker string's drive, taken off in the proportion of its weakness.
                const double x0 = st.weakRatio * sample.drives[static_cast<std::size_t> (std::clamp (st.weakString, 0, 3))];
                const double x1 = newWeakRatio * sample.drives[static_cast<std::size_t> (std::clamp (newWeakString, 0, 3))];
                // Moves from the old string and ratio to the new ones across the block and arrives
                // exactly at its last sample.
                const double x = x0 + (x1 - x0) * (index + 1) / std::max (count, 1);
                double body = 0.16 * x;
                for (std::size_t m = 0; m < bodyCount; ++m)
                {
                    const auto& filter = cello.bodyFilters[m];
                    auto& state = st.weakBody[m];
                    const double g = x * filter.gain;
                    const double v = state[0] + g;
                    state[0] = state[1] - filter.feedback1 * v;
                    state[1] = -g - filter.feedback2 * v;
                    body += v * filter.radiationRatio;
                }
                // The correction passes through the same filters, factor and shelves as the main
                // sound. A difference in any of them would shift its phase or tone, and the weaker
                // note would no longer be reduced evenly.
                auto& f = st.weakFilter;
                f[0] += cello.outputHighPass * (body - f[0]);
                f[1] += cello.outputLowPass * ((body - f[0]) - f[1]);
                double correction = 0.68 * f[1];
                f[2] += shelf * (correction - f[2]);
                const double c1 = correction + st.shelfAmount * (correction - f[2]);
                f[3] += shelf * (c1 - f[3]);
                correction = c1 + st.shelfAmount * (c1 - f[3]);
                y += correction;
            }
            const double rampGain = st.gain + j * (nextGain - st.gain) / n;
            output[index] = static_cast<float> (y * rampGain);
            peak = std::max (peak, std::abs (output[index]));
        }

        st.gain = nextGain;
        st.attackTime += dt;
        if (st.pickDriveLevel > 0.0)
        {
            st.pickDriveTime += dt;
            if (st.pickDriveTime >= 0.065)
                st.pickDriveLevel = 0.0;
        }
        if (voice == nullptr)
            st.silentTime += dt;
    }

    st.weakString = newWeakString;
    st.weakRatio = newWeakRatio;
    if (st.weakFadeSamples != 0 && newWeakRatio == 0.0)
    {
        st.weakFadeSamples = std::max (st.weakFadeSamples - count, 0);
        if (st.weakFadeSamples == 0)
        {
            st.weakBody = {};
            st.weakFilter = {};
        }
    }

    if (bowedNote && count > 0 && st.attackTime > 0.14)
    {
        // Learning waits until 140 ms into the note and skips a nearly still bow. Dividing by the
        // bow's actual share of its speed keeps turns and slow starts from counting as a quiet
        // instrument.
        const double r = std::min (std::abs (cello.bowSpeed) / (0.32 * forceLevel), 1.0);
        if (r > 0.12)
        {
            const double scale = 0.65 / (q * forceLevel * r);
            const double learned = squareSum / count * scale * scale;
            if (learned > 7.225e-5)
                st.loudness += count / (count + 0.16 * fs) * (learned - st.loudness);
        }
    }
    if (! bowedNote && voice == nullptr && st.silentTime > 0.18)
    {
        // The tail has to stay below 1e-6 for more than 0.2 s in a row before the instrument is
        // put to rest; a louder block starts the wait again.
        if (peak < 1e-6f)
            st.quietTime += count / fs;
        else
            st.quietTime = 0.0;
        if (st.quietTime > 0.2)
            Silence();
    }
}

// The pick is a local that controls points to, so it has to be found before PlayNote and is valid
// only during this call. Without strings the note is still played, but no body excitation is
// added.
void BowInstrument::PlaySolo (const SkelmorFrame::Voice* voice, BowNoteControls controls, float* output, int count,
                              const StringBuffer* strings, double pickAttack, double fretNoise, const SkelmorFrame* frame)
{
    BowNoteEntries entries;
    entries.count = 1;
    entries.entries[0] = { voice, 1, pickAttack, 0.0, 1.0 };
    BowPickEvent pick;
    AnalyseArticulation (pick, cello.articulation, strings, entries, count);
    controls.pick = &pick;
    PlayNote (voice, output, count, frame, strings != nullptr, controls);
    if (strings == nullptr)
        return;
    // Comes after PlayNote because the weights use the envelope that the block just rendered has
    // left behind.
    SetExcitationWeights (entries.entries[0], controls, playState.envelope);
    RenderBodyExcitation (cello.articulation, cello, entries, output, fretNoise);
}

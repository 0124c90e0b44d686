/*
 * Synthesizes one reed voice as a physical model, sample by sample. In RenderSample, breath and
 * noise push a reed modelled as a damped spring, its opening sets the air flow, and the flow
 * excites a bank of bore resonances whose pressure acts back on the reed. The mouthpiece and bore
 * signals then pass through a tabulated filter one period long, a low-pass and a soft limit.
 * UpdateControls refreshes the slow values every 32 samples and rebuilds filters when their inputs
 * have moved enough. Prepare must run first, because it sets every rate-dependent coefficient;
 * Reset clears the signal state and invalidates the design caches.
 */
#include "instruments/brass/BrassMath.h"
#include "instruments/reeds/ReedTables.h"
#include "instruments/reeds/ReedVoice.h"
#include "tracker_engine/live/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <iterator>

namespace reeds
{
    namespace
    {
        // Works as a wrap-around mask as long as ringSize is a power of two.
        constexpr int32_t reedRingMask = ReedVoice::ringSize - 1;

        // Smooth step from 0 to 1 with flat ends; inputs outside 0 to 1 are held. 0.25 gives
        // 0.0625 · 2.5 = 0.156.
        double Ss (double x)
        {
            x = std::clamp (x, 0.0, 1.0);
            return x * x * (3.0 - 2.0 * x);
        }

        // What makes each reed instrument itself beyond its table.
        struct ReedInstrumentData
        {
            const uint32_t* table;
            int32_t first, last;
            // recordWords must equal 7 + components · frames + tail, or each later record is read
            // from the wrong place. For the clarinet that is 7 + 5 · 64 + 7 = 334.
            int32_t recordWords, components, frames;
            double scale;
            int32_t tail;
            double lowPassFactor;
            // Selects the clarinet behaviour: odd harmonics in the bore and the single-reed force
            // law.
            bool odd;
            // The upper-register resonances start here and are complete 1.1 semitones higher.
            double upperCentre;
            // Reed frequency: base + perLips·lips + (range + rangePerLips·lips)·ss((p − centre)/width), times factor.
            double reedBase, reedPerLips, reedRange, reedRangePerLips, reedCentre, reedWidth, reedFactor;
            // Semitones from the played pitch to the table's note.
            double tableShift;
            // These say which tail floats may be read. Setting one for a table without that tail
            // would read into the next record.
            bool tableTuning, attackCurve, tableVibrato;
            double jitterWeight, noiseDepth3;
        };

        const ReedInstrumentData& Data (uint32_t kind)
        {
            using namespace reedTables;
            // Indexed by instrument id, not by knob row. The last entry borrows the clarinet's
            // table five semitones down, so its note 55 reads note 50, and its reed factor is
            // 2^(5/12) to move the reed frequency back up by the same interval.
            static const ReedInstrumentData data[6] = {
                { englishHorn, 52, 79, 263, 4, 64, 1.1118461649646156e-6, 0, 26.0, false, 65.0,
                  1860.0, 860.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, false, false, false, 0.14, 0.021 },
                { bassoon, 22, 69, 519, 4, 128, 1.553132668592551e-5, 0, 52.0, false, 54.0,
                  820.0, 340.0, 520.0, 230.0, 28.0, 14.0, 1.0, 0.0, false, false, false, 0.14, 0.021 },
                { oboe, 58, 89, 266, 4, 64, 1.3587048825059952e-6, 3, 26.0, false, 75.0,
                  2380.0, 790.0, 470.0, 0.0, 70.0, 16.0, 1.0, 0.0, false, true, false, 0.14, 0.021 },
                { clarinet, 50, 86, 334, 5, 64, 3.43829295631305e-6, 7, 26.0, true, 68.0,
                  1930.0, 730.0, 420.0, 0.0, 66.0, 15.0, 1.0, 0.0, true, true, true, 0.032, 0.0045 },
                { bassClarinet, 34, 70, 782, 6, 128, 1.0745639956587615e-05, 7, 50.0, true, 56.0,
                  1220.0, 530.0, 245.0, 0.0, 52.0, 15.0, 1.0, 0.0, true, true, true, 0.032, 0.0045 },
                { clarinet, 50, 86, 334, 5, 64, 3.43829295631305e-6, 7, 26.0, true, 73.0,
                  1930.0, 730.0, 420.0, 0.0, 66.0, 15.0, 1.334839854, -5.0, true, true, true, 0.032, 0.0045 },
            };
            // Unknown kinds play as entry 0.
            return data[kind < 6 ? kind : 0];
        }

        float Float (uint32_t word)
        {
            float f;
            // Copies the bits, which avoids reading an integer through a float pointer.
            std::memcpy (&f, &word, 4);
            return f;
        }

        // A bilinear read of one float of the records: corners (note i or i + 1, layer l or l + 1).
        struct Corners
        {
            const uint32_t* records[4];
            double weights[4];

            double Read (int32_t word) const
            {
                double v = 0.0;
                for (int c = 0; c < 4; ++c)
                    if (weights[c] != 0.0)
                        v += weights[c] * Float (records[c][word]);
                return v;
            }
        };

        void LayerPair (double dynamic, int32_t& layer, double& lambda)
        {
            // The three layers sit at dynamics 0.2, 0.55 and 0.94. A dynamic of 0.375 gives layer
            // 0 with lambda 0.5; values beyond the outer layers are held at them.
            layer = dynamic >= 0.55 ? 1 : 0;
            lambda = dynamic >= 0.55 ? std::clamp ((dynamic - 0.55) / 0.39, 0.0, 1.0)
                                     : std::clamp ((dynamic - 0.2) / 0.35, 0.0, 1.0);
        }

        // Expects a note index i that has a successor and a layer of 0 or 1, since the following
        // note and layer are addressed too. The four weights sum to 1.
        Corners At (const ReedInstrumentData& d, int32_t i, double nu, int32_t layer, double lambda)
        {
            Corners c {};
            for (int n = 0; n < 2; ++n)
                for (int l = 0; l < 2; ++l)
                {
                    c.records[n * 2 + l] = d.table + ((size_t) (i + n) * 3 + (size_t) (layer + l)) * (size_t) d.recordWords;
                    c.weights[n * 2 + l] = (n == 0 ? 1.0 - nu : nu) * (l == 0 ? 1.0 - lambda : lambda);
                }
            return c;
        }
    }

    double ReedVoice::Biquad::Process (double x)
    {
        const double y = b0 * x + z1;
        // z1 must be updated before z2, because it needs the z2 of the previous sample.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    double ReedVoice::SoftClip (double out)
    {
        // Unchanged up to 0.79, then bent towards a limit of 0.99. The slope is 1 at the joint, so
        // no corner is heard; an input of 0.99 comes out as 0.79 + 0.2 · 0.5 = 0.89.
        const double b = std::abs (out) - 0.79;
        return b > 0.0 ? std::copysign (0.79 + 0.2 * b / (b + 0.2), out) : out;
    }

    void ReedVoice::Prepare (int32_t i, double fs)
    {
        kind = EnglishHorn;
        rate = designRate = filterRate = tapRate = timbreRate = fs;
        invRate = 1.0 / fs;
        // Both take a time constant in seconds: c gives the share of the remaining distance
        // covered per sample, p the factor left after one sample of decay.
        auto c = [fs] (double tau) { return 1.0 - std::exp (-1.0 / (tau * fs)); };
        auto p = [fs] (double tau) { return std::exp (-1.0 / (tau * fs)); };
        timbreSmoothing = c (0.005);
        pressureCoef = c (0.013);
        releaseCoef = c (0.032);
        lipsCoef = c (0.018);
        tongueDecay = p (0.0034);
        attackNoiseDecay = p (0.017);
        noiseCoefA = c (0.068);
        noiseCoefB = c (0.0041);
        noiseCoefCDefault = c (0.000032);
        noiseCoefD = c (0.00022);
        // The 32 is there because the glide advances once per control update, not per sample.
        glideCoef = 1.0 - std::exp (-32.0 / (0.0053 * fs));
        // Uniform noise in -1 to 1 has variance 1/3, and a one-pole smoother with coefficient c
        // scales it by c / (2 - c). These gains bring the result back to unit variance at any
        // sample rate.
        noiseGainB = std::sqrt (3.0 * (2.0 - noiseCoefB) / noiseCoefB);
        noiseGainA = std::sqrt (3.0 * (2.0 - noiseCoefA) / noiseCoefA);

        // The bass clarinet's high shelf: -13.5 dB above min(0.4·fs, 1730 Hz).
        const double A = 0.4597269885320814;
        const double w = 6.28318530718 * std::min (0.4 * fs, 1730.0) / fs;
        const double cs = std::cos (w), alpha2 = 0.9588816282858706 * std::sin (w);
        const double a0 = (A + 1.0) - (A - 1.0) * cs + alpha2;
        shelf = Biquad();
        shelf.b0 = A * ((A + 1.0) + (A - 1.0) * cs + alpha2) / a0;
        shelf.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0;
        shelf.b2 = A * ((A + 1.0) + (A - 1.0) * cs - alpha2) / a0;
        shelf.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0;
        shelf.a2 = ((A + 1.0) - (A - 1.0) * cs - alpha2) / a0;

        pressureTarget = 0.65;
        lipsTarget = 0.5;
        tongue = 0.6;
        crescendo = 0.0;
        vibratoKnob = 0.32;
        // The xorshift generator would stay at zero forever if seeded with zero; slots 0 to 7 all
        // give nonzero seeds.
        noiseState = (uint32_t) i * 2654435769u + 3118937813u;
        // Golden-ratio spacing spreads the starting phases: slots 1, 2 and 3 begin at about 0.38,
        // 0.76 and 0.15 of a cycle.
        const double spread = 0.38196601125 * i;
        vibratoPhase = spread - std::floor (spread);
        gate = false;
        targetPitch = smoothedPitch = 60.0;
        f0 = 261.63;
        releaseTime = 0.0;
        Reset();
        // Reset leaves the lips and the key level alone, so they are set here.
        lipsSmoothed = 0.5;
        keyLevel = -1.0;
    }

    void ReedVoice::Reset()
    {
        for (auto& m : modes)
            m = BoreMode();
        borePressure = reedVelocity = flow = 0.0;
        reedPosition = 1.0;
        normalisedPosition = 0.99;
        // No positive frequency passes the tolerance test against -1, so the next design is
        // forced.
        designCache[0] = -1.0;
        crossfadeCount = ringIndex = 0;
        std::memset (ringMouth, 0, sizeof (ringMouth));
        std::memset (ringBore, 0, sizeof (ringBore));
        out1z1 = out1z2 = out2z1 = out2z2 = 0.0;
        // Also marks the stored taps as stale, so that the next build starts without a fade from
        // them.
        tapCache[0] = -1.0;
        shelf.z1 = shelf.z2 = cut.z1 = cut.z2 = 0.0;
        cutMix = cutMixTarget = cutFrequency = 0.0;
        combMix = combMixTarget = combFraction = 0.0;
        combFill = combIndex = combDelay = 0;
        std::memset (comb, 0, sizeof (comb));
        active = pickArticulated = false;
        // Makes the first sounding sample run UpdateControls before it uses any of the values
        // derived there.
        controlCounter = 0;
        breath = swell = tongueStop = attackNoise = 0.0;
        prevMode0 = samplesSinceCrossing = crossingFraction = 0.0;
        noiseA = noiseB = noiseC = noiseD = noiseE = 0.0;
        outputEnvelope = 0.0;
        level = 0.0;
    }

    // Unlike Reset alone, this also closes the gate, so the voice cannot resume its breath on the
    // next sample.
    void ReedVoice::Silence()
    {
        gate = false;
        releaseTime = 0.0;
        Reset();
        keyLevel = -1.0;
    }

    void ReedVoice::DesignBoreModes (bool odd, double f, double lips, double upper, double fr)
    {
        // Skips the tangents and the sine while nothing has moved audibly; 0.00013 of the
        // frequency is about 0.2 cents. The cache holds the last designed values, not the last
        // requested ones, so a slow drift adds up until it triggers a redesign.
        if (odd == oddHarmonics && std::abs (f - designCache[0]) < 0.00013 * f && std::abs (lips - designCache[1]) < 0.002
            && std::abs (upper - designCache[2]) < 0.004 && std::abs (fr - designCache[3]) < 0.002 * fr)
            return;
        designCache[0] = f;
        designCache[1] = lips;
        designCache[2] = upper;
        designCache[3] = fr;
        oddHarmonics = odd;
        auto set = [this, f] (BoreMode& m, double h, double Q, double gainValue, bool divide)
        {
            const double x = h * f / designRate;
            // Resonances above 0.43 of the sample rate are muted, and the fixed tangent keeps
            // their coefficients finite near half the rate.
            if (x < 0.43)
            {
                m.g = std::tan (M_PI * x);
                // This band-pass peaks at Q, so dividing by Q makes gainValue the height of the
                // peak.
                m.gain = divide ? gainValue / Q : gainValue;
            }
            else
            {
                m.g = std::tan (0.43 * M_PI);
                m.gain = 0.0;
            }
            m.a1 = 1.0 / ((1.0 / Q + m.g) * m.g + 1.0);
            m.a2 = m.a1 * m.g;
        };
        if (odd)
        {
            for (int k = 0; k < 7; ++k)
            {
                const double h = 2.0 * k + 1.0;
                set (modes[k], h, 21.0 * std::sqrt (h), 29.0 / (0.14 * k * k + 0.64 * k + 1.0), true);
            }
            // In the clarinet's upper register the played note is the third harmonic of the tube.
            // The tube's harmonics 1, 5, 7 and 11 therefore fall on thirds of the played
            // frequency; 3 and 9 are already among the odd modes above. At upper = 0 they have no
            // gain.
            const double hs[4] = { 1.0 / 3.0, 5.0 / 3.0, 7.0 / 3.0, 11.0 / 3.0 };
            const double ns[4] = { 0.15, 2.6, 1.9, 1.1 };
            for (int k = 0; k < 4; ++k)
                set (modes[7 + k], hs[k], k == 0 ? 4.5 : 13.0 * std::sqrt (hs[k]), upper * ns[k], true);
        }
        else
        {
            for (int k = 0; k < 10; ++k)
            {
                const double h = k + 1.0;
                set (modes[k], h, 20.0 * std::sqrt (h), 26.0 / (0.11 * k * k + 0.71 * k + 1.0), true);
            }
            // One weak resonance a little above half the played frequency stands for the lower
            // octave. Its gain is already divided by its Q of 5.
            set (modes[10], 0.538, 5.0, upper * 1.3 / 5.0, false);
        }
        // The part of the bore's pressure that answers the flow within the same sample.
        // RenderSample needs it to solve for pressure and flow together.
        instantGain = 0.0;
        for (const auto& m : modes)
            instantGain += m.gain * m.a2;
        // With the velocity-then-position update in RenderSample, this step places the undamped
        // reed resonance exactly at fr.
        reedStep = 2.0 * std::sin (M_PI * fr / designRate);
        // Firmer lips close the reed: from 0.70 to 0.54 for clarinets and from 0.615 to 0.475 for
        // the others.
        openingScale = odd ? (1.0 - lips) * 0.16 + 0.54 : (1.0 - lips) * 0.14 + 0.475;
        // Turns a change per sample into a change per period, so the mouthpiece signal does not
        // depend on pitch or sample rate.
        periodFactor = 0.49 * designRate / f;
    }

    void ReedVoice::UpdateControls()
    {
        const auto& d = Data (kind);
        const bool clarinet = d.odd;

        // 1.–3.
        smoothedPitch += (targetPitch - smoothedPitch) * glideCoef;
        const double p = smoothedPitch;
        // The lips shift the dynamic by up to 0.17 either way, so a firmer embouchure reads a
        // louder, brighter layer at the same breath.
        const double dyn = std::clamp (breath + 0.34 * (lipsSmoothed - 0.5) + 0.034 * vibratoValue, 0.0, 1.0);
        const int32_t notes = d.last - d.first + 1;
        const double n = std::clamp (p + d.tableShift - d.first, 0.0, (double) (notes - 1));
        // Stopping at the last note but one keeps i + 1 inside the table. The clarinet's top note
        // 86 gives n = 36, so i = 35 and nu = 1.
        const int32_t i = std::min ((int32_t) std::floor (n), notes - 2);
        const double nu = n - i;
        int32_t layer;
        double lambda;
        LayerPair (dyn, layer, lambda);
        const Corners at = At (d, i, nu, layer, lambda);
        const double riseTime = at.Read (0), attackFade = at.Read (1), sustainStart = at.Read (2),
                     sustainFade = at.Read (3), attackPitch = at.Read (4), vibratoRate = at.Read (5),
                     vibratoPitch = at.Read (6);
        const int32_t tailAt = 7 + d.components * d.frames;

        // 4. Level.
        const double rise = Ss (breathTime / riseTime) * 0.935 + 0.065;
        level = rise;
        if (d.attackCurve && breathTime < 0.09)
        {
            int32_t pl;
            double pLambda;
            // Uses the pressure being aimed at, because the breath itself is still building up and
            // would select a softer layer.
            LayerPair (pressureTarget, pl, pLambda);
            const Corners gains = At (d, i, nu, pl, pLambda);
            // The attack gains are the last three tail words in both layouts: offset 4 of the
            // clarinets' seven, offset 0 of the oboe's three.
            const int32_t gainAt = tailAt + d.tail - 3;
            const double points[4] = { 0.013, 0.029, 0.05, 0.09 };
            const double values[4] = { gains.Read (gainAt), gains.Read (gainAt + 1), gains.Read (gainAt + 2), 1.0 };
            const int32_t segment = breathTime < 0.029 ? 0 : breathTime < 0.05 ? 1 : 2;
            // Before 13 ms the step is held at 0, so the first gain applies. At 90 ms the curve
            // has reached 1, so leaving this branch causes no jump.
            const double t = Ss ((breathTime - points[segment]) / (points[segment + 1] - points[segment]));
            const double curve = values[segment] + (values[segment + 1] - values[segment]) * t;
            level = rise * (1.0 + (curve - 1.0) * attackStrength);
        }

        // 5.–7. Vibrato and the sounding frequency.
        const double vibFade = Ss ((breathTime - vibratoDelay) / 0.6);
        const double earlyFade = Ss ((breathTime - 0.16) / 0.69);
        const double jitter = std::clamp (noiseA * noiseGainA, -2.0, 2.0);
        // Advances by a whole control interval. The jitter, at most 2 either way, moves the rate
        // by up to 0.21 Hz.
        vibratoPhase += (vibratoRate + 0.105 * jitter) * 32.0 * invRate;
        vibratoPhase -= std::floor (vibratoPhase);
        const double s = std::sin (2.0 * M_PI * vibratoPhase);
        double depth;
        if (d.tableVibrato)
        {
            const double tableDepth = at.Read (tailAt);
            // A knob at 0.32 gives the table's own depth; below it the depth shrinks to nothing,
            // above it the depth rises to 1 at full knob.
            depth = vibratoKnob <= 0.32 ? tableDepth * vibratoKnob / 0.32
                                        : tableDepth + (vibratoKnob - 0.32) * (1.0 - tableDepth) / 0.68;
        }
        else
            depth = std::min (vibratoKnob / 0.32, 2.2);
        // The second term is the cosine of twice the phase, which makes the swing slightly
        // asymmetric.
        vibratoValue = (0.89 * s + 0.11 * (1.0 - 2.0 * s * s)) * depth * vibFade;
        const double cents = attackStrength * attackPitch * std::exp (-articulationTime / 0.085)
                             + vibratoPitch * vibratoValue + (1.1 * earlyFade + 1.7 * vibratoKnob * vibFade) * jitter;
        f0 = 440.0 * std::exp2 ((p - 69.0 + cents / 100.0) / 12.0);

        // 8. Noise colours.
        const double w = Ss ((articulationTime - 0.1) / attackFade);
        // The smoothing time is a number of periods, growing from 1.65 to 9.65 as the attack
        // settles.
        noiseCoefE = 1.0 - std::exp (-f0 * invRate / (8.0 * w + 1.65));
        // The envelope follows at once during the attack and later with a time constant of w / 3
        // periods. The test also avoids dividing by zero.
        envelopeCoef = w > 0.0 ? 1.0 - std::exp (-3.0 * invRate * f0 / w) : 1.0;
        // Slides the upper noise corner from its fixed attack setting to 1.6 · f0 + 1500 Hz, which
        // is 2204 Hz at 440 Hz.
        noiseCoefC = noiseCoefCDefault + w * ((1.0 - std::exp (-2.0 * M_PI * invRate * (1.6 * f0 + 1500.0))) - noiseCoefCDefault);
        noiseDepth3 = d.noiseDepth3;

        // 9. Bore tuning.
        double offset = 0.091 * f0 + 2.0 + centsCorrection;
        if (d.tableTuning)
        {
            int32_t bl;
            double bLambda;
            LayerPair (breath, bl, bLambda);
            const Corners tune = At (d, i, nu, bl, bLambda);
            // Straight lines between the tunings for lips at 0, 0.5 and 1; lips at 0.25 give the
            // mean of the first two.
            offset += lipsSmoothed < 0.5
                          ? tune.Read (tailAt + 1) + (tune.Read (tailAt + 2) - tune.Read (tailAt + 1)) * 2.0 * lipsSmoothed
                          : tune.Read (tailAt + 2) + (tune.Read (tailAt + 3) - tune.Read (tailAt + 2)) * (2.0 * lipsSmoothed - 1.0);
        }
        const double tableP = p + d.tableShift;
        // The step is held at 0 below its start, so reedCentre is where the rise begins, not its
        // middle. The clarinet with lips at 0.5 has 2295 Hz up to table note 66 and 2715 Hz from
        // note 81.
        const double reed = (d.reedBase + d.reedPerLips * lipsSmoothed
                             + (d.reedRange + d.reedRangePerLips * lipsSmoothed) * Ss ((tableP - d.reedCentre) / d.reedWidth))
                            * d.reedFactor;
        // The upper register's resonances come with the register (or octave) key, which the panel shows.
        const double upper = Ss ((p - d.upperCentre) / 1.1);
        keyLevel = upper;
        DesignBoreModes (clarinet, f0 * std::exp2 (offset / 1200.0), lipsSmoothed, upper, reed);

        // 10.–11.
        pressureOffset = 0.077 * attackStrength * breath * std::exp (-articulationTime / 0.1);
        // A smaller shape makes the reed signal saturate more sharply, so louder playing sounds
        // brighter: 0.44 at no dynamic, 0.2 at full.
        shape = (1.0 - 0.051 * vibratoValue) * (0.44 - 0.24 * dyn);

        // 12. The bass clarinet's timbre filters.
        if (kind == BassClarinet)
        {
            // Cleared on each update, so leaving the pitch range makes RenderSample fade the
            // filters out instead of cutting them.
            cutMixTarget = combMixTarget = 0.0;
            if (p > 45.0 && p < 53.0 && articulationTime > 0.085)
            {
                const double centres[5] = { 46.0, 47.0, 48.0, 51.0, 52.0 };
                double W[5], sum = 0.0;
                for (int k = 0; k < 5; ++k)
                    sum += W[k] = Ss (1.0 - std::abs (p - centres[k]));
                if (sum > 0.0)
                {
                    const double K = Ss ((dyn - 0.55) / 0.39), M = Ss ((dyn - 0.26) / 0.61);
                    const double onset = Ss ((articulationTime - 0.085) / 0.165);
                    cutMixTarget = onset * (W[0] * (0.65 + 0.35 * M) + W[1] * (0.56 + 0.44 * M) + W[2] * (0.78 + 0.14 * M)
                                            + W[3] + W[4]);
                    // Soft notes are mixed with themselves one period earlier. The period has to
                    // fit the 2048-sample comb buffer, including the extra sample that
                    // interpolation reads.
                    if (breath < 0.32 && timbreRate / f0 < 2047.0)
                    {
                        const double period = timbreRate / f0;
                        combDelay = (int32_t) period;
                        combFraction = period - combDelay;
                        combMixTarget = Ss ((0.32 - breath) / 0.12) * onset * 0.5 * sum;
                    }
                    const double fc = f0 * (W[0] * (16.0 + K) + W[1] * (13.0 + 3.0 * K) + W[2] * (14.0 + 2.0 * K)
                                            + W[3] * (12.0 + K) + 12.0 * W[4]) / sum;
                    const double Q = p < 50.0 ? 2.7 : 5.4;
                    // Redesigns on a new Q or a drift of 0.15 percent. The filter's memory is
                    // kept, which avoids a click.
                    if (! (Q == cutQ && std::abs (fc - cutFrequency) < 0.0015 * fc))
                    {
                        // This peaking filter has a gain of A squared at its centre, a cut of
                        // about 22 dB.
                        const double A = 0.28183829312765335;
                        const double wc = 2.0 * M_PI * std::min (fc, 0.45 * timbreRate) / timbreRate;
                        const double alpha = std::sin (wc) / (2.0 * Q), cw = std::cos (wc);
                        const double a0 = 1.0 + alpha / A;
                        cut.b0 = (1.0 + alpha * A) / a0;
                        cut.b1 = -2.0 * cw / a0;
                        cut.b2 = (1.0 - alpha * A) / a0;
                        cut.a1 = -2.0 * cw / a0;
                        cut.a2 = (1.0 - alpha / A) / a0;
                        cutFrequency = fc;
                        cutQ = Q;
                    }
                }
            }
        }

        // 13. Component weights.
        const double F0 = Ss ((articulationTime - 0.05) / attackFade);
        const double F1 = Ss ((articulationTime - sustainStart) / sustainFade);
        double weights[6] {};
        // The first three weights sum to 1 and pass from attack through transition to sustain. At
        // zero attack strength the sustain component has all the weight from the start.
        weights[0] = attackStrength * (1.0 - F0);
        weights[1] = attackStrength * F0 * (1.0 - F1);
        weights[2] = 1.0 - weights[0] - weights[1];
        // Adds the vibrato's timbre change; it may go negative, since it swings around the
        // sustained sound.
        weights[3] = std::clamp (vibratoValue + d.jitterWeight * earlyFade * jitter, -1.6, 1.6);
        if (d.components > 4)
            weights[4] = vibFade * Ss ((vibratoKnob - 0.32) / 0.68);
        if (d.components > 5)
            weights[5] = (1.0 - F0) * hardAttack;

        // 14. Rebuild test.
        const double layerPosition = layer + lambda;
        // The weight of the sustain component is left out, because it follows from the two before
        // it. The table pointer catches a change of instrument at the same pitch.
        if (tapTable == d.table && tapCache[0] >= 0.0 && std::abs (f0 - tapCache[0]) < 0.0008 * f0
            && std::abs (i + nu - tapCache[1]) < 0.01 && std::abs (layerPosition - tapCache[2]) < 0.006
            && std::abs (weights[0] - tapCache[3]) < 0.002 && std::abs (weights[1] - tapCache[4]) < 0.002
            && std::abs (weights[3] - tapCache[6]) < 0.012 && std::abs (weights[4] - tapCache[7]) < 0.004
            && std::abs (weights[5] - tapCache[8]) < 0.004)
            return;
        ++tapBuilds;

        // 15. Radiation impulse.
        float mouthWeight[maxTaps] {}, boreWeight[maxTaps] {};
        for (int c = 0; c < 4; ++c)
            if (at.weights[c] != 0.0)
                for (int32_t k = 0; k < d.components; ++k)
                {
                    if (weights[k] == 0.0)
                        continue;
                    const float scale = (float) (at.weights[c] * weights[k] * d.scale);
                    if (scale == 0.0f)
                        continue;
                    const uint32_t* frames = at.records[c] + 7 + k * d.frames;
                    for (int32_t f = 0; f < d.frames; ++f)
                    {
                        // The cast to int16_t restores the sign of the low half, which the mask
                        // alone would lose.
                        mouthWeight[f] += scale * (float) (int16_t) (frames[f] & 0xffffu);
                        boreWeight[f] += scale * (float) (int16_t) (frames[f] >> 16);
                    }
                }

        // 16. Taps over one period.
        const bool first = tapCache[0] < 0.0;
        // Writes into the set that is not sounding, so the previous one stays intact for the
        // crossfade. The fade lasts 32 samples, one control interval, and so ends before the next
        // build can overwrite that set.
        currentTapSet ^= 1;
        auto& set = tapSets[currentTapSet];
        set.count = d.frames;
        // The frames cover one period whatever the pitch. The cap limits how far back the taps
        // reach, which ringSize must cover.
        const double T = std::min (tapRate / f0, 8190.0);
        for (int32_t k = 0; k < d.frames; ++k)
        {
            const double position = k * T / d.frames;
            const auto delay = (int32_t) position;
            // A delay between two samples is split over both: 10.25 puts 0.75 of the weight on
            // delay 10 and 0.25 on delay 11.
            const float phi = (float) (position - delay);
            set.delay[k] = delay;
            set.w0[k] = (1.0f - phi) * mouthWeight[k];
            set.w1[k] = phi * mouthWeight[k];
            set.w2[k] = (1.0f - phi) * boreWeight[k];
            set.w3[k] = phi * boreWeight[k];
        }
        crossfadeCount = first ? 0 : 32;

        // 17. Output low-pass.
        const double fc = std::min ({ 0.36 * filterRate, d.lowPassFactor * f0, 8900.0 });
        const double K = std::tan (M_PI * fc / tapRate);
        const double norm = 1.0 / (1.0 + M_SQRT2 * K + K * K);
        outB = K * K * norm;
        outA1 = 2.0 * (K * K - 1.0) * norm;
        outA2 = (1.0 - M_SQRT2 * K + K * K) * norm;
        tapTable = d.table;
        const double cache[9] = { f0, i + nu, layerPosition, weights[0], weights[1], weights[2], weights[3], weights[4], weights[5] };
        std::copy (std::begin (cache), std::end (cache), tapCache);
    }

    double ReedVoice::TapSumPlain (const TapSet& set, const float* mouthNow, const float* boreNow)
    {
        // Eight separate sums, joined in the same order as in the AVX2 variant, so that rounding
        // matches. The tap count must be a multiple of 8; the tables have 64 or 128 frames.
        double lanes[8] {};
        for (int32_t t = 0; t < set.count; t += 8)
            for (int32_t j = 0; j < 8; ++j)
            {
                const int32_t k = t + j, d = set.delay[k];
                lanes[j] += set.w0[k] * mouthNow[-d] + set.w1[k] * mouthNow[-d - 1] + set.w2[k] * boreNow[-d]
                            + set.w3[k] * boreNow[-d - 1];
            }
        return ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
    }

    __attribute__ ((target ("avx2"))) double ReedVoice::TapSumAvx2 (const TapSet& set, const float* mouthNow,
                                                                    const float* boreNow)
    {
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        for (int32_t t = 0; t < set.count; t += 8)
        {
            // Gathers take forward indices, so the delays are negated. The aligned loads need the
            // tap arrays on 32-byte boundaries, and the function may be called only on processors
            // with AVX2.
            const __m256i back = _mm256_sub_epi32 (_mm256_setzero_si256(),
                                                   _mm256_load_si256 (reinterpret_cast<const __m256i*> (set.delay + t)));
            const __m256 m0 = _mm256_i32gather_ps (mouthNow, back, 4);
            const __m256 m1 = _mm256_i32gather_ps (mouthNow - 1, back, 4);
            const __m256 b0 = _mm256_i32gather_ps (boreNow, back, 4);
            const __m256 b1 = _mm256_i32gather_ps (boreNow - 1, back, 4);
            __m256 x = _mm256_add_ps (_mm256_mul_ps (_mm256_load_ps (set.w0 + t), m0),
                                      _mm256_mul_ps (_mm256_load_ps (set.w1 + t), m1));
            x = _mm256_add_ps (x, _mm256_mul_ps (_mm256_load_ps (set.w2 + t), b0));
            x = _mm256_add_ps (x, _mm256_mul_ps (_mm256_load_ps (set.w3 + t), b1));
            // Widening to double before adding keeps the running sums as exact as in the plain
            // variant.
            low = _mm256_add_pd (low, _mm256_cvtps_pd (_mm256_castps256_ps128 (x)));
            high = _mm256_add_pd (high, _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)));
        }
        const __m256d pairs = _mm256_add_pd (low, high);
        const __m128d halves = _mm_add_pd (_mm256_castpd256_pd128 (pairs), _mm256_extractf128_pd (pairs, 1));
        return _mm_cvtsd_f64 (_mm_add_sd (halves, _mm_unpackhi_pd (halves, halves)));
    }

    float ReedVoice::RenderSample (double click, double kick)
    {
        // 1. Breath.
        if (gate)
        {
            // The swell scales the target, so a crescendo slows the approach to full pressure
            // without changing where it ends.
            swell = std::min (swell + swellRate, 1.0);
            breath += (swell * pressureTarget - breath) * pressureCoef;
            breathTime += invRate;
            articulationTime += invRate;
        }
        else if (! active)
            return (float) (clickGain * click);
        else
        {
            releaseTime += invRate;
            // After 0.4 s, over twelve release time constants, the breath is negligible and the
            // voice frees itself. breathTime and articulationTime stand still during the release,
            // so the fades that depend on them hold.
            if (releaseTime > 0.4)
            {
                Reset();
                return (float) (clickGain * click);
            }
            breath -= breath * releaseCoef;
        }

        // 2.–3.
        lipsSmoothed += (lipsTarget - lipsSmoothed) * lipsCoef;
        tongueStop = brass::Decayed (tongueStop * tongueDecay);
        attackNoise = brass::Decayed (attackNoise * attackNoiseDecay);
        if (controlCounter == 0)
            UpdateControls();
        controlCounter = (controlCounter + 1) % 32;

        // 4. Noise.
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        // Maps the 32-bit state to the range from -1 to just under 1.
        const double noise = noiseState * (1.0 / 2147483648.0) - 1.0;
        noiseA += (noise - noiseA) * noiseCoefA;
        noiseB += (noise - noiseB) * noiseCoefB;
        noiseE += (noiseB - noiseE) * noiseCoefE;
        noiseC += (noise - noiseC) * noiseCoefC;
        noiseD += (noise - noiseD) * noiseCoefD;

        // 5. Mouth pressure.
        const double m = std::min (16.0 * breath, 1.0);
        const double pm = (std::clamp (noiseE * noiseGainB, -2.0, 2.0) * noiseDepth3 + 0.02 * vibratoValue + 0.382 * breath
                           + 0.44 + pressureOffset) * m + 0.031 * kick;

        // 6. Reed.
        double x = reedPosition, v = reedVelocity;
        // The reed rests at 1 when the pressures are equal, and excess mouth pressure closes it.
        // The clarinets add a stiffer push back once the reed is past closed; the double reeds add
        // a pressure loss that grows with the square of the previous sample's flow.
        const double acc = oddHarmonics ? (borePressure - pm) + 1.0 - x - 1.14 * v - 0.63 * std::min (x, 0.0)
                                        : 1.0 - (0.32 * flow * std::abs (flow) + pm - borePressure) - x - 1.17 * v;
        // The position must use the new velocity: the old one would feed energy into the
        // oscillation and detune it from reedStep.
        v += reedStep * acc;
        x += reedStep * v;
        reedVelocity = v;
        reedPosition = x;
        double c = openingScale * std::clamp (x, 0.0, 2.0) * (1.0 - tongueStop);
        if (! oddHarmonics)
            c = c / std::sqrt (std::max (1.0 - 0.32 * c * c, 0.2));

        // 7. Bore and flow.
        double R = 0.0;
        // First finds the bore pressure that would result without new flow; the flow can then be
        // solved before the modes are updated.
        for (auto& mode : modes)
        {
            mode.predicted = mode.a1 * mode.ic1 - mode.a2 * mode.ic2;
            R += mode.gain * mode.predicted;
        }
        const double S = c * instantGain;
        const double dp = pm - R;
        // Solves flow = c · sqrt(dp - instantGain · flow) in closed form, with the sign of dp, so
        // no one-sample delay enters the loop. With instantGain 0, c = 0.6 and dp = 0.25 it gives
        // 0.3. The tiny constant prevents 0 / 0 when the reed is shut and the pressures are equal.
        const double newFlow = 2.0 * c * dp / (std::sqrt (S * S + 4.0 * std::abs (dp)) + S + 1e-12);
        double y0 = 0.0;
        for (int k = 0; k < modeCount; ++k)
        {
            auto& mode = modes[k];
            const double bp = mode.predicted + mode.a2 * newFlow;
            mode.ic2 += 2.0 * mode.g * bp;
            mode.ic1 = 2.0 * bp - mode.ic1;
            if (k == 0)
                y0 = bp;
        }
        borePressure = R + instantGain * newFlow;

        // 8. Mouthpiece signal.
        const double xn = x / std::sqrt (shape * shape + x * x);
        const double D = (xn - normalisedPosition) * periodFactor;
        normalisedPosition = xn;
        // Opening movement counts about five times as much as closing. The last term needs the
        // previous flow, so flow is replaced afterwards.
        double mouth = 0.31 * newFlow + 0.73 * std::max (D, 0.0) + 0.14 * std::min (D, 0.0) + 0.22 * periodFactor * (newFlow - flow);
        flow = newFlow;
        const double mouthBefore = mouth;

        // 9. Pitch locking.
        samplesSinceCrossing += 1.0;
        if (y0 > 0.0 && prevMode0 <= 0.0)
        {
            // The part of a sample that has passed since the crossing: from -1 to 3 it is 0.75.
            const double frac = y0 / (y0 - prevMode0 + 1e-18);
            // Learns only while blown and settled within 0.05 semitones, so a slide is not
            // mistaken for bad tuning.
            if (gate && breath > 0.035 && std::abs (targetPitch - smoothedPitch) < 0.05)
            {
                // Measured period over wanted period. A ratio of 1.01 is flat and, outside the
                // clarinets, raises the correction by 1.8 cents. Ratios far from 1 are ignored, as
                // they come from missed or extra crossings.
                const double r = (samplesSinceCrossing + crossingFraction - frac) * f0 / rate;
                if (r > 0.9 && r < 1.11)
                {
                    const double k = oddHarmonics ? 360.0 + 820.0 * Ss (std::abs (r - 1.0) / 0.012) : 180.0;
                    centsCorrection = std::clamp (centsCorrection + k * (r - 1.0), -100.0, 100.0);
                }
            }
            samplesSinceCrossing = 0.0;
            crossingFraction = frac;
        }
        prevMode0 = y0;

        // 10. The bass clarinet's timbre.
        if (kind == BassClarinet)
        {
            if (combMixTarget > 0.0 || combFill > 0)
            {
                comb[combIndex] = (float) mouth;
                // Waits until the buffer holds the delayed sample and the one before it, so
                // nothing left from an earlier use is mixed in.
                if (combFill > combDelay)
                {
                    combMix += (combMixTarget - combMix) * timbreSmoothing;
                    const float a = comb[(combIndex - combDelay) & 2047], b = comb[(combIndex - combDelay - 1) & 2047];
                    const double z = a + (b - a) * combFraction;
                    mouth = mouth + combMix * (z - mouth);
                }
                combIndex = (combIndex + 1) & 2047;
                combFill = std::min (combFill, 2047) + 1;
                // Ends the branch once the fade-out is inaudible; the next use has to fill the
                // buffer afresh.
                if (combMixTarget == 0.0 && combMix < 1e-5)
                    combMix = combFill = 0;
            }
            if (cutMixTarget != 0.0 || cutMix != 0.0)
            {
                cutMix += (cutMixTarget - cutMix) * timbreSmoothing;
                // With the fade finished, the filter memories are cleared for a fresh start, and
                // the zero cutFrequency forces a new design.
                if (cutMixTarget == 0.0 && cutMix < 1e-5)
                {
                    combFill = 0;
                    shelf.z1 = shelf.z2 = cut.z1 = cut.z2 = 0.0;
                    cutMix = cutMixTarget = cutFrequency = 0.0;
                    combMix = combMixTarget = 0.0;
                }
                else
                    mouth = mouth + cutMix * (cut.Process (shelf.Process (mouth)) - mouth);
            }
        }

        // 11. Radiation.
        const double G = (0.86 * breath + 0.14) * level * m;
        // Each sample is stored twice, ringSize apart. Reading back from the upper copy then needs
        // no wrapping, which the gathers could not do.
        ringMouth[ringIndex] = ringMouth[ringIndex + ringSize] = (float) (mouth * G);
        ringBore[ringIndex] = ringBore[ringIndex + ringSize] = (float) (borePressure * G);
        auto sum = [this] (const TapSet& set)
        {
            const float* mouthNow = ringMouth + ringIndex + ringSize;
            const float* boreNow = ringBore + ringIndex + ringSize;
            return live::processorHasAvx2 ? TapSumAvx2 (set, mouthNow, boreNow) : TapSumPlain (set, mouthNow, boreNow);
        };
        double y = sum (tapSets[currentTapSet]);
        if (crossfadeCount > 0)
        {
            // Starts wholly on the old taps, at 32/32, and moves evenly to the new ones.
            y += crossfadeCount / 32.0 * (sum (tapSets[currentTapSet ^ 1]) - y);
            --crossfadeCount;
        }
        ringIndex = (ringIndex + 1) & reedRingMask;

        // 12. Output filter.
        auto lowPass = [this] (double in, double& z1, double& z2)
        {
            const double out = outB * in + z1;
            z1 = 2.0 * outB * in - outA1 * out + z2;
            z2 = outB * in - outA2 * out;
            return out;
        };
        // Running the same second-order filter twice doubles the slope; each pass needs its own
        // memory.
        y = lowPass (lowPass (y, out1z1, out1z2), out2z1, out2z2);

        // 13. Breath noise and output.
        outputEnvelope += (std::min (std::abs (mouthBefore), 1.0) - outputEnvelope) * envelopeCoef;
        const double amount = 0.026 * attackNoise
                              + (0.7 * outputEnvelope + 0.3) * ((1.0 - lipsSmoothed) * 0.01 + 0.0055) * m * breath;
        // The difference of two smoothers leaves a band of noise. It and the click are added after
        // the low-pass, which would dull them, but before the soft limit.
        return (float) SoftClip (clickGain * click + y + (noiseC - noiseD) * amount);
    }
}

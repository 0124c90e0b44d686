/*
 * Confirms that a note sounds periodically at a given pitch and separates what its period does not
 * explain. Confirm caches the answer of Compute, which decimates the capture by four, finds the
 * best period, subtracts a comb prediction and compares odd harmonics now and earlier. Decimated
 * samples and residual run backwards in time, index 0 being the newest. The buffers and
 * measurements stay in the object, and Frame exposes them by pointer, so later computations change
 * what a frame shows.
 */
#include "tracker_engine/scorer/PitchConfirmation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // Masking replaces a modulo and also wraps negative indices, which holds only for a ring
    // length that is a power of two.
    constexpr int32_t kConfirmRingMask = CaptureRingView::kLength - 1;

    // Sum of squares of values[lo..hi) over its length, from a floor that keeps later ratios finite.
    template <typename Values>
    double MeanPower (const Values& values, int32_t lo, int32_t hi) noexcept
    {
        double sum = 1e-18;
        for (int32_t i = lo; i < hi; ++i)
        {
            const double v = values[static_cast<size_t> (i)];
            sum += v * v;
        }
        return sum / std::max (hi - lo, 1);
    }
}

void PitchConfirmation::Reset() noexcept
{
    *this = PitchConfirmation();
}

DecimatedFrame PitchConfirmation::Frame() const noexcept
{
    return { decimatedSamples.data(), combResidual.data(), hannWindow.data(), hannLength, decimationRate };
}

bool PitchConfirmation::Confirm (const CaptureRingView& ring, double sampleRate, uint64_t samplesSeen,
                                 double pitch) noexcept
{
    // While done is set the arguments are ignored, so a different pitch gets the earlier answer.
    if (done)
        return result;
    result = Compute (ring, sampleRate, samplesSeen, pitch);
    done = true;
    return result;
}

void PitchConfirmation::Decimate (const CaptureRingView& ring, double rate, uint64_t samplesSeen) noexcept
{
    const auto length = static_cast<int32_t> (std::ceil (0.153 * rate));
    const uint64_t previous = decimationSamplesSeen;
    int32_t fresh = length;
    // Old outputs fit the new grid only if the input advanced by a multiple of four at an
    // unchanged rate. After 512 new samples, 128 outputs are computed and the rest move back by
    // 128; otherwise the whole buffer is rebuilt.
    if (previous >= 1 && previous <= samplesSeen && decimationRate == rate && (samplesSeen - previous) % 4 == 0
        && (samplesSeen - previous) / 4 < static_cast<uint64_t> (length))
    {
        fresh = static_cast<int32_t> ((samplesSeen - previous) / 4);
        std::move_backward (decimatedSamples.begin(), decimatedSamples.begin() + (length - fresh),
                            decimatedSamples.begin() + length);
    }
    for (int32_t k = 0; k < fresh; ++k)
    {
        // The filter reads samples on both sides of its centre, so the centre stays behind the
        // write position to leave room for the newer half.
        const int32_t centre = ring.write - 13 - 4 * k;
        const auto at = [&ring] (int32_t i) { return ring.samples[i & kConfirmRingMask]; };
        float y = kTapWeights[0] * at (centre);
        for (int32_t t = 1; t < kTaps; ++t)
            y += kTapWeights[static_cast<size_t> (t)] * (at (centre - t) + at (centre + t));
        decimatedSamples[static_cast<size_t> (k)] = y;
    }
    decimationSamplesSeen = samplesSeen;
    decimationRate = rate;
}

// The index must be non-negative and have a filled sample after it, as both neighbours are read.
double PitchConfirmation::Interpolated (double index) const noexcept
{
    const auto whole = static_cast<size_t> (index);
    const double a = decimatedSamples[whole];
    return a + (index - static_cast<double> (whole)) * (decimatedSamples[whole + 1] - a);
}

bool PitchConfirmation::Compute (const CaptureRingView& ring, double sampleRate, uint64_t samplesSeen,
                                 double pitch) noexcept
{
    confirmed = false;
    confirmationBlock = HarmonicFeatureRecord();
    // The negated range test also turns away a NaN pitch. The block has been reset by then, so a
    // rejected call leaves no old measurements in it.
    if ((sampleRate != 44100.0 && sampleRate != 48000.0) || ! (pitch >= 38.0 && pitch <= 90.0))
        return false;

    const double rate = sampleRate / 4.0;
    Decimate (ring, rate, samplesSeen);
    const auto length = static_cast<int32_t> (std::ceil (0.153 * rate));

    // The period that best predicts the signal from one and two period multiples earlier.
    const double f = 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
    // Picks a lag of roughly 42 ms in whole periods: 440 Hz gives 18, so the signal is compared
    // with itself 18 and 19 periods earlier.
    double spans = std::round (0.042 * f);
    if (spans < 3.0)
        spans = 2.0;
    // The period is fitted on samples 47 to 71 ms old, so a sound that began within the last 47 ms
    // cannot disturb the fit.
    const auto first = static_cast<int32_t> (0.047 * rate), last = static_cast<int32_t> (0.071 * rate);
    double best = -1.0, bestCents = 0.0, bestGain = 1.0, bestPeriod = rate / f;
    const auto trial = [&] (double cents)
    {
        const double period = rate / (f * std::exp2 (cents / 1200.0));
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int32_t m = first; m < last; m += 2)
        {
            const double x = decimatedSamples[static_cast<size_t> (m)];
            const double y = 0.5 * (Interpolated (m + spans * period) + Interpolated (m + (spans + 1.0) * period));
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // The small term makes silence give 0, which then fails the 0.8 limit.
        const double correlation = xy / std::sqrt (xx * yy + 1e-24);
        if (correlation > best)
        {
            best = correlation;
            bestCents = cents;
            // The least-squares gain of the prediction, limited so that a fading or swelling note
            // cannot distort the comb too far.
            bestGain = std::clamp (xy / (yy + 1e-18), 0.42, 1.45);
            bestPeriod = period;
        }
    };
    for (int32_t j = -48; j <= 48; j += 8)
        trial (j);
    // Copied because trial changes bestCents while the finer loop runs. Together both loops reach
    // 54 cents either side of the pitch in steps down to 2 cents.
    const double coarse = bestCents;
    for (int32_t j = -6; j <= 6; j += 2)
        trial (coarse + j);
    auto& block = confirmationBlock;
    // Stored before the limit is tested, so a failed confirmation still reports its pitch,
    // correlation and gain.
    block.confirmedPitch = pitch + bestCents / 100.0;
    block.periodCorrelation = best;
    block.combGain = bestGain;
    if (best < 0.8)
        return false;

    // Cancel the periodic part with a comb of the best period.
    const double lag1 = spans * bestPeriod, lag2 = (spans + 1.0) * bestPeriod;
    const auto residualLength = static_cast<int32_t> (0.086 * rate);
    // The comb reads up to one sample beyond residualLength + lag2, which must lie within the
    // decimated samples.
    if (static_cast<int32_t> (lag2) + residualLength + 1 >= length)
        return false;
    for (int32_t i = 0; i < residualLength; ++i)
    {
        // A steady tone with this period largely cancels here, while anything that started after
        // the earlier stretches remains in the residual.
        const double echo = Interpolated (i + lag1) + Interpolated (i + lag2);
        combResidual[static_cast<size_t> (i)] =
            static_cast<float> (decimatedSamples[static_cast<size_t> (i)] - 0.5 * bestGain * echo);
    }

    // Compares the newest 20 ms with the 20 ms before them and with 71 to 85 ms ago; the 86 ms of
    // residual just cover the oldest stretch.
    const auto newest = static_cast<int32_t> (0.02 * rate), next = static_cast<int32_t> (0.04 * rate);
    const auto olderStart = last, olderEnd = static_cast<int32_t> (0.085 * rate);
    const double signalNew = MeanPower (decimatedSamples, 0, newest);
    const double signalOld = MeanPower (decimatedSamples, olderStart, olderEnd);
    const double residualNew = MeanPower (combResidual, 0, newest);
    const double residualOld = MeanPower (combResidual, olderStart, olderEnd);
    block.newestSignalPower = signalNew;
    block.olderSignalPower = signalOld;
    block.lateResidualRatio = residualOld / signalOld;
    block.earlyResidualRatio = residualNew / signalNew;
    block.residualDecay = residualNew / residualOld;
    block.residualStep = residualNew / MeanPower (combResidual, newest, next);

    const auto n = static_cast<int32_t> (0.022 * rate);
    // The length depends only on the rate, so the window is rebuilt just when that changes.
    if (n != hannLength)
    {
        for (int32_t j = 0; j < n; ++j)
            hannWindow[static_cast<size_t> (j)] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / (n - 1));
        hannLength = n;
    }

    confirmedFundamental = rate / bestPeriod;
    // Rounded from the requested pitch, whereas the fundamental above comes from the fitted
    // period.
    confirmedNote = static_cast<int32_t> (std::round (pitch));

    const DecimatedFrame frame = Frame();
    const auto older = static_cast<int32_t> (0.05 * rate);
    oddHarmonicCount = 0;
    oddResidualEnergy = 0.0;
    double signalEnergy = 0.0, olderEnergy = 0.0;
    // A note an octave higher has its harmonics on the even multiples, so the odd ones tell about
    // the lower note alone. At most seven fit, fewer when 3650 Hz cuts the series.
    for (int32_t k = 1; k <= 13 && k * confirmedFundamental <= 3650.0; k += 2)
    {
        const double nu = k * confirmedFundamental / rate;
        const auto now = WindowedDftPair (frame, 0, n, nu);
        const auto before = WindowedDftPair (frame, older, n, nu);
        // Keeps the signal's value and the part the comb predicted, which is signal minus
        // residual.
        oddHarmonics[static_cast<size_t> (oddHarmonicCount++)] = { now[0], now[0] - now[1] };
        oddResidualEnergy += std::norm (now[1]);
        signalEnergy += std::norm (now[0]);
        olderEnergy += std::norm (before[0]);
    }
    block.oddResidualFraction = oddResidualEnergy / (signalEnergy + 1e-11);
    block.oddHarmonicGrowth = signalEnergy / (olderEnergy + 1e-11);
    weightedResidualEnergy = 1e-18;
    for (int32_t i = 0; i < n; ++i)
    {
        const double e = combResidual[static_cast<size_t> (i)];
        weightedResidualEnergy += hannWindow[static_cast<size_t> (i)] * e * e;
    }

    // Odd harmonics that fell below a quarter of their earlier power, or rose beyond 2.5 times it,
    // do not belong to a steadily sounding note.
    confirmed = block.oddHarmonicGrowth >= 0.25 && block.oddHarmonicGrowth <= 2.5;
    // Without confirmation shiftFit keeps its previous value, so it is meaningful only together
    // with confirmed.
    if (confirmed)
        shiftFit = SearchHarmonicShift (oddHarmonics.data(), oddHarmonicCount);
    return confirmed;
}

/*
 * Runs an organ signal, one sample at a time, through a scanner vibrato, an expression control, an
 * overdriven preamp and a rotating-speaker cabinet to a stereo pair. Create derives the
 * rate-dependent coefficients and ends in Reset, so it has to come before Process. SetSettings
 * merely stores targets, which Process approaches sample by sample; the first call after a reset
 * jumps straight to them. Phases are 32-bit integers in which 2^32 is one turn, so they wrap by
 * themselves.
 */
#include "modules/synths/keyboards/TonewheelChain.h"

#include "modules/synths/keyboards/OrganSineTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    double ChainOnePole (double hertz, double sampleRate)
    {
        return 1.0 - std::exp (-2.0 * std::numbers::pi * hertz / sampleRate);
    }

    double Lag (double seconds, double sampleRate)
    {
        // Share of the remaining distance covered per sample; after the given time 63% is done.
        // For 0.014 s at 48000 Hz it is about 0.0015.
        return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
    }

    double Saturate (double z)
    {
        // A rational approximation of tanh that reaches exactly 1 with zero slope at z = 3. Beyond
        // that it would climb again, which is why callers clamp to ±3 first.
        return z * (z * z + 27.0) / (9.0 * z * z + 27.0);
    }

    // About 0.109 of a turn, or 39 degrees, to either side of the rotor's angle.
    constexpr uint32_t rotorSpread = 0x1c000000u;
}

void TonewheelChain::Create (double rate, const float* sineTable)
{
    sine = sineTable;
    sampleRate = rate;
    scannerIncrement = (uint32_t) std::llround (6.88 * 4294967296.0 / rate);
    const double t = 0.000145 * rate;
    // Makes each ladder section delay low frequencies by t samples, 145 microseconds at any rate.
    // At 48000 Hz, t = 6.96 and the coefficient is 0.749.
    allpass = (t - 1.0) / (t + 1.0);
    k14 = Lag (0.014, rate);
    f110 = ChainOnePole (110.0, rate);
    f830 = ChainOnePole (830.0, rate);
    f5600 = ChainOnePole (5600.0, rate);
    f38 = ChainOnePole (38.0, rate);
    crossoverG = std::tan (std::numbers::pi * 800.0 / rate);
    // Solves the crossover's feedback loop in advance; the squared form corresponds to two equal
    // real poles.
    crossoverH = 1.0 / ((1.0 + crossoverG) * (1.0 + crossoverG));
    hornUp = Lag (0.83, rate);
    hornDown = Lag (1.12, rate);
    drumUp = Lag (2.55, rate);
    drumDown = Lag (3.1, rate);
    phaseScale = 4294967296.0 / rate;
    Reset();
}

void TonewheelChain::Reset()
{
    scannerPhase = 0x40000000u;
    hornPhase = 0x31000000u;
    drumPhase = 0x97000000u;
    ladder.fill (0.0);
    lowP = lowE = previousY = lowB = s1 = s2 = lowH = 0.0;
    hornLine.fill (0.0f);
    drumLine.fill (0.0f);
    writeIndex = 0;
    jump = true;
}

void TonewheelChain::SetSettings (int32_t scanner, int32_t rotary, float expressionValue, float driveValue)
{
    // Depths count ladder sections, speeds are turns per second.
    static constexpr double depths[] = { 0.0, 2.8, 5.4, 8.0, 2.8, 5.4, 8.0 };
    static constexpr double hornSpeeds[] = { 0.0, 0.0, 2.0 / 3.0, 6.7 };
    static constexpr double drumSpeeds[] = { 0.0, 0.0, 0.6, 6.08 };
    // Both values index the tables, so they are limited before use.
    scanner = std::clamp (scanner, 0, 6);
    rotary = std::clamp (rotary, 0, 3);
    depthTarget = depths[scanner];
    mixTarget = scanner == scannerOff ? 0.0 : (scanner <= v3 ? 1.0 : 0.52);
    cabinetTarget = rotary != direct ? 1.0 : 0.0;
    hornTarget = hornSpeeds[rotary];
    drumTarget = drumSpeeds[rotary];
    // std::clamp lets NaN through, and a NaN target would stay in the smoothed value for good,
    // hence the finite test.
    expressionTarget = std::isfinite (expressionValue) ? std::clamp ((double) expressionValue, 0.0, 1.0) : 0.0;
    driveTarget = std::isfinite (driveValue) ? std::clamp ((double) driveValue, 0.0, 1.0) : 0.0;
    if (jump)
    {
        depth = depthTarget;
        mix = mixTarget;
        cabinet = cabinetTarget;
        hornSpeed = hornTarget;
        drumSpeed = drumTarget;
        expression = expressionTarget;
        drive = driveTarget;
        jump = false;
    }
}

// Linear interpolation behind the write position: a delay of 225.6 samples takes 40% of the sample
// 225 back and 60% of the one 226 back. The mask wraps negative indices and relies on a
// power-of-two lineSize.
double TonewheelChain::ReadLine (const std::array<float, lineSize>& line, double delay) const
{
    const int32_t n = (int32_t) delay;
    const double fraction = delay - n;
    const double a = line[(size_t) ((writeIndex - n) & (lineSize - 1))];
    const double b = line[(size_t) ((writeIndex - n - 1) & (lineSize - 1))];
    return a + (b - a) * fraction;
}

void TonewheelChain::Process (double x, double p, float& left, float& right)
{
    depth += (depthTarget - depth) * k14;
    mix += (mixTarget - mix) * k14;
    expression += (expressionTarget - expression) * k14;
    drive += (driveTarget - drive) * k14;
    cabinet += (cabinetTarget - cabinet) * k14;
    // Speeding up and slowing down have separate time constants.
    hornSpeed += (hornTarget - hornSpeed) * (hornTarget > hornSpeed ? hornUp : hornDown);
    drumSpeed += (drumTarget - drumSpeed) * (drumTarget > drumSpeed ? drumUp : drumDown);

    // Scanner: a tap swept along a ladder of allpass sections.
    const double triangle = 1.0 - std::abs (scannerPhase * (1.0 / 2147483648.0) - 1.0);
    scannerPhase += scannerIncrement;
    const double position = triangle * depth;
    std::array<double, sections + 1> taps;
    taps[0] = x;
    for (int32_t i = 1; i <= sections; ++i)
    {
        double& state = ladder[(size_t) i - 1];
        taps[(size_t) i] = state - allpass * taps[(size_t) i - 1];
        state = taps[(size_t) i - 1] + allpass * taps[(size_t) i];
    }
    // Stopping one short keeps tap q + 1 inside the array. At depth 5.4 and triangle 0.5 the
    // position is 2.7: tap 2 plus 70% of the step to tap 3.
    const int32_t q = std::min ((int32_t) position, sections - 1);
    const double vibrato = taps[(size_t) q] + (taps[(size_t) q + 1] - taps[(size_t) q]) * (position - q);
    const double scanned = x + mix * (vibrato - x);

    lowP += (p - lowP) * f110;
    // The second input joins after the scanner, so it gets no vibrato, and loses its lows below
    // about 110 Hz.
    const double signal = scanned + (p - lowP);

    lowE += (signal - lowE) * f830;
    const double e = expression;
    // Lower settings dull the sound as well as quieten it: at 1 the signal passes unchanged, at
    // 0.5 the gain is 0.355 and the highs get a further 0.74.
    double y = e * (0.42 + 0.58 * e) * (lowE + (0.48 + 0.52 * e) * (signal - lowE));

    // Preamp: the curve at the sample and half-way from the last one, without the bias's own offset.
    const double gain = 1.0 + 4.8 * drive * drive;
    const double bias = 0.065 * drive;
    const double middle = (previousY + y) * 0.5;
    previousY = y;
    const double z1 = std::clamp (y * gain + bias, -3.0, 3.0);
    const double z2 = std::clamp (middle * gain + bias, -3.0, 3.0);
    y = ((Saturate (z1) + Saturate (z2)) * 0.5 - Saturate (std::clamp (bias, -3.0, 3.0))) / (1.0 + 1.85 * drive * drive);

    lowB += (y - lowB) * f38;
    const double trimmed = y - 0.45 * lowB;

    const double bp = (crossoverG * (trimmed - s2) + s1) * crossoverH;
    const double lp = crossoverG * bp + s2;
    const double hp = trimmed - 2.0 * bp - lp;
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;
    // The high band is inverted because the two bands are in opposite phase at 800 Hz and would
    // cancel there if added as they are.
    lowH += (-hp - lowH) * f5600;
    hornLine[(size_t) writeIndex] = (float) lowH;
    drumLine[(size_t) writeIndex] = (float) lp;

    // Horn and drum turn in opposite directions.
    hornPhase += (uint32_t) (hornSpeed * phaseScale);
    drumPhase -= (uint32_t) (drumSpeed * phaseScale);
    const double fixed = 0.11 * ReadLine (hornLine, 0.0047 * sampleRate) + 0.1 * ReadLine (drumLine, 0.0041 * sampleRate);
    double sides[2];
    for (int32_t side = 0; side < 2; ++side)
    {
        const uint32_t offset = side == 0 ? rotorSpread : 0u - rotorSpread;
        const double hornSine = OrganSine::At (sine, hornPhase + offset);
        const double drumSine = OrganSine::At (sine, drumPhase + offset);
        // The moving delay bends the pitch while the gain follows the same angle: 0.82 ms at 1.13
        // when the sine is 1, 1.78 ms at 0.51 when it is -1.
        const double horn = ReadLine (hornLine, (0.0013 - 0.00048 * hornSine) * sampleRate) * (0.82 + 0.31 * hornSine);
        const double drum = ReadLine (drumLine, (0.00152 - 0.00061 * drumSine) * sampleRate) * (0.93 + 0.16 * drumSine);
        const double cabinetSide = fixed + horn + drum;
        sides[side] = cabinet * (cabinetSide - trimmed) + trimmed;
    }

    const double m = std::max (std::abs (sides[0]), std::abs (sides[1]));
    if (m > 0.86)
    {
        const double over = m - 0.86;
        // Peaks above 0.86 are squeezed towards 0.99: 1.0 becomes 0.927. Sharing one factor keeps
        // the stereo balance.
        const double scale = (0.86 + 0.13 * over / (over + 0.13)) / m;
        sides[0] *= scale;
        sides[1] *= scale;
    }
    left = (float) sides[0];
    right = (float) sides[1];
    writeIndex = (writeIndex + 1) & (lineSize - 1);
}

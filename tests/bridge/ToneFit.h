/*
 * Recovers the amplitude and phase of tones whose frequencies the caller already knows. One pass
 * over the signal sums the normal equations of a cosine and a sine per tone, elimination and back
 * substitution solve them, and a second pass measures what the solved model leaves over. Nothing
 * is shared between calls. The solve needs a nonempty signal and frequencies that can be told
 * apart.
 */
#pragma once

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

// Least-squares fit of sinusoids of known frequencies: signal[n] ~ sum of amplitude * cos(2 pi f n + phase).
struct ToneFit
{
    std::vector<double> amplitude;
    std::vector<double> phase;
    double residualPower = 0.0;   // mean square of what the tones leave unexplained
    double signalPower = 0.0;

    // Both operands are powers, hence the factor 10: a residual of one thousandth of the signal
    // gives -30.
    double ResidualDecibels() const { return 10.0 * std::log10 (residualPower / signalPower); }

    static ToneFit Of (std::span<const float> signal, std::span<const double> cyclesPerSample)
    {
        const size_t k = cyclesPerSample.size();
        const size_t m = 2 * k;
        // Two unknowns per tone: amplitude * cos(x + phase) is not linear in phase, but a * cos(x)
        // + b * sin(x) is linear in a and b.
        std::vector<double> normal (m * m, 0.0), right (m, 0.0), basis (m);

        auto fillBasis = [&] (size_t n)
        {
            for (size_t i = 0; i < k; ++i)
            {
                const double angle = 2.0 * std::numbers::pi * cyclesPerSample[i] * (double) n;
                basis[2 * i] = std::cos (angle);
                basis[2 * i + 1] = std::sin (angle);
            }
        };

        for (size_t n = 0; n < signal.size(); ++n)
        {
            fillBasis (n);
            for (size_t r = 0; r < m; ++r)
            {
                // Summing as the samples pass means the basis of the whole signal is never stored.
                right[r] += basis[r] * signal[n];
                for (size_t c = 0; c < m; ++c)
                    normal[r * m + c] += basis[r] * basis[c];
            }
        }

        // Gaussian elimination with partial pivoting on the small normal system.
        std::vector<double> solution = right;
        for (size_t col = 0; col < m; ++col)
        {
            size_t pivot = col;
            for (size_t r = col + 1; r < m; ++r)
                if (std::abs (normal[r * m + col]) > std::abs (normal[pivot * m + col]))
                    pivot = r;
            for (size_t c = 0; c < m; ++c)
                std::swap (normal[col * m + c], normal[pivot * m + c]);
            std::swap (solution[col], solution[pivot]);

            for (size_t r = col + 1; r < m; ++r)
            {
                const double factor = normal[r * m + col] / normal[col * m + col];
                for (size_t c = col; c < m; ++c)
                    normal[r * m + c] -= factor * normal[col * m + c];
                solution[r] -= factor * solution[col];
            }
        }
        // Testing before decrementing visits m - 1 down to 0 without the unsigned index wrapping.
        for (size_t col = m; col-- > 0;)
        {
            for (size_t c = col + 1; c < m; ++c)
                solution[col] -= normal[col * m + c] * solution[c];
            solution[col] /= normal[col * m + col];
        }

        ToneFit fit;
        for (size_t i = 0; i < k; ++i)
        {
            const double a = solution[2 * i], b = solution[2 * i + 1];
            fit.amplitude.push_back (std::hypot (a, b));
            // a = A cos(phase) and b = -A sin(phase), so a pure sine (a = 0, b = 1) gives phase
            // -pi/2.
            fit.phase.push_back (std::atan2 (-b, a));
        }

        for (size_t n = 0; n < signal.size(); ++n)
        {
            fillBasis (n);
            double model = 0.0;
            for (size_t r = 0; r < m; ++r)
                model += solution[r] * basis[r];
            fit.residualPower += (signal[n] - model) * (signal[n] - model);
            fit.signalPower += (double) signal[n] * signal[n];
        }

        fit.residualPower /= (double) signal.size();
        fit.signalPower /= (double) signal.size();
        return fit;
    }
};

// The delay, in samples, that turns cos(2 pi f n) into cos(2 pi f n + phase), taken in [0, 1/f).
inline double DelayOfPhase (double phase, double cyclesPerSample)
{
    const double period = 1.0 / cyclesPerSample;
    // With f = 0.01, phase -pi/2 is a delay of 25 samples; phase pi/2 gives -25, which the last
    // line lifts by one period to 75.
    double delay = -phase / (2.0 * std::numbers::pi * cyclesPerSample);
    delay = std::fmod (delay, period);
    return delay < 0.0 ? delay + period : delay;
}

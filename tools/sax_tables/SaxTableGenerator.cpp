#include "tools/sax_tables/SaxTableGenerator.h"

#include "instruments/reeds/SaxInstrument.h"
#include "instruments/reeds/SaxRadiation.h"
#include "instruments/reeds/SaxVoice.h"

#include <Eigen/Dense>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>

namespace saxTables
{
    namespace
    {
        using reeds::SaxInstrument;
        using reeds::SaxVoice;
        using Complex = std::complex<double>;

        constexpr double levels[3] = { 0.2, 0.55, 0.94 };
        constexpr double rate = 48000.0;
        constexpr int window = 2048;
        constexpr int taps = SaxInstrument::kernelTaps;

        struct Stretch
        {
            std::vector<double> flow, pressure;
            double f0 = 0.0;
        };

        Stretch Take (const SaxVoice& voice)
        {
            Stretch stretch;
            stretch.f0 = voice.f0;
            for (int n = 0; n < window; ++n)
            {
                const int i = (voice.s.ringIndex - window + n) & (SaxVoice::ringSize - 1);
                stretch.flow.push_back (voice.flowRing[i]);
                stretch.pressure.push_back (voice.pressureRing[i]);
            }
            return stretch;
        }

        // The complex amplitude of the line at omega (radians per sample) under a Hann window.
        Complex Line (const std::vector<double>& x, double omega)
        {
            Complex sum = 0.0;
            double weights = 0.0;
            for (int n = 0; n < (int) x.size(); ++n)
            {
                const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (n + 0.5) / x.size());
                sum += w * x[n] * std::polar (1.0, -omega * n);
                weights += w;
            }
            return 2.0 * sum / weights;
        }

        // Ridge least squares for an underdetermined or overdetermined complex system, solved in real form.
        Eigen::VectorXd Ridge (const Eigen::MatrixXcd& m, const Eigen::VectorXcd& target, double relativeRidge)
        {
            const Eigen::Index rows = m.rows(), cols = m.cols();
            Eigen::MatrixXd a (2 * rows, cols);
            Eigen::VectorXd b (2 * rows);
            a.topRows (rows) = m.real();
            a.bottomRows (rows) = m.imag();
            b.head (rows) = target.real();
            b.tail (rows) = target.imag();
            Eigen::MatrixXd normal = a.transpose() * a;
            const double ridge = relativeRidge * normal.trace() / (double) cols;
            normal.diagonal().array() += ridge;
            return normal.ldlt().solve (a.transpose() * b);
        }

        std::vector<double> FitKernel (const Stretch& stretch, int instrument, double level, int phase)
        {
            const double f0 = stretch.f0;
            const double spacing = std::min (rate / f0, 4094.0) / taps;
            const int harmonics = std::min (32, (int) (0.45 * rate / f0));
            // Row 0 holds the output's mean at 0.
            Eigen::MatrixXcd m (harmonics + 1, 2 * taps);
            Eigen::VectorXcd target (harmonics + 1);
            for (int h = 0; h <= harmonics; ++h)
            {
                const double omega = 2.0 * M_PI * h * f0 / rate;
                const Complex flow = Line (stretch.flow, omega), pressure = Line (stretch.pressure, omega);
                for (int i = 0; i < taps; ++i)
                {
                    const double position = i * spacing;
                    const int D = (int) position;
                    const double phi = position - D;
                    const Complex shift = std::polar (1.0, -omega * D) * ((1.0 - phi) + phi * std::polar (1.0, -omega));
                    m (h, 2 * i) = flow * shift;
                    m (h, 2 * i + 1) = pressure * shift;
                }
                const double magnitude = std::abs (flow);
                const Complex direction = magnitude > 0.0 ? flow / magnitude : Complex (1.0);
                target (h) = h == 0 ? Complex (0.0) : KernelTarget (instrument, f0, h, level, phase) * direction;
            }
            const auto k = Ridge (m, target, 1e-9);
            return std::vector<double> (k.data(), k.data() + k.size());
        }

        void AppendQuantised (std::vector<int16_t>& out, const std::vector<double>& values, double scale)
        {
            double largest = 0.0;
            for (const double v : values)
                largest = std::max (largest, std::abs (v * scale));
            const double shrink = largest > 32767.0 ? 32767.0 / largest : 1.0;
            for (const double v : values)
                out.push_back ((int16_t) std::lround (v * scale * shrink));
        }

        double StrikeAccent (double strike, double tongue)
        {
            return std::clamp ((0.8 * strike + 0.2) * (0.2 * tongue + 0.8) / 0.706, 0.0, 1.15);
        }

        std::vector<int16_t> Kernels (int instrument)
        {
            const auto& record = SaxInstrument::Get (instrument);
            std::vector<int16_t> out;
            auto voice = std::make_unique<SaxVoice>();
            for (int row = 0; row < record.Rows(); ++row)
                for (const double level : levels)
                {
                    voice->Prepare (0, rate);
                    voice->instrument = instrument;
                    voice->baritoneWeight = instrument == SaxInstrument::baritone ? 1.0 : 0.0;
                    voice->altoWeight = instrument == SaxInstrument::alto ? 1.0 : 0.0;
                    voice->sopranoWeight = instrument == SaxInstrument::soprano ? 1.0 : 0.0;
                    voice->breath = level;
                    voice->vibrato = 0.0;
                    voice->targetPitch = record.lowest + row;
                    voice->swellStep = 1.0 / (0.006 * rate);
                    voice->accentAge = 0.0;
                    voice->accentStrength = StrikeAccent (0.7, voice->tongue);
                    voice->held = voice->sounding = true;
                    voice->FreshAttack (0.7, 0.0, 0.0, 0.0, (0.72 * 0.7 + 0.28) * voice->tongue);
                    int rendered = 0;
                    for (int phase = 0; phase < 3; ++phase)
                    {
                        const int until = (int) std::lround ((phase == 0 ? 0.15 : phase == 1 ? 0.45 : 2.0) * rate);
                        for (; rendered < until; ++rendered)
                            voice->RenderSample (0.0, 0.0);
                        AppendQuantised (out, FitKernel (Take (*voice), instrument, level, phase), record.kernelScale);
                    }
                }
            return out;
        }

        std::vector<int16_t> Comb (int instrument, const std::vector<int16_t>& firstSoftRow)
        {
            const auto& record = SaxInstrument::Get (instrument);
            std::vector<int16_t> out;
            for (int row = 0; row < record.Rows(); ++row)
                for (int l = 0; l < 3; ++l)
                {
                    if (row == 0 && l == 0 && ! firstSoftRow.empty())
                    {
                        out.insert (out.end(), firstSoftRow.begin(), firstSoftRow.end());
                        continue;
                    }
                    for (int k = 0; k < SaxInstrument::combValues; ++k)
                    {
                        double v = 0.0;
                        for (int m = 1; m <= 3; ++m)
                            v += std::cos (M_PI * m * k / 16.0 + 0.7 * m + 0.19 * row + 1.1 * l + 0.5 * instrument) / m;
                        out.push_back ((int16_t) std::lround (0.03 * (0.55 + 0.3 * levels[l]) * v * 32768.0));
                    }
                }
            return out;
        }

        std::vector<float> Gestures (int instrument, const std::vector<float>& firstRow)
        {
            const auto& record = SaxInstrument::Get (instrument);
            std::vector<float> out;
            for (int row = 0; row < record.Rows(); ++row)
            {
                if (row == 0 && ! firstRow.empty())
                {
                    out.insert (out.end(), firstRow.begin(), firstRow.end());
                    continue;
                }
                const double x = row / (double) (record.Rows() - 1);
                for (const double lv : levels)
                {
                    out.push_back ((float) (6.0 + 15.0 * (1.0 - lv) * (0.75 + 0.25 * std::cos (2.1 * x + instrument))));
                    out.push_back ((float) (-3.0 + 16.0 * std::sin (2.5 * x + 1.7 * lv + instrument)));
                    out.push_back ((float) (3.0 + 11.0 * (0.5 + 0.5 * std::sin (1.3 * x + 2.0 * lv + 0.4 * instrument))));
                    out.push_back ((float) (1.0 + 0.3 * (0.5 + 0.5 * std::cos (1.7 * x + lv))));
                    out.push_back ((float) (-0.3 + 0.1 * std::sin (2.3 * x + 1.1 * lv + instrument)));
                }
            }
            return out;
        }

        std::vector<float> Timings (int instrument, const std::vector<float>& firstRow)
        {
            const auto& record = SaxInstrument::Get (instrument);
            std::vector<float> out (firstRow);
            for (int row = 1; row < record.Rows(); ++row)
            {
                const double x = row / (double) (record.Rows() - 1);
                for (const double lv : levels)
                {
                    out.push_back ((float) (0.28 + 0.37 * (0.5 + 0.5 * std::sin (1.9 * x + 2.2 * lv + instrument))));
                    out.push_back ((float) (0.49 + 0.36 * (0.5 + 0.5 * std::cos (1.4 * x + lv + instrument))));
                    out.push_back ((float) (0.7 + 0.4 * (0.5 + 0.5 * std::sin (2.7 * x + 1.6 * lv + instrument))));
                }
            }
            return out;
        }

        // The radiation's response at frequency for a baritone note, a dynamic and a phase (1 to 7): the bell's
        // first-order rise above a corner that falls with the dynamic, and the body's reflection, later and
        // stronger as the tone settles.
        Complex BellAndBody (double frequency, int note, double level, int phase)
        {
            const double corner = 500.0 * (1.0 - 0.25 * level) * std::exp2 ((note - 53) / 24.0);
            const double attack = phase <= 2 ? 1.0 : 0.0;
            const Complex s (0.0, frequency / corner);
            const Complex bell = (0.18 + 0.1 * attack + 0.06 * level) * s / (1.0 + s);
            const double delay = (0.0015 + 0.004 * phase / 7.0) * (1.0 + 0.2 * (1.0 - level));
            const Complex body = (0.05 + 0.12 * (phase / 7.0) * (1.0 - 0.5 * attack))
                                 * std::polar (1.0, -2.0 * M_PI * frequency * delay)
                                 / Complex (1.0, frequency / 3000.0);
            return bell + body;
        }

        // The reed noise's colour: a low-pass at 2 kHz one millisecond late.
        Complex NoiseColour (double frequency, double level, int phase)
        {
            return (0.3 + 0.2 * level) * (phase <= 2 ? 1.4 : 1.0) * std::polar (1.0, -2.0 * M_PI * frequency * 0.001)
                   / Complex (1.0, frequency / 2000.0);
        }

        template <typename Response>
        std::vector<double> FitTaps (int first, int count, Response response)
        {
            constexpr int points = 48;
            Eigen::MatrixXcd m (points, count);
            Eigen::VectorXcd target (points);
            for (int f = 0; f < points; ++f)
            {
                const double frequency = 100.0 * std::pow (110.0, f / (points - 1.0));
                for (int i = 0; i < count; ++i)
                    m (f, i) = std::polar (1.0, -2.0 * M_PI * frequency
                                                    * reeds::SaxRadiation::tapDelays24k[first + i] / 24000.0);
                target (f) = response (frequency);
            }
            const auto g = Ridge (m, target, 1e-4);
            return std::vector<double> (g.data(), g.data() + g.size());
        }

        std::vector<int16_t> Radiation()
        {
            std::vector<int16_t> out;
            for (int row = 0; row < 35; ++row)
            {
                const int note = 36 + row;
                auto vector = [&] (double level, int phase)
                {
                    auto sound = FitTaps (0, 44, [&] (double f) { return BellAndBody (f, note, level, phase); });
                    const auto noise = FitTaps (44, 15, [&] (double f) { return NoiseColour (f, level, phase); });
                    sound.insert (sound.end(), noise.begin(), noise.end());
                    AppendQuantised (out, sound, 25679.0);
                };
                for (const double lv : levels)
                    for (int phase = 1; phase <= 7; ++phase)
                        vector (lv, phase);
                for (int pair = 0; pair < 2; ++pair)
                {
                    const double middle = 0.5 * (levels[pair] + levels[pair + 1]);
                    for (const double lv : { 0.5 * (levels[pair] + middle), 0.5 * (middle + levels[pair + 1]) })
                        for (int phase : { 4, 5 })
                            vector (lv, phase);
                }
            }
            return out;
        }

        std::vector<int16_t> Body()
        {
            std::vector<int16_t> out;
            for (int row = 0; row < 35; ++row)
                for (const double lv : levels)
                    for (int phase = 1; phase <= 4; ++phase)
                        for (int i = 0; i < 5; ++i)
                        {
                            const double g = 0.025 * (0.6 + 0.4 * lv) * (1.0 + 0.5 * std::cos (0.4 * row + i + phase))
                                             * (phase == 4 ? 0.6 : 1.0);
                            out.push_back ((int16_t) std::lround (g * 32768.0));
                        }
            return out;
        }

        Table Integers (std::string name, std::vector<int16_t> values)
        {
            return { std::move (name), "int16_t", std::move (values), {} };
        }
        Table Floats (std::string name, std::vector<float> values)
        {
            return { std::move (name), "float", {}, std::move (values) };
        }

        // The rows the published tables give whole.
        const std::vector<int16_t> tenorCombFirstSoftRow = { -1462, 1561, 100, 549, -389, -1246, 989, -331, -632,
                                                              -1356, 327, 111, -1170, 986, 786, 540, -189 };
        const std::vector<float> altoGestureFirstRow = { 20.891f, 4.419f, 3.092f, 1.293f, -0.211f,
                                                         12.586f, -19.018f, 14.0f, 1.004f, -0.382f,
                                                         6.877f, 13.192f, 14.0f, 1.089f, -0.385f };
        const std::vector<float> altoTimingFirstRow = { 0.2843f, 0.4892f, 0.8928f, 0.5758f, 0.6874f, 0.7047f,
                                                        0.4197f, 0.7476f, 0.9715f };
        const std::vector<float> sopranoTimingFirstRow = { 0.6432f, 0.7985f, 1.0175f, 0.6288f, 0.8421f, 1.0914f,
                                                           0.386f, 0.6968f, 1.0156f };
    }

    double KernelTarget (int instrument, double f0, int harmonic, double level, int phase)
    {
        constexpr double cutoffs[4] = { 1000.0, 800.0, 1500.0, 2000.0 };
        constexpr double gains[4] = { 0.13, 0.095, 0.13, 0.13 };
        constexpr double brightness[3] = { 1.5, 1.2, 1.0 };
        const double fc = cutoffs[instrument] * (0.7 + 0.65 * level) * brightness[phase];
        const double x = harmonic * f0 / fc;
        return gains[instrument] * level / std::sqrt ((double) harmonic) / std::sqrt (1.0 + x * x * x * x);
    }

    std::vector<Table> Generate()
    {
        std::vector<Table> tables;
        tables.push_back (Integers ("tenorKernels", Kernels (SaxInstrument::tenor)));
        tables.push_back (Integers ("baritoneKernels", Kernels (SaxInstrument::baritone)));
        tables.push_back (Integers ("altoKernels", Kernels (SaxInstrument::alto)));
        tables.push_back (Integers ("sopranoKernels", Kernels (SaxInstrument::soprano)));
        tables.push_back (Integers ("tenorComb", Comb (SaxInstrument::tenor, tenorCombFirstSoftRow)));
        tables.push_back (Integers ("baritoneComb", Comb (SaxInstrument::baritone, {})));
        tables.push_back (Integers ("altoComb", Comb (SaxInstrument::alto, {})));
        tables.push_back (Integers ("sopranoComb", Comb (SaxInstrument::soprano, {})));
        tables.push_back (Floats ("baritoneGestures", Gestures (SaxInstrument::baritone, {})));
        tables.push_back (Floats ("altoGestures", Gestures (SaxInstrument::alto, altoGestureFirstRow)));
        tables.push_back (Floats ("sopranoGestures", Gestures (SaxInstrument::soprano, {})));
        tables.push_back (Floats ("altoTimings", Timings (SaxInstrument::alto, altoTimingFirstRow)));
        tables.push_back (Floats ("sopranoTimings", Timings (SaxInstrument::soprano, sopranoTimingFirstRow)));
        tables.push_back (Integers ("baritoneRadiation", Radiation()));
        tables.push_back (Integers ("baritoneBody", Body()));
        return tables;
    }

    std::string Source (const std::vector<Table>& tables)
    {
        std::string out = "// Written by tools/sax_tables (sax-tables); SaxTables.manifest lists the tables. Do not edit.\n"
                          "#include \"instruments/reeds/SaxTables.h\"\n\nnamespace reeds::saxTables\n{\n";
        char number[32];
        for (const auto& table : tables)
        {
            const size_t count = table.integers.empty() ? table.floats.size() : table.integers.size();
            out += "    const " + table.type + " " + table.name + "[" + std::to_string (count) + "] = {";
            for (size_t i = 0; i < count; ++i)
            {
                if (i % 16 == 0)
                    out += "\n        ";
                if (table.integers.empty())
                {
                    std::snprintf (number, sizeof (number), "%.9g", (double) table.floats[i]);
                    if (std::string (number).find_first_of (".e") == std::string::npos)
                        std::strcat (number, ".0");
                    std::strcat (number, "f,");
                }
                else
                    std::snprintf (number, sizeof (number), "%d,", (int) table.integers[i]);
                out += number;
                if (i % 16 != 15 && i + 1 < count)
                    out += ' ';
            }
            out += " };\n";
        }
        out += "}\n";
        return out;
    }

    std::string Manifest (const std::vector<Table>& tables)
    {
        std::string out;
        for (const auto& table : tables)
        {
            const bool integers = ! table.integers.empty();
            const void* data = integers ? (const void*) table.integers.data() : (const void*) table.floats.data();
            const size_t bytes = integers ? table.integers.size() * 2 : table.floats.size() * 4;
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_Digest (data, bytes, digest, &length, EVP_sha256(), nullptr);
            char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
            for (unsigned int i = 0; i < length; ++i)
                std::snprintf (hex + 2 * i, 3, "%02x", digest[i]);
            out += table.name + " " + table.type + " " + std::to_string (integers ? table.integers.size() : table.floats.size())
                   + " " + std::to_string (bytes) + " sha256 " + hex + "\n";
        }
        return out;
    }
}

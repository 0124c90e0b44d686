// reed-tables OUT: writes the reed instruments' constant tables, as the reed voices read them, into the source file
// OUT (see instruments/reeds/ReedTables.h for the layout).
//
// Head and tail scalars are smooth functions of note and layer through the published rows, which come back exactly.
// Radiation components are synthesised: per note, layer and component, a formant envelope of the instrument sets the
// gain of each harmonic over one period (louder layers, the attack and the hard attack brighter; a clarinet's even
// partials weak below 2 kHz), and an inverse DFT over the period gives the F frames of {mouth, bore} weights,
// quantised with the instrument's scale. Each instrument's weights are set to a calibrated level: the loudest frame
// takes the share of the int16 range that puts a held mezzoforte note (breath 0.5) at the alto saxophone's level,
// measured by playing the voices, so that the soft clip at the output is left for the loudest attacks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Row
    {
        int note, layer;
        float head[7];
    };

    struct Instrument
    {
        const char* name;
        int first, last;
        int components, frames;
        double scale;
        // The share of the int16 range that the loudest frame takes.
        double fill;
        int tail;
        // The formant: centre (Hz), width (octaves), and the bore signal's share.
        double formant, width, bore;
        // A clarinet bore: its even partials are weak below 2 kHz.
        bool odd;
        std::vector<Row> rows;
    };

    const std::vector<Instrument> instruments = {
        { "bassClarinet", 34, 70, 6, 128, 1.0745639956587615e-05, 0.0384, 7, 900.0, 1.3, 0.35, true,
          { { 34, 0, { 0.1076f, 0.1608f, 0.2411f, 0.461f, 17.66f, 6.108f, 7.148f } },
            { 52, 1, { 0.04777f, 0.1828f, 0.2586f, 0.5067f, 0.2124f, 5.717f, 14.37f } } } },
        { "clarinet", 50, 86, 5, 64, 3.43829295631305e-6, 0.151, 7, 1600.0, 1.2, 0.3, true,
          { { 68, 1, { 0.05515f, 0.4523f, 0.6036f, 1.017f, 12.34f, 5.722f, 19.19f } } } },
        { "oboe", 58, 89, 4, 64, 1.3587048825059952e-6, 0.182, 3, 1300.0, 1.0, 0.25, false,
          { { 74, 1, { 0.0353f, 0.4706f, 0.7758f, 0.9982f, 3.151f, 4.175f, 9.514f } } } },
        { "bassoon", 22, 69, 4, 128, 1.553132668592551e-5, 0.0164, 0, 500.0, 1.1, 0.3, false,
          { { 46, 1, { 0.03237f, 0.2447f, 0.4076f, 1.026f, -0.562f, 4.255f, 5.15f } } } },
        { "englishHorn", 52, 79, 4, 64, 1.1118461649646156e-6, 0.223, 0, 1000.0, 1.0, 0.25, false,
          { { 66, 1, { 0.03705f, 0.1916f, 0.4989f, 0.786f, 5.305f, 4.345f, 7.668f } } } },
    };

    const float clarinetTail[7] = { 0.035f, 79.79f, 50.03f, 25.24f, 2.411f, 1.074f, 0.9057f };

    // A head scalar at (note, layer) through the published rows: the rows' values blended by note, and a mild slope
    // with the distance in layers from the rows'; louder layers speak faster and settle sooner.
    float Head (const Instrument& in, int index, int note, int layer)
    {
        const double slopes[7] = { -0.12, -0.08, -0.06, -0.05, -0.2, 0.02, 0.08 };
        const Row& a = in.rows.front();
        const Row& b = in.rows.back();
        if (a.note == b.note)
            return (float) (a.head[index] * (1.0 + slopes[index] * (layer - a.layer)));
        const double w = std::clamp ((double) (note - a.note) / (b.note - a.note), 0.0, 1.0);
        const double rowLayer = a.layer + w * (b.layer - a.layer);
        const double base = w == 0.0 ? a.head[index] : w == 1.0 ? b.head[index] : (1.0 - w) * a.head[index] + w * b.head[index];
        return (float) (base * (1.0 + slopes[index] * (layer - rowLayer)));
    }

    // The components' gains over the harmonics of one period of F frames, as F frames of mouth and bore weights.
    void Component (const Instrument& in, int note, int layer, int component, std::vector<double>& mouth,
                    std::vector<double>& bore)
    {
        const int F = in.frames;
        mouth.assign ((size_t) F, 0.0);
        bore.assign ((size_t) F, 0.0);
        const double f0 = 440.0 * std::exp2 ((note - 69) / 12.0);
        // Brighter with the layer, in the attack (0) and the hard attack (5); the vibrato components are small
        // modulations of the sustain.
        const double bright = (0.8 + 0.25 * layer) * (component == 0 ? 1.35 : component == 1 ? 1.15 : component == 5 ? 1.6 : 1.0);
        const double gain = component == 3 ? 0.12 : component == 4 ? 0.2 : 1.0;
        const double centre = in.formant * bright;
        for (int h = 1; h <= F / 2 - 1; ++h)
        {
            const double f = h * f0;
            if (f > 16000.0)
                break;
            const double octaves = std::log2 (f / centre);
            const double a = gain * (std::exp (-0.5 * octaves * octaves / (in.width * in.width)) + 0.35 / h)
                             * (component >= 3 ? std::sin (0.7 * h) : 1.0)
                             * (in.odd && h % 2 == 0 && f < 2000.0 ? 0.2 : 1.0);
            const double phase = 0.37 * h * h;
            for (int k = 0; k < F; ++k)
            {
                const double theta = 2.0 * M_PI * h * k / F;
                mouth[(size_t) k] += 2.0 / F * a * std::cos (theta - phase);
                bore[(size_t) k] += 2.0 / F * a * in.bore * std::cos (theta - phase + 0.5);
            }
        }
    }

    uint32_t Bits (float f)
    {
        uint32_t u;
        std::memcpy (&u, &f, 4);
        return u;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: reed-tables OUT\n");
        return 2;
    }
    std::string out = "// Written by reed-tables at build time. Do not edit.\n#include \"instruments/reeds/ReedTables.h\"\n\n"
                      "namespace reeds::reedTables\n{\n";
    for (const auto& in : instruments)
    {
        std::vector<uint32_t> words;
        // Each instrument's components share one peak, so that the loudest frame of all takes its fill of the range.
        std::vector<std::vector<double>> mouths, bores;
        double peak = 0.0;
        for (int note = in.first; note <= in.last; ++note)
            for (int layer = 0; layer < 3; ++layer)
                for (int c = 0; c < in.components; ++c)
                {
                    std::vector<double> m, b;
                    Component (in, note, layer, c, m, b);
                    for (size_t k = 0; k < m.size(); ++k)
                        peak = std::max ({ peak, std::abs (m[k]), std::abs (b[k]) });
                    mouths.push_back (m);
                    bores.push_back (b);
                }
        const double toInt = in.fill * 32767.0 / peak;
        size_t index = 0;
        for (int note = in.first; note <= in.last; ++note)
            for (int layer = 0; layer < 3; ++layer)
            {
                for (int s = 0; s < 7; ++s)
                    words.push_back (Bits (Head (in, s, note, layer)));
                for (int c = 0; c < in.components; ++c, ++index)
                    for (int k = 0; k < in.frames; ++k)
                    {
                        const auto m = (int16_t) std::lround (mouths[index][(size_t) k] * toInt);
                        const auto b = (int16_t) std::lround (bores[index][(size_t) k] * toInt);
                        words.push_back ((uint32_t) (uint16_t) m | (uint32_t) (uint16_t) b << 16);
                    }
                if (in.tail == 7)
                    for (int s = 0; s < 7; ++s)
                    {
                        const double slope[7] = { 0.0, 0.0, 0.0, 0.0, -0.1, -0.05, -0.02 };
                        const bool bass = in.first == 34;
                        const double factor = (bass ? 1.0 - 0.004 * (note - 52) : 1.0 + 0.002 * (note - 68))
                                              * (1.0 + slope[s] * (layer - 1));
                        words.push_back (Bits ((float) (clarinetTail[s] * factor)));
                    }
                else if (in.tail == 3)
                    for (int s = 4; s < 7; ++s)
                        words.push_back (Bits ((float) (clarinetTail[s] * (1.0 - 0.05 * (layer - 1)))));
            }
        out += "    const uint32_t " + std::string (in.name) + "[" + std::to_string (words.size()) + "] = {";
        char number[16];
        for (size_t i = 0; i < words.size(); ++i)
        {
            if (i % 12 == 0)
                out += "\n        ";
            std::snprintf (number, sizeof number, "0x%08xu,", words[i]);
            out += number;
        }
        out += " };\n";
    }
    out += "}\n";
    FILE* file = std::fopen (argv[1], "wb");
    if (file == nullptr)
        return 1;
    std::fwrite (out.data(), 1, out.size(), file);
    return std::fclose (file) == 0 ? 0 : 1;
}

// nam-example FILE: writes the demo patch's neural amp model, a small WaveNet (two arrays of eight dilated layers, 8
// then 4 channels) at 48 kHz whose weights come from a fixed seed, scaled per layer so that its tanh layers drive
// into saturation like an overdriven amp while the head keeps the output below full scale. The same file on every
// build and machine: the weights are exact binary fractions and are written with enough digits to read back exactly.
#include "tests/nam/NamTestModels.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

namespace
{
    // splitmix64: the same sequence everywhere, unlike the standard library's distributions.
    class Seeded
    {
    public:
        explicit Seeded (uint64_t seed) : state (seed) {}

        // Uniform in [-scale, scale), a multiple of scale / 2^23.
        float Next (float scale)
        {
            uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            const auto step = static_cast<int32_t> (z >> 40) - (1 << 23);
            return scale * static_cast<float> (step) / static_cast<float> (1 << 23);
        }

    private:
        uint64_t state;
    };

    void Append (std::vector<float>& weights, Seeded& random, size_t count, float scale)
    {
        for (size_t i = 0; i < count; ++i)
            weights.push_back (random.Next (scale));
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: nam-example FILE.nam" << std::endl;
        return 2;
    }

    const std::vector<int> dilations { 1, 2, 4, 8, 16, 32, 64, 128 };
    const std::vector<NamTestModels::WaveNetArray> arrays { { 1, 4, 8, 3, dilations, false, false },
                                                            { 8, 1, 4, 3, dilations, false, true } };
    // Weights in the file's order: per array the input 1×1, per layer the dilated convolution and its biases, the
    // audio mix-in and the residual 1×1 with its biases, then the head 1×1 (and bias); last the head scale.
    Seeded random (20260611);
    std::vector<float> weights;
    for (size_t a = 0; a < arrays.size(); ++a)
    {
        const auto& array = arrays[a];
        const auto c = static_cast<size_t> (array.channels);
        const auto k = static_cast<size_t> (array.kernelSize);
        Append (weights, random, c * static_cast<size_t> (array.inputSize), a == 0 ? 4.0f : 0.5f);
        for (size_t layer = 0; layer < array.dilations.size(); ++layer)
        {
            Append (weights, random, c * c * k, 2.0f / std::sqrt (static_cast<float> (c * k)));
            Append (weights, random, c, 0.03125f);
            Append (weights, random, c, a == 0 ? 2.0f : 0.25f);
            Append (weights, random, c * c, 1.0f / std::sqrt (static_cast<float> (c)));
            Append (weights, random, c, 0.015625f);
        }
        const auto head = static_cast<size_t> (array.headSize);
        Append (weights, random, head * c, 1.0f / std::sqrt (static_cast<float> (c * array.dilations.size())));
        if (array.headBias)
            weights.insert (weights.end(), head, 0.0f);
    }
    weights.push_back (0.25f);
    if (weights.size() != NamTestModels::WaveNetWeightCount (arrays))
    {
        std::cerr << "nam-example: the weights do not fit the network" << std::endl;
        return 1;
    }

    const NamTestModels::ModelText model ("WaveNet", NamTestModels::WaveNetConfig (arrays), weights, 48000.0);
    std::ofstream out (argv[1], std::ios::binary);
    out << NamTestModels::ToJson (model) << "\n";
    out.close();
    if (! out)
    {
        std::cerr << "nam-example: cannot write " << argv[1] << std::endl;
        return 1;
    }
    return 0;
}

// Writes the learned admission examples of a range of corpus seeds as little-endian float32 rows: the 64 features,
// then 1 or 0 for a new note and 1 or 0 for a partial of a sounding note.

#include "tools/network_trainer/AdmissionCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

// Exits with 2 on bad usage, 1 when the output or a performance fails and 0 otherwise. Rows are
// written as they are made, so a failure part way leaves those of earlier seeds in the file.
int main (int argc, char** argv)
{
    if (argc != 5 || (std::strcmp (argv[3], "plucked") != 0 && std::strcmp (argv[3], "sampled") != 0))
    {
        std::cerr << "usage: admission-features FIRST_SEED COUNT plucked|sampled OUT_FILE\n";
        return 2;
    }
    const auto first = static_cast<uint32_t> (std::strtoul (argv[1], nullptr, 10));
    const auto count = static_cast<uint32_t> (std::strtoul (argv[2], nullptr, 10));
    // The check above admits just two words, so anything but sampled means plucked here.
    const bool sampled = std::strcmp (argv[3], "sampled") == 0;
    std::ofstream out (argv[4], std::ios::binary);
    if (! out)
    {
        std::cerr << "admission-features: cannot write " << argv[4] << "\n";
        return 1;
    }
    size_t rows = 0;
    for (uint32_t seed = first; seed < first + count; ++seed)
    {
        std::string error;
        const auto performance = sampled ? AdmissionCorpus::Sampled (seed, error) : AdmissionCorpus::Plucked (seed);
        // Empty audio is the sign of a failed render; the name is set even then, for the message.
        if (performance.mono.empty())
        {
            std::cerr << "admission-features: " << performance.name << ": " << error << "\n";
            return 1;
        }
        for (const auto& sample : AdmissionCorpus::Record (performance))
        {
            float row[66];
            // The features fill row[0] to row[63], so their count must stay 64 for the labels to
            // land behind them.
            std::copy (sample.features.begin(), sample.features.end(), row);
            row[64] = sample.newNote ? 1.0f : 0.0f;
            row[65] = sample.partial ? 1.0f : 0.0f;
            out.write (reinterpret_cast<const char*> (row), sizeof (row));
            ++rows;
        }
    }
    std::cout << rows << " rows\n";
    return out ? 0 : 1;
}

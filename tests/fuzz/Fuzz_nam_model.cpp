/*
 * Loads the input as model text, then runs a constant signal through the model directly and again
 * inside ResamplingNAM.
 */
#include "dsp/nam/ModelFile.h"
#include "dsp/nam/ResamplingNAM.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// A model that loads must also run, at its own rate and through the rate adapter.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::unique_ptr<nam::DSP> model;
    try
    {
        model = nam::LoadModelText (std::string_view (reinterpret_cast<const char*> (data), size), "fuzz.nam");
    }
    catch (const nam::ModelFileError&)
    {
        // A ModelFileError is an ordinary refusal; any other exception ends the run.
        return 0;
    }
    if (model == nullptr)
        __builtin_trap();

    std::vector<float> input (300, 0.25f), output (300);
    float* in[1] = { input.data() };
    float* out[1] = { output.data() };
    model->process (in, out, 300);

    // The move gives the model away, so its direct run comes first.
    ResamplingNAM adapted (std::move (model), 44100.0);
    adapted.Reset (44100.0, 64);
    adapted.process (in, out, 64);
    return 0;
}

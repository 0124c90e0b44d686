#pragma once

#include "dsp/nam/DSP.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nam
{
    // Every refusal of a model file, with a text that names the file and what is wrong with it.
    class ModelFileError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Patches carry models of up to this size, and no model file needs more.
    constexpr size_t maxModelFileBytes = 10'000'000;
    // What one runner of a model may take for its weights and buffers, at the model's rate, for host blocks of up
    // to 2048 frames at 44.1 kHz and above; a model that would take more is refused before any of it is made.
    constexpr size_t maxRunnerBytes = size_t { 64 } << 20;

    // Reads, checks and builds the model of a ".nam" file, reset for blocks of up to 2048 frames. Files come from
    // anywhere: every field is checked, and anything the runtime cannot run exactly as written is refused.
    std::unique_ptr<DSP> LoadModelFile (const std::filesystem::path& path);

    // The same for the bytes of a file; the path only names the file in the messages.
    std::unique_ptr<DSP> LoadModelText (std::string_view bytes, const std::string& path);
}

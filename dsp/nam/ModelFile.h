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
    // Every refusal of a model file, with a text that names the file and what is wrong with it: the heading ("Invalid
    // .nam file", ...), the path in brackets, a colon and the rule the file breaks.
    class ModelFileError : public std::runtime_error
    {
    public:
        ModelFileError (const std::string& heading, const std::string& path, const std::string& rule);

        // The rule alone, without a closing full stop.
        const std::string& Rule() const { return rule; }

    private:
        std::string rule;
    };

    // Patches carry models of up to this size, and no model file needs more.
    constexpr size_t maxModelFileBytes = 10'000'000;
    // What one runner of a model may take for its weights and buffers, at the model's rate, for host blocks of up
    // to 2048 frames at 44.1 kHz and above; a model that would take more is refused before any of it is made.
    constexpr size_t maxRunnerBytes = size_t { 64 } << 20;

    // The work a second a model may take (in multiply-adds, DSP.h), at the rate it runs at: the rate its file states,
    // 48 kHz when it states none, whatever the host's rate, since the adapter runs it there. Every shape bench/nam's
    // ModelCost measures takes 0.07 to 0.27 ns a multiply-add of its work here, so a model at the bound holds one core
    // for about 0.3 s (0.55 s at most) of each second of audio, and both channels of a stereo block fit in one core;
    // the trainer's standard WaveNet at 48 kHz takes less than half of it.
    constexpr double maxWorkPerSecond = 2e9;

    // Reads, checks and builds the model of a ".nam" file, reset for blocks of up to 2048 frames. Files come from
    // anywhere: every field is checked, and anything the runtime cannot run exactly as written is refused.
    std::unique_ptr<DSP> LoadModelFile (const std::filesystem::path& path);

    // The same for the bytes of a file; the path only names the file in the messages.
    std::unique_ptr<DSP> LoadModelText (std::string_view bytes, const std::string& path);
}

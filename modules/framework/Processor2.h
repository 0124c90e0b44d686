#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AudioBlock;
struct StereoBuffer;
namespace juce { class AudioPlayHead; }

// One choice of a parameter's list: its label and its normalised value.
struct ParameterChoice
{
    std::string label;
    double value = 0.0;
};

// The root of the rack's processors and of the engine's actors: name, programs, parameters and the per-block entry.
class Processor2
{
public:
    // The host's MIDI control changes of a block, as (controller, value) pairs in buffer order.
    using ControlChanges = std::vector<std::pair<int, int>>;

    Processor2() = default;
    virtual ~Processor2() = default;

    Processor2 (const Processor2&) = delete;
    Processor2& operator= (const Processor2&) = delete;

    virtual std::string GetName() = 0;
    virtual std::string GetDisplayName() { return GetName(); }
    virtual std::string GetManufacturer() { return {}; }
    virtual int GetNumPrograms() = 0;
    virtual std::string GetProgramName (int program) = 0;
    virtual std::string GetCurrentProgramName() { return "Default"; }
    virtual void SetCurrentProgram (int program) = 0;
    virtual void GetProgramNames (std::vector<std::string>& names);
    // A status text.
    virtual std::string LoadResource (const std::string& path);
    virtual int GetNumParameters() = 0;
    // Parameter indices in rows and columns: -1 separates rows, -2 starts the next column.
    virtual void GetParameterLayout (int columns, std::vector<int>& layout);
    virtual std::string GetParameterName (int parameter) = 0;
    virtual double GetParameter (int parameter) = 0;
    virtual void SetParameter (int parameter, double value) = 0;
    // "Unnamed" stands in for an empty name.
    virtual void GetParameterNames (std::vector<std::string>& names);
    virtual double GetParameterChecksum();
    virtual void GetParameterRange (int parameter, double& minimum, double& maximum, double& step, bool& flag);
    virtual std::string GetParameterText (int parameter);
    virtual std::string GetParameterLabel (int) { return {}; }
    virtual bool GetParameterChoices (int, std::vector<ParameterChoice>&) { return false; }
    virtual void Prepare (int) {}
    virtual void Suspend() {}
    // One 128-frame block on the audio thread; the three audio-file values are -1 when no file plays.
    virtual int32_t Process (AudioBlock& input, StereoBuffer& output, int32_t program, const ControlChanges& controllers,
                             juce::AudioPlayHead* playHead, float songPosition, int32_t blockIndex, int32_t sampleRate,
                             int64_t audioFilePosition, int64_t audioFileLength, int32_t audioFileRegion);
};

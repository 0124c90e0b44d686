#pragma once

#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/midi/FrameToMidi.h"
#include "modules/synths/ported/PendingProgram.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

// The module side of a ported synth engine: knobs that mirror the parameters of the engine's current program, a
// reel of its programs, and the state text ("program : <name>" and one line per knob) and binary program record.
//
// Engine provides Program (values[] and programName[]), parameterCount, programCount, nameSize,
// unknownProgramName, ParameterKey (i), the bank programs, currentProgram and Update().
//
// The user interface keeps its own view of the bank and hands every program change (a reel choice, a loaded state)
// to the audio thread, which takes it at the start of a block; a knob that still reads as in the block before the
// change is not stored into the newly chosen program until the published knobs move.
template <typename Engine>
class PortedSynthModule : public SkelmorModule
{
public:
    using Program = typename Engine::Program;
    static constexpr int32_t parameterCount = Engine::parameterCount;
    static constexpr int32_t programCount = Engine::programCount;
    // A program index and one program record.
    static constexpr int32_t binaryStateSize = (int32_t) (sizeof (int32_t) + sizeof (Program));

    explicit PortedSynthModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
    {
        midi.ensureSize (midiCapacity);
        bank = engine.programs;
    }

    // Index 0..parameterCount − 1: the value becomes that parameter of the current program.
    ModulationSource* SetParameterValue (int32_t index, float value) override
    {
        if (index < 0 || index >= parameterCount)
            return nullptr;
        bank[(size_t) program].values[index] = value;
        PostProgram (false);
        return nullptr;
    }

    bool SaveSettings (ByteBuffer& writer) override
    {
        const std::string name = program >= 0 && program < programCount ? ProgramName (program) : "Default";
        AppendRawText (writer, "program : ");
        AppendText (writer, QuoteStateText (name).c_str());
        AppendText (writer, "\n");
        for (int32_t i = 0; i < parameterCount; ++i)
        {
            AppendFloatLine (writer, (std::string (Engine::ParameterKey (i)) + " : ").c_str(),
                             sources != nullptr ? SavedKnobValue (*this, i) : bank[(size_t) program].values[i]);
            MarkPlainModuleParameterSaved (*this, i);
        }
        return true;
    }

    // The program by its exact name (the knobs keep their values), then every knob whose key matches in any case.
    bool LoadState (const LoadData& data) override
    {
        const TextTreeNode* node = data.state;
        if (node == nullptr)
            return false;

        const std::string name = ReadStringSetting (node, "program", true);
        for (int32_t i = 0; i < programCount; ++i)
            if (! name.empty() && name == ProgramName (i))
            {
                MakeCurrent (i);
                PostProgram (true);
                break;
            }

        for (int32_t c = 0; c < node->childCount; ++c)
        {
            const TextTreeNode* child = node->children[c];
            if (child == nullptr || child->name == "program")
                continue;
            std::string key = child->name;
            std::transform (key.begin(), key.end(), key.begin(), [] (unsigned char ch) { return (char) std::tolower (ch); });
            for (int32_t i = 0; i < parameterCount; ++i)
                if (key == Engine::ParameterKey (i))
                {
                    if (sources != nullptr && sources[i].kind != ModulationSource::Cable)
                        ReadPlainModuleValue (*this, *child, i);
                    break;
                }
        }
        return true;
    }

    // Exactly binaryStateSize bytes, little-endian: a program index inside the bank and one program record.
    bool LoadBinaryState (const void* data, int32_t size) override
    {
        if (data == nullptr || size != binaryStateSize)
            return false;
        int32_t index = 0;
        Program record;
        std::memcpy (&index, data, sizeof (index));
        std::memcpy (&record, static_cast<const uint8_t*> (data) + sizeof (index), sizeof (record));
        // The index and the record come from outside: an index past the bank would write beyond it, a name without
        // its NUL would be read past its end, and a value far outside 0..1 drives the engines' laws out of range.
        if (index < 0 || index >= programCount)
            return false;
        record.programName[Engine::nameSize - 1] = 0;
        for (float& value : record.values)
            value = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;

        MakeCurrent (index);
        bank[(size_t) index] = record;
        PostProgram (true);
        SetKnobsFromProgram();
        return true;
    }

    // User-interface side.
    int32_t CurrentProgram() const { return program; }
    std::string ProgramName (int32_t index) const
    {
        if (index < 0 || index >= programCount)
            return Engine::unknownProgramName;
        const char* name = bank[(size_t) index].programName;
        return std::string (name, strnlen (name, Engine::nameSize));
    }
    // A choice of the program reel: inside the bank that program becomes current; the knobs then take its values.
    void ChooseProgram (int32_t index)
    {
        if (index >= 0 && index < programCount)
        {
            MakeCurrent (index);
            PostProgram (true);
        }
        else
            SyncCurrentProgram();
        SetKnobsFromProgram();
    }
    // The knobs' values into the current program (after a load).
    void StoreKnobsInProgram()
    {
        knobsBound = true;
        SyncCurrentProgram();
        PostProgram (false);
    }
    // The knobs from the current program (a fresh module).
    void SetKnobsFromProgram()
    {
        knobsBound = true;
        for (int32_t i = 0; i < parameterCount; ++i)
            SetKnob (i, bank[(size_t) program].values[i]);
    }

    // Audio side; read it only while no block runs.
    const Engine& GetEngine() const { return engine; }

    class ProgramSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit ProgramSelector (PortedSynthModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return programCount; }
        std::string ItemText (int32_t item) override { return module.ProgramName (item); }
        void DoAction (int32_t item) override
        {
            module.ChooseProgram (item);
            valid.exchange (false);
        }
        int32_t Current() override { return module.CurrentProgram(); }

    private:
        PortedSynthModule& module;
    };

    ProgramSelector programSelector { *this };

protected:
    // Enough for a frame's worth of notes, bends, pressures and releases on every block.
    static constexpr int midiCapacity = 4096;

    // The knob's user-interface value at the song position.
    float KnobValue (int32_t index) const
    {
        return sources != nullptr ? EvaluateModulationSource (&sources[index], api->GetSongPosition())
                                  : bank[(size_t) program].values[index];
    }

    // Clamped to 0..1; a cabled knob keeps its cable.
    void SetKnob (int32_t index, float value)
    {
        if (sources != nullptr && sources[index].kind != ModulationSource::Cable)
            StoreModulationValue (sources[index], value);
    }

    // Audio thread (or before the first block): takes a posted program change.
    void TakeProgramChange()
    {
        bool chosen = false;
        if (! pendingProgram.TakeInto (engine.currentProgram, engine.programs, &chosen))
            return;
        // Knobs that still read as in the last block have not yet been published with the new program's values.
        if (chosen)
            for (size_t i = 0; i < knobHeld.size(); ++i)
            {
                knobHeld[i] = true;
                heldValue[i] = lastKnob[i];
            }
        engine.Update();
    }

    // Audio thread, at the start of a block: a posted program change, then the knobs' audio-side values into the
    // current program, then the engine's derived values.
    void TakeKnobs()
    {
        TakeProgramChange();
        const float songPosition = api->GetSongPosition();
        float* values = engine.programs[(size_t) engine.currentProgram].values;
        for (int32_t i = 0; audioSources != nullptr && i < parameterCount; ++i)
        {
            const float v = EvaluateModulationSource (&audioSources[i], songPosition);
            lastKnob[(size_t) i] = v;
            if (knobHeld[(size_t) i] && v == heldValue[(size_t) i])
                continue;
            knobHeld[(size_t) i] = false;
            values[i] = v;
        }
        engine.Update();
    }

    Engine engine;
    ActiveMidiNotes activeNotes;
    SkelmorFrame previousFrame;
    juce::MidiBuffer midi;

private:
    // Keeps the knobs' edits in the bank entry they belong to before another program becomes current.
    void SyncCurrentProgram()
    {
        if (! knobsBound)
            return;
        for (int32_t i = 0; i < parameterCount; ++i)
            bank[(size_t) program].values[i] = KnobValue (i);
    }

    void MakeCurrent (int32_t index)
    {
        SyncCurrentProgram();
        program = index;
    }

    // Hands the current program's record to the audio thread; chosen marks a change of program.
    void PostProgram (bool chosen)
    {
        pendingProgram.Post (program, bank[(size_t) program], chosen);
    }

    // The user interface's bank and current program.
    std::array<Program, programCount> bank;
    int32_t program = 0;
    // Until a processor has tied the knobs to a program (after loading its state), they belong to none: a program
    // chosen while loading must not take them into the program that was current before.
    bool knobsBound = false;

    PendingProgram<Program> pendingProgram;

    // The knobs as the last block read them (none before the first), and those held back after a program change.
    std::array<float, parameterCount> lastKnob = NoKnobs();
    std::array<bool, parameterCount> knobHeld {};
    std::array<float, parameterCount> heldValue {};

    static std::array<float, parameterCount> NoKnobs()
    {
        std::array<float, parameterCount> values;
        values.fill (std::numeric_limits<float>::quiet_NaN());
        return values;
    }
};

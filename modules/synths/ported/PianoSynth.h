#pragma once

#include "modules/synths/ported/PendingProgram.h"
#include "modules/synths/ported/PianoEngine.h"
#include "modules/synths/ported/SemitoneMidi.h"
#include "modules/synths/ported/Synth.h"

#include <array>

struct LoadData;

// "MDA Piano": plays the slot's tracked notes on the sample piano, a new note whenever a voice's pitch reaches
// another semitone, and replaces the slot's audio with it. Its 12 parameters and 8 programs are the processor's own.
//
// Parameter, program and state changes land in the processor's own view of the bank and reach the engine at the
// start of the next block, so a block never sees half a change.
class PianoSynth final : public Synth
{
public:
    static constexpr int32_t stateSize = 76;

    explicit PianoSynth (const LoadData& state);

    int GetNumPrograms() override { return PianoEngine::programCount; }
    // "Default" outside 0..7.
    std::string GetProgramName (int program) override;
    std::string GetCurrentProgramName() override { return GetProgramName (program); }
    // Indexes outside 0..7 are refused.
    void SetCurrentProgram (int program) override;
    int GetNumParameters() override { return PianoEngine::parameterCount; }
    void GetParameterLayout (int columns, std::vector<int>& layout) override;
    std::string GetParameterName (int parameter) override { return PianoEngine::ParameterName (parameter); }
    double GetParameter (int parameter) override;
    void SetParameter (int parameter, double value) override;
    std::string GetParameterText (int parameter) override;
    // "program : " with the quoted program name, then one line per parameter, keyed by its name.
    bool SaveState (ByteBuffer& writer, FileTree* archive, bool embedResources) override;
    // The program named exactly, then the parameters whose names match without regard to case.
    bool LoadState (const LoadData& state) override;
    // Exactly 76 bytes: a program index in 0..7, then its 12 values and its name; anything else is ignored.
    void SetState (const void* data, int size) override;
    void GetState (juce::MemoryBlock& block) override;
    SkelmorFrame* ProcessBlock (AudioBlock& audio, SkelmorFrame* frame, bool* extra) override;

    // Audio side; read it only while no block runs.
    const PianoEngine& GetEngine() const { return engine; }

protected:
    void PrepareForBlocks (int sampleRate, int blockSize) override;

private:
    // Hands the current program's record to the audio thread.
    void PostProgram();
    // Audio thread (or before the first block): takes a posted change.
    void TakeProgramChange();

    PianoEngine engine;
    SemitoneMidi notes;

    std::array<PianoEngine::Program, PianoEngine::programCount> bank;
    int32_t program = 0;
    PendingProgram<PianoEngine::Program> pendingProgram;
};

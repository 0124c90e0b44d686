/*
 * Works on two copies of the program bank: one that the setters, getters and state code use, and
 * the engine's own, which is heard. An edit changes the first copy and then posts the whole
 * current record. The engine picks that up at the end of construction, on preparation or at the
 * start of a block, and recomputes its derived values. Both state formats hold only the current
 * program, so edits to the other seven are not saved.
 */
#include "modules/synths/ported/PianoSynth.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/IgnoreCase.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // NaN has to be caught before the clamp, which would let it through. Infinity also gives 0,
    // not 1, while a finite 1.7 gives 1.
    float PianoValue (double value)
    {
        return std::isfinite (value) ? (float) std::clamp (value, 0.0, 1.0) : 0.0f;
    }
}

PianoSynth::PianoSynth (const LoadData& state) : Synth ("MDA Piano", "Piano")
{
    // Comes before any loading, because a text state overwrites only the parameters it names and
    // the rest keep the engine's initial values.
    bank = engine.programs;
    if (state.state != nullptr)
        LoadState (state);
    // Read after the text, so where both are present the binary record replaces the current
    // program's values and name.
    if (state.binaryBegin != nullptr && state.binaryEnd > state.binaryBegin)
        SetState (state.binaryBegin, (int) (state.binaryEnd - state.binaryBegin));
    TakeProgramChange();
}

std::string PianoSynth::GetProgramName (int index)
{
    if (index < 0 || index >= PianoEngine::programCount)
        return "Default";
    const auto& name = bank[(size_t) index].programName;
    // The length is bounded by the field, so a name filling all 24 bytes without a NUL is still
    // read correctly.
    return std::string (name, strnlen (name, PianoEngine::nameSize));
}

void PianoSynth::PostProgram()
{
    pendingProgram.Post (program, bank[(size_t) program]);
}

void PianoSynth::TakeProgramChange()
{
    if (pendingProgram.TakeInto (engine.currentProgram, engine.programs))
        engine.UpdateParameters();
}

void PianoSynth::SetCurrentProgram (int index)
{
    if (index < 0 || index >= PianoEngine::programCount)
        return;
    program = index;
    PostProgram();
}

void PianoSynth::GetParameterLayout (int columns, std::vector<int>& layout)
{
    if (columns == 3)
        layout.insert (layout.end(), { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 });
    else if (columns == 2)
        layout.insert (layout.end(), { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 });
    else
        Synth::GetParameterLayout (columns, layout);
}

double PianoSynth::GetParameter (int parameter)
{
    if (parameter < 0 || parameter >= PianoEngine::parameterCount)
        return 0.0;
    return bank[(size_t) program].values[parameter];
}

void PianoSynth::SetParameter (int parameter, double value)
{
    if (parameter < 0 || parameter >= PianoEngine::parameterCount)
        return;
    bank[(size_t) program].values[parameter] = PianoValue (value);
    PostProgram();
}

std::string PianoSynth::GetParameterText (int parameter)
{
    return PianoEngine::ParameterText (parameter, (float) GetParameter (parameter)) + " "
         + PianoEngine::ParameterUnit (parameter);
}

void PianoSynth::SetState (const void* data, int size)
{
    // 76 is the 4-byte index plus the 72-byte record. Everything is checked in locals first, so a
    // refused block leaves the bank and the current program untouched.
    if (data == nullptr || size != stateSize)
        return;
    int32_t index = 0;
    PianoEngine::Program record;
    std::memcpy (&index, data, sizeof (index));
    std::memcpy (&record, static_cast<const uint8_t*> (data) + sizeof (index), sizeof (record));
    // From outside: an index past the bank would write beyond it, a name without its NUL would be read past its end.
    if (index < 0 || index >= PianoEngine::programCount)
        return;
    record.programName[PianoEngine::nameSize - 1] = 0;
    for (float& value : record.values)
        value = PianoValue (value);
    program = index;
    bank[(size_t) index] = record;
    PostProgram();
}

bool PianoSynth::SaveState (ByteBuffer& writer, FileTree*, bool)
{
    AppendRawText (writer, "program : ");
    AppendText (writer, QuoteStateText (GetProgramName (program)).c_str());
    AppendText (writer, "\n");
    for (int32_t i = 0; i < PianoEngine::parameterCount; ++i)
        AppendFloatLine (writer, (std::string (PianoEngine::ParameterName (i)) + " : ").c_str(),
                         bank[(size_t) program].values[i]);
    return true;
}

bool PianoSynth::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr)
        return false;
    // An empty or unknown name keeps the current program, and the values below then go into that
    // one.
    const std::string name = ReadStringSetting (node, "program", true);
    for (int32_t i = 0; i < PianoEngine::programCount; ++i)
        if (! name.empty() && name == GetProgramName (i))
        {
            // Set before the parameter loop, which writes into whichever program is current. Of
            // two programs with the same name, the first is taken.
            program = i;
            break;
        }
    for (int32_t c = 0; c < node->childCount; ++c)
    {
        const TextTreeNode* child = node->children[c];
        if (child == nullptr || child->childCount == 0 || child->children[0] == nullptr)
            continue;
        for (int32_t i = 0; i < PianoEngine::parameterCount; ++i)
            if (EqualsIgnoreCase (child->name, PianoEngine::ParameterName (i)))
                bank[(size_t) program].values[i] = SavedNumberInRange (*child, 0.0f, 1.0f, bank[(size_t) program].values[i]);
    }
    // Posted once after all the lines, so the engine receives the loaded values together.
    PostProgram();
    return true;
}

void PianoSynth::GetState (juce::MemoryBlock& block)
{
    // The same order and sizes as SetState reads: index first, then the record.
    block.append (&program, sizeof (program));
    block.append (&bank[(size_t) program], sizeof (PianoEngine::Program));
}

void PianoSynth::PrepareForBlocks (int sampleRate, int blockSize)
{
    Synth::PrepareForBlocks (sampleRate, blockSize);
    TakeProgramChange();
    engine.SetSampleRate (sampleRate);
}

SkelmorFrame* PianoSynth::ProcessBlock (AudioBlock& audio, SkelmorFrame* frame, bool*)
{
    // Taken before the notes, so a note starting in this block already uses the new program.
    TakeProgramChange();

    const juce::MidiBuffer& midi = notes.Convert (frame);
    auto* stereo = audio.GetStereo();
    // Clears the full buffers because Render writes only the block's count of samples; the
    // remainder stays silent.
    std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
    std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
    // All messages are applied before rendering, so every note of the block starts at its first
    // sample.
    engine.ApplyMessages (midi);
    engine.Render (stereo->left, stereo->right, std::clamp (audio.count, 0, AudioBlock::maxSamples));
    return nullptr;
}

#pragma once

#include "rack_api/ModuleAPI.h"
#include "rack_api/ModulationSource.h"

#include <bitset>
#include <cstdint>
#include <string>

class AudioBlock;
class RenderLoop;
class Texture;
struct KeyState;
struct MouseState;
struct SkelmorFrame;
struct Sprite;

// The root of every module and script object of the rack: its host services, knob parameters, note and audio
// processing, and the drawing hooks. The host processor is the caller of nearly every slot.
class VeskModule
{
public:
    explicit VeskModule (ModuleAPI& moduleApi);
    virtual ~VeskModule();

    VeskModule (const VeskModule&) = delete;
    VeskModule& operator= (const VeskModule&) = delete;

    virtual float GetParameterValue (int32_t index, bool audioSide);
    virtual ModulationSource* SetParameterValue (int32_t index, float value);
    virtual bool IsNoteEffect() const { return false; }
    virtual bool UsesStrings() const { return false; }
    virtual bool IsBeforeInstrument() const { return false; }
    virtual void Prepare (bool flag, int32_t sampleRate, int32_t blockSize);
    // After each block with the block's output frame, only while the host processor's module mutex was free.
    virtual void ObserveFrame (SkelmorFrame* output);
    virtual SkelmorFrame* ProcessNotes (SkelmorFrame* in) { return in; }
    // extra may be null.
    virtual SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra);
    virtual void DrawHeader (const std::string& title);
    virtual void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& renderLoop);
    // Whether parameter index's source differs from the copy last drawn.
    virtual bool ParameterChanged (int32_t index);
    virtual void DrawParameterKnob (int32_t index, Texture* texture, bool highlight, const char* label, bool second);
    virtual void DrawParameter (int32_t index, Texture* texture, bool highlight);

    static constexpr int32_t parameterCount = 100;
    // Parameters 0..19 are the knobs a face shows and a patch keeps.
    static constexpr int32_t knobCount = 20;

    ModuleAPI* api;
    // The host's sources that the audio thread reads.
    ModulationSource* audioSources;
    // The host's sources that the user interface edits.
    ModulationSource* sources;
    // The sources as last drawn; the host processor refreshes an entry whenever it redraws that knob.
    ModulationSource cachedSources[parameterCount];
    // The render loop of the frame being drawn; set by the host processor before every draw call.
    RenderLoop* renderLoop = nullptr;
    // The knobs the module's own state text has written in the save under way; the host processor clears it first
    // and saves the others itself.
    std::bitset<knobCount> knobsSavedByModule;
};

// Exported from the plug-in for user-compiled script objects: deletes p through its virtual destructor.
extern "C" __attribute__ ((visibility ("default"))) void DestroyGuitarScript (VeskModule* p);

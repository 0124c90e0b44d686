/*
 * Stands in for the host's services in tracker module tests and keeps what a module does with them
 * in public fields. A test sets sources, tuning or pluginCount directly, runs the module, then
 * reads status, resets, states or the drawn knobs back. Textures made here are KnobTexture
 * objects, so a face's knobs and shapes can be compared as plain data.
 */
#pragma once

#include "rack_api/ModulationSource.h"
#include "modules/framework/VeskModule.h"
#include "tests/framework/FrameworkFakes.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// A texture that also records the parameter knobs drawn into it.
class KnobTexture : public RecordingTexture
{
public:
    void DrawParameterKnob (bool, const Style*, const char* label, const char* valueText, int steps, float value) override
    {
        // Null strings are stored as empty ones, since building a std::string from null is
        // undefined.
        knobs.push_back ({ label != nullptr ? label : "", valueText != nullptr ? valueText : "", steps, value });
    }
    void DrawBuiltInShape (int shape, float x, float y, float w, float h, float, float, float grey) override
    {
        // A row holds the shape number, x, y, w, h and grey; the three floats before grey are
        // dropped.
        shapes.push_back ({ (double) shape, x, y, w, h, grey });
    }

    struct Knob
    {
        std::string label;
        std::string valueText;
        int steps;
        float value;
    };
    std::vector<Knob> knobs;
    std::vector<std::vector<double>> shapes;
};

// The services a tracker module reads: one set of knob sources (the host keeps the audio side in step with it), the
// interface preferences, parameter states and the status line.
class TavrelTestAPI : public FakeModuleAPI
{
public:
    TavrelTestAPI();

    float GetParameterValue (int host, int parameter, bool audioSide) override;
    // Both getters return the same array, so a value stored once is seen through either.
    ModulationSource* GetParameterSources (int) override { return sources; }
    ModulationSource* GetAlternateParameterSources (int) override { return sources; }
    Texture* CreateTexture (int kind) override;
    void ResetParameter (int host, int parameter) override;
    // Reading a state never set adds it to the map as 0.
    int32_t GetParameterState (int host, int parameter) override { return states[{ host, parameter }]; }
    void SetParameterState (int host, int parameter, int value) override { states[{ host, parameter }] = value; }
    void SetStatusText (const std::string& text, bool flag) override { status.push_back ({ text, flag }); }

    void SetInstrument (int32_t value) override { instrument = value; }
    int32_t GetInstrument() override { return instrument; }
    void SetInputGain (float dB) override { inputGain = dB; }
    float GetInputGain() override { return inputGain; }
    void SetInputGate (float value) override { inputGate = value; }
    float GetInputGate() override { return inputGate; }
    void SetStringTuning (int string, int note) override { tuning[string] = note; }
    int32_t GetStringTuning (int string) override;
    bool GetPluginScanStatus (std::string& text, int32_t& count) override
    {
        text.clear();
        count = pluginCount;
        return false;
    }

    // The downcast relies on CreateTexture having made the texture.
    KnobTexture* Knobs (size_t index) const { return static_cast<KnobTexture*> (TextureAt (index)); }

    ModulationSource sources[VeskModule::parameterCount];
    std::map<std::pair<int, int>, int> states;
    std::vector<std::pair<std::string, bool>> status;
    std::vector<int> resets;
    int instrument = 0;
    float inputGain = 0.0f;
    float inputGate = 0.3f;
    // Only string 0 starts tuned; a string missing here reads as 23 through GetStringTuning.
    std::map<int, int> tuning { { 0, 40 } };
    int32_t pluginCount = 0;
};

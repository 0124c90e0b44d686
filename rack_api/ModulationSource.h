#pragma once

#include "rack_api/SkelmorFrame.h"

#include <cstdint>
#include <vector>

// Where a knob's value comes from: a constant, an oscillator on the song position, a note property, an envelope from
// the note's start, a MIDI controller, or, through a cable, another knob's source. A plain value record: its pointers
// refer into the source set that holds it or into tables owned by the module that made it.
struct ModulationSource
{
    enum Kind : int32_t
    {
        Scalar = 0,
        Strike = 1,
        Pressure = 2,
        Brightness = 3,
        NoteCentre = 4,
        Pitch = 5,
        Staccato = 10,
        ADSR = 20,
        Wobble = 21,
        Mux = 22,
        ExpEnvelope = 25,
        AttackEnvelope = 26,
        FloorKnob = 27,
        Sine = 28,
        Sawtooth = 29,
        Square = 30,
        Invert = 31,
        TrailX = 100,
        TrailY = 101,
        Controller = 110,
        Cable = 111,
        NoteFrame = 112,
        Unset = 255
    };

    static constexpr int32_t wobbleTableLength = 1 << 18;
    static constexpr int32_t inputCount = 4;

    int32_t kind = Scalar;
    ModulationSource* target = nullptr;
    int32_t cableHost = 0;
    int32_t cableParameter = 0;
    float value = 1.0f;
    float x1 = 0.25f;
    float floor = 0.5f;
    float x2 = 0.5f;
    float ceil = 1.0f;
    float x3 = 1.0f;
    float curve = 0.15f;
    ModulationSource* inputs[inputCount] {};
    const float* wobbleTable = nullptr;
    // Kinds 100 and 101: linkNumber (x, y) float pairs; kind 110: the controller's current value (one float, 0..1).
    const float* link = nullptr;
    int32_t linkNumber = 0;
    // Kind 110: 0 plain, 1 inverted, 2 latched.
    int32_t mode = 0;
    // Kind 112: the notes a note module keeps current for whatever reads this parameter.
    const SkelmorFrame* noteFrame = nullptr;
};

// The source's value at song position time (quarter notes). Note-driven sources give 0.
float EvaluateModulationSource (const ModulationSource* source, float time);

// Writes out[0..n-1] for one note, entry i at sample sampleOffset + i since the note started, and answers true; or
// writes nothing and answers false when the source has no per-note value. rate 0 stands for 44100.
bool EvaluateModulationSourceForNote (const ModulationSource* source, const SkelmorFrame::Voice* voice, float* out,
                                      int32_t n, int32_t sampleOffset, float rate, float time);

// A source of kind at the defaults modules give a note-driven knob: value 0.5 between floor 0 and ceil 0.5, no curve.
ModulationSource NoteDrivenSource (int32_t kind);

// Whether the source cannot be evaluated without a note.
bool DependsOnNote (const ModulationSource* source);

// Puts a knob position or a loaded number (clamped to 0..1) into the field the source's kind reads.
void StoreModulationValue (ModulationSource& source, float v);
// The same without the clamping, for the values the module factory sets.
void StoreUnclampedModulationValue (ModulationSource& source, float v);

// The number a knob shows and saves: the field the store rule fills.
float StoredModulationValue (const ModulationSource& source);

// Whether two records differ in what a knob shows (kind, the seven parameters, or a controller's number and mode).
bool ModulationSourceDiffers (const ModulationSource& current, const ModulationSource& cached);

// False when a record is reached twice from source through inputs and cable targets; visited keeps every record seen.
bool CheckSourceAcyclic (const ModulationSource* source, std::vector<const ModulationSource*>& visited);

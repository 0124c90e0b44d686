/*
 * Describes the sax's knobs and translates the instrument knob, including its meaning in older
 * patches, for the shared wind module. InstrumentPosition holds the mappings, and LegacySteps
 * decides which one a source needs. LoadState converts a constant instrument value to the current
 * scale at once, but for a cable it can only remember the identity, because the values arrive
 * later. KnobRow, CurrentInstrument and SaveSettings then ask LegacySteps, so a cabled knob from
 * an older patch keeps its old order.
 */
#include "instruments/reeds/SaxModule.h"

#include "instruments/brass/BrassMath.h"
#include "instruments/reeds/WindPictures.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    using reeds::SaxOrder;

    // The position in this table is the parameter index, and LoadState looks up saved knobs by
    // these keys, so a changed key no longer finds its value in existing patches.
    const reed::ReedPanel::Knob saxKnobs[SaxModule::knobCount] = {
        { "enable", 1.0f, 3, nullptr },
        { "breath", 1.0f, 6, "Blowing pressure. Follows voice pressure by default. More breath opens up the upper harmonics on a held note." },
        { "embouchure", 0.5f, 6, "Firm the jaw for a brighter, more focused reed tone. Voice brightness trims the uncabled knob." },
        { "tongue", 0.55f, 6, "Strength of a picked or tongued accent. After it speaks, the upper harmonics recede and return. A slur carries the sound across fingerings." },
        { "crescendo", 0.0f, 3, "Time for the breath to build from silence, up to 500 ms. Closely picked notes continue the current swell." },
        { "pickAttack", 0.65f, 3, "Use the first milliseconds of the guitar pick to excite the reed. Halvek Amp can supply the pick before pitch tracking. Zero gives a tongue-only attack." },
        { "vibrato", 0.3f, 6, "Depth of jaw vibrato. Pitch, reed color and breath pulse together after the attack. Zero leaves pitch gestures to the player." },
        { "instrument", 2.0f / 3.0f, 3, "Preferred sax in concert pitch. Baritone covers C2 to Bb4, tenor Ab2 to E5, alto Db3 to A5 and soprano Ab3 to E6. Outside its range the next playable sax takes the note." },
        { "polyphony", 1.0f, 3, "Mono follows the newest note. Poly plays up to eight notes, each with its own sax fingering, breath, bend and release." },
    };

}

const char* SaxModule::Key (int32_t index)
{
    return KnobAt (saxKnobs, knobCount, index).key;
}

const char* SaxModule::HelpText (int32_t index)
{
    return KnobAt (saxKnobs, knobCount, index).help;
}

float SaxModule::DefaultValue (int32_t index)
{
    return KnobAt (saxKnobs, knobCount, index).value;
}

int32_t SaxModule::InstrumentPosition (float value, int32_t steps)
{
    // The same value can mean different instruments: 0.4 is position 1 with two steps, 2 with
    // three steps, 3 with four steps and 1 in the current mapping.
    const float v = brass::UnitKnob (value);
    switch (steps)
    {
        case 2: return v < 0.5f ? 1 : 0;
        case 3: return v < 0.25f ? 1 : v < 0.75f ? 2 : 0;
        case 4:
        {
            constexpr int32_t oldOrder[4] = { 1, 3, 2, 0 };
            // The value must lie in 0 to 1 here, so that the rounded index stays within 0 to 3.
            return oldOrder[(int32_t) (3.0f * v + 0.5f)];
        }
        default: return (int32_t) (3.0f * v + 0.5f);
    }
}

SaxModule::SaxModule (ModuleAPI& moduleApi)
    : WindVoiceModule (moduleApi, SaxOrder::count, saxKnobs, { 7, 8, 1, 2, 3, 4, 5, 6 }, 35.5f, 88.5f,
                       std::make_unique<reeds::SaxSection>())
{
}

SaxModule::~SaxModule() = default;

const reeds::SaxSection& SaxModule::Section() const
{
    // The constructor hands the base class a SaxSection, which is what makes this unchecked cast
    // valid.
    return static_cast<const reeds::SaxSection&> (*section);
}

int32_t SaxModule::KnobRow (float value, const ModulationSource& source) const
{
    return InstrumentPosition (value, LegacySteps (source));
}

int32_t SaxModule::RowInstrument (int32_t row) const
{
    return SaxOrder::ids[std::clamp (row, 0, SaxOrder::count - 1)];
}

int32_t SaxModule::LegacySteps (const ModulationSource& source) const
{
    // Constants never need an older mapping after loading, because LoadState has already rewritten
    // them.
    if (source.kind != ModulationSource::Cable)
        return 0;
    for (int32_t s = 0; s < 3; ++s)
    {
        const int64_t id = legacyInstrumentSources[(size_t) s];
        // An entry of -1 is an empty slot. Otherwise both host and parameter must match, so moving
        // the knob to another cable ends the old mapping. Host 5 with parameter 3 is stored as 3 ×
        // 2^32 + 5.
        if (id != -1 && (int32_t) (id & 0xffffffff) >= 0 && source.cableHost == (int32_t) (id & 0xffffffff)
            && source.cableParameter == (int32_t) (id >> 32))
            return s + 2;
    }
    return 0;
}

bool SaxModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    // Values are written snapped to the current scale: 0.6 is position 2 and is saved as 0.667.
    SaveKnobs (writer, [] (float v) { return (double) InstrumentPosition (v, 0) / 3.0; });
    const int32_t steps = LegacySteps (sources[instrument]);
    // An older mapping still in use is saved with its own step count, so the cable is read the
    // same way after the next load. With four steps the instrumentAscending line is left out,
    // since its presence makes LoadState choose the current mapping.
    if (steps == 2 || steps == 3)
        AppendIntLine (writer, "instrumentSteps : ", steps, true);
    else
    {
        AppendIntLine (writer, "instrumentSteps : ", 4, true);
        if (steps != 4)
            AppendIntLine (writer, "instrumentAscending : ", 1, true);
    }
    AppendIntLine (writer, "breathPressure : ", sources[breath].kind == ModulationSource::Pressure ? 1 : 0, true);
    return true;
}

bool SaxModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    // A nonzero instrumentAscending selects the current mapping, as 0 steps. A patch with neither
    // setting is read as a two-step one.
    const int32_t steps = ReadIntSetting (node, "instrumentAscending", 0) == 0 ? ReadIntSetting (node, "instrumentSteps", 2) : 0;
    // The fallback is already in the current scale. The loop below skips a missing child, so this
    // value is not converted.
    if (node->FindChild ("instrument") == nullptr)
        sources[instrument] = ScalarSource (2.0f / 3.0f);
    if (node->FindChild ("polyphony") == nullptr)
        sources[polyphony] = ScalarSource (1.0f);
    const bool breathPressure = ReadIntSetting (node, "breathPressure", 1) != 0;
    int64_t identity = -1;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        if (child == nullptr)
            continue;
        const ModulationSource shape = i == breath && breathPressure ? NoteDrivenSource (ModulationSource::Pressure) : ScalarSource (0.0f);
        ReadModuleParameter (*this, *child, i, shape);
        if (i != instrument)
            continue;
        // The steps below rely on ReadModuleParameter having filled the source.
        if (const auto cable = SavedCable (*child))
            identity = CableIdentity (*cable);
        else
        {
            const float v = EvaluateModulationSource (&sources[instrument], api->GetSongPosition());
            // A two-step value of 0.2 is position 1 and is stored as 0.333, which the current
            // mapping also reads as position 1.
            StoreModulationValue (sources[instrument], std::clamp ((float) InstrumentPosition (v, steps) / 3.0f, 0.0f, 1.0f));
        }
    }
    // All slots are emptied first so that no identity from an earlier load survives. At most one
    // is then filled, and it stays -1 if the knob was not cabled.
    legacyInstrumentSources = { -1, -1, -1 };
    if (steps >= 2 && steps <= 4)
        legacyInstrumentSources[(size_t) (steps - 2)] = identity;
    return true;
}

int32_t SaxModule::CurrentInstrument()
{
    // Position 2 is also what the knob's default of 2/3 gives.
    if (sources == nullptr)
        return 2;
    const float v = sources[instrument].kind == ModulationSource::Scalar ? GetParameterValue (instrument, false)
                                                                         : KnobValue (instrument);
    return InstrumentPosition (v, LegacySteps (sources[instrument]));
}

const char* SaxModule::InstrumentName (int32_t i)
{
    return SaxOrder::Name (i);
}

std::array<float, 4> SaxModule::DrawInstrumentPicture (Texture* texture, int32_t i)
{
    return reeds::DrawSaxPicture (texture, i);
}

void SaxModule::DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture)
{
    // The anchor is looked up with the same index as the picture, so the mark belongs to the
    // instrument drawn.
    const auto anchor = reeds::SaxKeyAnchor (i);
    reeds::DrawReedKeyMark (loop, area, texture, keyState, anchor[0], anchor[1]);
}

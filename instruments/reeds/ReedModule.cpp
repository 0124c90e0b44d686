/*
 * Adapts the shared wind-voice base to the reeds by supplying the knob list, the sound section and
 * the mapping from the instrument knob to one of six rows. KnobRow turns a knob value into a row,
 * and RowInstrument turns that row into the id the voices play. Older patches divide the knob into
 * fewer steps: LoadState rescales a fixed value to fifths, but records a cable in remembered so
 * that KnobRow keeps dividing its moving value the old way. SaveSettings writes the step count
 * that LoadState reads, so the two must change together.
 */
#include "instruments/reeds/ReedModule.h"

#include "instruments/brass/BrassMath.h"
#include "instruments/reeds/WindPictures.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    using reeds::ReedInstrument;

    // The order must match the knob indices, because LoadState compares the loop index with breath
    // and instrument while finding each entry by its key. Renaming a key orphans the saved value.
    // The instrument default of 0.2 is row 1, the English horn.
    const reed::ReedPanel::Knob reedKnobs[ReedModule::knobCount] = {
        { "enable", 1.0f, 3, nullptr },
        { "breath", 1.0f, 6, "Blowing pressure. Follows the voice pressure by default. More breath brings out the reed edge." },
        { "embouchure", 0.5f, 6, "Firm the lips for a narrower opening and a brighter tone. Voice brightness trims the uncabled knob." },
        { "tongue", 0.6f, 6, "Strength of the initial tongue stroke and of a re-pick. A slur carries the existing stroke into the next fingering." },
        { "crescendo", 0.0f, 3, "Time for a new breath to swell, up to 500 ms. Closely spaced notes share the current breath." },
        { "pickAttack", 0.65f, 3, "Use the guitar pick to start the air and excite the reed. Halvek Amp can supply the attack before a pitch is detected." },
        { "vibrato", 0.32f, 6, "Depth of automatic breath vibrato. Connected notes share the vibrato. The clarinet moves from its nearly straight ordinary tone into its recorded vibrato as you turn up the depth." },
        { "instrument", 0.2f, 3, "Click the name to cycle through Bassoon (Bb0 to A4), English horn (E3 to G5), Oboe (Bb3 to F6), Clarinet in Bb (D3 to D6), Bass clarinet (Bb1 to Bb4) and Clarinet in Eb (G3 to G6). Neighboring reeds cover out-of-range notes, preferring the same family. Bassoon blends into contrabassoon around Bb1. All ranges are concert pitch." },
        { "polyphony", 1.0f, 3, "Mono follows the newest note. Poly plays up to eight notes with independent breath, bend, instrument and release." },
    };

}

const char* ReedModule::Key (int32_t index)
{
    return KnobAt (reedKnobs, knobCount, index).key;
}

const char* ReedModule::HelpText (int32_t index)
{
    return KnobAt (reedKnobs, knobCount, index).help;
}

float ReedModule::DefaultValue (int32_t index)
{
    return KnobAt (reedKnobs, knobCount, index).value;
}

int32_t ReedModule::InstrumentRow (float value, int32_t divisor)
{
    // Rounds to the nearest of divisor + 1 rows: 0.2 with 5 gives floor(1.5) = 1, and 0.5 with 2
    // also gives floor(1.5) = 1.
    return (int32_t) std::floor (brass::UnitKnob (value) * (float) divisor + 0.5f);
}

ReedModule::ReedModule (ModuleAPI& moduleApi)
    : WindVoiceModule (moduleApi, ReedInstrument::count, reedKnobs, { 1, 2, 3, 4, 5, 6, 7, 8 }, 21.5f, 91.5f,
                       std::make_unique<reeds::ReedSection>())
{
}

ReedModule::~ReedModule() = default;

const reeds::ReedSection& ReedModule::Section() const
{
    // The cast holds because the constructor hands the base a ReedSection; another section type
    // there would make this undefined.
    return static_cast<const reeds::ReedSection&> (*section);
}

int32_t ReedModule::RememberedSteps (const ModulationSource& source) const
{
    if (source.kind != ModulationSource::Cable)
        return 0;
    // Slot s belongs to patches of s + 2 steps. The host test keeps unset slots from matching.
    for (int32_t s = 0; s < 4; ++s)
    {
        const auto& [host, parameter] = remembered[(size_t) s];
        if (host >= 0 && source.cableHost == host && source.cableParameter == parameter)
            return s + 2;
    }
    return 0;
}

int32_t ReedModule::KnobRow (float value, const ModulationSource& source) const
{
    const int32_t steps = RememberedSteps (source);
    // A knob of n steps has n - 1 intervals. At 0.5 a remembered three-step cable picks row 1,
    // where the six-step knob would pick row 3.
    return InstrumentRow (value, steps != 0 ? steps - 1 : 5);
}

int32_t ReedModule::RowInstrument (int32_t row) const
{
    return ReedInstrument::Row (row).id;
}

bool ReedModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    // Rounds to the nearest fifth, so 0.47 becomes floor(2.85) / 5 = 0.4.
    SaveKnobs (writer, [] (float v) { return std::floor (brass::UnitKnob (v) * 5.0f + 0.5f) / 5.0; });
    const int32_t steps = RememberedSteps (sources[instrument]);
    // A cable still in use from an older patch is saved with its own step count, so reloading
    // restores the same division; everything else is saved as 6.
    AppendIntLine (writer, "instrumentSteps : ", steps != 0 ? steps : 6, true);
    AppendIntLine (writer, "breathPressure : ", sources[breath].kind == ModulationSource::Pressure ? 1 : 0, true);
    return true;
}

bool ReedModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    // Patches without the entry count as two-step ones. The clamp also keeps steps - 2 a valid
    // slot index below.
    const int32_t steps = std::clamp (ReadIntSetting (node, "instrumentSteps", 2), 2, 6);
    // The loop skips missing entries, so these two knobs get their defaults here instead of
    // keeping the previous patch's setting.
    if (node->FindChild ("instrument") == nullptr)
        sources[instrument] = ScalarSource (0.2f);
    if (node->FindChild ("polyphony") == nullptr)
        sources[polyphony] = ScalarSource (1.0f);
    const bool breathPressure = ReadIntSetting (node, "breathPressure", 1) != 0;
    std::pair<int32_t, int32_t> cable { -1, -1 };
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        if (child == nullptr)
            continue;
        const ModulationSource shape = i == breath && breathPressure ? NoteDrivenSource (ModulationSource::Pressure)
                                                                     : ScalarSource (0.0f);
        if (! ReadModuleParameter (*this, *child, i, shape) || i != instrument)
            continue;
        // A cable's value keeps moving, so it can't be converted once; its source is noted
        // instead.
        if (const auto saved = SavedCable (*child))
        {
            if (steps <= 5)
                cable = *saved;
        }
        else
        {
            // Converts the old row to its place on the six-row knob: 0.5 of three steps is row 1,
            // stored as 1/5 = 0.2, which reads back as row 1.
            const float v = brass::UnitKnob (EvaluateModulationSource (&sources[instrument], api->GetSongPosition()));
            StoreModulationValue (sources[instrument],
                                  std::clamp (std::floor (v * (float) (steps - 1) + 0.5f) / 5.0f, 0.0f, 1.0f));
        }
    }
    // Clearing all four slots first stops a cable of the previously loaded patch from being
    // divided by its old step count.
    remembered = { { { -1, -1 }, { -1, -1 }, { -1, -1 }, { -1, -1 } } };
    if (steps <= 5)
        remembered[(size_t) (steps - 2)] = cable;
    return true;
}

int32_t ReedModule::CurrentInstrument()
{
    // Row 1 matches the knob's default when there are no sources to read.
    if (sources == nullptr)
        return 1;
    const float v = sources[instrument].kind == ModulationSource::Scalar ? GetParameterValue (instrument, false)
                                                                         : KnobValue (instrument);
    return KnobRow (v, sources[instrument]);
}

const char* ReedModule::InstrumentName (int32_t i)
{
    return i >= 0 && i < ReedInstrument::count ? ReedInstrument::Row (i).name : "";
}

bool ReedModule::InstrumentIsSwitch()
{
    return sources != nullptr && RememberedSteps (sources[instrument]) == 2;
}

std::array<float, 4> ReedModule::DrawInstrumentPicture (Texture* texture, int32_t i)
{
    return reeds::DrawReedPicture (texture, ReedInstrument::Row (i));
}

void ReedModule::DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture)
{
    const auto& row = ReedInstrument::Row (i);
    reeds::DrawReedKeyMark (loop, area, texture, keyState, row.anchor[0], row.anchor[1]);
}

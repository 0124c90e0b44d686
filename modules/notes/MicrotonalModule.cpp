#include "modules/notes/MicrotonalModule.h"

#include "dsp/tuning/TuningError.h"
#include "dsp/tuning/TuningText.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/IgnoreCase.h"
#include "modules/framework/LoadedValueReport.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"
#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace
{
    // A saved tuning takes the values a keyboard-mapping file may give; a value outside, or no finite number, loads
    // as the nearest it may take, or as fallback, and is noted as a knob's value is.
    constexpr float farthestKey = (float) tuning::KeyboardMapping::farthestKey;
    constexpr float mostEntries = (float) tuning::KeyboardMapping::mostEntries;
    // Two decimals save no smaller frequency; above the highest there is nothing left to hear of any key.
    constexpr float lowestFrequency = 0.01f;
    constexpr float highestFrequency = 1.0e6f;
    // A tone of more than 833 octaves is no scale's.
    constexpr float farthestTone = 1.0e6f;

    // The whole number of the block's line key within low..high; fallback when there is no such line.
    int32_t SavedInteger (const TextTreeNode& block, const char* key, float low, float high, int32_t fallback)
    {
        const auto* line = block.FindChild (key);
        if (line == nullptr || line->childCount != 1)
            return fallback;
        return (int32_t) SavedNumberInRange (*line, low, high, (float) fallback);
    }

    bool IsTuningFile (const std::string& path)
    {
        return EndsWithIgnoreCase (path, ".scl") || EndsWithIgnoreCase (path, ".kbm");
    }

    // Reads a scale (.scl) or keyboard-mapping (.kbm) file, from its contents when given, over the one of the two it
    // holds; throws TuningError for a file that does not read.
    void ReadTuningFile (const std::string& path, const ByteBuffer* contents, tuning::ScalaScale& scale,
                         tuning::KeyboardMapping& mapping)
    {
        const auto text = [contents] { return std::string_view (reinterpret_cast<const char*> (contents->data), (size_t) contents->size); };
        if (EndsWithIgnoreCase (path, ".scl"))
        {
            scale = contents != nullptr ? tuning::ScalaScale::Parse (text()) : tuning::ScalaScale::Read (path);
            scale.name = path;
        }
        else
            mapping = contents != nullptr ? tuning::KeyboardMapping::Parse (text()) : tuning::KeyboardMapping::Read (path);
    }

    int32_t ClampedKeyIn (const tuning::TuningTable& table, int32_t key)
    {
        const float pitch = MicrotonalModule::KeyPitchIn (table, key);
        return pitch < 1.0f ? 1 : (int32_t) std::floor (std::min (pitch, 127.0f) + 0.5f);
    }
}

MicrotonalModule::MicrotonalModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    tables.push_back (std::make_unique<const tuning::TuningTable> (scale, mapping));
    table.store (tables.back().get());
    markerTexture = api->CreateTexture (1);
}

void MicrotonalModule::Install (const tuning::ScalaScale& newScale, const tuning::KeyboardMapping& newMapping)
{
    auto built = std::make_unique<const tuning::TuningTable> (newScale, newMapping);
    // Every instrument after the module would fall silent.
    bool sounds = false;
    for (int32_t key = 0; key < 128 && ! sounds; ++key)
        sounds = ClampedKeyIn (*built, key) >= LowestKey();
    if (! sounds)
        throw tuning::TuningError ("it leaves every key from 0 to 127 below the pitch a note starts at");
    table.store (built.get(), std::memory_order_release);
    tables.push_back (std::move (built));
    tuningLoaded.store (true, std::memory_order_release);
}

float MicrotonalModule::KeyPitchIn (const tuning::TuningTable& tuning, int32_t key)
{
    const int32_t index = std::min (key >= -255 ? key + 256 : 0, tuning::TuningTable::keyCount - 1);
    const auto f = (float) tuning.Frequency (index + tuning::TuningTable::lowestKey);
    if (f < 1.0f)
        return 0.0f;
    return (float) (12.0 * std::log ((double) f / 6.875) / 0.69314718055995 - 3.0);
}

float MicrotonalModule::KeyPitch (int32_t key) const
{
    return KeyPitchIn (*table.load (std::memory_order_acquire), key);
}

int32_t MicrotonalModule::ClampedKey (int32_t key) const
{
    return ClampedKeyIn (*table.load (std::memory_order_acquire), key);
}

int32_t MicrotonalModule::RetunedKey (const SkelmorFrame::Voice& input)
{
    return ClampedKey (input.key);
}

float MicrotonalModule::RetunedPitch (float pitch)
{
    return KeyPitch ((int32_t) std::floor (pitch + 0.5f));
}

SkelmorFrame* MicrotonalModule::ProcessNotes (SkelmorFrame* in)
{
    return voices.Process (in, *this);
}

std::string MicrotonalModule::LoadResource (const std::string& path)
{
    return Import (path, nullptr);
}

std::string MicrotonalModule::Import (const std::string& path, std::string* reason, const ByteBuffer* contents)
{
    if (! IsTuningFile (path))
        return "Wrong file format";
    const std::scoped_lock lock (tuningMutex);
    try
    {
        // A scale or mapping that was read stays, even when the pair makes no tuning yet: the other half may follow.
        ReadTuningFile (path, contents, scale, mapping);
        Install (scale, mapping);
    }
    catch (const tuning::TuningError& error)
    {
        if (reason != nullptr)
            *reason = error.what();
        return "Error loading tuning file";
    }
    return {};
}

bool MicrotonalModule::SaveSettings (ByteBuffer& writer)
{
    const std::scoped_lock lock (tuningMutex);
    for (size_t i = 0; i < scale.cents.size(); ++i)
        AppendFloatLine (writer, ("cents " + std::to_string (i + 1) + " : ").c_str(), scale.cents[i]);
    AppendIntLine (writer, "key count : ", mapping.count, true);
    AppendIntLine (writer, "first key : ", mapping.firstKey, true);
    AppendIntLine (writer, "last key : ", mapping.lastKey, true);
    AppendIntLine (writer, "middle key : ", mapping.middleKey, true);
    AppendIntLine (writer, "tuning constant : ", mapping.tuningConstantKey, true);
    AppendFloatLine (writer, "tuning freq : ", mapping.tuningFrequency);
    AppendIntLine (writer, "degrees : ", mapping.octaveDegree, true);
    for (size_t j = 0; j < mapping.keys.size(); ++j)
    {
        const auto key = "key " + std::to_string (j) + " : ";
        if (mapping.keys[j] < 0)
        {
            AppendRawText (writer, key.c_str());
            AppendText (writer, "_");
            AppendText (writer, "\n");
        }
        else
            AppendIntLine (writer, key.c_str(), mapping.keys[j], true);
    }
    return true;
}

bool MicrotonalModule::LoadState (const LoadData& state)
{
    const auto* node = state.state;
    if (node == nullptr)
        return false;
    // Shown in the status line and noted for the loader's log; the tuning in use is kept.
    const auto refuse = [this] (const std::string& problem)
    {
        api->ShowMessage ("Retuning (host " + std::to_string (api->GetHostId()) + "): " + problem);
        LoadedValueReport::NoteRefusal (problem);
        return false;
    };
    if (node->FindChild ("file") != nullptr)
        return LoadFiles (state);

    std::vector<double> cents;
    for (int32_t i = 0; i < node->childCount; ++i)
        if (const auto* child = node->children[i]; child != nullptr && child->name.rfind ("cents ", 0) == 0
                                                   && child->childCount == 1)
            cents.push_back (SavedNumberInRange (*child, -farthestTone, farthestTone, 0.0f));

    // A line the state leaves out takes the saved form's own default, which is not always a new module's: middle
    // key and tuning constant 63, 440 Hz and degree 7 where a new module has 60, 60, 261.63 Hz and 0.
    tuning::KeyboardMapping loaded;
    loaded.middleKey = 63;
    loaded.tuningConstantKey = 63;
    loaded.tuningFrequency = 440.0;
    loaded.octaveDegree = 7;
    loaded.count = SavedInteger (*node, "key count", 0, mostEntries, 0);
    for (int32_t j = 0; j < loaded.count; ++j)
    {
        const auto key = "key " + std::to_string (j);
        loaded.keys.push_back (ReadStringSetting (node, key, true) == "_" ? tuning::KeyboardMapping::unmapped
                                                                          : SavedInteger (*node, key.c_str(), 0, mostEntries, j));
    }
    loaded.firstKey = SavedInteger (*node, "first key", -farthestKey, farthestKey, loaded.firstKey);
    loaded.lastKey = SavedInteger (*node, "last key", -farthestKey, farthestKey, loaded.lastKey);
    loaded.middleKey = SavedInteger (*node, "middle key", -farthestKey, farthestKey, loaded.middleKey);
    loaded.tuningConstantKey = SavedInteger (*node, "tuning constant", -farthestKey, farthestKey, loaded.tuningConstantKey);
    if (const auto* frequency = node->FindChild ("tuning freq"); frequency != nullptr && frequency->childCount == 1)
    {
        // An infinity is no frequency to clamp: it says nothing of where the tuning should lie.
        if (const auto read = SavedNumber (SavedValueText (*frequency)); read.has_value() && std::isinf (*read))
            return refuse ("The saved tuning is refused: its tuning freq is infinite.");
        loaded.tuningFrequency = SavedNumberInRange (*frequency, lowestFrequency, highestFrequency,
                                                     (float) loaded.tuningFrequency);
    }
    loaded.octaveDegree = SavedInteger (*node, "degrees", 0, mostEntries, loaded.octaveDegree);

    const std::scoped_lock lock (tuningMutex);
    try
    {
        const auto loadedScale = tuning::ScalaScale::FromCents (cents);
        Install (loadedScale, loaded);
        scale = loadedScale;
        mapping = loaded;
    }
    catch (const tuning::TuningError& error)
    {
        return refuse ("The saved tuning is refused: " + std::string (error.what()) + ".");
    }
    return true;
}

bool MicrotonalModule::LoadFiles (const LoadData& state)
{
    // Shown in the status line and noted for the loader's log.
    const auto say = [this] (const std::string& problem)
    {
        api->ShowMessage ("Retuning (host " + std::to_string (api->GetHostId()) + "): " + problem);
        LoadedValueReport::NoteRefusal (problem);
    };
    const std::scoped_lock lock (tuningMutex);
    std::vector<std::string> taken, untaken;
    for (int32_t i = 0; i < state.state->childCount; ++i)
    {
        const TextTreeNode* file = state.state->children[i];
        if (file->name != "file")
            continue;
        // A file named alone is one of the patch's own, found among its resources as a Sampler's bank is.
        ByteBuffer contents;
        std::string problem;
        auto name = ReadResourceFromPatch (file, state.archive, "", contents, &problem);
        const bool embedded = ! name.empty();
        if (! embedded && problem.empty())
        {
            name = file->childCount == 1 ? file->children[0]->GetText (true) : std::string();
            if (state.confinement != nullptr)
                problem = state.confinement->Refusal (name);
        }
        if (problem.empty() && ! IsTuningFile (name))
            problem = "Could not load the tuning " + name + ": Wrong file format.";
        if (problem.empty())
        {
            try
            {
                // What was read stays, as an import's does, even when the pair makes no tuning.
                ReadTuningFile (name, embedded ? &contents : nullptr, scale, mapping);
                taken.push_back (name);
                continue;
            }
            catch (const tuning::TuningError& error)
            {
                problem = "Could not load the tuning " + name + ": " + error.what() + ".";
            }
        }
        untaken.push_back (problem);
    }

    // With no line taken the tuning in use stays, said by the first line's problem.
    if (taken.empty())
    {
        if (! untaken.empty())
            say (untaken.front());
        return false;
    }
    try
    {
        Install (scale, mapping);
    }
    catch (const tuning::TuningError& error)
    {
        std::string names;
        for (const auto& name : taken)
            names += (names.empty() ? "" : " and ") + name;
        say ("Could not load the tuning " + names + ": " + error.what() + ".");
        return false;
    }
    for (const auto& problem : untaken)
        say (problem + " The other tuning files are taken.");
    return true;
}

void MicrotonalModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (markerTexture == nullptr)
        return;
    markerTexture->SetColour (0xffb3b3b3);
    markerTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

void MicrotonalModule::DrawParameter (int32_t, Texture* texture, bool highlight)
{
    if (texture != nullptr)
        texture->DrawKnob (highlight, 0, GetStyle(), nullptr);
}

void MicrotonalModule::Render (const Sprite& area, const MouseState&, RenderLoop& loop)
{
    if (markerTexture == nullptr)
        return;
    for (int32_t key = 0; key < 128; ++key)
    {
        const float pitch = std::clamp (KeyPitch (key), 1.0f, 127.0f);
        Sprite marker;
        SubSprite (marker, area, 0.1f + 0.8f * pitch / 128.0f, 0.33f, 0.8f / 167.0f, 0.22f);
        PlaceTexture (loop, marker, markerTexture);
    }
}

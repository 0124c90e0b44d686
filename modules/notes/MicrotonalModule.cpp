#include "modules/notes/MicrotonalModule.h"

#include "dsp/tuning/TuningError.h"
#include "dsp/tuning/TuningText.h"
#include "modules/framework/IgnoreCase.h"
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

namespace
{
    // The node's single value as a number; 0 when it is none.
    double SingleNumber (const TextTreeNode& node)
    {
        double value = 0.0;
        if (node.childCount != 1 || node.children[0] == nullptr
            || ! tuning::ParseLeadingDecimal (node.children[0]->name, value) || ! std::isfinite (value))
            return 0.0;
        return value;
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
    table.store (built.get(), std::memory_order_release);
    tables.push_back (std::move (built));
    tuningLoaded.store (true, std::memory_order_release);
}

float MicrotonalModule::KeyPitch (int32_t key) const
{
    const int32_t index = std::min (key >= -255 ? key + 256 : 0, tuning::TuningTable::keyCount - 1);
    const auto* current = table.load (std::memory_order_acquire);
    const auto f = (float) current->Frequency (index + tuning::TuningTable::lowestKey);
    if (f < 1.0f)
        return 0.0f;
    return (float) (12.0 * std::log ((double) f / 6.875) / 0.69314718055995 - 3.0);
}

int32_t MicrotonalModule::ClampedKey (int32_t key) const
{
    const float pitch = KeyPitch (key);
    return pitch < 1.0f ? 1 : (int32_t) std::floor (std::min (pitch, 127.0f) + 0.5f);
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
    const bool isScale = EndsWithIgnoreCase (path, ".scl");
    if (! isScale && ! EndsWithIgnoreCase (path, ".kbm"))
        return "Wrong file format";
    const std::scoped_lock lock (tuningMutex);
    try
    {
        // A scale or mapping that was read stays, even when the pair makes no tuning yet: the other half may follow.
        if (isScale)
            scale = tuning::ScalaScale::Read (path);
        else
            mapping = tuning::KeyboardMapping::Read (path);
        Install (scale, mapping);
    }
    catch (const tuning::TuningError&)
    {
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
    if (node->FindChild ("file") != nullptr)
    {
        const auto path = ReadStringSetting (node, "file", true);
        if (state.confinement != nullptr)
            if (const auto refusal = state.confinement->Refusal (path); ! refusal.empty())
            {
                api->ShowMessage ("Retuning (host " + std::to_string (api->GetHostId()) + "): " + refusal);
                return false;
            }
        return LoadResource (path).empty();
    }

    std::vector<double> cents;
    for (int32_t i = 0; i < node->childCount; ++i)
        if (const auto* child = node->children[i]; child != nullptr && child->name.rfind ("cents ", 0) == 0
                                                   && child->childCount == 1)
            cents.push_back ((double) (float) SingleNumber (*child));

    // A state without mapping lines takes the mapping a new module starts with.
    tuning::KeyboardMapping loaded;
    loaded.count = std::clamp (ReadIntSetting (node, "key count", 0), 0, 4096);
    for (int32_t j = 0; j < loaded.count; ++j)
    {
        const auto key = "key " + std::to_string (j);
        const auto* entry = node->FindChild (key.c_str());
        loaded.keys.push_back (entry != nullptr && ReadStringSetting (node, key, true) == "_"
                                   ? tuning::KeyboardMapping::unmapped
                                   : ReadIntSetting (node, key, j));
    }
    loaded.firstKey = ReadIntSetting (node, "first key", loaded.firstKey);
    loaded.lastKey = ReadIntSetting (node, "last key", loaded.lastKey);
    loaded.middleKey = ReadIntSetting (node, "middle key", loaded.middleKey);
    loaded.tuningConstantKey = ReadIntSetting (node, "tuning constant", loaded.tuningConstantKey);
    if (const auto* frequency = node->FindChild ("tuning freq"))
        loaded.tuningFrequency = SingleNumber (*frequency);
    loaded.octaveDegree = std::max (0, ReadIntSetting (node, "degrees", loaded.octaveDegree));

    const std::scoped_lock lock (tuningMutex);
    try
    {
        const auto loadedScale = tuning::ScalaScale::FromCents (cents);
        Install (loadedScale, loaded);
        scale = loadedScale;
        mapping = loaded;
    }
    catch (const tuning::TuningError&)
    {
        return false;
    }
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

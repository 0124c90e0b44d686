#include "trackers/bass/Bolmar3Module.h"

#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"

std::string Bolmar3Module::LowestNoteSelector::ItemText (int32_t item)
{
    return item == 0 ? "E1 BASS" : item == 1 ? "E2 GUITAR" : "-";
}

Bolmar3Module::Bolmar3Module (ModuleAPI& moduleApi, DedicatedInputSource& input)
    : Level1TrackingModule (moduleApi, input)
{
    lowestNoteTexture = api->CreateTexture (1);
}

Bolmar3Module::~Bolmar3Module()
{
    StopDedicatedInput();
}

bool Bolmar3Module::SaveSettings (ByteBuffer& writer)
{
    AppendIntLine (writer, "polyphony : ", polyphony.load(), true);
    AppendIntLine (writer, "lowestnote : ", lowestNoteSelector.lowestNote.load(), true);
    return true;
}

bool Bolmar3Module::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    // 1 or 2 as the reel sets them, or 0, what a state without the line gives (it plays as two): another number is
    // clamped to them as a knob's is, and noted.
    const TextTreeNode* line = state.state->FindChild ("polyphony");
    polyphony.store (line != nullptr && line->childCount == 1 ? (int32_t) SavedNumberInRange (*line, 0.0f, 2.0f, 0.0f) : 0);
    // Older patches kept no lowest note: they open at the bass's E1, as they always did.
    lowestNoteSelector.DoAction (ReadIntSetting (state.state, "lowestnote", 28) == 40 ? 1 : 0);
    return true;
}

void Bolmar3Module::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite title;
    SubSprite (title, area, 0.0f, 0.0f, 1.0f, 0.11f);
    if (mouse.clicked > 0 && mouse.mouseTaken == 0 && PressInside (mouse, title))
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->OpenNamedView ("Tracker Selector", api->GetHostId());
    Sprite reel;
    SubSprite (reel, area, 0.15f, 0.52f, 0.7f, 0.07f);
    PlaceSlotMachineSelector (lowestNoteSelector, &loop, reel, lowestNoteTexture, mouse, GetStyle(), -1);
    Level1TrackingModule::Render (area, mouse, loop);
}

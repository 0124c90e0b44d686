#include "ui/rack/Rack.h"

#include "rack_api/ModuleAPI.h"
#include "ui/rack/ModuleView.h"
#include "ui/rack/ModulesView.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/PatchSelectorView.h"
#include "ui/views/PatchStepperView.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/WarningView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

Rack::Rack (ModuleAPI& api, RenderComponent& component, bool isStandalone)
    : View (api, component, 0), standalone (isStandalone)
{
    if (Api() == nullptr)
        return;
    background = Api()->CreateTexture (1);
    if (background != nullptr)
    {
        background->SetColour (Grey (13));
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    const auto* product = Api()->GetProductInfo();
    if (! standalone && (product == nullptr || product->hostKind != 5))
    {
        resizeGrip = Api()->CreateTexture (1);
        if (resizeGrip != nullptr)
        {
            resizeGrip->SetColour (Grey (102));
            resizeGrip->SetPlaneColour (1, Grey (255));
            for (int i = 0; i < 4; ++i)
            {
                const float from = 0.2f + 0.2f * static_cast<float> (i);
                resizeGrip->DrawLine (from, 1.0f, 1.0f, from, 0.06f);
                resizeGrip->DrawPlaneLine (1, from, 1.0f, 1.0f, from, 0.06f);
            }
        }
    }
}

Rack::~Rack()
{
    delete child;
}

View* Rack::WarningFor (const std::string& message)
{
    if (message.empty() || Api() == nullptr)
        return nullptr;
    auto& api = *Api();
    if (message.find ("Surge XT") != std::string::npos)
        return new DownloadPluginWarningView (api, *renderComponent, message,
                                              "Surge XT is an awesome open-source synthesizer.", "DOWNLOAD SURGE XT",
                                              api.GetSetting ("address Surge XT"));
    if (message.find ("DIZI") != std::string::npos)
        return new DIZIWarningView (api, *renderComponent, message);
    if (message.find ("Podolski") != std::string::npos)
        return new DownloadPluginWarningView (api, *renderComponent, message,
                                              "Podolski a free lightweight synth by U-he.", "DOWNLOAD PODOLSKI",
                                              api.GetSetting ("address Podolski"));
    return new WarningView (api, *renderComponent, message);
}

void Rack::CheckAudio()
{
    auto& api = *Api();
    AudioStatus status;
    status.standalone = standalone;
    int rate = 0;
    int block = 0;
    const bool prepared = api.GetAudioFormat (rate, block);
    // The engine runs at 44.1 or 48 kHz whatever the host does; the host's own rate decides what its blocks mean.
    const int hostRate = api.GetHostSampleRate();
    if (hostRate > 0)
        rate = hostRate;
    status.rate = standalone && ! prepared ? 0 : rate;
    status.block = block;
    int hostBlock = 0;
    int buffered = 0;
    api.GetHostBufferInfo (hostBlock, buffered);
    status.hostBlock = hostBlock;
    status.bufferedSamples = buffered;
    const int32_t* counter = api.GetBlockCounterAddress();
    // Only these three classes of spread tell the texts apart.
    const int32_t spread = blockCounters.Add (counter != nullptr ? *counter : 0);
    status.spread = spread <= 0 ? 0 : (spread < 100 ? 1 : 100);
    const auto same = [] (const AudioStatus& a, const AudioStatus& b)
    {
        return a.standalone == b.standalone && a.rate == b.rate && a.block == b.block && a.hostBlock == b.hostBlock
               && a.bufferedSamples == b.bufferedSamples && a.spread == b.spread;
    };
    if (everChecked && same (status, checked))
        return;
    checked = status;
    const bool first = ! everChecked;
    everChecked = true;
    const std::string text = AudioStatusCheck (status);
    // Posted once and again only when it changes, so the texts that come and go meanwhile are seen.
    if (first || text != statusText)
        api.SetStandingStatusText (text);
    statusText = text;
}

View* Rack::ViewAbove() const
{
    const auto& stack = renderComponent->viewStack;
    const auto self = std::find (stack.begin(), stack.end(), this);
    return self != stack.end() && self + 1 != stack.end() ? *(self + 1) : nullptr;
}

bool Rack::OpenPatchStepper()
{
    if (Api()->GetPatchStep() == 0)
        return false;
    if (dynamic_cast<PatchStepperView*> (ViewAbove()) == nullptr)
        renderComponent->PushView (new PatchStepperView (*Api(), *renderComponent));
    return true;
}

void Rack::TakeMessage()
{
    auto& api = *Api();
    const std::string message = api.TakeMessage();
    if (message.empty())
        return;
    if (message.find ("graphics memory") != std::string::npos)
    {
        const int32_t state = api.GetPatchState();
        if (state >= 1 && state <= 3)
        {
            api.SetPatchState (state + 1);
            renderComponent->CloseAllViews();
        }
        return;
    }
    if (dynamic_cast<WarningView*> (ViewAbove()) != nullptr)
        return;
    renderComponent->PushView (WarningFor (message));
}

bool Rack::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    PlaceLight (loop, 0.5f, 3.0f, 0.5f, 1.0f);
    PlaceTexture (loop, area, background);
    if (Api() != nullptr)
    {
        CheckAudio();
        if (! OpenPatchStepper())
            TakeMessage();
    }
    if (renderComponent->IsBatchFlagSet (0) || renderComponent->IsBatchFlagSet (1))
        if (Api() != nullptr)
            Api()->Log ("Not Enough GPU memory allocated", true);
    if (child == nullptr && Api() != nullptr)
    {
        CurrentPatch patch;
        Api()->ReadCurrentPatch (patch);
        if (patch.shownHostId != 0)
            child = new ModuleView (*Api(), *renderComponent, patch.shownHostId);
        else
            child = new ModulesView (*Api(), *renderComponent);
    }
    if (child != nullptr && ! child->Draw (area, Sprite {}, mouse, keys, loop))
        return false;

    if (resizeGrip != nullptr)
    {
        Sprite grip = area;
        const float side = 0.05f * area.h;
        grip.y = area.y + 0.95f * area.h;
        grip.h = side;
        grip.w = std::min (side, area.w);
        grip.x = area.x + area.w - grip.w;
        PlaceTexture (loop, grip, resizeGrip);
    }

    bool browserOpened = false;
    for (const auto& event : keys.events)
    {
        if (event.modifiers != 0 || Api() == nullptr)
            continue;
        if (event.keyCode == 127)
        {
            int host = 0;
            int parameter = -1;
            if (Api()->GetHoveredParameter (host, parameter) && parameter >= 0)
                Api()->ResetParameter (host, parameter);
        }
        // One browser a frame: a second one pushed beside it would push the rack itself off the stack.
        else if (event.keyCode == juce::KeyPress::returnKey && ! browserOpened)
        {
            renderComponent->PushView (new PatchSelectorView (*Api(), *renderComponent));
            browserOpened = true;
        }
    }
    return true;
}

/*
 * Draws the bottom view of the stack once a frame and does the screen-wide work around it. The
 * constructor makes the textures; _Draw then paints the background, the notice page if the rack is
 * slid down, the audio check, the pending patch step or message, the child view, the grip and the
 * keys, in that order. The slide lives in the render component's first scroll state, which both
 * _Draw and the notice page push by setting its velocity. Pop-ups reach the screen through the
 * component's view stack, and ViewAbove looks there first so that a view already standing is not
 * pushed again on the next frame.
 */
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

bool Rack::noticeShown = false;

Rack::Rack (ModuleAPI& api, RenderComponent& component, bool isStandalone)
    : View (api, component, 0), standalone (isStandalone)
{
    // Without an API the textures stay null, so the drawing code has to test for null before it
    // draws into one or asks the API for anything.
    if (Api() == nullptr)
        return;
    for (auto*& notice : notices)
        notice = Api()->CreateTexture (1);
    noticeButton = Api()->CreateButtonTexture ("OK", 0);
    background = Api()->CreateTexture (1);
    if (background != nullptr)
    {
        background->SetColour (Grey (13));
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    const auto* product = Api()->GetProductInfo();
    // A missing product record counts as an ordinary host and still gets the grip.
    if (! standalone && (product == nullptr || product->hostKind != 5))
    {
        resizeGrip = Api()->CreateTexture (1);
        if (resizeGrip != nullptr)
        {
            resizeGrip->SetColour (Grey (102));
            resizeGrip->SetPlaneColour (1, Grey (255));
            for (int i = 0; i < 4; ++i)
            {
                // The start runs 0.2, 0.4, 0.6, 0.8, so the strokes shrink towards the corner (1,
                // 1): the first joins (0.2, 1) to (1, 0.2), the last (0.8, 1) to (1, 0.8). Plane 1
                // repeats each stroke in its own colour.
                const float from = 0.2f + 0.2f * static_cast<float> (i);
                resizeGrip->DrawLine (from, 1.0f, 1.0f, from, 0.06f);
                resizeGrip->DrawPlaneLine (1, from, 1.0f, 1.0f, from, 0.06f);
            }
        }
    }
}

Rack::~Rack()
{
    // The child is made with new in _Draw and belongs to the rack; it is still null if no frame
    // was drawn.
    delete child;
}

// The first matching name decides the view, and text that matches none gets the plain warning. The
// result is a new view that the caller must hand on, as TakeMessage does to the stack.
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
    // Standalone without a prepared format reports rate 0, even if a host rate was read just
    // above.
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
    // A spread of 37 becomes 1 and one of 250 becomes 100, so jitter inside a class does not count
    // as a change and builds no new text.
    status.spread = spread <= 0 ? 0 : (spread < 100 ? 1 : 100);
    status.deviceProblem = api.GetAudioDeviceProblem();
    const auto same = [] (const AudioStatus& a, const AudioStatus& b)
    {
        // Each field filled above is compared here. A new field must join the list, or a change in
        // it alone would never refresh the text.
        return a.standalone == b.standalone && a.rate == b.rate && a.block == b.block && a.hostBlock == b.hostBlock
               && a.bufferedSamples == b.bufferedSamples && a.spread == b.spread && a.deviceProblem == b.deviceProblem;
    };
    // The block counter was already added to the ring above, so its history grows on unchanged
    // frames too. The flag keeps the first frame from being compared with a default status.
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
    // Null covers two cases: the rack is not on the stack, or it is the top view.
    return self != stack.end() && self + 1 != stack.end() ? *(self + 1) : nullptr;
}

bool Rack::OpenPatchStepper()
{
    if (Api()->GetPatchStep() == 0)
        return false;
    // This runs every frame while a step is pending, so a stepper already directly above is left
    // in place.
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
            // States 1 to 3 move up by one, so 2 becomes 3, and the open views close; in other
            // states the message is dropped. Either way no warning is shown.
            api.SetPatchState (state + 1);
            renderComponent->CloseAllViews();
        }
        return;
    }
    // The message has already been taken, so one that arrives under a standing warning is not
    // shown later.
    if (dynamic_cast<WarningView*> (ViewAbove()) != nullptr)
        return;
    renderComponent->PushView (WarningFor (message));
}

void Rack::DrawNoticePage (const MouseState& mouse, RenderLoop& loop)
{
    // Slid down by hand with nothing to tell, the rack shows its background, not an empty page with a lone OK.
    const auto* product = Api()->GetProductInfo();
    if (product == nullptr || product->notices.empty())
        return;
    // The first row stands for the whole set: once it has been drawn, later frames only place the
    // textures.
    if (notices[0] != nullptr && notices[0]->IsEmpty())
    {
        const std::string domains[] { Api()->GetSetting ("maker domain 1"), Api()->GetSetting ("maker domain 2") };
        for (size_t i = 0; i < (size_t) noticeRows && i < product->notices.size(); ++i)
        {
            Texture* notice = notices[i];
            if (notice == nullptr)
                continue;
            const std::string& line = product->notices[i];
            notice->SetColour (Grey (26));
            notice->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            notice->SetColour (Grey (128));
            notice->DrawText (line.c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
            // A line that names the maker's site lights under the pointer as a link.
            const bool link = i > 0 && std::any_of (std::begin (domains), std::end (domains), [&] (const std::string& d) {
                return ! d.empty() && line.find (d) != std::string::npos;
            });
            if (link)
                notice->DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
        }
    }

    const Sprite& screen = loop.screen;
    Sprite block = screen;
    // The block is the largest 8:1 rectangle centred on the screen. A 1600 by 900 screen gives
    // 1600 by 200, starting 350 down.
    if (screen.h > 0.0f && screen.w / screen.h > 8.0f)
    {
        block.w = 8.0f * screen.h;
        block.x = screen.x + 0.5f * (screen.w - block.w);
    }
    else
    {
        block.h = screen.w / 8.0f;
        block.y = screen.y + 0.5f * (screen.h - block.h);
    }
    // Rows take the middle half of the block and a fifth of its height each: 0 to 3 hold the
    // notices, row 4 the button.
    const auto row = [&] (int32_t k) { return PartOf (block, 0.25f, 0.2f * (float) k, 0.5f, 0.2f); };
    const uint32_t colour = loop.currentColour;
    loop.currentColour = 0xff607050;
    for (int32_t k = 0; k < noticeRows; ++k)
        PlaceTexture (loop, row (k), notices[k], k > 0 && MouseOver (mouse, row (k)) ? 1.0f : 0.0f);
    const Sprite buttonRow = row (noticeRows);
    Sprite button = buttonRow;
    if (buttonRow.w > 2.0f * buttonRow.h)
    {
        // The button keeps a 2:1 shape centred in its row: a row of 800 by 40 gives 80 by 40, set
        // in by 360.
        button.w = 2.0f * buttonRow.h;
        button.x = buttonRow.x + 0.5f * (buttonRow.w - button.w);
    }
    else
    {
        button.h = 0.5f * buttonRow.w;
        button.y = buttonRow.y + 0.5f * (buttonRow.h - button.h);
    }
    PlaceTexture (loop, button, noticeButton, MouseOver (mouse, button) ? 1.0f : 0.0f);
    loop.currentColour = colour;

    if (mouse.clicked <= 0 || mouse.mouseTaken != 0)
        return;
    const Sprite column = PartOf (block, 0.25f, 0.0f, 0.5f, 1.0f);
    // The upper 0.8 is the four notice rows at 0.2 each, so it must follow noticeRows. A click
    // there opens the page and also slides the rack back, since the column below includes these
    // rows; a click in the button's row only slides.
    if (MouseOver (mouse, PartOf (column, 0.0f, 0.0f, 1.0f, 0.8f)))
        Api()->OpenURL (Api()->GetSetting ("address beta page"));
    if (MouseOver (mouse, column))
    {
        auto& slide = renderComponent->scrollStates[0];
        // Negative velocity undoes the positive push that _Draw gives when the notices first
        // appear.
        slide.velocity = -0.25 * screen.h;
        slide.grabbed = 1;
    }
}

bool Rack::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    auto& slide = renderComponent->scrollStates[0];
    if (! noticeShown && Api() != nullptr)
        if (const auto* product = Api()->GetProductInfo(); product != nullptr && ! product->notices.empty())
        {
            noticeShown = true;
            slide.velocity = 0.25 * loop.screen.h;
            slide.grabbed = 1;
        }
    PlaceLight (loop, 0.5f, 3.0f, 0.5f, 1.0f);
    PlaceTexture (loop, area, background);
    if (slide.position > 0.5 && Api() != nullptr)
        DrawNoticePage (mouse, loop);
    if (Api() != nullptr)
    {
        CheckAudio();
        // While a patch step is pending, messages are not fetched, so no warning is pushed over
        // the stepper.
        if (! OpenPatchStepper())
            TakeMessage();
    }
    if (renderComponent->IsBatchFlagSet (0) || renderComponent->IsBatchFlagSet (1))
        if (Api() != nullptr)
            Api()->Log ("Not Enough GPU memory allocated", true);
    // The choice is made once, from the patch at the first frame with an API; a later change of
    // shownHostId does not swap the child here.
    if (child == nullptr && Api() != nullptr)
    {
        CurrentPatch patch;
        Api()->ReadCurrentPatch (patch);
        if (patch.shownHostId != 0)
            child = new ModuleView (*Api(), *renderComponent, patch.shownHostId);
        else
            child = new ModulesView (*Api(), *renderComponent);
    }
    // If the child reports false the frame ends here, without grip or key handling.
    if (child != nullptr && ! child->Draw (area, Sprite {}, mouse, keys, loop))
        return false;

    if (resizeGrip != nullptr)
    {
        Sprite grip = area;
        // Drawn after the child so that it lies on top. An area of 1200 by 800 gives a 40 by 40
        // grip at 1160, 760 from its corner.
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
        // Keys held with any modifier are passed over.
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

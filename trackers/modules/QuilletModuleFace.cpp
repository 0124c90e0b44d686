/*
 * Draws the network tracker's panel: header, note meters, local address, latency and last sender.
 * Render runs for each drawn frame and redraws a text texture only when its content changes, then
 * queues the textures at fixed fractions of the panel. It is also where clicks are handled, both
 * for opening the tracker selector and for retrying a failed bind.
 */
#include "trackers/modules/QuilletModule.h"

#include "common/Ipv4Address.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
    Sprite QuilletPart (const Sprite& area, float x, float y, float w, float h)
    {
        Sprite part;
        SubSprite (part, area, x, y, w, h);
        return part;
    }

    bool ClickedInside (const MouseState& mouse, const Sprite& area)
    {
        // A click that another element has already taken is ignored.
        return mouse.clicked != 0 && mouse.mouseTaken == 0 && MouseInside (mouse, area);
    }
}

PanelSize QuilletModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff000000;
    return size;
}

void QuilletModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture != nullptr)
        headerTexture->DrawText ("QUORVANE", 1, 2, 0.0f, 0.5f, 1.0f, 0.3f);
    if (addressTexture != nullptr)
    {
        addressTexture->Clear();
        addressTexture->SetColour (0xff000000);
        // The address is looked up here and not in Render, so it is refreshed only when the header
        // is drawn again.
        addressTexture->DrawText (juce::IPAddress::getLocalAddress().toString().toRawUTF8(), 1, 1, 0.0f, 0.0f, 1.0f,
                                  1.0f);
    }
}

void QuilletModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    loop.currentColour = 0xff226030;
    SkelmorModule::Render (area, mouse, loop);

    if (ClickedInside (mouse, QuilletPart (area, 0.0f, 0.0f, 1.0f, 0.11f)))
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->OpenNamedView ("Tracker Selector", api->GetHostId());

    // A filled texture is itself the sign of a failed bind. The constructor writes the label, and
    // clearing it after a successful Connect removes both the label and its clickable area.
    if (connectionTexture != nullptr && ! connectionTexture->IsEmpty())
    {
        const Sprite label = QuilletPart (area, 0.05f, 0.6f, 0.9f, 0.11f);
        QueueTextured (loop, label, connectionTexture);
        if (ClickedInside (mouse, label) && Connect())
            connectionTexture->Clear();
    }

    const Sprite display = QuilletPart (area, 0.0f, 0.1f, 1.0f, 0.44f);
    // One copy serves the whole drawing, so pitch, pressure and count come from the same Load even
    // if the audio thread stores new notes meanwhile.
    const OutputNoteSummary summary = GetNoteSummary();
    DrawStringMeters (100, *this, display, 40, summary.pitch, summary.pressure, summary.count, meterLines, meterShapes,
                      loop);

    // Drawn once, on the first Render that has a texture; later changes of style don't reach it.
    if (frameTexture != nullptr && framePending)
    {
        framePending = false;
        static const Style standard;
        const Style* style = GetStyle();
        const Style& s = style != nullptr ? *style : standard;
        frameTexture->Clear();
        frameTexture->DrawBuiltInShape (1, 0.1f, 0.11f, 1.0f, -0.78f, 0.0f, 0.0f,
                                        s.backgroundLevel - (s.flatLook != 0 ? 0.05f : 0.1f));
    }
    QueueTextured (loop, display, frameTexture);

    QueueTextured (loop, QuilletPart (area, 0.0f, 0.7f, 1.0f, 0.1f), addressTexture);

    const std::string latency = "+ " + std::to_string (GetDisplayedLatency()) + " ms";
    // Comparing the text first saves redrawing the texture in every frame while the latency stays
    // the same.
    if (latencyTexture != nullptr && ! latencyTexture->ShowsText (latency.c_str()))
    {
        latencyTexture->Clear();
        latencyTexture->SetColour (0xffb3b3b3);
        latencyTexture->DrawText (latency.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    QueueTextured (loop, QuilletPart (area, 0.0f, 0.8f, 1.0f, 0.1f), latencyTexture);

    const uint32_t sender = reception.GetLastSender();
    // shownSender starts at 0 and changes only together with the texture, so the strip below is
    // not queued until a sender's address has been drawn.
    if (senderTexture != nullptr && sender != shownSender)
    {
        shownSender = sender;
        senderTexture->Clear();
        senderTexture->SetColour (0xffb3b3b3);
        senderTexture->DrawText (("from " + Ipv4Text (sender)).c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    if (shownSender != 0)
        QueueTextured (loop, QuilletPart (area, 0.0f, 0.9f, 1.0f, 0.1f), senderTexture);
}

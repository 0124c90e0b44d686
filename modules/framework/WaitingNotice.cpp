/*
 * Shows a waiting line on a face and tells from a changing block count whether audio arrives. The
 * text is rendered into a texture again only when it differs from `drawn`, while `shown` is a
 * second copy under a lock for readers on other threads.
 */
#include "modules/framework/WaitingNotice.h"

#include "modules/framework/PanelWidgets.h"
#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"

#include <juce_core/juce_core.h>

WaitingNotice::WaitingNotice (ModuleAPI& moduleApi) : api (moduleApi)
{
    texture = api.CreateTexture (1);
}

bool WaitingNotice::AudioArrives()
{
    const int32_t* counter = api.GetBlockCounterAddress();
    return AudioArrives (counter != nullptr ? *counter : 0);
}

bool WaitingNotice::AudioArrives (int32_t count)
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (count != lastCount)
    {
        lastCount = count;
        lastChange = now;
    }
    // lastChange starts far in the past, so a count that stays at 0 reads as no audio; a change at
    // 5000 ms holds until just before 6000.
    return now - lastChange < 1000.0;
}

void WaitingNotice::Place (RenderLoop& loop, const Sprite& area, const std::string& text)
{
    {
        const std::scoped_lock lock (shownMutex);
        shown = text;
    }
    if (text.empty() || texture == nullptr)
        return;
    if (text != drawn)
    {
        drawn = text;
        texture->Clear();
        texture->SetColour (0xffd0d0d0u);
        // A line too long for the width of a narrow face wraps rather than ending in an ellipsis.
        texture->DrawText (text.c_str(), maxLines, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    QueueTextured (loop, area, texture);
}

std::string WaitingNotice::Shown() const
{
    const std::scoped_lock lock (shownMutex);
    return shown;
}

/*
 * Owns the editor's views and runs them frame by frame. PushView only queues a view, and PopView
 * calls OnClose at once but leaves the deletion to ApplyViewChanges, which RunFrame calls after
 * drawing, or before it when the size changed. Until then a closed view stays in the stack and is
 * skipped, so its pointer remains valid while its own Draw is still running. OpenNamedView maps a
 * name to a kind number and queues what OpenView returns, where null is ignored.
 */
#include "ui/views/RenderComponent.h"

#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/Style.h"
#include "ui/views/View.h"

#include <algorithm>

RenderComponent::RenderComponent (TavrelInterface* owner) : tavrelInterface (owner) {}

RenderComponent::~RenderComponent()
{
    // Views waiting in closing are still in viewStack, so deleting that queue too would free them
    // twice.
    for (auto* view : viewStack)
        delete view;
    for (auto* view : opening)
        delete view;
}

Style& RenderComponent::GetStyle()
{
    static Style defaultStyle;
    return defaultStyle;
}

void RenderComponent::OpenNamedView (const std::string& name, int32_t argument)
{
    int32_t kind = 0;
    if (name == "Preferences")
        kind = 1;
    else if (name == "AudioDevices")
        kind = 4;
    else if (name == "Tracker Selector")
        kind = 5;
    else if (name == "Plugin Browser")
        kind = 6;
    if (kind != 0)
        PushView (OpenView (kind, argument));
}

void RenderComponent::PushView (View* view)
{
    if (view == nullptr || std::find (opening.begin(), opening.end(), view) != opening.end())
        return;
    opening.push_back (view);
}

void RenderComponent::PopView (View* view)
{
    if (view == nullptr)
        return;
    if (viewStack.empty() || viewStack.back() != view)
    {
        CloseAllViews();
        return;
    }
    if (std::find (closing.begin(), closing.end(), view) != closing.end())
        return;
    view->OnClose();
    closing.push_back (view);
}

void RenderComponent::CloseAllViews()
{
    for (auto* view : viewStack)
    {
        if (std::find (closing.begin(), closing.end(), view) != closing.end())
            continue;
        view->OnClose();
        closing.push_back (view);
    }
}

void RenderComponent::ApplyViewChanges()
{
    for (auto* view : closing)
    {
        viewStack.erase (std::remove (viewStack.begin(), viewStack.end(), view), viewStack.end());
        delete view;
    }
    closing.clear();

    if (opening.empty())
        return;
    // The newest stacked view is dropped first: with two stacked and one queued, the top one goes
    // and the new view lands above the base. Only once the stack is empty do the oldest queued
    // views go. Views dropped here are deleted without OnClose.
    while (viewStack.size() + opening.size() >= 3)
    {
        if (! viewStack.empty())
        {
            delete viewStack.back();
            viewStack.pop_back();
        }
        else
        {
            delete opening.front();
            opening.erase (opening.begin());
        }
    }
    viewStack.insert (viewStack.end(), opening.begin(), opening.end());
    opening.clear();
}

void RenderComponent::RunFrame (int32_t width, int32_t height, float dpi, float fps, const MouseState& mouse,
                                const KeyState& keys)
{
    bool viewsMayOpen = true;
    if (static_cast<float> (width) != screen.w || static_cast<float> (height) != screen.h)
    {
        CloseAllViews();
        ApplyViewChanges();
        viewsMayOpen = false;
    }
    BeginFrame (width, height, 1, viewsMayOpen, dpi, fps);

    MouseState frameMouse = mouse;
    KeyState frameKeys = keys;
    const KeyState noKeys;
    const auto count = static_cast<int32_t> (viewStack.size());
    for (int32_t index = count - 1; index >= 0; --index)
    {
        auto* view = viewStack[static_cast<size_t> (index)];
        if (std::find (closing.begin(), closing.end(), view) != closing.end())
            continue;
        idleShutdown = 0;
        currentLayer = index;
        const bool keep = view->Draw (screen, screen, frameMouse, index == count - 1 ? frameKeys : noKeys, *this);
        view->isNew = 0;
        if (! keep)
            PopView (view);
        // The upper of two views must report layer 1 and a view at index 0 must report layer 0; a
        // mismatch closes the whole stack.
        const int32_t expected = (count == 2 && index == 1) ? 1 : 0;
        if (view->GetLayer() != expected)
            CloseAllViews();
        // Views below a top-level one still draw, but see the mouse as taken.
        if (view->IsTopLevel())
            frameMouse.mouseTaken = 1;
    }
    currentLayer = 0;
    ++frameCounter;
    ApplyViewChanges();
}

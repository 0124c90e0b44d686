/*
 * Runs the editor's views frame by frame and turns queued mouse and key events into the state
 * those views read. BeginFrame drains the queues, advances the mouse and may open views;
 * DrawViewAt then draws a view under the player lock and notes whether it got the input, which
 * decides whether the next BeginFrame may replace that input. Questions about unsaved changes are
 * left under a mutex by one call and turned into a view by a later frame. Work on the rack goes
 * out as commands to the interface.
 */
#include "shell/MainComponent.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"
#include "interface/RackControl.h"
#include "interface/TavrelInterface.h"
#include "interface/TavrelInterfaceCommands.h"
#include "shell/EngineAudioDevices.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/RenderSwitchComponent.h"
#include "ui/render/SpriteServer.h"
#include "modules/framework/ScriptedProcessor.h"
#include "modules/framework/PluginView.h"
#include "ui/rack/Rack.h"
#include "ui/settings/AudioDevicesView.h"
#include "ui/settings/ProductSelectorView.h"
#include "ui/settings/PluginBrowserView.h"
#include "ui/settings/PreferencesView.h"
#include "ui/settings/TrackerSelectorView.h"
#include "ui/settings/WriteAccessWarningView.h"
#include "ui/views/AgreementRecord.h"
#include "ui/views/SaveWarningView.h"
#include "ui/views/StringQueue.h"
#include "ui/views/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <mutex>

namespace
{
    void QuitTheApplication()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }

    // Quits once the commands before it are done: a save the user asked for on the way out is written first.
    class QuitCommand final : public TavrelInterface::Command
    {
    public:
        juce::String Invoke() override
        {
            QuitTheApplication();
            return {};
        }
    };
}

MainComponent::MainComponent (RenderSwitchComponent& owner, TavrelInterface& ui, StringQueue& textQueue)
    : RenderComponent (&ui),
      renderSwitch (owner),
      texts (textQueue),
      audioDevices (std::make_shared<EngineAudioDevices> (ui))
{
    // BeginFrame drops keys beyond this capacity, so the list never has to grow during a frame.
    frameKeys.events.reserve (100);
    for (auto& layer : layers)
        layer.reserve (1024);
}

MainComponent::~MainComponent()
{
    // The views share ownership of the devices object, so it may outlive this component; detaching
    // keeps its queued jobs from running.
    audioDevices->Detach();
}

Style& MainComponent::GetStyle()
{
    return tavrelInterface->GetModuleAPI().style;
}

// Kinds 1, 4, 5 and 6 are settings views, and kind 3 shows the processor in a slot. An empty slot,
// or a scripted processor without a view of its own, gives null. Other kinds, a slot out of range
// and a missing player go to the base class.
View* MainComponent::OpenView (int32_t kind, int32_t slot)
{
    if (kind == 1)
        return new PreferencesView (tavrelInterface->GetModuleAPI(), *this);
    if (kind == 5)
        return new TrackerSelectorView (tavrelInterface->GetModuleAPI(), *this);
    if (kind == 6)
        return new PluginBrowserView (tavrelInterface->GetModuleAPI(), *this);
    if (kind == 4)
        return new AudioDevicesView (tavrelInterface->GetModuleAPI(), *this, audioDevices,
                                     ! tavrelInterface->GetEngine().GetDedicatedInputDeviceName().isEmpty());
    if (kind != 3 || ! tavrelInterface->HasPlayer() || slot < 0 || slot >= RackControl::slotCount)
        return RenderComponent::OpenView (kind, slot);
    auto processor = tavrelInterface->GetPlayer().GetSlotProcessor (slot);
    if (processor == nullptr)
        return nullptr;
    auto& api = tavrelInterface->GetModuleAPI();
    if (auto* scripted = dynamic_cast<ScriptedProcessor*> (processor.get()))
        return scripted->HasPluginView (false) ? new NimbrelPluginView (api, *this, std::move (processor), slot) : nullptr;
    return new GenericPluginView (api, *this, std::move (processor), slot);
}

// False only when a plugin view's processor is no longer the one in the slot, for example after
// the slot was given another. A view of another type, or a slot that cannot be looked up, counts
// as matching.
bool MainComponent::ShowsSlot (const View& view, int32_t slot)
{
    const auto* shown = dynamic_cast<const PluginView*> (&view);
    if (shown == nullptr || ! tavrelInterface->HasPlayer() || slot < 0 || slot >= RackControl::slotCount)
        return true;
    return shown->processor == tavrelInterface->GetPlayer().GetSlotProcessor (slot);
}

void MainComponent::ShowKeyboard (const std::string& text)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        renderSwitch.ShowKeyboard (text);
        return;
    }
    // Posted, never waited for: the message thread may itself be waiting for this render thread to stop.
    juce::Component::SafePointer<RenderSwitchComponent> target (&renderSwitch);
    juce::MessageManager::callAsync ([target, text]
    {
        // The pointer turns null if the component is deleted before the message is handled, and
        // the text is then dropped.
        if (target != nullptr)
            target->ShowKeyboard (text);
    });
}

bool MainComponent::PopTextMessage (std::string& text)
{
    return texts.Pop (text);
}

bool MainComponent::IsBatchFlagSet (int32_t batch)
{
    // The pointer is loaded once, so the one tested is the one used even if the atomic changes in
    // between.
    auto* s = server.load();
    return s != nullptr && s->IsBatchFlagSet (batch);
}

bool MainComponent::GetStatistics (int& capacity, int& framesPerSecond, int& drawCalls, bool& uploaded)
{
    if (auto* s = server.load())
        return s->GetStatistics (capacity, framesPerSecond, drawCalls, uploaded);
    return RenderComponent::GetStatistics (capacity, framesPerSecond, drawCalls, uploaded);
}

void MainComponent::Log (const std::string& text)
{
    tavrelInterface->Log (TextFromUtf8 (text), false);
}

void MainComponent::ShowMessage (const std::string& text)
{
    tavrelInterface->GetModuleAPI().ShowMessage (text);
}

void MainComponent::ClearHoverTarget()
{
    Sprite whole;
    whole.w = 1.0f;
    whole.h = 1.0f;
    tavrelInterface->GetModuleAPI().SetHoverTarget (0, whole);
}

bool MainComponent::GetImageEntry (int32_t index, std::string& text, const float*& parameters)
{
    // The interface's image entries carry no shader text of their own yet: each draws with the default program.
    text.clear();
    parameters = nullptr;
    return index >= 0 && index < tavrelInterface->GetModuleAPI().GetImageCount();
}

// Folds all events waiting since the last frame into rawMouse. Several events may merge into one
// state, and AdvanceMouse hands that state to the views.
void MainComponent::TakeMouseEvents()
{
    auto& raw = rawMouse;
    while (const auto event = mouseEvents.Pop())
    {
        switch (event->kind)
        {
            case MouseEvent::Kind::move:
                // During a drag the position stays at the press point, and only the drag distances
                // change.
                if (raw.dragging == 0)
                {
                    raw.x = event->x;
                    raw.y = event->y;
                }
                break;
            case MouseEvent::Kind::down:
                // The press is where the views see the pointer: JUCE reads the buttons afresh with each move, so a
                // move it reads once the button is already down comes as the press, and no move brought it there.
                if (raw.dragging == 0)
                {
                    raw.x = event->x;
                    raw.y = event->y;
                }
                raw.buttonDown = 1;
                raw.pressed = 1;
                if (event->rightButton)
                    raw.rightButton = 1;
                break;
            case MouseEvent::Kind::drag:
                raw.dragging = 1;
                // A drag event carries the distance from the press, not a position, so it replaces
                // the earlier distance instead of adding to it.
                raw.dragDistanceX = event->x;
                raw.dragDistanceY = event->y;
                break;
            case MouseEvent::Kind::up:
                // A release ends either a drag or a click, never both. The dragging flag stays set
                // here so that the next frame still sees the final distance; AdvanceMouse clears
                // it afterwards.
                if (raw.dragging != 0)
                {
                    raw.dragReleased = 1;
                    raw.rightDragReleased = raw.rightButton != 0 ? 1 : 0;
                }
                else
                {
                    raw.clicked = 1;
                    raw.rightClick = raw.rightButton != 0 ? 1 : 0;
                    raw.shiftClick = event->shift ? 1 : 0;
                }
                raw.buttonDown = 0;
                // Cleared only after the release has been classed above, since the right-click and
                // right-drag flags are read from this button state.
                if (event->rightButton)
                    raw.rightButton = 0;
                break;
            case MouseEvent::Kind::wheel:
                // Wheel steps add up until a frame takes them: two events of 0.25 give 1.0.
                raw.wheelX += 2.0f * event->wheelX;
                raw.wheelY += 2.0f * event->wheelY;
                break;
        }
    }
}

// Takes the snapshot for this frame, then clears the one-time events from rawMouse so that the
// next frame does not see them again.
void MainComponent::AdvanceMouse()
{
    auto& raw = rawMouse;
    raw.dragDeltaX = 0;
    raw.dragDeltaY = 0;
    // A change needs two frames of dragging, so the first one reports zero. With a distance of 5
    // last frame and 12 now, the change is 7.
    if (raw.dragging != 0 && previousMouse.dragging != 0)
    {
        raw.dragDeltaX = raw.dragDistanceX - previousMouse.dragDistanceX;
        raw.dragDeltaY = raw.dragDistanceY - previousMouse.dragDistanceY;
    }
    // Must be read before frameMouse is overwritten below, as it still holds the last frame's
    // wheel here.
    raw.previousWheelY = frameMouse.wheelY;
    const int32_t previousHeld = raw.heldFrames;
    previousMouse = raw;
    frameMouse = raw;
    // This frame still sees the whole drag. For the next, the distance is moved into the position:
    // a press at 100 dragged by 30 leaves the pointer at 130.
    if (frameMouse.dragReleased != 0)
    {
        raw.dragReleased = 0;
        raw.rightDragReleased = 0;
        raw.dragging = 0;
        raw.x += raw.dragDistanceX;
        raw.y += raw.dragDistanceY;
        raw.dragDistanceX = 0;
        raw.dragDistanceY = 0;
    }
    if (frameMouse.clicked != 0)
    {
        raw.clicked = 0;
        raw.rightClick = 0;
        raw.shiftClick = 0;
    }
    raw.pressed = 0;
    raw.wheelX -= frameMouse.wheelX;
    raw.wheelY -= frameMouse.wheelY;
    const bool still = frameMouse.dragging == 0 || (frameMouse.dragDistanceX == 0 && frameMouse.dragDistanceY == 0);
    // Counts frames in which the button is down and the pointer has no distance from the press.
    // The count reaches the views one frame later: the first held frame sees 0, the next 1.
    raw.heldFrames = frameMouse.buttonDown != 0 && still ? previousHeld + 1 : 0;
}

// Chooses the first view, and does so again whenever no view is open or opening and no command
// waits. Folder access is checked first, then the accepted agreement, and only then does the rack
// open, so closing one of the earlier views leads back through the checks.
void MainComponent::OpenStartScreen()
{
    if (! viewStack.empty() || ! opening.empty() || tavrelInterface->HasCommands())
        return;
    auto& api = tavrelInterface->GetModuleAPI();
    const auto dataFolder = ResolveDataFolder ({});
    const auto agreementFolder = ResolveDataFolder (agreementFolderPath);
    const juce::File agreementParent = juce::File (TextFromUtf8 (dataFolder)).getChildFile ("EULA");
    if (dataFolder.empty() || agreementFolder.empty() || ! juce::File (TextFromUtf8 (agreementFolder)).isDirectory()
        || ! agreementParent.hasWriteAccess())
    {
        tavrelInterface->Log ("Error: No access to data folder " + TextFromUtf8 (dataFolder), false);
        const std::string message = api.IsStandalone()
            ? "Error: no permission given to Tavrel to access its data files. "
            : "Error: The host application does not permit Tavrel access Tavrel's data folder. ";
        PushView (new WriteAccessWarningView (api, *this, message + "Please give Tavrel access to continue.",
                                              dataFolder));
        return;
    }
    if (! AgreementRecordFile (agreementFolder, api.GetProductInfo()->version).existsAsFile())
    {
        // Patch repositories are downloaded only when the user asks, never before the agreement is accepted.
        PushView (new EULAView (api, *this));
        return;
    }
    // A new rack starts at position 0 between -1 and 1, not where the previous one was left.
    auto& scroll = scrollStates[0];
    scroll.position = 0.0;
    scroll.lower = -1.0;
    scroll.upper = 1.0;
    PushView (new Rack (api, *this, api.IsStandalone()));
}

void MainComponent::BeginFrame (int32_t width, int32_t height, int32_t updateMouse, bool viewsMayOpen,
                                float dotsPerInch, float framesPerSecond)
{
    RenderLoop::BeginFrame (width, height, updateMouse, viewsMayOpen, dotsPerInch, framesPerSecond);
    TakeMouseEvents();
    // A frame whose player lock was busy skips the views: the mouse's one-frame events (a click, a drag's release)
    // wait for a frame that draws one, or the release of a knob's drag would be lost, and keys for one that draws the
    // top view.
    const bool noViews = GetViewCount() == 0;
    if (updateMouse != 0 && (mouseDelivered || noViews))
        AdvanceMouse();
    // Cleared even when the mouse state is kept from the last frame, because it belongs to the
    // drawing of one frame.
    frameMouse.mouseTaken = 0;
    mouseDelivered = false;
    if (keysDelivered || noViews)
        frameKeys.events.clear();
    keysDelivered = false;
    // The queue is emptied even when the list is full, so surplus keys are lost, not delayed.
    while (const auto key = keyEvents.Pop())
        if (frameKeys.events.size() < frameKeys.events.capacity())
            frameKeys.events.push_back (*key);
    if (viewsMayOpen)
    {
        OpenStartScreen();
        // A question waits here until some view is on the stack.
        if (! viewStack.empty())
            PushAskedQuestion();
    }
}

void MainComponent::PushAskedQuestion()
{
    std::optional<Question> asked;
    {
        // The frame does not wait for the mutex: if it is busy, the question stays where it is and
        // a later frame tries again.
        const std::unique_lock lock (questionMutex, std::try_to_lock);
        if (! lock.owns_lock() || ! askedQuestion.has_value())
            return;
        // Taking the question out empties the member, so it is shown once, and the view is built
        // after the lock is released.
        asked.swap (askedQuestion);
    }
    // It stands at once, as an answer to what the user did.
    auto* question = new SaveWarningView (tavrelInterface->GetModuleAPI(), *this, asked->before,
                                          std::move (asked->goAhead));
    question->slideOffset = 0.0f;
    PushView (question);
}

void MainComponent::AskLater (SaveWarningView::Before before, SaveWarningView::GoAhead goAhead)
{
    const std::scoped_lock lock (questionMutex);
    // Only one question is kept: a second one asked before a frame shows the first replaces it,
    // along with its action.
    askedQuestion = Question { before, std::move (goAhead) };
}

// Runs the action at once when the rack has no unsaved changes; otherwise the action is stored
// with the question and this call returns without replacing anything.
void MainComponent::ReplaceRackOrAsk (SaveWarningView::Before before, SaveWarningView::GoAhead goAhead)
{
    if (tavrelInterface->RackChangedSinceSaved())
        AskLater (before, std::move (goAhead));
    else
        goAhead (tavrelInterface->GetModuleAPI());
}

// True means a question has been left for the next frames and the caller must not quit now; false
// means there is nothing to save.
bool MainComponent::AskBeforeQuitting()
{
    if (! tavrelInterface->RackChangedSinceSaved())
        return false;
    // Copied so that the stored action holds the interface pointer and not this component.
    auto* ui = tavrelInterface;
    AskLater (SaveWarningView::Before::quitting,
              [ui] (ModuleAPI&) { ui->PostCommand (std::make_unique<QuitCommand>()); });
    return true;
}

// Draws one view of the stack. An index out of range gives a default result, while a closing view
// or a busy player lock gives one with only the layer filled in, and the input is then not marked
// as delivered.
RenderPassClient::DrawnView MainComponent::DrawViewAt (int32_t index, const Sprite& screenArea)
{
    DrawnView drawn;
    if (index < 0 || index >= GetViewCount())
        return drawn;
    View* view = viewStack[static_cast<size_t> (index)];
    drawn.layer = view->GetLayer();
    if (std::find (closing.begin(), closing.end(), view) != closing.end())
        return drawn;

    auto* mutex = tavrelInterface->GetModuleAPI().GetPlayerMutex();
    std::unique_lock<RecursivePriorityMutex> lock;
    // Without a player mutex the view is drawn unlocked.
    if (mutex != nullptr)
    {
        lock = std::unique_lock<RecursivePriorityMutex> (*mutex, std::try_to_lock);
        if (! lock.owns_lock())
            return drawn;
    }

    currentLayer = index == 1 ? 1 : 0;
    tavrelInterface->GetModuleAPI().SetHoveredParameter (0, -1);
    idleShutdown = 0;
    static const KeyState noKeys;
    const bool top = index == GetViewCount() - 1;
    // Keys go to the top view alone; the views below get an empty key state, while the mouse goes
    // to each view drawn.
    const bool keep = view->Draw (screenArea, Sprite {}, frameMouse, top ? frameKeys : noKeys, *this);
    keysDelivered = keysDelivered || top;
    mouseDelivered = true;
    // Reported for this draw and then cleared, so a view counts as new only the first time it is
    // really drawn.
    drawn.wasNew = view->isNew != 0;
    view->isNew = 0;
    if (! keep)
        PopView (view);
    if (view->IsTopLevel())
        frameMouse.mouseTaken = 1;
    currentLayer = 0;
    return drawn;
}

void MainComponent::GetFrameMouse (float& x, float& y)
{
    x = static_cast<float> (frameMouse.x);
    y = static_cast<float> (frameMouse.y);
}

void MainComponent::PublishSources()
{
    if (tavrelInterface->HasPlayer())
        tavrelInterface->GetPlayer().PublishSources();
}

// The index runs over the WAV files in sorted order, then the MP3 files, then the AIF files. With
// three WAV and two MP3 files, index 3 is the first MP3. An index past the end does nothing.
void MainComponent::PlayRecording (int index)
{
    auto* engine = dynamic_cast<SkelmorEngine*> (&tavrelInterface->GetEngine());
    if (engine == nullptr || engine->GetExternalAudio() == nullptr)
        return;
    const juce::File folder (juce::String (ResolveDataFolder ("Recordings")));
    juce::Array<juce::File> recordings;
    for (const char* pattern : { "*.wav", "*.mp3", "*.aif" })
    {
        auto listing = folder.findChildFiles (juce::File::findFiles, false, pattern);
        listing.sort();
        recordings.addArray (listing);
    }
    if (index >= recordings.size())
        return;
    engine->GetExternalAudio()->SetFile (recordings[index].getFullPathName());
    engine->StartTransport();
}

bool MainComponent::KeyPressed (int32_t keyCode, int32_t modifiers, int32_t character)
{
    // The comparison is exact, so the command key together with Shift or Alt triggers none of
    // these shortcuts.
    if (modifiers == juce::ModifierKeys::commandModifier)
    {
        auto& ui = *tavrelInterface;
        switch (juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (keyCode)))
        {
            case 'L':
                ReplaceRackOrAsk (SaveWarningView::Before::loading, [] (ModuleAPI& services)
                                  { services.PostInterfaceCommand (0, InterfaceCommandKind::loadPatch, {}); });
                break;
            case 'N':
                ReplaceRackOrAsk (SaveWarningView::Before::clearing, [] (ModuleAPI& services)
                                  { services.PostInterfaceCommand (0, InterfaceCommandKind::clearPatch, {}); });
                break;
            case 'S': ui.PostCommand (std::make_unique<TavrelInterface::SavePatchCommand> (std::string())); break;
            case 'Q':
                // A host's own quit is never ours to take.
                if (ui.GetModuleAPI().IsStandalone() && ! AskBeforeQuitting())
                    QuitTheApplication();
                break;
            default: break;
        }
    }
    // F1 gives index 0 and F12 gives 11, whatever modifiers are held.
    if (keyCode >= juce::KeyPress::F1Key && keyCode <= juce::KeyPress::F12Key)
        PlayRecording (keyCode - juce::KeyPress::F1Key);
    // Shortcuts and function keys are queued for the views as well, and the result reports every
    // key as used.
    keyEvents.Push ({ keyCode, modifiers, character });
    return true;
}


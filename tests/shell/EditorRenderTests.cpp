#include "common/DataFolder.h"
#include "interface/LoadPluginCommand.h"
#include "interface/TavrelInterface.h"
#include "interface/TavrelInterfaceCommands.h"
#include "modules/catalogue/PatchSettingsModule.h"
#include "modules/effects/halvek/HalvekExpressorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/scripting/LuaModule.h"
#include "modules/sequencing/KeyboardModule.h"
#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessor.h"
#include "shell/Ryn2AudioProcessorEditor.h"
#include "shell/player/SkelmorPlayer.h"
#include "tests/shell/ExamplePatchPlayer.h"
#include "tests/standalone/WindowManager.h"
#include "tests/standalone/XSession.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "common/Utf8Text.h"
#include "state/ArchiveFileTree.h"
#include "state/FileLoading.h"
#include "ui/rack/ModulesView.h"
#include "ui/rack/Rack.h"
#include "ui/settings/AudioDevicesView.h"
#include "ui/settings/DevicesFile.h"
#include "ui/settings/DirectoriesView.h"
#include "ui/settings/FactoriesView.h"
#include "ui/settings/GraphicsSettingsView.h"
#include "ui/settings/PluginBrowserView.h"
#include "ui/settings/PreferencesView.h"
#include "ui/render/DrawCallBuilder.h"
#include "ui/render/FontCache.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/render/GLServer.h"
#include "ui/settings/ProductSelectorView.h"
#include "ui/settings/StandaloneAudioSetup.h"
#include "ui/settings/TrackerSelectorView.h"
#include "ui/settings/WriteAccessWarningView.h"
#include "ui/views/AgreementRecord.h"
#include "ui/views/SaveWarningView.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/PatchSelectorView.h"
#include "ui/views/PatchStepperView.h"
#include "ui/views/PluginSelectorView.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/View.h"
#include "ui/views/WarningView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>

namespace
{
    // What a probe overlay saw, frame by frame, on the render thread.
    struct ProbeRecord
    {
        std::mutex mutex;
        std::vector<MouseState> frames;
        std::vector<KeyEvent> keys;
        std::vector<std::string> texts;
        std::string keyboardText;
        bool showKeyboard = false;

        std::vector<MouseState> Frames()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return frames;
        }
    };

    long DragsReleasedSince (const std::vector<MouseState>& frames, size_t first)
    {
        return std::count_if (frames.begin() + (long) first, frames.end(), [] (const MouseState& m) { return m.dragReleased != 0; });
    }

    class Probe final : public View
    {
    public:
        Probe (ModuleAPI& api, RenderComponent& component, std::shared_ptr<ProbeRecord> shared)
            : View (api, component, 1), record (std::move (shared))
        {
            slideOffset = 0.0f;
        }

        bool _Draw (const Sprite&, const MouseState& mouse, const KeyState& keys, RenderLoop&) override
        {
            const std::lock_guard<std::mutex> lock (record->mutex);
            record->frames.push_back (mouse);
            record->keys.insert (record->keys.end(), keys.events.begin(), keys.events.end());
            if (record->showKeyboard)
            {
                record->showKeyboard = false;
                renderComponent->ShowKeyboard (record->keyboardText);
            }
            std::string text;
            while (renderComponent->PopTextMessage (text))
                record->texts.push_back (text);
            return true;
        }

        std::shared_ptr<ProbeRecord> record;
    };

    class EditorOnScreen : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The agreement of this version was accepted at an earlier start, so the rack is the first screen.
            const auto record = AgreementRecordFile (ResolveDataFolder (agreementFolderPath), Ryn2AudioProcessor::versionText);
            if (AgreementAccepted())
                record.create();
            else
                record.deleteFile();
            BeforeShowing();
            // The pointer rests where the test before left it, which can be over a part of this editor: its hover
            // would put a help text on the status line and keep the renderer drawing. A test moves it there itself.
            if (x.HasXTest())
            {
                const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
                x.MoveTo (screen.getRight() - 1, screen.getBottom() - 1);
            }
            // The renderer writes its screenshots to the desktop of the home folder.
            setenv ("HOME", home.GetFolder().getFullPathName().toRawUTF8(), 1);
            home.GetChild ("Desktop").createDirectory();
            editorOwner.reset (processor.createEditor());
            editor = dynamic_cast<Ryn2AudioProcessorEditor*> (editorOwner.get());
            ASSERT_NE (editor, nullptr);
            editor->setSize (EditorSize().x, EditorSize().y);
            editor->addToDesktop (0);
            editor->setVisible (true);
            renderSwitch = editor->renderSwitch.get();
            ASSERT_TRUE (PumpMessagesUntil ([&] { return Log().contains ("Created OPENGL context"); }, 20000)) << Log();
            ASSERT_TRUE (PumpMessagesUntil ([&] { return FrameCount() > 3; }, 10000));
        }

        virtual void BeforeShowing() {}
        virtual bool AgreementAccepted() const { return true; }
        virtual juce::Point<int> EditorSize() const { return { 640, 480 }; }

        void TearDown() override
        {
            editorOwner.reset();
        }

        juce::String Log()
        {
            char c = 0;
            while (processor.GetInterface().GetModuleAPI().ReadLogCharacter (c))
                logText << c;
            return logText;
        }

        int FrameCount() const { return renderSwitch->main->GetFrameCount(); }

        // Pushes the view on the render thread, as views are pushed there, and waits until it is drawn.
        template <typename MakeView>
        bool PushOnRenderThread (MakeView make)
        {
            auto* main = renderSwitch->main.get();
            renderSwitch->spriteServer->GetContext().executeOnGLThread ([main, make] (juce::OpenGLContext&)
            {
                main->PushView (make (*main));
            }, false);
            return PumpMessagesUntil ([&] { return main->GetViewCount() == 2; }, 30000) && WaitFrames (3);
        }

        // A probe overlay over the rack, recording what each frame hands it; null when it was never drawn.
        std::shared_ptr<ProbeRecord> PushProbe()
        {
            auto record = std::make_shared<ProbeRecord>();
            auto& api = processor.GetInterface().GetModuleAPI();
            const bool drawn = PushOnRenderThread ([&api, record] (MainComponent& component) -> View*
            {
                return new Probe (api, component, record);
            });
            return drawn ? record : nullptr;
        }

        // Where the texture was placed in the last frame, read on the render thread; and, where asked, how many
        // frames the renderer had drawn up to that one.
        std::optional<Sprite> Placed (const Texture* texture, int* drawnFrames = nullptr)
        {
            auto found = std::make_shared<std::optional<Sprite>>();
            auto drawn = std::make_shared<int> (0);
            auto done = std::make_shared<std::atomic<bool>> (false);
            auto* main = renderSwitch->main.get();
            auto* server = renderSwitch->spriteServer.get();
            server->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
            {
                for (const auto& layer : main->layers)
                    for (const auto& sprite : layer)
                        if (sprite.texture == texture)
                            *found = sprite;
                *drawn = server->GetDrawnFrameCount();
                done->store (true);
            }, false);
            PumpMessagesUntil ([&] { return done->load(); }, 30000);
            if (drawnFrames != nullptr && done->load())
                *drawnFrames = *drawn;
            return *found;
        }

        bool WaitFrames (int count)
        {
            const int target = FrameCount() + count;
            return PumpMessagesUntil ([&] { return FrameCount() >= target; }, 30000);
        }

        void Pause (int milliseconds)
        {
            PumpMessagesUntil ([] { return false; }, milliseconds);
        }

        juce::Point<int> OnScreen (int x, int y) const { return editor->getScreenPosition() + juce::Point<int> (x, y); }

        // Moves the pointer to the editor's point and waits until a frame has drawn with it there.
        bool PointAt (int px, int py)
        {
            auto* main = renderSwitch->main.get();
            const auto there = [&]
            {
                auto seen = std::make_shared<std::atomic<int>> (0);
                renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
                {
                    seen->store (main->frameMouse.x == px && main->frameMouse.y == py ? 1 : 2);
                }, false);
                return PumpMessagesUntil ([&] { return seen->load() != 0; }, 30000) && seen->load() == 1;
            };
            for (int attempt = 0; attempt < 5; ++attempt)
            {
                const auto at = OnScreen (px, py);
                x.MoveTo (at.x + 1, at.y);
                x.MoveTo (at.x, at.y);
                for (int frame = 0; frame < 30; ++frame)
                    if (there())
                        return WaitFrames (3);
                    else
                        WaitFrames (1);
            }
            return false;
        }

        TempFolder home { "quorvane-editor-home" };
        Ryn2AudioProcessor processor { Ryn2AudioProcessor::variantMono };
        std::unique_ptr<juce::AudioProcessorEditor> editorOwner;
        Ryn2AudioProcessorEditor* editor = nullptr;
        RenderSwitchComponent* renderSwitch = nullptr;
        juce::String logText;
        XSession x;
    };
}

// A patch restored from the host's state before the editor is first shown keeps the start patch away.
class EditorOverARestoredPatch : public EditorOnScreen
{
protected:
    void BeforeShowing() override
    {
        TavrelInterface::PatchRecord record;
        record.name = "Restored";
        processor.GetInterface().SetPatchRecord (record);
    }
};

TEST_F (EditorOverARestoredPatch, LoadsNoStartPatch)
{
    // The start patch is decided at the editor's first show, which waits a second from the plug-in's start.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ! renderSwitch->firstShow; }, 20000));
    EXPECT_FALSE (Log().contains ("Loading Patch:")) << Log();
    EXPECT_FALSE (processor.GetInterface().HasCommands());
    EXPECT_EQ (processor.GetInterface().GetPatchRecord().name, "Restored");
}

TEST_F (EditorOnScreen, DrawsTheRackAndHandsMouseKeysAndTextToTheViews)
{
    // The start patch was asked for on the first tick that found the editor showing.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Log().contains ("Loading Patch:"); }, 30000)) << Log();
    auto* main = renderSwitch->main.get();
    EXPECT_EQ (main->GetViewCount(), 1);
    ASSERT_TRUE (x.HasXTest()) << "the X server lacks the XTEST extension";

    const auto record = PushProbe();
    ASSERT_NE (record, nullptr);
    const auto frames = [&] { return record->Frames(); };
    const auto count = [] (const std::vector<MouseState>& states, auto field)
    {
        return std::count_if (states.begin(), states.end(), [&] (const MouseState& m) { return m.*field != 0; });
    };

    // A click: one frame sees it, at the press position.
    const auto press = OnScreen (100, 120);
    x.Press (press.x, press.y);
    Pause (100);
    x.Release();
    // The click reaches the views at the first frame after its events, which a busy frame can delay.
    PumpMessagesUntil ([&] { return count (frames(), &MouseState::clicked) > 0; }, 30000);
    WaitFrames (3);
    auto seen = frames();
    ASSERT_EQ (count (seen, &MouseState::clicked), 1);
    const auto clicked = std::find_if (seen.begin(), seen.end(), [] (const MouseState& m) { return m.clicked != 0; });
    EXPECT_EQ (clicked->x, 100);
    EXPECT_EQ (clicked->y, 120);
    EXPECT_EQ (count (seen, &MouseState::dragReleased), 0);

    // A drag: one released frame, after which the position is the release point.
    const size_t before = seen.size();
    x.Press (press.x, press.y);
    x.MoveTo (press.x + 30, press.y + 10);
    x.MoveTo (press.x + 60, press.y + 30);
    x.Release();
    const auto releasedSince = [&] { return DragsReleasedSince (frames(), before); };
    PumpMessagesUntil ([&] { return releasedSince() > 0; }, 30000);
    WaitFrames (3);
    seen = frames();
    const std::vector<MouseState> dragFrames (seen.begin() + (long) before, seen.end());
    ASSERT_EQ (count (dragFrames, &MouseState::dragReleased), 1);
    EXPECT_EQ (count (dragFrames, &MouseState::clicked), 0);
    const auto released = std::find_if (dragFrames.begin(), dragFrames.end(),
                                        [] (const MouseState& m) { return m.dragReleased != 0; });
    EXPECT_EQ (released->x + released->dragDistanceX, 160);
    EXPECT_EQ (released->y + released->dragDistanceY, 150);
    ASSERT_NE (released + 1, dragFrames.end());
    EXPECT_EQ ((released + 1)->x, 160);
    EXPECT_EQ ((released + 1)->y, 150);
    EXPECT_EQ ((released + 1)->dragging, 0);

    // A key reaches the top view.
    x.TypeKey ("q");
    // The key reaches the view at the first frame that draws it, which a busy player lock can delay.
    EXPECT_TRUE (PumpMessagesUntil ([&] {
        const std::lock_guard<std::mutex> lock (record->mutex);
        return ! record->keys.empty();
    }, 30000));
    {
        const std::lock_guard<std::mutex> lock (record->mutex);
        ASSERT_FALSE (record->keys.empty());
        EXPECT_EQ (record->keys.back().character, 'q');
        record->keyboardText = "ab";
        record->showKeyboard = true;
    }

    // Text entry started by the view: the initial text, the typing, and the confirmed entry.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->textEditor.hasKeyboardFocus (false); }, 30000));
    x.TypeKey ("c");
    x.TypeKey ("Return");
    // As with the key: the texts reach the view at the frames that draw it.
    PumpMessagesUntil ([&] {
        const std::lock_guard<std::mutex> lock (record->mutex);
        return record->texts.size() >= 3;
    }, 30000);
    {
        const std::lock_guard<std::mutex> lock (record->mutex);
        EXPECT_EQ (record->texts, (std::vector<std::string> { "ab", "abc", "abc\n" }));
    }
    EXPECT_TRUE (renderSwitch->hasKeyboardFocus (false));
}

// While the player holds its lock the frames go on without the views; a drag released meanwhile (a knob's edit)
// reaches the views once, at the first frame that draws them.
TEST_F (EditorOnScreen, ADragReleasedWhileThePlayerIsBusyReachesTheViewsOnce)
{
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Log().contains ("Loading Patch:"); }, 30000)) << Log();
    ASSERT_TRUE (x.HasXTest());
    const auto record = PushProbe();
    ASSERT_NE (record, nullptr);
    const auto frames = [&] { return record->Frames(); };
    auto* playerMutex = processor.GetInterface().GetModuleAPI().GetPlayerMutex();
    ASSERT_NE (playerMutex, nullptr);

    struct ReleaseCount : juce::MouseListener
    {
        void mouseUp (const juce::MouseEvent&) override { ++releases; }
        int releases = 0;
    } releaseCount;
    const auto press = OnScreen (100, 120);
    size_t before = 0;
    {
        const std::scoped_lock busy (*playerMutex);
        before = frames().size();
        renderSwitch->addMouseListener (&releaseCount, false);
        x.Press (press.x, press.y);
        x.MoveTo (press.x + 60, press.y + 30);
        x.Release();
        EXPECT_TRUE (PumpMessagesUntil ([&] { return releaseCount.releases > 0; }, 30000)) << "no release came";
        renderSwitch->removeMouseListener (&releaseCount);
        ASSERT_TRUE (WaitFrames (5));
        EXPECT_EQ (frames().size(), before) << "the views were drawn while the player held its lock";
    }
    const auto releasedSince = [&] { return DragsReleasedSince (frames(), before); };
    EXPECT_TRUE (PumpMessagesUntil ([&] { return releasedSince() > 0; }, 30000));
    ASSERT_TRUE (WaitFrames (3));
    EXPECT_EQ (releasedSince(), 1);
    const auto seen = frames();
    const auto released = std::find_if (seen.begin() + (long) before, seen.end(),
                                        [] (const MouseState& m) { return m.dragReleased != 0; });
    ASSERT_NE (released, seen.end());
    EXPECT_EQ (released->x + released->dragDistanceX, 160);
    EXPECT_EQ (released->y + released->dragDistanceY, 150);
}

TEST_F (EditorOnScreen, DroppedFilesPostTheirCommandsAndAWarningIsDrawn)
{
    auto& ui = processor.GetInterface();
    EXPECT_TRUE (renderSwitch->isInterestedInFileDrag ({ "/tmp/song.PATCH" }));
    EXPECT_FALSE (renderSwitch->isInterestedInFileDrag ({ "/tmp/notes.txt" }));
    EXPECT_FALSE (renderSwitch->isInterestedInFileDrag ({}));

    ui.FlushCommands();
    renderSwitch->filesDropped ({ "/tmp/song.PATCH", "/tmp/tool.Lua", "/tmp/strings.sfz" }, 0, 0);
    {
        auto& pending = ui.commandQueue.pending;
        ASSERT_EQ (pending.size(), 3u);
        EXPECT_NE (dynamic_cast<TavrelInterface::LoadPatchCommand*> (pending[0].get()), nullptr);
        EXPECT_NE (dynamic_cast<TavrelInterface::LoadPluginCommand*> (pending[1].get()), nullptr);
        EXPECT_NE (dynamic_cast<TavrelInterface::LoadPluginCommand*> (pending[2].get()), nullptr);
        pending.clear();
    }

    auto& api = ui.GetModuleAPI();
    WarningView* warning = nullptr;
    ASSERT_TRUE (PushOnRenderThread ([&api, &warning] (MainComponent& component) -> View*
    {
        auto* view = new WarningView (api, component, "A module could not be loaded.\nIts slot stays empty.");
        view->slideOffset = 0.0f;
        warning = view;
        return view;
    }));
    const auto desktop = home.GetChild ("Desktop");
    const auto folder = FaceSnapshot::OutputFolder();
    folder.createDirectory();
    const auto shoot = [&] (const char* name)
    {
        const int before = desktop.getNumberOfChildFiles (juce::File::findFiles, "*.png");
        EXPECT_TRUE (renderSwitch->spriteServer->RequestScreenshot());
        EXPECT_TRUE (PumpMessagesUntil ([&] { return desktop.getNumberOfChildFiles (juce::File::findFiles, "*.png") > before; }, 10000));
        // The file appears before the render thread has finished writing it within that frame.
        EXPECT_TRUE (WaitFrames (2));
        const auto shot = desktop.findChildFiles (juce::File::findFiles, false, "*.png")[0];
        const juce::Image image = juce::ImageFileFormat::loadFrom (shot);
        EXPECT_TRUE (shot.moveFileTo (folder.getChildFile (name)));
        return image;
    };
    const auto image = shoot ("editor-warning.png");
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 640);

    // The mouse over the button lights it and keeps its label: the button's face is not one flat colour.
    ASSERT_TRUE (x.HasXTest());
    const auto ok = Placed (warning->button);
    ASSERT_TRUE (ok.has_value());
    const auto centre = OnScreen ((int) std::lround (ok->x + ok->w / 2), (int) std::lround (ok->y + ok->h / 2));
    x.MoveTo (centre.x, centre.y);
    ASSERT_TRUE (WaitFrames (5));
    const auto lit = shoot ("editor-warning-button-lit.png");
    ASSERT_TRUE (lit.isValid());
    int darkest = 255, lightest = 0;
    for (int y = (int) (ok->y + 0.3f * ok->h); y < (int) (ok->y + 0.7f * ok->h); ++y)
        for (int x0 = (int) (ok->x + 0.2f * ok->w); x0 < (int) (ok->x + 0.8f * ok->w); ++x0)
        {
            const auto c = lit.getPixelAt (x0, y);
            const int luminance = (c.getRed() + c.getGreen() + c.getBlue()) / 3;
            darkest = std::min (darkest, luminance);
            lightest = std::max (lightest, luminance);
        }
    EXPECT_GT (lightest - darkest, 60) << "the lit button's label is gone";
}

// The pointer rests on the editor. A modifier key pressed and released there makes JUCE send moves to where the
// pointer already is (and so may any change of a component under it): they do not wake the renderer.
TEST_F (EditorOnScreen, PowerSavingStopsRenderingUntilTheMouseMoves)
{
    struct MoveCount : juce::MouseListener
    {
        void mouseMove (const juce::MouseEvent&) override { ++moves; }
        int moves = 0;
    } moveCount;
    auto* main = renderSwitch->main.get();
    ASSERT_TRUE (x.HasXTest());
    ASSERT_TRUE (PointAt (200, 200));
    main->idleCountdown.store (0);
    renderSwitch->Tick();
    EXPECT_EQ (renderSwitch->spriteServer, nullptr);
    EXPECT_EQ (main->server.load(), nullptr);
    const int frozen = FrameCount();
    renderSwitch->addMouseListener (&moveCount, false);
    x.TypeKey ("Shift_L");
    EXPECT_TRUE (PumpMessagesUntil ([&] { return moveCount.moves > 0; }, 30000)) << "the key gave no move";
    renderSwitch->removeMouseListener (&moveCount);
    EXPECT_LE (main->idleCountdown.load(), 0);
    // Nor do the timer's ticks, once every message queued meanwhile has been delivered.
    for (int tick = 0; tick < 3; ++tick)
        renderSwitch->Tick();
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    EXPECT_TRUE (PumpMessagesUntil ([&] { return delivered->load(); }, 30000));
    renderSwitch->Tick();
    EXPECT_EQ (renderSwitch->spriteServer, nullptr);
    EXPECT_EQ (FrameCount(), frozen);

    const auto over = OnScreen (200, 200);
    x.MoveTo (over.x + 5, over.y + 5);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->spriteServer != nullptr; }, 30000));
    EXPECT_GE (main->idleCountdown.load(), 590);
    EXPECT_TRUE (WaitFrames (3));
}

TEST_F (EditorOnScreen, ShortcutsPostTheirCommandsAndQuitIsNotTheHostsToTake)
{
    auto& ui = processor.GetInterface();
    ui.FlushCommands();
    auto* main = renderSwitch->main.get();
    const int command = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (main->KeyPressed ('S', command, 0));
    EXPECT_TRUE (main->KeyPressed ('q', command, 0));
    EXPECT_TRUE (main->KeyPressed ('n', command | juce::ModifierKeys::shiftModifier, 0));
    auto& pending = ui.commandQueue.pending;
    ASSERT_EQ (pending.size(), 1u);
    pending.clear();
    // A rack as it was loaded or saved is cleared without a question.
    ui.MarkRackSaved();
    EXPECT_TRUE (main->KeyPressed ('n', command, 0));
    EXPECT_TRUE (main->KeyPressed ('S', command, 0));
    ASSERT_EQ (pending.size(), 2u);
    EXPECT_NE (dynamic_cast<TavrelInterface::ClearPatchCommand*> (pending[0].get()), nullptr);
    EXPECT_NE (dynamic_cast<TavrelInterface::SavePatchCommand*> (pending[1].get()), nullptr);
    pending.clear();
}

// A host at 96 kHz with a 512-frame buffer plays blocks while the editor is open: the rack reads the host's rate, so
// 512 frames are two engine blocks' worth and no latency error appears.
class HostAt96kOnScreen : public EditorOnScreen
{
protected:
    void BeforeShowing() override
    {
        processor.prepareToPlay (96000.0, 512);
        // The first frame's spread counts from the ring's zeros: blocks must already have come.
        for (int block = 0; block < 100; ++block)
            PlayBlock();
    }

    void SetUp() override
    {
        EditorOnScreen::SetUp();
        if (HasFatalFailure())
            return;
        // A host block each time the render thread comes round, so every frame sees two engine blocks however
        // loaded the machine is.
        auto& context = renderSwitch->spriteServer->GetContext();
        player = std::thread ([this, &context]
        {
            while (! stop.load())
            {
                context.executeOnGLThread ([this] (juce::OpenGLContext&) { renderPassed.signal(); }, false);
                renderPassed.wait (1000);
                PlayBlock();
            }
        });
    }

    void TearDown() override
    {
        stop.store (true);
        if (player.joinable())
            player.join();
        EditorOnScreen::TearDown();
    }

    void PlayBlock()
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
    }

    juce::AudioBuffer<float> buffer { std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()),
                                      512 };
    juce::MidiBuffer midi;
    juce::WaitableEvent renderPassed;
    std::atomic<bool> stop { false };
    std::thread player;
};

TEST_F (HostAt96kOnScreen, ShowsNoLatencyError)
{
    ASSERT_TRUE (WaitFrames (120));
    EXPECT_EQ (processor.GetInterface().GetModuleAPI().GetStatusText().find ("Error"), std::string::npos)
        << processor.GetInterface().GetModuleAPI().GetStatusText();
    const auto desktop = home.GetChild ("Desktop");
    ASSERT_TRUE (renderSwitch->spriteServer->RequestScreenshot());
    ASSERT_TRUE (PumpMessagesUntil ([&] { return desktop.getNumberOfChildFiles (juce::File::findFiles, "*.png") > 0; }, 10000));
    ASSERT_TRUE (WaitFrames (2));
    const auto folder = FaceSnapshot::OutputFolder();
    folder.createDirectory();
    EXPECT_TRUE (desktop.findChildFiles (juce::File::findFiles, false, "*.png")[0].moveFileTo (folder.getChildFile ("editor-rack-96k.png")));
}

namespace
{
    // An audio interface's blocks of 512 frames at 48 kHz, called back from a timer's thread at the interface's pace;
    // the input loops the recording given, silence without one.
    class InterfaceBlocks : private juce::HighResolutionTimer
    {
    public:
        explicit InterfaceBlocks (Ryn2AudioProcessor& target, std::vector<float> recording = {})
            : processor (target), input (std::move (recording)),
              buffer (std::max (target.getTotalNumInputChannels(), target.getTotalNumOutputChannels()), blockSize)
        {
            processor.prepareToPlay (rate, blockSize);
            startTimer ((int) std::lround (blockMilliseconds));
        }

        // Returns once the block under way has ended: no block follows.
        ~InterfaceBlocks() override { stopTimer(); }

        // A share of the time the tracker's slot is said to take besides its own, as a slower rack takes it.
        std::atomic<float> addedLoad { 0.0f };

    private:
        void hiResTimerCallback() override
        {
            buffer.clear();
            midi.clear();
            for (int i = 0; i < blockSize && ! input.empty(); ++i, at = (at + 1) % input.size())
                buffer.setSample (0, i, input[at]);
            processor.processBlock (buffer, midi);
            // The meter reads the slots' time against the time that passed, which the timer's whole milliseconds
            // and a loaded machine make longer or shorter than a block.
            const double now = juce::Time::getMillisecondCounterHiRes();
            const double passed = lastBlock > 0.0 ? now - lastBlock : blockMilliseconds;
            lastBlock = now;
            processor.GetPlayer().AddSlotTime (RackControl::trackerSlot, addedLoad.load() * (float) passed);
        }

        static constexpr int rate = 48000;
        static constexpr int blockSize = 512;
        static constexpr double blockMilliseconds = 1000.0 * blockSize / rate;
        Ryn2AudioProcessor& processor;
        const std::vector<float> input;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        size_t at = 0;
        double lastBlock = 0.0;
    };
}

// A patch of the tracker and three chains, each one module after its header, laid out in three rows by its
// settings: the tracker's chain and the first chain share the top row.
class RackOnScreen : public EditorOnScreen
{
protected:
    // The patch's zoom: 0 fits the rows to the window, else that many rows.
    virtual int RowsSetting() const { return 3; }
    // The chains' members after each chain's own host.
    virtual std::string Members() const
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n"
               "   host 12 : Chain\n   {\n   }\n   host 13 : Delay\n   {\n   }\n"
               "   host 19 : Chain\n   {\n   }\n   host 20 : Chorus\n   {\n   }\n";
    }

    void BeforeShowing() override
    {
        const std::string text = "\"Three\" : Patch\n{\n"
                                 "   host 34 : Patch Settings\n   {\n      Rows : " + std::to_string (RowsSetting())
                                 + "\n   }\n"
                                 "   host 1 : Tavrel 3\n   {\n   }\n" + Members() + "}";
        ByteBuffer bytes;
        AppendBytes (bytes, text.data(), (int32_t) text.size());
        juce::String error;
        ASSERT_TRUE (processor.GetInterface().LoadPatchData (bytes, false, {}, error)) << error;
        // As a load command leaves it: the rack as it was loaded.
        processor.GetInterface().MarkRackSaved();
    }

    // What the question on top of the rack asks before, read on the render thread; none when no question is on top.
    std::optional<SaveWarningView::Before> QuestionOnTop()
    {
        auto found = std::make_shared<std::optional<SaveWarningView::Before>>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            if (auto* question = main->viewStack.empty() ? nullptr : dynamic_cast<SaveWarningView*> (main->viewStack.back()))
                *found = question->before;
            done->store (true);
        }, false);
        PumpMessagesUntil ([&] { return done->load(); }, 30000);
        return *found;
    }

    // The patch header's frame-rate text as the render thread last drew it.
    std::string FrameRateShown (const PatchSettingsModule& strip)
    {
        auto text = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=, &strip] (juce::OpenGLContext&)
        {
            *text = strip.frameRateText;
            done->store (true);
        }, false);
        PumpMessagesUntil ([&] { return done->load(); }, 30000);
        return *text;
    }

    // A click on the second button of the question on top ("Clear", "Load", "Quit"), where its last frame placed it.
    void ClickTheQuestionsSecondButton()
    {
        std::optional<Sprite> placed, before;
        auto* main = renderSwitch->main.get();
        // Where it stands once it has slid in: the same place in two looks a few frames apart.
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            before = placed;
            WaitFrames (3);
            auto found = std::make_shared<std::optional<Sprite>>();
            auto done = std::make_shared<std::atomic<bool>> (false);
            renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
            {
                if (auto* asked = main->viewStack.empty() ? nullptr : dynamic_cast<SaveWarningView*> (main->viewStack.back()))
                    for (const auto& layer : main->layers)
                        for (const auto& sprite : layer)
                            if (sprite.texture == asked->goButton)
                                *found = sprite;
                done->store (true);
            }, false);
            PumpMessagesUntil ([&] { return done->load(); }, 30000);
            placed = *found;
            return placed.has_value() && before.has_value() && placed->x == before->x && placed->y == before->y;
        }, 20000));
        // The views see the pointer on the button before the press, as a hand moves there first.
        const auto at = OnScreen ((int) std::lround (placed->x + placed->w / 2), (int) std::lround (placed->y + placed->h / 2));
        x.MoveTo (at.x, at.y - 2);
        x.MoveTo (at.x, at.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Press (at.x, at.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Release();
    }

    // A knob of the first chain's delay turned by hand, which the rack as it was loaded did not have.
    void TurnAKnob()
    {
        auto& ui = processor.GetInterface();
        auto& api = ui.GetModuleAPI();
        Seen seen;
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Knob (seen, 6) != nullptr; }, 20000));
        const ParameterArea knob = *Knob (seen, 6);
        const float value = api.GetParameterSources (6)[knob.parameter].value;
        api.SetParameterValue (6, knob.parameter, value > 0.5f ? 0.1f : 0.9f);
        ASSERT_TRUE (ui.RackChangedSinceSaved());
    }

    // What the rack screen drew in its last frame and one parameter's source kind, read on the render thread.
    struct Seen
    {
        std::vector<RackPlacement> placed;
        std::vector<ParameterArea> areas;
        double slide = 0.0;
        int32_t kind = -1;
        std::vector<Sprite> lines;
        MouseState mouse;
        std::optional<Sprite> status;
    };

    bool Look (Seen& out, int host = 0, int parameter = 0)
    {
        auto seen = std::make_shared<Seen>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        auto& api = processor.GetInterface().GetModuleAPI();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=, &api] (juce::OpenGLContext&)
        {
            auto* rack = main->viewStack.empty() ? nullptr : dynamic_cast<Rack*> (main->viewStack.front());
            if (auto* modules = rack != nullptr ? dynamic_cast<ModulesView*> (rack->child) : nullptr)
            {
                seen->placed = modules->Placements();
                for (const auto& sprite : main->layers[0])
                    if (sprite.texture != nullptr && sprite.texture == modules->StatusTexture())
                        seen->status = sprite;
            }
            seen->areas = main->parameterAreas;
            seen->slide = main->scrollStates[0].position;
            seen->mouse = main->frameMouse;
            for (const auto& sprite : main->layers[0])
                if (sprite.kind == static_cast<uint8_t> (SpriteKind::Polyline))
                    seen->lines.push_back (sprite);
            if (const auto* sources = api.GetParameterSources (host))
                seen->kind = sources[parameter].kind;
            done->store (true);
        }, false);
        if (! PumpMessagesUntil ([&] { return done->load(); }, 30000))
            return false;
        out = *seen;
        return true;
    }

    static size_t Rows (const Seen& seen)
    {
        std::set<long> tops;
        for (const auto& p : seen.placed)
            if (p.kind == RackPlacement::Kind::module)
                tops.insert (std::lround (p.cell.y));
        return tops.size();
    }

    static bool ShowsSlot (const Seen& seen, int slot)
    {
        return std::any_of (seen.placed.begin(), seen.placed.end(), [slot] (const RackPlacement& p) {
            return p.kind == RackPlacement::Kind::module && p.slotIndex == slot;
        });
    }

    // A knob that can both start a cable and take one from a knob like it (its state is 4).
    static const ParameterArea* Knob (const Seen& seen, int host)
    {
        for (const auto& a : seen.areas)
            if (a.hostId == host && a.parameter > 0 && a.state == 4 && a.area.w > 4.0f && a.area.h > 4.0f)
                return &a;
        return nullptr;
    }

    juce::Point<int> CentreOf (const ParameterArea& a) const
    {
        return OnScreen ((int) std::lround (a.area.x + a.area.w / 2), (int) std::lround (a.area.y + a.area.h / 2));
    }

    // The patch text that a save of the rack under the name writes; empty when it could not be saved or read back.
    std::string SavedPatchText (const std::string& name)
    {
        std::unique_ptr<ByteBuffer> saved;
        // Saving takes the player only when no frame holds it.
        if (! PumpMessagesUntil ([&] {
                saved = std::make_unique<ByteBuffer>();
                return processor.GetInterface().SavePatch (name, *saved, false, false);
            }, 30000))
            return {};
        ByteBuffer image;
        if (! DecompressData (saved->data, saved->size, PackingZstd, image).empty())
            return {};
        std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
        auto* entry = archive != nullptr ? archive->GetChild (name + ".patch") : nullptr;
        return entry != nullptr && entry->GetData() != nullptr ? std::string (entry->GetData()->View()) : std::string();
    }

    // The lines of text the last frame showed, read on the render thread: the rack's and a view's over it, or only
    // the view's.
    std::vector<FaceSnapshot::ShownText> ShownTexts (bool overlayOnly)
    {
        auto texts = std::make_shared<std::vector<FaceSnapshot::ShownText>>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        const auto size = EditorSize();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            std::vector<Sprite> sprites (main->layers[1]);
            if (! overlayOnly)
                sprites.insert (sprites.end(), main->layers[0].begin(), main->layers[0].end());
            FontCache fonts (main->GetStyle());
            *texts = FaceSnapshot::MeasureTexts (sprites, size.x, size.y, fonts);
            done->store (true);
        }, false);
        PumpMessagesUntil ([&] { return done->load(); }, 30000);
        return *texts;
    }

    void SaveScreenshot (const juce::String& name)
    {
        const auto desktop = home.GetChild ("Desktop");
        const int before = desktop.getNumberOfChildFiles (juce::File::findFiles, "*.png");
        ASSERT_TRUE (renderSwitch->spriteServer->RequestScreenshot());
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            return desktop.getNumberOfChildFiles (juce::File::findFiles, "*.png") > before;
        }, 10000));
        ASSERT_TRUE (WaitFrames (2));
        auto shots = desktop.findChildFiles (juce::File::findFiles, false, "*.png");
        const auto folder = FaceSnapshot::OutputFolder();
        folder.createDirectory();
        for (auto& shot : shots)
            shot.moveFileTo (folder.getChildFile (name + ".png"));
    }
};

TEST_F (RackOnScreen, DrawsThreeRowsMakesACableFromADragAndSlidesOnARightDrag)
{
    ASSERT_TRUE (x.HasXTest());
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return Look (seen) && Rows (seen) == 3 && Knob (seen, 6) != nullptr && Knob (seen, 13) != nullptr;
    }, 20000)) << "rows " << Rows (seen) << ", areas " << seen.areas.size();
    SaveScreenshot ("rack-three-rows");

    const ParameterArea from = *Knob (seen, 6);
    const ParameterArea into = *Knob (seen, 13);
    const auto a = CentreOf (from);
    const auto b = CentreOf (into);
    // Each step is seen by frames of its own before the next; the window gets a motion once the next one follows.
    x.Press (a.x, a.y);
    ASSERT_TRUE (WaitFrames (3));
    for (const int y : { (a.y + b.y) / 2, b.y })
    {
        x.MoveTo (b.x, y);
        x.MoveTo (b.x, y + 1);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.dragDistanceY >= y - a.y; }, 30000));
    }
    x.Release();
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return Look (seen, into.hostId, into.parameter) && seen.kind == ModulationSource::Cable;
    }, 10000)) << "no cable into " << into.hostId << "/" << into.parameter;
    SaveScreenshot ("rack-cable");
    // The cable hangs as one rope of 30 points, and the pulled band is gone.
    ASSERT_TRUE (Look (seen));
    ASSERT_EQ (seen.lines.size(), 1u);
    EXPECT_EQ (LineRecord::Read (seen.lines[0]).count, 30);
    EXPECT_EQ (seen.lines[0].colour, 0x80a0a0a0u);

    const std::string text = SavedPatchText ("Three");
    ASSERT_FALSE (text.empty());
    const auto delay = text.find ("host 13 : Delay");
    ASSERT_NE (delay, std::string::npos) << text;
    const auto block = text.substr (delay, text.find ("host ", delay + 1) - delay);
    EXPECT_NE (block.find (": Cable"), std::string::npos) << block;

    // A right-button drag downwards slides the whole rack down.
    const auto start = OnScreen (320, 100);
    x.Press (start.x, start.y, 3);
    ASSERT_TRUE (WaitFrames (3));
    for (const int down : { 40, 180, 320 })
    {
        x.MoveTo (start.x, start.y + down);
        x.MoveTo (start.x, start.y + down + 1);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.dragDistanceY >= down; }, 30000));
    }
    x.Release (3);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.slide > 0.5; }, 10000)) << seen.slide;
    SaveScreenshot ("rack-slid-down");
    // The status line (the editor's standing error) stands above the slid-down rack's headers, not over them.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.slide > 0.99 && seen.status.has_value(); }, 10000));
    float rackTop = 1.0e9f;
    for (const auto& p : seen.placed)
        if (p.kind == RackPlacement::Kind::module)
            rackTop = std::min (rackTop, p.cell.y);
    EXPECT_LE (seen.status->y + seen.status->h, rackTop + 1.0f) << "status at " << seen.status->y << ", rack at " << rackTop;
}

// The editor plays no audio, so the rack's check keeps a standing error on the status line. A cable pulled from a
// knob onto a knob that refuses it turns the source knob while it is pulled and gives it back the value it had at
// the press; the refusal's text shows for its seconds, in frames in which nothing posts it again, and the standing
// error comes back after it.
TEST_F (RackOnScreen, ARefusedCableRestoresItsKnobAndItsTextGivesWayToTheStandingError)
{
    ASSERT_TRUE (x.HasXTest());
    auto& api = processor.GetInterface().GetModuleAPI();
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3 && Knob (seen, 6) != nullptr; }, 20000));
    std::string standing;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        standing = api.GetStatusText();
        return standing.find ("The host doesn't send audio") != std::string::npos;
    }, 20000)) << standing;

    const ParameterArea from = *Knob (seen, 6);
    // Halfway, so the pull can turn it either way.
    api.SetParameterValue (from.hostId, from.parameter, 0.5f);
    ASSERT_TRUE (WaitFrames (3));
    // A place that refuses a knob's cable: nothing under it takes one from a knob like this.
    const ParameterArea* into = nullptr;
    for (const auto& a : seen.areas)
    {
        const float cx = a.area.x + a.area.w / 2, cy = a.area.y + a.area.h / 2;
        if (a.hostId != from.hostId && a.area.w > 8.0f && a.area.h > 8.0f
            && ModulesView::FindRefusingKnob (seen.areas, cx, cy, from.hostId, from.parameter, from.state) >= 0)
        {
            into = &a;
            break;
        }
    }
    ASSERT_NE (into, nullptr);
    const auto valueOf = [&] (const ParameterArea& area) { return api.GetParameterSources (area.hostId)[area.parameter].value; };
    const float before = valueOf (from);
    const auto a = CentreOf (from);
    const auto b = CentreOf (*into);
    x.Press (a.x, a.y);
    ASSERT_TRUE (WaitFrames (3));
    for (const int step : { 1, 2, 3 })
    {
        const int px = a.x + (b.x - a.x) * step / 3, py = a.y + (b.y - a.y) * step / 3;
        x.MoveTo (px, py);
        x.MoveTo (px, py + 1);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.dragDistanceY == py + 1 - a.y; }, 30000));
    }
    EXPECT_NE (valueOf (from), before) << "the pull did not turn the knob, so the test shows nothing";
    x.Release();
    const std::string refusal = "These two knobs cannot be joined by a cable.";
    ASSERT_TRUE (PumpMessagesUntil ([&] { return api.GetStatusText() == refusal; }, 10000)) << api.GetStatusText();
    EXPECT_EQ (valueOf (from), before);
    EXPECT_NE (api.GetParameterSources (into->hostId)[into->parameter].kind, ModulationSource::Cable);
    SaveScreenshot ("rack-refused-cable");
    // Still there after frames that each cleared the line and checked the audio again.
    ASSERT_TRUE (WaitFrames (20));
    EXPECT_EQ (api.GetStatusText(), refusal);
    EXPECT_TRUE (PumpMessagesUntil ([&] { return api.GetStatusText() == standing; }, 30000)) << api.GetStatusText();
}

// A right-button drag scrolls and slides the rack wherever it starts: begun on a module's switch it leaves the module
// on. A click on the switch turns the module off, with either button.
TEST_F (RackOnScreen, ARightButtonDragStartedOnASwitchTogglesNothing)
{
    ASSERT_TRUE (x.HasXTest());
    auto& api = processor.GetInterface().GetModuleAPI();
    Seen seen;
    // The on switch of the second chain's module, or of the chain itself where the module has none.
    const auto switchOf = [] (const Seen& s, int host) -> const ParameterArea*
    {
        for (const int h : { host, host - 1 })
            for (const auto& a : s.areas)
                if (a.hostId == h && a.parameter == 0 && a.area.w > 4.0f && a.area.h > 4.0f)
                    return &a;
        return nullptr;
    };
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3 && switchOf (seen, 13) != nullptr; }, 20000));
    const int host = switchOf (seen, 13)->hostId;
    const auto on = [&] { return EvaluateModulationSource (&api.GetParameterSources (host)[0], 0.0f) > 0.5f; };
    ASSERT_TRUE (on()) << "host " << host;
    const auto start = CentreOf (*switchOf (seen, 13));
    x.Press (start.x, start.y, 3);
    ASSERT_TRUE (WaitFrames (3));
    for (const int down : { 20, 60 })
    {
        x.MoveTo (start.x, start.y + down);
        x.MoveTo (start.x, start.y + down + 1);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.dragDistanceY >= down; }, 30000));
    }
    x.Release (3);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.dragging == 0; }, 10000));
    ASSERT_TRUE (WaitFrames (3));
    EXPECT_TRUE (on());

    // The rack may have slid: the switch is found again, once the slide has come to rest, before it is clicked.
    double slide = -1.0;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        const double last = slide;
        return Look (seen) && (slide = seen.slide) == last && switchOf (seen, 13) != nullptr;
    }, 20000));
    const auto place = CentreOf (*switchOf (seen, 13));
    x.Press (place.x, place.y, 3);
    x.Release (3);
    EXPECT_TRUE (PumpMessagesUntil ([&] { return ! on(); }, 10000));
}

// Ctrl+N and Ctrl+L over a rack that changed since it was loaded ask whether to save it first, as the new-patch
// button does: Escape keeps the rack and posts nothing, "Clear" clears it. Over a rack as it was loaded Ctrl+N clears
// at once.
TEST_F (RackOnScreen, NewAndLoadPatchAskFirstWhenTheRackChangedSinceItWasLoaded)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    auto* main = renderSwitch->main.get();
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3 && Knob (seen, 6) != nullptr; }, 20000));
    EXPECT_FALSE (ui.RackChangedSinceSaved());
    ASSERT_NO_FATAL_FAILURE (TurnAKnob());

    ui.FlushCommands();
    for (const auto& [key, before] : { std::pair { 'n', SaveWarningView::Before::clearing },
                                       std::pair { 'l', SaveWarningView::Before::loading } })
    {
        SCOPED_TRACE (key);
        EXPECT_TRUE (main->KeyPressed (key, juce::ModifierKeys::commandModifier, 0));
        EXPECT_FALSE (ui.HasCommands());
        ASSERT_TRUE (PumpMessagesUntil ([&] { return QuestionOnTop() == before; }, 20000));
        SaveScreenshot (key == 'n' ? "rack-new-patch-question" : "rack-load-patch-question");
        EXPECT_TRUE (main->KeyPressed (27, 0, 0));
        ASSERT_TRUE (PumpMessagesUntil ([&] { return ! QuestionOnTop().has_value(); }, 20000));
        ASSERT_TRUE (WaitFrames (5));
        EXPECT_FALSE (ui.HasCommands());
        EXPECT_EQ (ui.GetPatchRecord().name, "Three");
        EXPECT_TRUE (ui.RackChangedSinceSaved());
    }

    EXPECT_TRUE (main->KeyPressed ('n', juce::ModifierKeys::commandModifier, 0));
    ASSERT_NO_FATAL_FAILURE (ClickTheQuestionsSecondButton());
    EXPECT_TRUE (PumpMessagesUntil ([&] { return ui.GetPatchRecord().name.empty(); }, 30000)) << ui.GetPatchRecord().name;
}

namespace
{
    // The next processor made on this thread is the standalone application's.
    struct NextProcessorIsStandalone
    {
        NextProcessorIsStandalone()
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        }
    };
}

class StandaloneRackOnScreen : private NextProcessorIsStandalone, public RackOnScreen
{
protected:
    void SetUp() override
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        RackOnScreen::SetUp();
    }
};

// In the standalone, Ctrl+Q over a rack changed since it was loaded asks whether to save it before quitting; Escape
// keeps the application and its rack.
TEST_F (StandaloneRackOnScreen, QuitAsksFirstWhenTheRackChangedSinceItWasLoaded)
{
    auto& ui = processor.GetInterface();
    ASSERT_TRUE (ui.GetModuleAPI().IsStandalone());
    ASSERT_NO_FATAL_FAILURE (TurnAKnob());
    ui.FlushCommands();
    auto* main = renderSwitch->main.get();
    EXPECT_TRUE (main->KeyPressed ('q', juce::ModifierKeys::commandModifier, 0));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return QuestionOnTop() == SaveWarningView::Before::quitting; }, 20000));
    SaveScreenshot ("rack-quit-question");
    EXPECT_FALSE (ui.HasCommands());
    EXPECT_TRUE (main->KeyPressed (27, 0, 0));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ! QuestionOnTop().has_value(); }, 20000));
    ASSERT_TRUE (WaitFrames (5));
    EXPECT_FALSE (ui.HasCommands());
    EXPECT_TRUE (ui.RackChangedSinceSaved());
}

// A rack with blocks playing in which a knob goes on moving after a save, though nothing the user did: Ctrl+Q then
// asks nothing; a knob turned by hand does ask.
class MovingRackOnScreen : public StandaloneRackOnScreen
{
protected:
    // The guitar the interface's blocks bring; silence when empty.
    virtual std::vector<float> Input() const { return {}; }

    void SetUp() override
    {
        StandaloneRackOnScreen::SetUp();
        if (! HasFatalFailure())
            blocks.emplace (processor, Input());
    }

    void TearDown() override
    {
        blocks.reset();
        // The data folder outlives the test: a patch left in it would stand in the next test's patch list.
        savedPatch.deleteFile();
        StandaloneRackOnScreen::TearDown();
    }

    // Saves the rack under the name in the patches folder, as Ctrl+S and a typed name do.
    void Save (const juce::String& name)
    {
        auto& ui = processor.GetInterface();
        ui.PostCommand (std::make_unique<TavrelInterface::SavePatchCommand> (name.toStdString()));
        savedPatch = juce::File (TextFromUtf8 (ui.GetModuleAPI().GetPatchesFolder())).getChildFile (name + ".patch");
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            return ! ui.HasCommands() && ui.GetPatchRecord().name == savedPatch.getFullPathName().toStdString();
        }, 60000));
    }

    // Ctrl+Q quits without the question.
    void ExpectTheQuitToAskNothing()
    {
        auto& ui = processor.GetInterface();
        EXPECT_FALSE (ui.RackChangedSinceSaved());
        ui.FlushCommands();
        EXPECT_TRUE (renderSwitch->main->KeyPressed ('q', juce::ModifierKeys::commandModifier, 0));
        ASSERT_TRUE (WaitFrames (5));
        EXPECT_FALSE (QuestionOnTop().has_value());
    }

    // Ctrl+Q quits without the question; once a knob is turned by hand, it asks.
    void ExpectTheQuitToAskOnlyOnceAKnobIsTurned()
    {
        auto* main = renderSwitch->main.get();
        ExpectTheQuitToAskNothing();

        ASSERT_NO_FATAL_FAILURE (TurnAKnob());
        EXPECT_TRUE (main->KeyPressed ('q', juce::ModifierKeys::commandModifier, 0));
        EXPECT_TRUE (PumpMessagesUntil ([&] { return QuestionOnTop() == SaveWarningView::Before::quitting; }, 20000));
    }

    std::optional<InterfaceBlocks> blocks;
    juce::File savedPatch;
};

// A Keyboard shows the notes the tracker hears in the guitar and its scroll follows them: a knob the patch keeps.
class KeyboardRackOnScreen : public MovingRackOnScreen
{
protected:
    std::string Members() const override
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n"
               "   host 12 : Chain\n   {\n   }\n   host 13 : Keyboard\n   {\n   }\n";
    }

    std::vector<float> Input() const override { return GuitarPhrases::OpenChords (48000).mono; }
};

TEST_F (KeyboardRackOnScreen, ARackSavedWhileTheKeyboardFollowsTheNotesAsksNothingOnQuit)
{
    auto& ui = processor.GetInterface();
    auto& api = ui.GetModuleAPI();
    auto& rack = ui.GetPlayer();
    // The rack keeps its keyboard in a slot of its own.
    int slot = 0;
    while (slot < RackControl::slotCount && dynamic_cast<KeyboardProcessor*> (rack.GetSlotProcessor (slot).get()) == nullptr)
        ++slot;
    ASSERT_LT (slot, RackControl::slotCount);
    const auto keyboard = rack.GetSlotProcessor (slot);
    const auto scroll = [&] { return api.GetParameterSources (slot)[KeyboardModule::scrollParameter].value; };
    ASSERT_TRUE (PumpMessagesUntil ([&] { return scroll() != 0.5f; }, 60000)) << "the keyboard saw no notes";

    ASSERT_NO_FATAL_FAILURE (Save ("Following"));
    const float saved = scroll();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return std::abs (scroll() - saved) > 0.001f; }, 60000))
        << "the scroll stood still after the save";
    // The patch still keeps where the scroll stands.
    const auto knobs = [&] (bool comparable)
    {
        ByteBuffer state;
        const std::scoped_lock lock (rack.playerMutex);
        EXPECT_TRUE (comparable ? keyboard->SaveComparableState (state, nullptr) : keyboard->SaveState (state, nullptr, false));
        return std::string (state.View());
    };
    EXPECT_NE (knobs (false).find ("knob1"), std::string::npos) << knobs (false);
    EXPECT_EQ (knobs (true).find ("knob1"), std::string::npos) << knobs (true);

    ExpectTheQuitToAskOnlyOnceAKnobIsTurned();
}

// A JX10 whose filter knob follows a cable from a modulator's sine, with the guitar silent: the modulator moves the
// knob on after the save, which the patch does not keep (the cable does). A Delay before it has the knob a hand turns.
class CabledSynthRackOnScreen : public MovingRackOnScreen
{
protected:
    static constexpr int synth = 7;
    static constexpr int filterKnob = 6;

    std::string Members() const override
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n"
               "   host 7 : JX10 AM Synth\n   {\n      knobs :\n      {\n         knob6 : Cable\n         {\n"
               "            host : 8\n            parameter : 0\n         }\n      }\n   }\n"
               "   host 8 : Modulators\n   {\n      m0 : Modulator\n      {\n         kind : Sine\n      }\n   }\n";
    }
};

TEST_F (CabledSynthRackOnScreen, ARackSavedWhileAModulatorMovesASynthKnobAsksNothingOnQuit)
{
    auto& api = processor.GetInterface().GetModuleAPI();
    int host = -1, parameter = -1;
    ASSERT_TRUE (api.GetCableSource (&api.GetParameterSources (synth)[filterKnob], host, parameter));
    EXPECT_EQ (host, 8);
    const auto knob = [&] { return api.GetParameterValue (synth, filterKnob, false); };

    ASSERT_NO_FATAL_FAILURE (Save ("Cabled"));
    const float saved = knob();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return std::abs (knob() - saved) > 0.05f; }, 60000))
        << "the knob stood still after the save";

    ExpectTheQuitToAskOnlyOnceAKnobIsTurned();
}

// The Expressor example as it is opened and played: its face copies the expressor program's values into all of
// its knobs every frame, which no user did, so Ctrl+Q asks nothing and a save keeps the module's fifteen lines alone
// (the knobs past the program's, which the copy set to 0, went into the patch and made the rack changed). A knob
// turned on the face is handed to the program, and then Ctrl+Q asks.
class ExpressorExampleOnScreen : public MovingRackOnScreen
{
protected:
    void BeforeShowing() override
    {
        auto& ui = processor.GetInterface();
        const auto example = juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile ("effects/expressor.patch");
        juce::String error;
        ASSERT_TRUE (ui.LoadPatch (example.getFullPathName().toStdString(), error)) << error;
        ui.MarkRackSaved();
    }

    std::vector<float> Input() const override { return GuitarPhrases::OpenChords (48000).mono; }
};

TEST_F (ExpressorExampleOnScreen, ItsFaceCopyingTheProgramIsNoChangeAndAKnobTurnedOnItIs)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    auto& api = ui.GetModuleAPI();
    auto& rack = ui.GetPlayer();
    int slot = 0;
    while (slot < RackControl::slotCount
           && dynamic_cast<HalvekExpressorProcessor*> (rack.GetSlotProcessor (slot).get()) == nullptr)
        ++slot;
    ASSERT_LT (slot, RackControl::slotCount);
    const auto processorHeld = rack.GetSlotProcessor (slot);
    auto& host = static_cast<HalvekExpressorProcessor&> (*processorHeld);
    auto& expressor = host.GetExpressor();
    const auto knob = [&] (int index) { return api.GetParameterSources (slot)[index].value; };

    // Played a second, with the face copying: the program answers 0 for the knobs past its own, built at 1.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return expressor.GetParameterValue (19, false) == 0.0f; }, 30000));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return host.GetBlockCount() > 375; }, 30000));
    ASSERT_TRUE (WaitFrames (5));
    EXPECT_FLOAT_EQ (knob (0), 0.8f);
    ExpectTheQuitToAskNothing();

    const std::string saved = SavedPatchText ("Expressor");
    const auto start = saved.find ("Halvek Expressor");
    ASSERT_NE (start, std::string::npos) << saved;
    const auto block = saved.substr (start, saved.find ("host ", start) - start);
    for (const auto& name : expressor.parameterNames)
        EXPECT_NE (block.find ("      " + name + " : "), std::string::npos) << name << " in\n" << block;
    EXPECT_EQ (block.find ("knob"), std::string::npos) << block;

    // Sustain, dragged down on the face.
    const auto placed = Placed (expressor.parameterTextures[0]);
    ASSERT_TRUE (placed.has_value());
    const auto at = OnScreen ((int) std::lround (placed->x + placed->w / 2), (int) std::lround (placed->y + placed->h / 2));
    x.MoveTo (at.x, at.y);
    ASSERT_TRUE (WaitFrames (2));
    x.Press (at.x, at.y);
    ASSERT_TRUE (WaitFrames (2));
    for (const int down : { 20, 40 })
    {
        x.MoveTo (at.x, at.y + down);
        ASSERT_TRUE (WaitFrames (2));
    }
    x.Release();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return knob (0) < 0.75f; }, 10000)) << knob (0);
    // The program took it: the copy keeps it.
    ASSERT_TRUE (WaitFrames (5));
    EXPECT_LT (knob (0), 0.75f);
    EXPECT_TRUE (ui.RackChangedSinceSaved());
    EXPECT_TRUE (renderSwitch->main->KeyPressed ('q', juce::ModifierKeys::commandModifier, 0));
    EXPECT_TRUE (PumpMessagesUntil ([&] { return QuestionOnTop() == SaveWarningView::Before::quitting; }, 20000));
}

// The rack with the audio interface's blocks playing and the pointer at rest. Every block moves the CPU meter's
// smoothed level, but the frames show the same picture: the renderer rests and draws none of the frames it goes on
// looking at. A load that rises to half of each block's time moves the meter's needle, and the renderer draws it.
class RackWithAudioOnScreen : public RackOnScreen
{
protected:
    void SetUp() override
    {
        RackOnScreen::SetUp();
        if (! HasFatalFailure())
            blocks.emplace (processor);
    }

    void TearDown() override
    {
        blocks.reset();
        RackOnScreen::TearDown();
    }

    std::optional<InterfaceBlocks> blocks;
};

TEST_F (RackWithAudioOnScreen, TheRendererRestsWhileBlocksPlayAndDrawsTheCpuMeterWhenTheLoadRises)
{
    auto* server = renderSwitch->spriteServer.get();
    auto* settings = dynamic_cast<PatchSettingsProcessor*> (processor.GetInterface().GetPlayer().GetSlotProcessor (34).get());
    ASSERT_NE (settings, nullptr);
    auto* strip = static_cast<PatchSettingsModule*> (settings->GetModule());
    // The meter shows the blocks' real time, which a loaded machine stretches now and then: the needle moves a step
    // and the renderer rightly draws it. So the rest is looked for over 30 frames in which the needle stood still,
    // read at each frame; a needle that never stands still fails as surely as a renderer that never rests.
    std::optional<Sprite> resting;
    int drawn = 0;
    bool rested = false;
    std::set<float> shown;
    for (int attempt = 0; attempt < 10 && ! rested; ++attempt)
    {
        ASSERT_TRUE (PumpMessagesUntil ([&] { return server->IsIdle(); }, 60000)) << "the renderer never rested";
        // The frames drawn are counted with each needle read: a needle that moved between the two reads was drawn,
        // and rightly.
        resting = Placed (strip->cpuTexture, &drawn);
        ASSERT_TRUE (resting.has_value());
        shown = { resting->meter };
        int drawnByThen = drawn;
        const int looked = FrameCount();
        while (FrameCount() < looked + 30)
        {
            ASSERT_TRUE (WaitFrames (1));
            const auto now = Placed (strip->cpuTexture, &drawnByThen);
            ASSERT_TRUE (now.has_value());
            shown.insert (now->meter);
        }
        rested = shown.size() == 1;
        if (rested)
        {
            EXPECT_EQ (drawnByThen, drawn);
            EXPECT_TRUE (server->IsIdle());
        }
    }
    ASSERT_TRUE (rested) << "the CPU meter moved in every stretch of 30 frames, last over " << shown.size() << " levels";
    blocks->addedLoad.store (0.5f);
    std::optional<Sprite> meter;
    EXPECT_TRUE (PumpMessagesUntil ([&] { return (meter = Placed (strip->cpuTexture)).has_value() && meter->meter >= 0.45f; }, 60000))
        << "the meter stood at " << resting->meter;
    EXPECT_GT (server->GetDrawnFrameCount(), drawn);
    printf ("CPU meter at rest %.2f, at half load %.2f; %d frames drawn of %d looked at\n", resting->meter,
            meter.has_value() ? meter->meter : -1.0f, server->GetDrawnFrameCount(), FrameCount());
}

// A tone plays through the tracker, whose face lights with what it hears, on a desktop whose window manager
// minimises the editor's window as a user's click on its button would: minimised, the window costs no drawing while
// the tone plays, and shown again it draws again.
class MinimisedRackWithAudioOnScreen : public RackOnScreen
{
protected:
    void SetUp() override
    {
        manager.emplace (x, 30000);
        ASSERT_TRUE (manager->IsReady()) << "no window manager took the screen (openbox, from scripts/install-deps.sh)\n"
                                         << manager->ReadErrors();
        RackOnScreen::SetUp();
        if (HasFatalFailure())
            return;
        std::vector<float> tone (48000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / 48000.0);
        blocks.emplace (processor, std::move (tone));
    }

    void TearDown() override
    {
        blocks.reset();
        RackOnScreen::TearDown();
        manager.reset();
    }

    bool Minimise (bool minimised)
    {
        auto* peer = editor->getPeer();
        if (peer == nullptr)
            return false;
        peer->setMinimised (minimised);
        return PumpMessagesUntil ([&] { return peer->isMinimised() == minimised; }, 30000);
    }

    std::optional<WindowManager> manager;
    std::optional<InterfaceBlocks> blocks;
};

TEST_F (MinimisedRackWithAudioOnScreen, TheWindowMinimisedWhileAToneRingsDrawsNothing)
{
    // Shown, the tone keeps the picture changing: frames are drawn with nobody at the window.
    auto* server = renderSwitch->spriteServer.get();
    ASSERT_NE (server, nullptr);
    const int shownBefore = server->GetDrawnFrameCount();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return server->GetDrawnFrameCount() >= shownBefore + 10; }, 30000));

    ASSERT_TRUE (Minimise (true));
    // The renderer looks at its window ten times a second, and a frame under way as the window went may still end.
    PumpMessages (300);
    const int drawn = server->GetDrawnFrameCount();
    const int looked = FrameCount();
    PumpMessages (2000);
    EXPECT_EQ (server->GetDrawnFrameCount(), drawn);
    EXPECT_EQ (FrameCount(), looked);
    std::printf ("frames drawn with the tone playing: %d shown, then %d in 2 s minimised\n", drawn - shownBefore,
                 server->GetDrawnFrameCount() - drawn);

    ASSERT_TRUE (Minimise (false));
    EXPECT_TRUE (PumpMessagesUntil ([&] { return server->GetDrawnFrameCount() >= drawn + 10; }, 30000));
}

// A rack with a Lua module whose script waits for the user's leave. Allowing it builds that module again and runs
// the script; the rest of the rack keeps what the user did since the load: a knob turned, a module added.
class ScriptRackOnScreen : public RackOnScreen
{
protected:
    std::string Members() const override
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n   host 7 : Lua\n   {\n      file : \""
               + script.getFullPathName().toStdString() + "\"\n   }\n"
               "   host 12 : Chain\n   {\n   }\n   host 13 : Delay\n   {\n   }\n"
               "   host 19 : Chain\n   {\n   }\n   host 20 : Chorus\n   {\n   }\n";
    }

    LuaModule* Script()
    {
        auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (processor.GetInterface().GetPlayer().GetSlotProcessor (7));
        return host != nullptr ? dynamic_cast<LuaModule*> (host->GetModule()) : nullptr;
    }

    // In the data folder's script folder, where a patch may name a script; new to the list of allowed scripts.
    const juce::File script = [] {
        const auto file = juce::File (juce::String (ResolveDataFolder ("Lua")))
                              .getChildFile ("allow-" + juce::Uuid().toString() + ".lua");
        file.replaceWithText ("function Initialize() end\nfunction Process(t, b, n) return n end\n");
        return file;
    }();
};

TEST_F (ScriptRackOnScreen, AllowingAScriptKeepsTheRestOfTheRackAndItsChanges)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    auto& rack = ui.GetPlayer();
    ASSERT_NE (Script(), nullptr);
    ASSERT_TRUE (Script()->AwaitsAllowance());
    const int32_t waiting = rack.GetSlotInfo (7).hostId.load();

    ASSERT_NO_FATAL_FAILURE (TurnAKnob());
    const auto delay = rack.GetSlotProcessor (6);
    const auto knobsOf = [&ui] (int slot)
    {
        const auto* sources = ui.GetModuleAPI().GetParameterSources (slot);
        std::vector<float> values;
        for (int i = 0; i < 20; ++i)
            values.push_back (sources[i].value);
        return values;
    };
    const auto turned = knobsOf (6);
    ui.PostCommand (TavrelInterface::LoadPluginCommand::AtPlace (2, 2, "Overdrive"));
    int added = -1;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        for (int slot = 1; slot < RackControl::slotCount && added < 0; ++slot)
            if (const auto p = rack.GetSlotProcessor (slot); p != nullptr && p->GetName() == "Overdrive")
                added = slot;
        return added > 0 && ! ui.HasCommands();
    }, 30000));
    const auto patch = ui.GetPatchRecord();

    // The message that the script was not allowed comes first; its OK, or Escape, leaves the rack.
    auto* main = renderSwitch->main.get();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return main->GetViewCount() == 2; }, 20000));
    SaveScreenshot ("rack-script-not-allowed");
    EXPECT_TRUE (main->KeyPressed (27, 0, 0));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return main->GetViewCount() == 1; }, 20000));
    std::optional<Sprite> allow;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (allow = Placed (Script()->AllowButton())).has_value(); }, 30000));
    SaveScreenshot ("rack-script-waiting");
    const auto at = OnScreen ((int) std::lround (allow->x + allow->w / 2), (int) std::lround (allow->y + allow->h / 2));
    x.MoveTo (at.x, at.y - 2);
    x.MoveTo (at.x, at.y);
    ASSERT_TRUE (WaitFrames (2));
    x.Press (at.x, at.y);
    ASSERT_TRUE (WaitFrames (2));
    x.Release();
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return rack.GetSlotInfo (7).hostId.load() != waiting && Script() != nullptr && ! ui.HasCommands();
    }, 30000)) << Log();
    EXPECT_FALSE (Script()->AwaitsAllowance());
    EXPECT_FALSE (Script()->HasError()) << Script()->GetErrorText();
    SaveScreenshot ("rack-script-allowed");

    // No patch was loaded: the same patch, its delay the same module with its knob as turned, the added module there.
    EXPECT_EQ (ui.GetPatchRecord().serial, patch.serial);
    EXPECT_EQ (rack.GetSlotProcessor (6), delay);
    EXPECT_EQ (knobsOf (6), turned);
    ASSERT_NE (rack.GetSlotProcessor (added), nullptr);
    EXPECT_EQ (rack.GetSlotProcessor (added)->GetName(), "Overdrive");
    EXPECT_TRUE (ui.RackChangedSinceSaved());
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && ShowsSlot (seen, 7) && ShowsSlot (seen, added); }, 20000));
    script.deleteFile();
}

namespace
{
    // How wide the rasteriser draws a text on one line at the status line's font, which it draws first and shortens
    // with an ellipsis only when the text fits in no smaller form.
    float StatusTextWidth (const Style& style, const Sprite& status, const std::string& text)
    {
        FontCache fonts (style);
        const auto& font = fonts.GetModuleFont ((int) std::floor (0.8 * status.h + 0.5));
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, juce::String (text), 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }
}

// A damaged patch file: the status line shows the whole text, what to do first, at the line's own size, and the log
// keeps the reader's words with the file's path.
TEST_F (RackOnScreen, ADamagedPatchIsToldWholeInTheStatusLine)
{
    auto& ui = processor.GetInterface();
    ByteBuffer whole;
    ASSERT_TRUE (ui.SavePatch ("trunc", whole, false, false));
    const auto cut = home.GetChild ("trunc.patch");
    ASSERT_TRUE (cut.replaceWithData (whole.data, (size_t) whole.size / 2));
    ui.PostCommand (std::make_unique<TavrelInterface::LoadPatchCommand> (cut.getFullPathName().toStdString()));
    const std::string told = "Load another patch, or save this one again: trunc.patch may be damaged or cut short.";
    auto& api = ui.GetModuleAPI();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return api.GetStatusText() == told; }, 30000)) << api.GetStatusText();
    EXPECT_TRUE (Log().contains ("Could not read the patch " + cut.getFullPathName() + ": ")) << Log();
    EXPECT_EQ (ui.GetPatchRecord().name, "Three");

    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.status.has_value(); }, 20000));
    SaveScreenshot ("rack-damaged-patch");
    EXPECT_LT (StatusTextWidth (api.style, *seen.status, told), seen.status->w)
        << "a status line of " << seen.status->w << " by " << seen.status->h;
}

// A hand-written patch with a seventh module in a chain is refused with the parser's reason and the line to blame,
// whole on the status line and in the log; the rack stays as it was.
TEST_F (RackOnScreen, APatchTheParserRefusesIsToldWithItsReasonAndLine)
{
    auto& ui = processor.GetInterface();
    std::string text = "\"Hand test\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
                       "   host 5 : Chain\n   {\n   }\n";
    for (int member = 0; member < 7; ++member)
        text += "   host " + std::to_string (6 + member) + " : Gain\n   {\n   }\n";
    const auto file = home.GetChild ("handtest.patch");
    ASSERT_TRUE (file.replaceWithText (text + "}\n"));
    ui.PostCommand (std::make_unique<TavrelInterface::LoadPatchCommand> (file.getFullPathName().toStdString()));
    const std::string told = "Invalid patch contents in handtest.patch: Chain 1 holds at most 6 modules: line 30";
    auto& api = ui.GetModuleAPI();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return api.GetStatusText() == told; }, 30000)) << api.GetStatusText();
    EXPECT_TRUE (Log().contains (told)) << Log();
    EXPECT_EQ (ui.GetPatchRecord().name, "Three");

    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.status.has_value(); }, 20000));
    SaveScreenshot ("rack-refused-patch");
    EXPECT_LT (StatusTextWidth (api.style, *seen.status, told), seen.status->w)
        << "a status line of " << seen.status->w << " by " << seen.status->h;
}

// The rack at each zoom its patch settings offer (fitted, one, two and three rows), in the standalone's window and
// the plug-in editor's, with the controller strip under it: no text's ink lies on another's. A text's ink is what
// that one text record changes in its texture's picture, rasterised as the renderer rasterises it, placed where the
// last frame put the texture.
class RackAtEachZoomOnScreen : public RackOnScreen,
                               public ::testing::WithParamInterface<std::tuple<int, juce::Point<int>>>
{
protected:
    int RowsSetting() const override { return std::get<0> (GetParam()); }
    juce::Point<int> EditorSize() const override { return std::get<1> (GetParam()); }
    // A face of each family beside the delays and the chorus.
    std::string Members() const override
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n   host 7 : Transposer\n   {\n   }\n"
               "   host 8 : Dynamics\n   {\n   }\n"
               "   host 12 : Chain\n   {\n   }\n   host 13 : Sustainer\n   {\n   }\n   host 14 : Overdrive\n   {\n   }\n"
               "   host 15 : Looper\n   {\n   }\n"
               "   host 19 : Chain\n   {\n   }\n   host 20 : Chorus\n   {\n   }\n   host 21 : Modulators\n   {\n   }\n"
               "   host 22 : Test Synth\n   {\n   }\n   host 23 : Reverb\n   {\n   }\n";
    }

    struct Label
    {
        juce::Rectangle<float> area;
        CommandBuffer plane;
    };

    bool TextSprites (std::vector<Label>& out, Style& style)
    {
        auto labels = std::make_shared<std::vector<Label>>();
        auto seenStyle = std::make_shared<Style>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            *seenStyle = main->GetStyle();
            for (const auto& layer : main->layers)
                for (const auto& sprite : layer)
                    if (sprite.kind != (uint8_t) SpriteKind::Quad)
                        continue;
                    else if (const auto* texture = dynamic_cast<const SecretTexture*> (sprite.texture))
                        if (texture->ReadPlane (0)->hasText != 0 && sprite.w >= 1.0f && sprite.h >= 1.0f)
                            labels->push_back ({ { sprite.x, sprite.y, sprite.w, sprite.h }, *texture->ReadPlane (0) });
            done->store (true);
        }, false);
        if (! PumpMessagesUntil ([&] { return done->load(); }, 30000))
            return false;
        out = *labels;
        style = *seenStyle;
        return true;
    }

    static juce::Image Rasterise (const uint8_t* records, int32_t size, int w, int h, FontCache& fonts)
    {
        CommandBuffer buffer;
        WriteBeginRegion (buffer, 0, 0, w, h);
        AppendRecordBytes (buffer, records, size);
        std::vector<juce::Image> images;
        std::vector<juce::Rectangle<int>> regions;
        ReplayIntoRegionImages (buffer, images, regions, false, 1.0f, fonts);
        return images.empty() ? juce::Image() : images.front();
    }

    static bool IsText (uint8_t opcode)
    {
        return opcode == (uint8_t) DrawOp::Text || opcode == (uint8_t) DrawOp::TextLeft
            || opcode == (uint8_t) DrawOp::FontText;
    }

    // The plane's records with none of its texts but the one given (-1 for none), walked by the rasteriser itself
    // into a scratch picture.
    static CommandBuffer KeepingText (const CommandBuffer& plane, int keep, FontCache& fonts, int& textCount)
    {
        juce::Image scratch (juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
        juce::Graphics g (scratch);
        ReplayTarget target { scratch, g, 0, 0, 4, 4, 1.0f, fonts, 0 };
        CommandBuffer kept;
        textCount = 0;
        int position = 0;
        while (position < plane.size)
        {
            const int start = position;
            const auto opcode = plane.data[position++];
            ReplayRecord (opcode, plane.data, plane.size, position, target);
            if (! IsText (opcode) || textCount++ == keep)
                AppendRecordBytes (kept, plane.data + start, position - start);
        }
        return kept;
    }

    // The box on screen of the pixels that each of the texture's texts changes.
    static std::vector<juce::Rectangle<float>> InksOnScreen (const Label& label, FontCache& fonts)
    {
        const int w = (int) std::lround (label.area.getWidth());
        const int h = (int) std::lround (label.area.getHeight());
        int texts = 0;
        const auto rest = KeepingText (label.plane, -1, fonts, texts);
        const auto untexted = Rasterise (rest.data, rest.size, w, h, fonts);
        std::vector<juce::Rectangle<float>> inks;
        for (int k = 0; k < texts && untexted.isValid(); ++k)
        {
            int count = 0;
            const auto one = KeepingText (label.plane, k, fonts, count);
            const auto drawn = Rasterise (one.data, one.size, w, h, fonts);
            const auto differs = [&] (int x, int y)
            {
                const auto a = drawn.getPixelAt (x, y);
                const auto b = untexted.getPixelAt (x, y);
                return std::abs (a.getAlpha() - b.getAlpha()) >= 24 || std::abs (a.getRed() - b.getRed()) >= 24
                    || std::abs (a.getGreen() - b.getGreen()) >= 24 || std::abs (a.getBlue() - b.getBlue()) >= 24;
            };
            int left = w, top = h, right = -1, bottom = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (differs (x, y))
                        left = std::min (left, x), top = std::min (top, y), right = std::max (right, x),
                        bottom = std::max (bottom, y);
            if (right < 0)
                continue;
            const float sx = label.area.getWidth() / (float) w;
            const float sy = label.area.getHeight() / (float) h;
            inks.push_back ({ label.area.getX() + (float) left * sx, label.area.getY() + (float) top * sy,
                              (float) (right + 1 - left) * sx, (float) (bottom + 1 - top) * sy });
        }
        return inks;
    }
};

TEST_P (RackAtEachZoomOnScreen, NoLabelsInkOverlapsAnothers)
{
    Seen seen;
    const auto rows = (size_t) RowsSetting();
    // Fitted, the rows are as many as the window holds.
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return Look (seen) && (rows == 0 ? Rows (seen) > 0 : Rows (seen) == rows);
    }, 20000)) << Rows (seen);
    ASSERT_TRUE (WaitFrames (5));
    SaveScreenshot ("rack-labels-" + juce::String (EditorSize().x) + "-" + juce::String ((int) rows) + "-rows");

    std::vector<Label> labels;
    Style style;
    ASSERT_TRUE (TextSprites (labels, style));
    FontCache fonts (style);
    // A texture placed twice at one place shows its texts once.
    std::vector<juce::Rectangle<float>> inks;
    for (const auto& label : labels)
        for (const auto& ink : InksOnScreen (label, fonts))
            if (std::none_of (inks.begin(), inks.end(), [&] (const auto& other) { return other == ink; }))
                inks.push_back (ink);
    for (size_t i = 0; i < inks.size(); ++i)
        for (size_t j = i + 1; j < inks.size(); ++j)
        {
            // Edges that meet within a pixel are neighbours, not an overlap.
            const auto common = inks[i].getIntersection (inks[j]);
            EXPECT_FALSE (common.getWidth() > 1.0f && common.getHeight() > 1.0f)
                << "the ink of one text " << inks[i].toString() << " overlaps another's " << inks[j].toString();
        }
    EXPECT_GT (inks.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P (Zooms, RackAtEachZoomOnScreen,
                         ::testing::Combine (::testing::Values (0, 1, 2, 3),
                                             ::testing::Values (juce::Point<int> { 1320, 900 }, juce::Point<int> { 640, 480 })));

// A module dragged by its name in a chain header and dropped on the free place after another chain's last module
// moves to the end of that chain; both chains keep their other modules.
TEST_F (RackOnScreen, AModuleDraggedFromAChainHeaderMovesToTheChainItIsDroppedOn)
{
    ASSERT_TRUE (x.HasXTest());
    // A chain header's member places are drop places; place p names the chain's child p.
    const auto dropPlace = [] (const Seen& seen, int chainSlot, int place) -> const ParameterArea*
    {
        for (const auto& a : seen.areas)
            if (a.hostId == chainSlot && a.state == 8 && a.parameter == place && a.area.w > 4.0f && a.area.h > 4.0f)
                return &a;
        return nullptr;
    };
    const auto rowOf = [] (const Seen& seen, int slot)
    {
        for (const auto& p : seen.placed)
            if (p.kind == RackPlacement::Kind::module && p.slotIndex == slot)
                return std::lround (p.cell.y);
        return -1L;
    };
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return Look (seen) && Rows (seen) == 3 && dropPlace (seen, 5, 1) != nullptr && dropPlace (seen, 19, 2) != nullptr;
    }, 20000)) << "rows " << Rows (seen) << ", areas " << seen.areas.size();
    ASSERT_NE (rowOf (seen, 6), rowOf (seen, 20));

    // Chain 1's first place holds its Delay; chain 3's second place is free.
    const auto a = CentreOf (*dropPlace (seen, 5, 1));
    const auto b = CentreOf (*dropPlace (seen, 19, 2));
    x.Press (a.x, a.y);
    ASSERT_TRUE (WaitFrames (3));
    for (const int y : { (a.y + b.y) / 2, b.y })
    {
        x.MoveTo (b.x, y);
        x.MoveTo (b.x, y + 1);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.dragDistanceY >= y - a.y; }, 30000));
    }
    x.Release();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && rowOf (seen, 6) == rowOf (seen, 20); }, 10000))
        << "the Delay stayed in row " << rowOf (seen, 6);
    EXPECT_GT (rowOf (seen, 20), 0);
    SaveScreenshot ("rack-module-moved");

    // The saved patch has the third chain's Chorus and then the Delay.
    std::unique_ptr<ByteBuffer> attempt;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        attempt = std::make_unique<ByteBuffer>();
        return processor.GetInterface().SavePatch ("Three", *attempt, false, false);
    }, 30000));
    ByteBuffer image;
    ASSERT_EQ (DecompressData (attempt->data, attempt->size, PackingZstd, image), "");
    std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
    ASSERT_NE (archive, nullptr);
    auto* entry = archive->GetChild ("Three.patch");
    ASSERT_TRUE (entry != nullptr && entry->GetData() != nullptr);
    const std::string text (entry->GetData()->View());
    const auto lastChain = text.rfind (": Chain");
    ASSERT_NE (lastChain, std::string::npos) << text;
    const auto chorus = text.find (": Chorus", lastChain);
    ASSERT_NE (chorus, std::string::npos) << text;
    EXPECT_NE (text.find (": Delay", chorus), std::string::npos) << text;
}

// The settings overlays drawn over the rack and used through the pointer.
class SettingsOnScreen : public RackOnScreen
{
protected:
    // The overlay on top and its row height, read on the render thread.
    template <typename ViewType>
    bool Overlay (ViewType*& view, int32_t& rowPixels)
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto found = std::make_shared<std::pair<ViewType*, int32_t>> (nullptr, 0);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            if (main->viewStack.size() == 2)
                if (auto* top = dynamic_cast<ViewType*> (main->viewStack.back()))
                {
                    found->first = top;
                    if constexpr (std::is_same_v<ViewType, GraphicsSettingsView>)
                        found->second = top->previousRowPixels;
                }
            done->store (true);
        }, false);
        if (! PumpMessagesUntil ([&] { return done->load(); }, 30000))
            return false;
        view = found->first;
        rowPixels = found->second;
        return view != nullptr;
    }

    int ScreenHeight()
    {
        auto height = std::make_shared<std::atomic<int>> (-1);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            height->store ((int) main->screen.h);
        }, false);
        PumpMessagesUntil ([&] { return height->load() >= 0; }, 30000);
        return height->load();
    }

    void Click (int editorX, int editorY)
    {
        const auto at = OnScreen (editorX, editorY);
        x.Press (at.x, at.y);
        Pause (60);
        x.Release();
    }
};

TEST_F (SettingsOnScreen, AudioDevicesApplyTheHostInputAndGraphicsSettingsGrowTheirRows)
{
    ASSERT_TRUE (x.HasXTest());
    const auto devices = DataFolderFile (DevicesFile::path);
    devices.deleteFile();

    // View kind 4 opens the devices overlay; no sound card here, so the plug-in offers the host's input alone.
    ASSERT_TRUE (PushOnRenderThread ([] (MainComponent& component) { return component.OpenView (4, 0); }));
    AudioDevicesView* devicesView = nullptr;
    int32_t unused = 0;
    ASSERT_TRUE (Overlay (devicesView, unused));
    ASSERT_TRUE (WaitFrames (20));
    SaveScreenshot ("settings-audio-devices");

    // The 640 by 480 editor: the square is 480 pixels wide from x 80; Apply spans 0.5..0.7 of it at 0.76..0.85.
    Click (80 + 288, 385);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->main->GetViewCount() == 1; }, 30000));
    EXPECT_EQ (devices.loadFileAsString(), "audio devices : Devices\r\n{   \r\n}\r\n");

    // Rows are centimetres tall: the graphics settings need a taller editor than the devices. A new size closes the
    // overlays, so it comes first. The square is then 700 pixels wide from y 150.
    editor->setSize (700, 1000);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ScreenHeight() == 1000; }, 30000));
    ASSERT_TRUE (WaitFrames (3));
    auto& api = processor.GetInterface().GetModuleAPI();
    const float lineHeight = api.GetStyle()->lineHeight;
    ASSERT_TRUE (PushOnRenderThread ([&api] (MainComponent& component) -> View*
    {
        return new GraphicsSettingsView (api, component);
    }));
    GraphicsSettingsView* graphics = nullptr;
    int32_t row = 0;
    ASSERT_TRUE (WaitFrames (20));
    ASSERT_TRUE (Overlay (graphics, row));
    ASSERT_GT (row, 0);
    SaveScreenshot ("settings-graphics");

    // "Large Text" chosen on the reel (on the render thread, where reels turn): the view is built again with rows
    // 1.5 cm tall.
    auto* main = renderSwitch->main.get();
    renderSwitch->spriteServer->GetContext().executeOnGLThread ([main] (juce::OpenGLContext&)
    {
        if (auto* top = main->viewStack.empty() ? nullptr : dynamic_cast<GraphicsSettingsView*> (main->viewStack.back()))
            top->lineHeightSelector.DoAction (2);
    }, false);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return api.GetStyle()->lineHeight != lineHeight; }, 30000));
    const float chosen = api.GetStyle()->lineHeight;
    EXPECT_FLOAT_EQ (chosen, 1.5f);
    GraphicsSettingsView* rebuilt = nullptr;
    const int32_t oldRow = row;
    // The rebuilt view has drawn once when it holds its own row height.
    for (int i = 0; i < 100 && ! (Overlay (rebuilt, row) && row > 0 && row != oldRow); ++i)
        WaitFrames (1);
    ASSERT_NE (row, oldRow);
    ASSERT_TRUE (WaitFrames (20));
    ASSERT_TRUE (Overlay (rebuilt, row));
    SaveScreenshot ("settings-graphics-rebuilt");

    // "Apply Settings" on row 13, 0.3..0.5 of the square across.
    const auto style = DataFolderFile ("Preferences/style.txt");
    style.deleteFile();
    Click ((int) (0.4 * 700), (int) (150 + 13.5 * row));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return style.existsAsFile(); }, 30000));
    ASSERT_TRUE (WaitFrames (3));
    EXPECT_TRUE (style.loadFileAsString().contains ("lineheight : 1.500000")) << style.loadFileAsString();
    EXPECT_EQ (renderSwitch->main->GetViewCount(), 2);
    SaveScreenshot ("settings-graphics-applied");
    style.deleteFile();
    devices.deleteFile();
}

// Two patches in the patches folder beside the three-row patch the rack shows.
// The preferences menu leads to the plug-in browser through the folders screen's count, and to the repositories
// screen, where a typed address is downloaded; the loopback port refuses it, so the row offers a retry.
TEST_F (SettingsOnScreen, PreferencesLeadToThePluginBrowserAndARepositoryDownload)
{
    ASSERT_TRUE (x.HasXTest());
    auto& api = processor.GetInterface().GetModuleAPI();
    const auto clickCentre = [&] (const Sprite& s) { Click ((int) (s.x + 0.5f * s.w), (int) (s.y + 0.5f * s.h)); };
    const auto openMenu = [&]
    {
        return PushOnRenderThread ([&api] (MainComponent& component) -> View* { return new PreferencesView (api, component); });
    };
    const auto screen = [&]
    {
        Sprite s;
        s.w = (float) editor->getWidth();
        s.h = (float) ScreenHeight();
        return s;
    };

    ASSERT_TRUE (openMenu());
    clickCentre (PreferencesView::ButtonArea (screen(), 2));
    DirectoriesView* folders = nullptr;
    int32_t rows = 0;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Overlay (folders, rows); }, 30000));
    ASSERT_TRUE (WaitFrames (10));
    SaveScreenshot ("settings-folders");
    std::optional<Sprite> count;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (count = Placed (folders->pluginCount)).has_value(); }, 30000));
    clickCentre (*count);
    PluginBrowserView* browser = nullptr;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Overlay (browser, rows); }, 30000));
    ASSERT_TRUE (WaitFrames (10));
    SaveScreenshot ("settings-plugin-browser");

    ASSERT_TRUE (openMenu());
    clickCentre (PreferencesView::ButtonArea (screen(), 3));
    FactoriesView* repositories = nullptr;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Overlay (repositories, rows); }, 30000));
    ASSERT_TRUE (WaitFrames (10));
    const Texture* lastRow = repositories->rows.back().texture;
    std::optional<Sprite> row;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (row = Placed (lastRow)).has_value(); }, 30000));
    Click ((int) (row->x + 0.5f * row->w), (int) (row->y + 0.5f * row->h));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->textEditor.hasKeyboardFocus (false); }, 30000));
    for (const char* key : { "1", "2", "7", "period", "0", "period", "0", "period", "1", "colon", "9" })
        x.TypeKey (key);
    x.TypeKey ("Return");
    ASSERT_TRUE (PumpMessagesUntil ([&] { return repositories->editIndex == -1 && ! repositories->rows.back().repository.address.empty(); }, 30000))
        << repositories->editIndex;
    Click ((int) (row->x + 0.77f * row->w), (int) (row->y + 0.5f * row->h));
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        const size_t last = repositories->rows.size() - 1;
        return last >= 1 && FactoriesView::ButtonLabel (repositories->rows[last - 1]) == std::string ("Retry");
    }, 20000)) << Log();
    ASSERT_TRUE (WaitFrames (5));
    SaveScreenshot ("settings-repository-retry");
}

// Under the pointer a button or a reel lights up and its label stays readable: the settings menu's buttons, the
// graphics screen's text-size reel and its Apply button. The label is read as the spread of grey levels inside the
// control: lit, it keeps at least half the spread it has unlit, most of the face is short of white, and the light
// itself changes the face's mean level.
TEST_F (SettingsOnScreen, NoButtonOrReelLosesItsLabelUnderThePointer)
{
    ASSERT_TRUE (x.HasXTest());
    auto& api = processor.GetInterface().GetModuleAPI();
    struct Grey
    {
        double mean = 0.0;
        double spread = 0.0;
        // The share of the face at full white.
        double white = 0.0;
    };
    // The renderer's own picture of the frame, for the grey levels inside the control.
    const auto greyOf = [&] (const juce::String& name, const Sprite& s)
    {
        SaveScreenshot (name);
        const auto picture = juce::ImageFileFormat::loadFrom (FaceSnapshot::OutputFolder().getChildFile (name + ".png"));
        std::vector<double> levels;
        // The middle of the control, clear of its rounded corners.
        for (int y = (int) (s.y + 0.15f * s.h); picture.isValid() && y < (int) (s.y + 0.85f * s.h); ++y)
            for (int x = (int) (s.x + 0.1f * s.w); x < (int) (s.x + 0.9f * s.w); ++x)
                levels.push_back (picture.getPixelAt (x, y).getPerceivedBrightness());
        Grey grey;
        if (levels.empty())
            return grey;
        for (const double v : levels)
            grey.mean += v / (double) levels.size();
        std::sort (levels.begin(), levels.end());
        for (const double v : levels)
            grey.white += v >= 0.97 ? 1.0 / (double) levels.size() : 0.0;
        grey.spread = levels[levels.size() * 97 / 100] - levels[levels.size() * 3 / 100];
        return grey;
    };
    const auto check = [&] (const juce::String& name, const Sprite& s)
    {
        SCOPED_TRACE (name.toStdString());
        ASSERT_TRUE (PointAt (editor->getWidth() - 5, 5));
        const Grey plain = greyOf ("plain-" + name, s);
        ASSERT_TRUE (PointAt ((int) (s.x + 0.5f * s.w), (int) (s.y + 0.5f * s.h)));
        const Grey lit = greyOf ("hover-" + name, s);
        EXPECT_GT (plain.spread, 0.2) << "no label to read";
        EXPECT_GT (lit.spread, 0.5 * plain.spread) << "plain " << plain.spread << ", lit " << lit.spread;
        EXPECT_LT (lit.white, 0.5) << "a white face";
        EXPECT_GT (std::abs (lit.mean - plain.mean), 0.02) << "plain " << plain.mean << ", lit " << lit.mean;
    };
    const auto screen = [&]
    {
        Sprite s;
        s.w = (float) editor->getWidth();
        s.h = (float) ScreenHeight();
        return s;
    };

    ASSERT_TRUE (PushOnRenderThread ([&api] (MainComponent& component) -> View* { return new PreferencesView (api, component); }));
    for (int row = 0; row < 5; ++row)
        check ("menu-" + juce::String (row), PreferencesView::ButtonArea (screen(), row));

    editor->setSize (700, 1000);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ScreenHeight() == 1000; }, 30000));
    ASSERT_TRUE (WaitFrames (3));
    ASSERT_TRUE (PushOnRenderThread ([&api] (MainComponent& component) -> View* { return new GraphicsSettingsView (api, component); }));
    GraphicsSettingsView* graphics = nullptr;
    int32_t row = 0;
    ASSERT_TRUE (WaitFrames (20));
    ASSERT_TRUE (Overlay (graphics, row));
    std::optional<Sprite> reel, apply;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (reel = Placed (graphics->reels[0])).has_value(); }, 30000));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (apply = Placed (graphics->applyButton)).has_value(); }, 30000));
    check ("text-size-reel", *reel);
    check ("apply-settings", *apply);
}

// The patch header's frame-rate display shows the renderer's statistics under the pointer: frames per second,
// capacity and draw calls, each in tens.
TEST_F (RackOnScreen, TheFrameRateShowsTheRenderersStatisticsUnderThePointer)
{
    ASSERT_TRUE (x.HasXTest());
    auto* settings = dynamic_cast<PatchSettingsProcessor*> (processor.GetInterface().GetPlayer().GetSlotProcessor (34).get());
    ASSERT_NE (settings, nullptr);
    auto* strip = static_cast<PatchSettingsModule*> (settings->GetModule());
    std::optional<Sprite> display;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (display = Placed (strip->frameRateTexture)).has_value(); }, 30000));
    const auto shown = [&] { return FrameRateShown (*strip); };
    const std::regex plain ("[0-9]+ FPS"), detailed ("[0-9]+/[0-9]+FPS b:[0-9]+");
    EXPECT_TRUE (std::regex_match (shown(), plain)) << shown();
    ASSERT_TRUE (PointAt ((int) (display->x + 0.5f * display->w), (int) (display->y + 0.5f * display->h)));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return std::regex_match (shown(), detailed); }, 30000)) << shown();
    SaveScreenshot ("frame-rate-statistics");
}

namespace
{
    // A view over the rack whose every frame costs the renderer a tenth of a second, as a software renderer's on a
    // loaded machine, and draws a line that moves, as faces do while sound plays: the window is never still, and
    // with nobody at it the renderer paces its frames.
    class CostlyMovingView final : public View
    {
    public:
        CostlyMovingView (ModuleAPI& api, RenderComponent& component) : View (api, component, 1)
        {
            slideOffset = 0.0f;
        }

        bool _Draw (const Sprite& area, const MouseState&, const KeyState&, RenderLoop& loop) override
        {
            const double until = juce::Time::getMillisecondCounterHiRes() + 100.0;
            while (juce::Time::getMillisecondCounterHiRes() < until)
                continue;
            phase = 1.0f - phase;
            line = { phase, 1.0f - phase };
            loop.DrawPlot ({ area.x, area.y, 0.1f * area.w, 0.1f * area.h }, line.data(), 2, 0.01f, 1.0f, 0.0f);
            return true;
        }

    private:
        float phase = 0.0f;
        std::array<float, 2> line {};
    };
}

// The header's frame rate reads the frames the window draws once the renderer paces them to a few a second with
// nobody at the window: it read "0 FPS", and followed a change of pace only over a hundred frames, half a minute
// at that pace.
TEST_F (RackOnScreen, TheFrameRateReadsTheFramesDrawnAtTheRenderersPace)
{
    auto* settings = dynamic_cast<PatchSettingsProcessor*> (processor.GetInterface().GetPlayer().GetSlotProcessor (34).get());
    ASSERT_NE (settings, nullptr);
    auto* strip = static_cast<PatchSettingsModule*> (settings->GetModule());
    auto& api = processor.GetInterface().GetModuleAPI();
    auto* server = renderSwitch->spriteServer.get();

    // Frames a second over the last eight frames, timed here.
    const auto measured = [&]
    {
        const int first = FrameCount();
        const double start = juce::Time::getMillisecondCounterHiRes();
        if (! PumpMessagesUntil ([&] { return FrameCount() >= first + 8; }, 30000))
            return -1.0;
        return 1000.0 * (FrameCount() - first) / (juce::Time::getMillisecondCounterHiRes() - start);
    };
    const auto shown = [&] { return FrameRateShown (*strip); };
    // First the window's own quick frames.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return std::atoi (shown().c_str()) >= 20; }, 30000)) << shown();
    ASSERT_TRUE (PushOnRenderThread ([&api] (MainComponent& main) -> View* { return new CostlyMovingView (api, main); }));

    double rate = -1.0;
    std::string text;
    // The pace sets in once nobody has been at the window for a second, and the rate shown follows it within a few.
    const bool follows = PumpMessagesUntil ([&] {
        rate = measured();
        text = shown();
        return rate > 0.0 && rate < 10.0 && std::abs (std::atoi (text.c_str()) - rate) < 0.75
            && text == std::to_string (std::atoi (text.c_str())) + " FPS";
    }, 30000);
    EXPECT_TRUE (follows) << "drawn at " << rate << " frames a second, shown as \"" << text << "\"";
    EXPECT_FALSE (server->IsIdle());
    EXPECT_TRUE (Placed (strip->frameRateTexture).has_value());
    printf ("Frames drawn at %.1f a second, shown as \"%s\"\n", rate, text.c_str());
}

// A patch of four rows: the rack shows four, and so does its header's rows reel, whose middle row reads "4 Rows" (the
// reel offered only "Zoom" to "3 Rows" and showed "1 Row").
class FourRowsRackOnScreen : public RackOnScreen
{
protected:
    int RowsSetting() const override { return 4; }
};

TEST_F (FourRowsRackOnScreen, TheRowsReelShowsTheRowsTheRackShows)
{
    auto* settings = dynamic_cast<PatchSettingsProcessor*> (processor.GetInterface().GetPlayer().GetSlotProcessor (34).get());
    ASSERT_NE (settings, nullptr);
    auto* strip = static_cast<PatchSettingsModule*> (settings->GetModule());
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Placed (strip->rowsTexture).has_value(); }, 30000));
    ASSERT_TRUE (WaitFrames (3));
    struct Shown
    {
        int32_t rackRows = 0;
        std::string middle;
        bool drawn = false;
    };
    auto shown = std::make_shared<Shown>();
    auto done = std::make_shared<std::atomic<bool>> (false);
    auto* main = renderSwitch->main.get();
    renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
    {
        shown->rackRows = main->GetStyle().rowCount;
        auto& reel = strip->rowsSelector;
        // The item the reel's middle row shows.
        const auto middle = (int32_t) std::lround (reel.reel.rows / 2 - reel.reel.position);
        shown->middle = reel.ItemText (middle);
        shown->drawn = strip->rowsTexture->ShowsText (shown->middle.c_str());
        done->store (true);
    }, false);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return done->load(); }, 30000));
    EXPECT_EQ (shown->rackRows, 4);
    EXPECT_EQ (shown->middle, "4 Rows");
    EXPECT_TRUE (shown->drawn);
    SaveScreenshot ("rack-four-rows");
}

class PatchBrowserOnScreen : public RackOnScreen
{
protected:
    void BeforeShowing() override
    {
        RackOnScreen::BeforeShowing();
        const auto location = processor.GetInterface().GetModuleAPI().CreateResourceLocation ("patches", true);
        ASSERT_NE (location, nullptr);
        patches = juce::File (TextFromUtf8 (location->GetPath()));
        const auto write = [&] (const char* name, const char* module)
        {
            const auto text = juce::String ("\"") + name + "\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                              "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                              "   host 7 : " + module + "\n   {\n   }\n}";
            ASSERT_TRUE (patches.getChildFile (juce::String (name) + ".patch").replaceWithText (text, false, false, "\n"));
        };
        write ("Browsed", "Chorus");
        write ("Other", "Delay");
    }

    // What the overlay above the rack shows, read on the render thread.
    struct Overlay
    {
        bool browser = false;
        bool stepper = false;
        int views = 0;
        // The middle of the browser's first-column row that shows the patch.
        juce::Point<int> row { -1, -1 };
        juce::String highlighted;
    };

    bool LookAtOverlay (Overlay& out, const juce::File& patch)
    {
        auto seen = std::make_shared<Overlay>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        const auto path = patch.getFullPathName();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            seen->views = (int) main->viewStack.size();
            auto* top = main->viewStack.empty() ? nullptr : main->viewStack.back();
            if (auto* browser = dynamic_cast<PatchSelectorView*> (top); browser != nullptr && browser->slideOffset == 0.0f)
            {
                seen->browser = true;
                const int index = browser->columnPaths[0].indexOf (path);
                const float line = main->GetActiveStyle().lineHeight;
                const float listWidth = std::min (main->screen.w, 3 * 8.0f * line * main->dotsPerInch / 2.54f);
                const float rowHeight = main->screen.h / (float) browser->rows;
                if (index >= 0)
                    seen->row = { (int) (listWidth / 6.0f),
                                  (int) ((index + browser->columns[0].drawnPosition + 0.5f) * rowHeight) };
            }
            if (auto* stepper = dynamic_cast<PatchStepperView*> (top))
            {
                seen->stepper = true;
                seen->highlighted = stepper->highlighted;
            }
            done->store (true);
        }, false);
        if (! PumpMessagesUntil ([&] { return done->load(); }, 30000))
            return false;
        out = *seen;
        return true;
    }

    juce::File patches;
};

TEST_F (PatchBrowserOnScreen, EnterOpensTheBrowserAClickLoadsThePatchAndAPendingStepShowsTheStepper)
{
    ASSERT_TRUE (x.HasXTest());
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3; }, 20000));
    const auto browsed = patches.getChildFile ("Browsed.patch");

    renderSwitch->grabKeyboardFocus();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->hasKeyboardFocus (false); }, 30000));
    x.TypeKey ("Return");
    Overlay overlay;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return LookAtOverlay (overlay, browsed) && overlay.browser && overlay.row.x >= 0;
    }, 10000)) << "views " << overlay.views;
    ASSERT_TRUE (WaitFrames (2));
    SaveScreenshot ("patch-browser");

    // The window gets a motion once the next one follows: the views see the pointer on the row before the press.
    const auto row = OnScreen (overlay.row.x, overlay.row.y);
    x.MoveTo (row.x, row.y - 2);
    x.MoveTo (row.x, row.y);
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return Look (seen) && std::abs (seen.mouse.x - overlay.row.x) <= 2 && std::abs (seen.mouse.y - overlay.row.y) <= 2;
    }, 30000)) << seen.mouse.x << ", " << seen.mouse.y;
    x.Press (row.x, row.y);
    ASSERT_TRUE (WaitFrames (2));
    x.Release();
    auto& ui = processor.GetInterface();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ui.GetPatchRecord().name == browsed.getFullPathName().toStdString(); },
                                    20000)) << ui.GetPatchRecord().name << Log();
    // The chorus of the browsed patch stands where the three-row patch had its delays.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && ShowsSlot (seen, 7) && ! ShowsSlot (seen, 13); }, 20000));
    ASSERT_TRUE (LookAtOverlay (overlay, browsed));
    EXPECT_EQ (overlay.views, 1);
    SaveScreenshot ("patch-loaded");

    // A step counted by the MIDI control module puts the list at the right edge, on the patch it points at.
    ui.GetEngine().pendingPatchStep.store (1);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return LookAtOverlay (overlay, browsed) && overlay.stepper; }, 10000));
    EXPECT_EQ (overlay.highlighted, patches.getChildFile ("Other.patch").getFullPathName());
    ASSERT_TRUE (WaitFrames (2));
    SaveScreenshot ("patch-stepper");

    ui.GetEngine().pendingPatchStep.store (0);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return LookAtOverlay (overlay, browsed) && overlay.views == 1; }, 10000));
}

// A pick from the patch browser over a rack changed since it was loaded asks first: Escape keeps the rack with its
// change, and "Load" loads the patch picked.
TEST_F (PatchBrowserOnScreen, APickOverAChangedRackAsksFirstAndEscapeKeepsIt)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3; }, 20000));
    ASSERT_NO_FATAL_FAILURE (TurnAKnob());
    const auto browsed = patches.getChildFile ("Browsed.patch");
    renderSwitch->grabKeyboardFocus();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->hasKeyboardFocus (false); }, 30000));

    const auto pick = [&]
    {
        x.TypeKey ("Return");
        Overlay overlay;
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            return LookAtOverlay (overlay, browsed) && overlay.browser && overlay.row.x >= 0;
        }, 10000)) << "views " << overlay.views;
        ASSERT_TRUE (WaitFrames (2));
        const auto row = OnScreen (overlay.row.x, overlay.row.y);
        x.MoveTo (row.x, row.y - 2);
        x.MoveTo (row.x, row.y);
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            return Look (seen) && std::abs (seen.mouse.x - overlay.row.x) <= 2 && std::abs (seen.mouse.y - overlay.row.y) <= 2;
        }, 30000));
        x.Press (row.x, row.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Release();
        ASSERT_TRUE (PumpMessagesUntil ([&] { return QuestionOnTop() == SaveWarningView::Before::loading; }, 20000));
    };
    ASSERT_NO_FATAL_FAILURE (pick());
    ASSERT_TRUE (WaitFrames (20));
    SaveScreenshot ("patch-browser-pick-question");
    x.TypeKey ("Escape");
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ! QuestionOnTop().has_value(); }, 20000));
    ASSERT_TRUE (WaitFrames (5));
    EXPECT_FALSE (ui.HasCommands());
    EXPECT_EQ (ui.GetPatchRecord().name, "Three");
    EXPECT_TRUE (ui.RackChangedSinceSaved());

    ASSERT_NO_FATAL_FAILURE (pick());
    ASSERT_NO_FATAL_FAILURE (ClickTheQuestionsSecondButton());
    EXPECT_TRUE (PumpMessagesUntil ([&] { return ui.GetPatchRecord().name == browsed.getFullPathName().toStdString(); },
                                    30000)) << ui.GetPatchRecord().name;
}

// The first start of a version: the instrument tiles, then the agreement below them. Choosing "TAVREL 3" and accepting
// writes this version's record, puts a new tracker in the rack's first place and leaves the rack screen as the start
// screen, as at every later start.
class FirstStartOnScreen : public SettingsOnScreen
{
protected:
    bool AgreementAccepted() const override { return false; }

    // Where the top view placed the texture in its last frame, in editor pixels; empty when it is not placed.
    std::optional<juce::Point<int>> CentreOfPlaced (std::function<Texture* (EULAView&)> pick)
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto found = std::make_shared<std::optional<juce::Point<int>>>();
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            if (auto* view = main->viewStack.empty() ? nullptr : dynamic_cast<EULAView*> (main->viewStack.back()))
                for (const auto& layer : main->layers)
                    for (const auto& s : layer)
                        if (s.texture != nullptr && s.texture == pick (*view))
                            *found = juce::Point<int> ((int) std::lround (s.x + s.w / 2), (int) std::lround (s.y + s.h / 2));
            done->store (true);
        }, false);
        PumpMessagesUntil ([&] { return done->load(); }, 30000);
        return *found;
    }

    // The view sees the pointer on the place before the press, as a hand moves there first.
    void ClickAt (juce::Point<int> place)
    {
        const auto at = OnScreen (place.x, place.y);
        x.MoveTo (at.x, at.y - 2);
        x.MoveTo (at.x, at.y);
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            Seen seen;
            return Look (seen) && std::abs (seen.mouse.x - place.x) <= 2 && std::abs (seen.mouse.y - place.y) <= 2;
        }, 30000));
        x.Press (at.x, at.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Release();
    }

    bool TopIs (const std::function<bool (View*)>& test)
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto answer = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            answer->store (main->viewStack.size() == 1 && test (main->viewStack.back()));
            done->store (true);
        }, false);
        return PumpMessagesUntil ([&] { return done->load(); }, 30000) && answer->load();
    }
};

TEST_F (FirstStartOnScreen, ChoosingTavrel3AndAcceptingRecordsLoadsTheTrackerAndOpensTheRack)
{
    ASSERT_TRUE (x.HasXTest());
    const auto record = AgreementRecordFile (ResolveDataFolder (agreementFolderPath), Ryn2AudioProcessor::versionText);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return TopIs ([] (View* v) { return dynamic_cast<EULAView*> (v) != nullptr; }); },
                                    20000));
    std::optional<juce::Point<int>> tile;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (tile = CentreOfPlaced ([] (EULAView& v) { return v.tiles[0]; })).has_value(); }, 30000));

    auto& player = processor.GetInterface().GetPlayer();
    const auto before = player.GetSlotProcessor (RackControl::trackerSlot);
    ClickAt (*tile);
    std::optional<juce::Point<int>> accept;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return (accept = CentreOfPlaced ([] (EULAView& v) { return v.acceptButton; })).has_value(); }, 30000));
    SaveScreenshot ("first-start-agreement");
    EXPECT_FALSE (record.exists());

    ClickAt (*accept);
    // The record is there from its creation on; its line follows the moment after.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return record.existsAsFile(); }, 10000));
    EXPECT_TRUE (PumpMessagesUntil ([&] { return record.loadFileAsString().startsWith ("EULA accepted "); }, 10000))
        << record.loadFileAsString();
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        const auto now = player.GetSlotProcessor (RackControl::trackerSlot);
        return now != nullptr && now != before;
    }, 20000)) << Log();
    EXPECT_EQ (player.GetSlotProcessor (RackControl::trackerSlot)->GetName(), "Tavrel 3");
    // With the record written, the start screen is the rack.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return TopIs ([] (View* v) { return dynamic_cast<Rack*> (v) != nullptr; }); },
                                    10000));
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && ! seen.placed.empty(); }, 10000));
    ASSERT_TRUE (WaitFrames (10));
    SaveScreenshot ("first-start-rack");
}

// A data folder whose agreement folder cannot be made shows the write-access screen, logs why, and keeps showing it.
class WriteAccessOnScreen : public FirstStartOnScreen
{
protected:
    static juce::File Blocker() { return juce::File (ResolveDataFolder ({})).getChildFile ("EULA"); }

    void BeforeShowing() override
    {
        Blocker().deleteRecursively();
        ASSERT_TRUE (Blocker().replaceWithText ("not a folder"));
    }

    void TearDown() override
    {
        FirstStartOnScreen::TearDown();
        Blocker().deleteFile();
    }
};

TEST_F (WriteAccessOnScreen, AnAgreementFolderThatCannotBeMadeShowsTheWriteAccessScreen)
{
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        return TopIs ([] (View* v) { return dynamic_cast<WriteAccessWarningView*> (v) != nullptr; });
    }, 20000));
    EXPECT_TRUE (Log().contains ("Error: No access to data folder " + juce::String (ResolveDataFolder ({})))) << Log();
    SaveScreenshot ("write-access");
}

// The module browser pushed over the three-row rack for the free place after the second chain's Delay.
class ModuleBrowserOnScreen : public RackOnScreen
{
protected:
    // Where a row of the browser on top stands in the editor; x is negative while no browser shows the label.
    struct Row
    {
        juce::Point<int> at { -1, -1 };
        int views = 0;
    };

    bool LookAtBrowser (Row& out, int column, const std::string& label)
    {
        auto seen = std::make_shared<Row>();
        auto done = std::make_shared<std::atomic<bool>> (false);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            seen->views = (int) main->viewStack.size();
            auto* top = main->viewStack.empty() ? nullptr : main->viewStack.back();
            if (auto* browser = dynamic_cast<PluginSelectorView*> (top); browser != nullptr && browser->slideOffset == 0.0f)
            {
                const auto& rows = browser->columnEntries[column];
                const auto found = std::find_if (rows.begin(), rows.end(), [&] (const BrowserEntry& r) { return r.label == label; });
                const float line = main->GetActiveStyle().lineHeight;
                const float listWidth = std::min (main->screen.w, 3 * 8.0f * line * main->dotsPerInch / 2.54f);
                const float rowHeight = main->screen.h / (float) browser->rows;
                if (found != rows.end())
                    seen->at = { (int) (listWidth * (column + 0.3f) / 3.0f),
                                 (int) ((float (found - rows.begin()) + browser->columns[column].drawnPosition + 0.5f) * rowHeight) };
            }
            done->store (true);
        }, false);
        if (! PumpMessagesUntil ([&] { return done->load(); }, 30000))
            return false;
        out = *seen;
        return true;
    }

    // Points at the row, then presses and releases on it.
    void ClickRow (int column, const std::string& label)
    {
        Row row;
        ASSERT_TRUE (PumpMessagesUntil ([&] { return LookAtBrowser (row, column, label) && row.at.x >= 0; }, 10000))
            << label << " views " << row.views;
        const auto at = OnScreen (row.at.x, row.at.y);
        Seen seen;
        x.MoveTo (at.x, at.y - 2);
        x.MoveTo (at.x, at.y);
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            return Look (seen) && std::abs (seen.mouse.x - row.at.x) <= 2 && std::abs (seen.mouse.y - row.at.y) <= 2;
        }, 30000));
        x.Press (at.x, at.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Release();
    }

    // Picks a module row, which closes the browser. A click that lands while the column still slides into place
    // can miss its row: it is made again, at the row's place then, while the browser stays open.
    void PickModuleRow (const std::string& label)
    {
        Row row;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            ASSERT_NO_FATAL_FAILURE (ClickRow (1, label));
            if (PumpMessagesUntil ([&] { return LookAtBrowser (row, 0, "") && row.views == 1; }, 30000))
                return;
        }
        FAIL() << label << " was not picked; views " << row.views;
    }

    // The rack's chains follow the tracker's place: chain 2 is headed by the Chain in slot 12.
    void OpenBrowser (int slot)
    {
        auto& api = processor.GetInterface().GetModuleAPI();
        ASSERT_TRUE (PushOnRenderThread ([&api, slot] (MainComponent& component) -> View*
        {
            return new HeaderPluginSelectorView (api, component, 2, slot);
        }));
    }

    // The saved patch's modules from the header's chain on, up to the next chain.
    std::string ChainText (const std::string& header)
    {
        std::unique_ptr<ByteBuffer> attempt;
        if (! PumpMessagesUntil ([&] {
                attempt = std::make_unique<ByteBuffer>();
                return processor.GetInterface().SavePatch ("Browsed", *attempt, false, false);
            }, 30000))
            return {};
        ByteBuffer image;
        if (DecompressData (attempt->data, attempt->size, PackingZstd, image) != "")
            return {};
        std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
        auto* entry = archive != nullptr ? archive->GetChild ("Browsed.patch") : nullptr;
        if (entry == nullptr || entry->GetData() == nullptr)
            return {};
        const std::string text (entry->GetData()->View());
        const auto start = text.find (header);
        if (start == std::string::npos)
            return {};
        return text.substr (start, text.find (": Chain", start + header.size()) - start);
    }
};

TEST_F (ModuleBrowserOnScreen, AClickedModuleAndATypedOneFillTheChainsFreePlaces)
{
    ASSERT_TRUE (x.HasXTest());
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3; }, 20000));
    auto& ui = processor.GetInterface();
    if (! ui.IsCatalogueBuilt())
        ui.BuildCatalogue();

    ASSERT_NO_FATAL_FAILURE (OpenBrowser (2));
    ASSERT_NO_FATAL_FAILURE (ClickRow (0, "Essentials"));
    Row row;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return LookAtBrowser (row, 1, "MIDI Output") && row.at.x >= 0; }, 10000));
    ASSERT_TRUE (WaitFrames (2));
    SaveScreenshot ("module-browser");
    ASSERT_NO_FATAL_FAILURE (PickModuleRow ("MIDI Output"));
    std::string chain;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        chain = ChainText ("host 12 : Chain");
        return chain.find (": MIDI Output") != std::string::npos;
    }, 20000)) << chain << Log();
    EXPECT_LT (chain.find (": Delay"), chain.find (": MIDI Output")) << chain;

    // Typing finds the module and Return loads the first hit into the chain's next place (where the player's layout
    // puts a note module: before the audio effects).
    ASSERT_NO_FATAL_FAILURE (OpenBrowser (3));
    renderSwitch->grabKeyboardFocus();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return renderSwitch->hasKeyboardFocus (false); }, 30000));
    for (const char* key : { "g", "a", "i", "n" })
        x.TypeKey (key);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return LookAtBrowser (row, 1, "Gain") && row.at.x >= 0; }, 10000));
    x.TypeKey ("Return");
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        chain = ChainText ("host 12 : Chain");
        return chain.find (": Gain") != std::string::npos;
    }, 20000)) << chain << Log();
    SaveScreenshot ("module-browser-filled");
}

// A click on a chain header's free place opens the module browser for that place.
TEST_F (ModuleBrowserOnScreen, AClickOnAFreePlaceOfAChainHeaderOpensTheBrowserForIt)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    if (! ui.IsCatalogueBuilt())
        ui.BuildCatalogue();
    // Chain 3's header is in slot 19; its second place is free.
    const auto freePlace = [] (const Seen& seen) -> const ParameterArea*
    {
        for (const auto& a : seen.areas)
            if (a.hostId == 19 && a.state == 8 && a.parameter == 2 && a.area.w > 4.0f && a.area.h > 4.0f)
                return &a;
        return nullptr;
    };
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3 && freePlace (seen) != nullptr; }, 20000));
    const auto place = CentreOf (*freePlace (seen));
    x.MoveTo (place.x, place.y - 2);
    x.MoveTo (place.x, place.y);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.y == place.y - editor->getScreenPosition().y; }, 30000));
    x.Press (place.x, place.y);
    ASSERT_TRUE (WaitFrames (2));
    x.Release();

    ASSERT_NO_FATAL_FAILURE (ClickRow (0, "Essentials"));
    ASSERT_NO_FATAL_FAILURE (PickModuleRow ("MIDI Output"));
    std::string chain;
    ASSERT_TRUE (PumpMessagesUntil ([&] {
        chain = ChainText ("host 19 : Chain");
        return chain.find (": MIDI Output") != std::string::npos;
    }, 20000)) << chain << Log();
    EXPECT_LT (chain.find (": Chorus"), chain.find (": MIDI Output")) << chain;
    SaveScreenshot ("chain-place-filled");
}

// "Remove module" in the browser that a click on a chain header's occupied place opens empties that place: its
// module leaves the rack, the saved patch and its player slot, and the chain's other places keep theirs.
class RemovingModuleBrowserOnScreen : public ModuleBrowserOnScreen
{
protected:
    std::string Members() const override
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n"
               "   host 12 : Chain\n   {\n   }\n   host 13 : Recorder\n   {\n   }\n   host 14 : Chorus\n   {\n   }\n"
               "   host 19 : Chain\n   {\n   }\n   host 20 : Chorus\n   {\n   }\n";
    }
};

TEST_F (RemovingModuleBrowserOnScreen, RemoveModuleEmptiesTheClickedPlace)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    if (! ui.IsCatalogueBuilt())
        ui.BuildCatalogue();
    struct Removal
    {
        int header;
        int member;
        const char* name;
        const char* kept;
    };
    for (const auto& removal : { Removal { 12, 13, ": Recorder", ": Chorus" }, Removal { 5, 6, ": Delay", nullptr } })
    {
        SCOPED_TRACE (removal.name);
        const std::string header = "host " + std::to_string (removal.header) + " : Chain";
        ASSERT_NE (ChainText (header).find (removal.name), std::string::npos) << ChainText (header);
        // A patch's host numbers are its modules' player slots.
        auto& player = ui.GetPlayer();
        ASSERT_NE (player.GetSlotProcessor (removal.member), nullptr);
        ASSERT_NE (player.GetSlotInfo (removal.member).hostId.load(), 0);
        const auto occupiedPlace = [&removal] (const Seen& seen) -> const ParameterArea*
        {
            for (const auto& a : seen.areas)
                if (a.hostId == removal.header && a.state == 8 && a.parameter == 1 && a.area.w > 4.0f && a.area.h > 4.0f)
                    return &a;
            return nullptr;
        };
        Seen seen;
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 3 && occupiedPlace (seen) != nullptr; }, 20000));
        const auto place = CentreOf (*occupiedPlace (seen));
        x.MoveTo (place.x, place.y - 2);
        x.MoveTo (place.x, place.y);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && seen.mouse.y == place.y - editor->getScreenPosition().y; }, 30000));
        x.Press (place.x, place.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Release();

        // The row closes the browser as a module row does.
        Row row;
        bool closed = false;
        for (int attempt = 0; attempt < 3 && ! closed; ++attempt)
        {
            ASSERT_NO_FATAL_FAILURE (ClickRow (0, "Remove module"));
            closed = PumpMessagesUntil ([&] { return LookAtBrowser (row, 0, "") && row.views == 1; }, 30000);
        }
        ASSERT_TRUE (closed) << "views " << row.views;
        std::string chain;
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            chain = ChainText (header);
            return ! chain.empty() && chain.find (removal.name) == std::string::npos;
        }, 20000)) << chain << Log();
        if (removal.kept != nullptr)
            EXPECT_NE (chain.find (removal.kept), std::string::npos) << chain;
        EXPECT_EQ (player.GetSlotInfo (removal.member).hostId.load(), 0);
        EXPECT_EQ (player.GetSlotProcessor (removal.member), nullptr);
    }
    EXPECT_NE (ChainText ("host 19 : Chain").find (": Chorus"), std::string::npos);
    SaveScreenshot ("chain-places-removed");
}

// The patch header strip's name opens the patch browser once a catalogue exists, and a colour picked on a chain
// header goes into the saved patch.
TEST_F (ModuleBrowserOnScreen, ThePatchNameOpensThePatchBrowserAndAPickedChainColourIsSaved)
{
    ASSERT_TRUE (x.HasXTest());
    auto& ui = processor.GetInterface();
    if (! ui.IsCatalogueBuilt())
        ui.BuildCatalogue();
    const auto cellOf = [] (const Seen& seen, int slot) -> std::optional<Sprite>
    {
        for (const auto& p : seen.placed)
            if (p.kind == RackPlacement::Kind::module && p.slotIndex == slot && p.cell.w > 4.0f && p.cell.h > 4.0f)
                return p.cell;
        return std::nullopt;
    };
    const auto click = [this] (float editorX, float editorY)
    {
        const auto at = OnScreen ((int) std::lround (editorX), (int) std::lround (editorY));
        x.MoveTo (at.x, at.y - 2);
        x.MoveTo (at.x, at.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Press (at.x, at.y);
        ASSERT_TRUE (WaitFrames (2));
        x.Release();
        ASSERT_TRUE (WaitFrames (2));
    };
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && cellOf (seen, 12); }, 20000));
    const std::string before = ChainText ("host 12 : Chain");
    ASSERT_NE (before.find ("color"), std::string::npos) << before;

    // The picker opens from the header's top right corner; a press on its ring turns the hue.
    std::string after;
    const auto recoloured = [&] {
        after = ChainText ("host 12 : Chain");
        return ! after.empty() && after.substr (0, after.find ('}')) != before.substr (0, before.find ('}'));
    };
    // A press that lands while the rack is still settling can be lost: the pair of clicks is tried again, at the
    // header's place then.
    for (int attempt = 0; attempt < 3 && ! recoloured(); ++attempt)
    {
        ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && cellOf (seen, 12); }, 30000));
        const Sprite chain = *cellOf (seen, 12);
        const float side = std::min (chain.w, 0.89f * chain.h);
        ASSERT_NO_FATAL_FAILURE (click (chain.x + 0.9f * chain.w, chain.y + 0.05f * chain.h));
        ASSERT_NO_FATAL_FAILURE (click (chain.x + 0.5f * (chain.w - side) + 0.92f * side, chain.y + 0.11f * chain.h + 0.5f * side));
        PumpMessagesUntil (recoloured, 3000);
    }
    ASSERT_TRUE (recoloured()) << after;
    SaveScreenshot ("chain-colour-picked");

    // The patch header strip is the module in slot 34.
    const auto* settings = dynamic_cast<PatchSettingsProcessor*> (processor.GetInterface().GetPlayer().GetSlotProcessor (34).get());
    ASSERT_NE (settings, nullptr);
    std::optional<Sprite> name;
    bool browserOpen = false;
    const auto patchBrowserShown = [&] {
        auto found = std::make_shared<std::atomic<int>> (-1);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            found->store (! main->viewStack.empty() && dynamic_cast<PatchSelectorView*> (main->viewStack.back()) != nullptr ? 1 : 0);
        }, false);
        PumpMessagesUntil ([&] { return found->load() >= 0; }, 30000);
        browserOpen = found->load() == 1;
        return browserOpen;
    };
    // As with the colour, a click on the name while the rack settles can be lost: it is made again.
    for (int attempt = 0; attempt < 3 && ! browserOpen; ++attempt)
    {
        ASSERT_TRUE (PumpMessagesUntil ([&] { return (name = Placed (settings->GetSettingsModule().labelTexture)).has_value(); }, 30000));
        ASSERT_NO_FATAL_FAILURE (click (name->x + 0.5f * name->w, name->y + 0.5f * name->h));
        PumpMessagesUntil (patchBrowserShown, 30000);
    }
    ASSERT_TRUE (browserOpen);
    SaveScreenshot ("patch-browser-from-header");
}

namespace
{
    // The standalone's sound card as a desktop with a PulseAudio server shows it: ALSA's default device, which the
    // server's plug-in describes in a long line, is the one chosen.
    class PulseAudioDesktop final : public AudioDevicesControl, private StandaloneAudioSetup
    {
    public:
        static constexpr const char* defaultDevice = "Playback/recording through the PulseAudio sound server";

        StandaloneAudioSetup* GetStandaloneSetup() override { return this; }
        std::vector<std::string> GetDedicatedInputDeviceNames() override { return names; }
        std::string GetDedicatedInputDeviceName() override { return {}; }
        uint32_t GetDedicatedInputChannels() override { return 0; }
        bool MountDedicatedInputDevice (const std::string&, uint32_t) override { return false; }
        void UnMountDedicatedInputDevice() override {}
        Status GetStatus() override { return { 128, 48000, 2, 2, 48000 }; }
        void CallOnMessageThread (std::function<void()>) override {}

    private:
        std::vector<std::string> GetInputDeviceNames() override { return names; }
        std::vector<std::string> GetOutputDeviceNames() override { return names; }
        std::string GetCurrentInputDevice() override { return defaultDevice; }
        std::string GetCurrentOutputDevice() override { return defaultDevice; }
        uint32_t GetActiveInputChannels() override { return 1; }
        uint32_t GetActiveOutputChannels() override { return 3; }
        int32_t GetCurrentSampleRate() override { return 48000; }
        int32_t GetCurrentBufferSize() override { return 128; }
        std::string Setup (const std::string&, uint32_t, const std::string&, uint32_t, int32_t, int32_t) override
        {
            return {};
        }

        const std::vector<std::string> names { defaultDevice, "PulseAudio Sound Server", "JACK Audio Connection Kit" };
    };
}

// The standalone's window at its first start, 1320 x 900, over a rack of two rows with a keyboard: every line of
// text on the screen stands whole and at least 7 pixels high in its capitals, measured as the renderer sets it and
// the sprite stretches it, but for the few of the strip whose place holds less.
class ReadableTextsOnScreen : public StandaloneRackOnScreen
{
protected:
    int RowsSetting() const override { return 2; }
    juce::Point<int> EditorSize() const override { return { 1320, 900 }; }
    std::string Members() const override
    {
        return "   host 5 : Chain\n   {\n   }\n   host 6 : Delay\n   {\n   }\n   host 7 : Chorus\n   {\n   }\n"
               "   host 12 : Chain\n   {\n   }\n   host 13 : Keyboard\n   {\n   }\n";
    }

    static constexpr float readableCapHeight = 7.0f;

    // The strip's texts whose place is too small for capitals of 7 pixels at this size, whatever the strip does
    // within it: each keeps at least the height it has. The controllers' title is the standard header's on a strip
    // 77 pixels high; the parameters' sources each have an eleventh of the strip's width, on which "BRIGHTNESS"
    // stands whole only at half its reel's height; the keyboard's kind reel takes the corner its face keeps for it.
    static float LeastCapHeight (const std::string& text)
    {
        const std::pair<const char*, float> small[] { { "CONTROLLERS", 3.6f }, { "PRESSURE", 4.0f },
                                                      { "BRIGHTNESS", 4.0f }, { "KEYBOARD", 5.3f } };
        for (const auto& [name, height] : small)
            if (text == name)
                return height;
        return readableCapHeight;
    }

    // Every text shown is whole and readable; answers the texts, which the test output folder keeps in
    // "text-sweep-" and the file's name.
    std::vector<FaceSnapshot::ShownText> ExpectReadable (const juce::String& picture, bool overlayOnly,
                                                         const juce::String& file)
    {
        SaveScreenshot (picture);
        const auto texts = ShownTexts (overlayOnly);
        FaceSnapshot::KeepTexts ("text-sweep-" + file, picture, texts);
        for (const auto& shown : texts)
        {
            EXPECT_GE (shown.capHeight, overlayOnly ? readableCapHeight : LeastCapHeight (shown.text))
                << picture << ": \"" << shown.text << "\" at " << shown.sprite.x << ", " << shown.sprite.y << ", "
                << shown.capHeight << " px";
            EXPECT_FALSE (shown.cut) << picture << ": \"" << shown.text << "\" ends in an ellipsis";
        }
        return texts;
    }

    static bool Shows (const std::vector<FaceSnapshot::ShownText>& texts, const std::string& text)
    {
        return std::any_of (texts.begin(), texts.end(), [&] (const auto& shown) { return shown.text == text; });
    }
};

// The rack, its patch header above and the controller strip and keyboard below.
TEST_F (ReadableTextsOnScreen, EveryTextOfTheRackAndItsStripsReads)
{
    Seen seen;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return Look (seen) && Rows (seen) == 2; }, 20000)) << Rows (seen);
    ASSERT_TRUE (WaitFrames (20));
    FaceSnapshot::OutputFolder().getChildFile ("text-sweep-rack.txt").deleteFile();
    const auto texts = ExpectReadable ("readable-rack-1320-2-rows", false, "rack.txt");
    for (const char* strip : { "CONTROLLERS", "PATCH CHANGE", "No MIDI Controller", "BRIGHTNESS" })
        EXPECT_TRUE (Shows (texts, strip)) << strip;
}

// Each settings page over the rack, the audio devices on a desktop with a PulseAudio server. The rack under the page
// is dimmed and out of play.
TEST_F (ReadableTextsOnScreen, EveryTextOfTheSettingsPagesReads)
{
    auto& api = processor.GetInterface().GetModuleAPI();
    const auto devices = std::make_shared<PulseAudioDesktop>();
    const std::pair<const char*, std::function<View* (MainComponent&)>> pages[] {
        { "preferences", [&api] (MainComponent& c) -> View* { return new PreferencesView (api, c); } },
        { "select-tracker", [&api] (MainComponent& c) -> View* { return new ProductSelectorView (api, c, 1); } },
        { "trackers", [&api] (MainComponent& c) -> View* { return new TrackerSelectorView (api, c); } },
        { "audio-devices",
          [&api, devices] (MainComponent& c) -> View* { return new AudioDevicesView (api, c, devices, false); } },
        { "audio-devices-dedicated",
          [&api, devices] (MainComponent& c) -> View* { return new AudioDevicesView (api, c, devices, true); } },
        { "plugin-folders", [&api] (MainComponent& c) -> View* { return new DirectoriesView (api, c); } },
        { "plugin-browser", [&api] (MainComponent& c) -> View* { return new PluginBrowserView (api, c); } },
        { "repositories", [&api] (MainComponent& c) -> View* { return new FactoriesView (api, c); } },
        { "graphics", [&api] (MainComponent& c) -> View* { return new GraphicsSettingsView (api, c); } },
    };
    auto* main = renderSwitch->main.get();
    FaceSnapshot::OutputFolder().getChildFile ("text-sweep-settings.txt").deleteFile();
    for (const auto& [name, make] : pages)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (PushOnRenderThread (make));
        ASSERT_TRUE (WaitFrames (30));
        const auto texts = ExpectReadable (juce::String ("readable-settings-") + name, true, "settings.txt");
        EXPECT_FALSE (texts.empty());
        if (std::string (name).rfind ("audio-devices", 0) == 0)
            EXPECT_TRUE (Shows (texts, PulseAudioDesktop::defaultDevice));
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([main] (juce::OpenGLContext&)
        {
            if (main->viewStack.size() == 2)
                main->PopView (main->viewStack.back());
        }, false);
        ASSERT_TRUE (PumpMessagesUntil ([&] { return main->GetViewCount() == 1; }, 30000));
    }
}

// Each example patch as a user opens it in the standalone's first window and plays the guitar into it: the rack
// shows as many rows as the patch sets, each of them holds modules, every text on the screen stands whole, and the
// patch played is no change of it, which a New, a Load or a Quit would ask to save.
class ExamplesOnScreen : public StandaloneRackOnScreen
{
protected:
    juce::Point<int> EditorSize() const override { return { 1320, 900 }; }

    void SetUp() override
    {
        StandaloneRackOnScreen::SetUp();
        if (! HasFatalFailure())
            blocks.emplace (processor, GuitarPhrases::OpenChords (48000).mono);
    }

    void TearDown() override
    {
        blocks.reset();
        StandaloneRackOnScreen::TearDown();
    }

    std::optional<InterfaceBlocks> blocks;

    // The rows the rack screen laid out in its last frame.
    int RowCount()
    {
        auto rows = std::make_shared<std::atomic<int>> (-1);
        auto* main = renderSwitch->main.get();
        renderSwitch->spriteServer->GetContext().executeOnGLThread ([=] (juce::OpenGLContext&)
        {
            rows->store (main->GetStyle().rowCount);
        }, false);
        PumpMessagesUntil ([&] { return rows->load() >= 0; }, 30000);
        return rows->load();
    }
};

TEST_F (ExamplesOnScreen, EachExampleOpensAtTheRowsItFillsWithItsTextsWholeAndPlayedIsNoChange)
{
    auto& ui = processor.GetInterface();
    const int32_t* blocksPlayed = ui.GetModuleAPI().GetBlockCounterAddress();
    ASSERT_NE (blocksPlayed, nullptr);
    const auto patches = ExamplePatches();
    ASSERT_GE (patches.size(), 30u);
    for (const auto& patch : patches)
    {
        const auto name = ExamplePatchName (patch);
        SCOPED_TRACE (name);
        juce::String error;
        ASSERT_TRUE (ui.LoadPatch (patch.getFullPathName().toStdString(), error)) << error;
        // As a load command leaves it.
        ui.MarkRackSaved();
        const int32_t loadedAt = *blocksPlayed;
        const int rows = ui.GetPatchRecord().state;
        Seen seen;
        // The rack of the new patch, settled: the same rows in two looks a few frames apart.
        size_t shown = 0;
        ASSERT_TRUE (PumpMessagesUntil ([&] {
            const size_t before = shown;
            WaitFrames (3);
            shown = Look (seen) && ShowsSlot (seen, 1) && RowCount() == std::max (1, rows) ? Rows (seen) : 0;
            return shown > 0 && shown == before;
        }, 30000)) << Rows (seen) << " rows shown";
        EXPECT_EQ ((int) shown, std::max (1, rows)) << "at Rows : " << rows;

        // A second of the guitar, and the faces drawn after it.
        ASSERT_TRUE (PumpMessagesUntil ([&] { return *blocksPlayed - loadedAt >= 375; }, 30000));
        ASSERT_TRUE (WaitFrames (3));
        for (const auto& text : ShownTexts (false))
            EXPECT_FALSE (text.cut) << "\"" << text.text << "\" ends in an ellipsis";
        EXPECT_FALSE (ui.RackChangedSinceSaved());
    }
}

/*
 * Checks ModuleHostProcessor and related processors by driving them with a probe module and
 * reading back what reached it. TestProcessor installs a ProbeModule, whose flags steer its
 * answers and whose lists and counters record the calls, while FakeModuleAPI plays the surrounding
 * rack. Each test declares that API before the processor built on it, so the processor is
 * destroyed first. The cases run from audio blocks through forwarded answers, preparation and
 * teardown to layouts, state, titles and drawing.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/framework/HostStreamReset.h"
#include "modules/framework/InputModuleProcessor.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/AudioThreadAllocations.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <new>
#include <stdexcept>
#include <thread>

namespace
{
    // Records calls instead of doing real audio or drawing work; what it does not override keeps
    // the behaviour of SkelmorModule. It also implements HostStreamReset, so that a reset asked of
    // the processor can be seen in streamResets.
    class ProbeModule : public SkelmorModule, public HostStreamReset
    {
    public:
        using SkelmorModule::SkelmorModule;
        ~ProbeModule() override
        {
            // Deletion is reported through a pointer into the test, since the probe can no longer
            // be asked. The bool it points to must outlive the processor.
            if (destroyed != nullptr)
                *destroyed = true;
        }

        bool IsNoteEffect() const override { return noteEffect; }
        bool IsBeforeInstrument() const override { return beforeInstrument; }
        std::string GetDisplayName() const override { return displayName; }
        void Prepare (bool flag, int32_t rate, int32_t blockSize) override
        {
            // Kept as flag, rate and block size in one array, so that a single comparison checks a
            // whole call.
            preparations.push_back ({ flag ? 1 : 0, rate, blockSize });
        }
        SkelmorFrame* ProcessBlock (AudioBlock*, SkelmorFrame*, bool*) override
        {
            ++processed;
            // Returning the address of its own frame lets a test tell the module's output from the
            // input frame by pointer.
            return produceFrame ? &output : nullptr;
        }
        void ObserveFrame (SkelmorFrame* frame) override { observed.push_back (frame); }
        void DrawHeader (const std::string& title) override { headers.push_back (title); }
        bool IsHidden (const Sprite&, const MouseState&, const KeyState&) override { return hidden; }
        void DrawOverlay (const Sprite&, const MouseState&, RenderLoop&) override { ++overlays; }
        void DrawPanel (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) override { ++panels; }
        // The default of -1 matches no parameter, so the probe reports no change until a test
        // picks an index.
        bool ParameterChanged (int32_t index) override { return index == changedParameter; }
        void DrawParameter (int32_t index, Texture*, bool highlight) override
        {
            // Packs index and highlight into one int: a plain 7 is stored as 7, a highlighted 7 as
            // -7 - 100 = -107. The offset keeps a highlighted 0, stored as -100, apart from a
            // plain 0.
            drawnParameters.push_back (highlight ? -index - 100 : index);
        }
        bool LoadBinaryState (const void*, int32_t size) override
        {
            binarySize = size;
            return true;
        }
        void ResetHostStream() override { ++streamResets; }
        std::string LoadResource (const std::string& path) override
        {
            // Two special names make the load throw, one without a message of its own and one
            // with; other paths get the base class's answer.
            if (path == "huge.wav")
                throw std::bad_alloc();
            if (path == "broken.wav")
                throw std::runtime_error ("the reader gave up");
            return SkelmorModule::LoadResource (path);
        }

        bool noteEffect = false;
        bool beforeInstrument = false;
        bool produceFrame = true;
        bool hidden = false;
        std::string displayName;
        int changedParameter = -1;
        SkelmorFrame output;
        std::vector<std::array<int, 3>> preparations;
        std::vector<SkelmorFrame*> observed;
        std::vector<std::string> headers;
        std::vector<int> drawnParameters;
        int processed = 0;
        int overlays = 0;
        int panels = 0;
        // -1 tells "never called" from a call with size 0.
        int binarySize = -1;
        int streamResets = 0;
        bool* destroyed = nullptr;
    };

    // The base is a template parameter so that the same probe set-up also serves
    // InputModuleProcessor.
    template <typename Base = ModuleHostProcessor>
    class TestProcessor : public Base
    {
    public:
        TestProcessor (FakeModuleAPI& mother, PluginHostID hostId, bool withModule = true)
            : Base (mother, "Test Module", hostId)
        {
            // The this-> is required, because names in a base that depends on a template argument
            // are not found by unqualified lookup. The processor owns the new module and deletes
            // it; probe is only a second pointer with the full type.
            if (withModule)
                this->module = probe = new ProbeModule (this->moduleApi);
        }

        pthread_mutex_t& Mutex() { return this->moduleMutex; }

        // Stays null when withModule is false, so tests without a module must not go through it.
        ProbeModule* probe = nullptr;
    };

    // A processor with parameters of its own, for the layouts that the root defines.
    class ParameterProcessor : public ScriptedProcessor
    {
    public:
        ParameterProcessor (FakeModuleAPI& mother, std::vector<std::string> names)
            : ScriptedProcessor (mother, "Params", "Params", 3)
        {
            parameterNames = std::move (names);
        }
        // The qualified call bypasses virtual dispatch and runs Processor2's own layout rather
        // than an override further down.
        void RootLayout (int columns, std::vector<int>& layout) { Processor2::GetParameterLayout (columns, layout); }
    };

    // Holds a mutex from another thread, as the render thread does while it draws.
    class HeldElsewhere
    {
    public:
        // Returns only once the other thread has the lock, so code after the declaration runs with
        // the mutex held. It has to be another thread: if the mutex were recursive, the test's own
        // thread could simply lock it again.
        explicit HeldElsewhere (pthread_mutex_t& m)
            : thread ([this, &m] {
                  pthread_mutex_lock (&m);
                  locked = true;
                  while (! release)
                      std::this_thread::yield();
                  // A pthread mutex must be unlocked by the thread that locked it, so the
                  // destructor only asks for the release.
                  pthread_mutex_unlock (&m);
              })
        {
            while (! locked)
                std::this_thread::yield();
        }
        ~HeldElsewhere()
        {
            release = true;
            // Waiting for the thread to end means the mutex is free again when the scope closes.
            thread.join();
        }

    private:
        // Both flags must stay declared before the thread: members are initialised in declaration
        // order, and the thread uses the flags as soon as it starts.
        std::atomic<bool> locked { false };
        std::atomic<bool> release { false };
        std::thread thread;
    };

    const Sprite panelArea { 0.0f, 0.0f, 200.0f, 100.0f };
}

TEST (ModuleProcessorBlocks, WithoutAModuleTheFramePassesAndNothingIsCounted)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5, false);
    SkelmorFrame frame;
    AudioBlock block (AudioBlock::mono, 128);
    // The same pointer comes back, so an empty slot lets the notes through unchanged.
    EXPECT_EQ (processor.ProcessBlock (block, &frame, nullptr), &frame);
    EXPECT_EQ (processor.GetBlockCount(), 0);
}

TEST (ModuleProcessorBlocks, ANullFrameIsCountedWithoutRunningTheModule)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    AudioBlock block (AudioBlock::stereo, 128);
    EXPECT_EQ (processor.ProcessBlock (block, nullptr, nullptr), nullptr);
    // Still at -1, so the processor returned before it even told the module the channel count; the
    // block is counted all the same.
    EXPECT_EQ (processor.probe->channelCount.load(), -1);
    EXPECT_EQ (processor.probe->processed, 0);
    EXPECT_EQ (processor.GetBlockCount(), 1);
}

TEST (ModuleProcessorBlocks, TheModuleSeesTheChannelCountOfEveryLayoutAndObservesItsOutput)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    SkelmorFrame frame;
    // Pairs of a block layout and the channel count the module must see. Layouts 5 and 0 give 0
    // channels, yet the module still runs for them and its frame is returned.
    const std::pair<int32_t, int32_t> layouts[] = { { 1, 1 }, { 2, 2 }, { 3, 8 }, { 4, 6 }, { 5, 0 }, { 0, 0 } };
    for (const auto& [layout, channels] : layouts)
    {
        AudioBlock block (layout, 128);
        EXPECT_EQ (processor.ProcessBlock (block, &frame, nullptr), &processor.probe->output);
        EXPECT_EQ (processor.probe->channelCount.load(), channels) << layout;
    }
    EXPECT_EQ (processor.GetBlockCount(), 6);
    ASSERT_EQ (processor.probe->observed.size(), 6u);
    // What is observed is the frame the module produced, not the one passed in.
    EXPECT_EQ (processor.probe->observed[0], &processor.probe->output);
}

TEST (ModuleProcessorBlocks, ABusyModuleMutexSkipsOnlyTheObservation)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    SkelmorFrame frame;
    AudioBlock block (AudioBlock::mono, 128);
    {
        // The lock is released only when this scope ends, so a ProcessBlock that waited for it
        // would hang the test here. Audio and the block count must go on; only the observation may
        // be dropped.
        const HeldElsewhere drawing (processor.Mutex());
        EXPECT_EQ (processor.ProcessBlock (block, &frame, nullptr), &processor.probe->output);
        EXPECT_TRUE (processor.probe->observed.empty());
        EXPECT_EQ (processor.GetBlockCount(), 1);
    }
    processor.ProcessBlock (block, &frame, nullptr);
    // One entry after two blocks: the skipped observation is not made up later.
    EXPECT_EQ (processor.probe->observed.size(), 1u);
}

TEST (ModuleProcessorBlocks, NoOutputFrameMeansNoObservation)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    processor.probe->produceFrame = false;
    SkelmorFrame frame;
    AudioBlock block (AudioBlock::mono, 128);
    // A module that returns null ends the frame there; the input frame is not passed on in its
    // place, as it is for an empty slot.
    EXPECT_EQ (processor.ProcessBlock (block, &frame, nullptr), nullptr);
    EXPECT_TRUE (processor.probe->observed.empty());
    EXPECT_EQ (processor.GetBlockCount(), 1);
}

TEST (ModuleProcessorBlocks, TheBlockStepsAllocateNothing)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    // The probe appends one pointer for each of the eight blocks, so room is reserved first;
    // otherwise its own push_back would be counted.
    processor.probe->observed.reserve (16);
    SkelmorFrame frame;
    AudioBlock block (AudioBlock::stereo, 128);
    // Called before the count is reset, so anything it allocates stays out of the measurement.
    block.GetStereo();

    AudioThreadAllocations::Reset();
    {
        // The inner scope limits the marked region to the block steps, and the expectation runs
        // after it has closed.
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int i = 0; i < 8; ++i)
        {
            // The result of the note step is the frame for the block step, so both are measured as
            // one chain.
            auto* notes = processor.ProcessNotes (&frame);
            processor.ProcessBlock (block, notes, nullptr);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (ModuleProcessorAnswers, CapabilitiesCarryTheNoteAndAudioClasses)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0u);
    processor.probe->noteEffect = true;
    processor.probe->beforeInstrument = true;
    // The note class contributes 0x200 and the position before the instrument adds 0x20000,
    // together 0x20200. Taking the second flag away again leaves 0x200.
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x20200u);
    processor.probe->beforeInstrument = false;
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x200u);

    TestProcessor<> empty (mother, 6, false);
    EXPECT_EQ (empty.GetCapabilities().ToWord(), 0u);
}

TEST (ModuleProcessorAnswers, WithoutAModuleTheAnswersAreNeutral)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5, false);
    SkelmorFrame frame;

    EXPECT_EQ (processor.GetDisplayName(), "Test Module");
    EXPECT_EQ (processor.ProcessNotes (&frame), nullptr);
    const PanelSize panel = processor.GetPanelSize (1, 4);
    EXPECT_FLOAT_EQ (panel.width, 0.0f);
    EXPECT_EQ (panel.colour, 0xff000000u);
    EXPECT_TRUE (processor.HasPluginView (false));
    // Loading answers with a text rather than an error code, so an empty slot has to supply a
    // message too.
    EXPECT_EQ (processor.LoadResource ("x.wav"), "Invalid resource loaded");
    // These calls give no answer to compare; the point is that they return with no module to call.
    // Preparation still marks the processor as prepared.
    processor.SetState ("abc", 3);
    processor.Shutdown();
    processor.PrepareModule (48000, 128);
    EXPECT_TRUE (processor.prepared.load());
}

TEST (ModuleProcessorAnswers, ForwardsToTheModule)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    auto& probe = *processor.probe;

    // The probe's display name is still empty, so the processor falls back on its own name.
    EXPECT_EQ (processor.GetDisplayName(), "Test Module");
    probe.displayName = "Lua Arp";
    EXPECT_EQ (processor.GetDisplayName(), "Lua Arp");
    EXPECT_FLOAT_EQ (processor.GetPanelSize (1, 4).width, 2.0f);
    EXPECT_FALSE (processor.HasPluginView (true));
    EXPECT_EQ (processor.LoadResource ("x.wav"), "Module dont take resources");
    // A resource that throws fails that load alone, with a text for the user.
    EXPECT_EQ (processor.LoadResource ("huge.wav"), "Not enough memory to load huge.wav");
    // The exception's own message is appended after the path, while running out of memory has a
    // fixed wording.
    EXPECT_EQ (processor.LoadResource ("broken.wav"), "Could not load broken.wav: the reader gave up");

    // The processor keeps forwarding after the two failed loads. The probe stores only the size,
    // so 4 shows that the length arrived unchanged.
    processor.SetState ("abcd", 4);
    EXPECT_EQ (probe.binarySize, 4);
    processor.ResetHostStream();
    EXPECT_EQ (probe.streamResets, 1);
    processor.Shutdown();
    EXPECT_TRUE (probe.stopped.load());
}

TEST (ModuleProcessorAnswers, ConstructionClearsTheHostsFirstTenHelpTexts)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 7, false);
    // There is no module here, so the entries come from constructing the processor alone: indices
    // 0 to 9 for host 7, each with an empty text.
    ASSERT_EQ (mother.log.size(), 10u);
    EXPECT_EQ (mother.log.front(), "help 7 0 ''");
    EXPECT_EQ (mother.log.back(), "help 7 9 ''");
}

TEST (ModuleProcessorAnswers, TheModuleGetsItsOwnSlotsAPI)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 12);
    // The mother answers host 0, so 12 can only come from the API made for this slot. The read
    // below must also reach the mother under that number.
    EXPECT_EQ (processor.probe->api->GetHostId(), 12);
    processor.probe->GetParameterValue (3, false);
    ASSERT_FALSE (mother.parameterCalls.empty());
    EXPECT_EQ (mother.parameterCalls.back().host, 12);
}

TEST (ModuleProcessorPreparation, APreparedModuleFollowsANewEngineRate)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    auto& preparations = processor.probe->preparations;

    // The module has not been prepared yet, so a rate given to the processor does not reach it.
    processor.Prepare (48000);
    EXPECT_TRUE (preparations.empty());

    processor.PrepareModule (44100, 128);
    ASSERT_EQ (preparations.size(), 1u);
    EXPECT_EQ (preparations[0], (std::array<int, 3> { 0, 44100, 128 }));
    EXPECT_TRUE (processor.prepared.load());

    // Neither the rate the module already has nor a suspension prepares it again; only the
    // different rate further down does.
    processor.Prepare (44100);
    processor.Suspend();
    EXPECT_EQ (preparations.size(), 1u);

    processor.Prepare (48000);
    ASSERT_EQ (preparations.size(), 2u);
    EXPECT_EQ (preparations[1], (std::array<int, 3> { 0, 48000, 128 }));
}

TEST (ModuleProcessorPreparation, AnInputModuleIsPreparedAtEveryStartAndAgainAfterSuspension)
{
    FakeModuleAPI mother;
    TestProcessor<InputModuleProcessor> processor (mother, 1);
    auto& preparations = processor.probe->preparations;

    processor.Prepare (48000);
    ASSERT_EQ (preparations.size(), 1u);
    // The plain processor waits for PrepareModule, but here Prepare alone reaches the module. It
    // carries only a rate, and the block size arrives as 128.
    EXPECT_EQ (preparations[0], (std::array<int, 3> { 0, 48000, 128 }));
    EXPECT_TRUE (processor.prepared.load());

    processor.Suspend();
    ASSERT_EQ (preparations.size(), 2u);
    // Suspension reaches an input module as a preparation at rate 0 and clears prepared, whereas
    // the plain processor sends its module nothing.
    EXPECT_EQ (preparations[1], (std::array<int, 3> { 0, 0, 128 }));
    EXPECT_FALSE (processor.prepared.load());
}

TEST (ModuleProcessorTeardown, TheModuleIsDeletedWithItsProcessor)
{
    FakeModuleAPI mother;
    // Declared outside the inner scope because the probe's destructor writes to it when that scope
    // ends.
    bool destroyed = false;
    {
        TestProcessor<> processor (mother, 5);
        processor.probe->destroyed = &destroyed;
    }
    EXPECT_TRUE (destroyed);
}

TEST (ProcessorLayouts, RowsAndColumnsOfTheParameters)
{
    FakeModuleAPI mother;
    struct Case { int parameters; int columns; std::vector<int> expected; };
    // Numbers from 0 up are parameter indices. Five parameters in two columns give 0, 1, 2 with -1
    // between them, then -2, then 3 and 4 with -1 between. Four in four columns put -2 between
    // every pair. With fewer parameters than columns the list is filled with -1: one parameter in
    // three columns gives 0, -1, -1.
    const Case cases[] = {
        { 5, 2, { 0, -1, 1, -1, 2, -2, 3, -1, 4 } },
        { 1, 3, { 0, -1, -1 } },
        { 4, 4, { 0, -2, 1, -2, 2, -2, 3 } },
        { 0, 2, { -1, -1 } },
    };
    for (const auto& c : cases)
    {
        // Only the number of names matters for the layout, so they are all alike.
        ParameterProcessor processor (mother, std::vector<std::string> (static_cast<size_t> (c.parameters), "p"));
        std::vector<int> layout;
        processor.RootLayout (c.columns, layout);
        EXPECT_EQ (layout, c.expected) << c.parameters << " in " << c.columns;
    }

    // The ordinary call gets the scripted layout, which differs from the root's: with no
    // parameters, three columns give two entries of -2 and one column gives none.
    ParameterProcessor scripted (mother, {});
    std::vector<int> layout;
    scripted.GetParameterLayout (3, layout);
    EXPECT_EQ (layout, (std::vector<int> { -2, -2 }));
    // The vector is used again, so it is emptied first; entries left from the call above could
    // otherwise spoil the check for an empty layout.
    layout.clear();
    scripted.GetParameterLayout (1, layout);
    EXPECT_TRUE (layout.empty());
}

TEST (ProcessorLayouts, NamesChecksumAndPanelWidth)
{
    FakeModuleAPI mother;
    ParameterProcessor processor (mother, { "", "Gain", "Tone", "Mix", "Level" });
    std::vector<std::string> names;
    processor.GetParameterNames (names);
    // An empty name is reported as "Unnamed", so the list keeps one entry per parameter and its
    // positions still match the indices.
    EXPECT_EQ (names, (std::vector<std::string> { "Unnamed", "Gain", "Tone", "Mix", "Level" }));
    // Index 9 is past the five parameters and gives an empty string.
    EXPECT_EQ (processor.GetParameterName (9), "");
    EXPECT_DOUBLE_EQ (processor.GetParameterChecksum(), 1.0);
    // The qualified call picks VSTHostProcessor's own size even if a derived class overrides it.
    // Five parameters give width 3, and none still give 2.
    EXPECT_FLOAT_EQ (processor.VSTHostProcessor::GetPanelSize (0, 2).width, 3.0f);

    ParameterProcessor none (mother, {});
    EXPECT_FLOAT_EQ (none.VSTHostProcessor::GetPanelSize (0, 2).width, 2.0f);
}

TEST (ProcessorState, ProgramNameTravelsThroughTheStateBlock)
{
    FakeModuleAPI mother;
    ParameterProcessor processor (mother, {});
    // The array holds 13 bytes: four letters, a zero, seven letters and the closing zero. The name
    // must end at the first zero, although the size passed covers all of them.
    const char state[] = "Lead\0ignored";
    processor.SetState (state, sizeof state);
    EXPECT_EQ (processor.GetCurrentProgramName(), "Lead");

    // Here no zero lies within the given size, so the size ends the name: three bytes of "Clean"
    // give "Cle".
    processor.SetState ("Clean", 3);
    EXPECT_EQ (processor.GetCurrentProgramName(), "Cle");

    juce::MemoryBlock block;
    processor.GetState (block);
    // Three letters and a terminating zero. The line below depends on that zero, as it reads the
    // block as a C string.
    ASSERT_EQ (block.getSize(), 4u);
    EXPECT_EQ (std::string (static_cast<const char*> (block.getData())), "Cle");

    // Choosing a program drops the name that came with the state.
    processor.SetCurrentProgram (0);
    EXPECT_EQ (processor.GetCurrentProgramName(), "");
}

TEST (ProcessorDescription, ModuleProcessorsDescribeThemselvesAsNHX)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    juce::PluginDescription description;
    processor.FillPluginDescription (description);

    EXPECT_EQ (description.name, "Test Module");
    EXPECT_EQ (description.descriptiveName, "Test Module");
    EXPECT_EQ (description.pluginFormatName, "NHX");
    EXPECT_EQ (description.category, "NHX");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_EQ (description.version, "1.0");
    EXPECT_EQ (description.fileOrIdentifier, "Test Module");
    // JUCE counts months from 0, so the second argument is not the usual month number. The final
    // true makes it local time, which keeps the comparison independent of the machine's time zone
    // only if both sides use it.
    EXPECT_EQ (description.lastFileModTime, juce::Time (2015, 1, 1, 1, 1, 0, 0, true));
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    float r = 0, g = 0, b = 0;
    EXPECT_TRUE (processor.GetColour (0, r, g, b));
    EXPECT_FLOAT_EQ (g, 0.5f);
}

TEST (PanelTitles, ShortenPathTitle)
{
    // Pairs of a text and its title. Folders, a prefix up to a colon and the extension go; a
    // bookmark ending goes first, in either case, so "Plexi.nam.bookmark" loses both endings. A
    // name that starts with its only dot leaves nothing. Thirty characters pass unchanged, while
    // 31 lose their first five: the remaining 26 and the four of "... " make 30 again.
    const std::pair<std::string, std::string> cases[] = {
        { "Patches/Rock/Big Lead.patch", "Big Lead" },
        { "cabinet:Room 1.wav", "Room 1" },
        { "Lua:Scripts/Arp.lua", "Arp" },
        { "Amp.bookmark", "Amp" },
        { "MY.BOOKMARK", "MY" },
        { "NAM:Models/Plexi.nam.bookmark", "Plexi" },
        { ".hidden", "" },
        { "", "" },
        { std::string (30, 'a'), std::string (30, 'a') },
        { "abcdefghijklmnopqrstuvwxyz01234", "... fghijklmnopqrstuvwxyz01234" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (ShortenPathTitle (text), expected) << text;
}

TEST (PanelTitles, ResetViewDrawsTheHeaderWithTheShortTitle)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    FakeRenderLoop loop;

    // The probe has no display name yet, so the first header carries the processor's name. The two
    // later names are paths and arrive shortened.
    processor.ResetView (&loop);
    processor.probe->displayName = "~/Patches/Lead.patch";
    processor.ResetView (&loop);
    processor.probe->displayName = "/data/Reverb:Halls/Big Hall.wav";
    processor.ResetView (&loop);

    EXPECT_EQ (processor.probe->headers, (std::vector<std::string> { "Test Module", "Lead", "Big Hall" }));
    EXPECT_EQ (processor.probe->renderLoop, &loop);
}

TEST (PanelDrawing, TheFirstFrameDrawsEveryParameterAndLaterFramesOnlyChanges)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    auto& probe = *processor.probe;
    FakeRenderLoop loop;
    MouseState mouse;
    KeyState keys;

    // The hover fields still hold host 0 and parameter -1, so nothing is highlighted, and all 24
    // parameters are drawn only because this is the first frame.
    loop.frame = 1;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    EXPECT_EQ (probe.overlays, 1);
    EXPECT_EQ (probe.panels, 1);
    EXPECT_EQ (probe.drawnParameters.size(), 24u);
    EXPECT_EQ (probe.renderLoop, &loop);
    EXPECT_EQ (processor.GetHighlightedParameter(), -1);

    probe.drawnParameters.clear();
    loop.frame = 2;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    EXPECT_TRUE (probe.drawnParameters.empty());

    probe.changedParameter = 4;
    mother.hoveredHost = 5;
    mother.hoveredParameter = 7;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    // Parameter 4 is drawn because the module reports a change, and 7 because it has just gained
    // the highlight. The frame count is still 2, so neither needs a new frame.
    EXPECT_EQ (probe.drawnParameters, (std::vector<int> { 4, -107 }));
    EXPECT_EQ (processor.GetHighlightedParameter(), 7);

    // The hover belongs to another slot: parameter 7 loses its highlight.
    probe.drawnParameters.clear();
    probe.changedParameter = -1;
    mother.hoveredHost = 6;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    EXPECT_EQ (probe.drawnParameters, (std::vector<int> { 7 }));
    EXPECT_EQ (processor.GetHighlightedParameter(), -1);
    // The module draws on textures of its own API's pool, not the mother's.
    EXPECT_TRUE (mother.textures.empty());
    // The cast gives null for any other texture type, so this checks the kind of texture as well
    // as its presence.
    ASSERT_NE (dynamic_cast<SecretTexture*> (probe.parameterTextures[7]), nullptr);
    EXPECT_TRUE (probe.parameterTextures[7]->IsChanged());
}

TEST (PanelDrawing, AHiddenModuleDrawsNothingAndKeepsItsHighlight)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    auto& probe = *processor.probe;
    FakeRenderLoop loop;
    MouseState mouse;
    KeyState keys;
    mother.hoveredHost = 5;
    mother.hoveredParameter = 2;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    EXPECT_EQ (processor.GetHighlightedParameter(), 2);

    probe.hidden = true;
    probe.drawnParameters.clear();
    // The hover moves while the module is hidden, so a highlight that was still being updated
    // would read 3 instead of 2.
    mother.hoveredParameter = 3;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    // The one panel is from the first Draw; the hidden one added none.
    EXPECT_EQ (probe.panels, 1);
    EXPECT_TRUE (probe.drawnParameters.empty());
    EXPECT_EQ (processor.GetHighlightedParameter(), 2);
}

TEST (PanelDrawing, ParametersStopAtTheFirstMissingTexture)
{
    FakeModuleAPI mother;
    TestProcessor<> processor (mother, 5);
    // Indices 0 to 4 are drawn and the gap ends the pass. The slots after it keep their textures,
    // so skipping the gap alone would give 23 draws instead of 5.
    processor.probe->parameterTextures[5] = nullptr;
    FakeRenderLoop loop;
    loop.frame = 1;
    MouseState mouse;
    KeyState keys;
    processor.Draw (panelArea, panelArea, mouse, keys, loop);
    EXPECT_EQ (processor.probe->drawnParameters.size(), 5u);
}

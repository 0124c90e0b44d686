/*
 * Exercises the SkelmorModule base class against fakes that record what it asks for and draws.
 * Construction takes textures from the fake API in a fixed order, and the tests find the header
 * and body again by that order. DrawHeader fills both textures, and Render queues them as sprites
 * and redraws the header when the channel count has changed. The last tests run the worker loop,
 * which takes blocks from a queue, passes them to ProcessThreadBlock and writes back those
 * reported as processed.
 */
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"
#include "common/SkelmorQueue.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/ChangeSignal.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // Makes the base class observable: the panel width can be set, destruction is reported through
    // a flag outside the object, and blocks are counted. The counter is atomic because the worker
    // thread raises it while the test thread reads it.
    class ProbeModule : public SkelmorModule
    {
    public:
        using SkelmorModule::SkelmorModule;
        ~ProbeModule() override
        {
            // The flag belongs to the test, since nothing inside the module can be read after its
            // deletion.
            if (destroyed != nullptr)
                *destroyed = true;
        }

        PanelSize GetPanelSize (int32_t, int32_t) override { return { width, 0, 0xff000000, 0 }; }

        // Doubles channel 0 and writes nothing back for the others.
        bool ProcessThreadBlock (int32_t channel, MonoBuffer& block) override
        {
            // The count rises before the signal, so a woken waiter sees the new number. Both come
            // before the samples are changed, so the count alone does not mean that the block is
            // finished.
            ++blocks;
            processed.Notify();
            if (channel != 0)
                return false;
            for (int i = 0; i < block.count; ++i)
                block.samples[i] *= 2.0f;
            return true;
        }

        float width = 2.0f;
        bool* destroyed = nullptr;
        std::atomic<int> blocks { 0 };
        ChangeSignal processed;
    };

    // Relies on construction order: the header texture is the first one taken from the API and the
    // body texture the second.
    RecordingTexture& Header (FakeModuleAPI& api) { return *api.TextureAt (0); }
    RecordingTexture& Body (FakeModuleAPI& api) { return *api.TextureAt (1); }

    std::vector<const TextureCall*> Icons (FakeModuleAPI& api) { return Header (api).Find ("DrawPath"); }
}

TEST (ModuleBase, ConstructionTakesHeaderBodyAndParameterTexturesInOrder)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    // One header, one body and 24 parameter textures make 26, so the last parameter texture is
    // number 25.
    ASSERT_EQ (api.textures.size(), 26u);
    EXPECT_EQ (module.headerTexture, api.TextureAt (0));
    EXPECT_EQ (module.bodyTexture, api.TextureAt (1));
    EXPECT_EQ (module.parameterTextures[23], api.TextureAt (25));
    EXPECT_EQ (module.channelCount.load(), 1);
    EXPECT_FALSE (module.stopped.load());

    FakeModuleAPI small;
    // Of ten textures two go to header and body, which leaves eight for parameters. Entries 0 to 7
    // are set and the rest stay null, so a module must cope with missing parameter textures.
    small.textureLimit = 10;
    ProbeModule starved (small);
    EXPECT_NE (starved.parameterTextures[7], nullptr);
    EXPECT_EQ (starved.parameterTextures[8], nullptr);
}

// Knobs are numbered 0 to 19. Other indices give 0 without a call to the API, which the empty call
// list shows. The 0.25 is the fake's answer and proves that valid indices do reach it.
TEST (ModuleBase, ParameterValuesOutsideTheKnobsAreZeroWithoutAsking)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    for (int index : { -1, 20, 99 })
        EXPECT_EQ (module.GetParameterValue (index, true), 0.0f) << index;
    EXPECT_TRUE (api.parameterCalls.empty());

    EXPECT_EQ (module.GetParameterValue (19, true), 0.25f);
    EXPECT_EQ (module.GetParameterValue (0, false), 0.25f);
    ASSERT_EQ (api.parameterCalls.size(), 2u);
    EXPECT_EQ (api.parameterCalls[0].host, 0);
    EXPECT_EQ (api.parameterCalls[0].parameter, 19);
    EXPECT_TRUE (api.parameterCalls[0].audioSide);
    EXPECT_FALSE (api.parameterCalls[1].audioSide);
}

TEST (ModuleBase, NeutralDefaults)
{
    FakeModuleAPI api;
    bool destroyed = false;
    // Allocated with new because DestroyGuitarScript deletes it further down. The pointer must not
    // be used after that call.
    auto* module = new SkelmorModule (api);

    const PanelSize panel = module->GetPanelSize (3, 4);
    EXPECT_FLOAT_EQ (panel.width, 2.0f);
    EXPECT_EQ (panel.colour, 0xff000000u);
    EXPECT_EQ (panel.switchMode, 0);
    EXPECT_TRUE (module->HasPluginView (false));
    EXPECT_FALSE (module->HasPluginView (true));
    EXPECT_EQ (module->GetStyle(), &api.style);
    EXPECT_EQ (module->LoadResource ("/tmp/x.wav"), "Module dont take resources");
    // Refusing a resource also sends one notification through the API, besides returning the text.
    EXPECT_EQ (api.notifications, 1);

    SkelmorFrame frame;
    AudioBlock block (AudioBlock::mono, 128);
    EXPECT_EQ (module->ProcessNotes (&frame), &frame);
    EXPECT_EQ (module->ProcessBlock (&block, &frame, nullptr), &frame);

    module->Shutdown();
    EXPECT_TRUE (module->stopped.load());
    DestroyGuitarScript (module);
    // Null is accepted, so a caller need not check first.
    DestroyGuitarScript (nullptr);

    auto* probe = new ProbeModule (api);
    probe->destroyed = &destroyed;
    // The probe's destructor must run through the base class pointer, which depends on the base
    // destructor being virtual.
    DestroyGuitarScript (probe);
    EXPECT_TRUE (destroyed);
}

TEST (ModuleHeader, DrawsBodyBackgroundTitleAndBevel)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    module.DrawHeader ("Delay");

    EXPECT_EQ (module.title, "Delay");
    EXPECT_EQ (api.hideCalls, 1);
    ASSERT_EQ (Body (api).calls.size(), 2u);
    EXPECT_EQ (Body (api).calls[0].numbers[0], 0xff333333u);
    EXPECT_EQ (Body (api).calls[1].operation, "DrawRectangle");

    const auto gradients = Header (api).Find ("SetGradient");
    ASSERT_EQ (gradients.size(), 1u);
    // Compared exactly, which works because halves and whole numbers have exact double values.
    const std::vector<double> expected { 3, 0.5, 0, 0.5, 0.5, 0, 0xff666666u, 0xff444444u, 0xff333333u, 0, 12, 50 };
    EXPECT_EQ (gradients[0]->numbers, expected);

    const auto meters = Header (api).Find ("DrawPlaneMeterRect");
    ASSERT_EQ (meters.size(), 1u);
    EXPECT_EQ (meters[0]->numbers[0], 2.0);

    const auto stripes = Header (api).Find ("DrawRectangleIn");
    ASSERT_EQ (stripes.size(), 2u);
    EXPECT_EQ (stripes[0]->numbers[0], 0xff1a1a1au);
    EXPECT_EQ (stripes[1]->numbers[0], 0xff262626u);

    const auto titles = Header (api).Find ("DrawTextIn");
    ASSERT_EQ (titles.size(), 1u);
    EXPECT_EQ (titles[0]->text, "Delay");
    EXPECT_EQ (titles[0]->numbers[0], 0xff000000u);
    // The bevel has to be drawn last so that it lies over the background, stripes and title.
    EXPECT_EQ (Header (api).calls.back().operation, "DrawReliefBevel");
}

TEST (ModuleHeader, AnEmptyTitleKeepsTheStoredOne)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    module.DrawHeader ("Reverb");
    module.DrawHeader ("");
    EXPECT_EQ (module.title, "Reverb");
    EXPECT_EQ (Header (api).Find ("DrawTextIn")[0]->text, "Reverb");
    // An empty title still redraws: each of the two calls cleared the header once.
    EXPECT_EQ (Header (api).clears, 2);
}

TEST (ModuleHeader, FlatStylesFillTheHeaderWithoutAGradient)
{
    FakeModuleAPI api;
    api.style.flatLook = 1;
    api.style.backgroundLevel = 0.5f;
    ProbeModule module (api);
    module.DrawHeader ("Flat");
    EXPECT_TRUE (Header (api).Find ("SetGradient").empty());
    // A level of 0.5 times 255 is 127.5, which rounds up to 128, or 0x80 in each colour channel.
    EXPECT_EQ (Header (api).calls[0].numbers[0], 0xff808080u);
}

// One channel draws one plug and two channels draw two. Counts of 6 and 8 draw a single path with
// a text, while 3, 0 and negative counts draw nothing.
TEST (ModuleHeader, InputIconFollowsTheChannelCount)
{
    struct Case { int32_t channels; size_t paths; size_t texts; };
    for (const Case c : { Case { 1, 1, 0 }, Case { 2, 2, 0 }, Case { 3, 0, 0 }, Case { 0, 0, 0 }, Case { -1, 0, 0 },
                          Case { 6, 1, 1 }, Case { 8, 1, 1 } })
    {
        FakeModuleAPI api;
        ProbeModule module (api);
        // DrawHeader reads the shown count, not the atomic channelCount that Render compares it
        // with, so the test sets the shown one directly.
        module.shownChannelCount = c.channels;
        module.DrawHeader ("Amp");
        EXPECT_EQ (Icons (api).size(), c.paths) << c.channels;
        EXPECT_EQ (Header (api).Find ("DrawText").size(), c.texts) << c.channels;
    }
}

TEST (ModuleHeader, AMonoPlugSitsAtTheRightEdgeOfAFourUnitPanel)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    module.width = 4.0f;
    module.DrawHeader ("Tuner");
    const auto icons = Icons (api);
    ASSERT_EQ (icons.size(), 1u);
    EXPECT_NEAR (icons[0]->numbers[0], 0.9325, 1e-6);
    // Positions are fractions of the header width. The left edge at 0.9325 plus the icon's width
    // must reach 1.0, so the icon takes 0.0675.
    EXPECT_NEAR (icons[0]->numbers[0] + icons[0]->numbers[2], 1.0, 1e-6);
}

TEST (ModuleHeader, ChainTitlesHaveNoInputIconButKeepTheirText)
{
    for (const char* title : { "Master Chain", "Chain 2", "Chain" })
    {
        FakeModuleAPI api;
        ProbeModule module (api);
        module.DrawHeader (title);
        EXPECT_TRUE (Icons (api).empty()) << title;
        EXPECT_EQ (Header (api).Find ("DrawTextIn")[0]->text, title);
    }

    FakeModuleAPI api;
    ProbeModule module (api);
    // Containing the word is not enough to lose the icon: this title has "Chain" in it and still
    // gets one.
    module.DrawHeader ("Master Chain 2");
    EXPECT_EQ (Icons (api).size(), 1u);
}

// The area spans y 20 to 220. The header is 44 high and the body starts at 62, so they overlap by
// 2, and the body's 158 ends exactly at 220. Layer and colour come from the render loop, and the
// textures are resized to the sprites they fill.
TEST (ModuleFace, RenderQueuesHeaderAndBodySprites)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    module.DrawHeader ("Face");
    FakeRenderLoop loop;
    loop.currentLayer = 1;
    loop.currentColour = 0xff00ff00;
    MouseState mouse;

    Sprite area { 10.0f, 20.0f, 100.0f, 200.0f, nullptr, 0.0f, 4, 0 };
    module.Render (area, mouse, loop);

    ASSERT_EQ (loop.layers[1].size(), 2u);
    const Sprite& header = loop.layers[1][0];
    EXPECT_EQ (header.texture, module.headerTexture);
    EXPECT_FLOAT_EQ (header.h, 44.0f);
    EXPECT_FLOAT_EQ (header.meter, 1.0f);
    EXPECT_EQ (header.kind, 4);
    EXPECT_EQ (header.colour, 0xff00ff00u);
    const Sprite& body = loop.layers[1][1];
    EXPECT_EQ (body.texture, module.bodyTexture);
    EXPECT_FLOAT_EQ (body.y, 62.0f);
    EXPECT_FLOAT_EQ (body.h, 158.0f);
    EXPECT_FLOAT_EQ (Body (api).height, 158.0f);
    EXPECT_FLOAT_EQ (Header (api).width, 100.0f);
}

TEST (ModuleFace, AnEmptyHeaderHidesTheBody)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    FakeRenderLoop loop;
    MouseState mouse;
    // DrawHeader has not been called, so the header texture is empty and just the header sprite is
    // queued.
    module.Render ({ 0.0f, 0.0f, 50.0f, 50.0f }, mouse, loop);
    EXPECT_EQ (loop.layers[0].size(), 1u);
}

TEST (ModuleFace, ANewChannelCountRedrawsTheHeaderUnlessTheAreaIsTooSmall)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    module.DrawHeader ("Synth");
    FakeRenderLoop loop;
    MouseState mouse;

    module.channelCount = 2;
    // A width of 9 is too small to draw. The shown count must stay at 1 here, or the next render
    // would see no change and keep the old icon.
    module.Render ({ 0.0f, 0.0f, 9.0f, 100.0f }, mouse, loop);
    EXPECT_TRUE (loop.layers[0].empty());
    EXPECT_EQ (module.shownChannelCount, 1);
    EXPECT_EQ (Header (api).clears, 1);

    module.Render ({ 0.0f, 0.0f, 90.0f, 100.0f }, mouse, loop);
    EXPECT_EQ (module.shownChannelCount, 2);
    EXPECT_EQ (Header (api).clears, 2);
    // Two icons, not three: clearing the texture also dropped the single icon of the first
    // drawing.
    EXPECT_EQ (Icons (api).size(), 2u);
    EXPECT_EQ (Header (api).Find ("DrawTextIn")[0]->text, "Synth");
}

// The run flag stays true throughout, so a loop that did not return by itself would hang the test.
// A missing queue ends it, and so does a queue with three channels.
TEST (WorkerLoop, ReturnsAtOnceWithoutAQueueOrWithAnUnsupportedChannelCount)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    const std::atomic<bool> running { true };
    EXPECT_TRUE (module.RunThread (running));

    module.queue = std::make_unique<JuceSkelmorQueue> (3);
    EXPECT_TRUE (module.RunThread (running));
    EXPECT_EQ (module.blocks.load(), 0);
}

// The 256 samples make one block of 128 for each of two channels. Channel 0 gets 0 to 127 and is
// doubled, so its last output is 127 · 2 = 254. Channel 1 is processed but reports false, which is
// why 128 samples are ready and not 256.
TEST (WorkerLoop, MovesBlocksChannelByChannelAndWritesBackOnlyWhatWasProcessed)
{
    FakeModuleAPI api;
    ProbeModule module (api);
    module.queue = std::make_unique<JuceSkelmorQueue> (2);
    auto& queue = *module.queue;

    std::atomic<bool> running { true };
    std::thread worker ([&] { module.RunThread (running); });

    std::vector<float> input (256);
    for (int i = 0; i < 256; ++i)
        input[static_cast<size_t> (i)] = static_cast<float> (i);
    ASSERT_TRUE (queue.WriteInput (input.data(), 256));

    EXPECT_TRUE (module.processed.WaitUntil ([&] { return module.blocks.load() >= 2; }));
    running = false;
    // The second block may still be in progress when its count is seen. Joining makes sure that
    // the worker has finished before the queue is read, and before the flag it refers to goes out
    // of scope.
    worker.join();

    EXPECT_EQ (module.blocks.load(), 2);
    ASSERT_EQ (queue.GetOutputReady(), 128);
    std::vector<float> output (128);
    queue.ReadOutput (output.data(), 128);
    EXPECT_FLOAT_EQ (output[0], 0.0f);
    EXPECT_FLOAT_EQ (output[127], 254.0f);
}

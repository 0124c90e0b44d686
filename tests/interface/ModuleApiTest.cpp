/*
 * Calls the module API as a rack module would and checks its answers at the edges: indices outside
 * the tables, values out of range, cables that must be refused, a busy player and a full log ring.
 * Each test gets an interface of its own from the fixture and reaches the engine and player behind
 * it directly where the API cannot set up the state it needs. Several checks depend on the
 * defaults of that new interface, so a changed default shows up here too.
 */
#include "common/SkelmorQueue.h"
#include "tests/interface/InterfaceTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

namespace
{
    class ModuleApi : public ::testing::Test
    {
    protected:
        // Must stay declared before `api`: members are initialised in this order, and the
        // reference is taken from the object built here.
        std::unique_ptr<TavrelInterface> tavrel = MakeInterface();
        MotherModuleAPI& api = tavrel->GetModuleAPI();
    };
}

TEST_F (ModuleApi, IndicesFromOutsideTheTablesAreHarmless)
{
    // Both ends of int are tried, so a bounds check that first adds to or multiplies the index
    // could overflow.
    for (const int host : { -1, 100, INT_MAX, INT_MIN })
    {
        EXPECT_EQ (api.GetParameterValue (host, 0, false), 0.0f);
        EXPECT_EQ (api.SetParameterValue (host, 0, 0.5f), nullptr);
        EXPECT_EQ (api.GetParameterSources (host), nullptr);
        EXPECT_EQ (api.GetAlternateParameterSources (host), nullptr);
        EXPECT_EQ (api.GetSlotInfo (host), nullptr);
        EXPECT_EQ (api.SetSlotColour (host, 0xff00ff00u), nullptr);
        EXPECT_EQ (api.GetParameterState (host, 0), 0);
        api.SetParameterState (host, 0, 3);
        api.SetParameterHelpText (host, 0, "x");
        api.StoreParameterDefaults (host);
        api.ResetParameter (host, 0);
        EXPECT_FALSE (api.ConnectCable (host, 0, 3, 0));
        EXPECT_FALSE (api.ConnectCable (3, 0, host, 0));
        // Starts at 1 so that the 0 below proves the failed call wrote its result.
        float value = 1.0f;
        EXPECT_FALSE (api.EvaluateParameterForNote (host, 0, SkelmorFrame::Voice(), true, value));
        EXPECT_EQ (value, 0.0f);
        api.SetStringChannel (host, 0);
        api.SetStringGate (host, 0.5f);
        api.SetStringTuning (host, 40);
        EXPECT_EQ (api.GetStringChannel (host), 0);
        EXPECT_EQ (api.GetStringTuning (host), 0);
    }
    // Here the host, 3, is valid, so the parameter index has to be checked on its own.
    for (const int parameter : { -1, 100, INT_MAX })
    {
        EXPECT_EQ (api.GetParameterValue (3, parameter, true), 0.0f);
        EXPECT_EQ (api.SetParameterValue (3, parameter, 0.5f), nullptr);
        EXPECT_EQ (api.GetParameterState (3, parameter), 0);
        api.SetParameterState (3, parameter, 1);
        api.ResetParameter (3, parameter);
        EXPECT_FALSE (api.ConnectCable (3, parameter, 4, 0));
    }
    // A refused cable must not have left anything in the graph.
    EXPECT_TRUE (api.CablesAreAcyclic());
}

TEST_F (ModuleApi, SetParameterValueClampsAndWritesTheFieldOfTheKind)
{
    auto* source = api.SetParameterValue (3, 2, 1.7f);
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->value, 1.0f);
    EXPECT_EQ (api.SetParameterValue (3, 2, -0.2f)->value, 0.0f);
    // Once the kind is Controller, the setter still returns the same source but leaves `value`
    // alone: it stays 0.3 after a call with 0.9.
    source->kind = ModulationSource::Controller;
    source->value = 0.3f;
    EXPECT_EQ (api.SetParameterValue (3, 2, 0.9f), source);
    EXPECT_EQ (source->value, 0.3f);
}

TEST_F (ModuleApi, CablesRefuseLoopsAndTheirSpecialSlots)
{
    EXPECT_FALSE (api.ConnectCable (3, 2, 3, 2));
    // Slot 26 may be cabled to itself from parameter 1 to 2, though not from 1 to 3.
    EXPECT_TRUE (api.ConnectCable (26, 1, 26, 2));
    EXPECT_FALSE (api.ConnectCable (26, 1, 26, 3));

    // The ends are swapped for slot 32: although it is named second, the cable is stored at
    // parameter 2 of slot 5, with 32 and 7 as its source. An ordinary cable is stored at the end
    // named second, as with 8 and 9 in the next test.
    ASSERT_TRUE (api.ConnectCable (5, 2, 32, 7));
    int host = 0, parameter = 0;
    ASSERT_TRUE (api.GetCableSource (&api.GetParameterSources (5)[2], host, parameter));
    EXPECT_EQ (host, 32);
    EXPECT_EQ (parameter, 7);

    ASSERT_TRUE (api.ConnectCable (6, 1, 7, 1));
    // With 6 to 7 in place, the way back would close a loop. The refusal must leave the first
    // cable as it is and put none on slot 6.
    EXPECT_FALSE (api.ConnectCable (7, 1, 6, 1));
    EXPECT_EQ (api.GetParameterSources (7)[1].kind, ModulationSource::Cable);
    EXPECT_NE (api.GetParameterSources (6)[1].kind, ModulationSource::Cable);
    EXPECT_TRUE (api.CablesAreAcyclic());
}

// A cable on a parameter beyond the first twenty must be found again, or it could never be saved.
TEST_F (ModuleApi, CablesOnHighParametersAreFoundAgain)
{
    ASSERT_TRUE (api.ConnectCable (8, 60, 9, 70));
    int host = 0, parameter = 0;
    ASSERT_TRUE (api.GetCableSource (&api.GetParameterSources (9)[70], host, parameter));
    EXPECT_EQ (host, 8);
    EXPECT_EQ (parameter, 60);
    EXPECT_TRUE (api.IsCableTarget (&api.GetParameterSources (8)[60]));
    // Resetting the source end also removes the cable stored at the other end, on slot 9.
    api.ResetParameter (8, 60);
    EXPECT_NE (api.GetParameterSources (9)[70].kind, ModulationSource::Cable);
}

// The message thread never waits for the player mutex: a busy player makes the edit fail at once.
TEST_F (ModuleApi, TheMessageThreadDoesNotWaitForABusyPlayer)
{
    juce::WaitableEvent held, release;
    std::thread loader ([&]
    {
        const std::scoped_lock lock (tavrel->GetPlayer().playerMutex);
        held.signal();
        release.wait();
    });
    // The edit may be tried only once the loader holds the mutex. EXPECT and not ASSERT: leaving
    // the test here would destroy a thread that has not been joined, which ends the process.
    EXPECT_TRUE (held.wait (30000));

    const auto start = std::chrono::steady_clock::now();
    // The mutex is released only after this call, so an edit that waited for it would hang the
    // test.
    EXPECT_FALSE (api.ConnectCable (3, 1, 4, 1));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
    release.signal();
    loader.join();
    // The same cable now connects, so it was the held mutex that refused it.
    EXPECT_TRUE (api.ConnectCable (3, 1, 4, 1));
}

TEST_F (ModuleApi, LogRingKeepsTheNewestCharacters)
{
    DrainLogRing (api);
    // A text logged with false reaches the ring only after the verbosity has been raised to 1.
    api.Log ("abc", false);
    EXPECT_EQ (DrainLogRing (api), "");
    api.SetLogVerbosity (1);
    api.Log ("abc", false);
    api.Log ("", true);
    EXPECT_EQ (DrainLogRing (api), "abc\n");
    char untouched = 'q';
    EXPECT_FALSE (api.ReadLogCharacter (untouched));
    EXPECT_EQ (untouched, 'q');

    // The text and its line end make 100010 characters, of which the ring gives back the newest
    // 99999. The first 11 are lost, so the result starts at text[11], an 'l'; the running alphabet
    // makes a wrong start visible.
    std::string text (100009, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (char) ('a' + i % 26);
    api.Log (text, true);
    const auto expected = (text + "\n").substr (100010 - 99999);
    EXPECT_EQ (DrainLogRing (api), expected);
}

TEST_F (ModuleApi, MessagesSettingsAndInterfaceSettings)
{
    // A message stays on the status line for its time, through the frames that clear their own texts, ahead of a
    // standing text, which comes back after it and after the texts of a frame.
    api.SetStandingStatusText ("standing");
    api.ShowMessage ("x");
    EXPECT_EQ (api.GetStatusText(), "x");
    EXPECT_EQ (api.TakeMessage(), "x");
    // Taking the message empties it for the next taker but does not remove it from the status
    // line, where "x" still stands below.
    EXPECT_EQ (api.TakeMessage(), "");
    api.SetHoveredParameter (0, -1);
    api.SetStatusText ("frame", true);
    EXPECT_EQ (api.GetStatusText(), "x");
    // The message ends by time, so the message loop has to run; 30000 ms is the limit, not the
    // expected wait.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return api.GetStatusText() != "x"; }, 30000));
    EXPECT_EQ (api.GetStatusText(), "frame");
    api.SetHoveredParameter (0, -1);
    EXPECT_EQ (api.GetStatusText(), "standing");
    api.SetStandingStatusText ("");
    EXPECT_EQ (api.GetStatusText(), "");

    // The rack's audio check reads the rate the host prepared the plug-in with, not the engine's own.
    std::unique_ptr<ModuleAPI> view (api.CreateModuleAPI());
    EXPECT_EQ (view->GetHostSampleRate(), 0);
    tavrel->GetEngine().hostSampleRate.store (96000);
    EXPECT_EQ (view->GetHostSampleRate(), 96000);

    EXPECT_EQ (api.GetSetting ("never set"), "");
    // Asking for an unknown key must not create an entry for it.
    EXPECT_EQ (tavrel->GetSettings().count ("never set"), 0u);
    api.SetSetting ("k", "v");
    EXPECT_EQ (api.GetSetting ("k"), "v");

    api.SetStringChannel (5, 7);
    // Channel 8 is out of range and changes nothing, so string 0 keeps its default of 7. The gate
    // of 1.01 and the tuning of 22 below are refused likewise and leave 0.2 and 40.
    api.SetStringChannel (0, 8);
    EXPECT_EQ (api.GetStringChannel (5), 7);
    EXPECT_EQ (api.GetStringChannel (0), 7);
    api.SetStringGate (0, 1.01f);
    api.SetStringGate (1, 1.0f);
    EXPECT_FLOAT_EQ (api.GetStringGate (0), 0.2f);
    EXPECT_FLOAT_EQ (api.GetStringGate (1), 1.0f);
    api.SetStringTuning (0, 22);
    EXPECT_EQ (api.GetStringTuning (0), 40);
    // Stored in the player directly, past the setter's check, to show that the getter limits what
    // it reads: 100 comes back as 88.
    tavrel->GetPlayer().stringTuning[1].store (100);
    EXPECT_EQ (api.GetStringTuning (1), 88);

    int id = 0;
    Sprite sprite;
    EXPECT_FALSE (api.GetHoverTarget (id, sprite));
    EXPECT_EQ (api.AddImage ({ "a", 1 }), 1);

    // The caller owns the queue that CreateQueue returns; a negative size must still give one.
    std::unique_ptr<SkelmorQueue> queue (api.CreateQueue (-5));
    EXPECT_NE (queue, nullptr);
}

TEST_F (ModuleApi, PluginListsFollowTheCategoryTable)
{
    juce::PluginDescription effect;
    effect.name = "Echo";
    effect.fileOrIdentifier = "echo";
    tavrel->GetEngine().knownPluginLists[4].addType (effect);
    tavrel->GetEngine().knownPluginLists[1].addType (effect);
    // The argument is a category, not an index into knownPluginLists: the effect stands in lists 4
    // and 1, yet category 4 is empty and category 3 has it.
    EXPECT_EQ (api.GetPluginList (3).size(), 1u);
    EXPECT_TRUE (api.GetPluginList (4).empty());
    EXPECT_EQ (api.GetPluginList (-1).size(), 1u);
    CatalogueItem item;
    // Searches by the display name the list itself gives, which need not equal the plug-in's own
    // name.
    EXPECT_TRUE (api.FindPlugin (api.GetPluginList (3)[0].displayName, item));
    EXPECT_FALSE (api.FindPlugin ("Nothing", item));
}

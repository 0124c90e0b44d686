/*
 * Checks how a tracker's settings are read from saved text and written back, and how its reel and
 * title answer the user. Lines of settings are wrapped into an entry, parsed and given to a new
 * processor; the tracker's settings are then saved to text again and compared as a string. The
 * second test acts on the reel directly and renders with a prepared mouse state, recording which
 * view is asked for.
 */
#include "trackers/bass/Bolmar3Module.h"
#include "trackers/bass/Bolmar3Processor.h"

#include "shell/engine/SkelmorEngine.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/View.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    constexpr int host = 4;

    struct Entry
    {
        explicit Entry (const std::string& lines = {})
        {
            LoadData data;
            if (! lines.empty())
            {
                // The closing brace follows lines directly, so a caller's last line must end in a
                // newline for the brace to stand on its own line.
                text = "\"Bass\" : Bolmar 3\n{\n" + lines + "}";
                TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
                data.state = parser.ParseNode (nullptr);
            }
            processor = std::make_unique<Bolmar3Processor> (api, engine, host, data);
        }

        std::string Saved()
        {
            ByteBuffer writer;
            EXPECT_TRUE (processor->GetTracker().SaveSettings (writer));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        // Members are destroyed in reverse order, so the processor goes first, while the api and
        // engine it was built with, the node pool and the parsed text still exist. Keep processor
        // last.
        TavrelTestAPI api;
        SkelmorEngine engine;
        TextTreePool pool;
        std::string text;
        std::unique_ptr<Bolmar3Processor> processor;
    };

    class SelectorRecorder : public RenderComponent
    {
    public:
        SelectorRecorder() : RenderComponent (nullptr) {}
        View* OpenView (int32_t kind, int32_t argument) override
        {
            // Only the request is noted; returning null means no view is made.
            opened.push_back ({ kind, argument });
            return nullptr;
        }
        std::vector<std::pair<int32_t, int32_t>> opened;
    };
}

TEST (Bolmar3, TheEntrySetsTheBassInstrumentAndKeepsThePolyphonyAndTheLowestNote)
{
    Entry fresh;
    EXPECT_EQ (fresh.api.instrument, 20);
    EXPECT_EQ (fresh.processor->GetDisplayName(), "Bolmar 3");
    EXPECT_EQ (fresh.processor->GetTracker().polyphony.load(), 2);
    EXPECT_EQ (fresh.Saved(), "polyphony : 2\nlowestnote : 28\n");

    // A polyphony the reel does not offer is clamped to it, as a knob's number is, and saved so.
    Entry three ("polyphony : 3\n");
    auto& bass = three.processor->GetTracker();
    EXPECT_EQ (bass.polyphony.load(), 2);
    EXPECT_EQ (three.Saved(), "polyphony : 2\nlowestnote : 28\n");

    // The guitar's reel comes back as chosen; a state saved before the lowest note was kept, or one naming a note
    // the reel does not offer, opens at the bass's E1.
    struct Case { const char* lines; int32_t lowest; };
    // Polyphony stays 1 in all four cases, so a lowest note that is absent, not offered or not a
    // number does not disturb the line beside it.
    for (const auto& c : { Case { "polyphony : 1\nlowestnote : 40\n", 40 }, Case { "polyphony : 1\n", 28 },
                           Case { "polyphony : 1\nlowestnote : 41\n", 28 }, Case { "polyphony : 1\nlowestnote : x\n", 28 } })
    {
        SCOPED_TRACE (c.lines);
        Entry entry (c.lines);
        EXPECT_EQ (entry.processor->GetTracker().GetLowestNote(), c.lowest);
        EXPECT_EQ (entry.Saved(), "polyphony : 1\nlowestnote : " + std::to_string (c.lowest) + "\n");
    }
    // Index 1 stands for two voices, the value 3 was clamped to.
    Level1TrackingModule::PolyphonySelector reel (bass);
    EXPECT_EQ (reel.Current(), 1);

    // A state without the line reads the reader's default.
    Entry none ("gain : 0.5\n");
    // This differs from an entry with no state at all, which starts at 2.
    EXPECT_EQ (none.processor->GetTracker().polyphony.load(), 0);
}

TEST (Bolmar3, TheLowestNoteReelAndTheTitleClick)
{
    Entry entry;
    auto& bass = entry.processor->GetTracker();
    auto& reel = bass.lowestNoteSelector;
    EXPECT_EQ (bass.GetLowestNote(), 28);
    EXPECT_EQ (reel.ItemText (1), "E2 GUITAR");
    reel.DoAction (1);
    EXPECT_EQ (bass.GetLowestNote(), 40);
    EXPECT_EQ (reel.Current(), 1);
    reel.DoAction (0);
    EXPECT_EQ (bass.GetLowestNote(), 28);
    EXPECT_EQ (reel.ItemText (0), "E1 BASS");
    // The reel has two notes, at 0 and 1; an index past them gives a dash.
    EXPECT_EQ (reel.ItemText (2), "-");

    SelectorRecorder loop;
    // The recorder is both the stored loop and Render's argument, so the request is caught through
    // either.
    bass.renderLoop = &loop;
    MouseState click;
    click.x = 100;
    click.y = 20;
    click.clicked = 1;
    bass.Render ({ 0.0f, 0.0f, 200.0f, 400.0f }, click, loop);
    // The argument is the host number the processor was built with.
    EXPECT_EQ (loop.opened, (std::vector<std::pair<int32_t, int32_t>> { { 5, host } }));
    click.y = 60;
    bass.Render ({ 0.0f, 0.0f, 200.0f, 400.0f }, click, loop);
    // Still the one request from the first click: y = 20 hits the title, y = 60 does not.
    EXPECT_EQ (loop.opened.size(), 1u);
}

/*
 * Feeds raw MIDI messages to an OutputNoteTracker and checks the releases it writes for notes and
 * pedals still on. Tests send a stream through Send, ask for the releases and read them back
 * through Messages, which also checks their position. Besides releasing everything, a tracker can
 * be compared with a second one, so that only what the second no longer holds is released.
 */
#include "shell/bridge/OutputNoteTracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    using Message = std::vector<int>;

    void Send (OutputNoteTracker& tracker, const std::vector<Message>& messages)
    {
        for (const auto& m : messages)
        {
            std::vector<juce::uint8> bytes (m.begin(), m.end());
            tracker.Track (bytes.data(), (int) bytes.size());
        }
    }

    // Checks each event's position on the way, so callers compare only bytes and order.
    std::vector<Message> Messages (const juce::MidiBuffer& midi, int expectedPosition = 0)
    {
        std::vector<Message> messages;
        for (const auto event : midi)
        {
            EXPECT_EQ (event.samplePosition, expectedPosition);
            messages.emplace_back (event.data, event.data + event.numBytes);
        }
        return messages;
    }
}

TEST (OutputNoteTracker, ReleasesWhatTheStreamLeftOn)
{
    struct Case
    {
        const char* name;
        std::vector<Message> sent;
        std::vector<Message> releases;
    };

    // The tracker counts strikes per channel and note, so two note-ons need two releases, while a
    // surplus note-off leaves the count at 0 and the next note-on is still released. A pedal is
    // down from value 64 upwards. Controllers 120, 123 and 127 clear notes, 121 lifts pedals, and
    // a note-off on channel 16 leaves the same note on channel 1 alone.
    const std::vector<Case> cases {
        { "a held note", { { 0x90, 60, 100 } }, { { 0x80, 60, 0 } } },
        { "note-off and zero-velocity note-on end notes",
          { { 0x91, 60, 100 }, { 0x91, 62, 100 }, { 0x81, 60, 64 }, { 0x91, 62, 0 } }, {} },
        { "a note struck twice is released twice", { { 0x92, 64, 1 }, { 0x92, 64, 1 } },
          { { 0x82, 64, 0 }, { 0x82, 64, 0 } } },
        { "more note-offs than note-ons stay at zero", { { 0x80, 60, 0 }, { 0x90, 60, 9 } }, { { 0x80, 60, 0 } } },
        { "pedals are released in sustain, sostenuto, hold order",
          { { 0xB3, 69, 127 }, { 0xB3, 64, 64 }, { 0xB3, 66, 100 } },
          { { 0xB3, 64, 0 }, { 0xB3, 66, 0 }, { 0xB3, 69, 0 } } },
        { "a pedal value of 63 is up", { { 0xB0, 64, 63 } }, {} },
        { "all notes off and all sound off clear the notes",
          { { 0x90, 1, 1 }, { 0xB0, 123, 0 }, { 0x90, 2, 1 }, { 0xB0, 120, 0 }, { 0x90, 3, 1 }, { 0xB0, 127, 0 } }, {} },
        { "reset all controllers lifts the pedals", { { 0xB5, 64, 127 }, { 0xB5, 121, 0 } }, {} },
        { "other messages change nothing", { { 0xA0, 60, 100 }, { 0xC0, 5 }, { 0xE0, 0, 64 } }, {} },
        { "channels are kept apart", { { 0x90, 60, 1 }, { 0x8F, 60, 0 } }, { { 0x80, 60, 0 } } },
    };

    for (const auto& c : cases)
    {
        OutputNoteTracker tracker;
        Send (tracker, c.sent);
        juce::MidiBuffer releases;
        tracker.WriteReleases (releases, 0);
        EXPECT_EQ (Messages (releases), c.releases) << c.name;

        // A second call must write nothing, or a caller that releases twice would send the host
        // duplicate note-offs.
        juce::MidiBuffer again;
        tracker.WriteReleases (again, 0);
        EXPECT_TRUE (again.isEmpty()) << c.name << ": releasing forgets everything";
    }
}

TEST (OutputNoteTracker, MoreThan128NotesReleaseEachNoteOnceThenAllNotesOff)
{
    OutputNoteTracker tracker;
    for (int note = 0; note < 128; ++note)
        Send (tracker, { { 0x94, note, 90 } });
    // Note 60 is struck again, making 129 note-ons on the channel, and the pedal goes down.
    Send (tracker, { { 0x94, 60, 90 }, { 0xB4, 64, 127 } });

    juce::MidiBuffer releases;
    tracker.WriteReleases (releases, 0);
    const auto messages = Messages (releases);

    // Above 128 strikes each note is released once: 128 note-offs, then all notes off for the
    // extra strike of note 60, then the pedal, 130 messages in all.
    ASSERT_EQ (messages.size(), 130u);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (messages[(size_t) note], (Message { 0x84, note, 0 }));
    EXPECT_EQ (messages[128], (Message { 0xB4, 123, 0 }));
    EXPECT_EQ (messages[129], (Message { 0xB4, 64, 0 }));
}

TEST (OutputNoteTracker, ReleasesBeyondAReferenceOnlyWhatTheReferenceDropped)
{
    OutputNoteTracker delivered, intended;
    Send (delivered, { { 0x90, 60, 100 }, { 0x90, 60, 100 }, { 0x90, 62, 100 }, { 0xB0, 64, 127 }, { 0xB0, 66, 127 } });
    Send (intended, { { 0x90, 60, 100 }, { 0x90, 62, 100 }, { 0x90, 67, 100 }, { 0xB0, 66, 127 } });

    juce::MidiBuffer releases;
    delivered.WriteReleasesBeyond (intended, releases, 0);
    // Note 60 counts 2 against 1, so one release is due. Note 62 and pedal 66 match, note 67 is on
    // only in the reference, and pedal 64 is down only in the delivered stream.
    EXPECT_EQ (Messages (releases), (std::vector<Message> { { 0x80, 60, 0 }, { 0xB0, 64, 0 } }));
    // Channels are counted from 0 here, so 0 means the channel of status 0x90. The count stays at
    // 2 because, unlike WriteReleases, the comparison forgets nothing.
    EXPECT_EQ (delivered.GetNoteCount (0, 60), 2) << "the reference comparison changes neither side";
}

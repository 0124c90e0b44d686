/*
 * Turns a timestamped MIDI sequence into a plain-text note list. CollectNotes starts a note at
 * each note-on and closes it at a matching note-off, and FormatNoteList prints the notes a line at
 * a time; neither keeps state between calls.
 */
#include "tools/offline_host/NoteListWriter.h"

#include <charconv>
#include <map>

std::vector<HeardNote> CollectNotes (const juce::MidiMessageSequence& sequence, double endOfAudio)
{
    std::vector<HeardNote> notes;
    std::map<std::pair<int, int>, std::vector<size_t>> sounding;

    for (const auto* event : sequence)
    {
        const auto& message = event->message;
        const auto key = std::make_pair (message.getChannel(), message.getNoteNumber());
        if (message.isNoteOn())
        {
            // Indexes are kept rather than pointers, since notes may move its elements as it
            // grows.
            sounding[key].push_back (notes.size());
            notes.push_back ({ message.getTimeStamp(), endOfAudio, message.getNoteNumber(), message.getChannel() });
        }
        else if (message.isNoteOff())
        {
            auto& open = sounding[key];
            if (! open.empty())
            {
                // The oldest open note closes first: ons at 0 and 1 s with one off at 2 s leave
                // the second note ending at endOfAudio.
                notes[open.front()].offset = message.getTimeStamp();
                open.erase (open.begin());
            }
        }
    }
    return notes;
}

std::string FormatNoteList (const std::vector<HeardNote>& notes)
{
    std::string text;
    char field[64];
    const auto append = [&] (auto value, auto... format)
    {
        const auto result = std::to_chars (field, field + sizeof (field), value, format...);
        text.append (field, result.ptr);
    };
    // Written without the locale, so the file reads the same everywhere.
    for (const auto& note : notes)
    {
        append (note.onset, std::chars_format::fixed, 6);
        text += '\t';
        append (note.offset, std::chars_format::fixed, 6);
        text += '\t';
        append (note.key);
        text += '\n';
    }
    return text;
}

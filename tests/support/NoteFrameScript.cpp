/*
 * Turns rows of a note script into voices, and the rows of one block into a frame.
 */
#include "tests/support/NoteFrameScript.h"

SkelmorFrame::Voice ScriptedVoice (const NoteRow& row)
{
    SkelmorFrame::Voice voice;
    InitVoice (voice, row.nid, row.key, false, row.string, row.pitch, row.strike, 0.5f);
    voice.strike = row.strike;
    // Pushed after InitVoice has set the voice up, so the row's values are the newest in each
    // ring.
    PushHistory (voice.pitch, voice.pitchHead, row.pitch);
    PushHistory (voice.pressure, voice.pressureHead, row.pressure);
    PushHistory (voice.brightness, voice.brightnessHead, 0.5f);
    voice.age = row.age;
    return voice;
}

SkelmorFrame ScriptedFrame (std::span<const NoteRow> rows, int32_t block)
{
    SkelmorFrame frame;
    // Script order is voice order; rows beyond the frame's capacity are dropped without notice.
    for (const auto& row : rows)
        if (row.block == block && frame.count < SkelmorFrame::voiceCapacity)
            frame.voices[frame.count++] = ScriptedVoice (row);
    return frame;
}

std::vector<int32_t> NoteIds (const SkelmorFrame& frame)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < frame.count; ++i)
        ids.push_back (frame.voices[i].nid);
    return ids;
}

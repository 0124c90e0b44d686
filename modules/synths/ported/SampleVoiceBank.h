#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

// A program of a sample-playback piano: its twelve parameters and its name.
struct SamplePianoProgram
{
    static constexpr int32_t parameterCount = 12;
    static constexpr int32_t nameSize = 24;

    float values[parameterCount] {};
    char programName[nameSize] {};
};
static_assert (sizeof (SamplePianoProgram) == 72);

// A program as an engine's factory bank lists it.
struct SamplePianoProgramRow
{
    const char* name;
    float values[SamplePianoProgram::parameterCount];
};

// A voice's place in its recording, stepped in 16.16 fixed point and looping back once past the end, its level and
// decay per sample, its gains into the two channels and the key it plays.
struct SampledVoice
{
    int32_t step = 0;
    int32_t frac = 0;
    int32_t pos = 0;
    int32_t end = 0;
    int32_t loopLength = 0;
    float env = 0.0f;
    float decay = 0.99f;
    float outLeft = 0.0f;
    float outRight = 0.0f;
    int32_t key = 0;

    // One step through the recording table: the sample there, interpolated, in 16-bit units.
    int32_t NextSample (const int16_t* table)
    {
        frac += step;
        pos += frac >> 16;
        frac &= 0xFFFF;
        if (pos > end)
            pos -= loopLength;
        return table[pos] + ((frac * (table[pos + 1] - table[pos])) >> 16);
    }
};

// What the sample-playback pianos share: 32 voices of Voice (a SampledVoice) with their allocation, the bank of
// ProgramCount programs with the current one, and the notes and controllers of a block's MIDI.
template <typename Voice, int32_t ProgramCount>
class SampleVoiceBank
{
public:
    static constexpr int32_t parameterCount = SamplePianoProgram::parameterCount;
    static constexpr int32_t programCount = ProgramCount;
    static constexpr int32_t voiceCount = 32;
    static constexpr int32_t nameSize = SamplePianoProgram::nameSize;

    using Program = SamplePianoProgram;

    float sampleRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    std::array<Voice, voiceCount> voices;
    int32_t activeVoices = 0;
    int32_t polyphony = voiceCount;
    int32_t currentProgram = 0;
    std::array<Program, programCount> programs;

protected:
    void LoadPrograms (const SamplePianoProgramRow (&rows)[programCount])
    {
        for (int32_t i = 0; i < programCount; ++i)
        {
            std::copy (std::begin (rows[i].values), std::end (rows[i].values), programs[(size_t) i].values);
            std::strncpy (programs[(size_t) i].programName, rows[i].name, nameSize - 1);
        }
    }

    const float* Parameters() const { return programs[(size_t) currentProgram].values; }

    // The voice a new note takes: the next free one while fewer than polyphony sound, else the quietest.
    Voice& NewVoice()
    {
        int32_t index = 0;
        if (activeVoices < polyphony)
            index = activeVoices++;
        else
        {
            float quietest = 99.0f;
            for (int32_t i = 0; i < polyphony; ++i)
                if (voices[(size_t) i].env < quietest)
                {
                    quietest = voices[(size_t) i].env;
                    index = i;
                }
        }
        return voices[(size_t) index];
    }

    // After a block: the voices that have faded give their place to the last one.
    void DropFadedVoices()
    {
        for (int32_t i = 0; i < activeVoices; ++i)
            if (voices[(size_t) i].env < 0.0001f)
                voices[(size_t) i] = voices[(size_t) --activeVoices];
    }

    // Every note and controller message of the buffer, in order, positions ignored: note (key, velocity) for a note
    // on, with velocity 0 for a note off, and controller (number, value).
    template <typename Note, typename Controller>
    static void ForEachMessage (const juce::MidiBuffer& midi, Note&& note, Controller&& controller)
    {
        for (const auto metadata : midi)
        {
            const uint8_t* data = metadata.data;
            if (metadata.numBytes < 3)
                continue;
            const int32_t status = data[0] & 0xF0, a = data[1], b = data[2];
            if (status == 0x90)
                note (a, b);
            else if (status == 0x80)
                note (a, 0);
            else if (status == 0xB0)
                controller (a, b);
        }
    }
};

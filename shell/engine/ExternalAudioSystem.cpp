/*
 * Loads an external recording with its note stretches, plays it block by block as one channel, and
 * closes replaced files without pulling them from under a reading block. SetFile builds a file
 * completely, then swaps it into currentFile, from which ReadBlock takes it. The old file goes
 * through Retire into a slot, and handleAsyncUpdate deletes it later on the message thread. The
 * reading flag ties the two sides together: a retired file is deleted only after the flag has been
 * seen clear.
 */
#include "shell/engine/ExternalAudioSystem.h"

#include "shell/engine/SkelmorEngine.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>

namespace
{
    int32_t IntegerValue (const juce::String& text)
    {
        // Parsing stops at the first character that is not part of the number, and text without a
        // number gives 0. 3000000000 is clamped to 2147483647.
        const long long value = std::strtoll (text.toRawUTF8(), nullptr, 10);
        return static_cast<int32_t> (std::clamp<long long> (value, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
    }

    juce::StringArray Tokens (const juce::String& text)
    {
        juce::StringArray tokens;
        juce::String token;
        bool quoted = false;
        for (const juce::juce_wchar c : text)
        {
            // The quote itself stays in the token; it only switches whether white space splits. So
            // sample="a b.wav" is one token, and an unclosed quote joins the rest of the text.
            if (c == '"')
                quoted = ! quoted;
            else if (! quoted && (c == ' ' || c == '\n' || c == '\r' || c == '\t'))
            {
                if (token.isNotEmpty())
                    tokens.add (token);
                token.clear();
                continue;
            }
            token += juce::String::charToString (c);
        }
        if (token.isNotEmpty())
            tokens.add (token);
        return tokens;
    }
}

ExternalAudioSystem::ExternalAudioSystem (SkelmorEngine& owningEngine) : engine (owningEngine)
{
}

ExternalAudioSystem::~ExternalAudioSystem()
{
    // Cancelled first, so no update can run on the slots while they are emptied. The reading flag
    // is not consulted here: blocks must have ended before destruction.
    cancelPendingUpdate();
    delete currentFile.exchange (nullptr);
    for (auto& slot : retiredFiles)
        delete slot.exchange (nullptr);
}

std::vector<NoteStretch> ExternalAudioSystem::ReadNoteStretches (const juce::String& text)
{
    std::vector<NoteStretch> stretches;
    std::optional<NoteStretch> region;
    // Does nothing without an open region, so it can be called at each boundary and at the end.
    const auto close = [&] {
        if (region)
            stretches.push_back (*region);
        region.reset();
    };
    for (const juce::String& token : Tokens (text))
    {
        if (token == "<group>")
            close();
        else if (token == "<region>")
        {
            close();
            // Fields start at 0: a region without an offset begins at the first frame, and one
            // without an end holds no played frame.
            region.emplace();
        }
        else if (! region)
            continue;
        else if (token.startsWith ("pitch_keycenter="))
            region->key = IntegerValue (token.fromFirstOccurrenceOf ("=", false, false));
        else if (token.startsWith ("offset="))
            region->fromFrame = IntegerValue (token.fromFirstOccurrenceOf ("=", false, false));
        else if (token.startsWith ("end="))
            region->toFrame = IntegerValue (token.fromFirstOccurrenceOf ("=", false, false));
    }
    close();
    return stretches;
}

void ExternalAudioSystem::SetFile (const juce::String& path)
{
    if (path.isEmpty())
    {
        Retire (currentFile.exchange (nullptr));
        return;
    }

    auto file = std::make_unique<AudioSystemFile>();
    file->filePath = path;
    const juce::File audio (path);
    if (audio.existsAsFile())
        if (auto* reader = engine.audioFormats.createReaderFor (audio.createInputStream()))
        {
            // The source owns the reader. Because it loops, framesPlayed runs on past the file's
            // length, and stretches match by that running count, not by the place in the loop.
            file->readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
            file->readerSource->prepareToPlay (maximumBlock, engine.processingSampleRate.load());
            file->readerSource->setLooping (true);
        }
    const juce::File sidecar = audio.withFileExtension ("sfz");
    if (sidecar.existsAsFile())
        file->noteStretches = ReadNoteStretches (sidecar.loadFileAsString());

    // Published only once complete, since the audio thread may pick it up right away. A file whose
    // audio did not open is published too and plays silence.
    Retire (currentFile.exchange (file.release()));
}

bool ExternalAudioSystem::ReadBlock (float* mono, int n, int64_t& framesPlayed, int64_t& length, int32_t& key)
{
    jassert (n <= maximumBlock);
    // Must be set before the pointer is loaded. Whoever swaps the pointer and then sees the flag
    // clear knows that a later block loads the new one; in the other order, a file could be
    // deleted between load and flag.
    reading.store (true);
    AudioSystemFile* file = currentFile.load();
    if (file == nullptr)
    {
        reading.store (false);
        return false;
    }

    length = 0;
    if (file->readerSource != nullptr)
    {
        const juce::AudioSourceChannelInfo block (&fileBuffer, 0, n);
        file->readerSource->getNextAudioBlock (block);
        const float* left = fileBuffer.getReadPointer (0);
        const float* right = fileBuffer.getReadPointer (1);
        if (file->readerSource->getAudioFormatReader()->numChannels >= 2)
            for (int i = 0; i < n; ++i)
                mono[i] = 0.5f * (left[i] + right[i]);
        else
            std::copy_n (left, n, mono);
        length = file->readerSource->getTotalLength();
    }
    else
        std::fill_n (mono, n, 0.0f);

    file->framesPlayed += n;
    // The count already includes this block, so the key belongs to the block's end: after a first
    // block of 256 frames, a stretch from 0 to 256 no longer matches.
    framesPlayed = file->framesPlayed;
    key = -1;
    for (const NoteStretch& stretch : file->noteStretches)
        if (stretch.fromFrame <= framesPlayed && framesPlayed < stretch.toFrame)
        {
            key = stretch.key;
            break;
        }

    reading.store (false);
    return true;
}

void ExternalAudioSystem::Retire (AudioSystemFile* file)
{
    if (file == nullptr)
        return;
    for (auto& slot : retiredFiles)
    {
        // Declared anew for each slot, because a failed exchange writes the slot's occupant into
        // it.
        AudioSystemFile* empty = nullptr;
        if (slot.compare_exchange_strong (empty, file))
        {
            triggerAsyncUpdate();
            return;
        }
    }
    // Every slot waits for the message thread: the file is closed where it is, once no block reads it (on the audio
    // thread, which unloads only between its blocks, at once).
    while (reading.load())
        std::this_thread::yield();
    delete file;
}

void ExternalAudioSystem::handleAsyncUpdate()
{
    // A block that took a retired file before it was replaced is still reading it; look again once it has ended.
    if (reading.load())
    {
        triggerAsyncUpdate();
        return;
    }
    // The exchange empties the slot as it takes the file, which makes it free for the next Retire.
    for (auto& slot : retiredFiles)
        delete slot.exchange (nullptr);
}

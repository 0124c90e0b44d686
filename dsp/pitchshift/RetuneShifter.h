#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Shifts the pitch of one guitar string's audio in place with a short, steady delay: a read head moves through the
// string's history at the pitch ratio and interpolates; shifting down it skips a period when it falls too far
// behind, shifting up it repeats about a period when it catches up, splicing where the waveform matches itself best.
// The pitch of the note on the string makes the period exact; without one the splice is searched over a wide range.
// The history lives inside the object, so Prepare and Process allocate nothing and may run on the audio thread.
class RetuneShifter
{
public:
    static constexpr int32_t storeSize = 4800;

    // Starts the history over for the rate: silence, and the read head 100 samples behind the newest sample. The
    // open-string key does not change the set-up. Outside 8000..96000 Hz the shifter leaves the audio alone.
    void Prepare (int32_t openStringKey, int32_t sampleRate);
    // notePitch is the fractional MIDI pitch sounding on the string (outside 28..127: no note); shifts below 0.1
    // semitones pass the audio delayed, larger ones are held to +-24. For 44100 and 48000 Hz, blocks up to 256.
    void Process (float* samples, int32_t count, float notePitch, float shiftSemitones);

    // The read head's floor, the repeat margin and the skip level for the prepared rate.
    int32_t Floor() const { return floor; }
    int32_t Margin() const { return margin; }
    int32_t SkipLevel() const { return skipLevel; }

private:
    // Position 0 is the oldest sample.
    float& At (int32_t position) { return store[(std::size_t) (first + position)]; }
    // Copies count samples from position from to position to, overlapping or not.
    void Move (int32_t to, int32_t from, int32_t count);
    void Smooth (int32_t position);
    // The first end in [firstEnd, lastEnd) whose neighbourhood (half samples either side) matches p's better than
    // best, ties keeping the earlier, or -1; best is lowered to the match found.
    int32_t BestEnd (int32_t p, int32_t firstEnd, int32_t lastEnd, int32_t half, double& best);
    void DropOldest();
    void CutBySearch (int32_t newest);
    void RepeatStretch (float period);
    float Read();

    static constexpr int32_t longestSearch = 611;

    int32_t sampleRate = 0;
    float readPosition = 0.0f;
    int32_t floor = 0;
    int32_t margin = 0;
    int32_t skipLevel = 0;
    int32_t count = 0;
    // Where position 0 lies in the store. The store holds two lengths, so dropping the oldest sample only moves the
    // offset, and the live samples are moved back to the start once in every storeSize drops.
    int32_t first = 0;
    std::array<float, 2 * storeSize> store {};
    std::array<double, longestSearch> distances {};
};

#pragma once

#include <cstdint>
#include <memory>

struct MonoBuffer
{
    int32_t count = 0;
    float samples[256] {};
};

struct StereoBuffer
{
    int32_t count = 0;
    float left[256] {};
    float right[256] {};
};

// Eight channels in four stereo pairs (pair p holds channels 2p and 2p + 1), with the per-string requests that the
// output stage carries out before the next audio member.
struct MultiChannelBuffer
{
    static constexpr int32_t pairCount = 4;
    static constexpr int32_t channelCount = 8;

    // Silence and no pending requests; the pair counts, the count and the mono-path flag stay.
    void Reset();

    StereoBuffer pairs[pairCount];
    int32_t count = 0;
    float stringPitch[channelCount] {};
    float gain = 1.0f;
    float shift = 0.0f;
    float stringGain[channelCount] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    float stringShift[channelCount] {};
    bool pending = false;
    bool monoPath = false;
};

// Six-string audio as the per-string producers (the string splitter) lay it out: one track per voice slot, each with
// its note, and the mono residual of what no track took.
struct StringBuffer
{
    static constexpr int32_t stringCount = 8;
    static constexpr int32_t maxSamples = 128;

    struct Entry
    {
        // The track's separated signal.
        float sample = 0.0f;
        // Oscillator phase in cycles, 0 to below 1.
        float phase = 0.0f;
        float amplitude = 0.0f;
        float frequency = 0.0f;
    };

    struct StringRecord
    {
        // The note key of the voice in this slot; 0 for an empty slot.
        uint64_t id = 0;
        // Samples since the voice started, from 0 at its first sample.
        int64_t age = 0;
        double pitch = 0.0;
        uint8_t released = 0;
        uint8_t reserved = 0;
        uint8_t partialsFlag = 0;
        uint8_t voiced = 0;
        uint8_t audible = 0;
        uint8_t strong = 0;
        uint8_t latch = 0;
        uint8_t spare = 0;
        // Samples written in this block.
        int64_t count = 0;
        Entry entries[maxSamples] {};
    };

    double rate = 0.0;
    // Running sample position of the block's first sample.
    uint64_t position = 0;
    int64_t count = 0;
    StringRecord strings[stringCount] {};
    float mix[maxSamples] {};
};
static_assert (sizeof (StringBuffer::StringRecord) == 2088);
static_assert (sizeof (StringBuffer) == 17240);

// One block of audio in its current layout. Planes are made the first time a layout needs them and kept until
// Release; asking for another layout converts the content in place, so a reader must look at the layout again.
class AudioBlock
{
public:
    enum Layout : int32_t { none = 0, mono = 1, stereo = 2, eightChannels = 3, sixStrings = 4 };
    static constexpr int32_t maxSamples = 256;

    AudioBlock() = default;
    AudioBlock (int32_t layoutCode, int32_t sampleCount) : layout (layoutCode), count (sampleCount) {}
    AudioBlock (AudioBlock&&) = default;
    AudioBlock& operator= (AudioBlock&&) = default;

    // Channels of a layout: none 0, mono 1, stereo 2, eight channels 8, six strings 6, anything else 0.
    static int32_t ChannelCount (int32_t layoutCode);

    // Frees the owned planes and sets the layout to none; a borrowed string plane is left alone.
    void Release();
    MonoBuffer* GetMono();
    StereoBuffer* GetStereo();
    // Makes the block stereo, holding the sum of the source's pairs whose count matches the stereo plane's.
    void MixPlanesToStereo (const MultiChannelBuffer& source);
    // The eight-channel plane, made (silent, counts from the block) when missing; the layout is not changed.
    MultiChannelBuffer* EightChannelPlane();
    // The layout for n channels (0 none, 1 mono, 2 stereo, more eight channels), silent; an eight-channel block
    // asked for more than two channels and a block already at n channels (six strings count as one) stay as they are.
    void SetChannelCount (int32_t n);
    // Zeroes the samples of the current layout's plane, keeping the layout; an eight-channel plane is reset and a
    // string plane cleared with the block's sample count.
    void Silence();

    int32_t layout = none;
    int32_t count = 0;
    std::unique_ptr<MultiChannelBuffer> eightChannelPlane;
    std::unique_ptr<StereoBuffer> stereoPlane;
    std::unique_ptr<MonoBuffer> monoPlane;
    // The six-string audio in use, which may belong to another object.
    StringBuffer* stringPlane = nullptr;
    std::unique_ptr<StringBuffer> ownedStringPlane;

private:
    MonoBuffer& MonoPlane();
    StereoBuffer& StereoPlane();
    int32_t Samples() const;
};

// Replaces every value of the current layout's plane that is not finite (NaN or an infinity) by 0, whole planes
// beyond the block's count included, and answers how many there were. Never allocates.
int32_t ZeroNonFiniteSamples (AudioBlock& block);
// The mono sum of the block's current content (no scaling: stereo gives left + right), without changing the block.
// destination holds count samples.
void MixToMono (const AudioBlock& block, float* destination);
void ScaleMultiChannelBuffer (MultiChannelBuffer& buffer, float gain);
// From -80 dB up to 0 dB across the samples of each channel (each pair's own count for eight channels).
void FadeInMultiChannelBuffer (MultiChannelBuffer& buffer);
void FadeInMonoBuffer (MonoBuffer& buffer);
void FadeInStereoBuffer (StereoBuffer& buffer);
// Multiplied by 0.96 more at every sample.
void FadeOutMultiChannelBuffer (MultiChannelBuffer& buffer);

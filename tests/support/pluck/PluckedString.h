#pragma once

#include <cstdint>
#include <vector>

// One guitar string by extended Karplus-Strong synthesis: a delay loop tuned exactly to the pitch through a
// fractional-delay allpass, a two-point loss filter, optional dispersion (stiff-string inharmonicity), a plucked
// excitation shaped by the picking position with a little seeded noise for the pick, and the string's velocity as
// output, through a pickup-position comb when a pickup is set. Deterministic: the noise comes from the seed alone.
class PluckedString
{
public:
    struct Settings
    {
        // Seconds for the fundamental to decay by 60 dB.
        double decaySeconds = 3.0;
        // Picking and pickup points as fractions of the string length from the bridge; pickup 0 hears the string
        // without a pickup's comb (a microphone on an acoustic guitar).
        double pickPosition = 0.13;
        double pickupPosition = 0.0;
        // 0 for an ideal string, up to 1 for strongly stretched partials.
        double inharmonicity = 0.0;
        // 0 to 1: the pick's noise, from a soft dark pluck to a bright scrape.
        double brightness = 0.7;
    };

    explicit PluckedString (int sampleRate);

    // Excites the string at pitch (fractional MIDI note, 69 = 440 Hz); velocity 0 to 1 sets the level.
    void Pluck (double pitch, float velocity, const Settings& settings, uint32_t seed);
    // Retunes the loop while it rings (bends, vibrato, slides).
    void SetPitch (double pitch);
    // Lets the string ring out over decaySeconds from now on (a damping hand, or a palm on the string).
    void Damp (double decaySeconds);

    float Next() noexcept;

private:
    void Tune (double pitch);

    int sampleRate;
    Settings settings;
    std::vector<float> loop;
    std::vector<float> output;
    uint32_t writeIndex = 0;
    uint32_t outputIndex = 0;
    int32_t delay = 1;
    int32_t pickupDelay = 0;
    float tuning = 0.0f;
    float loss = 0.0f;
    float dispersion = 0.0f;
    float lossState = 0.0f;
    float lastDisplacement = 0.0f;
    float velocityGain = 1.0f;
    float tuningIn = 0.0f;
    float tuningOut = 0.0f;
    float dispersionIn[4] = {};
    float dispersionOut[4] = {};
    double frequency = 0.0;
};

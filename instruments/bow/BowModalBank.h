#pragma once

#include <array>
#include <cstdint>
#include <vector>

// One torsional mode of a string: a damped oscillator stepped exactly once per sample. With x its displacement and
// v its velocity, one step is x += displacementStep·x + velocityToDisplacement·v + forceToDisplacement·F and
// v = displacementToVelocity·x + velocityStep·v + forceToVelocity·F.
struct BowTorsionMode
{
    std::array<double, 3> state {};
    double displacementStep = 0.0;        // e^(A·dt) - 1, first diagonal entry
    double velocityToDisplacement = 0.0;
    double displacementToVelocity = 0.0;
    double velocityStep = 0.0;            // e^(A·dt), second diagonal entry
    double forceToDisplacement = 0.0;
    double forceToVelocity = 0.0;
    double forceToDisplacementRate = 0.0; // forceToDisplacement·fs
    double weight = 0.0;                  // fades the modes out over the last fifth of the band
    std::array<double, 12> shapes {};     // the mode's shape at each point slot

    bool operator== (const BowTorsionMode&) const = default;
};

// The torsional modes of one string, up to a cutoff, for the string's current vibrating length.
struct BowModalBank
{
    static constexpr int pointSlotCount = 12;

    double sampleRate = 0.0;
    double waveSpeed = 0.0;
    double torsionRatio = 0.0;
    double damping = 0.0; // damping ratio, 0.5/Q
    double glide = 0.0;
    double cutoff = 0.0;
    double length = 0.0; // m
    double targetLength = 0.0;
    std::vector<BowTorsionMode> modes; // allocated for the longest length
    uint64_t activeModes = 0;
    std::array<double, pointSlotCount> pointPositions {}; // fractions of the length; -1 marks an empty slot
    uint8_t holdModes = 0; // keeps activeModes from shrinking while set
    uint8_t shapesStale = 0;
    uint8_t active = 0; // has been driven since the restart

    // Builds the bank in place for a string of the given length.
    void Init (double sampleRate, double length, double waveSpeed, double torsionRatio, double torsionQ,
               double glide);
    // Back at rest: the target length, the coefficients for it, zero states and empty point slots.
    void Restart();

    bool operator== (const BowModalBank&) const = default;

private:
    void ClearState();
};

// The coefficients of the bank's modes for its current length.
void DesignModalBank (BowModalBank& bank);

// Places a point slot at x (a fraction of the vibrating length) and, unless the shapes are stale, gives every mode
// its shape sin(k·π·x) there. A slot that has not moved by 1e-10 keeps its shapes.
void PlaceModalPoint (BowModalBank& bank, int slot, double x);

// Gives every placed point slot its shapes again, after the bank's shapes went stale.
void RefreshModalShapes (BowModalBank& bank);

// The three points of a damper band of the given centre and width (metres) on the bank, by the same three-point rule
// as on the string, in slots offset to offset + 2, with their shares of the band's strength in weights.
void ModalBandPoints (BowModalBank& bank, std::array<double, BowModalBank::pointSlotCount>& weights, int offset,
                      double centre, double width, double strength);

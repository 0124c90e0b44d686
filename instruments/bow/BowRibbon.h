#pragma once

#include <array>
#include <cstdint>

// The history of one polarisation under the bow hair: the waves entering from both sides and the forces injected at
// the five points across the hair, each in a ring of 64 samples.
struct BowRibbonBuffer
{
    static constexpr int ringLength = 64;

    // R0 the wave entering from side 1, R1 from side 2, R2..R6 the forces injected at points 0..4.
    std::array<std::array<double, ringLength>, 7> rings {};
    // The points' velocities and displacements, kept only where the displacement is read: under the bow's
    // pressure, in the normal polarisation.
    std::array<double, 5> pointVelocities {};
    std::array<double, 5> pointDisplacements {};
    int32_t activeCountdown = 0; // samples in which injected forces are still inside the section
    uint8_t tracksDisplacement = 0;
    double weightedVelocity = 0.0;
    double weightedDisplacement = 0.0;

    bool operator== (const BowRibbonBuffer&) const = default;
};

// A tap into a ribbon ring: a whole delay and the fraction towards the next older sample.
struct BowRibbonTap
{
    int32_t delay = 0;
    double fraction = 0.0;

    bool operator== (const BowRibbonTap&) const = default;
};

// The short section of string under a bow hair of finite width, sampled at five points across the hair.
struct BowRibbon
{
    std::array<BowRibbonBuffer, 2> buffers {}; // lateral, then normal polarisation
    std::array<double, 5> pointWeights {};     // the share of the bow's pressure at each point
    double contactLength = 0.0;
    double contactCentre = 0.0;
    double weightSum = 1.0; // q0: Σ g_k·w_k
    int32_t halfTraversal = 0; // D: crossing the section takes 2D samples
    double integrationStep = 0.0;
    int32_t writeIndex = 0; // shared by both buffers
    uint8_t sharesStored = 0;
    std::array<double, 4> weightInputs {}; // the last weights' force, tilt, its cosine and the vertical width
    std::array<BowRibbonTap, 5> entryTaps {};   // from side 1 to point k
    std::array<BowRibbonTap, 5> spacingTaps {}; // between two points m places apart
    std::array<double, 5> localResponses {};    // g_k: immediate velocity of point k per unit of force
    // Row m, entry k: what a force at point m gives point k at once (1 - the fraction of their spacing tap when it
    // lies within one sample, else 0).
    std::array<std::array<double, 5>, 5> sharedSamples {};
    int32_t sharedReach = 0; // points fewer than this many places apart share samples

    BowRibbon() = default;
    // A ribbon of hairWidth metres on a string of samplesPerMetre at a sample period dt.
    BowRibbon (double hairWidth, double samplesPerMetre, double dt);

    // Back at rest, keeping the geometry.
    void Restart();

    // Where the tilted hair presses on the string under a normal force (N): the part of the ribbon in contact, at
    // its edge on the side of the tilt (radians), with a pressure rising linearly towards that edge as the force
    // falls, spread over the five points. The tilt's cosine and the hair's vertical share (its width times the
    // tilt's absolute sine, m) come with it. New weights renew the points' local responses and the weight sum.
    void UpdateWeights (double normalForce, double tilt, double tiltCosine, double verticalWidth);

    // Takes this sample's incoming waves, in1 from side 1 (the bridge side) and in2 from side 2, and the string's
    // velocity at the five points.
    void ReadPoints (BowRibbonBuffer& buffer, double in1, double in2) const;

    // Spreads a force (as a velocity, F/2Z) over the five points by their weights and returns the waves leaving
    // towards side 1 and side 2.
    struct Outgoing
    {
        double towardsSide1;
        double towardsSide2;
    };
    Outgoing ApplyForce (BowRibbonBuffer& buffer, double force) const;

    // After both buffers have been read and driven in a sample.
    void Advance() { writeIndex = (writeIndex + 1) & (BowRibbonBuffer::ringLength - 1); }

    bool operator== (const BowRibbon&) const = default;
};

#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The torsional modes of a string, field by field: mode k's values are entry k of every row, so that a step runs
// over several modes at once. Each mode is a damped oscillator stepped exactly once per sample: with x its
// displacement and v its velocity, x += displacementStep·x + velocityToDisplacement·v + forceToDisplacement·F and
// v = displacementToVelocity·x + velocityStep·v + forceToVelocity·F.
struct BowTorsionModes
{
    static constexpr int pointSlotCount = 12;

    std::vector<double> displacement;
    std::vector<double> velocity;
    std::vector<double> frictionShape; // the mode's weighted shape at the friction point in the current sample
    std::vector<double> displacementStep; // e^(A·dt) - 1, first diagonal entry
    std::vector<double> velocityToDisplacement;
    std::vector<double> displacementToVelocity;
    std::vector<double> velocityStep; // e^(A·dt), second diagonal entry
    std::vector<double> forceToDisplacement;
    std::vector<double> forceToVelocity;
    std::vector<double> weight;                  // fades the modes out over the last fifth of the band
    std::array<std::vector<double>, pointSlotCount> shapes; // at each point slot, every mode's shape there

    std::size_t size() const { return weight.size(); }
    // count modes, every value zero.
    void Assign (std::size_t count);
    // Displacements, velocities and shapes zero.
    void ClearState();

    bool operator== (const BowTorsionModes&) const = default;
};

// The torsional modes of one string, up to a cutoff, for the string's current vibrating length.
struct BowModalBank
{
    static constexpr int pointSlotCount = BowTorsionModes::pointSlotCount;

    double sampleRate = 0.0;
    double waveSpeed = 0.0;
    double torsionRatio = 0.0;
    double damping = 0.0; // damping ratio, 0.5/Q
    double dampedShare = 0.0; // sqrt(1 - damping²): a damped mode's frequency over its undamped one
    double inverseDampedShare = 0.0;
    double glide = 0.0;
    double cutoff = 0.0;
    double length = 0.0; // m
    double targetLength = 0.0;
    double designedLength = 0.0; // the length the coefficients were last computed for
    BowTorsionModes modes;       // allocated for the longest length
    uint64_t activeModes = 0;
    std::array<double, pointSlotCount> pointPositions {}; // fractions of the length; -1 marks an empty slot
    uint8_t holdModes = 0; // keeps activeModes from shrinking while set
    uint8_t shapesStale = 0;
    uint8_t active = 0; // has been driven since the restart or since it last came to rest
    uint32_t idleSamples = 0; // samples since the friction last drove the modes
    uint32_t restingSamples = 0; // after which the slowest mode has decayed by 20 time constants

    // Builds the bank in place for a string of the given length.
    void Init (double sampleRate, double length, double waveSpeed, double torsionRatio, double torsionQ,
               double glide);
    // Back at rest: the target length, the coefficients for it, zero states and empty point slots.
    void Restart();

    // One free step of the active modes, with their weighted shapes at the friction point from the shares of the
    // first five point slots; returns the modes' velocity and mobility there.
    struct AtFriction
    {
        double velocity;
        double mobility;
    };
    AtFriction FreeStep (const std::array<double, 5>& pointShares);
    // The friction's force at its point drives the active modes.
    void DriveAtFriction (double force);
    // Counts a sample in which the friction did not drive the modes; once they have decayed beyond hearing
    // (2·10⁻⁹ of their level) the bank rests, silent, and costs nothing until the bow drives it again.
    void CountIdleSample();

    bool operator== (const BowModalBank&) const = default;

private:
    void ClearState();
};

// The coefficients of the bank's modes for its current length; modes that become active leave the shapes stale.
void DesignModalBank (BowModalBank& bank);

// Places a point slot at x (a fraction of the vibrating length) and, unless the shapes are stale, gives every active
// mode its shape sin(k·π·x) there. A slot that has not moved by 1e-10 keeps its shapes.
void PlaceModalPoint (BowModalBank& bank, int slot, double x);

// Places slots first to first + count - 1 at the positions given, as PlaceModalPoint does one by one.
void PlaceModalPoints (BowModalBank& bank, int first, const double* positions, int count);

// Places slots first to first + count - 1 (up to five) at start, start + spacing and so on, as PlaceModalPoints does.
void PlaceModalPointRow (BowModalBank& bank, int first, double start, double spacing, int count);

// Gives every placed point slot its shapes again, after the bank's shapes went stale.
void RefreshModalShapes (BowModalBank& bank);

// The three points of a damper band of the given centre and width (metres) on the bank, by the same three-point rule
// as on the string, in slots offset to offset + 2, with their shares of the band's strength in weights.
void ModalBandPoints (BowModalBank& bank, std::array<double, BowModalBank::pointSlotCount>& weights, int offset,
                      double centre, double width, double strength);

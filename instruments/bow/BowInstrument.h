#pragma once

#include "instruments/bow/BowControl.h"
#include "instruments/bow/BowedCello.h"
#include "rack_api/SkelmorFrame.h"

struct StringBuffer;

#include <array>
#include <cstdint>
#include <vector>

// Pick pulses on their way into the strings: four forces per sample, one per string, lowest first.
struct BowEventRing
{
    std::vector<std::array<float, 4>> entries;
    int32_t readPosition = 0;
    int32_t count = 0; // entries that hold a pending excitation
};

// The player's ear on one string: it times the corner of the string's motion as it reaches the bridge, once a
// period, and moves the finger until the bowed note sounds where the player means it to (a string bowed hard enough
// for one slip a period runs flat of where its finger stops it).
struct BowIntonation
{
    double lastDrive = 0.0;
    double lastStep = 0.0;
    double stepLevel = 0.0;      // the force's steps, their peak decaying
    double stepDecay = 0.0;      // per sample: the peak falls by a fifth a period
    double sinceCorner = -1.0;   // samples since the last corner; negative before the first
    double expectedPeriod = 0.0; // samples, of the note listened to
    double periodSum = 0.0;      // the periods heard since the last correction
    int32_t periods = 0;
    double cents = 0.0; // the finger's correction

    // Hears one sample of the string's force on the bridge, whose note has the period given (samples); corrects
    // the finger once the periods heard fill the window (samples).
    void Listen (double drive, double period, double window);
};

// The player's ear for the mode the string is in, listening to its force on the bridge. A string that slips once a
// period drives the bridge with a sawtooth, whose odd partials carry three times the even ones' energy and whose
// partials off the multiples of three eight times theirs; slipping twice a period (an octave up) it keeps only the
// even partials, three times (a twelfth up) only the multiples of three. The force less itself half a period earlier
// holds the odd partials, the mean of three copies a third of a period apart the multiples of three.
struct BowModeEar
{
    double period = 0.0; // samples, of the note listened to
    double heard = 0.0;  // samples heard of it
    double mean = 0.0;   // the force's slow mean, no partial
    double oddPart = 0.0; // mean squares over about two periods
    double evenPart = 0.0;
    double thirdsPart = 0.0;
    double otherPart = 0.0;
    double splitFor = 0.0; // samples the partials of one slip a period have been missing
    int32_t write = 0;

    // Starts afresh on a note of the period given.
    void Start (double notePeriod);
    // Hears one sample of the force, keeping it in the ring (longer than the period); true once the note has
    // sounded split for one and a half periods, after two periods to settle.
    bool Listen (double drive, std::vector<float>& ring);
};

// How one player is playing its instrument; the values are those of a player at rest.
struct BowPlayState
{
    int32_t noteTechnique = 0;
    int32_t mainString = 2; // 0..3, -1 for none
    int32_t mainNid = 0;
    int32_t mainAge = 0;
    int32_t bowDirection = 1;
    int32_t partnerNid = 0;
    int32_t partnerAge = 0;
    int32_t partnerString = -1; // 0..3, -1 for none
    float mainPitch = 0.0f;
    float partnerPitch = 0.0f;
    std::array<int32_t, 2> stopPair {};
    int32_t stopPairSamples = 0;
    uint64_t noteCount = 0;
    double attackTime = 0.0;
    double silentTime = 0.0;
    double quietTime = 0.0;
    double strikeLevel = 0.5;
    double releaseSpeed = 0.0;
    double releaseForce = 0.0;
    double releaseRest = 0.0;
    double gain = 0.0;
    double envelope = 1.0;
    double swellPosition = 0.0;
    double touchValue = 0.0;
    double pluckMarkTime = -1.0;
    double pluckMarkPosition = 0.0;
    double pluckScale = 1.0;
    double pickDriveLevel = 0.0;
    double pickDriveTime = 0.0;
    double pickDriveAge = 0.0;
    double pickDriveHardness = 0.0;
    uint8_t pickAfterAttack = 0;
    uint8_t resetPending = 0;
    double loudness = 0.007225; // learned mean square of bowed notes
    std::array<double, 2> shelfState {};
    double shelfAmount = 0.0;
    double shelfCoefficient = 0.0;
    std::array<double, 2> loudnessState {};
    uint8_t sounding = 0;
    int32_t weakString = 0;
    double weakRatio = 0.0;
    std::array<std::array<double, 2>, bowBodyModeCount> weakBody {};
    std::array<double, 4> weakFilter {};
    int32_t weakFadeSamples = 0;
    std::array<BowIntonation, 4> intonation {};
    BowModeEar modeEar {};
    // A string heard off its first mode is caught: the bow drawn at a quarter of its speed for a period of the
    // note (10 ms at least) lets the string stick through the extra slips, and it slips once a period again.
    double catchTime = 0.0; // s left of the catch
    int32_t failedCatches = 0; // in a row on this note, each split again as soon as the ear had settled
    double sinceCatch = 0.0;   // s since the last catch ended
};

// A pick attack of the block, at most one.
struct BowPickEvent
{
    uint32_t nid = 0;   // the note picked; 0 for a muted pick
    double age = 0.0;   // s of the pick before the block's start; negative inside the block, at -age·fs
    double level = 0.0; // 0 for no pick
    const BowPickShape* shape = nullptr;
};

// How one note is to be played, from the section's knobs.
struct BowNoteControls
{
    int32_t technique = 0; // 0 bowed, 2 pizzicato
    double dynamics = 0.66;
    double weight = 0.5;
    double contact = 0.5;
    double separation = 0.0;
    double pitchOffset = 0.0; // semitones
    double level = 1.0;
    double crescendo = 0.5;
    double harmonicTouch = 0.0;
    uint8_t bowing = 0; // bowed technique with a voice
    const BowPickEvent* pick = nullptr;
};

// A second note bowed with the main one on the adjacent string, and the strings of both.
struct BowPartnerNote
{
    const SkelmorFrame::Voice* voice = nullptr;
    int32_t mainString = -1;
    int32_t partnerString = -1;
};

// One player's instrument: the model, the control record that drives it and the player's state. Built off the
// audio thread, since it allocates; everything it owns is freed with it.
struct BowInstrument
{
    uint32_t family; // as given; numbers other than 1 to 3 play the cello
    const BowFamilyData* data;
    double topNote; // MIDI
    double sampleRate;
    double slowSmoothing;
    double fastSmoothing;
    BowedCello cello;
    BowEventRing eventRing;
    std::vector<float> heardDrive; // the mode ear's ring
    BowControl control;
    BowPlayState playState;

    // Throws std::invalid_argument for a sample rate that is not finite or outside 22050..192000 Hz.
    BowInstrument (uint32_t family, double sampleRate, double bowStart, double bodyScale, double detune);

    // One block of the player: the note (none while releasing), count samples of output, the block's frame when
    // double stops are allowed, and the note's controls.
    void PlayNote (const SkelmorFrame::Voice* voice, float* output, int count, const SkelmorFrame* frame,
                   bool excludeSameGuitarString, BowNoteControls controls);

    // The note of the frame that the main note's player can bow with it on an adjacent string, once the pair has
    // held for 30 ms or continues the double stop held.
    BowPartnerNote FindDoubleStopPartner (const SkelmorFrame& frame, const SkelmorFrame::Voice& main, int count,
                                          bool excludeSameGuitarString);

    // Puts the note on a string, as an attack or a slur, retunes the strings and places the bow.
    void AssignString (const SkelmorFrame::Voice& voice, int32_t technique, const BowPartnerNote& partner,
                       double pitchOffset);

    // Renders the block from the control values of every 16 samples, with the weaker note of a double stop.
    void RenderBlock (const SkelmorFrame::Voice* voice, const BowNoteControls& controls, float* output, int count,
                      int32_t weakString, double weakRatio);

    // The render step of a dry solo player: the pick attacks of the string plane (none without one), the note, and
    // the body's response to the picks and the fret noise added to the output.
    void PlaySolo (const SkelmorFrame::Voice* voice, BowNoteControls controls, float* output, int count,
                   const StringBuffer* strings, double pickAttack, double fretNoise, const SkelmorFrame* frame);

    // Back at rest: the model restarted, the control record and the playing state at rest, no pick pending.
    void Silence();
};

// Adds a pick's excitation of string s to the ring: two shaped pulses at the delays of the pick's position from the
// bridge and back from the far end, on a string sounding frequency Hz at sampleRate. The level is the excitation's
// strength without the pick's own level, which the pulse takes from the pick.
void AddPickPulse (BowEventRing& ring, int s, const BowPickEvent& pick, double frequency, double sampleRate,
                   double position, double lengthFactor, double level);

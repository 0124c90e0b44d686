#pragma once

#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/CimbassoBody.h"
#include "instruments/brass/ModeBank.h"
#include "instruments/brass/RotorValves.h"
#include "instruments/brass/StringAttackTracker.h"
#include "instruments/brass/ValveBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

struct StringBuffer;

namespace brass
{
    // A block's note for one brass voice, as the module hands it over.
    struct BrassNoteInput
    {
        // The six-string plane, or null.
        const StringBuffer* strings = nullptr;
        // The mixed guitar input of the block, or null.
        const float* monoIn = nullptr;
        double pickAttack = 0.0;
        // 0 releases the voice.
        uint64_t noteId = 0;
        double pitch = 60.0;
        double strike = 0.0;
        bool legato = false;
        bool restrike = false;
        double breath = 0.0;
        double embouchure = 0.5;
        double tongue = 0.0;
        // The attack from silence takes 3·crescendo² seconds.
        double crescendo = 0.0;
        double vibrato = 0.0;
        // 0 lead voice (mono), 1 lead voice (poly), 2 any other voice: its samples are added to the output.
        int32_t mode = 0;
    };

    // The bass trombone's lip, flow and tone stages beyond the tenor's, with its rotors and pedal: weights of the
    // control update, weights of the retuned pitch, and the per-sample states. Held only by the bass trombone voice.
    struct BassTromboneStages
    {
        RotorValves rotors;
        double pedalFlag = 0.0, pedalFast = 0.0, pedalSlow = 0.0, pedalFastCoef = 0.0, pedalSlowCoef = 0.0;
        uint8_t holdFlag = 0;

        struct BandPass
        {
            double a1 = 0.0, a2 = 0.0, b0 = 0.0, s1 = 0.0, s2 = 0.0;
        };
        BandPass cup, band1, band2, band3;
        double slowBreathCoef = 0.0, slowNoiseCoef = 0.0, fastNoiseCoef = 0.0, fastNoiseNorm = 0.0;
        double flowNoiseHighCoef = 0.0, flowNoiseLowCoef = 0.0, toneLow1Coef = 0.0, toneLow2Coef = 0.0, noiseBandNorm = 0.0;
        double breathRelease = 0.0;

        float ring[128] {};
        uint32_t ringIndex = 0;

        double slowBreath = 0.0, fastNoise = 0.0, slowNoise = 0.0, pressureScale = 1.0, transient = 1.0;
        double tongueAmount = 0.0, transientDecay = 1.0, pedalLipGain = 0.0;
        double lowWeight = 0.0, high1 = 0.0, high2 = 0.0, high3 = 0.0, sub = 0.0;
        double velocityScale = 0.0, motionScale = 0.0, rise = 1.0, fall = 1.0, followerCoef = 0.0, baseDelay = 0.0;
        double openingGain = 1.0, openingOffset = 0.0, saturation = 0.0, slowMix = 0.0, noiseBand = 1.0;
        double friction = 0.0, frictionCentre = 0.54, asymmetry = 0.0, restOffset = 0.05, thresholdWidth = 0.1;
        double leak = 0.02, motionGain = 0.7, sourceGain = 0.4, motionMix = 1.0, smootherCoef = 0.1;
        double wL = 0.54, w1 = 0.86, w2 = 0.0, w3 = 0.0, w4 = 0.0, w5 = 0.0, depth = 0.0, outputGain = 1.0;
        // The slow wobbles as the tone layer reads them.
        double nq = 0.0, wq = 0.0;
        // The brassiness delay of the last sample, in samples.
        double delayLength = 0.0;

        double lipPrev = 0.1, slowOpening = 0.0, follower = 0.0, falling = 0.0, lipFriction = 0.0, cupOut = 0.0;
        double turbulence = 0.0, noiseA = 0.0, noiseB = 0.0, sourceLow = 0.0;
        double low1 = 0.0, low2 = 0.0, smoothed = 0.0;

        void Prepare (double fs);
        // Clears what a note from silence starts without.
        void ResetNote();
        // The weights of the played frequency f, at each bore retune.
        void PitchWeights (double f, double fs);
    };

    // The tuba's lip, flow and tone stages beyond the tenor's, and the damping of the sounding mode after a hard start
    // high up. Held only by the tuba voice.
    struct TubaStages
    {
        struct BandPass
        {
            double a1 = 0.0, a2 = 0.0, b0 = 0.0, s1 = 0.0, s2 = 0.0;
        };
        BandPass cup, band305;
        double slowBreathCoef = 0.0, dipCoef = 0.0, low205Coef = 0.0, high2050Coef = 0.0, fastNoiseCoef = 0.0;
        double fastNoiseNorm = 0.0, noiseBandNorm = 0.0, wobbleACoef = 0.0, wobbleBCoef = 0.0, holdDepth = 0.0;
        double breathRelease = 0.0;

        double slowBreath = 0.0, fastNoise = 0.0, wobbleA = 0.0, wobbleB = 0.0, wobbleRamp = 0.0, pressureWobble = 0.0;
        double transient = 1.0, transientDecay = 1.0, tongueAmount = 0.0, dipLevel = 0.43, dipTarget = 0.43;
        double restOffset = 0.06, thresholdWidth = 0.1, leak = 0.02, motionGain = 0.6, sourceGain = 0.5;
        double followerCoef = 1.0, motionScale = 0.0, pitchWeight = 1.0, toneCoef = 0.1;
        double follower = 0.0, noiseA = 0.0, noiseB = 0.0, turbulence = 0.0, toneLow = 0.0, tone1 = 0.0, tone2 = 0.0;
        // The weighted wobbles the tone layer reads.
        double w1 = 0.0, w2 = 0.0;

        double hardHigh = 0.0, holdClock = 0.0, holdStep = 0.0, saved1 = 0.0, saved2 = 0.0;
        int32_t freshPartial = 2, heldMode = -1;
        double bandTerm = 0.0, bandTermTarget = 0.0, noiseDepth = 0.0;

        void Prepare (double fs);
        // Clears what a note from silence starts without; hp is the hard-high weight of its attack.
        void ResetNote (double hp, int32_t partial);
    };

    // Holds nothing: the voices without a family's extra stages.
    struct NoStages
    {
    };

    // One brass voice: lips as a driven two-pole oscillator feeding Bernoulli flow into a bore of sixteen resonant
    // modes, the flow carried to the bell through a delay measured in periods of the note, and, where Locked, a tone
    // phase-locked to the lips that takes over once the note has settled. One flat object without heap storage; its
    // state is public for the module that drives it and for the tests.
    template <typename Bore, typename Bell, bool Locked>
    class BrassVoice
    {
    public:
        static constexpr int controlPeriod = 16;
        static constexpr bool isHorn = Bore::kind == BoreKind::frenchHorn;
        static constexpr bool isBass = Bore::kind == BoreKind::bassTrombone;
        static constexpr bool isTuba = Bore::kind == BoreKind::tuba;
        static constexpr bool isCimbasso = Bore::kind == BoreKind::cimbasso;
        // Fingered on a valve block rather than a slide.
        static constexpr bool fingered = isHorn || isTuba || isCimbasso;

        // Resets the voice and computes its coefficients for the rate.
        void Prepare (double rate);
        // One sample.
        float Tick();
        // Turns the block's note into the voice's targets and renders n samples into out (mode 2 adds).
        void RenderBlock (StringAttackTracker& tracker, float* out, int n, const BrassNoteInput& note);

        bool IsActive() const { return active != 0; }
        // Silent at once: the note, the bore, the breath and the air cleared.
        void Silence();

        // (1 - a)/a · Σ a^k·sin(kφ), from sin φ and cos φ: the locked tone's oscillator.
        static double ToneOscillator (double sinPhi, double cosPhi, double a);
        // Σ physCycle[k]·synthCycle[(k + lag) mod 32].
        double CycleCorrelation (int32_t lag) const;

        ModeBank modeBank;
        ModeBank oldModeBank;
        double sampleRate = 0.0;

        // Locked tone layer.
        struct Biquad
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
        };
        struct BandPass
        {
            double a1 = 0.0, a2 = 0.0, b0 = 0.0, s1 = 0.0, s2 = 0.0;
        };
        double c5ms = 0.0, c44ms = 0.0, c14msTick = 0.0;
        double shelfBase = 0.0;
        BandPass noiseBandA, noiseBandB;
        double noiseNorm48k = 0.0;
        Biquad formantA, formantB;
        double shelfG = 0.0, shelfA1 = 1.0, shelfC1 = 0.0, shelfC2 = 0.0;
        double hpGain = 0.0, hpGainTarget = 0.0, bpGain = 0.0, bpGainTarget = 0.0;
        float physCycle[32] {};
        float synthCycle[32] {};
        int32_t lastCycleIndex = -1;
        double toneFrequency = 120.0, toneScale = 120.0, toneFrequencySmoothed = 0.0, formantKey = 0.0;
        double tonePhase = 0.0, toneSin = 0.0, toneCos = 1.0, toneIncrement = 0.0, toneIncrementInverse = 0.0;
        double stepSin = 0.0, stepCos = 1.0, toneCorrection = 0.0, toneDecay = 0.8, toneDecayTarget = 0.8;
        double phaseReference = 0.0, prevLipPhase = 0.0, prevCorrection = 0.0, correctionTrend = 0.0;
        double sumPhys2 = 0.0, sumSynth2 = 0.0, sumCross = 0.0, maxSynth = 0.0, lipSin = 0.0, lipCos = 0.0;
        int32_t cycleCount = 0;
        double prevPhys = 0.0, prevSynth = 0.0, prevLip = 0.0;
        double blend = 0.0, blendTarget = 0.0, blendResume = 0.0, retriggerWeight = 0.0;
        double blendRise = 0.0, blendFall = 0.0;
        int32_t heldSamples = 0, toneCountdown = 0, offSamples = 0;
        double toneGain = 0.0, toneGainTarget = 0.0, noiseLevel = 0.0, noiseLevelTarget = 0.0;
        double toneCorrelation = 0.0, toneCorrelationTarget = 0.0, noiseScale = 0.0;

        // Slow noise that lets a held note breathe.
        double c65msTick = 0.0, c150msTick = 0.0, slowNoiseNorm = 0.0, slowNoiseA = 0.0, slowNoiseB = 0.0;

        double lipY = 0.1, lipY1 = 0.1, lipA1 = 0.0, lipA2 = 0.0, lipGain = 0.0;

        double boreImpedance = 0.0;
        Bell bell;
        double timeStep = 0.0, samplesPerPeriod = 0.0, bellDelay = 0.0, oldBellDelay = 0.0;
        int64_t bellCursor = 0, oldBellCursor = 0, halfCursor = 0;
        int32_t ringBank = 0, startPartial = 2, oldPartial = 2, crossfadeSamples = 0, switchWait = 0;
        double crossfadeRamp = 1.0, oldPartialGain = 0.0, oldImpedance = 0.0;

        double targetPitch = Bore::startNote, pitch = Bore::startNote, lastPitch = -100.0;
        int32_t partial = 2, targetPartial = 2, partialUsed = 0;
        double embouchureTarget = 0.5, embouchure = 0.5, breathTarget = 0.0, breathLevel = 0.0, breathRamp = 0.0;
        double breathRampStep = 1.0, tongue = 0.6, vibratoDepth = 0.0;
        double tongueClosure = 0.0, closureFrom = 0.0, closureTo = 0.0, closureRamp = 1.0, mouthStop = 0.0;
        double airLevel = 0.0, airLow = 0.0, airHigh = 0.0, envelope = 1.0;
        double vibratoAge = 0.0, vibratoPhase = 0.0, vibratoLevel = 0.0;
        double boreInPressure = 0.0, flowPrev1 = 0.0, flowPrev2 = 0.0, flowLow = 0.0, bandHigh = 0.0, bandLow = 0.0;

        uint32_t noiseSeed = 341927;
        uint64_t noteId = 0;
        int32_t controlCountdown = 0, releaseCountdown = 0;
        uint8_t active = 0;

        double c9ms = 0.0, c7msTick = 0.0, closureDecay = 0.0, closureStep = 0.0, crossfadeStep = 0.0;
        double impedanceFadeLength = 0.0, airDecay = 0.0, airLowCoef = 0.0, airHighCoef = 0.0, flowLowCoef = 0.0;
        double bandHighCoef = 0.0, bandLowCoef = 0.0, releaseDecay = 0.0;

        // The horn (Bore::valved): its valves, the player's hand in the bell and the control-rate player model of
        // the valved voices in place of the trombone's slide and lip flow. The caller writes the hand control,
        // 0 (open) to 1 (deep in the bell), into handTarget before each block.
        ValveBlock valves;
        double handTarget = 0.4, hand = 0.4;
        double playerBreathCoef = 0.0, playerEnvelopeCoef = 0.0, handSlew = 0.0, wobbleCoef = 0.0, wobbleNorm = 0.0;
        double wobbleSlowCoef = 0.0, noiseHighCoef = 0.0, noiseLowCoef = 0.0, noiseNorm = 0.0, registerLog = 0.0;
        double cavityG = 0.0, cavityNorm = 0.0, formantG = 0.0, formantNorm = 0.0;
        double wobble = 0.0, wobbleSlow = 0.0, playerBreath = 0.0, noiseHigh = 0.0, noiseLow = 0.0, jetNoise = 0.0;
        double follower = 0.0, attack = 1.0, attackDecay = 0.993, strength = 0.0;
        double playerEnvelope = 1.0, playerEnvelopeTarget = 1.0, cavityWeight = 0.035;
        double lipRestOpening = 0.07, kneeWidth = 0.1, openingOffset = 0.018, lipFlowGain = 0.5, vGain = 0.4;
        double lipFlowScale = 0.0, followerCoef = 1.0, brightnessCoef = 0.12, shelfK = 0.0, registerFactor = 1.0;
        double handFormantGain = 0.946;
        double cavity1 = 0.0, cavity2 = 0.0, formant1 = 0.0, formant2 = 0.0, bright1 = 0.0, bright2 = 0.0;
        double low460 = 0.0, shelf1 = 0.0, shelf2 = 0.0;

        [[no_unique_address]] std::conditional_t<Bore::kind == BoreKind::bassTrombone, BassTromboneStages, NoStages> bass;
        [[no_unique_address]] std::conditional_t<Bore::kind == BoreKind::tuba, TubaStages, NoStages> tuba;
        [[no_unique_address]] std::conditional_t<Bore::kind == BoreKind::cimbasso, CimbassoBody, NoStages> body;

    private:
        void ControlTick (double n);
        void ControlTickHorn();
        void RetuneTromboneBore (double f);
        void RetuneHornBore (double f);
        void ArticulateHorn (double s, double ga, bool sounding);
        double HornSource (double pm, double n, double ph, double z, double& source);
        double HornRadiation (double y);
        double ControlTickBass();
        double BassLipForce();
        double BassFlow (double pm, double n, double ph, double z, double& source);
        double BassTone (double y);
        void RetuneBassBore (double f);
        void TongueBass (double a, double transientFloor);
        void PedalCrossfade();
        double ControlTickTuba();
        double TubaFlow (double pm, double n, double ph, double z, double& source);
        double TubaTone (double y);
        void RetuneTubaBore (double f);
        void HoldMode();
        void TongueTuba (double a, double transientFloor, double closureAmount, bool sounding, double slowBreath);
        void RetuneCimbassoBore (double f);
        void Retune (double pw);
        void ToneControl (double q1, double q2);
        void ToneRetune (double f);
        double ToneSample (double phys, double n);
        void CycleEnd();
        void ResetTone();
        void Release();
        void ResetAfterRelease();
        void Retongue (double s, bool continuing, double airFloor);
    };

    using TenorTromboneVoice = BrassVoice<TromboneBore, BellPropagationBuffer<16384, 2048>, true>;
    using FrenchHornVoice = BrassVoice<FrenchHornBore, BellPropagationBuffer<32768, 2048>, true>;
    using BassTrombone = BrassVoice<BassTromboneBore, BellPropagationBuffer<32768, 4096>, true>;
    using TubaVoice = BrassVoice<TubaBore, BellPropagationBuffer<65536, 4096>, true>;
    using Cimbasso = BrassVoice<CimbassoBore, BellPropagationBuffer<32768, 4096>, true>;

    // A valved brass voice without the locked tone: the bore is tuned open-loop from the fingering, and a player
    // model at control rate (slow wobble of breath, lips and pitch, a delayed lip vibrato, an attack transient and
    // tone shaping by pressure) stands in for the lock. The trumpet (Bore::muted) adds a straight mute that slides
    // into the bell; the flugelhorn instead has a mouthpiece cup that resonates with the bore and softens soft notes.
    template <typename Bore, typename Bell>
    class BrassVoice<Bore, Bell, false>
    {
    public:
        static constexpr int controlPeriod = 16;

        void Prepare (double rate);
        float Tick();
        // The caller writes the mute control into muteTarget before each block.
        void RenderBlock (StringAttackTracker& tracker, float* out, int n, const BrassNoteInput& note);

        bool IsActive() const { return active != 0; }
        // Silent at once: the note, the bore, the breath and the air cleared.
        void Silence();

        struct BandPass
        {
            double a1 = 0.0, a2 = 0.0, b0 = 0.0, s1 = 0.0, s2 = 0.0;
        };

        ModeBank modeBank;
        ModeBank oldModeBank;
        Bell bell;
        double sampleRate = 0.0, dt = 0.0;
        ValveBlock valves;

        BandPass muteCavity, muteFormant, muteBand;
        double muteLowCoef = 0.0, muteStep = 0.0, muteTarget = 0.0, mutePosition = 0.0, muteLow = 0.0;

        double slowCoef = 0.0, slowNorm = 0.0, slowA = 0.0, slowB = 0.0;
        double fastCoef = 0.0, fastNorm = 0.0, fastA = 0.0, fastB = 0.0;
        double breathFollowCoef = 0.0, transientFollowCoef = 0.0, vibratoDepthCoef = 0.0, openingFollowCoef = 0.0;

        double tiltCoef = 0.0, formantG = 0.0, formantNorm = 0.0, delayBase = 0.0, noiseNorm = 0.0, noiseLowCoef = 0.0;

        double opening = 0.0, restOffset = 0.0, overshoot = 0.0, follower = 0.0, followerCoef = 0.0;
        double noiseShape = 0.0, noiseHighCoef = 0.0, noiseLow = 0.0, noiseHigh = 0.0, jetNoise = 0.0;
        double flowScale = 0.0, highDamping = 1.0, registerPosition = 0.0, settle = 0.0, tiltWeight = 0.6;
        double jetNoiseGain = 0.0, attackClock = 0.0, transient = 0.0, transientWeight = 0.0, transientDecay = 0.0;
        double attackShape = 0.0, strength = 0.0, accent = 0.0, breathFollower = 0.0;
        double vibratoPhase = 0.0, vibratoLevel = 0.0, vibratoDepth = 0.0, vibratoSwing = 0.0;
        double breathMultiplier = 1.0, delayDepth = 0.0, lipFlowGain = 0.0, lipRestOpening = 0.0, lipStiffness = 0.0;
        double vGain = 0.0, formantGain = 0.0, flowSoftening = 0.0, toneGain = 0.0, brightnessCoef = 0.0;

        // The flugelhorn's player and radiation.
        double wobbleRaw = 0.0, wobbleSlow = 0.0, wobbleRawCoef = 0.0, wobbleRawNorm = 0.0, wobbleSlowCoef = 0.0;
        double breathFollowerB = 0.0, articulation = 0.0, articulationDecay = 0.0, playerEnvelope = 0.0;
        double playerEnvelopeTarget = 0.0, playerEnvelopeCoef = 0.0, softness = 0.0, cupWeight = 0.0, cupOut = 0.0;
        double frequency = 0.0, kneeWidth = 0.1, openingOffset = 0.0, radiationLow = 0.0, radiationLowCoef = 0.0;
        BandPass cup, radiationBand;

        double bright1 = 0.0, bright2 = 0.0, formant1 = 0.0, formant2 = 0.0, tiltLow = 0.0;
        float delayRing[64] {};
        uint32_t delayIndex = 0;
        uint32_t wobbleSeed = 2177050517u;

        double c9ms = 0.0, pitchGlide = 0.0, lipGlide = 0.0, closureDecay = 0.0, closureStep = 0.0;
        double crossfadeStep = 0.0, impedanceFadeLength = 0.0, airDecay = 0.0, airLowCoef = 0.0, airHighCoef = 0.0;
        double sourceLowCoef = 0.0, outHighCoef = 0.0, outLowCoef = 0.0, releaseDecay = 0.0, breathRelease = 0.0;
        double lipY = 0.1, lipY1 = 0.1, lipA1 = 0.0, lipA2 = 0.0, lipGain = 0.0;

        double boreImpedance = 0.0, timeStep = 0.0, samplesPerPeriod = 0.0, bellDelay = 0.0, oldBellDelay = 0.0;
        int64_t bellCursor = 0, oldBellCursor = 0, halfCursor = 0;
        int32_t ringBank = 0, startPartial = 2, oldPartial = 2, crossfadeSamples = 0, switchWait = 0;
        double crossfadeRamp = 1.0, oldPartialGain = 0.0, oldImpedance = 0.0;

        double targetPitch = Bore::startNote, pitch = Bore::startNote, lastPitch = -100.0;
        int32_t partial = 2, targetPartial = 2, partialUsed = 0;
        double embouchureTarget = 0.5, embouchure = 0.5, breathTarget = 0.0, breathLevel = 0.0, breathRamp = 0.0;
        double breathRampStep = 1.0, tongue = 0.6;
        double tongueClosure = 0.0, closureFrom = 0.0, closureTo = 0.0, closureRamp = 1.0, mouthStop = 0.0;
        double airLevel = 0.0, airLow = 0.0, airHigh = 0.0, envelope = 1.0;
        double boreInPressure = 0.0, flowPrev1 = 0.0, flowPrev2 = 0.0, sourceLow = 0.0, out1 = 0.0, out2 = 0.0;

        uint32_t noiseSeed = 341927;
        uint64_t noteId = 0;
        int32_t controlCountdown = 0, releaseCountdown = 0;
        uint8_t active = 0;

    private:
        void ControlTick();
        void ControlTickFlugelhorn (bool valvesMoved);
        void Articulate (double s, double amount, double level, bool sounding);
        void Retune (double pw);
        void Release();
        void ResetAfterRelease();
        double RingRead (double delay) const;
    };

    using TrumpetVoice = BrassVoice<TrumpetBore, BellPropagationBuffer<16384, 2048>, false>;
    using FlugelhornVoice = BrassVoice<FlugelhornBore, BellPropagationBuffer<16384, 2048>, false>;
}

namespace brass
{
    // What a voice's mechanism shows, 12 bits: a slide's extension 0 (closed) to 1023 (six semitones out), with the
    // bass trombone's F and Gb rotors in bits 10 and 11 when pressed; or each valve's position in eighths, three bits
    // a valve from valve 1 up.
    template <typename Voice>
    uint32_t MechanismState (const Voice& v)
    {
        constexpr bool fingered = [] {
            if constexpr (requires { Voice::fingered; })
                return Voice::fingered;
            else
                return true;
        }();
        if constexpr (fingered)
            return v.valves.KeyState();
        else
        {
            double rotorLength = 1.0;
            uint32_t rotors = 0;
            if constexpr (Voice::isBass)
            {
                const auto& r = v.bass.rotors;
                rotorLength = r.valveLengthCurrent;
                rotors = (r.valveF >= 0.5 ? 1u << 10 : 0u) | (r.valveGb >= 0.5 ? 1u << 11 : 0u);
            }
            const double e = (std::exp2 ((12.0 * std::log2 ((double) std::max (v.partial, 1)) + 34.0 - v.pitch) / 12.0)
                              - rotorLength)
                             / 0.41421356237;
            return (uint32_t) std::lround (std::clamp (e, 0.0, 1.0) * 1023.0) | rotors;
        }
    }
}

/*
 * Separates a mono signal into one track per note plus a residual, by fitting rotating partials to
 * the sound of each requested note. Process picks the notes, assigns them to voices through
 * Allocate, and feeds the samples one by one to Sample, which resynthesises the voices, learns
 * from the remaining error and writes the output. Once per hop, Analyse corrects the pitch of each
 * held voice and ShareCollisions settles partials that two voices both claim. Retuning uses the
 * frequencies measured in earlier blocks, so the voices carry state between calls. Prepare sets
 * the coefficients and has to come before Reset, which needs the hop length.
 */
#include "modules/amps/halvek/StringSplitter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace halvek_amp
{
    namespace
    {
        constexpr double twoPi = 2.0 * std::numbers::pi;
        // Partials at or above this fraction of the sample rate stay off; at 48000 Hz the ceiling
        // is 21600 Hz.
        constexpr double partialCeiling = 0.45;
        // A partial whose level falls faster than this is being damped rather than ringing.
        constexpr double dampedDecay = 240.0;

        // The usual 1 - exp(-1 / n) step of a one-pole filter, written with expm1 because the
        // plain subtraction loses digits when n is large.
        double Smoothing (double seconds, double rate)
        {
            return -std::expm1 (-1.0 / (seconds * rate));
        }

        double Wrap (double radians)
        {
            return std::remainder (radians, twoPi);
        }

        // Clears both parts together once the magnitude is under 1e-30, before decaying values can
        // reach the slow denormal range.
        void Flush (double& re, double& im)
        {
            if (re * re + im * im < 1e-60)
                re = im = 0.0;
        }

        bool Finite (float value) { return std::isfinite (value); }

        // Least-squares slope of the level history (dB per hop), turned into a decay in dB per second.
        double DecayOf (const PartialTracker& partial, double hopsPerSecond)
        {
            // With fewer than four levels the slope would be mostly noise. The 0 returned counts
            // as ringing, so a new partial is not taken for a damped one.
            const int32_t n = partial.historyCount;
            if (n < 4)
                return 0.0;
            double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
            for (int32_t i = 0; i < n; ++i)
            {
                // i hops before the newest.
                const double x = -i;
                // Steps back through the ring of 12: with the head at 2, five hops ago is slot 9.
                const double y = partial.levels[(size_t) ((partial.historyHead - i + 12) % 12)];
                sx += x;
                sy += y;
                sxx += x * x;
                sxy += x * y;
            }
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            // Time runs from negative x up to 0, so a falling level has a negative slope and the
            // sign is turned. A fall of 2 dB per hop at 200 hops per second gives 400, which is
            // beyond dampedDecay.
            return -slope * hopsPerSecond;
        }
    }

    bool SplitterConfig::Valid (double sampleRate) const
    {
        // Written as a negated range so that a NaN rate fails too.
        if (! (sampleRate >= 32000.0 && sampleRate <= 192000.0))
            return false;
        for (const double d : partialDecay)
            if (! std::isfinite (d) || d <= 0.0)
                return false;
        return partialDecay.back() <= 240.0;
    }

    // The settings are checked before anything is derived from them, so Prepare can divide by the
    // times and the rate.
    StringSplitter::StringSplitter (double sampleRate, const SplitterConfig& settings) : config (settings)
    {
        if (! config.Valid (sampleRate))
            throw std::runtime_error ("Could not prepare the Halvek Amp splitter.");
        Prepare (sampleRate);
        Reset();
    }

    // Derives the per-sample and per-hop factors from the settings. It clears the output tracks
    // but leaves the voices, whose partials still hold steps for the old rate, so Reset should
    // follow.
    void StringSplitter::Prepare (double sampleRate)
    {
        rate = sampleRate;
        hop = std::max (1, (int32_t) std::lround (config.hopTime * rate));
        const double hopSeconds = hop / rate;
        // Multiplying a real sine of amplitude A by its own phasor averages only A / 2, hence the
        // factor 2.
        estimatorGain = 2.0 * Smoothing (config.partialTime, rate);
        // The resynthesis reads a lightly smoothed estimate, a third of the estimators' time constant.
        estimateSmoothing = Smoothing (config.partialTime / 3.0, rate);
        // Estimators with a short time constant respond to a wider band, so partials count as
        // colliding from further apart. A time of 0.02 s gives about 8 Hz, and 6 Hz is the least.
        collisionDistance = std::max (6.0, 1.0 / (twoPi * config.partialTime));
        releaseFactor = std::exp (-1.0 / (config.releaseTime * rate));
        // The half keeps a single hop from moving more than half of the way to the target split.
        shareFactor = 0.5 * (1.0 - std::exp (-hopSeconds / config.collisionSharingTime));
        offsetStep = 1.0 - std::exp (-hopSeconds / 0.06);
        inputPowerSmoothing = Smoothing (config.partialTime, rate);
        // partialDecay is in dB per second, spread here over the samples of a second: 20 dB per
        // second leaves a tenth of the estimate after one second without new input.
        for (size_t k = 0; k < leak.size(); ++k)
            leak[k] = std::pow (10.0, -config.partialDecay[k] / (20.0 * rate));
        voicingRise = Smoothing (config.voicingRise, rate);
        voicingFall = Smoothing (config.voicingFall, rate);
        retuneRise = Smoothing (config.retuneRise, rate);
        retuneFall = Smoothing (config.retuneFall, rate);
        ratioSmoothing = Smoothing (config.retuneRatioTime, rate);
        measurementSmoothing = -std::expm1 (-hopSeconds / config.pitchWindowTime);
        heldPeakDecay = std::exp (-hop / (0.25 * rate));
        // Dividing by the hop's length turns a phase error in cycles into a frequency offset in Hz
        // that removes the chosen share of the error over the next hop.
        lockGain = -std::expm1 (-hopSeconds / config.trackLockTime) / hopSeconds;
        // Converts cents to a relative frequency change: 100 cents give about 0.0595.
        lockLimit = std::exp2 (config.trackLockCents / 1200.0) - 1.0;
        powerSmoothing = Smoothing (config.trackPowerTime, rate);
        tracks = {};
        hopCountdown = hop;
    }

    // Forgets the voices, retune targets and tracks but keeps the coefficients and the running
    // sample position.
    void StringSplitter::Reset()
    {
        voices = {};
        blank = VoiceTracker {};
        retuneMemory = {};
        retuneCount = 0;
        collisionCount = 0;
        tracks = {};
        output = StringBuffer {};
        inputPower = 0.0;
        separated = {};
        ranSinceAllocation = false;
        hopCountdown = hop;
    }

    // The pointer leads into retuneMemory, which the next Process call can replace, so it should
    // not be kept across blocks. Null means that the key was not among the notes of the last
    // accepted retune.
    const RetuneEntry* StringSplitter::FindRetune (uint64_t key) const
    {
        for (int32_t i = 0; i < retuneCount; ++i)
            if (retuneMemory[(size_t) i].key == key)
                return &retuneMemory[(size_t) i];
        return nullptr;
    }

    // Chooses at most trackedNotes notes, and requests must have room for that many. It reads the
    // ids that the previous block left in output.strings, so Process may clear those records only
    // afterwards.
    int32_t StringSplitter::SelectNotes (const VeskNoteList& notes, Request* requests) const
    {
        struct Candidate
        {
            uint64_t key;
            double pitch;
            bool hadTrack;
        };
        Candidate candidates[VeskNoteList::capacity];
        int32_t n = 0;
        for (int32_t i = 0; i < std::clamp (notes.count, 0, VeskNoteList::capacity); ++i)
        {
            const auto& note = notes.notes[i];
            const bool valid = note.nid >= 1 && note.age >= 1 && note.key <= 127 && Finite (note.pitch)
                               && Finite (note.currentPitch) && note.pitch < 128.0f && note.currentPitch < 128.0f
                               && Finite (note.strike) && Finite (note.pressure) && Finite (note.brightness)
                               && note.strike <= 10.0f && note.pressure <= 10.0f && note.brightness <= 10.0f
                               && note.pitch >= 24.0f && note.pitch <= 108.0f;
            if (! valid)
                continue;
            bool hadTrack = false;
            for (const auto& record : output.strings)
                hadTrack = hadTrack || (record.id != 0 && record.id == (uint64_t) note.nid);
            candidates[n++] = { (uint64_t) note.nid, (double) note.pitch, hadTrack };
        }
        // An insertion sort: stable, and unlike std::stable_sort it never asks for a buffer.
        const auto before = [] (const Candidate& a, const Candidate& b) {
            // Notes that already have a track come first and then lower ids, so when there are too
            // many notes a new one does not push out one that is sounding.
            return a.hadTrack != b.hadTrack ? a.hadTrack : a.key < b.key;
        };
        for (int32_t i = 1; i < n; ++i)
            for (int32_t j = i; j > 0 && before (candidates[j], candidates[j - 1]); --j)
                std::swap (candidates[j], candidates[j - 1]);
        n = std::min (n, trackedNotes);
        // The zero correction and the false flag are what a run without retuning uses;
        // UpdateRetune fills them in otherwise.
        for (int32_t i = 0; i < n; ++i)
            requests[i] = { candidates[i].key, candidates[i].pitch, SplitterConfig::partialCount, 0.0, false };
        return n;
    }

    // Chooses a target semitone for each request from what its voice measured in earlier blocks.
    // The new entries are built in scratch and stored only if Allocate accepts the set, so a
    // refusal leaves the old targets in place.
    void StringSplitter::UpdateRetune (Request* requests, int32_t count)
    {
        std::array<RetuneEntry, voiceCount> scratch {};
        // Half a semitone is where rounding would switch, and the hysteresis widens that. With 20
        // cents the window is 0.7, so a note aimed at 69 keeps its target up to 69.7.
        const double window = config.retuneHysteresis / 100.0 + 0.5;
        for (int32_t i = 0; i < count; ++i)
        {
            auto& request = requests[i];
            const RetuneEntry* previous = FindRetune (request.key);
            RetuneEntry entry = previous != nullptr ? *previous : RetuneEntry {};
            entry.key = request.key;
            const VoiceTracker* tracker = nullptr;
            for (const auto& voice : voices)
                if (voice.active && voice.key == request.key)
                    tracker = &voice;
            const double f = tracker != nullptr ? tracker->measuredFrequency : 0.0;
            // Without a fresh and valid measurement the entry keeps its earlier target and
            // correction, so a note does not jump when its pitch is briefly unclear.
            if (ranSinceAllocation && tracker != nullptr && tracker->measurementValid && tracker->voiced
                && std::isfinite (f) && f > 0.0)
            {
                // A measured 450 Hz is about 69.39, so the target is 69 and the correction about
                // -0.39 semitones.
                const double m = 69.0 + 12.0 * std::log2 (f / 440.0);
                const bool keep = previous != nullptr && previous->tuned
                                  && (config.retuneHold || std::abs (m - previous->target) <= window);
                if (! keep)
                {
                    entry.target = std::round (m);
                    entry.tuned = true;
                }
                // Records that the true distance is over an octave, since the clamp on the
                // correction hides it. The clamp also keeps the request within the range Allocate
                // accepts.
                entry.far = std::abs (entry.target - m) > 12.0;
                entry.correction = std::clamp (entry.target - m, -12.0, 12.0);
                entry.frequency = f;
            }
            request.correction = entry.correction;
            request.tuned = entry.tuned;
            scratch[(size_t) i] = entry;
        }
        if (Allocate (requests, count))
        {
            retuneMemory = scratch;
            retuneCount = count;
        }
    }

    // Matches the requests to voices by key. The whole set is checked before any voice changes, so
    // a return of false leaves the voices playing as before. Voices whose key is no longer
    // requested start to fade.
    bool StringSplitter::Allocate (const Request* requests, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const auto& r = requests[i];
            // The correction test is negated so that NaN is refused as well.
            if (r.key == 0 || ! std::isfinite (r.pitch) || r.pitch < 24.0 || r.pitch > 108.0 || r.partialCount < 1
                || r.partialCount > SplitterConfig::partialCount || ! (std::abs (r.correction) <= 12.0))
                return false;
            // Two requests with one key would fight over the same voice, so a duplicate refuses
            // the set.
            for (int32_t j = 0; j < i; ++j)
                if (requests[j].key == r.key)
                    return false;
        }

        for (auto& voice : voices)
        {
            if (! voice.active || voice.released)
                continue;
            bool requested = false;
            for (int32_t i = 0; i < count; ++i)
                requested = requested || requests[i].key == voice.key;
            if (! requested)
                Release (voice);
        }

        for (int32_t i = 0; i < count; ++i)
        {
            const auto& r = requests[i];
            VoiceTracker* voice = nullptr;
            for (auto& candidate : voices)
                if (candidate.active && candidate.key == r.key)
                    voice = &candidate;
            // A note that returns while fading goes back to gain 1 below. Folding the fade into
            // its estimates first keeps the sound from jumping up.
            if (voice != nullptr && voice->released)
                for (auto& partial : voice->partials)
                {
                    partial.accRe *= voice->releaseGain;
                    partial.accIm *= voice->releaseGain;
                    partial.estRe *= voice->releaseGain;
                    partial.estIm *= voice->releaseGain;
                }
            if (voice == nullptr)
            {
                for (auto& candidate : voices)
                    if (! candidate.active)
                    {
                        voice = &candidate;
                        break;
                    }
                // With no free voice, the one that has been fading longest is taken over, since it
                // is the least audible loss. Held voices are not taken, so a request can go
                // without a voice.
                if (voice == nullptr)
                    for (auto& candidate : voices)
                        if (candidate.released
                            && (voice == nullptr || candidate.samplesSinceRelease > voice->samplesSinceRelease))
                            voice = &candidate;
                if (voice == nullptr)
                    continue;
                *voice = blank;
                voice->active = true;
            }

            // Moves the measured frequency with the note so the output follows at once: from 60 to
            // 62 it grows by about 1.122. A move of half a semitone or more also voids the
            // measurement, which belongs to the old pitch; a smaller bend keeps it.
            if (voice->pitch != r.pitch)
            {
                const double ratio = std::exp2 ((r.pitch - voice->pitch) / 12.0);
                voice->measuredFrequency *= ratio;
                if (std::abs (r.pitch - voice->pitch) >= 0.5)
                {
                    voice->measurementValid = false;
                    voice->voiced = false;
                }
            }
            voice->key = r.key;
            voice->pitch = r.pitch;
            voice->partialCount = r.partialCount;
            voice->correction = r.correction;
            voice->tuned = r.tuned;
            voice->released = false;
            voice->samplesSinceRelease = 0;
            voice->releaseGain = 1.0;
            // Needs the new pitch and partial count set above, and supplies the fundamental that
            // the fallback below uses.
            LayOut (*voice);
            voice->retuneRatio = std::exp2 (r.correction / 12.0);
            // Negated so that NaN also falls back to the nominal frequency.
            if (! (voice->measuredFrequency > 0.0))
                voice->measuredFrequency = voice->fundamental;
        }

        // Has to wait until all voices are laid out, because it compares their partial
        // frequencies.
        FindCollisions();
        ranSinceAllocation = false;
        return true;
    }

    // Starts the fade and keeps the partials, which Sample goes on playing at a falling gain.
    // Voiding the measurement stops UpdateRetune from using a pitch that is no longer tracked.
    void StringSplitter::Release (VoiceTracker& voice)
    {
        voice.released = true;
        voice.samplesSinceRelease = 0;
        voice.measurementValid = false;
        voice.voiced = false;
    }

    // Turns the pitch and the learned offsets into partial frequencies and rotation steps. The
    // phasors of partials that stay active are left alone, so a pitch correction bends the sound
    // without a break in phase.
    void StringSplitter::LayOut (VoiceTracker& voice)
    {
        const double limit = config.partialOffsetLimit;
        voice.fundamentalOffset = std::clamp (voice.fundamentalOffset, -config.fundamentalOffsetLimit,
                                              config.fundamentalOffsetLimit);
        // The offset is in cents and the pitch in semitones: pitch 69 with an offset of 50 gives
        // about 452.9 Hz.
        const double f0 = 440.0 * std::exp2 ((voice.fundamentalOffset / 100.0 + voice.pitch - 69.0) / 12.0);
        voice.fundamental = f0;
        for (int32_t i = 0; i < SplitterConfig::partialCount; ++i)
        {
            auto& partial = voice.partials[(size_t) i];
            partial.offset = std::clamp (partial.offset, -limit, limit);
            const double frequency = (i + 1) * f0 * std::exp2 (partial.offset / 1200.0);
            const bool active = i < voice.partialCount && frequency < partialCeiling * rate;
            // A partial that crosses the ceiling or the partial count starts over with empty
            // estimates, so old amplitudes do not return when it is switched back on. Only its
            // learned offset survives.
            if (active != partial.active)
            {
                const double offset = partial.offset;
                partial = PartialTracker {};
                partial.offset = offset;
                partial.active = active;
            }
            partial.frequency = frequency;
            const double w = twoPi * frequency / rate;
            partial.stepRe = std::cos (w);
            partial.stepIm = std::sin (w);
        }
    }

    // Lists the pairs of partials from different held voices that lie too close to be told apart.
    // Notes at 110 Hz and 164.81 Hz meet this way: the third partial of one is at 330 Hz and the
    // second of the other at 329.63 Hz.
    void StringSplitter::FindCollisions()
    {
        collisionCount = 0;
        for (auto& voice : voices)
            for (auto& partial : voice.partials)
                partial.collision = false;
        for (int32_t a = 0; a < voiceCount; ++a)
            for (int32_t b = a + 1; b < voiceCount; ++b)
            {
                auto& va = voices[(size_t) a];
                auto& vb = voices[(size_t) b];
                if (! va.active || va.released || ! vb.active || vb.released)
                    continue;
                for (int32_t p = 0; p < SplitterConfig::partialCount; ++p)
                    for (int32_t q = 0; q < SplitterConfig::partialCount; ++q)
                    {
                        auto& pa = va.partials[(size_t) p];
                        auto& pb = vb.partials[(size_t) q];
                        if (! pa.active || ! pb.active || std::abs (pa.frequency - pb.frequency) >= collisionDistance)
                            continue;
                        // The flags are set even when the list is full, so expectedLevel still
                        // ignores such partials although the pair itself is not shared out.
                        pa.collision = pb.collision = true;
                        if (collisionCount < (int32_t) collisions.size())
                            collisions[(size_t) collisionCount++] = { (int16_t) a, (int16_t) p, (int16_t) b, (int16_t) q };
                    }
            }
    }

    // A sample count outside the buffer's range returns before anything changes, so the previous
    // output stays. Missing or non-finite input plays as silence, which lets the voices decay
    // normally.
    void StringSplitter::Process (const VeskNoteList& notes, const float* mono, int32_t samples, bool retune)
    {
        if (samples < 0 || samples > StringBuffer::maxSamples)
            return;

        Request requests[trackedNotes];
        const int32_t count = SelectNotes (notes, requests);
        if (retune)
            UpdateRetune (requests, count);
        else
        {
            // Dropping the memory makes notes choose new targets when retuning comes back. The
            // requests carry no correction, so the voices glide back to their own pitch.
            retuneMemory = {};
            retuneCount = 0;
            Allocate (requests, count);
        }

        for (auto& record : output.strings)
        {
            record.id = 0;
            record.age = 0;
            record.pitch = 0.0;
            record.released = record.reserved = record.partialsFlag = record.voiced = 0;
            record.audible = record.strong = record.latch = 0;
            record.count = 0;
        }
        output.rate = rate;
        // The position of the block's first sample, so it is stored before position moves on.
        output.position = position;
        output.count = samples;
        for (int32_t j = 0; j < samples; ++j)
            Sample (mono != nullptr && std::isfinite (mono[j]) ? mono[j] : 0.0f, j);
        position += (uint64_t) samples;
    }

    // Runs one sample through the splitter. Release, retune and phase controls move first, then
    // the voices are resynthesised, the error is taken and the estimators learn from it. Hop work
    // comes next, and the records are written last so that they show its results.
    void StringSplitter::Sample (float input, int32_t index)
    {
        const double x = input;
        inputPower += (x * x - inputPower) * inputPowerSmoothing;
        if (inputPower < 1e-30)
            inputPower = 0.0;

        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            if (voice.released)
            {
                ++voice.samplesSinceRelease;
                voice.releaseGain *= releaseFactor;
                // At 1e-5 the voice is 100 dB down, and its slot is freed for other notes.
                if (voice.releaseGain < 1e-5)
                {
                    voice = blank;
                    continue;
                }
            }
            else
            {
                ++voice.samples;
                voice.phase += voice.fundamental / rate;
                voice.phase -= std::floor (voice.phase);
                const double voicing = voice.voiced ? 1.0 : 0.0;
                voice.voicing += (voicing - voice.voicing) * (voicing > voice.voicing ? voicingRise : voicingFall);
                voice.smoothedRatio += (voice.retuneRatio - voice.smoothedRatio) * ratioSmoothing;
                // The snap lets the ratio reach exactly 1, which is what stops the phase shift
                // below from running on.
                if (std::abs (voice.smoothedRatio - voice.retuneRatio) < 1e-9)
                    voice.smoothedRatio = voice.retuneRatio;
                // Fades the shifted sound in only for a tuned note that has a real correction.
                // Without one the plain resynthesis is used unchanged.
                const double weight = voice.tuned && voice.retuneRatio != 1.0 ? 1.0 : 0.0;
                voice.retuneWeight += (weight - voice.retuneWeight) * (weight > voice.retuneWeight ? retuneRise : retuneFall);
                if (std::abs (voice.retuneWeight - weight) < 1e-6)
                    voice.retuneWeight = weight;
            }
            // A released voice keeps shifting, so a retuned note does not slide back while it fades.
            if (voice.smoothedRatio != 1.0)
                voice.shiftPhase = Wrap (voice.shiftPhase + twoPi * (voice.smoothedRatio - 1.0) * voice.measuredFrequency / rate);
        }

        // Resynthesis. The estimators learn from what their own unshifted, unsmoothed estimates leave over: with the
        // smoothed estimates in the loop the adaptation lags by the smoothing time, and where three or more partials
        // of a chord share a frequency that lag makes it ring up without bound. The residual written out is what
        // the separated (smoothed, possibly shifted) signals leave over, so tracks and residual always sum to the input.
        double explained = 0.0, separatedSum = 0.0;
        // Counts the partials that learn from the shared error, which limits their step further
        // down.
        int32_t adapting = 0;
        double voicePower[voiceCount] {};
        for (int32_t v = 0; v < voiceCount; ++v)
        {
            auto& voice = voices[(size_t) v];
            separated[(size_t) v] = 0.0;
            if (! voice.active)
                continue;
            const double gain = voice.releaseGain;
            const double weight = voice.retuneWeight;
            // The partials below are formed with the conjugate phasor and so turn backwards. The
            // shift has to turn the same way to raise the pitch, hence the minus.
            const double shiftRe = std::cos (voice.shiftPhase), shiftIm = -std::sin (voice.shiftPhase);
            double rotRe = 1.0, rotIm = 0.0;
            double plain = 0.0, shifted = 0.0, power = 0.0, learned = 0.0;
            for (auto& partial : voice.partials)
            {
                if (weight > 0.0)
                {
                    // The rotation grows by one shift per harmonic, so the third partial moves
                    // three times as far as the first and the harmonic ratios hold. It also
                    // advances past inactive partials, which is why it comes before the check that
                    // skips them.
                    const double re = rotRe * shiftRe - rotIm * shiftIm;
                    rotIm = rotRe * shiftIm + rotIm * shiftRe;
                    rotRe = re;
                }
                if (! partial.active)
                    continue;
                const double zRe = partial.estRe * partial.phasorRe + partial.estIm * partial.phasorIm;
                const double zIm = partial.estIm * partial.phasorRe - partial.estRe * partial.phasorIm;
                plain += zRe;
                learned += partial.accRe * partial.phasorRe + partial.accIm * partial.phasorIm;
                power += partial.estRe * partial.estRe + partial.estIm * partial.estIm;
                if (weight > 0.0)
                {
                    const double f = partial.frequency * voice.smoothedRatio;
                    // Fades out partials that the shift pushes near half the sample rate, where
                    // they would fold back. At 48000 Hz the fade runs from 20160 to 21600 Hz and
                    // is at 0.5 at 20880 Hz.
                    const double t = std::clamp ((f - 0.42 * rate) / (0.03 * rate), 0.0, 1.0);
                    const double fade = 1.0 - t * t * (3.0 - 2.0 * t);
                    const double moved = fade * (zRe * rotRe - zIm * rotIm);
                    shifted += (1.0 - weight) * zRe + weight * moved;
                }
                if (! voice.released)
                    ++adapting;
            }
            explained += gain * learned;
            separated[(size_t) v] = gain * (weight > 0.0 ? shifted : plain);
            separatedSum += separated[(size_t) v];
            // Half the squared amplitude is the power of a sine, so a partial of amplitude 1
            // counts as 0.5.
            voicePower[v] = 0.5 * power * gain * gain;
        }
        const double residual = x - separatedSum;
        const double error = x - explained;

        // All adapting partials correct the same error, and each shifts the explained sum by one
        // step. Dividing 0.8 among them keeps the total correction below the error itself, so the
        // loop does not overshoot: 40 partials get at most 0.02 each. The max avoids a division by
        // zero.
        const double g = std::min (0.8 / std::max (adapting, 1), estimatorGain) * error;
        for (auto& voice : voices)
        {
            if (! voice.active)
                continue;
            for (size_t k = 0; k < voice.partials.size(); ++k)
            {
                auto& p = voice.partials[k];
                if (! p.active)
                    continue;
                // A released voice stops learning, so it cannot take up the sound of the notes
                // that follow. Its phasors still turn, so it fades as a steady tone.
                if (! voice.released)
                {
                    p.accRe = (p.accRe + g * p.phasorRe) * leak[k];
                    p.accIm = (p.accIm + g * p.phasorIm) * leak[k];
                    Flush (p.accRe, p.accIm);
                    p.estRe += (p.accRe - p.estRe) * estimateSmoothing;
                    p.estIm += (p.accIm - p.estIm) * estimateSmoothing;
                    Flush (p.estRe, p.estIm);
                }
                const double re = p.phasorRe * p.stepRe - p.phasorIm * p.stepIm;
                p.phasorIm = p.phasorRe * p.stepIm + p.phasorIm * p.stepRe;
                p.phasorRe = re;
            }
        }
        ranSinceAllocation = true;

        if (--hopCountdown <= 0)
        {
            hopCountdown = hop;
            for (auto& voice : voices)
            {
                if (! voice.active)
                    continue;
                for (auto& p : voice.partials)
                {
                    // Rounding changes the phasors' length over time. Bringing it back to 1 here
                    // also serves ShareCollisions, which relies on unit length.
                    const double norm = std::hypot (p.phasorRe, p.phasorIm);
                    p.phasorRe /= norm;
                    p.phasorIm /= norm;
                }
                if (! voice.released)
                    Analyse (voice);
                double strongest = 0.0;
                for (const auto& p : voice.partials)
                    if (p.active)
                        strongest = std::max (strongest, p.estRe * p.estRe + p.estIm * p.estIm);
                const auto& f = voice.partials[0];
                const double fundamentalPower = f.active ? f.estRe * f.estRe + f.estIm * f.estIm : 0.0;
                const double g2 = voice.releaseGain * voice.releaseGain;
                // The fundamental has to exceed 4 percent of the strongest partial's amplitude,
                // 0.0016 in power, and an absolute floor of 1e-7. The release gain is on both
                // sides, so a fade ends audibility only through the floor.
                voice.audible = fundamentalPower * g2 > std::max (0.0016 * strongest * g2, 1e-14);
            }
            // Waits until all voices are analysed, so the phase changes it causes in the estimates
            // do not fall between two parts of one hop's analysis.
            ShareCollisions();
        }

        for (int32_t v = 0; v < voiceCount; ++v)
        {
            auto& record = output.strings[(size_t) v];
            auto& track = tracks[(size_t) v];
            const auto& voice = voices[(size_t) v];
            if (! voice.active)
            {
                record.entries[index] = {};
                track = TrackState {};
                continue;
            }
            // The identity of a track is fixed at the start of the block. The voice has already
            // counted this sample, hence the - 1, and the age stands still after release because
            // samples is no longer counted.
            if (index == 0)
            {
                record.id = voice.key;
                record.age = std::max<int64_t> (voice.samples - 1, 0);
                record.pitch = voice.pitch;
                record.released = voice.released ? 1 : 0;
                record.reserved = 0;
            }
            const double frequency = OutputFrequency (voice);
            // The voice slot now belongs to another note, so phase and power start afresh from
            // that note instead of gliding over from the old one.
            if (track.lastId != voice.key)
            {
                track = TrackState {};
                track.lastId = voice.key;
                track.phase = voice.audible ? FundamentalPhase (voice) : voice.phase;
                track.power = voicePower[v];
                track.countdown = hop;
            }
            if (--track.countdown <= 0)
            {
                track.countdown = hop;
                if (voice.audible)
                {
                    // The remainder takes the shorter way round: a measured phase of 0.02 against
                    // a track at 0.98 is an error of +0.04, not -0.96. The limits are equal in
                    // cents rather than Hz: at 440 Hz and 100 cents they are about +26.2 and -24.7
                    // Hz.
                    const double error = std::remainder (FundamentalPhase (voice) - track.phase, 1.0) * lockGain;
                    track.correction = std::clamp (error, -frequency * lockLimit / (1.0 + lockLimit), frequency * lockLimit);
                }
                else
                    track.correction = 0.0;
            }
            track.power += (voicePower[v] - track.power) * powerSmoothing;
            if (track.power < 1e-30)
                track.power = 0.0;
            // Taking the floor off a tiny negative phase can round to exactly 1, which belongs at
            // 0.
            const double phase = track.phase >= 1.0 ? 0.0 : track.phase;
            record.entries[index] = { (float) separated[(size_t) v], (float) phase, (float) std::sqrt (track.power),
                                      (float) frequency };
            track.phase = phase + (frequency + track.correction) / rate;
            track.phase -= std::floor (track.phase);
            ++record.count;

            bool sounding = false;
            for (const auto& p : voice.partials)
                sounding = sounding || (p.active && p.sounding);
            // Once set, the latch holds until the track passes to another voice or its voice is
            // freed.
            track.latch = track.latch || voice.audible || voice.started;
            record.partialsFlag = sounding ? 1 : 0;
            record.voiced = voice.measurementValid && voice.voiced ? 1 : 0;
            record.audible = voice.audible ? 1 : 0;
            record.strong = voice.partials[0].active && voice.voicing >= 0.5 ? 1 : 0;
            record.latch = track.latch ? 1 : 0;
        }
        // Holds what the tracks leave over, so adding the tracks to it gives back the input.
        output.mix[index] = (float) residual;
    }

    // Measures once per hop how far each partial runs off its expected frequency, corrects the
    // voice's offsets from that, and decides whether the voice counts as voiced. It needs the
    // estimates from the sample loop and keeps its phase and level history in the partials.
    void StringSplitter::Analyse (VoiceTracker& voice)
    {
        // The root of twice the power is the amplitude of a sine as loud as the input, and a
        // partial has to exceed 0.8 percent of it.
        const double noiseFloor = std::max (std::sqrt (2.0 * inputPower) * 0.008, 1e-7);
        // For the first 40 ms the estimates are still building up, and their phases would give
        // false offsets.
        const bool settled = voice.samples > 0.04 * rate;
        const double hopsPerSecond = rate / hop;
        double strongest = 0.0;
        for (const auto& p : voice.partials)
            if (p.active)
                strongest = std::max (strongest, std::hypot (p.estRe, p.estIm));

        double cents[SplitterConfig::partialCount] {};
        double weights[SplitterConfig::partialCount] {};
        bool measured = false;
        for (int32_t k = 0; k < SplitterConfig::partialCount; ++k)
        {
            auto& p = voice.partials[(size_t) k];
            if (! p.active)
                continue;
            const double amplitude = std::hypot (p.estRe, p.estIm);
            const double phase = std::atan2 (p.estIm, p.estRe);
            // The estimate turns against its partial's frame when the partial runs off its frequency: what it
            // turned over the hop, negated, is how far the partial's own advance deviates from the expected one.
            double deviation = 0.0;
            if (p.phaseSeen)
            {
                deviation = -Wrap (phase - p.lastPhase);
                // Compares this deviation with the last one: a steady drift scores 1 and a change
                // of 0.12 radians scores 0.5. A clean tone that is merely out of tune therefore
                // stays coherent, while noise does not.
                const double c = (deviation - p.lastDeviation) / 0.12;
                p.coherence += (1.0 / (1.0 + c * c) - p.coherence) * 0.25;
            }
            p.lastDeviation = deviation;
            p.lastPhase = phase;
            const bool seenBefore = p.phaseSeen;
            p.phaseSeen = true;

            const double expected = twoPi * p.frequency * hop / rate;
            if (seenBefore && settled && amplitude > std::max (0.035 * strongest, noiseFloor)
                && std::abs (deviation) < 0.12 * expected)
            {
                // At 110 Hz with a hop of 240 samples at 48000 Hz, the expected advance is about
                // 3.456 radians, so a deviation of 0.02 is about 10 cents. The limit of 12 percent
                // above keeps the logarithm's argument positive.
                cents[k] = 1200.0 * std::log2 (1.0 + deviation / expected);
                weights[k] = amplitude * amplitude * p.coherence;
                measured = measured || weights[k] > 0.0;
            }

            p.historyHead = (p.historyHead + 1) % 12;
            // The clamp to -80 dB keeps a partial that goes silent from giving an endless slope.
            p.levels[(size_t) p.historyHead] = std::clamp (20.0 * std::log10 (std::max (amplitude, 1e-12)), -80.0, 0.0);
            p.historyCount = std::min (p.historyCount + 1, 12);
            p.decay = DecayOf (p, hopsPerSecond);
            p.sounding = amplitude > std::max (0.035 * strongest, noiseFloor) && p.decay < dampedDecay;
        }

        if (config.trackFundamental && measured)
        {
            // A weighted mean of the lower partials' offsets, then a mean that plays down offsets far from it.
            double sw = 0.0, swc = 0.0;
            for (int32_t k = 0; k < 8; ++k)
            {
                sw += weights[k];
                swc += weights[k] * cents[k];
            }
            // If none of the lower partials was measured, the second mean is centred on 0.
            const double m = sw > 0.0 ? swc / sw : 0.0;
            double rw = 0.0, rwc = 0.0;
            for (int32_t k = 0; k < SplitterConfig::partialCount; ++k)
            {
                const double d = (cents[k] - m) / 30.0;
                // An offset 30 cents from the first mean counts half and one 90 cents away a
                // tenth, so a partial caught by another note hardly pulls the pitch.
                const double w = weights[k] / (1.0 + d * d);
                rw += w;
                rwc += w * cents[k];
            }
            const double mean = rwc / std::max (rw, 1e-30);
            // Moves the whole voice by part of the mean, at most 4 cents per hop, so that one bad
            // measurement cannot throw it off.
            voice.fundamentalOffset += std::clamp (mean * offsetStep, -4.0, 4.0);
            // After 150 ms the single partials may leave the exact harmonic series, much more
            // slowly than the voice itself. Only the distance from the mean is used, since the
            // common part has already gone into the fundamental.
            if (voice.samples > 0.15 * rate && config.partialOffsetLimit > 0.0)
                for (int32_t k = 0; k < SplitterConfig::partialCount; ++k)
                    if (weights[k] > 0.0)
                        voice.partials[(size_t) k].offset += std::clamp ((cents[k] - mean) * 0.15 * offsetStep, -0.5, 0.5);
            // Applies the new offsets and clamps them, and has to come before the measured
            // frequency reads the fundamental.
            LayOut (voice);

            // The first measurement is taken whole, and later ones are smoothed. Outside the pitch
            // window the flag falls, so the next hop starts again from a whole value.
            if (voice.measurementValid)
                voice.measuredFrequency += (voice.fundamental - voice.measuredFrequency) * measurementSmoothing;
            else
                voice.measuredFrequency = voice.fundamental;
            const double nominal = 440.0 * std::exp2 ((voice.pitch - 69.0) / 12.0);
            voice.measurementValid = std::abs (1200.0 * std::log2 (voice.measuredFrequency / nominal))
                                     <= config.pitchWindowCents;
        }

        const auto& f = voice.partials[0];
        const double fundamental = f.active ? std::hypot (f.estRe, f.estIm) : 0.0;
        // A slowly falling memory of the loudest fundamental. Voicing ends once the fundamental
        // drops to 15 percent of it, so the test follows the note's own loudness.
        voice.heldPeak = std::max (fundamental, voice.heldPeak * heldPeakDecay);
        voice.voiced = settled && f.active && f.coherence >= 0.75
                       && fundamental > std::max ({ 0.15 * voice.heldPeak, 0.04 * strongest,
                                                    0.01 * std::sqrt (2.0 * inputPower), 1e-6 });
        // Stays set once the voice has been voiced, even if the voicing is lost later.
        voice.started = voice.started || voice.voiced;
    }

    void StringSplitter::ShareCollisions()
    {
        // Two partials of different voices on (nearly) one frequency explain the same sound: the estimators alone
        // would keep whatever split they began with. Each pair moves toward the split that the voices' own
        // neighbouring harmonics suggest, keeping the pair's sum, so the separation stays exact.
        const auto expectedLevel = [] (const VoiceTracker& voice, int32_t k) {
            // Averages the direct neighbours that are not in a collision themselves, since only
            // those show the voice's own level. With none left, the partial's own level is used.
            double sum = 0.0;
            int32_t n = 0;
            for (const int32_t j : { k - 1, k + 1 })
                if (j >= 0 && j < SplitterConfig::partialCount)
                    if (const auto& p = voice.partials[(size_t) j]; p.active && ! p.collision)
                    {
                        sum += std::hypot (p.estRe, p.estIm);
                        ++n;
                    }
            const auto& own = voice.partials[(size_t) k];
            return n > 0 ? sum / n : std::hypot (own.estRe, own.estIm);
        };
        const auto share = [this] (double& aRe, double& aIm, const PartialTracker& pa, double& bRe, double& bIm,
                                   const PartialTracker& pb, double fraction) {
            // Each estimate is relative to its own phasor, so the two cannot be compared or added
            // as they stand. Turning them into plain signal values puts both in one frame.
            const double zaRe = aRe * pa.phasorRe + aIm * pa.phasorIm, zaIm = aIm * pa.phasorRe - aRe * pa.phasorIm;
            const double zbRe = bRe * pb.phasorRe + bIm * pb.phasorIm, zbIm = bIm * pb.phasorRe - bRe * pb.phasorIm;
            // With values 1 and 3, a fraction of 0.75 and a shareFactor of 0.1, the first aims at
            // 3 and gains 0.2. The other loses the same 0.2, giving 1.2 and 2.8, so the sum stays
            // 4.
            const double dRe = shareFactor * ((zaRe + zbRe) * fraction - zaRe);
            const double dIm = shareFactor * ((zaIm + zbIm) * fraction - zaIm);
            const double naRe = zaRe + dRe, naIm = zaIm + dIm, nbRe = zbRe - dRe, nbIm = zbIm - dIm;
            // Turns the values back into each partial's own frame, which restores them exactly
            // only while the phasors have length 1.
            aRe = naRe * pa.phasorRe - naIm * pa.phasorIm;
            aIm = naRe * pa.phasorIm + naIm * pa.phasorRe;
            bRe = nbRe * pb.phasorRe - nbIm * pb.phasorIm;
            bIm = nbRe * pb.phasorIm + nbIm * pb.phasorRe;
        };
        for (int32_t c = 0; c < collisionCount; ++c)
        {
            const auto& pair = collisions[(size_t) c];
            auto& va = voices[(size_t) pair.voiceA];
            auto& vb = voices[(size_t) pair.voiceB];
            auto& pa = va.partials[(size_t) pair.partialA];
            auto& pb = vb.partials[(size_t) pair.partialB];
            // The pairs date from the last Allocate, and a partial may have been switched off
            // since by a new layout.
            if (! va.active || va.released || ! vb.active || vb.released || ! pa.active || ! pb.active)
                continue;
            const double ea = expectedLevel (va, pair.partialA), eb = expectedLevel (vb, pair.partialB);
            // Skips pairs where neither voice gives a level to go by, which would divide by zero.
            if (ea + eb < 1e-30)
                continue;
            const double fraction = ea / (ea + eb);
            // Both the smoothed and the learned estimates are moved. If only the smoothed one
            // changed, it would drift back toward the learned one in the following samples.
            share (pa.estRe, pa.estIm, pa, pb.estRe, pb.estIm, pb, fraction);
            share (pa.accRe, pa.accIm, pa, pb.accRe, pb.accIm, pb, fraction);
        }
    }

    double StringSplitter::FundamentalPhase (const VoiceTracker& voice) const
    {
        // The fundamental sounds as |a| cos (theta + shift - arg a), which is sin of a quarter cycle more.
        const auto& f = voice.partials[0];
        // The shifted sound counts only when it makes up more than half of the output; otherwise
        // the phase follows the plain fundamental.
        const double shift = voice.retuneWeight > 0.5 ? voice.shiftPhase : 0.0;
        const double radians = std::atan2 (f.phasorIm, f.phasorRe) + shift - std::atan2 (f.estIm, f.estRe);
        // With all angles at 0 the cosine is at its peak, which is 0.25 of a sine cycle. The floor
        // below brings the result into one cycle, as the tracks expect.
        const double cycles = radians / twoPi + 0.25;
        return cycles - std::floor (cycles);
    }

    double StringSplitter::OutputFrequency (const VoiceTracker& voice) const
    {
        // Uses the smoothed ratio, so the reported frequency glides along with the sound during a
        // retune.
        return voice.measuredFrequency * voice.smoothedRatio;
    }
}

#pragma once

// The last guard of what leaves the plug-in or the standalone, whatever a module does: in place, a sample that is not
// finite becomes 0 and one beyond the loudest a sound can be (kLoudestSample, +24 dBFS) is held there. Answers how
// many it mended. Never blocks or allocates: the audio thread's.
int MendOutputSamples (float* samples, int count) noexcept;

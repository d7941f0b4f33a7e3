#pragma once
// Where the sound of a music file starts and ends: the scan behind TBAudioEngine::Read_Media_Wave.

#include <QString>

namespace bvx::audio {

// Measures a file on a decoding stream of its own, without playing it: the first 3 s and the
// last 9 s of a file longer than 12 s, the whole of a shorter one, in 20 ms level readings of
// the left channel (quiet below 328). On success sets `start` (where the sound starts),
// `ended` (where it ends) and `duration` (the length), in seconds with two decimals, and
// returns true; returns false and leaves the three untouched when the file cannot be decoded
// (with the decoder's error code in `error` when given). When the readings find no sound (the
// start is not before the end: digital silence, sound on the right channel only, a file too
// short to hold a reading) the start and end are 0, which plays the file whole; a file that
// decodes to no samples at all gives 0, 0 and a length of 0.
// Any thread; it shares nothing with other streams.
bool ScanSilence(const QString& path, double& start, double& ended, double& duration,
                 int* error = nullptr);

}  // namespace bvx::audio

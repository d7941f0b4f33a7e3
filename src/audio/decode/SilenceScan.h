#pragma once
// Where the sound of a music file starts and ends: the scan behind TBAudioEngine::Read_Media_Wave.

#include <QString>

namespace bvx::audio {

// Measures a file on a decoding stream of its own, without playing it: the first 3 s and the
// last 9 s of a file longer than 12 s, the whole of a shorter one, in 20 ms level readings of
// the left channel (quiet below 328). On success sets `start` (where the sound starts),
// `ended` (where it ends) and `duration` (the length), in seconds with two decimals, and
// returns true; returns false and leaves the three untouched when the file cannot be decoded.
// Any thread; it shares nothing with other streams.
bool ScanSilence(const QString& path, double& start, double& ended, double& duration);

}  // namespace bvx::audio

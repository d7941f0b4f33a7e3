#pragma once
// The level reading of a decoding stream: the peaks of the next 20 ms.

#include <cstdint>

#include "audio/Decoder.h"

namespace bvx::audio {

// The reading that stands for a failure (and for a reading past the end of the stream).
constexpr std::uint32_t kLevelFailed = 0xFFFFFFFFu;

// Decodes the next 20 ms of `decoder` (the sample rate / 50 frames, fewer at the very end) and
// returns the peak of the left channel in the low 16 bits and of the right channel in the high
// 16 bits, each 0..32768 (a mono stream gives its one channel in both). Returns kLevelFailed
// when nothing could be decoded: past the end or on a decoding failure.
// Called on the thread that owns the decoder.
std::uint32_t ReadLevel(Decoder& decoder);

}  // namespace bvx::audio

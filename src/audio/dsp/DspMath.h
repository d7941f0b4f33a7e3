#pragma once
// Small helpers shared by the effects.

namespace bvx::audio::dsp {

// True when `value` lies in [low, high]; false for NaN, so a parameter that is not a number is
// refused like one out of range.
inline bool InRange(float value, float low, float high) { return value >= low && value <= high; }

// Adding and taking away a tiny constant drops a dying tail's denormal values to zero, which
// would otherwise slow a feedback loop's arithmetic down many times over.
inline float FlushDenormal(float value) { return value + 1e-20f - 1e-20f; }

}  // namespace bvx::audio::dsp

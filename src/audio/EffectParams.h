#pragma once
// The system's effects behind their effect types and parameter records (audio/AudioTypes.h).

#include <memory>

#include "audio/AudioTypes.h"
#include "audio/Effect.h"

namespace bvx::audio {

// Effect parameters in one record, for the mixer's command queue.
struct EffectParamsValue {
  EffectType type = EffectType::ParamEq;
  ParamEqParams eq;
  EchoParams echo;
  ReverbParams reverb;
};

// Makes an effect configured for a stream's rate (allocates: never on the output thread).
std::unique_ptr<Effect> MakeEffect(EffectType type, int sampleRate);
// True when every parameter of the record's type is inside its range.
bool EffectParamsValid(const EffectParamsValue& params);
// Gives an effect its parameters; on the output thread, or while the effect is not mixed.
void ApplyEffectParams(Effect& effect, const EffectParamsValue& params) noexcept;

}  // namespace bvx::audio

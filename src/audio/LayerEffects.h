#pragma once
// The layer's effects behind its effect types and parameter records (audio/AudioLayer.h).

#include <memory>

#include "audio/AudioLayer.h"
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
std::unique_ptr<Effect> MakeLayerEffect(EffectType type, int sampleRate);
// True when every parameter of the record's type is inside its range.
bool LayerEffectParamsValid(const EffectParamsValue& params);
// Gives an effect its parameters; on the output thread, or while the effect is not mixed.
void ApplyLayerEffectParams(Effect& effect, const EffectParamsValue& params) noexcept;

}  // namespace bvx::audio

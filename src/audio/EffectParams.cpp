// The effects: our parametric equaliser, echo and reverb (audio/dsp/) behind the system's
// effect types and parameter records.

#include "audio/EffectParams.h"

#include "audio/dsp/Echo.h"
#include "audio/dsp/ParamEq.h"
#include "audio/dsp/Reverb.h"

namespace bvx::audio {

std::unique_ptr<Effect> MakeEffect(EffectType type, int sampleRate) {
  std::unique_ptr<Effect> effect;
  switch (type) {
    case EffectType::ParamEq: effect = std::make_unique<ParamEqEffect>(); break;
    case EffectType::Echo: effect = std::make_unique<EchoEffect>(); break;
    case EffectType::Reverb: effect = std::make_unique<ReverbEffect>(); break;
  }
  if (effect) effect->configure(sampleRate);
  return effect;
}

bool EffectParamsValid(const EffectParamsValue& params) {
  switch (params.type) {
    case EffectType::ParamEq: return params.eq.isValid();
    case EffectType::Echo: return params.echo.isValid();
    case EffectType::Reverb: return params.reverb.isValid();
  }
  return false;
}

void ApplyEffectParams(Effect& effect, const EffectParamsValue& params) noexcept {
  switch (params.type) {
    case EffectType::ParamEq: static_cast<ParamEqEffect&>(effect).setParameters(params.eq); break;
    case EffectType::Echo: static_cast<EchoEffect&>(effect).setParameters(params.echo); break;
    case EffectType::Reverb: static_cast<ReverbEffect&>(effect).setParameters(params.reverb); break;
  }
}

}  // namespace bvx::audio

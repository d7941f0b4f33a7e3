// The layer's effects: our parametric equaliser, echo and reverb (audio/dsp/) behind the
// layer's effect types and parameter records.

#include "audio/LayerEffects.h"

#include "audio/dsp/Echo.h"
#include "audio/dsp/ParamEq.h"
#include "audio/dsp/Reverb.h"

namespace bvx::audio {

namespace {

ParamEqParameters toDsp(const ParamEqParams& params) {
  ParamEqParameters out;
  out.fCenter = params.fCenter;
  out.fBandwidth = params.fBandwidth;
  out.fGain = params.fGain;
  return out;
}

EchoParameters toDsp(const EchoParams& params) {
  EchoParameters out;
  out.fWetDryMix = params.fWetDryMix;
  out.fFeedback = params.fFeedback;
  out.fLeftDelay = params.fLeftDelay;
  out.fRightDelay = params.fRightDelay;
  out.lPanDelay = params.lPanDelay ? 1 : 0;
  return out;
}

ReverbParameters toDsp(const ReverbParams& params) {
  ReverbParameters out;
  out.fInGain = params.fInGain;
  out.fReverbMix = params.fReverbMix;
  out.fReverbTime = params.fReverbTime;
  out.fHighFreqRTRatio = params.fHighFreqRTRatio;
  return out;
}

}  // namespace

std::unique_ptr<Effect> MakeLayerEffect(EffectType type, int sampleRate) {
  std::unique_ptr<Effect> effect;
  switch (type) {
    case EffectType::ParamEq:
      effect = std::make_unique<ParamEqEffect>();
      break;
    case EffectType::Echo:
      effect = std::make_unique<EchoEffect>();
      break;
    case EffectType::Reverb:
      effect = std::make_unique<ReverbEffect>();
      break;
  }
  if (effect) effect->configure(sampleRate);
  return effect;
}

bool LayerEffectParamsValid(const EffectParamsValue& params) {
  switch (params.type) {
    case EffectType::ParamEq:
      return toDsp(params.eq).isValid();
    case EffectType::Echo:
      return toDsp(params.echo).isValid();
    case EffectType::Reverb:
      return toDsp(params.reverb).isValid();
  }
  return false;
}

void ApplyLayerEffectParams(Effect& effect, const EffectParamsValue& params) noexcept {
  switch (params.type) {
    case EffectType::ParamEq:
      static_cast<ParamEqEffect&>(effect).setParameters(toDsp(params.eq));
      break;
    case EffectType::Echo:
      static_cast<EchoEffect&>(effect).setParameters(toDsp(params.echo));
      break;
    case EffectType::Reverb:
      static_cast<ReverbEffect&>(effect).setParameters(toDsp(params.reverb));
      break;
  }
}

}  // namespace bvx::audio

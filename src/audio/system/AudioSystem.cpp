// The audio system as a whole: its making and end, its clock and output choice, and the
// figures of the decoding library behind it.

#include "audio/AudioSystem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
}

#include "audio/system/SystemState.h"

namespace bvx::audio {

// The dispatcher is made with the state's mutex held, as initDevice also does before making it.
AudioSystem::AudioSystem(ClockService& clock, OutputChoice output)
    : FState(std::make_unique<SystemState>(clock, std::move(output))) {
  std::lock_guard lock(FState->mutex);
  FState->makeDispatcher();
}

AudioSystem::~AudioSystem() = default;

ClockService& AudioSystem::clock() const { return FState->clock; }

// With a virtual clock, device outputs render as that clock advances rather than in real time.
bool AudioSystem::rendersByClock() const { return FState->virtualClock != nullptr; }

const OutputChoice& AudioSystem::outputChoice() const { return FState->choice; }

// Only "device", "null" or "wav:" followed by a non-empty path are accepted; "wav:out.wav" gives a
// WAV output at "out.wav", while bare "wav:" fails. On failure *choice is left untouched.
bool ParseOutputChoice(const QString& text, OutputChoice* choice, QString* error) {
  OutputChoice result;
  if (text == QLatin1String("device")) {
    result.kind = OutputKind::Device;
  } else if (text == QLatin1String("null")) {
    result.kind = OutputKind::Null;
  } else if (text.startsWith(QLatin1String("wav:")) && text.size() > 4) {
    result.kind = OutputKind::WavFile;
    result.wavPath = text.mid(4);
  } else {
    if (error != nullptr) *error = QStringLiteral("output must be device, null or wav:FILE, not \"%1\"").arg(text);
    return false;
  }
  *choice = result;
  return true;
}

// The revision fills the bits from 16 up, and the codec major and minor take one byte each: major
// 60, minor 3 give 0x3C03 in the low 16 bits.
std::uint32_t AudioApiVersion() {
  return (kAudioApiRevision << 16) | ((LIBAVCODEC_VERSION_MAJOR & 0xFF) << 8) | (LIBAVCODEC_VERSION_MINOR & 0xFF);
}

void AudioApiVersionParts(int parts[4]) {
  // The revision is split into its high and low byte here.
  parts[0] = static_cast<int>(kAudioApiRevision >> 8);
  parts[1] = static_cast<int>(kAudioApiRevision & 0xFF);
  parts[2] = LIBAVCODEC_VERSION_MAJOR;
  parts[3] = LIBAVCODEC_VERSION_MINOR;
}

// True when the linked libavcodec has a decoder for the family's codec.
bool CodecAvailable(CodecFamily family) {
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (family) {
    case CodecFamily::Wma: id = AV_CODEC_ID_WMAV2; break;
    case CodecFamily::Ape: id = AV_CODEC_ID_APE; break;
    case CodecFamily::Flac: id = AV_CODEC_ID_FLAC; break;
    case CodecFamily::Aac: id = AV_CODEC_ID_AAC; break;
    case CodecFamily::Alac: id = AV_CODEC_ID_ALAC; break;
  }
  return avcodec_find_decoder(id) != nullptr;
}

}  // namespace bvx::audio

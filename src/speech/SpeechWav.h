#pragma once
// The WAV files of local synthesis: the 36 output formats an operator can choose, the conversion
// of the engine's mono speech into one of them, the check that a synthesized file carries audio
// that neither is silent nor clips, and the file's safe write. Any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace bvx::speech {

// One output format: 8000..48000 Hz, 8-bit unsigned or 16-bit signed, mono or stereo.
struct TWavFormat {
  int sampleRate = 0;
  int bitsPerSample = 0;
  int channels = 0;
  int blockAlignBytes() const { return channels * bitsPerSample / 8; }
  int byteRate() const { return sampleRate * blockAlignBytes(); }
};

// How many formats the operator can choose from, and the one a new document starts with
// (16 kHz 16-bit stereo, also the format of a preview).
inline constexpr int kWavFormatCount = 36;
inline constexpr int kDefaultWavFormatIndex = 15;

// The format of entry `index` (0..35); false for any other index.
bool WavFormatForIndex(int index, TWavFormat* format);
// The caption the format list shows for entry `index` ("8kHz8Bit单声道" ... "48kHz16Bit立体声");
// empty for an index outside 0..35.
QString WavFormatCaption(int index);

// Mono 16-bit speech as an engine gives it.
struct SpeechPcm {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
};

// The level taken off the speech before it is converted, so that the resampler's overshoot and
// the engine's own loud peaks never reach full scale: about 1 dB.
inline constexpr double kSpeechHeadroomGain = 0.891;

// The canonical 44-byte header of a PCM WAV holding `dataBytes` of audio in `format`, every field
// little-endian.
QByteArray WavHeaderBytes(const TWavFormat& format, std::uint32_t dataBytes);

// The whole WAV file of `pcm` in `format`: resampled (libswresample), lowered by the headroom,
// a mono voice copied to both channels of a stereo file, quantised to 8 or 16 bits. False with
// a reason when the speech has no sample rate or the resampler fails.
bool SpeechToWavBytes(const SpeechPcm& pcm, const TWavFormat& format, QByteArray* wav, QString* error);

// What a WAV file's chunks say about its audio (any PCM WAV with 8- or 16-bit samples, not only
// ours).
struct WavAudioSummary {
  TWavFormat format;
  std::int64_t frames = 0;
  double peak = 0;                    // largest sample, full scale 1.0
  std::int64_t fullScaleSamples = 0;  // samples at the extreme values of their width
};
// Reads the header and measures the samples; false with a reason for a file that is not a PCM
// WAV of 8 or 16 bits.
bool SummarizeWav(const QByteArray& wav, WavAudioSummary* summary, QString* error);

// Below this peak (about -50 dBFS) a synthesized file counts as silent.
inline constexpr double kSilentPeak = 0.003;
// More samples than this at full scale count as clipping.
inline constexpr std::int64_t kClippedSampleLimit = 8;

// Why a synthesized WAV must not go to air: unreadable, no samples, silent, or clipping. Empty
// when it is a good document.
QString SpeechWavProblem(const QByteArray& wav);

// Writes `bytes` as the file `path` through a temporary file beside it, renamed into place once it
// has reached the disk: a failure leaves no half file and whatever was there before. A link is
// followed to the file it names; a folder, FIFO or device under the name, and a read-only file,
// are refused. False with a
// reason (FileErrorText and the path) when it fails.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace bvx::speech

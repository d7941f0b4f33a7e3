#pragma once
// The WAV files of local synthesis: the 36 output formats an operator can choose, the conversion
// of the engine's mono speech into one of them, the check that a synthesized file carries audio
// that neither is silent nor clips, and the file's safe write. Any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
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

// The whole WAV file of `pcm` in `format` (TSpeechWavStream below, with its header). False with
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
// The engine's mono speech converted to a file's samples as it comes, block by block, so a document
// is never held whole at the file's rate: resampled (TSpeechResampler), lowered by the headroom, a mono
// voice copied to both channels of a stereo file, quantised to 8 or 16 bits, and measured on the
// way. Each converted block goes to `output`; the header is the caller's. One thread at a time.
class TSpeechWavStream {
 public:
  // Takes a block of the file's data bytes; false stops the stream (a write that failed).
  using Output = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;
  TSpeechWavStream(const TWavFormat& format, Output output);
  ~TSpeechWavStream();
  TSpeechWavStream(const TSpeechWavStream&) = delete;
  TSpeechWavStream& operator=(const TSpeechWavStream&) = delete;

  // Mono samples at `inputRate`, the same rate on every call. False once anything failed.
  bool write(const std::int16_t* samples, std::size_t count, int inputRate);
  // The last frames the resampler holds. False when anything failed.
  bool finish();
  // Why the stream stopped; empty while it goes.
  QString error() const;
  // The data bytes given to the output so far.
  std::uint32_t dataBytes() const;
  // What the converted audio holds, measured as SummarizeWav measures a file.
  WavAudioSummary summary() const;

 private:
  struct State;
  bool emitFrames(std::size_t frameCount);
  std::unique_ptr<State> FState;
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
QString SpeechWavProblem(const WavAudioSummary& summary);

// Writes `bytes` as the file `path` through a temporary file beside it, renamed into place once it
// has reached the disk: a failure leaves no half file and whatever was there before. A link is
// followed to the file it names; a folder, FIFO or device under the name, and a read-only file,
// are refused. False with a
// reason (FileErrorText and the path) when it fails.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes, QString* error);

// The same safe write for a file made piece by piece: open, write (and patch at an offset), then
// commit, which brings it to the disk and renames it into place. A file not committed (a failure,
// or the writer destroyed first) is removed and whatever was there before stays. One thread.
class TReplacingFile {
 public:
  TReplacingFile() = default;
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // False with a reason (FileErrorText and the path) as WriteFileReplacing gives it.
  bool open(const QString& path, QString* error);
  // False once a write failed; commit then reports why.
  bool write(const void* bytes, std::size_t count);
  bool writeAt(std::uint64_t offset, const QByteArray& bytes);
  bool commit(QString* error);
  // Removes the temporary file; nothing else changes.
  void abandon();
  // Why a write failed ("<reason>: <path>"); empty while every write went through.
  QString errorText() const;

 private:
  bool fail(int errorNumber, QString* error);
  bool failText(const QString& reason, QString* error);
  QString FPath;
  QString FTarget;
  QByteArray FTemp;
  int FFd = -1;
  int FProblem = 0;
  std::uint64_t FWrittenBytes = 0;    // by write(), in order
  std::uint64_t FWritebackBytes = 0;  // of those, already sent on their way to the disk
};

}  // namespace bvx::speech

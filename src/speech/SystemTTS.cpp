/*
 * Drives a local speech engine as the program's system TTS. Init_SystemTTS lists the voices and
 * must succeed before anything else. A voice is chosen by its description, and text is prepared by
 * expanding placeholders, wrapping it in pitch markup, converting it to half-width and then to
 * SSML with reading rules for the voice's language. Three synthesis paths share prepareJob's
 * checks: a WAV in memory, a WAV streamed to disk through TSpeechWavStream and TReplacingFile, and
 * an asynchronous preview handed back on the context's thread. Every path rejects silent or
 * clipping audio through SpeechWavProblem, and FCurrent stays from one call to the next.
 */
#include "speech/SystemTTS.h"

#include <QMetaObject>
#include <QPointer>

#include "common/ProgramHome.h"
#include "log/MyLog.h"
#include "speech/ChineseReading.h"
#include "speech/Placeholders.h"
#include "speech/SapiMarkup.h"
#include "speech/SpeechWav.h"
#include "speech/TraditionalChinese.h"

using bvx::speech::LocalVoiceInfo;

namespace {

enum class VoiceKind { Mandarin, Cantonese, Other };

// "C04" in any letter case is Cantonese and any code beginning with "804" is Mandarin; every other
// code is Other, whose text gets no reading rewrite.
VoiceKind kindOf(const LocalVoiceInfo& voice) {
  if (voice.languageCode.compare(QLatin1String("C04"), Qt::CaseInsensitive) == 0) return VoiceKind::Cantonese;
  if (voice.languageCode.startsWith(QLatin1String("804"))) return VoiceKind::Mandarin;
  return VoiceKind::Other;
}

}  // namespace

// A list index becomes the index plus four; anything outside 0..35 gives -1.
int Get_WavFormat_Type(int index) { return index >= 0 && index < bvx::speech::kWavFormatCount ? index + 4 : -1; }

TSystemTTS::TSystemTTS(bvx::speech::LocalSpeechEngine& engine, const ClockService& clock, QString pronunciationFile)
    : FEngine(engine), FClock(clock), FPronunciationFile(std::move(pronunciationFile)) {}

// Each call starts again at the first voice; an engine with no voices counts as a failure, so
// FReady ends false with its own reason.
bool TSystemTTS::Init_SystemTTS() {
  FReady = FEngine.isReady();
  FVoices = FReady ? FEngine.voices() : QList<LocalVoiceInfo>();
  FCurrent = 0;
  FInitError.clear();
  if (!FReady || FVoices.isEmpty()) {
    FInitError = FReady ? QStringLiteral("没有安装可用的语音") : FEngine.initError();
    AppLogAdd(QStringLiteral("初始化系统SAPI语音引擎出错, 错误信息:") + FInitError, Log_Error);
    FReady = false;
  }
  return FReady;
}

// The first voice whose description matches exactly becomes current; no match leaves FCurrent
// unchanged.
bool TSystemTTS::Select_SystemTTS_Voice(const QString& description) {
  for (qsizetype i = 0; i < FVoices.size(); ++i) {
    if (FVoices.at(i).description == description) {
      FCurrent = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

LocalVoiceInfo TSystemTTS::CurrentVoice() const {
  // Guards the empty list: FCurrent 0 with no voices gives an empty LocalVoiceInfo.
  return FCurrent < FVoices.size() ? FVoices.at(FCurrent) : LocalVoiceInfo();
}

bool TSystemTTS::HasVoice(const QString& description) const {
  for (const auto& voice : FVoices)
    if (voice.description == description) return true;
  return false;
}

QString TSystemTTS::EngineText(const QString& text, int pitch, int rate) const {
  const LocalVoiceInfo voice = CurrentVoice();
  const VoiceKind kind = kindOf(voice);
  // The pitch is clamped to -10..10 before wrapping; the markup is made half-width before the SSML
  // conversion, and the rate goes in as the base rate.
  const QString marked = bvx::speech::ToHalfWidth(bvx::speech::WrapInPitchMarkup(text, std::clamp(pitch, -10, 10)));
  std::function<QString(const QString&)> read;
  if (kind == VoiceKind::Mandarin) {
    // Read afresh for each synthesis: the operator edits the file while the program runs.
    const auto table = bvx::speech::TPronunciationTable::LoadWithFile(
        FPronunciationFile.isEmpty() ? ProgramHomePath() + bvx::speech::PronunciationFileName() : FPronunciationFile);
    // The table is captured by value, so it lives as long as the callback.
    read = [table](const QString& run) {
      return table.Apply(bvx::speech::NormalizeForReading(run, bvx::speech::ReadingStyle::Mandarin));
    };
  } else if (kind == VoiceKind::Cantonese) {
    read = [](const QString& run) {
      return bvx::speech::NormalizeForReading(run, bvx::speech::ReadingStyle::Cantonese);
    };
  }
  const QString ssml = bvx::speech::SapiToSsml(marked, std::clamp(rate, -10, 10), read);
  // The Cantonese voice reads Traditional characters; the markup is ASCII and passes unchanged.
  return kind == VoiceKind::Cantonese ? To_Traditional_Chinese(ssml) : ssml;
}

QString TSystemTTS::prepare(const TSystemTTSParams& params) const {
  // Placeholders are expanded before any markup work; SapiToSsml matches tags in any letter case,
  // so upper-cased tags from the expansion still convert.
  return EngineText(Expand_Placeholders(params.text, FClock), params.pitch, params.rate);
}

// Checks readiness, non-empty text and the format index in that order. The job carries the rate
// clamped to -10..10 and the volume clamped to 0..100.
bool TSystemTTS::prepareJob(const TSystemTTSParams& params, const QString& voiceDescription,
                            bvx::speech::TWavFormat* format, bvx::speech::LocalSpeakJob* job, QString* error) {
  if (!FReady) {
    *error = QStringLiteral("语音引擎没有初始化");
    return false;
  }
  if (params.text.isEmpty()) {
    *error = QStringLiteral("文稿内容为空");
    return false;
  }
  if (!bvx::speech::WavFormatForIndex(params.formatIndex, format)) {
    *error = QStringLiteral("语音格式无效：%1").arg(params.formatIndex);
    return false;
  }
  // A voice no longer installed leaves the voice of the last synthesis, as the engine always did.
  Select_SystemTTS_Voice(voiceDescription);
  *job = {CurrentVoice().identifier, prepare(params), std::clamp(params.rate, -10, 10), std::clamp(params.volume, 0, 100)};
  return true;
}

bool TSystemTTS::SystemTTS_To_Bytes(const TSystemTTSParams& params, const QString& voiceDescription, QByteArray* wav,
                                    QString* error) {
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  bvx::speech::TWavFormat format;
  bvx::speech::LocalSpeakJob job;
  QString reason;
  if (!prepareJob(params, voiceDescription, &format, &job, &reason)) return fail(reason);
  bvx::speech::SpeechPcm pcm;
  if (!FEngine.speak(job, &pcm, &reason)) return fail(reason);
  QByteArray bytes;
  if (!bvx::speech::SpeechToWavBytes(pcm, format, &bytes, &reason)) return fail(reason);
  // Nothing silent or clipped goes to air.
  const QString problem = bvx::speech::SpeechWavProblem(bytes);
  if (!problem.isEmpty()) return fail(problem);
  *wav = std::move(bytes);
  return true;
}

bool TSystemTTS::SystemTTS_To_Wav(const QString& path, const TSystemTTSParams& params, const QString& voiceDescription,
                                  QString* error) {
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  bvx::speech::TWavFormat format;
  bvx::speech::LocalSpeakJob job;
  QString reason;
  if (!prepareJob(params, voiceDescription, &format, &job, &reason)) return fail(reason);
  // The speech goes to the file as it is made: a long document is never held whole in memory,
  // and the file appears under its name only once it is complete and checked.
  bvx::speech::TReplacingFile file;
  // Opened before speaking, so a bad path fails before any synthesis.
  if (!file.open(path, &reason)) return fail(reason);
  const QByteArray header = bvx::speech::WavHeaderBytes(format, 0);
  // A header with size 0 holds the place that writeAt patches at 820; a failed write is not lost,
  // since it sticks in the file and makes the stream's next write fail.
  file.write(header.constData(), static_cast<std::size_t>(header.size()));
  bvx::speech::TSpeechWavStream stream(
      format, [&file](const std::uint8_t* bytes, std::size_t count) { return file.write(bytes, count); });
  // Each chunk from the engine goes through the stream to the file, and the callback returns the
  // stream's result.
  const bool spoken = FEngine.speakTo(
      job, [&stream](const std::int16_t* samples, std::size_t count, int rate) { return stream.write(samples, count, rate); },
      &reason);
  if (!spoken || !stream.finish()) {
    // A write that failed is told by the file, a conversion that failed by the stream, anything
    // else by the engine. The unfinished file goes with the writer.
    const QString fileProblem = file.errorText();
    if (!fileProblem.isEmpty()) return fail(fileProblem);
    return fail(stream.error().isEmpty() ? reason : stream.error());
  }
  // Nothing silent or clipped goes to air.
  const QString problem = bvx::speech::SpeechWavProblem(stream.summary());
  // A rejected file is never committed, so the writer's destructor removes the temporary file and
  // any earlier file stays.
  if (!problem.isEmpty()) return fail(problem);
  // A failed patch sets the file's stored error, which commit then reports.
  file.writeAt(0, bvx::speech::WavHeaderBytes(format, stream.dataBytes()));
  if (!file.commit(&reason)) return fail(reason);
  return true;
}

bool TSystemTTS::SystemTTS_Preview(const TSystemTTSParams& params, const QString& voiceDescription, QObject* context,
                                   std::function<void(QByteArray wav, QString error)> done) {
  // Returns false without starting, and without a reason, when the engine is not ready or the text
  // is empty.
  if (!FReady || params.text.isEmpty()) return false;
  Select_SystemTTS_Voice(voiceDescription);
  AppLogAdd(QStringLiteral("语音人工合成播放..."), Log_Info);
  const bvx::speech::LocalSpeakJob job{CurrentVoice().identifier, prepare(params), std::clamp(params.rate, -10, 10),
                                       std::clamp(params.volume, 0, 100)};
  // If the context is destroyed before synthesis ends, `done` is not called.
  QPointer<QObject> target(context);
  FEngine.speakAsync(job, [target, done = std::move(done)](bool ok, bvx::speech::SpeechPcm pcm, QString reason) {
    QByteArray wav;
    if (ok) {
      bvx::speech::TWavFormat format;
      // A preview always uses the default format, whatever params.formatIndex says.
      bvx::speech::WavFormatForIndex(bvx::speech::kDefaultWavFormatIndex, &format);
      ok = bvx::speech::SpeechToWavBytes(pcm, format, &wav, &reason);
      // `reason` is reused: it becomes the file's problem, empty when the audio is good.
      if (ok) reason = bvx::speech::SpeechWavProblem(wav);
      if (!reason.isEmpty()) {
        ok = false;
        wav.clear();
      }
    }
    // A synthesis stopped by purge is not logged as an error.
    if (!ok && reason != bvx::speech::SpeechPurgedText())
      AppLogAdd(QStringLiteral("语音人工: 引擎合成时出错, 错误信息: %1 ").arg(reason), Log_Error);
    if (!target) return;
    // Queued, so `done` runs on the context's thread from its event loop.
    QMetaObject::invokeMethod(
        target.data(), [done, wav = std::move(wav), reason] { done(wav, reason); }, Qt::QueuedConnection);
  });
  return true;
}

void TSystemTTS::SystemTTS_Stop() {
  if (!FReady) return;
  // Pending engine work is purged; a preview purged this way reports SpeechPurgedText.
  FEngine.purge();
  AppLogAdd(QStringLiteral("语音人工停止播放"), Log_Info);
}

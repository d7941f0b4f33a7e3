#pragma once
// The local speech engine as the rest of the program sees it: the voices it offers, and speech
// made from marked-up text into mono samples in memory, waited for or in the background, with a
// purge that drops whatever is under way. The Linux build puts espeak-ng behind it
// (EspeakEngine.h); another platform's engine goes behind the same calls.

#include <QList>
#include <QString>

#include <functional>

#include "speech/SpeechWav.h"

namespace bvx::speech {

// One voice as the catalogue lists it.
struct LocalVoiceInfo {
  QString description;   // unique, what a document stores to find its voice ("eSpeak NG cmn-Latn-pinyin+f3")
  QString identifier;    // the engine's own name for the voice ("cmn-Latn-pinyin+f3")
  QString name;          // the name the lists show ("国语女声")
  QString gender;        // "Male" or "Female"
  QString age;           // "Adult"
  QString languageCode;  // the voice's language as a language identifier: "804", "C04", "409"
  QString vendor;
  QString version;
};

// What to speak and how.
struct LocalSpeakJob {
  QString voiceIdentifier;  // LocalVoiceInfo::identifier
  QString ssml;             // text with lower-case SSML markup (see SapiMarkup.h)
  int rate = 0;             // -10..10, 0 normal
  int volume = 100;         // 0..100
};

// The reason a speech ends with when it was purged (stopped), not broken.
inline QString SpeechPurgedText() { return QStringLiteral("语音合成已停止"); }

using LocalSpeakDone = std::function<void(bool ok, SpeechPcm pcm, QString error)>;

// Takes the speech as it is made: mono samples at `sampleRate`; false stops the speech.
using LocalSpeechSink = std::function<bool(const std::int16_t* samples, std::size_t count, int sampleRate)>;

class LocalSpeechEngine {
 public:
  virtual ~LocalSpeechEngine() = default;

  // True when the engine could be started; otherwise initError() says why. Any thread.
  virtual bool isReady() const = 0;
  virtual QString initError() const = 0;
  // The voices offered, in catalogue order. Any thread.
  virtual QList<LocalVoiceInfo> voices() const = 0;
  // Speaks `job` and waits for the end; false with a reason when the engine fails or the speech
  // is purged meanwhile. Any thread but the engine's own.
  virtual bool speak(const LocalSpeakJob& job, SpeechPcm* pcm, QString* error) = 0;
  // Speaks `job` into `sink`, which runs on this thread piece by piece as the engine makes the
  // speech, until its end; false with a reason when the engine fails, the sink stops it or the
  // speech is purged meanwhile. Nothing of the speech is held whole. Any thread but the engine's
  // own.
  virtual bool speakTo(const LocalSpeakJob& job, const LocalSpeechSink& sink, QString* error) {
    SpeechPcm pcm;
    if (!speak(job, &pcm, error)) return false;
    if (pcm.samples.empty() || sink(pcm.samples.data(), pcm.samples.size(), pcm.sampleRate)) return true;
    if (error) *error = QStringLiteral("语音合成被中止");
    return false;
  }
  // Speaks `job` in the background and returns at once; `done` runs on the engine's thread when
  // the speech is made, purged or failed. Any thread.
  virtual void speakAsync(const LocalSpeakJob& job, LocalSpeakDone done) = 0;
  // A hint that the next speech will be in this voice: the engine may load it now, while the
  // caller prepares the text. Any thread.
  virtual void prepareVoice(const QString& /*voiceIdentifier*/) {}
  // Ends the speech under way and drops every job waiting; each ends with a failure. Any thread.
  virtual void purge() = 0;
  // The engine's phonemes for `text` (plain, no markup) in the voice, clause by clause, as a check
  // of how it would read a text. Any thread but the engine's own.
  virtual QString textToPhonemes(const QString& voiceIdentifier, const QString& text) = 0;
};

}  // namespace bvx::speech

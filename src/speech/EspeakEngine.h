#pragma once
// The local speech engine over espeak-ng. espeak-ng keeps its state in globals and deadlocks when
// it is terminated and started again, so there is one engine per process, started on first use
// and never stopped, and every call into the library runs on the engine's own thread.

#include <memory>

#include "speech/LocalSpeechEngine.h"

namespace bvx::speech {

// The voices offered, by the engine's names: Mandarin read as pinyin (the plain Mandarin voice
// reads many Hanzi as English), Cantonese, English; a male and a female voice of each.
struct EspeakVoiceEntry {
  const char* identifier;
  const char* name;
  const char* gender;
  const char* languageCode;
  const char* languageFile;    // below the engine's data folder
  const char* dictionaryFile;  // the same
};
const QList<EspeakVoiceEntry>& EspeakVoiceCatalogue();

// The speaking rate in words per minute for a rate of -10..10 (clamped): a speed factor of
// 3^(rate/10) as measured on espeak-ng, which goes no slower than 80.
int EspeakWordsPerMinute(int rate);

// The description a voice is listed and selected by: "eSpeak NG " + identifier.
QString EspeakVoiceDescription(const QString& identifier);

// The process's engine (started on the first call). Any thread.
LocalSpeechEngine& EspeakEngine();

}  // namespace bvx::speech

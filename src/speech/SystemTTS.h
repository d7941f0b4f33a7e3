#pragma once
// Local synthesis: a document spoken by one of the computer's own voices, into its WAV file or
// into memory for a preview. The editor (and `brondavox-cli synth`) hold one TSystemTTS over the
// process's local engine; it keeps the voice chosen last, as the engine object did.
//
// The road of a text to the engine: placeholders filled (upper-casing ASCII letters), the pitch
// markup around it, full-width digits and letters made plain, the SAPI markup translated to SSML
// while each run of plain text is read as an announcer reads it (Chinese voices) and through the
// pronunciation table (Mandarin voices), then Traditional characters for a Cantonese voice.
//
// Threads: make it and call it on one thread (the UI thread); the engine does the work on its own.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "speech/LocalSpeechEngine.h"

class ClockService;

// The speech format of entry `index` of the format list: the index + 4 (a Speech API format
// type, 4 = 8 kHz 8-bit mono ... 39 = 48 kHz 16-bit stereo); -1 for an index outside 0..35.
int Get_WavFormat_Type(int index);

// What the editor's controls hold at a synthesis.
struct TSystemTTSParams {
  QString text;          // the document's text, placeholders and markup as typed
  int rate = 0;          // -10..10
  int pitch = 0;         // -10..10
  int volume = 95;       // 0..100
  int formatIndex = 15;  // 0..35 (see speech/SpeechWav.h)
};

class TSystemTTS {
 public:
  // `pronunciationFile` empty: the program home's "Pronunciation.txt".
  TSystemTTS(bvx::speech::LocalSpeechEngine& engine, const ClockService& clock, QString pronunciationFile = {});

  // Checks that the engine started and takes its voices; on failure logs
  // "初始化系统SAPI语音引擎出错, 错误信息:" and the reason, and every synthesis fails after.
  bool Init_SystemTTS();
  bool IsReady() const { return FReady; }
  // Why Init_SystemTTS failed; empty when it succeeded.
  QString InitError() const { return FInitError; }
  // The voices, in catalogue order (empty before Init_SystemTTS or when it failed).
  QList<bvx::speech::LocalVoiceInfo> Voices() const { return FVoices; }

  // Makes the voice with exactly this description (case counts) the current one; false, and the
  // voice stays as it was, when none has it.
  bool Select_SystemTTS_Voice(const QString& description);
  // The current voice (the first of the catalogue until another is selected).
  bvx::speech::LocalVoiceInfo CurrentVoice() const;
  // True when `description` names one of the voices.
  bool HasVoice(const QString& description) const;

  // The marked-up text the engine receives for `text` in the current voice (placeholders are not
  // filled here).
  QString EngineText(const QString& text, int pitch, int rate) const;

  // Speaks the document with the voice of `voiceDescription` (or the current one when no voice
  // has it) and writes the WAV file in the chosen format, through a temporary file beside it.
  // Waits. False with a reason, writing nothing, when the text is empty, the engine is absent or
  // fails, the format index is outside 0..35, the speech is silent or clips, or the file cannot be
  // written.
  bool SystemTTS_To_Wav(const QString& path, const TSystemTTSParams& params, const QString& voiceDescription,
                        QString* error);
  // The same into memory: the whole WAV file's bytes.
  bool SystemTTS_To_Bytes(const TSystemTTSParams& params, const QString& voiceDescription, QByteArray* wav,
                          QString* error);

  // Starts speaking the document in the background, in the preview format (16 kHz 16-bit stereo),
  // and returns at once; false when the engine is absent or the text is empty. `done` gets the WAV
  // bytes to play (TBAudioEngine::OpenMemory), or an empty array and the reason; it runs on the
  // thread of `context` through its event loop, and not at all once `context` is gone.
  bool SystemTTS_Preview(const TSystemTTSParams& params, const QString& voiceDescription, QObject* context,
                         std::function<void(QByteArray wav, QString error)> done);
  // Drops the preview's speech under way (the caller stops its player) and logs it.
  void SystemTTS_Stop();

 private:
  QString prepare(const TSystemTTSParams& params) const;
  // The checks every synthesis begins with, the voice selected, and what the engine is to speak.
  bool prepareJob(const TSystemTTSParams& params, const QString& voiceDescription, bvx::speech::TWavFormat* format,
                  bvx::speech::LocalSpeakJob* job, QString* error);

  bvx::speech::LocalSpeechEngine& FEngine;
  const ClockService& FClock;
  QString FPronunciationFile;
  bool FReady = false;
  QString FInitError;
  QList<bvx::speech::LocalVoiceInfo> FVoices;
  int FCurrent = 0;
};

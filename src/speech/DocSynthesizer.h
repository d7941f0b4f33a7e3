#pragma once
// What the document editor asks of a synthesis: a document's WAV file written with one voice, and
// for local voices a preview on the loudspeakers with its stop. The editor holds one synthesizer
// for the local voices (TLocalDocSynthesizer, below) and one for the online voices; either can be
// replaced by a stand-in in tests.
//
// Threads: the UI thread, like the editor.

#include <QObject>
#include <QString>

#include <functional>

#include "documents/Records.h"

class TBAudioEngine;
class TSystemTTS;

// How a synthesis ended.
enum TDocSynthesisOutcome {
  DSO_Done,     // the WAV file holds the document's speech
  DSO_Failed,   // an error the operator is shown (its text in `error`)
  DSO_Aborted,  // stopped for a reason already logged, shown to nobody (the online login refused)
};

// Called with the reason when a preview that had started cannot be heard after all.
using TDocPreviewFailed = std::function<void(const QString& error)>;

class TDocSynthesizer {
 public:
  virtual ~TDocSynthesizer() = default;

  // Makes the synthesizer ready once, when the editor is created; false with the reason when it
  // cannot synthesize at all.
  virtual bool Init(QString* error) = 0;

  // Speaks `text` with `voice` and the settings of `item` (Speed, Pitch, Volume, Format, UseBGM
  // as Fill_Doc_Record left them) into the WAV file `wavPath`, and waits. DSO_Done only when the
  // file holds the speech.
  virtual TDocSynthesisOutcome SynthesizeToFile(const TSpeechInfo& voice, const TPeddleItem& item, const QString& text,
                                                const QString& wavPath, QString* error) = 0;

  // Starts speaking `text` on the loudspeakers and returns at once: false with the reason when it
  // cannot start. A failure after the start reaches `failed` later, on the UI thread; a preview
  // stopped by StopPreview reports nothing. A synthesizer without a preview keeps this answer.
  virtual bool Preview(const TSpeechInfo& /*voice*/, const TPeddleItem& /*item*/, const QString& /*text*/,
                       TDocPreviewFailed /*failed*/, QString* error) {
    if (error) *error = QStringLiteral("该语音不能试听");
    return false;
  }
  // Ends the preview under way, the speech still being made and the sound playing.
  virtual void StopPreview() {}
};

// The local voices: TSystemTTS writes the files, and a preview is made in memory and played
// through `previewPlayer` (the editor's own player; none: a preview cannot be heard).
class TLocalDocSynthesizer : public TDocSynthesizer {
 public:
  // Both outlive the synthesizer; the player is initialised by its owner.
  TLocalDocSynthesizer(TSystemTTS& tts, TBAudioEngine* previewPlayer);
  ~TLocalDocSynthesizer() override;

  // Init_SystemTTS.
  bool Init(QString* error) override;
  // The voice is found by its DefaultName among the engine's voices; a voice the engine does not
  // have is refused, never replaced by another one.
  TDocSynthesisOutcome SynthesizeToFile(const TSpeechInfo& voice, const TPeddleItem& item, const QString& text,
                                        const QString& wavPath, QString* error) override;
  // The preview format (16 kHz 16-bit stereo) whatever the document's own; a new preview ends the
  // one playing.
  bool Preview(const TSpeechInfo& voice, const TPeddleItem& item, const QString& text, TDocPreviewFailed failed,
               QString* error) override;
  void StopPreview() override;

 private:
  TSystemTTS& FTTS;
  TBAudioEngine* FPlayer;
  int FPreviewGeneration = 0;  // the preview whose speech may still play
  // Receives the finished previews; gone with the synthesizer, so a late one calls nothing.
  QObject FContext;
};

namespace bvx::speech {
class TMscLibrary;
}

// The online voices: the service writes the files (iFlyTTS_To_Wav over the loaded client library),
// and a preview is the same synthesis into a file of its own in the temporary folder, played
// through `previewPlayer` once it is whole. The service answers while the UI thread waits, as
// the file synthesis does.
class TOnlineDocSynthesizer : public TDocSynthesizer {
 public:
  // The library and the player outlive the synthesizer; null player: no preview.
  TOnlineDocSynthesizer(bvx::speech::TMscLibrary& library, TBAudioEngine* previewPlayer);
  ~TOnlineDocSynthesizer() override;

  // Always ready: a library that is missing or incomplete is reported by each synthesis, with the
  // reason the loader found.
  bool Init(QString* error) override;
  TDocSynthesisOutcome SynthesizeToFile(const TSpeechInfo& voice, const TPeddleItem& item, const QString& text,
                                        const QString& wavPath, QString* error) override;
  bool Preview(const TSpeechInfo& voice, const TPeddleItem& item, const QString& text, TDocPreviewFailed failed,
               QString* error) override;
  void StopPreview() override;

 private:
  bvx::speech::TMscLibrary& FLibrary;
  TBAudioEngine* FPlayer;
  QString FPreviewFile;  // the preview's own file, removed with the next preview or the synthesizer
};

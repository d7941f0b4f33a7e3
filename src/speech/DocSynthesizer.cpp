#include "speech/DocSynthesizer.h"

#include <QDir>

#include <unistd.h>

#include "audio/BAudioEngine.h"
#include "log/MyLog.h"
#include "common/FileNames.h"
#include "common/Guid.h"
#include "speech/LocalSpeechEngine.h"
#include "speech/MscLibrary.h"
#include "speech/OnlineSynthesis.h"
#include "speech/SystemTTS.h"

namespace {

TSystemTTSParams paramsOf(const TPeddleItem& item, const QString& text) {
  TSystemTTSParams params;
  params.text = text;
  params.rate = item.Speed();
  params.pitch = item.Pitch();
  params.volume = item.Volume();
  params.formatIndex = item.Format();
  return params;
}

QString missingVoiceText(const TSpeechInfo& voice) {
  return QStringLiteral("本地语音不存在：") + (voice.DefaultName().isEmpty() ? voice.Name() : voice.DefaultName());
}

}  // namespace

TLocalDocSynthesizer::TLocalDocSynthesizer(TSystemTTS& tts, TBAudioEngine* previewPlayer)
    : FTTS(tts), FPlayer(previewPlayer) {}

TLocalDocSynthesizer::~TLocalDocSynthesizer() = default;

bool TLocalDocSynthesizer::Init(QString* error) {
  if (FTTS.Init_SystemTTS()) return true;
  if (error) *error = FTTS.InitError();
  return false;
}

TDocSynthesisOutcome TLocalDocSynthesizer::SynthesizeToFile(const TSpeechInfo& voice, const TPeddleItem& item,
                                                            const QString& text, const QString& wavPath,
                                                            QString* error) {
  // The engine would keep the voice it used last; a document in another voice than it was given
  // is worse than no document.
  if (FTTS.IsReady() && !FTTS.HasVoice(voice.DefaultName())) {
    if (error) *error = missingVoiceText(voice);
    return DSO_Failed;
  }
  return FTTS.SystemTTS_To_Wav(wavPath, paramsOf(item, text), voice.DefaultName(), error) ? DSO_Done : DSO_Failed;
}

bool TLocalDocSynthesizer::Preview(const TSpeechInfo& voice, const TPeddleItem& item, const QString& text,
                                   TDocPreviewFailed failed, QString* error) {
  const auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  if (!FTTS.IsReady()) return fail(QStringLiteral("语音引擎没有初始化"));
  if (!FTTS.HasVoice(voice.DefaultName())) return fail(missingVoiceText(voice));
  if (FPlayer == nullptr) return fail(QStringLiteral("没有可用的试听播放器"));
  // One preview at a time: the sound of the one before ends here, and its speech, when it is still
  // being made, is dropped when it comes.
  if (FPlayer->PlayState() != PS_STOPPED) FPlayer->Stop();
  const int generation = ++FPreviewGeneration;
  TBAudioEngine* player = FPlayer;
  // The callback runs on FContext's thread and never after FContext (a member) is gone.
  const bool started = FTTS.SystemTTS_Preview(
      paramsOf(item, text), voice.DefaultName(), &FContext,
      [this, generation, player, failed](QByteArray wav, QString reason) {
        if (generation != FPreviewGeneration) return;
        if (wav.isEmpty()) {
          // A stop is no failure; anything else the operator hears nothing of must be said.
          if (reason != bvx::speech::SpeechPurgedText() && failed) failed(reason);
          return;
        }
        if (!player->OpenMemory(wav) || !player->Play()) {
          AppLogAdd(QStringLiteral("文稿试听播放失败"), Log_Error);
          if (failed) failed(QStringLiteral("文稿试听播放失败"));
        }
      });
  return started ? true : fail(QStringLiteral("文稿试听无法开始"));
}

void TLocalDocSynthesizer::StopPreview() {
  ++FPreviewGeneration;
  FTTS.SystemTTS_Stop();
  if (FPlayer != nullptr && FPlayer->PlayState() != PS_STOPPED) FPlayer->Stop();
}

// ---- online voices ----

TOnlineDocSynthesizer::TOnlineDocSynthesizer(bvx::speech::TMscLibrary& library, TBAudioEngine* previewPlayer)
    : FLibrary(library), FPlayer(previewPlayer) {}

TOnlineDocSynthesizer::~TOnlineDocSynthesizer() {
  if (!FPreviewFile.isEmpty()) ::unlink(EncodeFileName(FPreviewFile).constData());
}

bool TOnlineDocSynthesizer::Init(QString* /*error*/) { return true; }

TDocSynthesisOutcome TOnlineDocSynthesizer::SynthesizeToFile(const TSpeechInfo& /*voice*/, const TPeddleItem& item,
                                                             const QString& text, const QString& wavPath,
                                                             QString* error) {
  // The record carries the voice (its Speech field) and the service's settings.
  return bvx::speech::iFlyTTS_To_Wav(item, text, wavPath, error, FLibrary) ? DSO_Done : DSO_Failed;
}

bool TOnlineDocSynthesizer::Preview(const TSpeechInfo& /*voice*/, const TPeddleItem& item, const QString& text,
                                    TDocPreviewFailed /*failed*/, QString* error) {
  if (FPlayer == nullptr) {
    if (error) *error = QStringLiteral("没有可用的试听播放器");
    return false;
  }
  StopPreview();
  // A name of its own in the temporary folder: never a document's file, never a name another
  // program chose.
  FPreviewFile = QDir::tempPath() + QStringLiteral("/brondavox-preview-") + NewGuidString() + QStringLiteral(".wav");
  if (!bvx::speech::iFlyTTS_To_Wav(item, text, FPreviewFile, error, FLibrary)) return false;
  if (!FPlayer->Open(FPreviewFile) || !FPlayer->Play()) {
    AppLogAdd(QStringLiteral("文稿试听播放失败"), Log_Error);
    if (error) *error = QStringLiteral("文稿试听播放失败");
    return false;
  }
  return true;
}

void TOnlineDocSynthesizer::StopPreview() {
  if (FPlayer != nullptr && FPlayer->PlayState() != PS_STOPPED) FPlayer->Stop();
  if (FPlayer != nullptr) FPlayer->Close();
  if (!FPreviewFile.isEmpty()) {
    ::unlink(EncodeFileName(FPreviewFile).constData());
    FPreviewFile.clear();
  }
}

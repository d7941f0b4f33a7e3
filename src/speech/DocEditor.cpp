/*
 * Backs the document editor window. It keeps the title, text, chosen voice and speech settings of
 * one broadcast document (a TPeddleItem), writes the document's text file, synthesizes its WAV and
 * adds or updates its row in the document list. FormCreate runs first, loading the voices and
 * title presets; ShowNew or ShowEdit then sets FNewPeddle and calls FormShow, which works out the
 * text and WAV paths from the item and loads the text of an existing document. Click methods
 * return a TEditorResult with message and focus, and the window learns of title, button and
 * message changes through OnMainTitleChange, OnButtonsEnable and OnShowMessage. OK saves the text,
 * then the speech, then the list; Cancel deletes the files of a new document that was never
 * finished.
 */
#include "speech/DocEditor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include "common/FileNames.h"
#include "common/GbkText.h"
#include "common/Guid.h"
#include "log/MyLog.h"

namespace {

const QString kAttention = QStringLiteral("请注意");

QString normalizeLineEnds(QString text) {
  // CRLF must be replaced before a lone CR; otherwise each CRLF would turn into two newlines.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // A rich text box hands its paragraphs over with these.
  text.replace(QChar(0x2029), QLatin1Char('\n'));
  text.replace(QChar(0x2028), QLatin1Char('\n'));
  return text;
}

// A title line that its encoding could not read, or that carries control characters, is no title.
bool isReadableTitle(const QString& line) {
  // Rejects U+FFFD, which a failed decoding leaves behind, and control characters other than tab,
  // DEL included.
  return std::none_of(line.begin(), line.end(), [](QChar c) {
    return c == QChar::ReplacementCharacter || (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F;
  });
}


// Removes a document's file when it is there; a file that is not there is no failure.
void removeDocumentFile(const QString& path, const QString& folder) {
  if (path.isEmpty()) return;
  const FileStatus status = StatFile(path);
  // When the file is absent and FollowLinks gives back the path itself, there is nothing to remove
  // and the call ends.
  if (status.kind == FileStatus::Missing && status.errorNumber == ENOENT) {
    // A dangling link still takes the name.
    if (FollowLinks(path) == path) return;
  }
  QString error;
  // A failed removal is only logged; the caller is not told.
  if (!RemoveFileInside(path, folder, &error))
    AppLogAdd(QStringLiteral("删除文稿文件失败：") + error + QStringLiteral(": ") + path, Log_Warn);
}

// The WAV a synthesis writes first, beside the document's own, so that the document's file is
// replaced only by speech that was checked.
QString pendingWavFile(const QString& wavFile) {
  // The pending file is in the WAV's folder, with the WAV's file name preceded by a dot and
  // followed by .part. synthesizeWav and Cancel both derive it here, so they agree on the name.
  return FolderPart(wavFile) + QLatin1Char('.') + FileNamePart(wavFile) + QStringLiteral(".part");
}

}  // namespace

QString DocTitleFileName() { return QStringLiteral("DocTitle.ini"); }

QStringList Load_Doc_Titles(const QString& fileName) {
  const FileStatus status = StatFile(fileName);
  // A preset file that does not exist gives no titles and no log; one that exists but cannot be
  // read is logged and also gives none.
  if (status.kind == FileStatus::Missing && status.errorNumber == ENOENT) return {};
  TDocTextFile file;
  QString error;
  if (!Read_Doc_Text_File(fileName, &file, &error)) {
    AppLogAdd(QStringLiteral("文稿标题预设文件无法读取：") + error + QStringLiteral(": ") + fileName, Log_Warn);
    return {};
  }
  QStringList titles;
  int damaged = 0;
  // Blank lines are skipped and damaged lines are counted, then logged once after the loop; the
  // rest are kept trimmed, in file order.
  for (const QString& line : normalizeLineEnds(file.Text).split(QLatin1Char('\n'))) {
    const QString title = line.trimmed();
    if (title.isEmpty()) continue;
    if (!isReadableTitle(title)) {
      ++damaged;
      continue;
    }
    titles.append(title);
  }
  if (damaged > 0)
    AppLogAdd(QStringLiteral("文稿标题预设文件中有 %1 行无法识别，已略过：").arg(damaged) + fileName, Log_Warn);
  return titles;
}

QString Doc_Text_To_File(const QString& text) {
  // Every line, the last included, ends in CRLF, so "a\nb" becomes "a\r\nb\r\n". Empty text stays
  // empty rather than becoming one CRLF.
  if (text.isEmpty()) return {};
  QString out;
  for (const QString& line : normalizeLineEnds(text).split(QLatin1Char('\n'))) out += line + QStringLiteral("\r\n");
  return out;
}

QString Doc_Text_From_File(const QString& fileText) {
  QString text = normalizeLineEnds(fileText);
  // Chopping one trailing newline undoes the CRLF that Doc_Text_To_File adds after the last line,
  // so "a\r\nb\r\n" comes back as "a\nb".
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

bool scShellLVAddFolder(const QString& name, bool isFolder) {
  // Folders always pass. A file passes only when the part from its last dot is .txt in any case,
  // so notes.TXT passes and a name without a dot does not.
  if (isFolder) return true;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && name.mid(dot).toUpper() == QLatin1String(".TXT");
}

TDocEditorLogic::TDocEditorLogic(TDocEditorServices services) : FServices(std::move(services)) {}

TDocEditorLogic::~TDocEditorLogic() = default;

void TDocEditorLogic::FormCreate(QList<TEditorVoiceItem> voices) {
  FVoices = std::move(voices);
  QString error;
  // Init runs only when a local synthesizer exists, and either outcome is only logged.
  const bool ready = FServices.LocalSynthesizer != nullptr && FServices.LocalSynthesizer->Init(&error);
  AppLogAdd(ready ? QStringLiteral("语音引擎初始化成功！") : QStringLiteral("语音引擎初始化失败！"), Log_Info);

  // The first voice: a "VW HUI" voice when one is installed, else entry 2.
  int chosen = -1;
  // The scan starts at entry 1, so entry 0 is never chosen, and names compare case-insensitively.
  // With no match and no data at entry 2, the selection stays as it was.
  for (int i = 1; i < FVoices.size() && chosen < 0; ++i) {
    const TEditorVoiceItem& item = FVoices.at(i);
    if (item.HasData && item.Data.Name().toUpper() == QLatin1String("VW HUI")) chosen = i;
  }
  if (chosen < 0 && FVoices.size() > 2 && FVoices.at(2).HasData) chosen = 2;
  if (chosen >= 0) {
    FSelectedVoice = chosen;
    FSpeechInfo = FVoices.at(chosen).Data;
  }

  // Without a program home the name alone would be read from the current folder.
  if (!FServices.Folders.AppPath.isEmpty())
    FTitlePresets = Load_Doc_Titles(FServices.Folders.AppPath + DocTitleFileName());
  if (!FTitlePresets.isEmpty()) FTitleText = FTitlePresets.first();
}

void TDocEditorLogic::SetCaption(const QString& caption) {
  FCaption = caption;
  setMainTitle(caption);
}

void TDocEditorLogic::FormShow() {
  // Reset on every show so the text and the made flag never carry over from the last document.
  FDocText.clear();
  FDocumentMade = false;
  if (FNewPeddle) {
    // A new document gets a fresh GUID and the current voice before the paths are worked out from
    // the item below.
    FPeddleItem.SetsGUID(NewGuidString());
    FPeddleItem.SetSpeech(FSpeechInfo);
    if (!FTitlePresets.isEmpty()) FTitleText = FTitlePresets.first();
  }
  FDocFile = DocumentFilePath(FServices.Folders.AppDocPath, FPeddleItem, QStringLiteral(".txt"));
  FWavFile = DocumentFilePath(FServices.Folders.AppWavPath, FPeddleItem, QStringLiteral(".wav"));
  // A new document has no file to load yet, so it stops once the paths are set.
  if (FNewPeddle) return;

  FTitleText = FPeddleItem.DocTitle();
  const FileStatus status = StatFile(FDocFile);
  // An empty path or any Missing status cancels the load and leaves the text empty; a read failure
  // does the same with a warning.
  if (FDocFile.isEmpty() || status.kind == FileStatus::Missing) {
    AppLogAdd(QStringLiteral("文稿记录指定的文本文件不存在，载入取消"), Log_Info);
  } else {
    TDocTextFile file;
    QString error;
    if (Read_Doc_Text_File(FDocFile, &file, &error)) {
      FDocText = Doc_Text_From_File(file.Text);
      // The encoding is remembered so saveDocText writes the file back the same way.
      FTextEncoding = file.Encoding;
    } else {
      AppLogAdd(QStringLiteral("文稿文本文件无法读取，载入取消：") + error + QStringLiteral(": ") + FDocFile, Log_Warn);
    }
  }

  // The document's voice by its DefaultName; a voice no longer installed gives entry 2.
  const QString wanted = FPeddleItem.Speech().DefaultName().toUpper();
  // Voices compare by DefaultName, case-insensitively, from entry 1 on. A voice no longer
  // installed falls back to entry 2 when that entry has data.
  int chosen = -1;
  for (int i = 1; i < FVoices.size() && chosen < 0; ++i) {
    const TEditorVoiceItem& item = FVoices.at(i);
    if (item.HasData && item.Data.DefaultName().toUpper() == wanted) chosen = i;
  }
  if (chosen < 0 && FVoices.size() > 2 && FVoices.at(2).HasData) chosen = 2;
  if (chosen >= 0) {
    FSelectedVoice = chosen;
    FSpeechInfo = FVoices.at(chosen).Data;
  }
}

void TDocEditorLogic::ShowNew() {
  // FNewPeddle is set before FormShow because FormShow branches on it.
  FNewPeddle = true;
  FPeddleItem.Init();
  SetCaption(QStringLiteral("新建文稿"));
  FormShow();
}

void TDocEditorLogic::ShowEdit(const TPeddleItem& item) {
  FNewPeddle = false;
  FPeddleItem.Init();
  // The list row itself changes only through updateListRow after a successful OK.
  FPeddleItem = item;
  SetCaption(QStringLiteral("编辑文稿"));
  FormShow();
}

// Online voice settings are kept in 0..100, system voice settings in -10..10 and volume in 0..100;
// a position of 120 becomes 100.
void TDocEditorLogic::scTB_iFlySpeedChange(int position) { FiFlySpeed = std::clamp(position, 0, 100); }
void TDocEditorLogic::scTB_iFlyPitchChange(int position) { FiFlyPitch = std::clamp(position, 0, 100); }
void TDocEditorLogic::scTB_TTSpeedChange(int position) { FTTSpeed = std::clamp(position, -10, 10); }
void TDocEditorLogic::scTB_TTSPitchChange(int position) { FTTSPitch = std::clamp(position, -10, 10); }
void TDocEditorLogic::scTB_VolumeChange(int position) { FVolume = std::clamp(position, 0, 100); }

QString TDocEditorLogic::iFlyGroupCaption() const {
  return QStringLiteral("讯飞语音库：[语速：%1， 音调：%2]").arg(FiFlySpeed).arg(FiFlyPitch);
}

QString TDocEditorLogic::SystemGroupCaption() const {
  return QStringLiteral("系统语音库：[语速：%1，音调：%2]").arg(FTTSpeed).arg(FTTSPitch);
}

QString TDocEditorLogic::VolumeCaption() const { return QString::number(FVolume); }

void TDocEditorLogic::SetFormatIndex(int index) {
  // An index outside the known WAV formats is ignored and the old format kept.
  if (index >= 0 && index < bvx::speech::kWavFormatCount) FFormatIndex = index;
}

bool TDocEditorLogic::scAdvLB_TTSItemClick(int index) { return selectVoice(index); }

bool TDocEditorLogic::selectVoice(int index) {
  if (index < 0 || index >= FVoices.size()) return false;
  const TEditorVoiceItem& item = FVoices.at(index);
  // Headers and entries without data cannot be selected; the old selection stays and false is
  // returned.
  if (item.Header || !item.HasData) return false;
  FSelectedVoice = index;
  FSpeechInfo = item.Data;
  return true;
}

QString TDocEditorLogic::TTSNameCaption() const {
  if (FSelectedVoice < 0) return {};
  return FSpeechInfo.Name() + QStringLiteral(" - ") + FSpeechInfo.Detail();
}

void TDocEditorLogic::Fill_Doc_Record(TPeddleItem& record, const TSpeechInfo& voice) const {
  record.SetSpeech(voice);
  record.SetDocTitle(FTitleText);
  record.SetTTSLib(voice.Name());
  record.SetOnLine(voice.Online());
  // Online voices take the FiFly values and the default WAV format, whatever FFormatIndex is;
  // local voices take the system values and the chosen format.
  if (voice.Online()) {
    record.SetSpeed(FiFlySpeed);
    record.SetPitch(FiFlyPitch);
    record.SetFormat(bvx::speech::kDefaultWavFormatIndex);
  } else {
    record.SetSpeed(FTTSpeed);
    record.SetPitch(FTTSPitch);
    record.SetFormat(FFormatIndex);
  }
  record.SetUseBGM(FUseBGM);
  // FVolume is clamped to 0..100, so the narrowing cast keeps its value.
  record.SetVolume(static_cast<std::uint8_t>(FVolume));
}

void TDocEditorLogic::setMainTitle(const QString& text) {
  FMainTitle = text;
  if (OnMainTitleChange) OnMainTitleChange(text);
}

void TDocEditorLogic::buttonsEnable(bool enabled) {
  if (OnButtonsEnable) OnButtonsEnable(enabled);
}

TEditorResult TDocEditorLogic::checkInput() const {
  // The title is checked before the text, so with both blank only the title is reported, with
  // focus on it. Only a failure carries a message caption.
  TEditorResult result;
  // Blanks alone make no title and no text: nothing would be read out.
  if (FTitleText.trimmed().isEmpty()) {
    result.Message = QStringLiteral("文稿标题不能为空");
    result.Focus = EF_Title;
  } else if (FDocText.trimmed().isEmpty()) {
    result.Message = QStringLiteral("文稿内容不能为空");
    result.Focus = EF_Text;
  } else {
    result.Ok = true;
    return result;
  }
  result.MessageCaption = kAttention;
  return result;
}

TDocSynthesizer* TDocEditorLogic::synthesizerFor(const TSpeechInfo& voice) const {
  return voice.Online() ? FServices.OnlineSynthesizer : FServices.LocalSynthesizer;
}

bool TDocEditorLogic::saveDocText(QString* error) {
  // error must point to a string; it is written on each failure path.
  if (FDocFile.isEmpty()) {
    *error = QStringLiteral("文稿标识无效，无法保存文稿：") + FPeddleItem.sGUID();
    return false;
  }
  TDocTextEncoding encoding = FTextEncoding;
  const QString fileText = Doc_Text_To_File(FDocText);
  // A character GBK lacks would be saved as "?": such a text keeps every character in UTF-8,
  // whose mark the reader knows.
  if (encoding == TDocTextEncoding::Gbk && FromGbk(ToGbk(fileText)) != fileText) {
    // A text that does not survive a round trip through GBK switches this save, not FTextEncoding,
    // to UTF-8 with BOM; the next save checks again.
    encoding = TDocTextEncoding::Utf8Bom;
    AppLogAdd(QStringLiteral("文稿内容含有GBK不能表示的字符，文本文件以UTF-8保存：") + FDocFile, Log_Info);
  }
  return bvx::speech::WriteFileReplacing(FDocFile, Doc_Text_Bytes(fileText, encoding), error);
}

TDocSynthesisOutcome TDocEditorLogic::synthesizeWav(QString* error) {
  if (FWavFile.isEmpty()) {
    *error = QStringLiteral("文稿标识无效，无法生成语音文件：") + FPeddleItem.sGUID();
    return DSO_Failed;
  }
  TDocSynthesizer* synthesizer = synthesizerFor(FSpeechInfo);
  if (synthesizer == nullptr) {
    *error = FSpeechInfo.Online() ? QStringLiteral("在线语音合成不可用") : QStringLiteral("本地语音合成不可用");
    return DSO_Failed;
  }
  const QString folder = FServices.Folders.AppWavPath;
  // A pending file left by an earlier run is removed first, so the synthesizer starts from
  // nothing.
  const QString pending = pendingWavFile(FWavFile);
  removeDocumentFile(pending, folder);
  const TDocSynthesisOutcome outcome =
      synthesizer->SynthesizeToFile(FSpeechInfo, FPeddleItem, FDocText, pending, error);
  // Aborted and failed outcomes both discard the pending file and are passed on unchanged; the
  // document's WAV stays as it was.
  if (outcome != DSO_Done) {
    removeDocumentFile(pending, folder);
    return outcome;
  }
  // Whatever voice made it, nothing silent or clipped goes to air.
  QByteArray wav;
  QString problem;
  if (!ReadFileByName(pending, &wav, &problem)) {
    problem = QStringLiteral("合成的语音文件无法读取：") + problem;
  } else {
    // An empty result from SpeechWavProblem means the WAV that was read back passed the check.
    problem = bvx::speech::SpeechWavProblem(wav);
  }
  // The document's WAV is replaced only when the check passed. A failed write that gives no
  // message of its own gets a generic one.
  if (problem.isEmpty() && !bvx::speech::WriteFileReplacing(FWavFile, wav, &problem) && problem.isEmpty())
    problem = QStringLiteral("语音文件无法写入：") + FWavFile;
  // The pending file is removed on every path from here, success included.
  removeDocumentFile(pending, folder);
  if (!problem.isEmpty()) {
    *error = problem;
    return DSO_Failed;
  }
  return DSO_Done;
}

bool TDocEditorLogic::updateListRow(QString* error) {
  // Needs a non-null DocList; scBtn_OKClick checks that before calling.
  TDocList& list = *FServices.DocList;
  const QString id = FPeddleItem.sGUID();
  for (int i = 0; i < list.Count(); ++i) {
    TDocListRow& row = list.Row(i);
    // Rows without data are skipped, GUIDs compare case-insensitively, and only the first matching
    // row is updated.
    if (!row.Data || row.Data->sGUID().compare(id, Qt::CaseInsensitive) != 0) continue;
    list.BeginUpdate();
    row.Caption = FPeddleItem.DocTitle();
    row.SubItem = FPeddleItem.TTSLib();
    *row.Data = FPeddleItem;
    // A row changed in place announces nothing; setting the selection again does.
    list.SetSelected(list.Selected());
    list.EndUpdate();
    AppLogAdd(QStringLiteral("文稿记录已更新：") + FPeddleItem.DocTitle(), Log_Info);
    // The list file is saved only after a change, and the save's result becomes the method's
    // result.
    return Save_Peddle_List(list, FServices.Folders.AppListDoc, error);
  }
  AppLogAdd(QStringLiteral("文稿列表中没有该文稿，列表未更新：") + FPeddleItem.DocTitle(), Log_Warn);
  // A document missing from the list is only logged and counts as success, since nothing changed
  // that needs saving.
  return true;
}

TEditorResult TDocEditorLogic::scBtn_OKClick() {
  // The progress title is shown before the check and taken back if the input fails.
  setMainTitle(FCaption + QStringLiteral(" - 正在生成文稿......请稍候"));
  TEditorResult result = checkInput();
  if (!result.Ok) {
    setMainTitle(FCaption);
    return result;
  }
  result.Ok = false;
  buttonsEnable(false);
  // The record is filled before anything is written, so it carries the voice and settings used for
  // this text and WAV.
  Fill_Doc_Record(FPeddleItem, FSpeechInfo);

  // fail restores the title and buttons. An empty message, which aborts use, skips both the log
  // and the message text.
  const auto fail = [&](const QString& message) {
    setMainTitle(FCaption);
    buttonsEnable(true);
    if (!message.isEmpty()) {
      AppLogAdd(QStringLiteral("文稿生成失败：") + message, Log_Error);
      result.Message = message;
      result.MessageCaption = kAttention;
    }
    return result;
  };
  QString error;
  // The text is saved before the speech, so a synthesis failure leaves the newly saved text file
  // in place.
  if (!saveDocText(&error)) return fail(QStringLiteral("文稿保存失败：") + error);
  const TDocSynthesisOutcome outcome = synthesizeWav(&error);
  // An abort was logged where it happened and is not shown.
  if (outcome == DSO_Aborted) return fail({});
  if (outcome != DSO_Done) return fail(error);

  // From here on, Cancel no longer deletes the files, because the document counts as made.
  FDocumentMade = true;
  bool listSaved = true;
  error.clear();
  // A missing list counts as a failed list save and is reported below like one.
  if (FServices.DocList == nullptr) {
    listSaved = false;
    error = QStringLiteral("没有文稿列表");
  } else if (FNewPeddle) {
    Add_Peddle_List(*FServices.DocList, FPeddleItem);
    AppLogAdd(QStringLiteral("新建文稿：") + FPeddleItem.DocTitle(), Log_Info);
    listSaved = Save_Peddle_List(*FServices.DocList, FServices.Folders.AppListDoc, &error);
  } else {
    listSaved = updateListRow(&error);
  }
  if (!listSaved) {
    // The document is made and listed; pressing OK again would list it twice, so the window
    // closes all the same and the operator learns that the list file is behind.
    AppLogAdd(QStringLiteral("文稿列表保存失败：") + error, Log_Error);
    result.Message = QStringLiteral("文稿已生成，但文稿列表保存失败：") + error;
    result.MessageCaption = kAttention;
  }
  setMainTitle(FCaption + QStringLiteral(" - 文稿生成完毕！"));
  buttonsEnable(true);
  result.Ok = true;
  result.CloseWindow = true;
  return result;
}

void TDocEditorLogic::scBtn_CancelClick() {
  // Only a new document that never reached FDocumentMade loses its files; an edited document keeps
  // them.
  if (!FNewPeddle || FDocumentMade) return;
  removeDocumentFile(FDocFile, FServices.Folders.AppDocPath);
  removeDocumentFile(FWavFile, FServices.Folders.AppWavPath);
  if (!FWavFile.isEmpty()) removeDocumentFile(pendingWavFile(FWavFile), FServices.Folders.AppWavPath);
}

TEditorResult TDocEditorLogic::sGBtn_PlayTTSClick() {
  TEditorResult result = checkInput();
  if (!result.Ok) return result;
  result.Ok = false;
  Fill_Doc_Record(FPeddleItem, FSpeechInfo);
  QString error;
  // An online voice has no separate preview and synthesizes the document's WAV instead. An abort
  // returns Ok false with no message.
  if (FSpeechInfo.Online()) {
    // The service's preview is the document's WAV file itself; it plays nothing.
    const TDocSynthesisOutcome outcome = synthesizeWav(&error);
    if (outcome == DSO_Done) {
      result.Ok = true;
    } else if (outcome == DSO_Failed) {
      result.Message = error;
      result.MessageCaption = kAttention;
    }
    return result;
  }
  TDocSynthesizer* synthesizer = synthesizerFor(FSpeechInfo);
  if (synthesizer == nullptr) {
    error = QStringLiteral("本地语音合成不可用");
  } else {
    // Failures the synthesizer reports through this callback go to OnShowMessage, when it is set,
    // with the attention caption.
    const auto failed = [this](const QString& reason) {
      if (OnShowMessage) OnShowMessage(reason, kAttention);
    };
    // Preview's return value becomes Ok; on false, its error becomes the message.
    result.Ok = synthesizer->Preview(FSpeechInfo, FPeddleItem, FDocText, failed, &error);
  }
  if (!result.Ok) {
    result.Message = error;
    result.MessageCaption = kAttention;
  }
  return result;
}

void TDocEditorLogic::sGBtn_StopTTSClick() {
  // Only the local synthesizer has a preview to stop.
  if (FServices.LocalSynthesizer != nullptr) FServices.LocalSynthesizer->StopPreview();
}

TEditorResult TDocEditorLogic::scBtn_LoadFileClick(const QString& fileName) {
  TEditorResult result;
  TDocTextFile file;
  QString error;
  if (!Read_Doc_Text_File(fileName, &file, &error)) {
    result.Message = QStringLiteral("文稿内容载入失败：") + error + QStringLiteral(": ") + fileName;
    result.MessageCaption = kAttention;
    AppLogAdd(result.Message, Log_Warn);
    return result;
  }
  // A loaded file replaces the text and sets the encoding for the next save; the title is left as
  // it is.
  FDocText = Doc_Text_From_File(file.Text);
  FTextEncoding = file.Encoding;
  result.Ok = true;
  result.Focus = EF_Text;
  return result;
}

#pragma once
// The document editor without its window: the voice list it picks from, the values of its
// controls, the title presets of "DocTitle.ini", the text file in its encoding, and what OK,
// cancel, preview, stop and loading a file do to the document's files and the document list.
// The window shows what this object holds and hands every operator action to it; a message the
// operator must see comes back as text (and caption) for the window's message box.
//
// A document's files: "<AppDocPath><sGUID>.txt" (lines ended by CR LF; GBK, or the encoding and
// byte-order mark of the file the text was last loaded from) and "<AppWavPath><sGUID>.wav".
//
// Threads: make it and call it on the UI thread; its events are raised there.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "common/AppFolders.h"
#include "documents/DocumentList.h"
#include "documents/DocumentText.h"
#include "documents/Records.h"
#include "speech/DocSynthesizer.h"
#include "speech/SpeechWav.h"

// One item of the editor's voice list, as the voice catalogue builds it: index 0 the online
// header (no data), 1..4 the online voices, 5 the header of the local voices (with its record),
// the local voices from 6.
struct TEditorVoiceItem {
  bool Header = false;
  bool HasData = false;
  TSpeechInfo Data;
};

// What the editor works with; everything outlives the editor.
struct TDocEditorServices {
  TAppFolders Folders;                             // AppPath (DocTitle.ini), AppDocPath, AppWavPath, AppListDoc
  TDocList* DocList = nullptr;                     // the main window's document list
  TDocSynthesizer* LocalSynthesizer = nullptr;     // the computer's own voices
  TDocSynthesizer* OnlineSynthesizer = nullptr;    // the service's voices; none: they cannot be synthesized
};

// Where the window puts the focus after a message.
enum TEditorFocus { EF_None, EF_Title, EF_Text };

// What an operator action ended with, for the window.
struct TEditorResult {
  bool Ok = false;            // the action did what it was asked
  bool CloseWindow = false;   // the window closes now
  QString Message;            // a message box to show; empty: none
  QString MessageCaption;     // its caption
  TEditorFocus Focus = EF_None;
};

// The name of the title preset file in the program home.
QString DocTitleFileName();  // "DocTitle.ini"

// The title presets of `fileName`: its lines, read as a document's text file is (byte-order mark,
// else GBK); blank lines are left out, and so is a line that is not text (bytes its encoding
// cannot read, control characters), with a log line. A missing file gives no presets; one that
// cannot be read (a folder, no permission) gives none and is logged. Any thread.
QStringList Load_Doc_Titles(const QString& fileName);

// The editor's text as a text file holds it: every line ended by CR LF.
QString Doc_Text_To_File(const QString& text);
// A text file's text as the editor shows it: lines joined by "\n", without the last line's end.
QString Doc_Text_From_File(const QString& fileText);

// True when the file list beside the editor shows the entry: every folder, and a file whose
// extension, upper-cased, is ".TXT".
bool scShellLVAddFolder(const QString& name, bool isFolder);

class TDocEditorLogic {
 public:
  // Typing in the text box stops at this many characters; a loaded file is not cut.
  static constexpr int MaxTypedChars = 8000;
  static constexpr int iFlyDefault = 50;     // online speed and pitch, 0..100
  static constexpr int VolumeDefault = 95;   // 0..100

  explicit TDocEditorLogic(TDocEditorServices services);
  ~TDocEditorLogic();
  TDocEditorLogic(const TDocEditorLogic&) = delete;
  TDocEditorLogic& operator=(const TDocEditorLogic&) = delete;

  // ---- events (UI thread) ----

  // The top bar's caption changed (scLbl_MainTitle): the window caption, or it with a progress text.
  std::function<void(const QString& caption)> OnMainTitleChange;
  // OK, cancel and close are disabled (false) while a document is made, enabled again after.
  std::function<void(bool enabled)> OnButtonsEnable;
  // A message box that comes later than the action that caused it (a preview that fails).
  std::function<void(const QString& text, const QString& caption)> OnShowMessage;

  // ---- life ----

  // Once, when the program starts: takes the voice list, makes the local synthesizer ready (logs
  // "语音引擎初始化成功！" or "语音引擎初始化失败！"), chooses the first voice (a "VW HUI" voice,
  // else entry 2) and loads the title presets from the program home's DocTitle.ini.
  void FormCreate(QList<TEditorVoiceItem> voices);

  // What the main window sets before each showing.
  void SetNewPeddle(bool newPeddle) { FNewPeddle = newPeddle; }
  bool NewPeddle() const { return FNewPeddle; }
  void SetPeddleItem(const TPeddleItem& item) { FPeddleItem = item; }
  const TPeddleItem& PeddleItem() const { return FPeddleItem; }
  // The window caption; the top bar shows it too.
  void SetCaption(const QString& caption);
  QString Caption() const { return FCaption; }
  QString MainTitle() const { return FMainTitle; }

  // The text box emptied; a new document gets its sGUID, the current voice and the first title
  // preset; an existing one its title, its text file (logged when missing) and its voice from the
  // list (entry 2 when the voice is gone). The settings keep the values of the last editing.
  void FormShow();

  // The main window's "新建文稿" and "编辑文稿": the mode, a blank record (or a copy of the
  // row's), the caption "新建文稿" / "编辑文稿", then FormShow. The list's own log line is the
  // caller's.
  void ShowNew();
  void ShowEdit(const TPeddleItem& item);

  // ---- the document's files ----

  QString DocFile() const { return FDocFile; }
  QString WavFile() const { return FWavFile; }
  // The encoding the next save of the text file uses.
  TDocTextEncoding TextEncoding() const { return FTextEncoding; }

  // ---- controls ----

  QString TitleText() const { return FTitleText; }
  void SetTitleText(const QString& title) { FTitleText = title; }
  QStringList TitlePresets() const { return FTitlePresets; }
  // The text box's text, lines joined by "\n".
  QString DocText() const { return FDocText; }
  void SetDocText(const QString& text) { FDocText = text; }
  void sGBtn_ClearClick() { FDocText.clear(); }

  // Track bars and their captions; values are kept within the bar's range.
  void scTB_iFlySpeedChange(int position);
  void scTB_iFlyPitchChange(int position);
  void scTB_TTSpeedChange(int position);
  void scTB_TTSPitchChange(int position);
  void scTB_VolumeChange(int position);
  int iFlySpeed() const { return FiFlySpeed; }
  int iFlyPitch() const { return FiFlyPitch; }
  int TTSpeed() const { return FTTSpeed; }
  int TTSPitch() const { return FTTSPitch; }
  int Volume() const { return FVolume; }
  // "讯飞语音库：[语速：50， 音调：50]", "系统语音库：[语速：0，音调：0]", "95".
  QString iFlyGroupCaption() const;
  QString SystemGroupCaption() const;
  QString VolumeCaption() const;
  // The quality list (0..35, WavFormatCaption); an index outside it is ignored.
  void SetFormatIndex(int index);
  int FormatIndex() const { return FFormatIndex; }
  void SetUseBGM(bool useBGM) { FUseBGM = useBGM; }
  bool UseBGM() const { return FUseBGM; }

  // ---- voices ----

  const QList<TEditorVoiceItem>& Voices() const { return FVoices; }
  int SelectedVoice() const { return FSelectedVoice; }
  // The current voice: the one last chosen.
  const TSpeechInfo& SpeechInfo() const { return FSpeechInfo; }
  // A click on item `index`: a voice item becomes the current voice; a header item or one
  // without data changes nothing (false).
  bool scAdvLB_TTSItemClick(int index);
  // What the voice label shows: Name + " - " + Detail of the current voice.
  QString TTSNameCaption() const;
  // True when the online settings are enabled (and the local ones disabled): the current voice
  // is online.
  bool OnlineSettingsEnabled() const { return FSpeechInfo.Online(); }

  // ---- actions ----

  // Copies the controls into `record`: the voice whole, the title (cut to its field), the voice
  // name and online flag, speed and pitch (online bars and format 15, or the local bars and the
  // quality), background sound and volume. Other fields keep their values.
  void Fill_Doc_Record(TPeddleItem& record, const TSpeechInfo& voice) const;

  // OK: the title and text checks ("文稿标题不能为空" / "文稿内容不能为空", caption "请注意"), the
  // record filled, the text file saved, the WAV made (a silent or clipped one refused), then a new
  // document joins the list, an edited one updates its row, and the list file is saved. Waits
  // for the synthesis. CloseWindow when the document is made.
  TEditorResult scBtn_OKClick();
  // Cancel and the close button: a new document's files are removed (unless OK made it); then the
  // window closes.
  void scBtn_CancelClick();
  void CloseButtonClick() { scBtn_CancelClick(); }
  // Preview: the same checks as OK, the record filled in memory; an online voice writes the
  // document's WAV file, a local one speaks on the loudspeakers (returning at once).
  TEditorResult sGBtn_PlayTTSClick();
  void sGBtn_StopTTSClick();
  // Loads a text file chosen in the file list into the text box, whole (longer than the typing
  // limit too), in the encoding its byte-order mark names; later saves keep that encoding. A
  // folder or a file that cannot be read is a message and the text box stays as it was.
  TEditorResult scBtn_LoadFileClick(const QString& fileName);

 private:
  TDocSynthesizer* synthesizerFor(const TSpeechInfo& voice) const;
  TEditorResult checkInput() const;
  bool selectVoice(int index);
  void setMainTitle(const QString& text);
  void buttonsEnable(bool enabled);
  bool saveDocText(QString* error);
  TDocSynthesisOutcome synthesizeWav(QString* error);
  bool updateListRow(QString* error);

  TDocEditorServices FServices;
  QList<TEditorVoiceItem> FVoices;
  int FSelectedVoice = -1;
  TSpeechInfo FSpeechInfo;
  bool FNewPeddle = true;
  TPeddleItem FPeddleItem;
  bool FDocumentMade = false;  // OK has made this showing's document
  QString FCaption;
  QString FMainTitle;
  QString FDocFile;
  QString FWavFile;
  TDocTextEncoding FTextEncoding = TDocTextEncoding::Gbk;
  QStringList FTitlePresets;
  QString FTitleText;
  QString FDocText;
  int FiFlySpeed = iFlyDefault;
  int FiFlyPitch = iFlyDefault;
  int FTTSpeed = 0;
  int FTTSPitch = 0;
  int FVolume = VolumeDefault;
  int FFormatIndex = bvx::speech::kDefaultWavFormatIndex;
  bool FUseBGM = false;
};

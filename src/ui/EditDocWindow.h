#pragma once
// The document editor window "新建文稿" / "编辑文稿": a borderless 1100×759 window over the editor's
// logic (speech/DocEditor.h). It shows what the logic holds and hands every action to it: the
// voice list, the title and text, preview and stop, the settings of the online and the local
// voices, the volume, a folder tree and file list to load a text file from, and OK and close.
//
// The program makes it once at start-up, after the main window and the core's Init_App, hidden,
// and shows it modally for each new or edited document. It holds its own speech engines: the
// local voices (TSystemTTS over the process's engine), the online client library (loaded when the
// window is made, released with it) and a preview player of its own on the audio system.
//
// Threads: make it, call it and destroy it on the UI thread.

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

#include "speech/LocalSpeechEngine.h"
#include "ui/DocEditorWindow.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TAppCore;
class TBAudioEngine;
class TDocEditorLogic;
class TLocalDocSynthesizer;
class TOnlineDocSynthesizer;
class TSystemTTS;
struct TEditorResult;

namespace bvx::audio {
class AudioSystem;
}

// Where a window of `size` goes to be centred on `owner` (the main window's frame) while staying
// on `screenArea`: centred, then pushed back onto the screen; a window larger than the screen
// keeps its top-left corner, and so its top bar, on it. Any thread.
QPoint CentredTopLeft(const QRect& owner, const QSize& size, const QRect& screenArea);

class TFrmEditDoc : public QDialog, public TDocEditorWindow {
  Q_OBJECT

 public:
  static constexpr int WidthPx = 1100;
  static constexpr int HeightPx = 759;
  // The preview player's number among the program's players (the broadcast holds 1 to 3).
  static constexpr int PreviewPlayerIndex = 4;

  // FormCreate. `core` has run Init_App (its folders and document list are taken from it) and,
  // like `audio`, outlives the window; `parent` is the main window, which the window is centred
  // on. `localVoices` are the local voices the list offers; by default the process's engine's.
  TFrmEditDoc(TAppCore& core, bvx::audio::AudioSystem& audio, QWidget* parent = nullptr);
  TFrmEditDoc(TAppCore& core, bvx::audio::AudioSystem& audio, const QList<bvx::speech::LocalVoiceInfo>& localVoices,
              QWidget* parent = nullptr);
  // FormDestroy: the preview stopped, the players and engines released.
  ~TFrmEditDoc() override;

  // TDocEditorWindow: one modal showing each; they return when the window has closed.
  void ShowNewDocument() override;
  void ShowEditDocument(const TPeddleItem& item) override;

  // Shows `folder` in the file list, and in the tree when it lies below one of its roots.
  void ShowFolder(const QString& folder);
  // The folder the file list shows.
  QString ListedFolder() const { return FListedFolder; }

  // The logic behind the window (for the tests and the main window's checks).
  const TDocEditorLogic& Logic() const { return *FLogic; }
  // The preview player (for the tests: whether a preview is sounding).
  const TBAudioEngine& PreviewPlayer() const { return *FPreviewPlayer; }

  // The top bar drags the borderless window; the glyphs follow the colours of their controls.
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  // Cancel, Escape and closing the window: a new document's files go (unless OK made it).
  void reject() override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void buildWindow();
  void refreshGlyphs();
  QWidget* buildTopBar();
  QWidget* buildVoiceList();
  QWidget* buildEditorColumn();
  QWidget* buildFolderColumn();
  QWidget* buildBottomBar();
  void fillVoiceList();
  void wireLogic();
  void showModal();
  void loadFromLogic();
  void syncToLogic();
  void showVoiceState();
  void showResult(const TEditorResult& result);
  void centreOnParent();
  void fillTreeChildren(QTreeWidgetItem* item, bool refresh = false);
  void listFolder(const QString& folder);
  void selectTreeFolder(const QString& folder);
  void enforceTypingLimit();

  // Handlers, named after their controls.
  void scBtn_OKClick();
  void scBtn_CancelClick();
  void CloseButtonClick();
  void sGBtn_PlayTTSClick();
  void sGBtn_StopTTSClick();
  void sGBtn_ClearClick();
  void scBtn_LoadFileClick();
  void scAdvLB_TTSItemClick(int row);
  void scTB_iFlySpeedChange(int position);
  void scTB_iFlyPitchChange(int position);
  void scTB_TTSpeedChange(int position);
  void scTB_TTSPitchChange(int position);
  void scTB_VolumeChange(int position);
  void scShellTVChange(QTreeWidgetItem* item);
  void scShellLVDblClick(QListWidgetItem* item);

  std::unique_ptr<TSystemTTS> FTTS;
  std::unique_ptr<TBAudioEngine> FPreviewPlayer;
  std::unique_ptr<TLocalDocSynthesizer> FLocal;
  std::unique_ptr<TOnlineDocSynthesizer> FOnline;
  std::unique_ptr<TDocEditorLogic> FLogic;

  QFrame* FFrame = nullptr;
  QWidget* FTopBar = nullptr;
  QLabel* scLbl_MainTitle = nullptr;
  QToolButton* CloseButton = nullptr;
  QListWidget* scAdvLB_TTS = nullptr;
  QComboBox* scCB_Title = nullptr;
  QPlainTextEdit* scMemo_Doc = nullptr;
  QPushButton* sGBtn_Clear = nullptr;
  QLabel* sGPLbl_TTSName = nullptr;
  QPushButton* sGBtn_PlayTTS = nullptr;
  QPushButton* sGBtn_StopTTS = nullptr;
  QGroupBox* scGB_iFlyTTS = nullptr;
  QCheckBox* scChk_BGM = nullptr;
  QLabel* scLbl_iFlySpeed = nullptr;
  QSlider* scTB_iFlySpeed = nullptr;
  QLabel* scLbl_iFlyPitch = nullptr;
  QSlider* scTB_iFlyPitch = nullptr;
  QGroupBox* scGB_SystemTTS = nullptr;
  QLabel* scLbl_TTSFormat = nullptr;
  QComboBox* scCB_WavFormat = nullptr;
  QLabel* scLbl_TTSpeed = nullptr;
  QSlider* scTB_TTSpeed = nullptr;
  QLabel* scLbl_TTSPitch = nullptr;
  QSlider* scTB_TTSPitch = nullptr;
  QSlider* scTB_Volume = nullptr;
  QLabel* scLbl_Volume = nullptr;
  QTreeWidget* scShellTV = nullptr;
  QListWidget* scShellLV = nullptr;
  QPushButton* scBtn_LoadFile = nullptr;
  QPushButton* scBtn_OK = nullptr;
  QPushButton* scBtn_Cancel = nullptr;

  QString FListedFolder;
  bool FBusy = false;         // OK or a preview is synthesizing; the window takes no new action
  bool FPreviewStarted = false;  // a preview may be speaking
  bool FRefreshingGlyphs = false;
  bool FShowingLogic = false;  // the controls are being set from the logic
  int FMemoLengthChars = 0;   // the text box's length after the last change it accepted
  QPoint FDragOffset;
  bool FDragging = false;
};

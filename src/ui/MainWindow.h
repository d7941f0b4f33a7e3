#pragma once
// The main window: a borderless frame with its own title bar (skins, date and time, weekday, title,
// network time, information menu, minimise, close with the exit password), the navigation list
// with the play-policy panel and the document countdown on the left, and three pages: the
// broadcast (documents, music, transport), the voices and the log.
//
// The window only shows the core's rows and values and forwards the operator's actions to the
// core's handlers (TAppCore, TBroadcast, the document and music operations). Handlers carry the
// names of their controls; controls carry their names as object names.
//
// UI thread only.

#include <QIcon>
#include <QPointer>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/AppCore.h"
#include "log/MyLog.h"
#include "music/MusicFileJob.h"
#include "speech/VoiceCatalogue.h"

class QAbstractButton;
class QActionGroup;
class QButtonGroup;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QToolButton;
class QTreeView;
class TDocEditorWindow;
class TGlobalHotkeys;
class TRowTableModel;
class TSeekSlider;

namespace bvx::audio {
class AudioSystem;
}

struct TFrmMainOptions {
  QString ProgramHome;    // empty: the program home by its rules
  QString DocumentsBase;  // empty: the documents base by its rules
  bool RegisterHotKeys = true;
  // The local voices of the voice page; empty: the local speech engine's.
  std::function<QList<bvx::speech::LocalVoiceInfo>()> LocalVoices;
};

class TFrmMain : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidthPx = 1100;
  static constexpr int kClientHeightPx = 748;
  static constexpr int kTitleBarHeightPx = 36;
  static constexpr int kPolicyOpenHeightPx = 302;
  static constexpr int kPolicyRolledUpHeightPx = 28;
  static constexpr int kLogPageMaxLines = 10000;

  // FormCreate: builds the window, the skin menu, selects the broadcast page and runs Init_App
  // on the audio system (which outlives the window), then registers the hotkeys.
  explicit TFrmMain(bvx::audio::AudioSystem& system, TFrmMainOptions options = {}, QWidget* parent = nullptr);
  // FormDestroy: hotkeys, a music job still running, the state timer, the players, the lists and
  // the log, in this order.
  ~TFrmMain() override;

  TAppCore& Core() { return *FCore; }
  TBroadcast& Broadcast() { return FCore->Broadcast(); }

  // The editor window that "新建文稿" and "编辑文稿" show; without one they log that it is missing.
  void SetDocEditor(TDocEditorWindow* editor) { FDocEditor = editor; }
  // What the network time button opens; without it the button logs that it is missing.
  void SetNetTimeDialog(std::function<void()> open) { FOpenNetTime = std::move(open); }

  // ---- the frame ----
  void CloseButtonClick();
  bool Check_Exit_Password(const QString& caption);
  void MinButtonClick();
  void scGPGlyphButton2Click();
  void MI_AboutSoftClick(int tag);
  void scAdvListMainItemClick(int index);
  void Build_Skin_Menu();
  // The page shown: 0 broadcast, 1 voices, 2 log.
  int CurrentPage() const;
  // True once the close button was answered with the right password.
  bool ExitRequested() const { return FExitRequested; }
  // The web address behind tag 1 (shop), 2 (web site) or 3 (updates): the setting, or its default.
  static QString MakerWebAddress(int tag);

  // ---- the document list ----
  void scBtnAddDocItemClick();
  void scBtn_EditDocItemClick();
  void scBtnDelDocItemClick();
  void sBtn_TTSUpClick();
  void sBtn_TTSDownClick();

  // ---- the music list ----
  void MI_AddFileToListClick();
  void MI_AddDirFileToListClick();
  void MI_DeleteFileClick();
  void MI_DeleteAllFileClick();
  bool MusicJobRunning() const;
  // The file and folder dialogs; a test answers them here instead.
  std::function<QStringList()> ChooseMusicFiles;
  std::function<QString()> ChooseMusicDir;

  // ---- the play-policy panel ----
  void sBtn_PlayPolicyOKClick();
  void sBtn_PlayPolicyCancelClick();
  void SetPolicyRolledUp(bool rolledUp);
  bool PolicyRolledUp() const { return FPolicyRolledUp; }
  void Policy_To_Panel(const TPlayPolicySetup& policy);
  void Panel_To_Policy(TPlayPolicySetup& policy) const;

  // ---- the voice page and the log page ----
  void scBtn_TTSLibUpdateClick();
  void Log_View_Add(const QString& newLog, TLogType logType);

 signals:
  // The operator closed the program with the right password: the event loop is to end.
  void exitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildTitleBar();
  QWidget* buildLeftColumn();
  QWidget* buildPolicyPanel();
  QWidget* buildBroadcastPage();
  QWidget* buildTransport();
  QWidget* buildDocumentPane();
  QWidget* buildMusicPane();
  QWidget* buildVoicePage();
  QWidget* buildLogPage();
  void buildInformationMenu(QMenu* menu);
  void wireCore();
  void showDisplay();
  void refreshGlyphs();
  void syncSelection(QTreeView* view, int selected);
  void showLibrarySummary();
  void showWorkProgress(const QString& text, int done, int total, bool cancellable);
  void hideWorkProgress();
  void startMusicJobDisplay();
  void musicJobFinished(TMusicJobKind kind, int filesDone, bool cancelled);
  void showStartupNotices();
  void askNotice(const QString& text, const QString& caption, int icon);
  bool askOkCancel(const QString& text, const QString& caption);
  void tellOk(const QString& text, const QString& caption);

  TFrmMainOptions FOptions;
  bvx::audio::AudioSystem& FSystem;
  std::unique_ptr<TAppCore> FCore;
  TMusicFileJob* FMusicJob = nullptr;
  TGlobalHotkeys* FHotkeys = nullptr;
  TDocEditorWindow* FDocEditor = nullptr;
  std::function<void()> FOpenNetTime;
  TTTSLibRowList FVoiceRows;
  bool FExitRequested = false;
  bool FPolicyRolledUp = true;
  bool FSyncingSelection = false;
  QStringList FStartupNotices;

  // Moving the borderless window by its labels where the window manager does not do it.
  bool FDragging = false;
  QPoint FDragOffset;

  // Title bar.
  QWidget* FTitleBar = nullptr;
  QToolButton* FSkinButton = nullptr;
  QMenu* FSkinMenu = nullptr;
  QActionGroup* FSkinGroup = nullptr;
  QLabel* FLEDDateTime = nullptr;
  QLabel* FLEDWeek = nullptr;
  QLabel* FMainTitle = nullptr;
  QToolButton* FCloseButton = nullptr;
  QToolButton* FMinButton = nullptr;
  QToolButton* FNetTimeButton = nullptr;
  QToolButton* FInfoButton = nullptr;

  // Left column.
  QListWidget* FNavigation = nullptr;
  QFrame* FPolicyPanel = nullptr;
  QToolButton* FPolicyCaption = nullptr;
  QWidget* FPolicyBody = nullptr;
  QRadioButton* FDocTimeInterval = nullptr;
  QRadioButton* FDocSongInterval = nullptr;
  QSpinBox* FDocIntervalSec = nullptr;
  QSpinBox* FDocIntervalBGM = nullptr;
  QButtonGroup* FDocPlayMode = nullptr;
  QSpinBox* FFadeIn = nullptr;
  QSpinBox* FFadeOut = nullptr;
  QSpinBox* FFadePause = nullptr;
  QLabel* FDocCountDown = nullptr;
  QLabel* FLibrarySummary = nullptr;

  // Pages.
  QStackedWidget* FPages = nullptr;

  // Broadcast page.
  QPushButton* FPlayAll = nullptr;
  QPushButton* FStopAll = nullptr;
  QToolButton* FPlayTTS = nullptr;
  QToolButton* FStopTTS = nullptr;
  QSlider* FTTSVolume = nullptr;
  QLabel* FTTSVolumeLabel = nullptr;
  QProgressBar* FTTSProgress = nullptr;
  QLabel* FTTSDuration = nullptr;
  QToolButton* FPlayBGM = nullptr;
  QToolButton* FStopBGM = nullptr;
  QSlider* FBGMVolume = nullptr;
  QLabel* FBGMVolumeLabel = nullptr;
  TSeekSlider* FBGMProgress = nullptr;
  QLabel* FBGMDuration = nullptr;
  QIcon FDocIcon;
  QIcon FPlayingIcon;
  QTreeView* FDocView = nullptr;
  TRowTableModel* FDocModel = nullptr;
  QTextEdit* FDocText = nullptr;
  QPushButton* FAddDoc = nullptr;
  QPushButton* FDelDoc = nullptr;
  QPushButton* FEditDoc = nullptr;
  QToolButton* FDocUp = nullptr;
  QToolButton* FDocDown = nullptr;
  QTreeView* FMusicView = nullptr;
  TRowTableModel* FMusicModel = nullptr;
  QToolButton* FAddMusic = nullptr;
  QToolButton* FDelMusic = nullptr;
  QToolButton* FPlayMode = nullptr;
  QWidget* FWorkPanel = nullptr;
  QLabel* FWorkText = nullptr;
  QProgressBar* FWorkBar = nullptr;
  QPushButton* FWorkCancel = nullptr;

  // Voice page and log page.
  QTreeView* FVoiceView = nullptr;
  TRowTableModel* FVoiceModel = nullptr;
  QPlainTextEdit* FLogView = nullptr;
};

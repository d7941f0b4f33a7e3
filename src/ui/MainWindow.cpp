/*
 * Builds the program's borderless main window: a title bar, a left column with navigation, the
 * play-policy panel and a countdown card, and three stacked pages for the broadcast, the voice
 * library and the log. The window owns TAppCore and hands it a log callback that always lands on
 * the UI thread. The core reports back through callbacks set in wireCore: the broadcast's display
 * state goes to showDisplay, and list changes refresh the TRowTableModel views. Selection is
 * mirrored both ways under the FSyncingSelection guard. A TMusicFileJob and the core's tag pass
 * share one progress panel. The destructor detaches models, hotkeys, jobs and callbacks before
 * Shutdown.
 */
#include "ui/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

#include "app/ExitPassword.h"
#include "app/PlayPolicyStore.h"
#include "audio/AudioSystem.h"
#include "common/FileNames.h"
#include "common/SettingsStore.h"
#include "music/MusicLibrary.h"
#include "speech/EspeakEngine.h"
#include "ui/AboutWindow.h"
#include "ui/DocEditorWindow.h"
#include "ui/GlobalHotkeys.h"
#include "ui/Glyphs.h"
#include "ui/PasswordBox.h"
#include "ui/RowTableModel.h"
#include "ui/Styles.h"
#include "ui/VoicePictures.h"

// The music bar is also a seek bar: a press anywhere on it pauses the track and puts the handle
// under the mouse, the release seeks there (the broadcast's sTB_BGMMouseDown / MouseUp).
class TSeekSlider : public QSlider {
 public:
  explicit TSeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
  // Called on a left press before the handle moves. The broadcast uses it to hold the track while
  // the operator picks a place.
  std::function<void()> OnMouseDown;
  std::function<void(int value)> OnMouseUp;
  // True from a left press to its release. showDisplay reads it so that the broadcast's progress
  // does not pull the handle from under the mouse.
  bool MouseHeld() const { return FHeld; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      // The flag is set before OnMouseDown and before the handle moves, so MouseHeld is already
      // true in the callback.
      FHeld = true;
      if (OnMouseDown) OnMouseDown();
      setValue(valueAt(event->position().toPoint()));
    }
    QSlider::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Only a drag that began with a left press here moves the handle to the mouse.
    if (FHeld) setValue(valueAt(event->position().toPoint()));
    QSlider::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The base class finishes its release first. OnMouseUp then gets the position the handle ended
    // at, once per left press.
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && FHeld) {
      FHeld = false;
      if (OnMouseUp) OnMouseUp(value());
    }
  }

 private:
  int valueAt(const QPoint& pos) const {
    // Maps the mouse's x onto the range across the whole width. With 0..100 on a slider 200 px
    // wide, x = 50 gives 25. The max(1, …) keeps the span non-zero before the widget has a width.
    return QStyle::sliderValueFromPosition(minimum(), maximum(), pos.x(), std::max(1, width()));
  }
  bool FHeld = false;
};

namespace {

// Caption of the warning and question boxes that tell the operator what to select or confirm.
const QString kAttention = QStringLiteral("注意");
// The icons of the lists stay one blue that reads on light and dark styles alike.
const QColor kListIconColor(0x3b, 0x8f, 0xd9);

// The defaults of the maker's web addresses; the settings "ShopURL", "WebSiteURL" and
// "UpdateURL" replace them.
struct TWebAddress {
  const char* setting;
  const char* fallback;
};
// Indexed by tag − 1 in MakerWebAddress, so the order here must stay shop, website, update,
// matching menu tags 1, 2 and 3.
constexpr TWebAddress kWebAddresses[] = {
    {"ShopURL", "https://shop.brondavox.example/"},
    {"WebSiteURL", "https://www.brondavox.example/"},
    {"UpdateURL", "https://www.brondavox.example/update"},
};

QLabel* makeLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // An empty name leaves the label without an object name, for captions that no style or test
  // looks up.
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QSpinBox* makeSpin(const QString& name, int minimum, int maximum, int step, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  // The range is set before the value. A QSpinBox starts at 0..99, so a start of 300 ms set first
  // would be clamped to 99.
  spin->setRange(minimum, maximum);
  spin->setSingleStep(step);
  spin->setValue(value);
  spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return spin;
}

QToolButton* makeToolButton(const QString& name, const QString& hint, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  if (!hint.isEmpty()) button->setToolTip(hint);
  button->setAutoRaise(false);
  // The buttons never take the keyboard focus, so clicking one leaves the focus in the list the
  // operator was working in.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// A button that opens its menu below itself. The menu is not the button's own: a button's own
// menu draws an arrow that every style places differently, and these buttons draw no arrow.
void attachMenu(QToolButton* button, QMenu* menu) {
  QObject::connect(button, &QToolButton::clicked, menu,
                   [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
}

QTreeView* makeListView(const QString& name, QWidget* parent) {
  // A QTreeView without branch decorations or expansion serves as a flat, read-only table. Whole
  // rows are selected, one at a time.
  auto* view = new QTreeView(parent);
  view->setObjectName(name);
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setAllColumnsShowFocus(true);
  view->header()->setStretchLastSection(true);
  view->header()->setSectionsMovable(false);
  return view;
}

QString threeLines(const char16_t* a, const char16_t* b, const char16_t* c) {
  // Joins three UTF-16 literals into a three-line tooltip.
  return QString::fromUtf16(a) + QLatin1Char('\n') + QString::fromUtf16(b) + QLatin1Char('\n') + QString::fromUtf16(c);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FormCreate

TFrmMain::TFrmMain(bvx::audio::AudioSystem& system, TFrmMainOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint),
      FOptions(std::move(options)),
      FSystem(system) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QStringLiteral("Brondavox v1.0"));
  // The layout inside assumes this size; the window cannot be resized.
  setFixedSize(kClientWidthPx, kClientHeightPx);
  setWindowIcon(QIcon(ProductMark(64)));

  TAppCoreOptions coreOptions;
  coreOptions.ProgramHome = FOptions.ProgramHome;
  coreOptions.DocumentsBase = FOptions.DocumentsBase;
  // The log raises its event on the thread that logs; the music jobs and the tag pass log on
  // their own threads, and only the UI thread may touch the memo.
  QPointer<TFrmMain> self(this);
  // The callback holds a QPointer, so a line logged after the window is destroyed is dropped. On
  // the UI thread it is shown at once. From another thread it is posted with copies of the line
  // and type, and the pointer is checked again when the post arrives.
  coreOptions.OnNewLogAdd = [self](const QString& line, TLogType type) {
    if (!self) return;
    if (QThread::currentThread() == self->thread()) {
      self->Log_View_Add(line, type);
    } else {
      QMetaObject::invokeMethod(self.data(), [self, line, type] { if (self) self->Log_View_Add(line, type); },
                                Qt::QueuedConnection);
    }
  };
  // The core must exist before the pages are built: buildDocumentPane and buildMusicPane take its
  // document and music lists by reference.
  FCore = std::make_unique<TAppCore>(system, std::move(coreOptions));
  // Created before buildMusicPane, which connects to its signals. Parented to the window, so it
  // goes with it.
  FMusicJob = new TMusicFileJob(system, this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTitleBar());
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(buildLeftColumn());
  FPages = new QStackedWidget(this);
  FPages->setObjectName(QStringLiteral("scPageMain"));
  // The order of the pages fixes their indices 0, 1 and 2, which scAdvListMainItemClick switches
  // between.
  FPages->addWidget(buildBroadcastPage());
  FPages->addWidget(buildVoicePage());
  FPages->addWidget(buildLogPage());
  body->addWidget(FPages, 1);
  layout->addLayout(body, 1);

  // Needs FSkinMenu, which buildTitleBar created.
  Build_Skin_Menu();
  // Selecting row 1 raises currentRowChanged, which already shows page 0. The direct call that
  // follows also covers the case where row 1 was current before.
  FNavigation->setCurrentRow(1);
  scAdvListMainItemClick(1);
  // The callbacks are set before Init_App, so the lists it loads reach the views through
  // OnChanged.
  wireCore();

  // Init_App; the document list follows inside it when its file is there.
  const bool ready = FCore->Init_App();
  if (!ready) {
    // The driver's reason goes to the log when there is one. The operator always gets the short
    // notice, whose text showStartupNotices also matches on.
    const QString reason = system.lastDriverError();
    if (!reason.isEmpty()) AppLogAdd(QStringLiteral("声卡无法打开：") + reason, Log_Warn);
    FStartupNotices << QStringLiteral("系统没有可用的声卡");
  }
  const TPublicVar& folders = Broadcast().PublicVar;
  // A home the program cannot write loses every change at the next start: the operator hears it
  // now, not when a document is gone.
  for (const QString& folder : QStringList{folders.AppListPath, folders.AppPath + QStringLiteral("Log/")}) {
    if (::access(EncodeFileName(folder).constData(), W_OK | X_OK) != 0) {
      FStartupNotices << QStringLiteral("程序目录无法写入，文稿列表与日志将无法保存：\n") + folder;
      break;
    }
  }
  const FileStatus listFile = StatFile(folders.AppListDoc);
  // A list file that is present while the document list came up empty is reported as unreadable. A
  // missing file is a first start and says nothing.
  if (listFile.kind != FileStatus::Missing && FCore->DocList().Count() == 0) {
    FStartupNotices << QStringLiteral("文稿列表文件无法读取，原文件保持不变：\n") + folders.AppListDoc;
  }
  // The panels and views are filled only now, after Init_App has loaded the policy, the lists and
  // the display state.
  Policy_To_Panel(Broadcast().PubPlayPolicy);
  scBtn_TTSLibUpdateClick();
  FMusicModel->Refresh();
  FDocModel->Refresh();
  showLibrarySummary();
  showDisplay();

  // Any line the hotkeys log, such as why they are unavailable, goes to the log at Info level.
  FHotkeys = new TGlobalHotkeys([](const QString& message) { AppLogAdd(message, Log_Info); }, this);
  connect(FHotkeys, &TGlobalHotkeys::PlayHotKeyPressed, this, [this] { Broadcast().One_Key_Play(); });
  connect(FHotkeys, &TGlobalHotkeys::StopHotKeyPressed, this, [this] { Broadcast().One_Key_Stop(); });
  // The hotkeys object always exists and its signals are connected; only registration depends on
  // the option.
  if (FOptions.RegisterHotKeys) FHotkeys->Register_HotKeys();

  // Centred on the screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centred on the available area, so the window avoids panels. With no primary screen it stays
    // where the window system puts it.
    move(area.center() - QPoint(kClientWidthPx / 2, kClientHeightPx / 2));
  }
  // A zero timer shows the notices once the event loop runs, after the constructor has returned.
  if (!FStartupNotices.isEmpty()) QTimer::singleShot(0, this, &TFrmMain::showStartupNotices);
}

TFrmMain::~TFrmMain() {
  // The views ask their models while the base class hides them, after these members are gone:
  // they let go of the models first.
  hide();
  // The models are children of the window, so they outlive nothing here. Detaching them first
  // keeps the views from asking a model that is being destroyed.
  FDocView->setModel(nullptr);
  FMusicView->setModel(nullptr);
  FVoiceView->setModel(nullptr);
  // FormDestroy.
  if (FHotkeys) FHotkeys->Unregister_HotKeys();
  // A copy or delete still running logs through the log and uses the audio system: it ends first.
  if (FMusicJob && FMusicJob->IsRunning()) {
    FMusicJob->Cancel();
    // Waits for the job to finish after asking it to stop, so it cannot log or touch the audio
    // system once the core shuts down.
    FMusicJob->Wait(-1);
  }
  // These callbacks capture this, so they are cleared before Shutdown, which may still raise
  // events.
  Broadcast().OnDisplayChanged = nullptr;
  Broadcast().OnTrackMarked = nullptr;
  FCore->DocList().OnChanged = nullptr;
  FCore->MusicView().OnChanged = nullptr;
  FCore->Shutdown();
}

void TFrmMain::showStartupNotices() {
  // Shown without waiting for an answer: the broadcast and the window go on meanwhile. Each belongs
  // to the window, so none outlives it and keeps the program running after it closed.
  for (const QString& notice : std::as_const(FStartupNotices)) {
    // Matched by the exact text queued in the constructor: the sound-card notice gets the
    // program's display name and a question icon, the others the warning caption.
    const bool sound = notice == QStringLiteral("系统没有可用的声卡");
    auto* box = new QMessageBox(sound ? QMessageBox::Question : QMessageBox::Warning,
                                sound ? QGuiApplication::applicationDisplayName() : kAttention, notice,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("StartupNotice"));
    // Each box deletes itself when closed, and the window owns it meanwhile.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The program may start with the shop's other programs; the notice stays on top without
    // taking the keyboard from the one in use.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowModality(Qt::NonModal);
    box->show();
  }
  // Cleared, so a second call shows nothing twice.
  FStartupNotices.clear();
}

// ---------------------------------------------------------------------------------------------
// The title bar

QWidget* TFrmMain::buildTitleBar() {
  FTitleBar = new QWidget(this);
  FTitleBar->setObjectName(QStringLiteral("scTitleBar"));
  // A plain QWidget paints a style-sheet background only with this attribute, so the styles can
  // colour the bar.
  FTitleBar->setAttribute(Qt::WA_StyledBackground);
  FTitleBar->setFixedHeight(kTitleBarHeightPx);
  auto* bar = new QHBoxLayout(FTitleBar);
  bar->setContentsMargins(6, 0, 0, 0);
  bar->setSpacing(2);

  FSkinButton = makeToolButton(QStringLiteral("scGPGBtn_Skin"), QStringLiteral("换肤"), FTitleBar);
  // The menu is parented to the button but not set as its menu; attachMenu opens it.
  FSkinMenu = new QMenu(FSkinButton);
  FSkinMenu->setObjectName(QStringLiteral("PopMenu_Skin"));
  attachMenu(FSkinButton, FSkinMenu);
  FSkinButton->setFixedHeight(kTitleBarHeightPx);

  FLEDDateTime = makeLabel(QString(), QStringLiteral("scLbl_LEDDateTime"), FTitleBar);
  FLEDWeek = makeLabel(QString(), QStringLiteral("scLbl_LEDWeek"), FTitleBar);
  FMainTitle = makeLabel(QStringLiteral("Brondavox v1.0"), QStringLiteral("scLbl_MainTitle"), FTitleBar);
  FLEDDateTime->setMinimumWidth(150);
  FLEDWeek->setMinimumWidth(52);
  for (QLabel* label : {FLEDDateTime, FLEDWeek, FMainTitle}) {
    // The date, weekday and title labels act as the drag handle of the borderless window, through
    // eventFilter.
    label->installEventFilter(this);
    label->setFixedHeight(kTitleBarHeightPx);
  }
  QFont titleFont = FMainTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() + 1.5);
  titleFont.setBold(true);
  FMainTitle->setFont(titleFont);
  FMainTitle->setAlignment(Qt::AlignCenter);

  FInfoButton = makeToolButton(QStringLiteral("scGPGlyphButton3"), QStringLiteral("软件信息"), FTitleBar);
  auto* infoMenu = new QMenu(FInfoButton);
  infoMenu->setObjectName(QStringLiteral("PopMenu_Soft"));
  buildInformationMenu(infoMenu);
  attachMenu(FInfoButton, infoMenu);
  FNetTimeButton = makeToolButton(QStringLiteral("scGPGlyphButton2"), QStringLiteral("网络校时"), FTitleBar);
  connect(FNetTimeButton, &QToolButton::clicked, this, &TFrmMain::scGPGlyphButton2Click);
  FMinButton = makeToolButton(QStringLiteral("MinButton"), QStringLiteral("最小化"), FTitleBar);
  connect(FMinButton, &QToolButton::clicked, this, &TFrmMain::MinButtonClick);
  FCloseButton = makeToolButton(QStringLiteral("CloseButton"), QStringLiteral("关闭"), FTitleBar);
  connect(FCloseButton, &QToolButton::clicked, this, &TFrmMain::CloseButtonClick);
  for (QToolButton* button : {FInfoButton, FNetTimeButton, FMinButton, FCloseButton}) {
    // Every title-bar button is 46 px wide and as tall as the bar, so the row of glyphs lines up.
    button->setFixedSize(46, kTitleBarHeightPx);
    button->setIconSize(QSize(18, 18));
  }
  FSkinButton->setIconSize(QSize(18, 18));
  FSkinButton->setFixedWidth(46);

  bar->addWidget(FSkinButton);
  bar->addSpacing(6);
  bar->addWidget(FLEDDateTime);
  bar->addWidget(FLEDWeek);
  bar->addWidget(FMainTitle, 1);
  // The title stays centred: the date block on the left is balanced by an empty block here.
  bar->addSpacing(40);
  bar->addWidget(FInfoButton);
  bar->addWidget(FNetTimeButton);
  bar->addWidget(FMinButton);
  bar->addWidget(FCloseButton);
  return FTitleBar;
}

void TFrmMain::buildInformationMenu(QMenu* menu) {
  struct Entry {
    const char* name;
    const char16_t* caption;
    int tag;
  };
  // A null entry becomes a separator. Tags 1 to 3 open the maker's web pages and tag 4 the about
  // window, through MI_AboutSoftClick.
  static const Entry kEntries[] = {
      {"MI_Taobao", u"淘宝店铺", 1}, {"N2", u"软件网站", 2}, {"N3", u"查看更新", 3}, {nullptr, nullptr, 0},
      {"MI_AboutSoft", u"关于软件", 4}};
  for (const Entry& entry : kEntries) {
    if (!entry.name) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf16(entry.caption));
    action->setObjectName(QLatin1String(entry.name));
    action->setData(entry.tag);
    // The tag is read from the action's data when triggered, so one handler serves every entry.
    connect(action, &QAction::triggered, this, [this, action] { MI_AboutSoftClick(action->data().toInt()); });
  }
}

void TFrmMain::Build_Skin_Menu() {
  // The menu can be rebuilt. Clearing it and deleting the old group drop the previous style
  // actions before new ones are added.
  FSkinMenu->clear();
  delete FSkinGroup;
  QAction* header = FSkinMenu->addAction(QStringLiteral("-样式列表 - 换个样式换个心情❤-"));
  header->setObjectName(QStringLiteral("N1"));
  // The header is a disabled action, shown as a caption that cannot be chosen.
  header->setEnabled(false);
  FSkinGroup = new QActionGroup(FSkinMenu);
  FSkinGroup->setExclusive(true);
  const QString active = bvx::ui::ActiveStyleName();
  for (const QString& name : bvx::ui::StyleNames()) {
    QAction* action = FSkinMenu->addAction(name);
    // Only the style in force starts checked; the exclusive group keeps at most one style checked.
    action->setCheckable(true);
    action->setChecked(name == active);
    FSkinGroup->addAction(action);
    connect(action, &QAction::triggered, this, [action, name] {
      // The action is checked again only when the style applied, so the menu follows the style the
      // program uses.
      if (bvx::ui::ApplyStyle(name)) action->setChecked(true);
    });
  }
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Only the three title-bar labels get drag handling; every other watched object goes to the base
  // class.
  const bool titleLabel = watched == FLEDDateTime || watched == FLEDWeek || watched == FMainTitle;
  if (!titleLabel) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Right and middle presses fall through to the base class.
      if (mouse->button() != Qt::LeftButton) break;
      // The window manager moves the window where it can; elsewhere the window follows the mouse.
      if (windowHandle() && windowHandle()->startSystemMove()) return true;
      FDragging = true;
      // Without a system move, the offset from the frame's corner is kept. A press at (500, 300)
      // on a frame at (400, 280) gives (100, 20); moving to (600, 350) puts the frame at (500,
      // 330).
      FDragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
      return true;
    }
    case QEvent::MouseMove:
      if (FDragging) {
        move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - FDragOffset);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (FDragging) {
        FDragging = false;
        // The release is eaten only when this filter started the drag, so the label never sees
        // half of a press.
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TFrmMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new style gives the title bar and the buttons new text colours; the glyphs follow them once
  // the children are polished.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
    // Deferred to a zero timer, so the palettes read in refreshGlyphs are the ones the new style
    // gives.
    QTimer::singleShot(0, this, &TFrmMain::refreshGlyphs);
  }
}

void TFrmMain::refreshGlyphs() {
  FTitleBar->ensurePolished();
  FMainTitle->ensurePolished();
  // The title-bar glyphs take the title label's text colour, so they read on any style's bar.
  const QColor title = FMainTitle->palette().color(QPalette::WindowText);
  FSkinButton->setIcon(GlyphIcon(TGlyph::Skin, 18, title));
  FInfoButton->setIcon(GlyphIcon(TGlyph::Info, 18, title));
  FNetTimeButton->setIcon(GlyphIcon(TGlyph::Clock, 18, title));
  FMinButton->setIcon(GlyphIcon(TGlyph::Minimise, 18, title));
  FCloseButton->setIcon(GlyphIcon(TGlyph::Close, 18, title));

  FStopTTS->ensurePolished();
  // The transport and list buttons share the stop button's button-text colour.
  const QColor text = FStopTTS->palette().color(QPalette::ButtonText);
  FStopTTS->setIcon(GlyphIcon(TGlyph::Stop, 20, text));
  FStopBGM->setIcon(GlyphIcon(TGlyph::Stop, 20, text));
  FDocUp->setIcon(GlyphIcon(TGlyph::Up, 18, text));
  FDocDown->setIcon(GlyphIcon(TGlyph::Down, 18, text));
  FAddMusic->setIcon(GlyphIcon(TGlyph::Add, 16, text));
  FDelMusic->setIcon(GlyphIcon(TGlyph::Remove, 16, text));
  FPlayMode->setIcon(GlyphIcon(TGlyph::Repeat, 16, text));
  // The styles paint the one-key buttons green and red with white glyphs; the plain look leaves
  // them grey, so there the glyphs carry the colours.
  const bool plain = bvx::ui::ActiveStyleName() == QLatin1String("Windows");
  FPlayAll->setIcon(GlyphIcon(TGlyph::Play, 40, plain ? QColor(0x2e, 0x9e, 0x48) : QColor(Qt::white)));
  FPlayAll->setIconSize(QSize(40, 40));
  FStopAll->setIcon(GlyphIcon(TGlyph::Stop, 40, plain ? QColor(0xd1, 0x34, 0x38) : QColor(Qt::white)));
  FStopAll->setIconSize(QSize(40, 40));

  // The list glyphs in the lists' own colours: blue on a row, the selection's text colour on a
  // selected one.
  FDocView->ensurePolished();
  const QColor selected = FDocView->palette().color(QPalette::HighlightedText);
  FDocIcon = ListGlyphIcon(TGlyph::Document, 18, kListIconColor, selected);
  FPlayingIcon = ListGlyphIcon(TGlyph::Music, 16, kListIconColor, selected);
  // The models hand out FDocIcon and FPlayingIcon on each data request, so a refresh is needed for
  // the rows to show the new icons.
  FDocModel->Refresh();
  FMusicModel->Refresh();

  const TBroadcastDisplay& shown = Broadcast().Display();
  // The play buttons show play or pause from the broadcast's current display state, so a style
  // change keeps the right glyph.
  FPlayTTS->setIcon(GlyphIcon(shown.TTS.PauseGlyph ? TGlyph::Pause : TGlyph::Play, 20, text));
  FPlayBGM->setIcon(GlyphIcon(shown.BGM.PauseGlyph ? TGlyph::Pause : TGlyph::Play, 20, text));
}

// ---------------------------------------------------------------------------------------------
// The left column: navigation, play policy, countdown, links

QWidget* TFrmMain::buildLeftColumn() {
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("scPnlLeft"));
  column->setAttribute(Qt::WA_StyledBackground);
  column->setFixedWidth(226);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(6);

  FNavigation = new QListWidget(column);
  FNavigation->setObjectName(QStringLiteral("scAdvListMain"));
  FNavigation->setFocusPolicy(Qt::NoFocus);
  FNavigation->setIconSize(QSize(18, 18));
  // Rows 0, 2 and 4 are headers and rows 1, 3 and 5 are pages. scAdvListMainItemClick relies on
  // these positions.
  struct NavItem {
    bool header;
    const char16_t* caption;
  };
  static const NavItem kItems[] = {{true, u"立即播出"}, {false, u"立即播出"}, {true, u"语音库-发音人-播音人"},
                                   {false, u"语音库"}, {true, u"日志"},      {false, u"日志"}};
  for (const NavItem& entry : kItems) {
    auto* item = new QListWidgetItem(QString::fromUtf16(entry.caption), FNavigation);
    if (entry.header) {
      // A header is a caption, not a page: it cannot be chosen.
      item->setFlags(Qt::NoItemFlags);
      QFont font = item->font();
      font.setBold(true);
      // One point smaller than the items, but never below 7 pt.
      font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
      item->setFont(font);
    } else {
      // Page items are indented under their headers with four spaces.
      item->setText(QStringLiteral("    ") + item->text());
    }
  }
  FNavigation->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FNavigation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Room for the six items with the styles' padding, so no style needs a scroll bar.
  FNavigation->setFixedHeight(6 * (FNavigation->fontMetrics().height() + 22) + 4);
  // Clicking the row that is already current raises no currentRowChanged, so clicks are handled as
  // well. A page change from the keys comes through the connection that follows.
  connect(FNavigation, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { scAdvListMainItemClick(FNavigation->row(item)); });
  connect(FNavigation, &QListWidget::currentRowChanged, this, [this](int row) { scAdvListMainItemClick(row); });
  layout->addWidget(FNavigation);

  auto* policyHolder = new QWidget(column);
  auto* policyLayout = new QVBoxLayout(policyHolder);
  policyLayout->setContentsMargins(8, 0, 8, 0);
  policyLayout->addWidget(buildPolicyPanel());
  layout->addWidget(policyHolder);
  // The stretch pushes the countdown card and the links to the bottom of the column.
  layout->addStretch(1);

  // The document countdown on a card of its own, with what the broadcast has to work with.
  auto* card = new QFrame(column);
  card->setObjectName(QStringLiteral("scPnl_DocCountDown"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardLayout = new QGridLayout(card);
  cardLayout->setContentsMargins(10, 8, 10, 8);
  cardLayout->setHorizontalSpacing(8);
  cardLayout->setVerticalSpacing(2);
  auto* mark = new QLabel(card);
  mark->setPixmap(ProductMark(40));
  mark->setFixedSize(40, 40);
  auto* countdownCaption = makeLabel(QStringLiteral("文稿播出："), QStringLiteral("scLbl_DocCountDownCaption"), card);
  FDocCountDown = makeLabel(QString(), QStringLiteral("scLbl_DocCountDown"), card);
  QFont countFont = FDocCountDown->font();
  countFont.setPointSizeF(countFont.pointSizeF() * 1.8);
  countFont.setBold(true);
  FDocCountDown->setFont(countFont);
  FDocCountDown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FLibrarySummary = makeLabel(QString(), QStringLiteral("scLbl_LibrarySummary"), card);
  // The mark spans both rows of the card, to the left of the caption and the summary.
  cardLayout->addWidget(mark, 0, 0, 2, 1);
  cardLayout->addWidget(countdownCaption, 0, 1);
  cardLayout->addWidget(FDocCountDown, 0, 2);
  cardLayout->addWidget(FLibrarySummary, 1, 1, 1, 2);
  cardLayout->setColumnStretch(2, 1);
  auto* cardHolder = new QHBoxLayout;
  cardHolder->setContentsMargins(8, 0, 8, 0);
  cardHolder->addWidget(card);
  layout->addLayout(cardHolder);

  auto* links = new QHBoxLayout;
  links->setContentsMargins(14, 0, 14, 0);
  const auto addLink = [&](const QString& name, const QString& caption, int tag) {
    // The link target is a placeholder. Only linkActivated matters, and it forwards the tag to
    // MI_AboutSoftClick: 2 opens the website, 3 the update page.
    auto* link = makeLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption), name, column);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(link, &QLabel::linkActivated, this, [this, tag] { MI_AboutSoftClick(tag); });
    links->addWidget(link);
  };
  addLink(QStringLiteral("scLbl_LinkWeb"), QStringLiteral("软件网站"), 2);
  links->addStretch(1);
  addLink(QStringLiteral("scLbl_LinkUpdate"), QStringLiteral("查看更新"), 3);
  layout->addLayout(links);
  return column;
}

QWidget* TFrmMain::buildPolicyPanel() {
  FPolicyPanel = new QFrame(this);
  FPolicyPanel->setObjectName(QStringLiteral("sEPnl_PlayPolicy"));
  FPolicyPanel->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(FPolicyPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FPolicyCaption = new QToolButton(FPolicyPanel);
  FPolicyCaption->setObjectName(QStringLiteral("sEPnl_PlayPolicyCaption"));
  FPolicyCaption->setText(QStringLiteral("播出策略"));
  FPolicyCaption->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FPolicyCaption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The caption button is exactly the rolled-up height, so a rolled-up panel shows nothing but its
  // caption.
  FPolicyCaption->setFixedHeight(kPolicyRolledUpHeightPx);
  FPolicyCaption->setFocusPolicy(Qt::NoFocus);
  connect(FPolicyCaption, &QToolButton::clicked, this, [this] { SetPolicyRolledUp(!FPolicyRolledUp); });
  layout->addWidget(FPolicyCaption);

  FPolicyBody = new QWidget(FPolicyPanel);
  auto* body = new QVBoxLayout(FPolicyBody);
  body->setContentsMargins(8, 6, 8, 6);
  body->setSpacing(4);

  auto* interval = new QGridLayout;
  interval->setHorizontalSpacing(4);
  interval->setVerticalSpacing(3);
  FDocTimeInterval = new QRadioButton(QStringLiteral("间隔一定时间"), FPolicyBody);
  FDocTimeInterval->setObjectName(QStringLiteral("sRB_DocTimeInterval"));
  FDocTimeInterval->setChecked(true);
  FDocSongInterval = new QRadioButton(QStringLiteral("间隔N首音乐"), FPolicyBody);
  FDocSongInterval->setObjectName(QStringLiteral("sRB_DocSongInterval"));
  // 0 s to 43200 s, 12 hours. The start value 30 is replaced by the stored policy in
  // Policy_To_Panel.
  FDocIntervalSec = makeSpin(QStringLiteral("sSpE_DocIntervalSec"), 0, 43200, 1, 30, FPolicyBody);
  FDocIntervalSec->setToolTip(QStringLiteral("文稿播出的间隔时间，从0秒(不间断)到43200秒(12小时)"));
  FDocIntervalBGM = makeSpin(QStringLiteral("sSpE_DocIntervalBGM"), 0, 100, 1, 1, FPolicyBody);
  FDocIntervalBGM->setToolTip(QStringLiteral("文稿间隔几首音乐后播放，从1首到100首"));
  interval->addWidget(FDocTimeInterval, 0, 0);
  interval->addWidget(FDocIntervalSec, 0, 1);
  interval->addWidget(makeLabel(QStringLiteral("秒"), QString(), FPolicyBody), 0, 2);
  interval->addWidget(FDocSongInterval, 1, 0);
  interval->addWidget(FDocIntervalBGM, 1, 1);
  interval->addWidget(makeLabel(QStringLiteral("首"), QString(), FPolicyBody), 1, 2);
  interval->setColumnStretch(1, 1);
  body->addLayout(interval);

  auto* modeBox = new QGroupBox(QStringLiteral("播出方式"), FPolicyBody);
  modeBox->setObjectName(QStringLiteral("RG_DocPlayMode"));
  auto* modeLayout = new QVBoxLayout(modeBox);
  modeLayout->setContentsMargins(8, 4, 8, 4);
  modeLayout->setSpacing(2);
  FDocPlayMode = new QButtonGroup(modeBox);
  const QStringList modes = {QStringLiteral("单文稿循环"), QStringLiteral("所有文稿顺序播出"),
                             QStringLiteral("所有文稿顺序循环")};
  for (int i = 0; i < modes.size(); ++i) {
    auto* radio = new QRadioButton(modes[i], modeBox);
    radio->setObjectName(QStringLiteral("RG_DocPlayMode_%1").arg(i));
    // A button's id is its index, which is the value of DocPlayMode: 0 loops one document, 1 plays
    // all once, 2 loops all.
    FDocPlayMode->addButton(radio, i);
    modeLayout->addWidget(radio);
  }
  FDocPlayMode->button(0)->setChecked(true);
  body->addWidget(modeBox);

  auto* fadeBox = new QGroupBox(QStringLiteral("淡入淡出(毫秒)"), FPolicyBody);
  fadeBox->setObjectName(QStringLiteral("sGB_Fade"));
  auto* fadeLayout = new QGridLayout(fadeBox);
  fadeLayout->setContentsMargins(8, 4, 8, 4);
  fadeLayout->setHorizontalSpacing(4);
  fadeLayout->setVerticalSpacing(2);
  // Fades in milliseconds from 0 to 10 s, in steps of 50 ms.
  FFadeIn = makeSpin(QStringLiteral("sSpE_FadeIn"), 0, 10000, 50, 300, fadeBox);
  FFadeOut = makeSpin(QStringLiteral("sSpE_FadeOut"), 0, 10000, 50, 250, fadeBox);
  FFadePause = makeSpin(QStringLiteral("sSpE_FadePause"), 0, 10000, 50, 500, fadeBox);
  const QStringList fadeCaptions = {QStringLiteral("播放"), QStringLiteral("停止"), QStringLiteral("暂停")};
  const QList<QSpinBox*> fades = {FFadeIn, FFadeOut, FFadePause};
  for (int i = 0; i < 3; ++i) {
    fadeLayout->addWidget(makeLabel(fadeCaptions[i], QString(), fadeBox), 0, i, Qt::AlignHCenter);
    fadeLayout->addWidget(fades[i], 1, i);
  }
  body->addWidget(fadeBox);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  auto* ok = new QPushButton(QStringLiteral("确定"), FPolicyBody);
  ok->setObjectName(QStringLiteral("sBtn_PlayPolicyOK"));
  auto* cancel = new QPushButton(QStringLiteral("取消"), FPolicyBody);
  cancel->setObjectName(QStringLiteral("sBtn_PlayPolicyCancel"));
  connect(ok, &QPushButton::clicked, this, &TFrmMain::sBtn_PlayPolicyOKClick);
  connect(cancel, &QPushButton::clicked, this, &TFrmMain::sBtn_PlayPolicyCancelClick);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  body->addLayout(buttons);
  layout->addWidget(FPolicyBody, 1);

  // Marked open first, so the call below counts as rolling up and loads the broadcast's policy
  // into the panel. The constructor loads it again after Init_App.
  FPolicyRolledUp = false;
  SetPolicyRolledUp(true);
  return FPolicyPanel;
}

void TFrmMain::SetPolicyRolledUp(bool rolledUp) {
  const bool wasRolledUp = FPolicyRolledUp;
  FPolicyRolledUp = rolledUp;
  FPolicyBody->setVisible(!rolledUp);
  // The panel has two fixed heights, so opening it pushes the countdown card down rather than
  // resizing the column.
  FPolicyPanel->setFixedHeight(rolledUp ? kPolicyRolledUpHeightPx : kPolicyOpenHeightPx);
  FPolicyCaption->setArrowType(rolledUp ? Qt::RightArrow : Qt::DownArrow);
  // sEPnl_PlayPolicyChangeRollUpState: whatever rolled the panel up, what was not confirmed is
  // dropped, so the next opening shows the policy in force.
  if (rolledUp && !wasRolledUp && FCore) Policy_To_Panel(Broadcast().PubPlayPolicy);
}

void TFrmMain::Policy_To_Panel(const TPlayPolicySetup& policy) {
  // Both radio buttons are set explicitly, so the pair shows the stored choice whichever was
  // checked before.
  FDocTimeInterval->setChecked(policy.DocTimeInterval);
  FDocSongInterval->setChecked(!policy.DocTimeInterval);
  FDocIntervalSec->setValue(policy.DocIntervalSec);
  FDocIntervalBGM->setValue(policy.DocIntervalBGM);
  FFadeIn->setValue(policy.FadeIn);
  FFadeOut->setValue(policy.FadeOut);
  FFadePause->setValue(policy.FadePause);
  // A play mode outside the three items (only from a hand-edited store) chooses none of them.
  if (QAbstractButton* mode = FDocPlayMode->button(policy.DocPlayMode)) {
    mode->setChecked(true);
  } else {
    // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity is
    // lifted while every button is cleared.
    FDocPlayMode->setExclusive(false);
    for (QAbstractButton* button : FDocPlayMode->buttons()) button->setChecked(false);
    FDocPlayMode->setExclusive(true);
  }
}

void TFrmMain::Panel_To_Policy(TPlayPolicySetup& policy) const {
  policy.DocTimeInterval = FDocTimeInterval->isChecked();
  policy.DocIntervalSec = FDocIntervalSec->value();
  // The spin box stops at 100, so the value fits the byte.
  policy.DocIntervalBGM = static_cast<std::uint8_t>(FDocIntervalBGM->value() & 0xFF);
  // No item chosen keeps the mode in force.
  if (FDocPlayMode->checkedId() >= 0) policy.DocPlayMode = static_cast<std::uint8_t>(FDocPlayMode->checkedId() & 0xFF);
  policy.FadeIn = FFadeIn->value();
  policy.FadeOut = FFadeOut->value();
  policy.FadePause = FFadePause->value();
}

void TFrmMain::sBtn_PlayPolicyOKClick() {
  // Written straight into the broadcast's policy, so the new values are in force at once, whether
  // or not the store is written.
  TPlayPolicySetup& policy = Broadcast().PubPlayPolicy;
  Panel_To_Policy(policy);
  // A store that cannot be written keeps the policy for this run only; the log line follows all
  // the same.
  if (!Save_Play_Policy(policy)) {
    const QString problem = PlayPolicyStoreProblem();
    AppLogAdd(QStringLiteral("播放策略无法保存") + (problem.isEmpty() ? QString() : QStringLiteral("：") + problem),
              Log_Warn);
  }
  // Rolling up after the policy was changed makes the panel reload the values just confirmed.
  SetPolicyRolledUp(true);
  AppLogAdd(QStringLiteral("保存了新的播放策略设置"), Log_Info);
}

// Rolling up discards the panel's unconfirmed edits: SetPolicyRolledUp reloads the policy in
// force.
void TFrmMain::sBtn_PlayPolicyCancelClick() { SetPolicyRolledUp(true); }

// ---------------------------------------------------------------------------------------------
// The broadcast page

QWidget* TFrmMain::buildBroadcastPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("scPageViewerPage1"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(10);
  layout->addWidget(buildTransport());
  auto* lists = new QHBoxLayout;
  lists->setSpacing(12);
  lists->addWidget(buildDocumentPane(), 1);
  lists->addWidget(buildMusicPane(), 1);
  layout->addLayout(lists, 1);
  return page;
}

QWidget* TFrmMain::buildTransport() {
  auto* box = new QFrame(this);
  box->setObjectName(QStringLiteral("scPnl_Transport"));
  box->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(10);

  FPlayAll = new QPushButton(QStringLiteral("一键播放"), box);
  FPlayAll->setObjectName(QStringLiteral("sGBtn_PlayAll"));
  FPlayAll->setToolTip(threeLines(u"一键启动文稿、背景音乐播放", u"<万事具备，开始宣传吧！>", u"<热键：Ctrl + 1>"));
  FStopAll = new QPushButton(QStringLiteral("一键停止"), box);
  FStopAll->setObjectName(QStringLiteral("sGBtn_StopAll"));
  FStopAll->setToolTip(threeLines(u"一键停止文稿、背景音乐播放", u"<大功告成，收工！>", u"<热键：Ctrl + 2>"));
  for (QPushButton* big : {FPlayAll, FStopAll}) {
    // The two large one-key buttons, 132 × 84 px. refreshGlyphs gives them 40 px glyphs.
    big->setFixedSize(132, 84);
    QFont font = big->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    font.setBold(true);
    big->setFont(font);
  }
  connect(FPlayAll, &QPushButton::clicked, this, [this] { Broadcast().One_Key_Play(); });
  connect(FStopAll, &QPushButton::clicked, this, [this] { Broadcast().One_Key_Stop(); });
  layout->addWidget(FPlayAll);
  layout->addWidget(FStopAll);

  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(8);
  rows->setVerticalSpacing(8);
  // Builds one transport row across eight grid columns: caption, play, stop, "音量", volume slider,
  // volume figure, progress bar and remaining time. Column 6 stretches.
  const auto addRow = [&](int row, const QString& caption, QToolButton*& play, const QString& playName,
                          QToolButton*& stop, const QString& stopName, QSlider*& volume, const QString& volumeName,
                          QLabel*& volumeLabel, const QString& volumeLabelName, int start, QWidget* bar,
                          QLabel*& remaining, const QString& remainingName) {
    auto* title = makeLabel(caption, QString(), box);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    play = makeToolButton(playName, QString(), box);
    stop = makeToolButton(stopName, QString(), box);
    play->setFixedSize(34, 30);
    stop->setFixedSize(34, 30);
    play->setIconSize(QSize(20, 20));
    stop->setIconSize(QSize(20, 20));
    volume = new QSlider(Qt::Horizontal, box);
    volume->setObjectName(volumeName);
    volume->setRange(0, 100);
    // The starting volume. The label shows the same number until the first change asks the
    // broadcast for its text.
    volume->setValue(start);
    volume->setFixedWidth(110);
    volume->setToolTip(QStringLiteral("音量"));
    volumeLabel = makeLabel(QString::number(start), volumeLabelName, box);
    volumeLabel->setFixedWidth(28);
    volumeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    remaining = makeLabel(QStringLiteral("00:00"), remainingName, box);
    remaining->setFixedWidth(48);
    remaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = remaining->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setPointSizeF(digits.pointSizeF() + 1);
    // A monospace hint keeps the "00:00" figures from jittering as they count.
    remaining->setFont(digits);
    rows->addWidget(title, row, 0);
    rows->addWidget(play, row, 1);
    rows->addWidget(stop, row, 2);
    rows->addWidget(makeLabel(QStringLiteral("音量"), QString(), box), row, 3);
    rows->addWidget(volume, row, 4);
    rows->addWidget(volumeLabel, row, 5);
    rows->addWidget(bar, row, 6);
    rows->addWidget(remaining, row, 7);
  };

  // The document's progress is display only. The music's bar is a TSeekSlider that seeks.
  FTTSProgress = new QProgressBar(box);
  FTTSProgress->setObjectName(QStringLiteral("sTB_TTS"));
  FTTSProgress->setRange(0, 100);
  FTTSProgress->setValue(0);
  FTTSProgress->setTextVisible(false);
  FTTSProgress->setFixedHeight(10);
  FBGMProgress = new TSeekSlider(box);
  FBGMProgress->setObjectName(QStringLiteral("sTB_BGM"));
  FBGMProgress->setRange(0, 100);
  FBGMProgress->setToolTip(QStringLiteral("拖动可调整音乐播放位置"));
  // The document row starts at volume 95 and the music row at 10.
  addRow(0, QStringLiteral("文稿"), FPlayTTS, QStringLiteral("sGBtn_PlayTTS"), FStopTTS, QStringLiteral("sGBtn_StopTTS"),
         FTTSVolume, QStringLiteral("sGTB_TTSVolume"), FTTSVolumeLabel, QStringLiteral("sLbl_TTSVolume"), 95,
         FTTSProgress, FTTSDuration, QStringLiteral("sLbl_TTSDuration"));
  addRow(1, QStringLiteral("音乐"), FPlayBGM, QStringLiteral("sGBtn_PlayBGM"), FStopBGM, QStringLiteral("sGBtn_StopBGM"),
         FBGMVolume, QStringLiteral("sGTB_BGMVolume"), FBGMVolumeLabel, QStringLiteral("sLbl_MusicVolume"), 10,
         FBGMProgress, FBGMDuration, QStringLiteral("sLbl_BGMDuration"));
  rows->setColumnStretch(6, 1);
  layout->addLayout(rows, 1);

  FPlayTTS->setToolTip(QStringLiteral("文稿播放/暂停"));
  FStopTTS->setToolTip(QStringLiteral("文稿停止"));
  FPlayBGM->setToolTip(QStringLiteral("音乐播放/暂停"));
  FStopBGM->setToolTip(QStringLiteral("音乐停止"));
  connect(FPlayTTS, &QToolButton::clicked, this, [this] { Broadcast().sGBtn_PlayTTSClick(); });
  connect(FStopTTS, &QToolButton::clicked, this, [this] { Broadcast().sGBtn_StopTTSClick(); });
  connect(FPlayBGM, &QToolButton::clicked, this, [this] { Broadcast().sGBtn_PlayBGMClick(); });
  connect(FStopBGM, &QToolButton::clicked, this, [this] { Broadcast().sGBtn_StopBGMClick(); });
  connect(FTTSVolume, &QSlider::valueChanged, this, [this](int value) {
    Broadcast().sGTB_TTSVolumeChange(value);
    // The label shows the broadcast's text for the volume it now holds, not the slider's raw
    // number.
    FTTSVolumeLabel->setText(Broadcast().TTSVolumeLabel());
  });
  connect(FBGMVolume, &QSlider::valueChanged, this, [this](int value) {
    Broadcast().sGTB_BGMVolumeChange(value);
    FBGMVolumeLabel->setText(Broadcast().BGMVolumeLabel());
  });
  // A press pauses and a release seeks, through the broadcast.
  FBGMProgress->OnMouseDown = [this] { Broadcast().sTB_BGMMouseDown(); };
  FBGMProgress->OnMouseUp = [this](int value) { Broadcast().sTB_BGMMouseUp(value); };
  return box;
}

QWidget* TFrmMain::buildDocumentPane() {
  auto* pane = new QWidget(this);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  FDocView = makeListView(QStringLiteral("scLV_Doc"), pane);
  FDocView->setIconSize(QSize(18, 18));
  TDocList& docs = FCore->DocList();
  // The model asks the document list for its count and rows on each request; it holds no copy, so
  // Refresh is enough after a change.
  FDocModel = new TRowTableModel(
      {QStringLiteral("文稿标题"), QStringLiteral("发音人")}, [&docs] { return docs.Count(); },
      [this, &docs](int row, int column, int role) -> QVariant {
        const TDocListRow& entry = docs.Row(row);
        // The tooltip repeats the cell text, so a cut-off title can be read in full.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return column == 0 ? entry.Caption : entry.SubItem;
        // A row gets the document glyph only when its image index is not negative.
        if (role == Qt::DecorationRole && column == 0 && entry.ImageIndex >= 0) return FDocIcon;
        return {};
      },
      this);
  FDocView->setModel(FDocModel);
  FDocView->setColumnWidth(0, 250);
  connect(FDocView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // Ignored while syncSelection moves the view itself. Otherwise SetSelected could raise
            // OnChanged and move the view again.
            if (FSyncingSelection) return;
            FSyncingSelection = true;
            // An invalid index, as when the model empties, becomes −1, no selection.
            FCore->DocList().SetSelected(current.isValid() ? current.row() : -1);
            FSyncingSelection = false;
            // The text follows the selection also when the keys move it.
            Broadcast().scLV_DocClick();
          });
  // A click on the row already current changes no selection, so the text is also shown on plain
  // clicks.
  connect(FDocView, &QTreeView::clicked, this, [this] { Broadcast().scLV_DocClick(); });
  layout->addWidget(FDocView, 3);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  FAddDoc = new QPushButton(QStringLiteral("新建文稿"), pane);
  FAddDoc->setObjectName(QStringLiteral("scBtnAddDocItem"));
  FDelDoc = new QPushButton(QStringLiteral("删除文稿"), pane);
  FDelDoc->setObjectName(QStringLiteral("scBtnDelDocItem"));
  FEditDoc = new QPushButton(QStringLiteral("编辑文稿"), pane);
  FEditDoc->setObjectName(QStringLiteral("scBtn_EditDocItem"));
  FDocUp = makeToolButton(QStringLiteral("sBtn_TTSUp"), QStringLiteral("上移文稿"), pane);
  FDocDown = makeToolButton(QStringLiteral("sBtn_TTSDown"), QStringLiteral("下移文稿"), pane);
  FDocUp->setFixedSize(32, 28);
  FDocDown->setFixedSize(32, 28);
  connect(FAddDoc, &QPushButton::clicked, this, &TFrmMain::scBtnAddDocItemClick);
  connect(FDelDoc, &QPushButton::clicked, this, &TFrmMain::scBtnDelDocItemClick);
  connect(FEditDoc, &QPushButton::clicked, this, &TFrmMain::scBtn_EditDocItemClick);
  connect(FDocUp, &QToolButton::clicked, this, &TFrmMain::sBtn_TTSUpClick);
  connect(FDocDown, &QToolButton::clicked, this, &TFrmMain::sBtn_TTSDownClick);
  buttons->addWidget(FAddDoc);
  buttons->addWidget(FEditDoc);
  buttons->addWidget(FDelDoc);
  buttons->addStretch(1);
  buttons->addWidget(FDocUp);
  buttons->addWidget(FDocDown);
  layout->addLayout(buttons);

  FDocText = new QTextEdit(pane);
  FDocText->setObjectName(QStringLiteral("scRE_Doc"));
  FDocText->setReadOnly(true);
  FDocText->setPlaceholderText(QStringLiteral("选中文稿后在此显示文稿内容"));
  layout->addWidget(FDocText, 2);
  return pane;
}

QWidget* TFrmMain::buildMusicPane() {
  auto* pane = new QWidget(this);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  FMusicView = makeListView(QStringLiteral("scLV_Music"), pane);
  FMusicView->setAlternatingRowColors(true);
  FMusicView->setIconSize(QSize(16, 16));
  TMusicList& music = FCore->MusicView();
  FMusicModel = new TRowTableModel(
      {TMusicList::CaptionColumnTitle(), TMusicList::DurationColumnTitle()}, [&music] { return music.Count(); },
      [this, &music](int row, int column, int role) -> QVariant {
        const TMusicListRow& entry = music.Row(row);
        if (role == Qt::DisplayRole) return column == 0 ? entry.Caption : entry.SubItem;
        // The tooltip gives the file name when the row has data, otherwise its caption.
        if (role == Qt::ToolTipRole && column == 0) return entry.Data ? entry.Data->FileName : entry.Caption;
        // Image index 2 marks the track now playing, which gets the music glyph.
        if (role == Qt::DecorationRole && column == 0 && entry.ImageIndex == 2) return FPlayingIcon;
        return {};
      },
      this);
  FMusicModel->SetColumnAlignment(1, Qt::AlignCenter);
  FMusicView->setModel(FMusicModel);
  FMusicView->header()->setStretchLastSection(false);
  // The title column takes the free width and the duration column stays 68 px.
  FMusicView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FMusicView->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  FMusicView->setColumnWidth(0, 240);
  FMusicView->setColumnWidth(1, 68);
  connect(FMusicView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (FSyncingSelection) return;
            FSyncingSelection = true;
            FCore->MusicView().SetSelected(current.isValid() ? current.row() : -1);
            FSyncingSelection = false;
          });
  connect(FMusicView, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    // The double-clicked row is made the selection first, so the broadcast plays that row rather
    // than the earlier one.
    FCore->MusicView().SetSelected(index.row());
    Broadcast().scLV_MusicDblClick();
  });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  FAddMusic = makeToolButton(QStringLiteral("scBtn_AddMusic"), QString(), pane);
  FAddMusic->setText(QStringLiteral("添加音乐"));
  auto* addMenu = new QMenu(FAddMusic);
  addMenu->setObjectName(QStringLiteral("PopMenu_AddFileTolist"));
  QAction* addFiles = addMenu->addAction(QStringLiteral("添加文件"));
  addFiles->setObjectName(QStringLiteral("MI_AddFileToList"));
  QAction* addDir = addMenu->addAction(QStringLiteral("添加目录"));
  addDir->setObjectName(QStringLiteral("MI_AddDirFileToList"));
  connect(addFiles, &QAction::triggered, this, &TFrmMain::MI_AddFileToListClick);
  connect(addDir, &QAction::triggered, this, &TFrmMain::MI_AddDirFileToListClick);
  attachMenu(FAddMusic, addMenu);

  FDelMusic = makeToolButton(QStringLiteral("scBtn_DelMusic"), QString(), pane);
  FDelMusic->setText(QStringLiteral("删除音乐"));
  auto* delMenu = new QMenu(FDelMusic);
  delMenu->setObjectName(QStringLiteral("PopMenu_DelFileFormList"));
  QAction* delOne = delMenu->addAction(QStringLiteral("删除选中项"));
  delOne->setObjectName(QStringLiteral("MI_DeleteFile"));
  QAction* delAll = delMenu->addAction(QStringLiteral("删除所有项"));
  delAll->setObjectName(QStringLiteral("MI_DeleteAllFile"));
  connect(delOne, &QAction::triggered, this, &TFrmMain::MI_DeleteFileClick);
  connect(delAll, &QAction::triggered, this, &TFrmMain::MI_DeleteAllFileClick);
  attachMenu(FDelMusic, delMenu);

  FPlayMode = makeToolButton(QStringLiteral("sBtn_PlayMode"), QStringLiteral("音乐播放模式"), pane);
  FPlayMode->setText(QStringLiteral("随机"));
  auto* modeMenu = new QMenu(FPlayMode);
  modeMenu->setObjectName(QStringLiteral("PopMenu_PlayMode"));
  struct Mode {
    const char* name;
    const char16_t* caption;
  };
  static const Mode kModes[] = {{"PMI_RandomMode", u"随机播放"},
                                {"PMI_OrderMode", u"顺序播放"},
                                {"PMI_CycleMode", u"列表循环"},
                                {"PMI_SingleMode", u"单曲循环"}};
  for (int tag = 0; tag < 4; ++tag) {
    QAction* action = modeMenu->addAction(QString::fromUtf16(kModes[tag].caption));
    action->setObjectName(QLatin1String(kModes[tag].name));
    // Tags 0 to 3 follow kModes: random, in order, loop the list, loop one track.
    connect(action, &QAction::triggered, this, [this, tag] { Broadcast().PMI_RandomModeClick(tag); });
  }
  attachMenu(FPlayMode, modeMenu);

  for (QToolButton* button : {FAddMusic, FDelMusic, FPlayMode}) {
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFixedHeight(28);
    button->setIconSize(QSize(16, 16));
  }
  FPlayMode->setMinimumWidth(84);
  buttons->addWidget(FAddMusic);
  buttons->addWidget(FDelMusic);
  buttons->addStretch(1);
  buttons->addWidget(makeLabel(QStringLiteral("播放模式"), QString(), pane));
  buttons->addWidget(FPlayMode);

  // The progress of long work on the music folder: the start-up tag pass, a copy or a delete.
  FWorkPanel = new QFrame(pane);
  FWorkPanel->setObjectName(QStringLiteral("scPnl_MusicWork"));
  auto* work = new QGridLayout(FWorkPanel);
  work->setContentsMargins(0, 0, 0, 0);
  work->setHorizontalSpacing(6);
  work->setVerticalSpacing(3);
  FWorkText = makeLabel(QString(), QStringLiteral("scLbl_MusicWork"), FWorkPanel);
  FWorkText->setTextFormat(Qt::PlainText);
  FWorkText->setMinimumWidth(10);
  // Ignored width keeps a long file name from widening the pane; the label is clipped instead.
  FWorkText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FWorkBar = new QProgressBar(FWorkPanel);
  FWorkBar->setObjectName(QStringLiteral("scPB_MusicWork"));
  FWorkBar->setTextVisible(false);
  FWorkBar->setFixedHeight(8);
  FWorkCancel = new QPushButton(QStringLiteral("取消"), FWorkPanel);
  FWorkCancel->setObjectName(QStringLiteral("scBtn_MusicWorkCancel"));
  connect(FWorkCancel, &QPushButton::clicked, this, [this] {
    FMusicJob->Cancel();
    // Disabled after one press, until startMusicJobDisplay enables it for the next job.
    FWorkCancel->setEnabled(false);
  });
  work->addWidget(FWorkText, 0, 0);
  work->addWidget(FWorkCancel, 0, 1, 2, 1);
  work->addWidget(FWorkBar, 1, 0);
  work->setColumnStretch(0, 1);
  FWorkPanel->hide();

  layout->addLayout(buttons);
  layout->addWidget(FMusicView, 1);
  layout->addWidget(FWorkPanel);

  connect(FMusicJob, &TMusicFileJob::Progress, this, [this](int done, int total, const QString& file) {
    // A delete-all job says it is deleting; every other job kind reports as copying.
    const QString verb = FMusicJob->Kind() == TMusicJobKind::DeleteAll ? QStringLiteral("正在删除音乐")
                                                                        : QStringLiteral("正在拷贝音乐");
    // done counts finished files, so the text shows the one in progress: done 0 of 5 reads "1/5".
    showWorkProgress(QStringLiteral("%1 %2/%3：%4").arg(verb).arg(done + 1).arg(total).arg(FileNamePart(file)), done,
                     total, true);
  });
  connect(FMusicJob, &TMusicFileJob::Measuring, this, [this](int done, int total, const QString& file) {
    showWorkProgress(QStringLiteral("正在读取音乐时长 %1/%2：%3").arg(done + 1).arg(total).arg(FileNamePart(file)), done,
                     total, false);
  });
  connect(FMusicJob, &TMusicFileJob::Finished, this, &TFrmMain::musicJobFinished);
  TMusicTagPass& pass = FCore->TagPass();
  connect(&pass, &TMusicTagPass::Progress, this, [this](int done, int total, const QString& file) {
    // A copy or delete of the operator's shows its own progress meanwhile.
    if (FMusicJob->IsRunning()) return;
    showWorkProgress(QStringLiteral("正在分析音乐起止点 %1/%2：%3").arg(done + 1).arg(total).arg(FileNamePart(file)),
                     done, total, false);
  });
  connect(&pass, &TMusicTagPass::Finished, this, [this] {
    // The panel is hidden only if no copy or delete still owns it.
    if (!FMusicJob->IsRunning()) hideWorkProgress();
  });
  return pane;
}

void TFrmMain::showWorkProgress(const QString& text, int done, int total, bool cancellable) {
  FWorkText->setText(text);
  // A total of 0 would make the range 0..0, which a QProgressBar draws as a busy indicator, so the
  // range is at least 0..1. The value is clamped into it.
  FWorkBar->setRange(0, std::max(1, total));
  FWorkBar->setValue(std::clamp(done, 0, std::max(1, total)));
  FWorkCancel->setVisible(cancellable);
  FWorkPanel->show();
}

void TFrmMain::hideWorkProgress() {
  FWorkPanel->hide();
  FWorkText->clear();
}

void TFrmMain::startMusicJobDisplay() {
  // Adding and deleting are off while a job runs, until musicJobFinished turns them back on.
  FAddMusic->setEnabled(false);
  FDelMusic->setEnabled(false);
  FWorkCancel->setEnabled(true);
  showWorkProgress(QStringLiteral("正在准备……"), 0, 1, true);
}

void TFrmMain::musicJobFinished(TMusicJobKind kind, int filesDone, bool cancelled) {
  // The core takes the job's result first; the buttons and panel are reset after it.
  Music_Job_Finished(FCore->MusicLibrary(), kind, filesDone, cancelled, FMusicJob);
  FAddMusic->setEnabled(true);
  FDelMusic->setEnabled(true);
  hideWorkProgress();
}

bool TFrmMain::MusicJobRunning() const { return FMusicJob->IsRunning(); }

void TFrmMain::MI_AddFileToListClick() {
  // One job at a time: a second start while one runs is ignored.
  if (FMusicJob->IsRunning()) return;
  QStringList files;
  // When set, ChooseMusicFiles replaces the file dialog.
  if (ChooseMusicFiles) {
    files = ChooseMusicFiles();
  } else {
    // The filter as the system writes it: "caption|masks" becomes "caption (masks)".
    const QStringList parts = AddMusicFileFilter().split(QLatin1Char('|'));
    // A filter "Music|*.mp3;*.wav" becomes "Music (*.mp3 *.wav)".
    const QString filter = parts.value(0) + QStringLiteral(" (") + parts.value(1).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                           QLatin1Char(')');
    QFileDialog dialog(this, QString(), QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
  }
  // An empty choice is a cancelled dialog: nothing starts, nothing is logged.
  if (FMusicJob->StartAddFiles(Broadcast().PublicVar.AppMp3Path, files)) startMusicJobDisplay();
}

void TFrmMain::MI_AddDirFileToListClick() {
  if (FMusicJob->IsRunning()) return;
  QString folder;
  // When set, ChooseMusicDir replaces the folder dialog. A cancelled dialog gives an empty folder,
  // for StartAddDir to decline.
  if (ChooseMusicDir) {
    folder = ChooseMusicDir();
  } else {
    folder = QFileDialog::getExistingDirectory(this, AddMusicDirTitle(), QString(), QFileDialog::ShowDirsOnly);
  }
  if (FMusicJob->StartAddDir(Broadcast().PublicVar.AppMp3Path, folder)) startMusicJobDisplay();
}

void TFrmMain::MI_DeleteFileClick() {
  if (FMusicJob->IsRunning()) return;
  TMusicLibraryState& state = FCore->MusicLibrary();
  // Returns early when nothing was deleted, such as no selection.
  if (!Delete_Selected_Music(state.View, state.RandomMode, state.RandomList, state.AppMp3Path)) return;
  // The folder is measured afresh off the UI thread; the row is gone from the list meanwhile.
  if (FMusicJob->StartRescan(state.AppMp3Path)) {
    startMusicJobDisplay();
  } else {
    // When the job cannot start, the folder is rescanned on the UI thread instead.
    Rescan_Music_Folder(state.View, state.AppMp3Path, state.MusicList, state.Player_Info);
  }
}

void TFrmMain::MI_DeleteAllFileClick() {
  if (FMusicJob->IsRunning()) return;
  TMusicLibraryState& state = FCore->MusicLibrary();
  // The path list is emptied whatever the answer, as the list's own delete-all does.
  state.MusicList.clear();
  // With an empty list there is nothing to ask about or delete.
  if (state.View.Count() == 0) return;
  if (!askOkCancel(DeleteAllQuestionText(), DeleteAllQuestionCaption())) return;
  if (FMusicJob->StartDeleteAll(state.View, state.AppMp3Path)) startMusicJobDisplay();
}

// ---------------------------------------------------------------------------------------------
// The document list buttons

void TFrmMain::scBtnAddDocItemClick() {
  // The editor is handed in from outside; until it is, the buttons only log.
  if (!FDocEditor) {
    AppLogAdd(QStringLiteral("文稿编辑窗口暂不可用"), Log_Info);
    return;
  }
  AppLogAdd(QStringLiteral("打开新建文稿窗口"), Log_Info);
  FDocEditor->ShowNewDocument();
}

void TFrmMain::scBtn_EditDocItemClick() {
  TDocList& docs = FCore->DocList();
  const int index = docs.Selected();
  // The selection is checked against the list's count, so a stale index asks for a choice instead
  // of opening.
  if (index < 0 || index >= docs.Count()) {
    tellOk(QStringLiteral("请选择要编辑的文稿"), kAttention);
    return;
  }
  // A row without data is skipped without a word.
  if (!docs.Row(index).Data) return;
  // A copy of the record is taken before the modal editor runs, so changes to the list meanwhile
  // cannot affect what the editor got.
  const TPeddleItem PubListRec = *docs.Row(index).Data;
  if (!FDocEditor) {
    AppLogAdd(QStringLiteral("文稿编辑窗口暂不可用"), Log_Info);
    return;
  }
  AppLogAdd(QStringLiteral("打开编辑文稿窗口"), Log_Info);
  FDocEditor->ShowEditDocument(PubListRec);
}

void TFrmMain::scBtnDelDocItemClick() {
  TDocList& docs = FCore->DocList();
  if (docs.Selected() < 0 || docs.Selected() >= docs.Count()) {
    tellOk(QStringLiteral("请选择要删除的文稿"), kAttention);
    return;
  }
  if (!askOkCancel(QStringLiteral("确定删除文稿记录吗？删除后将无法恢复！"), kAttention)) return;
  const TPublicVar& folders = Broadcast().PublicVar;
  QString error;
  // The document's files and the list file are handled inside; an empty error means it succeeded.
  Delete_Selected_Doc(docs, folders.AppDocPath, folders.AppWavPath, folders.AppListDoc, &error);
  if (!error.isEmpty()) {
    // The row is gone from the window; the file keeps the old list until the next save succeeds.
    AppLogAdd(QStringLiteral("保存文稿列表失败：") + error, Log_Error);
    QMessageBox box(QMessageBox::Warning, kAttention, QStringLiteral("保存文稿列表失败：") + error, QMessageBox::Ok,
                    this);
    box.exec();
  }
}

void TFrmMain::sBtn_TTSUpClick() {
  Move_Selected_Doc(FCore->DocList(), true);
  // The focus returns to the list, so the arrow keys go on moving the selection.
  FDocView->setFocus();
}

void TFrmMain::sBtn_TTSDownClick() {
  Move_Selected_Doc(FCore->DocList(), false);
  FDocView->setFocus();
}

void TFrmMain::tellOk(const QString& text, const QString& caption) {
  // A one-button box with the question icon, used to ask the operator to choose something first.
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok, this);
  box.exec();
}

bool TFrmMain::askOkCancel(const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, this);
  // Cancel is the default, so Enter does not confirm a deletion.
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

// ---------------------------------------------------------------------------------------------
// The voice page and the log page

QWidget* TFrmMain::buildVoicePage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("scPageViewerPage3"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(8);
  auto* top = new QHBoxLayout;
  auto* note = makeLabel(QStringLiteral("在线语音合成接口核心技术及平台由科大讯飞提供"), QStringLiteral("scLbl_TTSNote"), page);
  auto* update = new QPushButton(QStringLiteral("语音库更新"), page);
  update->setObjectName(QStringLiteral("scBtn_TTSLibUpdate"));
  connect(update, &QPushButton::clicked, this, &TFrmMain::scBtn_TTSLibUpdateClick);
  top->addWidget(note, 1);
  top->addWidget(update);
  layout->addLayout(top);

  FVoiceView = makeListView(QStringLiteral("scLV_TTS"), page);
  FVoiceView->setIconSize(QSize(kVoicePictureSizePx, kVoicePictureSizePx));
  FVoiceView->setSelectionMode(QAbstractItemView::SingleSelection);
  // Eight columns: the voice's name, then seven sub-items from its row.
  const QStringList columns = {QStringLiteral("语音库名"), QStringLiteral("引擎"), QStringLiteral("性别"),
                               QStringLiteral("语言"),     QStringLiteral("版本"), QStringLiteral("公司"),
                               QStringLiteral("推荐指数"), QStringLiteral("说明")};
  FVoiceModel = new TRowTableModel(
      columns, [this] { return FVoiceRows.Count(); },
      [this](int row, int column, int role) -> QVariant {
        const TTTSLibRow& entry = FVoiceRows.Row(row);
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
          // Columns from 1 on read SubItems[column − 1]. value() gives an empty string for a
          // column the row lacks.
          return column == 0 ? entry.Caption : entry.SubItems.value(column - 1);
        }
        if (role == Qt::DecorationRole && column == 0) return VoicePicture(entry.ImageIndex);
        // Rows are as tall as the voice picture plus 8 px.
        if (role == Qt::SizeHintRole) return QSize(-1, kVoicePictureSizePx + 8);
        return {};
      },
      this);
  for (int column = 1; column <= 3; ++column) FVoiceModel->SetColumnAlignment(column, Qt::AlignCenter);
  FVoiceView->setModel(FVoiceModel);
  // Widths for the first seven columns; the eighth, the description, takes the rest.
  const int widths[] = {190, 56, 50, 56, 60, 110, 90};
  for (int i = 0; i < 7; ++i) FVoiceView->setColumnWidth(i, widths[i]);
  layout->addWidget(FVoiceView, 1);
  return page;
}

void TFrmMain::scBtn_TTSLibUpdateClick() {
  QList<bvx::speech::LocalVoiceInfo> voices;
  // When LocalVoices is set, it replaces the engine query.
  if (FOptions.LocalVoices) {
    voices = FOptions.LocalVoices();
  } else {
    bvx::speech::LocalSpeechEngine& engine = bvx::speech::EspeakEngine();
    if (engine.isReady()) {
      voices = engine.voices();
    } else {
      // With the engine unavailable, the reason is logged and the list is reloaded empty.
      AppLogAdd(QStringLiteral("本地语音引擎不可用：") + engine.initError(), Log_Warn);
    }
  }
  Reload_TTSLib_Rows(FVoiceRows, voices);
  FVoiceModel->Refresh();
}

QWidget* TFrmMain::buildLogPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("scPVPage_Note"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 10, 12, 10);
  FLogView = new QPlainTextEdit(page);
  FLogView->setObjectName(QStringLiteral("RE_Log"));
  FLogView->setReadOnly(true);
  FLogView->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A shop runs the program for months: the page keeps the newest lines, the file keeps them all.
  FLogView->setMaximumBlockCount(kLogPageMaxLines);
  QFont mono = FLogView->font();
  mono.setStyleHint(QFont::TypeWriter);
  FLogView->setFont(mono);
  layout->addWidget(FLogView);
  return page;
}

void TFrmMain::Log_View_Add(const QString& newLog, TLogType) {
  FLogView->appendPlainText(newLog);
  // Scrolled once the line is laid out, as a posted request.
  QPointer<QPlainTextEdit> view(FLogView);
  QTimer::singleShot(0, this, [view] {
    if (view) view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  });
}

// ---------------------------------------------------------------------------------------------
// The frame's handlers

int TFrmMain::CurrentPage() const { return FPages->currentIndex(); }

void TFrmMain::scAdvListMainItemClick(int index) {
  // Items 1, 3 and 5 show pages 0, 1 and 2; the headers between them do nothing.
  if (index == 1 || index == 3 || index == 5) {
    // The row is set with the list's signals blocked, so currentRowChanged does not call back in
    // here.
    const QSignalBlocker quiet(FNavigation);
    FNavigation->setCurrentRow(index);
  }
  // Index 1 shows page 0, 3 shows page 1 and 5 shows page 2. Header rows and other values change
  // nothing.
  switch (index) {
    case 1:
      FPages->setCurrentIndex(0);
      break;
    case 3:
      FPages->setCurrentIndex(1);
      break;
    case 5:
      FPages->setCurrentIndex(2);
      break;
    default:
      break;
  }
}

void TFrmMain::CloseButtonClick() {
  if (!Check_Exit_Password(QStringLiteral("关闭程序"))) return;
  // The window does not close here: it flags the request and emits exitRequested.
  FExitRequested = true;
  emit exitRequested();
}

bool TFrmMain::Check_Exit_Password(const QString& caption) {
  const QString typed = PasswordInputBox(caption, QStringLiteral("请输入密码：(提示：初始没有密码,直接点击<确定>)"),
                                         QString(), this);
  // A cancelled box returns PasswordCancelledResult, which is kept apart from an empty entry,
  // since an empty entry is the initial password.
  if (typed == PasswordCancelledResult()) return false;
  if (ExitPasswordMatches(typed)) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("输入错误"), QStringLiteral("密码输入错误！"), QMessageBox::Ok,
                  this);
  box.exec();
  return false;
}

void TFrmMain::MinButtonClick() { showMinimized(); }

void TFrmMain::scGPGlyphButton2Click() {
  if (!FOpenNetTime) {
    AppLogAdd(QStringLiteral("网络校时窗口暂不可用"), Log_Info);
    return;
  }
  FOpenNetTime();
}

QString TFrmMain::MakerWebAddress(int tag) {
  // Only tags 1 to 3 have addresses; any other gives an empty string.
  if (tag < 1 || tag > 3) return {};
  const TWebAddress& address = kWebAddresses[tag - 1];
  QString value;
  ReadSettingsText(QLatin1String(address.setting), &value);
  // Only a web page is opened: a setting naming a local file or another scheme would have the
  // desktop open or run something else.
  const QUrl url(value, QUrl::StrictMode);
  if (!value.isEmpty() && url.isValid() &&
      (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty()) {
    return url.toString();
  }
  if (!value.isEmpty()) {
    AppLogAdd(QStringLiteral("网址设置无效，使用默认网址：") + QLatin1String(address.setting), Log_Warn);
  }
  return QLatin1String(address.fallback);
}

void TFrmMain::MI_AboutSoftClick(int tag) {
  if (tag >= 1 && tag <= 3) {
    // Tags 1 to 3 hand the address to the desktop to open.
    QDesktopServices::openUrl(QUrl(MakerWebAddress(tag)));
    return;
  }
  if (tag != 4) return;
  AppLogAdd(QStringLiteral("打开软件关于窗口"), Log_Info);
  TFrmAbout about(this);
  // The about box is centred on the main window and shown modally.
  about.move(geometry().center() - QPoint(TFrmAbout::kWidthPx / 2, TFrmAbout::kHeightPx / 2));
  about.exec();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  // A close request of the window system ends the program without the password; only the close
  // button asks for it.
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// The core's events

void TFrmMain::wireCore() {
  TBroadcast& station = Broadcast();
  station.OnDisplayChanged = [this] { showDisplay(); };
  // OnTrackMarked refreshes the music view to move the playing glyph. It scrolls the marked row
  // into view only when the row lies within the model.
  station.OnTrackMarked = [this](int row) {
    FMusicModel->Refresh();
    if (row >= 0 && row < FMusicModel->rowCount()) {
      FMusicView->scrollTo(FMusicModel->index(row, 0), QAbstractItemView::EnsureVisible);
    }
  };
  FCore->DocList().OnChanged = [this] {
    // After a list change, the view, the summary and the selection are brought in line with the
    // core, in that order.
    FDocModel->Refresh();
    showLibrarySummary();
    syncSelection(FDocView, FCore->DocList().Selected());
  };
  FCore->MusicView().OnChanged = [this] {
    FMusicModel->Refresh();
    showLibrarySummary();
    syncSelection(FMusicView, FCore->MusicView().Selected());
  };
}

void TFrmMain::showLibrarySummary() {
  FLibrarySummary->setText(QStringLiteral("文稿 %1 篇 · 音乐 %2 首")
                               .arg(FCore->DocList().Count())
                               .arg(FCore->MusicView().Count()));
}

void TFrmMain::syncSelection(QTreeView* view, int selected) {
  // Returns when the change came from a view's own selection handler, so the two directions do not
  // feed each other.
  if (FSyncingSelection) return;
  FSyncingSelection = true;
  QItemSelectionModel* selection = view->selectionModel();
  // A selection outside the model's rows, including −1, clears the view's selection.
  if (selected < 0 || selected >= view->model()->rowCount()) {
    selection->clear();
  } else if (selection->currentIndex().row() != selected || !selection->isRowSelected(selected)) {
    selection->setCurrentIndex(view->model()->index(selected, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  FSyncingSelection = false;
}

void TFrmMain::showDisplay() {
  const TBroadcastDisplay& shown = Broadcast().Display();
  // Each control is set only when its text differs, so the display's frequent updates cause no
  // needless repaints.
  if (FLEDDateTime->text() != shown.LEDDateTime) FLEDDateTime->setText(shown.LEDDateTime);
  if (FLEDWeek->text() != shown.LEDWeek) FLEDWeek->setText(shown.LEDWeek);
  if (FDocCountDown->text() != shown.DocCountDown) FDocCountDown->setText(shown.DocCountDown);
  if (FTTSProgress->value() != shown.TTS.Progress) FTTSProgress->setValue(shown.TTS.Progress);
  // The bar follows the mouse while the operator holds it.
  if (!FBGMProgress->MouseHeld() && FBGMProgress->value() != shown.BGM.Progress) {
    FBGMProgress->setValue(shown.BGM.Progress);
  }
  if (FTTSDuration->text() != shown.TTS.Remaining) FTTSDuration->setText(shown.TTS.Remaining);
  if (FBGMDuration->text() != shown.BGM.Remaining) FBGMDuration->setText(shown.BGM.Remaining);
  if (FPlayMode->text() != shown.PlayModeCaption) FPlayMode->setText(shown.PlayModeCaption);
  // Replacing the text resets the text box's scroll and selection, so it is done only when the
  // text changed.
  if (FDocText->toPlainText() != shown.DocText) FDocText->setPlainText(shown.DocText);
  // The dynamic property remembers which glyph each play button shows.
  const bool ttsPause = FPlayTTS->property("pauseGlyph").toBool();
  const bool bgmPause = FPlayBGM->property("pauseGlyph").toBool();
  // A null icon, as on the first call, also forces the glyphs to be drawn.
  if (ttsPause != shown.TTS.PauseGlyph || bgmPause != shown.BGM.PauseGlyph || FPlayTTS->icon().isNull()) {
    FPlayTTS->setProperty("pauseGlyph", shown.TTS.PauseGlyph);
    FPlayBGM->setProperty("pauseGlyph", shown.BGM.PauseGlyph);
    FPlayTTS->setToolTip(shown.TTS.PauseGlyph ? QStringLiteral("文稿暂停") : QStringLiteral("文稿播放"));
    FPlayBGM->setToolTip(shown.BGM.PauseGlyph ? QStringLiteral("音乐暂停") : QStringLiteral("音乐播放"));
    // refreshGlyphs redraws every glyph, not just the two play buttons.
    refreshGlyphs();
  }
}

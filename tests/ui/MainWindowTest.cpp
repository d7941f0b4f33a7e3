// The main window over a real core on the null output: navigation, the policy panel, the exit
// password, the document buttons, the music list's long work, the transport's labels, the log
// page, the voice page, the styles, and screenshots of every style and of the about box.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QFileInfo>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>

#include "TestSupport.h"
#include "app/ExitPassword.h"
#include "app/PlayPolicyStore.h"
#include "audio/AudioSystem.h"
#include "common/Clock.h"
#include "common/Guid.h"
#include "documents/DocumentList.h"
#include "music/MusicLibrary.h"
#include "audio/AudioOutput.h"
#include "ui/AboutWindow.h"
#include "ui/DocEditorWindow.h"
#include "ui/MainWindow.h"
#include "ui/Styles.h"

namespace {

// Runs the event loop until `done` holds or `timeoutMs` passed; true when it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  // Checks `done` before the clock, so a condition that already holds returns true even with a
  // zero timeout. Each round lets queued events, timers and signals from worker threads run for at
  // most 20 ms, then sleeps 5 ms. This is how tests wait for background music jobs and the
  // one-second state timer without blocking the UI thread's queue.
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void mouseClick(QWidget* widget, const QPoint& pos) {
  // Both events go through sendEvent, so they reach the widget at once and need no running event
  // loop. The press says the left button is down. The release says no button is held any more,
  // which is what a real release reports.
  const QPointF global = widget->mapToGlobal(QPointF(pos));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

void keyClick(QWidget* widget, Qt::Key key) {
  // Same pattern as mouseClick: a press then a release, both delivered straight to the widget,
  // with no modifier keys.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// The program's fonts, so the screenshots show what the operator sees.
void useProgramFont() {
  // SetUp calls this for every test, but the application font only needs setting once per process;
  // the static flag makes later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  QFont font = QApplication::font();
  // Families are tried in this order, so the screenshots use the first of these fonts that the
  // machine has.
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPointSize(9);
  QApplication::setFont(font);
}

TPeddleItem makeDocument(int n) {
  // The same n always builds an equal item, so tests can compare what the window hands on with a
  // fresh makeDocument(n). The number is appended to the GUID text, so makeDocument(1) ends in
  // "...7289501" and differs from makeDocument(0).
  TPeddleItem item;
  item.SetsGUID(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950%1").arg(n));
  item.SetDocTitle(QStringLiteral("店庆促销 %1").arg(n));
  item.SetTTSLib(QStringLiteral("小萍"));
  return item;
}

// A whole 16-bit stereo WAV of a quiet tone, `seconds` long.
QByteArray makeWav(double seconds) {
  // 8000 frames a second, each frame two 16-bit channels, so 4 bytes a frame. For 0.2 s: 1600
  // frames and 6400 bytes of samples.
  const int rate = 8000;
  const int frames = static_cast<int>(seconds * rate);
  QByteArray pcm;
  pcm.reserve(frames * 4);
  for (int i = 0; i < frames; ++i) {
    // The sample flips between -3000 and +3000 every 20 frames, a square wave with a 40-frame
    // period (200 Hz at 8000 Hz). 3000 is small next to the 16-bit range of ±32767.
    const qint16 sample = static_cast<qint16>(3000 * ((i / 20) % 2 ? 1 : -1));
    for (int c = 0; c < 2; ++c) {
      // WAV samples are little-endian, so the low byte goes first.
      pcm.append(static_cast<char>(sample & 0xFF));
      pcm.append(static_cast<char>((sample >> 8) & 0xFF));
    }
  }
  const auto le32 = [](quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const auto le16 = [](quint16 v) {
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(v & 0xFF);
    b[1] = static_cast<char>(v >> 8);
    return b;
  };
  // The RIFF size counts everything after its own field: "WAVE" (4), the fmt chunk (8 + 16) and
  // the data chunk header (8) make 36, plus the samples. The fmt fields are: format 1 (PCM), 2
  // channels, the rate, a byte rate of rate × 4 = 32000, block align 4 and 16 bits. For 0.2 s the
  // RIFF size is 6436 and the whole file is 6444 bytes.
  QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(rate) +
                   le32(rate * 4) + le16(4) + le16(16) + "data" + le32(pcm.size());
  return wav + pcm;
}

// Answers the next modal window from the event loop: `answer` gets it and returns when done.
// What it saw is kept for the test.
struct ModalAnswer {
  // Caption of the modal window that was answered; empty until one is seen.
  QString title;
  // The message text, filled only when the modal window is a QMessageBox.
  QString text;
  // True once a modal window was found and handed to the answer.
  bool seen = false;
  void arm(std::function<void(QWidget*)> answer) {
    // The first poll runs only when control is back in an event loop. That is how it can reach a
    // window that the caller opens next and waits on. The lambda holds `this`, so the object must
    // stay alive until polling ends, either answered or out of tries.
    QTimer::singleShot(0, [this, answer] { poll(answer, 0); });
  }

 private:
  // If no modal window is up, it retries every 10 ms, up to 200 more times (about two seconds).
  // After that it stops without a word and `seen` stays false, so the test's own check on `seen`
  // is what reports a window that never came.
  void poll(std::function<void(QWidget*)> answer, int tries) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (tries < 200) QTimer::singleShot(10, [this, answer, tries] { poll(answer, tries + 1); });
      return;
    }
    // The title and text are read before `answer` runs, because the answer usually closes the
    // window.
    seen = true;
    title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
    answer(modal);
  }
};

void clickButton(QWidget* dialog, const QString& caption) {
  // The first button whose caption matches wins. '&' mnemonic markers are dropped before
  // comparing, so a caption written with an accelerator still matches its plain text.
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    if (button->text().remove(QLatin1Char('&')) == caption) {
      button->click();
      return;
    }
  }
  // With no such button a non-fatal failure is recorded and the window is closed rather than left
  // open, so the test goes on to its own checks.
  ADD_FAILURE() << "no button " << caption.toStdString() << " in " << dialog->windowTitle().toStdString();
  dialog->close();
}

void pressMessageBox(QWidget* modal, QMessageBox::StandardButton which) {
  // ASSERT_NE in a void helper returns only from this helper. A window that is not a message box
  // records a failure and nothing is pressed. The box must hold the requested standard button.
  auto* box = qobject_cast<QMessageBox*>(modal);
  ASSERT_NE(box, nullptr);
  box->button(which)->click();
}

// Stands in for the document editor: instead of showing windows it counts requests for a new
// document and keeps a copy of each item sent for editing, so tests can check what the main window
// passed on.
class RecordingEditor : public TDocEditorWindow {
 public:
  void ShowNewDocument() override { ++newCount; }
  void ShowEditDocument(const TPeddleItem& item) override { edited.append(item); }
  int newCount = 0;
  QList<TPeddleItem> edited;
};

// A main window over its own homes and a null output.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Onyx Blue" is the start style. The skin menu test expects exactly that entry checked, and
    // the screenshot test compares every other style against it. Each test gets fresh program and
    // documents folders from makeTempDir.
    useProgramFont();
    bvx::ui::ApplyStyle(QStringLiteral("Onyx Blue"));
    home = bvx::test::makeTempDir(QStringLiteral("home"));
    docs = bvx::test::makeTempDir(QStringLiteral("docs"));
  }
  void TearDown() override {
    // The window is built over *audio, so it is destroyed first and never outlives the audio
    // system it uses. Doing this here lets a test call TearDown in mid-run and build another
    // window. Resetting empty pointers again at the fixture's own TearDown does nothing.
    window.reset();
    audio.reset();
  }

  void writeDocumentList(int count) {
    // The list file sits at <home>/List/DocList.dat, where the window reads its documents when it
    // opens. An ASSERT failure here leaves only this helper.
    QDir().mkpath(home + QStringLiteral("/List"));
    TDocList list;
    for (int i = 0; i < count; ++i) Add_Peddle_List(list, makeDocument(i));
    ASSERT_TRUE(Save_Peddle_List(list, home + QStringLiteral("/List/DocList.dat")));
  }

  void open(bvx::audio::OutputChoice output = {bvx::audio::OutputKind::Null, {}, {}}) {
    // The default choice is the null output, so playback runs without a sound card. A test can
    // pass another choice, as the no-sound-device test does.
    audio = std::make_unique<bvx::audio::AudioSystem>(RealClock(), std::move(output));
    TFrmMainOptions options;
    options.ProgramHome = home;
    options.DocumentsBase = docs;
    // No global hotkeys are registered here; Ctrl+1 and Ctrl+2 are tried on a private X display by
    // the hotkeys test instead.
    options.RegisterHotKeys = false;
    // A single fixed local voice. The voice page test expects it as the fifth row, with "Female"
    // shown as 女.
    options.LocalVoices = [] {
      bvx::speech::LocalVoiceInfo voice;
      voice.name = QStringLiteral("VW Hui");
      voice.description = QStringLiteral("VW Hui");
      voice.identifier = QStringLiteral("vw-hui");
      voice.gender = QStringLiteral("Female");
      voice.languageCode = QStringLiteral("804");
      voice.vendor = QStringLiteral("Test");
      return QList<bvx::speech::LocalVoiceInfo>{voice};
    };
    window = std::make_unique<TFrmMain>(*audio, options);
    window->show();
    // One pass of the event loop so the window can show and run what its start-up queued before
    // the test looks at it.
    QCoreApplication::processEvents();
  }

  template <typename T>
  T* child(const char* name) {
    // Looks the object up by name anywhere under the window. A missing name records a failure that
    // includes the name, and null comes back.
    T* found = window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  QStringList logPage() {
    // Events are run first so log entries still waiting in the queue reach the page before it is
    // read.
    QCoreApplication::processEvents();
    return child<QPlainTextEdit>("RE_Log")->toPlainText().split(QLatin1Char('\n'));
  }
  bool logPageHas(const QString& message) {
    for (const QString& line : logPage()) {
      // Matching on " - " plus the whole message skips the time prefix and needs the message to
      // end the line. "12:00:01 - 一键播放启动" matches "一键播放启动", but not a longer message that merely
      // contains it.
      if (line.endsWith(QStringLiteral(" - ") + message)) return true;
    }
    return false;
  }
  int logPageCount(const QString& message) {
    int count = 0;
    // Counts every line ending in the message, for checks where the number of log entries matters,
    // such as a move that logs even when nothing moves.
    for (const QString& line : logPage()) count += line.endsWith(QStringLiteral(" - ") + message) ? 1 : 0;
    return count;
  }


 public:
  // Public so the lambdas of the bad-homes cases, which get a MainWindowTest&, can read and
  // replace `home`.
  QString home, docs;

 protected:
  std::unique_ptr<bvx::audio::AudioSystem> audio;
  std::unique_ptr<TFrmMain> window;
};

}  // namespace

TEST_F(MainWindowTest, FrameAndStartUp) {
  open();
  EXPECT_EQ(window->size(), QSize(1100, 748));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Brondavox v1.0"));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(child<QWidget>("scTitleBar")->height(), 36);
  EXPECT_EQ(child<QLabel>("scLbl_MainTitle")->text(), QStringLiteral("Brondavox v1.0"));
  EXPECT_EQ(child<QToolButton>("scGPGlyphButton2")->toolTip(), QStringLiteral("网络校时"));
  EXPECT_EQ(window->CurrentPage(), 0);
  // Start-up in its order, each on the log page.
  const QStringList lines = logPage();
  const QStringList expected = {QStringLiteral("软件正在初始化......"), QStringLiteral("播放引擎初始化成功！"),
                                QStringLiteral("扫描文件用时：")};
  // `at` moves on only when a line holds the next expected message, so the three must appear in
  // this order; any one missing or out of order leaves `at` short of 3. contains is used because
  // the scan line goes on with its duration.
  int at = 0;
  for (const QString& line : lines) {
    if (at < expected.size() && line.contains(QStringLiteral(" - ") + expected[at])) ++at;
  }
  EXPECT_EQ(at, expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
  // The state timer writes the date, time and weekday within a second.
  EXPECT_TRUE(waitUntil([&] { return !child<QLabel>("scLbl_LEDDateTime")->text().isEmpty(); }, 3000));
  EXPECT_TRUE(child<QLabel>("scLbl_LEDWeek")->text().startsWith(QStringLiteral("星期")));

  // The skin menu: the disabled header, then one checked radio entry per style.
  auto* skin = child<QMenu>("PopMenu_Skin");
  const QList<QAction*> entries = skin->actions();
  // One entry per style plus the disabled header.
  ASSERT_EQ(entries.size(), bvx::ui::StyleNames().size() + 1);
  EXPECT_EQ(entries[0]->text(), QStringLiteral("-样式列表 - 换个样式换个心情❤-"));
  EXPECT_FALSE(entries[0]->isEnabled());
  for (int i = 1; i < entries.size(); ++i) {
    EXPECT_TRUE(entries[i]->isCheckable());
    // Exactly one entry is checked: the style SetUp applied.
    EXPECT_EQ(entries[i]->isChecked(), entries[i]->text() == QStringLiteral("Onyx Blue"));
  }
  // The information menu in its order, separator included.
  QStringList info;
  // Separators are written as "-" so the whole menu can be compared as one list.
  for (QAction* action : child<QMenu>("PopMenu_Soft")->actions()) info << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(info, (QStringList{QStringLiteral("淘宝店铺"), QStringLiteral("软件网站"), QStringLiteral("查看更新"),
                               QStringLiteral("-"), QStringLiteral("关于软件")}));
}

TEST_F(MainWindowTest, DraggingTheTitleLabelsMovesTheWindow) {
  open();
  for (const char* name : {"scLbl_MainTitle", "scLbl_LEDDateTime", "scLbl_LEDWeek"}) {
    SCOPED_TRACE(name);
    QWidget* label = child<QWidget>(name);
    const QPoint before = window->pos();
    const QPoint start(5, 5);
    // Each event goes straight to the label, carrying the global position of the point, which a
    // window drag works from.
    const auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(at), label->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(label, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Where the window manager does not move it (here: no window manager), the window follows.
    send(QEvent::MouseMove, start + QPoint(40, 25), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(40, 25), Qt::NoButton);
    // A press at (5,5) and a move to (45,30) is a drag of (40,25), so the window must move by
    // exactly that much.
    EXPECT_EQ(window->pos(), before + QPoint(40, 25));
  }
}

TEST_F(MainWindowTest, NavigationHeadersDoNothing) {
  open();
  auto* navigation = child<QListWidget>("scAdvListMain");
  ASSERT_EQ(navigation->count(), 6);
  struct Case {
    const char* name;
    int from;   // the item chosen first
    int click;  // then this one
    int page;   // the page shown afterwards
  };
  // Items 1, 3 and 5 open pages 0, 1 and 2. The headers 0, 2 and 4 must leave the page as it was:
  // from the log page (item 5, page 2), clicking header 0 keeps page 2.
  const Case cases[] = {
      {"header 立即播出 on the log page", 5, 0, 2},   {"header 语音库 on the broadcast page", 1, 2, 0},
      {"header 日志 on the voice page", 3, 4, 1},    {"item 语音库", 1, 3, 1},
      {"item 日志", 1, 5, 2},                        {"item 立即播出", 5, 1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The first choice sets the page the case starts from.
    window->scAdvListMainItemClick(test.from);
    // A real click on the item, as the operator does it.
    const QRect rect = navigation->visualItemRect(navigation->item(test.click));
    mouseClick(navigation->viewport(), rect.center());
    // The handler is also called directly with the same index, so the page check covers both a
    // real click and a direct call.
    window->scAdvListMainItemClick(test.click);
    EXPECT_EQ(window->CurrentPage(), test.page);
    EXPECT_EQ(child<QStackedWidget>("scPageMain")->currentIndex(), test.page);
  }
}

TEST_F(MainWindowTest, PolicyPanelOkAndCancel) {
  TPlayPolicySetup stored;
  // Default settings are stored before the window opens. The cancel cases can then demand that
  // both the policy in force and the stored one still equal these defaults.
  ASSERT_TRUE(Save_Play_Policy(stored));  // the defaults
  open();
  auto* panel = child<QWidget>("sEPnl_PlayPolicy");
  auto* seconds = child<QSpinBox>("sSpE_DocIntervalSec");
  auto* songs = child<QRadioButton>("sRB_DocSongInterval");
  auto* fadeIn = child<QSpinBox>("sSpE_FadeIn");
  EXPECT_TRUE(window->PolicyRolledUp());
  // Rolled up, the panel is only its 28-pixel caption; rolled down it is 302 pixels high.
  EXPECT_EQ(panel->height(), 28);
  // Ranges, steps and hints of the controls.
  EXPECT_EQ(seconds->maximum(), 43200);
  EXPECT_EQ(child<QSpinBox>("sSpE_DocIntervalBGM")->maximum(), 100);
  EXPECT_EQ(fadeIn->singleStep(), 50);
  EXPECT_EQ(fadeIn->maximum(), 10000);
  EXPECT_EQ(seconds->toolTip(), QStringLiteral("文稿播出的间隔时间，从0秒(不间断)到43200秒(12小时)"));

  struct Case {
    const char* name;
    std::function<void()> close;  // how the panel is closed after the edit
    bool saved;
  };
  // Saving comes last, so the two cases that drop the edit both start from the defaults.
  const Case cases[] = {
      {"取消 drops the edit", [&] { child<QPushButton>("sBtn_PlayPolicyCancel")->click(); }, false},
      {"rolling up by the caption drops it", [&] { child<QToolButton>("sEPnl_PlayPolicyCaption")->click(); }, false},
      {"确定 saves it", [&] { child<QPushButton>("sBtn_PlayPolicyOK")->click(); }, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    child<QToolButton>("sEPnl_PlayPolicyCaption")->click();
    ASSERT_FALSE(window->PolicyRolledUp());
    EXPECT_EQ(panel->height(), 302);
    // The same three edits each time: a 10-second interval, song-counted intervals, and a 1200 ms
    // fade-in.
    seconds->setValue(10);
    songs->setChecked(true);
    fadeIn->setValue(1200);
    test.close();
    EXPECT_TRUE(window->PolicyRolledUp());
    const TPlayPolicySetup& inForce = window->Broadcast().PubPlayPolicy;
    TPlayPolicySetup reloaded;
    // An impossible -1 shows whether Load_Play_Policy really filled the value from storage, since
    // it can equal neither the defaults nor the saved 10.
    reloaded.DocIntervalSec = -1;
    ASSERT_TRUE(Load_Play_Policy(reloaded));
    if (test.saved) {
      EXPECT_EQ(inForce.DocIntervalSec, 10);
      // Choosing the song-interval radio button turns DocTimeInterval off.
      EXPECT_FALSE(inForce.DocTimeInterval);
      EXPECT_EQ(inForce.FadeIn, 1200);
      EXPECT_EQ(reloaded, inForce);
      EXPECT_TRUE(logPageHas(QStringLiteral("保存了新的播放策略设置")));
    } else {
      EXPECT_EQ(inForce, stored);
      EXPECT_EQ(reloaded, stored);
      EXPECT_FALSE(logPageHas(QStringLiteral("保存了新的播放策略设置")));
    }
    // The controls show the policy in force again.
    EXPECT_EQ(seconds->value(), inForce.DocIntervalSec);
    EXPECT_EQ(songs->isChecked(), !inForce.DocTimeInterval);
    EXPECT_EQ(fadeIn->value(), inForce.FadeIn);
  }
  // Put the defaults back in storage for the tests that follow.
  ASSERT_TRUE(Save_Play_Policy(stored));
}

TEST_F(MainWindowTest, ExitPassword) {
  open();
  struct Case {
    const char* name;
    QString stored;   // the exit password
    QString typed;    // what the operator types; empty with `cancel`
    bool cancel;
    bool ends;
  };
  // An empty stored password accepts only an empty entry: a single typed "x" is refused. The
  // comparison is case-sensitive, so "secret" does not open "Secret".
  const Case cases[] = {
      {"no password, empty OK ends", QString(), QString(), false, true},
      {"no password, a typed character is wrong", QString(), QStringLiteral("x"), false, false},
      {"cancel keeps running silently", QString(), QString(), true, false},
      {"the stored password ends", QStringLiteral("柜台 1"), QStringLiteral("柜台 1"), false, true},
      {"another letter case is wrong", QStringLiteral("Secret"), QStringLiteral("secret"), false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case stores its own password, since the cases run one after another on the same window.
    ASSERT_TRUE(StoreExitPassword(test.stored));
    bool exitSignal = false;
    // The lambda captures a local flag, so it is disconnected at the end of each case, before that
    // flag goes out of scope.
    QMetaObject::Connection connection =
        QObject::connect(window.get(), &TFrmMain::exitRequested, [&] { exitSignal = true; });
    ModalAnswer password;
    ModalAnswer wrong;
    // Armed before the close click, because the password box opens inside that click and the click
    // returns only once the box is answered.
    password.arm([&](QWidget* box) {
      EXPECT_EQ(box->windowTitle(), QStringLiteral("关闭程序"));
      bool promptShown = false;
      for (QLabel* label : box->findChildren<QLabel*>()) {
        promptShown |= label->text() == QStringLiteral("请输入密码：(提示：初始没有密码,直接点击<确定>)");
      }
      EXPECT_TRUE(promptShown);
      if (test.cancel) {
        clickButton(box, QStringLiteral("取消"));
        return;
      }
      // The wrong-password box follows the password box.
      if (!test.ends) wrong.arm([](QWidget* modal) { pressMessageBox(modal, QMessageBox::Ok); });
      box->findChild<QLineEdit*>()->setText(test.typed);
      clickButton(box, QStringLiteral("确定"));
    });
    // The click shows the password box and returns after it and any wrong-password notice are
    // answered, so the checks below see the outcome.
    child<QToolButton>("CloseButton")->click();
    EXPECT_TRUE(password.seen);
    EXPECT_EQ(exitSignal, test.ends);
    if (test.ends) {
      EXPECT_TRUE(window->ExitRequested());
    }
    // The notice comes only for a wrong password that was typed and confirmed, never on cancel and
    // never when the program ends.
    EXPECT_EQ(wrong.seen, !test.ends && !test.cancel);
    if (wrong.seen) {
      EXPECT_EQ(wrong.text, QStringLiteral("密码输入错误！"));
      EXPECT_EQ(wrong.title, QStringLiteral("输入错误"));
    }
    QObject::disconnect(connection);
  }
  // Leave no exit password behind for later tests.
  ASSERT_TRUE(StoreExitPassword(QString()));
}

TEST_F(MainWindowTest, DocumentButtonsWithNothingSelected) {
  writeDocumentList(2);
  open();
  RecordingEditor editor;
  struct Case {
    const char* name;
    const char* button;
    QString message;
  };
  const Case cases[] = {
      {"edit", "scBtn_EditDocItem", QStringLiteral("请选择要编辑的文稿")},
      {"delete", "scBtnDelDocItem", QStringLiteral("请选择要删除的文稿")},
  };
  // With and without an editor window the answer is the same, because nothing is selected either
  // way.
  for (bool withEditor : {false, true}) {
    window->SetDocEditor(withEditor ? &editor : nullptr);
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      ModalAnswer box;
      box.arm([](QWidget* modal) {
        auto* message = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(message, nullptr);
        // A question icon with only an OK button, as the program shows its notices.
        EXPECT_EQ(message->icon(), QMessageBox::Question);
        EXPECT_EQ(message->standardButtons(), QMessageBox::Ok);
        message->button(QMessageBox::Ok)->click();
      });
      child<QPushButton>(test.button)->click();
      EXPECT_TRUE(box.seen);
      EXPECT_EQ(box.text, test.message);
      EXPECT_EQ(box.title, QStringLiteral("注意"));
    }
  }
  // Neither button removed a document or reached the editor.
  EXPECT_EQ(window->Core().DocList().Count(), 2);
  EXPECT_TRUE(editor.edited.isEmpty());
}

TEST_F(MainWindowTest, NewAndEditReachTheEditorWindow) {
  writeDocumentList(2);
  open();
  // Without an editor window the buttons say so on the log page.
  child<QPushButton>("scBtnAddDocItem")->click();
  // The count of one shows the click is logged once and does not open anything else.
  EXPECT_EQ(logPageCount(QStringLiteral("文稿编辑窗口暂不可用")), 1);

  RecordingEditor editor;
  window->SetDocEditor(&editor);
  child<QPushButton>("scBtnAddDocItem")->click();
  EXPECT_EQ(editor.newCount, 1);
  EXPECT_TRUE(logPageHas(QStringLiteral("打开新建文稿窗口")));

  auto* view = child<QTreeView>("scLV_Doc");
  // Choosing row 1 in the view sets the core list's selection, which the edit button hands to the
  // editor.
  view->setCurrentIndex(view->model()->index(1, 0));
  EXPECT_EQ(window->Core().DocList().Selected(), 1);
  child<QPushButton>("scBtn_EditDocItem")->click();
  ASSERT_EQ(editor.edited.size(), 1);
  EXPECT_EQ(editor.edited[0], makeDocument(1));
  EXPECT_TRUE(logPageHas(QStringLiteral("打开编辑文稿窗口")));
}

TEST_F(MainWindowTest, MoveUpAndDownWithTheirLogLines) {
  writeDocumentList(3);
  open();
  auto* view = child<QTreeView>("scLV_Doc");
  const auto titles = [&] {
    QStringList result;
    for (int row = 0; row < view->model()->rowCount(); ++row) result << view->model()->index(row, 0).data().toString();
    return result;
  };
  view->setCurrentIndex(view->model()->index(1, 0));
  child<QToolButton>("sBtn_TTSUp")->click();
  // Row 1 moves up to row 0. The second press finds it at the top and moves nothing, but still
  // logs, so two lines are expected.
  child<QToolButton>("sBtn_TTSUp")->click();  // the first row does not move, the line is logged
  EXPECT_EQ(titles(), (QStringList{makeDocument(1).DocTitle(), makeDocument(0).DocTitle(), makeDocument(2).DocTitle()}));
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_EQ(logPageCount(QStringLiteral("上移文稿")), 2);
  // Moves the same document from row 0 back to row 1, which restores the first order.
  child<QToolButton>("sBtn_TTSDown")->click();
  EXPECT_EQ(titles(), (QStringList{makeDocument(0).DocTitle(), makeDocument(1).DocTitle(), makeDocument(2).DocTitle()}));
  EXPECT_EQ(view->currentIndex().row(), 1);
  EXPECT_EQ(logPageCount(QStringLiteral("下移文稿")), 1);
  // A move does not write the list file.
  TDocList onDisk;
  ASSERT_TRUE(Read_Peddle_List(onDisk, home + QStringLiteral("/List/DocList.dat")));
  EXPECT_EQ(onDisk.Row(0).Caption, makeDocument(0).DocTitle());
}

TEST_F(MainWindowTest, DeleteAsksFirst) {
  writeDocumentList(2);
  open();
  // The document's spoken audio file is named after its GUID in the program's WAV folder. Delete
  // must remove it together with the row.
  const QString wav = window->Broadcast().PublicVar.AppWavPath + makeDocument(0).sGUID() + QStringLiteral(".wav");
  ASSERT_TRUE(bvx::test::writeFileBytes(wav, makeWav(0.2)));
  auto* view = child<QTreeView>("scLV_Doc");
  // Cancel runs first, so row 0 is still the first document when the agreeing case deletes it.
  for (bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "OK" : "cancel");
    view->setCurrentIndex(view->model()->index(0, 0));
    ModalAnswer question;
    question.arm([agree](QWidget* modal) { pressMessageBox(modal, agree ? QMessageBox::Ok : QMessageBox::Cancel); });
    child<QPushButton>("scBtnDelDocItem")->click();
    EXPECT_EQ(question.text, QStringLiteral("确定删除文稿记录吗？删除后将无法恢复！"));
    EXPECT_EQ(view->model()->rowCount(), agree ? 1 : 2);
    // The audio file goes only when the deletion is agreed to.
    EXPECT_EQ(QFile::exists(wav), !agree);
  }
  TDocList onDisk;
  ASSERT_TRUE(Read_Peddle_List(onDisk, home + QStringLiteral("/List/DocList.dat")));
  // Agreeing also rewrites the list file: one record is left on disk.
  EXPECT_EQ(onDisk.Count(), 1);
}

TEST_F(MainWindowTest, SlidersAndTheirLabels) {
  open();
  struct Case {
    const char* slider;
    const char* label;
    int start;
  };
  // The document voice starts at 95 and the background music at 10. Both sliders run from 0 to 100
  // and write their value into their labels.
  const Case cases[] = {{"sGTB_TTSVolume", "sLbl_TTSVolume", 95}, {"sGTB_BGMVolume", "sLbl_MusicVolume", 10}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.slider);
    auto* slider = child<QSlider>(test.slider);
    auto* label = child<QLabel>(test.label);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->value(), test.start);
    EXPECT_EQ(label->text(), QString::number(test.start));
    slider->setValue(37);
    EXPECT_EQ(label->text(), QStringLiteral("37"));
    // End moves a slider to its maximum, so the label must then read 100.
    keyClick(slider, Qt::Key_End);
    EXPECT_EQ(label->text(), QStringLiteral("100"));
  }
  // The broadcast's volumes follow the sliders, which were both left at 100.
  EXPECT_EQ(window->Broadcast().TTSVolume(), 100);
  EXPECT_EQ(window->Broadcast().BGMVolume(), 100);
  EXPECT_EQ(child<QPushButton>("sGBtn_PlayAll")->toolTip(),
            QStringLiteral("一键启动文稿、背景音乐播放\n<万事具备，开始宣传吧！>\n<热键：Ctrl + 1>"));
  EXPECT_EQ(child<QPushButton>("sGBtn_StopAll")->toolTip(),
            QStringLiteral("一键停止文稿、背景音乐播放\n<大功告成，收工！>\n<热键：Ctrl + 2>"));
  EXPECT_EQ(child<QLabel>("sLbl_TTSDuration")->text(), QStringLiteral("00:00"));
}

TEST_F(MainWindowTest, OneKeyStartAndStopFromTheButtons) {
  writeDocumentList(1);
  open();
  const QString wav = window->Broadcast().PublicVar.AppWavPath + makeDocument(0).sGUID() + QStringLiteral(".wav");
  // Three seconds of sound keep the document playing long enough to see the pause sign and a
  // moving progress bar before it is stopped.
  ASSERT_TRUE(bvx::test::writeFileBytes(wav, makeWav(3)));
  child<QPushButton>("sGBtn_PlayAll")->click();
  EXPECT_TRUE(logPageHas(QStringLiteral("一键播放启动")));
  EXPECT_TRUE(logPageHas(QStringLiteral("语音文稿：") + makeDocument(0).DocTitle() + QStringLiteral(" 播放成功")));
  // The play button shows the pause sign while the document plays, and the bar moves.
  EXPECT_TRUE(waitUntil([&] { return child<QToolButton>("sGBtn_PlayTTS")->property("pauseGlyph").toBool(); }, 3000));
  // The bar gets up to four seconds to move, a little longer than the three-second wait for the
  // pause sign.
  EXPECT_TRUE(waitUntil([&] { return child<QProgressBar>("sTB_TTS")->value() > 0; }, 4000));
  child<QPushButton>("sGBtn_StopAll")->click();
  EXPECT_TRUE(logPageHas(QStringLiteral("一键停止执行")));
  EXPECT_TRUE(waitUntil([&] { return !child<QToolButton>("sGBtn_PlayTTS")->property("pauseGlyph").toBool(); }, 3000));
}

TEST_F(MainWindowTest, MusicAddedAndDeletedWithVisibleProgress) {
  open();
  const QString source = bvx::test::makeTempDir(QStringLiteral("source"));
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    files << source + QStringLiteral("/曲目 %1.wav").arg(i);
    // Lengths of 1.5, 2.5 and 3.5 seconds.
    ASSERT_TRUE(bvx::test::writeFileBytes(files.last(), makeWav(1.5 + i)));
  }
  // A broken file is copied and listed, with the length "00:00".
  files << source + QStringLiteral("/broken.mp3");
  // 4096 filler bytes under an .mp3 name; no length can be read from them.
  ASSERT_TRUE(bvx::test::writeFileBytes(files.last(), QByteArray(4096, '\x5a')));

  auto* view = child<QTreeView>("scLV_Music");
  auto* work = child<QWidget>("scPnl_MusicWork");
  // Stands in for the file dialog, so the add action gets these four paths.
  window->ChooseMusicFiles = [&] { return files; };
  window->MI_AddFileToListClick();
  // Checked right after the call returns: the work panel is up and the add button stays disabled
  // while the copy job runs.
  EXPECT_TRUE(work->isVisible());
  EXPECT_FALSE(child<QToolButton>("scBtn_AddMusic")->isEnabled());
  // The job is done only when it has finished and its panel is hidden again; this can take up to
  // 20 seconds.
  EXPECT_TRUE(waitUntil([&] { return !window->MusicJobRunning() && !work->isVisible(); }, 20000));
  ASSERT_EQ(view->model()->rowCount(), 4);
  QStringList captions;
  for (int row = 0; row < 4; ++row) captions << view->model()->index(row, 0).data().toString();
  EXPECT_TRUE(captions.contains(QStringLiteral("曲目 2.wav")));
  EXPECT_TRUE(logPageHas(QStringLiteral("总计拷贝了：4 个文件到音乐库")));
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("音乐列表"));
  EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("时长"));
  // The row order is left to the program, so the broken file's row is found by its caption.
  const int broken = static_cast<int>(captions.indexOf(QStringLiteral("broken.mp3")));
  EXPECT_EQ(view->model()->index(broken, 1).data().toString(), QStringLiteral("00:00"));

  // The selected row's file goes; the folder is measured afresh off the UI thread.
  view->setCurrentIndex(view->model()->index(broken, 0));
  window->MI_DeleteFileClick();
  // The row disappears at once. The folder is then rescanned by a job, after which the count must
  // still be 3.
  EXPECT_EQ(view->model()->rowCount(), 3);
  EXPECT_TRUE(waitUntil([&] { return !window->MusicJobRunning() && !work->isVisible(); }, 20000));
  EXPECT_EQ(view->model()->rowCount(), 3);
  EXPECT_TRUE(logPageHas(QStringLiteral("删除文件：broken.mp3 成功")));
  EXPECT_EQ(window->Broadcast().MusicList.size(), 3);

  // Cancelling the question keeps every file; agreeing deletes them all on the job.
  for (bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "OK" : "cancel");
    ModalAnswer question;
    question.arm([agree](QWidget* modal) { pressMessageBox(modal, agree ? QMessageBox::Ok : QMessageBox::Cancel); });
    window->MI_DeleteAllFileClick();
    EXPECT_EQ(question.text, QStringLiteral("确定删除所有文件吗？"));
    EXPECT_EQ(question.title, QStringLiteral("请确认"));
    EXPECT_TRUE(waitUntil([&] { return !window->MusicJobRunning(); }, 20000));
    // One more pass so the job's result reaches the view before its rows are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->model()->rowCount(), agree ? 0 : 3);
  }
  EXPECT_TRUE(logPageHas(QStringLiteral("总计删除：3 个文件")));
}

TEST_F(MainWindowTest, VoicePage) {
  open();
  auto* view = child<QTreeView>("scLV_TTS");
  QStringList columns;
  // Eight columns, read from the model's header.
  for (int i = 0; i < view->model()->columnCount(); ++i) columns << view->model()->headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(columns, (QStringList{QStringLiteral("语音库名"), QStringLiteral("引擎"), QStringLiteral("性别"),
                                  QStringLiteral("语言"), QStringLiteral("版本"), QStringLiteral("公司"),
                                  QStringLiteral("推荐指数"), QStringLiteral("说明")}));
  // The four online voices and the one local voice, once each however often it is updated.
  for (int press = 0; press < 2; ++press) {
    child<QPushButton>("scBtn_TTSLibUpdate")->click();
    ASSERT_EQ(view->model()->rowCount(), 5);
  }
  EXPECT_EQ(view->model()->index(0, 0).data().toString(), QStringLiteral("许久"));
  EXPECT_EQ(view->model()->index(0, 1).data().toString(), QStringLiteral("在线"));
  EXPECT_EQ(view->model()->index(4, 1).data().toString(), QStringLiteral("本地"));
  EXPECT_EQ(view->model()->index(4, 2).data().toString(), QStringLiteral("女"));
  // Only the local voice's row carries a picture in its first column.
  EXPECT_FALSE(view->model()->index(4, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
}

TEST_F(MainWindowTest, LogPageKeepsTheNewestLinesAndShowsTheLast) {
  open();
  auto* memo = child<QPlainTextEdit>("RE_Log");
  // Opening the log page first makes it visible, so its scroll position means something.
  window->scAdvListMainItemClick(5);
  // 50 more lines than the page keeps. The oldest 50 must go, and the last line kept must be
  // number kLogPageMaxLines + 49.
  for (int i = 0; i < TFrmMain::kLogPageMaxLines + 50; ++i) window->Log_View_Add(QStringLiteral("line %1").arg(i), Log_Info);
  QCoreApplication::processEvents();
  EXPECT_EQ(memo->blockCount(), TFrmMain::kLogPageMaxLines);
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("line %1").arg(TFrmMain::kLogPageMaxLines + 49));
  // The page is scrolled to the bottom, so the newest line is in view.
  EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
}

TEST_F(MainWindowTest, NoSoundDeviceIsSaidAndTheWindowRuns) {
  bvx::audio::OutputChoice none;
  none.kind = bvx::audio::OutputKind::Custom;
  // A factory that returns no output, which the window treats as no sound card.
  none.makeOutput = [] { return std::unique_ptr<bvx::audio::AudioOutput>(); };
  ModalAnswer notice;
  bool shown = false;
  QTimer poll;
  // A timer started before the window is built scans every top-level window each 10 ms. The notice
  // is answered whether it shows while the window is built or later, and whether or not it is
  // modal.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box && box->isVisible() && box->text() == QStringLiteral("系统没有可用的声卡")) {
        shown = true;
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        box->button(QMessageBox::Ok)->click();
      }
    }
  });
  poll.start(10);
  open(none);
  // The notice gets three seconds to appear and be answered.
  EXPECT_TRUE(waitUntil([&] { return shown; }, 3000));
  EXPECT_TRUE(logPageHas(QStringLiteral("播放引擎初始化失败！")));
  // The window goes on: the operator can still use the lists and the panel.
  child<QToolButton>("sEPnl_PlayPolicyCaption")->click();
  EXPECT_FALSE(window->PolicyRolledUp());
  child<QPushButton>("sGBtn_PlayAll")->click();
  // With no output, the one-key start still logs its start.
  EXPECT_TRUE(logPageHas(QStringLiteral("一键播放启动")));
}

TEST_F(MainWindowTest, BadHomesAreSaidAndNothingIsLost) {
  struct Case {
    const char* name;
    std::function<QString(MainWindowTest&)> prepare;  // makes the bad home; the file that must stay
    std::function<QString(MainWindowTest&)> saying;   // a text the notice holds
  };
  const Case cases[] = {
      {"a list file without one whole record",
       [](MainWindowTest& t) -> QString {
         QDir().mkpath(t.home + QStringLiteral("/List"));
         const QString file = t.home + QStringLiteral("/List/DocList.dat");
         EXPECT_TRUE(bvx::test::writeFileBytes(file, "kept"));
         return file;
       },
       [](MainWindowTest& t) -> QString { return t.home + QStringLiteral("/List/DocList.dat"); }},
      {"a home that is a file (nothing can be made in it, not even by the superuser)",
       [](MainWindowTest& t) -> QString {
         // The new home is a plain file inside the temporary folder, so no folder can be made
         // under it.
         t.home += QStringLiteral("/home-file");
         EXPECT_TRUE(bvx::test::writeFileBytes(t.home, "kept"));
         return t.home;
       },
       [](MainWindowTest&) -> QString { return QStringLiteral("程序目录无法写入"); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case needs fresh folders, and the second case replaces `home` with a file path.
    SetUp();
    const QString kept = test.prepare(*this);
    const QString saying = test.saying(*this);
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box && box->isVisible() && box->text().contains(saying)) {
          shown = true;
          box->button(QMessageBox::Ok)->click();
        }
      }
    });
    // Started before open() so a notice shown while the window is built is answered too. The text
    // is matched with contains, since the notice may say more than the path.
    poll.start(10);
    open();
    EXPECT_TRUE(waitUntil([&] { return shown; }, 3000));
    poll.stop();
    // The window goes on.
    child<QToolButton>("sEPnl_PlayPolicyCaption")->click();
    EXPECT_FALSE(window->PolicyRolledUp());
    // The window is closed before the file check, so anything it would write on closing has
    // already happened.
    TearDown();
    // Nothing was replaced or removed.
    EXPECT_EQ(bvx::test::readFileBytes(kept), QByteArray("kept"));
  }
}

TEST_F(MainWindowTest, WebAddressesAreWebPagesOnly) {
  struct Case {
    const char* name;
    QString setting;
    bool taken;
  };
  const Case cases[] = {
      {"https address", QStringLiteral("https://shop.example.cn/store"), true},
      {"http address", QStringLiteral("http://www.example.cn/"), true},
      {"a local file", QStringLiteral("file:///etc/passwd"), false},
      {"a command scheme", QStringLiteral("javascript:alert(1)"), false},
      {"no setting", QString(), false},
  };
  // The settings store read by MakerWebAddress is an INI file under XDG_CONFIG_HOME. Its old bytes
  // are kept and written back after the cases.
  const QString store = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Orvane/Hawkora.conf");
  const QByteArray old = bvx::test::readFileBytes(store);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QByteArray content = old;
    // Appends a [General] section with ShopURL, unless the case has no setting at all.
    if (!test.setting.isEmpty()) content += "\n[General]\nShopURL=" + test.setting.toUtf8() + "\n";
    QDir().mkpath(QFileInfo(store).absolutePath());
    ASSERT_TRUE(bvx::test::writeFileBytes(store, content));
    const QString address = TFrmMain::MakerWebAddress(1);
    if (test.taken) {
      EXPECT_EQ(address, test.setting);
    } else {
      EXPECT_TRUE(address.startsWith(QStringLiteral("https://"))) << address.toStdString();
      EXPECT_NE(address, test.setting);
    }
  }
  bvx::test::writeFileBytes(store, old);
  // Tag 4 has no web address.
  EXPECT_TRUE(TFrmMain::MakerWebAddress(4).isEmpty());
}

TEST_F(MainWindowTest, StylesChangeTheLookAndScreenshots) {
  writeDocumentList(3);
  open();
  // Some music, so the screenshots show the lists as an operator sees them.
  const QString music = window->Broadcast().PublicVar.AppMp3Path;
  for (int i = 0; i < 6; ++i) {
    // Six short files, from 0.5 to 1.75 seconds, straight into the music folder.
    ASSERT_TRUE(bvx::test::writeFileBytes(music + QStringLiteral("背景音乐 %1.wav").arg(i + 1), makeWav(0.5 + i * 0.25)));
  }
  // An add action during the screenshots would pick nothing.
  window->ChooseMusicFiles = [] { return QStringList(); };
  // Fills the music view from the folder directly, with no copy job.
  Rescan_Music_Folder(window->Core().MusicView(), music, window->Broadcast().MusicList, window->Broadcast().Player_Info());
  auto* docView = child<QTreeView>("scLV_Doc");
  docView->setCurrentIndex(docView->model()->index(0, 0));
  child<QToolButton>("sEPnl_PlayPolicyCaption")->click();
  // The clock on the title bar, as after the first second.
  EXPECT_TRUE(waitUntil([&] { return !child<QLabel>("scLbl_LEDDateTime")->text().isEmpty(); }, 3000));

  const QString folder = QStringLiteral(BRONDAVOX_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  QWidget* titleBar = child<QWidget>("scTitleBar");
  // A point of the title bar's background between the title and the buttons.
  const QPoint probe(titleBar->width() - 260, 4);
  QMap<QString, QRgb> titlePixels;
  for (const QString& style : bvx::ui::StyleNames()) {
    SCOPED_TRACE(style.toStdString());
    ASSERT_TRUE(bvx::ui::ApplyStyle(style));
    QCoreApplication::processEvents();
    // A second pass runs the events that the first pass posted, so the restyled window is painted
    // before it is grabbed.
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage();
    titlePixels[style] = titleBar->grab().toImage().pixel(probe);
    QString name = style;
    // Spaces become dashes in the file name: "Onyx Blue" is saved as main-Onyx-Blue.png.
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/main-") + name + QStringLiteral(".png")));
  }
  // Every style looks different from the start style in its title bar.
  for (const QString& style : bvx::ui::StyleNames()) {
    if (style == QStringLiteral("Onyx Blue")) continue;
    EXPECT_NE(titlePixels[style], titlePixels[QStringLiteral("Onyx Blue")]) << style.toStdString();
  }
  // The pages besides the broadcast page, in the start style.
  bvx::ui::ApplyStyle(QStringLiteral("Onyx Blue"));
  QCoreApplication::processEvents();
  // Item 3 is the voice page and item 5 the log page.
  window->scAdvListMainItemClick(3);
  EXPECT_TRUE(window->grab().toImage().save(folder + QStringLiteral("/main-voices.png")));
  window->scAdvListMainItemClick(5);
  EXPECT_TRUE(window->grab().toImage().save(folder + QStringLiteral("/main-log.png")));

  // The about box: its size, caption, version line and terms; its screenshot.
  TFrmAbout about(window.get());
  about.show();
  QCoreApplication::processEvents();
  // The about box has a fixed 690 × 442 size and a read-only terms box.
  EXPECT_EQ(about.size(), QSize(690, 442));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("关于软件"));
  EXPECT_TRUE(about.findChild<QLabel*>(QStringLiteral("Lbl_Version"))->text().startsWith(QStringLiteral("版本：")));
  EXPECT_TRUE(about.findChild<QPlainTextEdit*>(QStringLiteral("Memo_Terms"))->isReadOnly());
  EXPECT_TRUE(about.grab().toImage().save(folder + QStringLiteral("/about.png")));
  // "确定" closes it.
  clickButton(&about, QStringLiteral("确定"));
  EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, AboutEntryLogsAndShowsTheBoxModally) {
  open();
  ModalAnswer box;
  // Armed before the call, because the about box is shown modally inside it.
  box.arm([](QWidget* modal) { clickButton(modal, QStringLiteral("确定")); });
  window->MI_AboutSoftClick(4);
  EXPECT_TRUE(box.seen);
  EXPECT_EQ(box.title, QStringLiteral("关于软件"));
  EXPECT_TRUE(logPageHas(QStringLiteral("打开软件关于窗口")));
  // Other tags do nothing.
  window->MI_AboutSoftClick(7);
  EXPECT_EQ(logPageCount(QStringLiteral("打开软件关于窗口")), 1);
}

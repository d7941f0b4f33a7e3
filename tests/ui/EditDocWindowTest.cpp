// The document editor window over the core, offscreen: a new document through a local voice, the
// empty title and text messages, the three ways of closing that remove a new document's files, an
// edit updating its row, preview and stop, the controls with their captions, ranges and hints and
// the captions following the sliders, the file list and loading a long text file, the typing
// limit, and screenshots under a light and a dark palette.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "app/AppCore.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "common/FileNames.h"
#include "common/GbkText.h"
#include "common/Guid.h"
#include "common/ProgramHome.h"
#include "documents/DocumentList.h"
#include "documents/DocumentText.h"
#include "speech/DocEditor.h"
#include "speech/EspeakEngine.h"
#include "speech/SpeechWav.h"
#include "ui/EditDocWindow.h"

using bvx::test::readFileBytes;
using bvx::test::writeFileBytes;

namespace {

// Rows of the voice list as the catalogue orders it over the local engine's voices.
constexpr int kOnlineXiaoping = 2;
// Rows 6 and 7 come right after the local header at row 5, so they follow the order of the local
// engine's voice list.
constexpr int kLocalMandarinMale = 6;
constexpr int kLocalMandarinFemale = 7;

// Pumps events in 20 ms slices until done() holds or limitMs passes, then checks once more, so a
// condition met in the last slice still counts; 30 s by default.
bool waitFor(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// What a message box said, once the timer answered it.
struct BoxSeen {
  // Stays false when no box came up within the ten seconds, which callers check first.
  bool seen = false;
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box that comes up (from a timer, as the operator would) with OK and
// keeps what it said. Gives up after ten seconds.
void answerNextBox(BoxSeen* seen) {
  // A modal box runs its own event loop, so the click that raises it returns only once the box is
  // closed; this timer fires inside that loop every 20 ms. Until a box is up, the active modal
  // widget may be the modal editor, which qobject_cast turns into null, so the timer keeps
  // waiting; 500 ticks of 20 ms make the ten seconds. The timer has no parent and deletes itself,
  // and `seen` must stay alive until it does.
  auto* timer = new QTimer;
  auto ticks = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, ticks] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      if (++*ticks > 500) timer->deleteLater();
      return;
    }
    seen->seen = true;
    seen->text = box->text();
    seen->caption = box->windowTitle();
    seen->icon = box->icon();
    timer->stop();
    timer->deleteLater();
    box->button(QMessageBox::Ok)->click();
  });
  timer->start();
}

// Each test gets fresh home and document folders below the sandbox, two title presets, a core
// built over them with the Null output kind, and the editor window owned by the fixture with a
// 1280x900 main window as its parent.
class EditDocWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Stops the whole suite before any test when the local speech engine is not ready, since the
    // local voice rows and every local synthesis depend on it.
    ASSERT_TRUE(bvx::speech::EspeakEngine().isReady()) << bvx::speech::EspeakEngine().initError().toStdString();
  }

  void SetUp() override {
    // The trailing slash lets docFile(), wavFile() and listFile() build their paths by plain
    // concatenation.
    home = bvx::test::makeTempDir(QStringLiteral("home")) + QLatin1Char('/');
    docs = bvx::test::makeTempDir(QStringLiteral("docs")) + QLatin1Char('/');
    // Two title presets, in GBK as the program's own file has them.
    ASSERT_TRUE(writeFileBytes(home + QStringLiteral("DocTitle.ini"), ToGbk(QStringLiteral("开业促销\r\n周末特惠\r\n"))));
    TAppCoreOptions options;
    options.ProgramHome = home;
    options.DocumentsBase = docs;
    // Each log line is kept for logHas() and handed to onLogLine, so a test can look at the window
    // at the very moment a line is logged.
    options.OnNewLogAdd = [this](const QString& line, TLogType) {
      lines.append(line);
      if (onLogLine) onLogLine(line);
    };
    core = std::make_unique<TAppCore>(audio, options);
    // The core is initialised before the window is built over it.
    core->Init_App();
    mainWindow.resize(1280, 900);
    mainWindow.move(40, 30);
    window = std::make_unique<TFrmEditDoc>(*core, audio, bvx::speech::EspeakEngine().voices(), &mainWindow);
  }

  void TearDown() override {
    // The window goes first because it was built over the core, which is shut down only
    // afterwards.
    window.reset();
    core->Shutdown();
  }

  template <typename T>
  T* child(const char* name) const {
    // A missing name is recorded as a failure that names the widget, and the null pointer is still
    // returned.
    T* widget = window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Shows the window modally with `show`, runs `steps` once it is up, and returns when it has
  // closed. A window the steps leave open is closed here, and the test fails.
  void runEditor(const std::function<void()>& show, const std::function<void()>& steps) {
    bool ran = false;
    // Queued before show(), this zero-delay timer fires inside the modal loop that show() runs,
    // once the window is up; its context object drops it if the window is gone. Steps may run
    // loops of their own (message boxes, waitFor). A window still open afterwards is rejected so
    // show() returns instead of hanging the test.
    QTimer::singleShot(0, window.get(), [&] {
      ran = true;
      steps();
      if (window->isVisible()) {
        ADD_FAILURE() << "the editor is still open";
        window->done(QDialog::Rejected);
      }
    });
    show();
    // ran stays false when show() returned without running an event loop.
    EXPECT_TRUE(ran);
  }
  void runNew(const std::function<void()>& steps) {
    runEditor([this] { window->ShowNewDocument(); }, steps);
  }

  void chooseVoice(int row) { child<QListWidget>("scAdvLB_TTS")->setCurrentRow(row); }
  // Inserted at the cursor as typing would be, so the editor's typing limit applies to it.
  void typeText(const QString& text) { child<QPlainTextEdit>("scMemo_Doc")->insertPlainText(text); }
  void setTitle(const QString& title) { child<QComboBox>("scCB_Title")->setEditText(title); }
  void click(const char* name) { child<QAbstractButton>(name)->click(); }

  // A document already in the list, with its text file and a WAV.
  TPeddleItem listedDocument(const QString& title, const QString& text, const TSpeechInfo& voice) {
    // Makes a row for a document that already exists on disk: a fresh GUID, the voice's name and
    // online flag, volume 95, the default WAV format, a GBK text file in the file's line form and
    // a four-byte "RIFF" file as its WAV. The list is saved too, so the file on disk matches
    // memory.
    TPeddleItem item;
    item.SetsGUID(NewGuidString());
    item.SetDocTitle(title);
    item.SetTTSLib(voice.Name());
    item.SetOnLine(voice.Online());
    item.SetSpeech(voice);
    item.SetVolume(95);
    item.SetFormat(bvx::speech::kDefaultWavFormatIndex);
    EXPECT_TRUE(writeFileBytes(docFile(item), ToGbk(Doc_Text_To_File(text))));
    EXPECT_TRUE(writeFileBytes(wavFile(item), QByteArray("RIFF")));
    Add_Peddle_List(core->DocList(), item);
    EXPECT_TRUE(Save_Peddle_List(core->DocList(), listFile()));
    return item;
  }

  QString docFile(const TPeddleItem& item) const { return docs + QStringLiteral("Hawkora/TXT/") + item.sGUID() + QStringLiteral(".txt"); }
  QString wavFile(const TPeddleItem& item) const { return docs + QStringLiteral("Hawkora/WAV/") + item.sGUID() + QStringLiteral(".wav"); }
  QString listFile() const { return home + QStringLiteral("List/DocList.dat"); }
  // Any kind of entry other than Missing counts as existing.
  bool exists(const QString& path) const { return StatFile(path).kind != FileStatus::Missing; }
  // Hidden entries are included so a leftover dot-file counts too.
  QStringList filesIn(const QString& folder) const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
  bool logHas(const QString& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }

  QString home;
  QString docs;
  QStringList lines;
  std::function<void(const QString&)> onLogLine;
  VirtualClock clock{QDateTime(QDate(2024, 5, 1), QTime(9, 5))};
  bvx::audio::AudioSystem audio{clock, bvx::audio::OutputChoice{bvx::audio::OutputKind::Null, {}, {}}};
  // Declared after clock and audio and before both windows, so destruction runs window,
  // mainWindow, core, audio, clock: each goes before what it was built over.
  std::unique_ptr<TAppCore> core;
  QWidget mainWindow;
  std::unique_ptr<TFrmEditDoc> window;
};

}  // namespace

TEST(EditDocWindowPlace, CentredOnTheMainWindowAndKeptOnTheScreen) {
  struct Case {
    const char* name;
    QRect owner;
    QRect screen;
    QPoint topLeft;
  };
  const QSize editor(1100, 759);
  const Case cases[] = {
      {"centred", QRect(100, 50, 1300, 900), QRect(0, 0, 1920, 1080), QPoint(200, 120)},
      {"owner near the right edge", QRect(1400, 300, 500, 400), QRect(0, 0, 1920, 1080), QPoint(820, 121)},
      {"owner above the screen's top", QRect(100, -500, 1300, 900), QRect(0, 0, 1920, 1080), QPoint(200, 0)},
      {"second screen", QRect(2000, 100, 1300, 900), QRect(1920, 0, 1920, 1080), QPoint(2100, 170)},
      {"screen smaller than the window", QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), QPoint(0, 0)},
  };
  // The expected points are the owner's centre less half the editor, pulled inside the screen.
  // Centred: x = 100 + (1300 - 1100) / 2 = 200, y = 50 + (900 - 759) / 2 = 120 in integer
  // division. Near the right edge x would be 1100, held to 1920 - 1100 = 820, and y = 300 + (400 -
  // 759) / 2 = 300 - 179 = 121. A screen smaller than the window puts it at the screen's top left.
  for (const Case& c : cases) EXPECT_EQ(CentredTopLeft(c.owner, editor, c.screen), c.topLeft) << c.name;
}

TEST_F(EditDocWindowTest, NewDocumentWithALocalVoiceWritesItsFilesAndOneRow) {
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(logHas(QStringLiteral("语音引擎初始化成功！")));
  TPeddleItem shown;
  QString titleDuringOk;
  bool buttonsDuringOk = true;
  // The hook runs while OK is still at work, so it catches the busy caption and the button states
  // that are checked after the window has closed.
  onLogLine = [&](const QString& line) {
    // The list's line comes while the document is being made.
    if (!line.contains(QStringLiteral("新建文稿：开业促销"))) return;
    titleDuringOk = child<QLabel>("scLbl_MainTitle")->text();
    // True if any of the three is enabled; all must be off while the document is made.
    buttonsDuringOk = child<QAbstractButton>("scBtn_OK")->isEnabled() ||
                      child<QAbstractButton>("scBtn_Cancel")->isEnabled() ||
                      child<QAbstractButton>("CloseButton")->isEnabled();
  };
  runNew([&] {
    EXPECT_TRUE(window->isModal());
    EXPECT_EQ(window->size(), QSize(1100, 759));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The window must sit where the placement helper puts it for the main window on the primary
    // screen.
    EXPECT_EQ(window->pos(), CentredTopLeft(mainWindow.frameGeometry(), window->size(), screen->availableGeometry()));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("新建文稿"));
    EXPECT_EQ(child<QLabel>("scLbl_MainTitle")->text(), QStringLiteral("新建文稿"));
    auto* titles = child<QComboBox>("scCB_Title");
    ASSERT_EQ(titles->count(), 2);
    EXPECT_EQ(titles->itemText(1), QStringLiteral("周末特惠"));
    // The first preset from DocTitle.ini is preselected for a new document.
    EXPECT_EQ(titles->currentText(), QStringLiteral("开业促销"));
    shown = window->Logic().PeddleItem();
    // A new document has its GUID as soon as it is shown, and that GUID names its files below.
    EXPECT_TRUE(IsGuidString(shown.sGUID()));

    // A local voice enables the local group and disables the online group and its sliders.
    chooseVoice(kLocalMandarinFemale);
    EXPECT_EQ(child<QLabel>("sGPLbl_TTSName")->text(), QStringLiteral("国语女声"));
    EXPECT_TRUE(child<QGroupBox>("scGB_SystemTTS")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>("scGB_iFlyTTS")->isEnabled());
    EXPECT_FALSE(child<QSlider>("scTB_iFlySpeed")->isEnabled());
    typeText(QStringLiteral("欢迎光临本店\n全场八折"));
    child<QComboBox>("scCB_WavFormat")->setCurrentIndex(1);  // 8 kHz 8-bit stereo
    child<QSlider>("scTB_TTSpeed")->setValue(3);
    child<QSlider>("scTB_Volume")->setValue(80);
    click("scBtn_OK");
  });
  // OK closes the window as Accepted, the caption then reports completion and OK is enabled again
  // for the next showing.
  EXPECT_EQ(window->result(), QDialog::Accepted);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(titleDuringOk, QStringLiteral("新建文稿 - 正在生成文稿......请稍候"));
  EXPECT_FALSE(buttonsDuringOk);
  EXPECT_EQ(child<QLabel>("scLbl_MainTitle")->text(), QStringLiteral("新建文稿 - 文稿生成完毕！"));
  EXPECT_TRUE(child<QAbstractButton>("scBtn_OK")->isEnabled());

  // The text file is GBK, with every line ending in CR LF, the last one included.
  EXPECT_EQ(readFileBytes(docFile(shown)), ToGbk(QStringLiteral("欢迎光临本店\r\n全场八折\r\n")));
  bvx::speech::WavAudioSummary summary;
  QString error;
  ASSERT_TRUE(bvx::speech::SummarizeWav(readFileBytes(wavFile(shown)), &summary, &error)) << error.toStdString();
  EXPECT_EQ(summary.format.sampleRate, 8000);
  EXPECT_EQ(summary.format.channels, 2);
  ASSERT_EQ(core->DocList().Count(), 1);
  const TDocListRow& row = core->DocList().Row(0);
  EXPECT_EQ(row.Caption, QStringLiteral("开业促销"));
  EXPECT_EQ(row.SubItem, QStringLiteral("国语女声"));
  ASSERT_TRUE(row.Data);
  EXPECT_EQ(row.Data->sGUID(), shown.sGUID());
  EXPECT_EQ(row.Data->Speed(), 3);
  EXPECT_EQ(row.Data->Format(), 1);
  EXPECT_EQ(row.Data->Volume(), 80);
  // Reading the saved list back yields a row equal to the one in memory.
  TDocList reread;
  ASSERT_TRUE(Read_Peddle_List(reread, listFile()));
  ASSERT_EQ(reread.Count(), 1);
  EXPECT_EQ(*reread.Row(0).Data, *row.Data);
}

TEST_F(EditDocWindowTest, EmptyTitleOrTextIsAQuestionAndWritesNothing) {
  struct Case {
    const char* name;
    QString title;
    QString text;
    const char* button;
    QString message;
    const char* focused;
  };
  // Each case leaves one field empty; the box must name that field, and focus must land on it
  // afterwards.
  const Case cases[] = {
      {"OK without a title", {}, QStringLiteral("欢迎光临"), "scBtn_OK", QStringLiteral("文稿标题不能为空"), "scCB_Title"},
      {"OK without text", QStringLiteral("促销"), {}, "scBtn_OK", QStringLiteral("文稿内容不能为空"), "scMemo_Doc"},
      {"OK with blank text", QStringLiteral("促销"), QStringLiteral("  \n "), "scBtn_OK", QStringLiteral("文稿内容不能为空"),
       "scMemo_Doc"},
      {"preview without a title", {}, QStringLiteral("欢迎光临"), "sGBtn_PlayTTS", QStringLiteral("文稿标题不能为空"),
       "scCB_Title"},
      {"preview without text", QStringLiteral("促销"), {}, "sGBtn_PlayTTS", QStringLiteral("文稿内容不能为空"),
       "scMemo_Doc"},
  };
  runNew([&] {
    chooseVoice(kLocalMandarinFemale);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      setTitle(c.title);
      child<QPlainTextEdit>("scMemo_Doc")->setPlainText(c.text);
      // Focus is put on OK first, so the focus check proves the window moved it to the field.
      child<QWidget>("scBtn_OK")->setFocus();
      BoxSeen box;
      answerNextBox(&box);
      click(c.button);
      EXPECT_TRUE(box.seen);
      EXPECT_EQ(box.text, c.message);
      EXPECT_EQ(box.caption, QStringLiteral("请注意"));
      EXPECT_EQ(box.icon, QMessageBox::Question);
      EXPECT_TRUE(window->isVisible());
      EXPECT_EQ(child<QLabel>("scLbl_MainTitle")->text(), QStringLiteral("新建文稿"));
      EXPECT_TRUE(child<QAbstractButton>("scBtn_OK")->isEnabled());
      QWidget* focused = window->focusWidget();
      ASSERT_NE(focused, nullptr);
      const QWidget* expected = child<QWidget>(c.focused);
      // The focused widget may be a child of the expected one, such as an editable combo box's
      // line edit.
      EXPECT_TRUE(focused == expected || expected->isAncestorOf(focused)) << focused->objectName().toStdString();
    }
    click("scBtn_Cancel");
  });
  EXPECT_TRUE(filesIn(docs + QStringLiteral("Hawkora/TXT")).isEmpty());
  EXPECT_TRUE(filesIn(docs + QStringLiteral("Hawkora/WAV")).isEmpty());
  EXPECT_EQ(core->DocList().Count(), 0);
  // Nothing was accepted, so not even the list file is created.
  EXPECT_FALSE(exists(listFile()));
}

TEST_F(EditDocWindowTest, ClosingANewDocumentRemovesItsFiles) {
  // The online voice cannot be made here (no client library): OK saves the text file, says why
  // the speech failed and stays open; every way of closing then takes the file away.
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  // All three run on the same window, each on a new document shown afresh with its own GUID.
  const Case cases[] = {
      {"关闭", [this] { click("scBtn_Cancel"); }},
      {"close button", [this] { click("CloseButton"); }},
      {"Escape",
       [this] {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(window.get(), &escape);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPeddleItem shown;
    runNew([&] {
      shown = window->Logic().PeddleItem();
      chooseVoice(kOnlineXiaoping);
      EXPECT_TRUE(child<QGroupBox>("scGB_iFlyTTS")->isEnabled());
      EXPECT_FALSE(child<QGroupBox>("scGB_SystemTTS")->isEnabled());
      typeText(QStringLiteral("新品上市"));
      BoxSeen box;
      answerNextBox(&box);
      click("scBtn_OK");
      EXPECT_TRUE(box.seen);
      // Speech fails, but by then the text file has been written, so each way of closing must take
      // it away.
      EXPECT_TRUE(box.text.contains(QStringLiteral("在线语音合成库未加载"))) << box.text.toStdString();
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_TRUE(window->isVisible());
      EXPECT_TRUE(child<QAbstractButton>("scBtn_OK")->isEnabled());
      EXPECT_TRUE(child<QAbstractButton>("CloseButton")->isEnabled());
      EXPECT_EQ(child<QLabel>("scLbl_MainTitle")->text(), QStringLiteral("新建文稿"));
      EXPECT_TRUE(exists(docFile(shown)));
      c.close();
    });
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(exists(docFile(shown)));
    EXPECT_FALSE(exists(wavFile(shown)));
    EXPECT_EQ(core->DocList().Count(), 0);
  }
}

TEST_F(EditDocWindowTest, EditingADocumentUpdatesItsRow) {
  // The voice data comes from the window's own list at that row, so the document and the row
  // agree.
  const TSpeechInfo male = window->Logic().Voices().at(kLocalMandarinMale).Data;
  const TPeddleItem first = listedDocument(QStringLiteral("早间"), QStringLiteral("早上好"), male);
  const TPeddleItem second = listedDocument(QStringLiteral("午间"), QStringLiteral("午间特价\n限时抢购"), male);
  runEditor([&] { window->ShowEditDocument(second); },
            [&] {
              EXPECT_EQ(window->windowTitle(), QStringLiteral("编辑文稿"));
              EXPECT_EQ(child<QLabel>("scLbl_MainTitle")->text(), QStringLiteral("编辑文稿"));
              EXPECT_EQ(child<QComboBox>("scCB_Title")->currentText(), QStringLiteral("午间"));
              EXPECT_EQ(child<QPlainTextEdit>("scMemo_Doc")->toPlainText(), QStringLiteral("午间特价\n限时抢购"));
              EXPECT_EQ(child<QListWidget>("scAdvLB_TTS")->currentRow(), kLocalMandarinMale);
              EXPECT_EQ(child<QLabel>("sGPLbl_TTSName")->text(), QStringLiteral("国语男声"));
              setTitle(QStringLiteral("午间档"));
              chooseVoice(kLocalMandarinFemale);
              // Selecting everything before typing replaces the whole text.
              child<QPlainTextEdit>("scMemo_Doc")->selectAll();
              typeText(QStringLiteral("午间特价，限时抢购"));
              click("scBtn_OK");
            });
  EXPECT_EQ(window->result(), QDialog::Accepted);
  ASSERT_EQ(core->DocList().Count(), 2);
  // The other row stays exactly as it was.
  EXPECT_EQ(*core->DocList().Row(0).Data, first);
  const TDocListRow& row = core->DocList().Row(1);
  EXPECT_EQ(row.Caption, QStringLiteral("午间档"));
  EXPECT_EQ(row.SubItem, QStringLiteral("国语女声"));
  EXPECT_EQ(row.Data->sGUID(), second.sGUID());
  TDocList reread;
  ASSERT_TRUE(Read_Peddle_List(reread, listFile()));
  ASSERT_EQ(reread.Count(), 2);
  EXPECT_EQ(*reread.Row(1).Data, *row.Data);
  EXPECT_EQ(readFileBytes(docFile(second)), ToGbk(QStringLiteral("午间特价，限时抢购\r\n")));
  // An empty result is expected of the WAV this edit writes in place of the four-byte file from
  // listedDocument.
  EXPECT_TRUE(bvx::speech::SpeechWavProblem(readFileBytes(wavFile(second))).isEmpty());

  // The title box and the text box are the edited document's; the new one starts empty again.
  runNew([&] {
    EXPECT_TRUE(child<QPlainTextEdit>("scMemo_Doc")->toPlainText().isEmpty());
    // A new document starts again from the first preset and an empty text.
    EXPECT_EQ(child<QComboBox>("scCB_Title")->currentText(), QStringLiteral("开业促销"));
    click("CloseButton");
  });
}

TEST_F(EditDocWindowTest, AnOnlineDocumentTakesNoSecondActionWhileTheServiceAnswers) {
#ifndef MSC_STANDIN_PATH
  GTEST_SKIP() << "no stand-in client library";
#else
  // The service through our stand-in library in the program home, with an application id.
  const QString plugins = ProgramHomePath() + QStringLiteral("Plugins/");
  // The library goes into the program home's Plugins folder and is made executable; the setting
  // holds an eight-character id of letters and digits, the form the login accepts.
  const QString library = plugins + QStringLiteral("libmsc.so");
  ASSERT_TRUE(MakeFolders(plugins));
  ASSERT_TRUE(writeFileBytes(library, readFileBytes(QStringLiteral(MSC_STANDIN_PATH))));
  ASSERT_EQ(::chmod(EncodeFileName(library).constData(), 0755), 0);
  QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).setValue(QStringLiteral("OnlineAppID"), QStringLiteral("5a1b2c3d"));
  const QString calls = bvx::test::makeTempDir(QStringLiteral("calls")) + QStringLiteral("/calls.txt");
  // Every call into the library appends a line to this file, which is counted at the end of the
  // test.
  qputenv("BVX_MSC_STANDIN_LOG", EncodeFileName(calls));
  // The library is the process's: the old window releases it before the new one loads it.
  window.reset();
  window = std::make_unique<TFrmEditDoc>(*core, audio, bvx::speech::EspeakEngine().voices(), &mainWindow);

  TPeddleItem shown;
  bool firedWhileMaking = false;
  QString titleMeanwhile;
  runNew([&] {
    shown = window->Logic().PeddleItem();
    chooseVoice(kOnlineXiaoping);
    typeText(QStringLiteral("欢迎光临本店，全场八折"));
    // The operator presses on while the service answers: preview, close and Escape do nothing.
    QTimer::singleShot(0, window.get(), [&] {
      // Queued before OK is clicked, this runs only if OK's work spins the event loop while it
      // waits for the service; had OK finished first, it would find OK enabled and leave
      // firedWhileMaking false.
      firedWhileMaking = !child<QAbstractButton>("scBtn_OK")->isEnabled();
      titleMeanwhile = child<QLabel>("scLbl_MainTitle")->text();
      if (!firedWhileMaking) return;
      EXPECT_FALSE(child<QAbstractButton>("CloseButton")->isEnabled());
      EXPECT_FALSE(child<QAbstractButton>("scBtn_Cancel")->isEnabled());
      // Both presses must be ignored while busy: the preview by the single session counted in the
      // call log, Escape by the document still being completed.
      click("sGBtn_PlayTTS");
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(window.get(), &escape);
    });
    click("scBtn_OK");
  });
  // The window, the log variable, the setting and the copied library are cleared before the
  // checks, so an ASSERT below that stops the test cannot leave them for later tests.
  window.reset();
  qunsetenv("BVX_MSC_STANDIN_LOG");
  QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).remove(QStringLiteral("OnlineAppID"));
  EXPECT_TRUE(RemoveFileInside(library, plugins));

  EXPECT_TRUE(firedWhileMaking);
  EXPECT_EQ(titleMeanwhile, QStringLiteral("新建文稿 - 正在生成文稿......请稍候"));
  EXPECT_TRUE(exists(docFile(shown)));
  EXPECT_TRUE(bvx::speech::SpeechWavProblem(readFileBytes(wavFile(shown))).isEmpty());
  ASSERT_EQ(core->DocList().Count(), 1);
  // The row is an online document listed under its voice's name.
  EXPECT_TRUE(core->DocList().Row(0).Data->OnLine());
  EXPECT_EQ(core->DocList().Row(0).SubItem, QStringLiteral("小萍"));
  // One session: the preview pressed meanwhile started none.
  EXPECT_EQ(QString::fromUtf8(readFileBytes(calls)).count(QStringLiteral("QTTSSessionBegin")), 1);
#endif
}

TEST_F(EditDocWindowTest, PreviewPlaysAndStops) {
  // The reference stays valid because the fixture's window outlives the whole test body.
  const TBAudioEngine& player = window->PreviewPlayer();
  runNew([&] {
    chooseVoice(kLocalMandarinFemale);
    typeText(QStringLiteral("欢迎光临本店，祝您购物愉快"));
    click("sGBtn_PlayTTS");
    // Playback begins only after synthesis, so the test waits up to 30 s for the playing state.
    ASSERT_TRUE(waitFor([&] { return player.PlayState() == PS_PLAYING; }));
    click("sGBtn_StopTTS");
    // Stopping takes effect at once; no wait comes before the state check.
    EXPECT_EQ(player.PlayState(), PS_STOPPED);
    EXPECT_TRUE(logHas(QStringLiteral("语音人工停止播放")));

    // A preview still sounding when the window closes ends with it.
    click("sGBtn_PlayTTS");
    ASSERT_TRUE(waitFor([&] { return player.PlayState() == PS_PLAYING; }));
    // Closing the window while a preview is sounding must stop it.
    click("scBtn_Cancel");
  });
  EXPECT_EQ(player.PlayState(), PS_STOPPED);
  // A preview writes no file of the document.
  EXPECT_TRUE(filesIn(docs + QStringLiteral("Hawkora/TXT")).isEmpty());
  EXPECT_TRUE(filesIn(docs + QStringLiteral("Hawkora/WAV")).isEmpty());
}

TEST_F(EditDocWindowTest, ControlsCaptionsRangesAndHints) {
  struct Text {
    const char* name;
    QString caption;
    QString hint;
  };
  const Text texts[] = {
      {"scChk_BGM", QStringLiteral("文稿配乐"), {}},
      {"scLbl_iFlySpeed", QStringLiteral("语速"), {}},
      {"scLbl_iFlyPitch", QStringLiteral("音调"), {}},
      {"scLbl_TTSFormat", QStringLiteral("音质"), {}},
      {"scLbl_TTSpeed", QStringLiteral("语速"), {}},
      {"scLbl_TTSPitch", QStringLiteral("音调"), {}},
      {"scLbl_Note", QStringLiteral("注：语速、音调决定了是否为舒缓、柔和、激励、亢奋，数值越大语速越快、音调越高"), {}},
      {"scLbl_Volume", QStringLiteral("95"), {}},
      {"scBtn_LoadFile", QStringLiteral("载入文件内容"), {}},
      {"scBtn_OK", QStringLiteral("确定"), {}},
      {"scBtn_Cancel", QStringLiteral("关闭"), {}},
      {"sGBtn_Clear", QStringLiteral("清空"), QStringLiteral("清空文稿内容")},
      {"sGBtn_PlayTTS", QStringLiteral("试听"), QStringLiteral("试听文稿合成效果")},
      {"sGBtn_StopTTS", QStringLiteral("停止"), QStringLiteral("停止文稿试听")},
      {"scLbl_DocTitle", QStringLiteral("文稿标题："), {}},
      {"scLbl_DocText", QStringLiteral("文稿内容："), {}},
      {"scLbl_TTSName", QStringLiteral("发音人"), {}},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    QWidget* widget = child<QWidget>(t.name);
    ASSERT_NE(widget, nullptr);
    // Only labels and buttons have their caption compared; every widget is checked for its hint
    // when one is given.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), t.caption);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), t.caption);
    }
    if (!t.hint.isEmpty()) {
      EXPECT_EQ(widget->toolTip(), t.hint);
    }
  }
  // The note is shown disabled, that is greyed out.
  EXPECT_FALSE(child<QLabel>("scLbl_Note")->isEnabled());

  struct Bar {
    const char* name;
    int minimum;
    int maximum;
    int defaultValue;
  };
  const Bar bars[] = {
      {"scTB_iFlySpeed", 0, 100, 50}, {"scTB_iFlyPitch", 0, 100, 50}, {"scTB_TTSpeed", -10, 10, 0},
      {"scTB_TTSPitch", -10, 10, 0},  {"scTB_Volume", 0, 100, 95},
  };
  // Online sliders run 0 to 100 from 50, local ones -10 to 10 from 0, volume 0 to 100 from 95.
  for (const Bar& b : bars) {
    SCOPED_TRACE(b.name);
    auto* bar = child<QSlider>(b.name);
    EXPECT_EQ(bar->minimum(), b.minimum);
    EXPECT_EQ(bar->maximum(), b.maximum);
    EXPECT_EQ(bar->value(), b.defaultValue);
  }

  auto* formats = child<QComboBox>("scCB_WavFormat");
  EXPECT_FALSE(formats->isEditable());
  // A fixed list of 36 formats whose default is not its first entry.
  EXPECT_EQ(formats->count(), 36);
  EXPECT_EQ(formats->itemText(0), QStringLiteral("8kHz8Bit单声道"));
  EXPECT_EQ(formats->itemText(35), QStringLiteral("48kHz16Bit立体声"));
  EXPECT_EQ(formats->currentText(), QStringLiteral("16kHz16Bit立体声"));
  auto* titles = child<QComboBox>("scCB_Title");
  EXPECT_TRUE(titles->isEditable());
  EXPECT_EQ(titles->maxVisibleItems(), 22);

  // The voice list: the two header items, the four online voices, the local voices after them.
  auto* voices = child<QListWidget>("scAdvLB_TTS");
  EXPECT_EQ(voices->width(), 291);
  EXPECT_EQ(voices->sizeHintForRow(1), 51);
  // Six fixed rows (two headers and four online voices) plus one row per local voice.
  ASSERT_EQ(voices->count(), 6 + bvx::speech::EspeakEngine().voices().size());
  EXPECT_EQ(voices->item(0)->text(), QStringLiteral("科大讯飞语音合成 - 在线"));
  EXPECT_EQ(voices->item(1)->text(), QStringLiteral("许久 - 四星半,庄重男主播,发音标准清晰,自然流畅,强烈推荐使用"));
  EXPECT_EQ(voices->item(5)->text(), QStringLiteral("系统语音合成 - 本地"));
  EXPECT_EQ(voices->item(kLocalMandarinFemale)->text(), QStringLiteral("国语女声"));
  // Neither header can be selected.
  EXPECT_FALSE(voices->item(0)->flags() & Qt::ItemIsSelectable);
  EXPECT_FALSE(voices->item(5)->flags() & Qt::ItemIsSelectable);
  // The first voice with no "VW HUI" installed: entry 2.
  EXPECT_EQ(voices->currentRow(), kOnlineXiaoping);

  runNew([&] {
    // A header is never chosen: the voice stays.
    voices->setCurrentRow(5);
    // Setting a header as current is undone: both the list and the window's logic keep the online
    // voice.
    EXPECT_EQ(voices->currentRow(), kOnlineXiaoping);
    EXPECT_EQ(window->Logic().SelectedVoice(), kOnlineXiaoping);
    click("scBtn_Cancel");
  });
}

TEST_F(EditDocWindowTest, CaptionsFollowTheSlidersAndKeepTheirValues) {
  struct Case {
    const char* bar;
    int value;
    const char* shownIn;
    QString caption;
  };
  // The online caption puts a space after its full-width comma and the local one does not; each
  // case keeps the earlier cases' values, so the second online case still shows speed 70.
  const Case cases[] = {
      {"scTB_iFlySpeed", 70, "scGB_iFlyTTS", QStringLiteral("讯飞语音库：[语速：70， 音调：50]")},
      {"scTB_iFlyPitch", 30, "scGB_iFlyTTS", QStringLiteral("讯飞语音库：[语速：70， 音调：30]")},
      {"scTB_TTSpeed", -3, "scGB_SystemTTS", QStringLiteral("系统语音库：[语速：-3，音调：0]")},
      {"scTB_TTSPitch", 10, "scGB_SystemTTS", QStringLiteral("系统语音库：[语速：-3，音调：10]")},
      {"scTB_Volume", 0, "scLbl_Volume", QStringLiteral("0")},
  };
  const auto shown = [this](const char* name) {
    QWidget* widget = child<QWidget>(name);
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    return qobject_cast<QLabel*>(widget)->text();
  };
  EXPECT_EQ(shown("scGB_iFlyTTS"), QStringLiteral("讯飞语音库：[语速：50， 音调：50]"));
  EXPECT_EQ(shown("scGB_SystemTTS"), QStringLiteral("系统语音库：[语速：0，音调：0]"));
  runNew([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bar);
      child<QSlider>(c.bar)->setValue(c.value);
      EXPECT_EQ(shown(c.shownIn), c.caption);
    }
    // The music box is ticked and the window cancelled, so the values below carry over without OK.
    child<QCheckBox>("scChk_BGM")->setChecked(true);
    click("scBtn_Cancel");
  });
  // The settings carry over to the next showing.
  runNew([&] {
    // The same window object is shown again, with every slider where the first showing left it.
    for (const Case& c : cases) EXPECT_EQ(child<QSlider>(c.bar)->value(), c.value) << c.bar;
    EXPECT_EQ(shown("scGB_SystemTTS"), QStringLiteral("系统语音库：[语速：-3，音调：10]"));
    EXPECT_TRUE(child<QCheckBox>("scChk_BGM")->isChecked());
    click("scBtn_Cancel");
  });
}

TEST_F(EditDocWindowTest, FileListAndLoadingALongTextFile) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("load"));
  ASSERT_TRUE(MakeFolders(dir + QStringLiteral("/子文件夹")));
  QString longText;
  // Lines are added until the text reaches 9000 characters, past the 8000 typing limit; the final
  // newline is chopped so the text matches the editor's after loading.
  for (int i = 0; longText.size() < 9000; ++i) longText += QStringLiteral("第%1行促销内容，欢迎光临。\n").arg(i);
  longText.chop(1);
  ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("/长文稿.txt"), ToGbk(Doc_Text_To_File(longText))));
  ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("/B.TXT"), ToGbk(QStringLiteral("大写扩展名\r\n"))));
  ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("/music.wav"), QByteArray("RIFF")));
  // Neither the WAV nor the dot-file is listed, leaving four entries; B.TXT shows the extension
  // matches whatever its case.
  ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("/.hidden.txt"), QByteArray("x")));
  // A name in GBK bytes, as a stick from another system brings it.
  const QString gbkName = DecodeFileName(ToGbk(QStringLiteral("旧稿")) + ".txt");
  // The name's bytes are GBK, not UTF-8; DecodeFileName turns them into the same string the list
  // shows.
  ASSERT_TRUE(writeFileBytes(dir + QLatin1Char('/') + gbkName, ToGbk(QStringLiteral("旧稿内容\r\n"))));

  runNew([&] {
    window->ShowFolder(dir);
    auto* list = child<QListWidget>("scShellLV");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    ASSERT_EQ(names.size(), 4) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(names.first(), QStringLiteral("子文件夹"));
    EXPECT_TRUE(names.contains(QStringLiteral("长文稿.txt")));
    EXPECT_TRUE(names.contains(QStringLiteral("B.TXT")));
    EXPECT_TRUE(names.contains(gbkName));
    // The tree follows the list.
    EXPECT_EQ(child<QTreeWidget>("scShellTV")->currentItem()->data(0, Qt::UserRole + 1).toString(), dir);

    auto* memo = child<QPlainTextEdit>("scMemo_Doc");
    const auto select = [&](const QString& name) {
      // A name not found gives a null item, which clears the selection before the load click.
      list->setCurrentItem(list->findItems(name, Qt::MatchExactly).value(0));
      click("scBtn_LoadFile");
    };
    // A folder is not loaded.
    typeText(QStringLiteral("原有内容"));
    select(QStringLiteral("子文件夹"));
    // Loading with a folder selected leaves the text untouched.
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("原有内容"));

    select(gbkName);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("旧稿内容"));
    select(QStringLiteral("长文稿.txt"));
    // A loaded file is taken whole even past 8000 characters; the limit applies to typing.
    EXPECT_EQ(memo->toPlainText(), longText);
    ASSERT_GT(longText.size(), 8000);
    // Typing adds nothing to a text over the limit; deleting still works.
    memo->moveCursor(QTextCursor::End);
    typeText(QStringLiteral("再"));
    EXPECT_EQ(memo->toPlainText(), longText);
    memo->textCursor().deletePreviousChar();
    EXPECT_EQ(memo->toPlainText().size(), longText.size() - 1);

    // Typed text stops at 8000 characters, what comes after the limit is dropped.
    click("sGBtn_Clear");
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    // 7990 characters plus 16 would make 8006, so only the first ten of the second string fit: the
    // text ends in "a0123456789" and "ABCDEF" is dropped.
    typeText(QString(7990, QLatin1Char('a')));
    typeText(QStringLiteral("0123456789ABCDEF"));
    EXPECT_EQ(memo->toPlainText().size(), 8000);
    EXPECT_TRUE(memo->toPlainText().endsWith(QStringLiteral("a0123456789")));

    // Into the sub-folder by a double click.
    emit list->itemDoubleClicked(list->item(0));
    // The signal is emitted directly, as a double click would emit it.
    EXPECT_EQ(window->ListedFolder(), dir + QStringLiteral("/子文件夹"));
    // The sub-folder is empty, so the list is too.
    EXPECT_EQ(list->count(), 0);
    click("scBtn_Cancel");
  });
}

TEST_F(EditDocWindowTest, EntriesThatAreNoTextFileLeaveTheTextAsItWas) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("odd"));
  const auto bytes = [&dir](const QString& name) { return EncodeFileName(dir + QLatin1Char('/') + name); };
  // A FIFO: opening it for reading would wait for a writer and hang the test, and the expected
  // message says it is not a regular file.
  ASSERT_EQ(::mkfifo(bytes(QStringLiteral("管道.txt")).constData(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere.txt", bytes(QStringLiteral("断链.txt")).constData()), 0);
  ASSERT_TRUE(MakeFolders(dir + QStringLiteral("/目录.txt")));
  // A link to the folder made above, which must list and sort as a folder.
  ASSERT_EQ(::symlink(bytes(QStringLiteral("目录.txt")).constData(), bytes(QStringLiteral("link-to-folder")).constData()), 0);
  struct Case {
    const char* name;
    QString entry;
    bool folder;
    QString reason;  // empty: nothing is loaded and nothing said
  };
  const Case cases[] = {
      {"a FIFO", QStringLiteral("管道.txt"), false, QStringLiteral("not a regular file")},
      {"a dangling link", QStringLiteral("断链.txt"), false, QStringLiteral("no such file")},
      {"a folder named like a text", QStringLiteral("目录.txt"), true, {}},
      {"a link to a folder", QStringLiteral("link-to-folder"), true, {}},
  };
  runNew([&] {
    window->ShowFolder(dir);
    auto* list = child<QListWidget>("scShellLV");
    auto* memo = child<QPlainTextEdit>("scMemo_Doc");
    typeText(QStringLiteral("原有内容"));
    ASSERT_EQ(list->count(), 4);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const QList<QListWidgetItem*> found = list->findItems(c.entry, Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      // Folders first.
      EXPECT_EQ(list->row(found.first()) < 2, c.folder);
      list->setCurrentItem(found.first());
      BoxSeen box;
      if (!c.reason.isEmpty()) answerNextBox(&box);
      click("scBtn_LoadFile");
      EXPECT_EQ(box.seen, !c.reason.isEmpty());
      // An empty reason is contained in any text, so this check binds only the cases that expect a
      // box.
      EXPECT_TRUE(box.text.contains(c.reason)) << box.text.toStdString();
      if (box.seen) {
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("文稿内容载入失败："))) << box.text.toStdString();
      }
      EXPECT_EQ(memo->toPlainText(), QStringLiteral("原有内容"));
    }

    // A folder that cannot be read says why in the list.
    window->ShowFolder(dir + QStringLiteral("/gone"));
    // A folder that cannot be opened gives a single disabled row stating why.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("无法打开此文件夹：no such file"));
    EXPECT_EQ(list->item(0)->flags(), Qt::NoItemFlags);
    click("scBtn_Cancel");
  });
}

TEST_F(EditDocWindowTest, Screenshots) {
  struct Look {
    const char* file;
    bool dark;
  };
  const Look looks[] = {{"editor.png", false}, {"editor-dark.png", true}};
  // The application palette is kept and restored at the end, since setPalette changes it for every
  // widget made afterwards.
  const QPalette light = QApplication::palette();
  // A folder of texts as a shop keeps them, in the sandbox's home.
  const QString texts = QDir::homePath() + QStringLiteral("/文稿");
  ASSERT_TRUE(MakeFolders(texts + QStringLiteral("/旧稿")));
  for (const QString& name : {QStringLiteral("开业促销.txt"), QStringLiteral("周末特惠.txt"), QStringLiteral("会员日.txt")})
    ASSERT_TRUE(writeFileBytes(texts + QLatin1Char('/') + name, ToGbk(QStringLiteral("欢迎光临\r\n"))));
  for (const Look& look : looks) {
    SCOPED_TRACE(look.file);
    QPalette palette = light;
    if (look.dark) {
      // A dark look as a style gives it: light text on dark ground.
      palette.setColor(QPalette::Window, QColor(0x2b, 0x2d, 0x30));
      palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
      palette.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
      palette.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2d, 0x30));
      palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
      palette.setColor(QPalette::Button, QColor(0x3c, 0x3f, 0x41));
      palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
      palette.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
      palette.setColor(QPalette::HighlightedText, Qt::white);
      palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
      palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
      palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    }
    QApplication::setPalette(palette);
    runNew([&] {
      chooseVoice(kLocalMandarinFemale);
      typeText(QStringLiteral("欢迎光临本店！本店全场商品八折优惠，会员再享九五折。\n"
                              "营业时间早上九点到晚上十点，祝您购物愉快！"));
      child<QSlider>("scTB_TTSpeed")->setValue(2);
      window->ShowFolder(texts);
      // The folder comes from a build-defined macro; grab() draws the window offscreen into the
      // image saved there.
      QDir().mkpath(QStringLiteral(BRONDAVOX_SCREENSHOT_DIR));
      EXPECT_TRUE(window->grab().save(QStringLiteral(BRONDAVOX_SCREENSHOT_DIR "/") + QLatin1String(look.file)));
      click("scBtn_Cancel");
    });
  }
  QApplication::setPalette(light);
}

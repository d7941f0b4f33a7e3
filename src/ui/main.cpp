// brondavox: the desktop program. One instance per user; the main window over the core, then the
// hidden editor window; the event loop; the shutdown in the reverse order.

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QStandardPaths>
#include <QTranslator>

#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/DemoHome.h"
#include "audio/AudioSystem.h"
#include "common/Clock.h"
#include "ui/EditDocWindow.h"
#include "ui/MainWindow.h"
#include "ui/NetTimeDialog.h"
#include "ui/Styles.h"

namespace {

// The one instance of the program for this user: a lock file named after the program in the
// user's runtime folder (or the temp folder). A lock left by a program that died is taken over.
std::unique_ptr<QLockFile> takeInstanceLock() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::tempPath();
  auto lock = std::make_unique<QLockFile>(folder + QStringLiteral("/brondavox.lock"));
  // Held for as long as the program runs, however long that is.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return nullptr;
  return lock;
}

void loadChineseTranslations(QApplication& app) {
  // Standard buttons and dialogs read 确定 / 取消.
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* name : {"qtbase_zh_CN", "qt_zh_CN"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLatin1String(name), folder)) {
      app.installTranslator(translator);
      break;
    }
    delete translator;
  }
}

// "--demo": a home of its own under the data folder, filled on first use (generated music, two
// documents spoken by the Mandarin voice) and reused later; the run then uses it. False when no
// demo home could be made, and the program starts on its usual homes.
bool prepareDemoHome() {
  QString home;
  QString docs;
  QString error;
  PrepareDemoHome(&home, &docs, &error);
  if (!error.isEmpty()) std::fprintf(stderr, "brondavox --demo: %s\n", error.toLocal8Bit().constData());
  return !home.isEmpty();
}

// The demo presses the one-key start itself once the window is up.
void startDemo(TFrmMain& window) {
  QTimer::singleShot(0, &window, [&window] { window.Core().Broadcast().One_Key_Play(); });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("brondavox"));
  QApplication::setApplicationDisplayName(QStringLiteral("Brondavox"));
  QApplication::setOrganizationName(QStringLiteral("Orvane"));

  // The one option: the demo. Nothing else on the command line is read.
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--demo") demo = true;
  }

  // A second start ends at once, silently, and leaves the first one (and its hotkeys) alone.
  const std::unique_ptr<QLockFile> instance = takeInstanceLock();
  if (!instance) return 0;

  // Dates and times of the whole program read "yyyy-MM-dd" and "HH:mm:ss": the program writes them
  // with its own fixed patterns (common/DateTimeText.h); Qt's own texts follow Chinese (China).
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  loadChineseTranslations(app);
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPointSize(9);
  QApplication::setFont(font);
  bvx::ui::ApplyStyle(QLatin1String(bvx::ui::kStartStyleName));

  if (demo && !prepareDemoHome()) demo = false;

  int status = 0;
  {
    // The audio system outlives every window and player.
    bvx::audio::AudioSystem audio(RealClock());
    TFrmMain window(audio);
    QObject::connect(&window, &TFrmMain::exitRequested, &app, &QApplication::quit, Qt::QueuedConnection);

    // The editor window last: made once, hidden, and reused for every document. It takes the
    // started core's folders and document list, and loads the online voices' client library.
    auto* editor = new TFrmEditDoc(window.Core(), audio, &window);
    window.SetDocEditor(editor);
    window.SetNetTimeDialog([&window] { OpenNetTimeDialog(&window); });

    window.show();
    if (demo) startDemo(window);
    status = app.exec();
    // The window's destruction is the shutdown: hotkeys, timer, players, lists, log.
  }
  return status;
}

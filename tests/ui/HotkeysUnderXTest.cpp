// The real program on a private X display without a window manager: Ctrl+1 and Ctrl+2 reach it
// while another X client has the focus, and its log file says the broadcast started and stopped.
// Skips (exit code 77) where Xvfb or xdotool is missing.

#include <gtest/gtest.h>

#include <QDate>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "common/GbkText.h"

namespace {

// Another program's window, holding the input focus.
class TFocusedWindow {
 public:
  explicit TFocusedWindow(const QString& display) : FConnection(xcb_connect(display.toLatin1().constData(), nullptr)) {
    if (xcb_connection_has_error(FConnection) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    FWindow = xcb_generate_id(FConnection);
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 600, 500, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(FConnection, FWindow);
    xcb_flush(FConnection);
  }
  ~TFocusedWindow() { xcb_disconnect(FConnection); }
  TFocusedWindow(const TFocusedWindow&) = delete;
  TFocusedWindow& operator=(const TFocusedWindow&) = delete;

  // Gives this window the focus; true once it has kept it for a moment. Without a window manager
  // the program's own windows take the focus when they show (its start-up notices do), so the
  // focus is asked for until it stays.
  bool focus() {
    if (FWindow == 0) return false;
    int held = 0;
    for (int attempt = 0; attempt < 200 && held < 10; ++attempt) {
      if (!hasFocus()) {
        held = 0;
        xcb_set_input_focus(FConnection, XCB_INPUT_FOCUS_POINTER_ROOT, FWindow, XCB_CURRENT_TIME);
      } else {
        ++held;
      }
      QThread::msleep(30);
    }
    return held >= 10;
  }
  bool hasFocus() {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr);
    const bool ours = reply != nullptr && reply->focus == FWindow;
    std::free(reply);
    return ours;
  }

 private:
  xcb_connection_t* FConnection;
  xcb_window_t FWindow = 0;
};

QString logText(const QString& home) {
  return FromGbk(bvx::test::readFileBytes(home + QStringLiteral("/Log/") +
                                          QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log")));
}

bool waitForLog(const QString& home, const QString& line, int limitMs = 15000) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < limitMs) {
    if (logText(home).contains(line)) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace

TEST(HotkeysUnderX, CtrlOneStartsAndCtrlTwoStopsWhileAnotherProgramHasTheFocus) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  bvx::test::XvfbDisplay display;
  if (!display.usable()) GTEST_SKIP() << display.reason().toStdString();

  const QString home = bvx::test::makeTempDir(QStringLiteral("hotkey-home"));
  const QString docs = bvx::test::makeTempDir(QStringLiteral("hotkey-docs"));
  // A runtime folder of its own: the single-instance lock must not meet another copy of the
  // program running on this machine.
  const QString runtime = bvx::test::makeTempDir(QStringLiteral("hotkey-runtime"));
  ::chmod(runtime.toLocal8Bit().constData(), 0700);

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display.name());
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("BRONDAVOX_HOME"), home);
  environment.insert(QStringLiteral("BRONDAVOX_DOCS"), docs);
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(BRONDAVOX_PROGRAM_PATH), QStringList());
  ASSERT_TRUE(program.waitForStarted(10000));

  // The hotkeys are the last step of the start-up before the window shows.
  ASSERT_TRUE(display.xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                               QStringLiteral("Brondavox")}));
  ASSERT_TRUE(waitForLog(home, QStringLiteral("软件正在初始化")));

  TFocusedWindow other(display.name());
  ASSERT_TRUE(other.focus());
  ASSERT_TRUE(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+1")}));
  EXPECT_TRUE(waitForLog(home, QStringLiteral("一键播放启动"))) << logText(home).toStdString();

  // What the start opened (a message about the sound device, say) may have taken the focus.
  ASSERT_TRUE(other.focus());
  ASSERT_TRUE(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+2")}));
  EXPECT_TRUE(waitForLog(home, QStringLiteral("一键停止执行"))) << logText(home).toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);

  program.terminate();
  if (!program.waitForFinished(10000)) {
    program.kill();
    program.waitForFinished(5000);
  }
}

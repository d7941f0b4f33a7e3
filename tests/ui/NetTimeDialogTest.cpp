// The network time dialog against a time server of the test's own, with a clock setter that only
// records what it is asked: no test ever changes the machine's clock.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SntpTestServer.h"
#include "log/MyLog.h"
#include "ui/NetTimeDialog.h"
#include "ui/Styles.h"

using bvx::test::SntpTestServer;

namespace {

// Stands in for the clock setter without touching the machine's clock. It records each requested
// target, then answers at once: success when Refuse is empty, failure with Refuse as the reason.
class TFakeClockSetter : public bvx::nettime::TClockSetter {
 public:
  // The done callback runs before SetClock returns. Each call is appended first, so a refused call
  // still counts in Targets, which is why the refusal case expects one clock call.
  void SetClock(const QDateTime& target, TDone done) override {
    Targets.append(target);
    done(Refuse.isEmpty(), Refuse);
  }
  // Holds the requested targets in call order; the tests compare its size with the expected number
  // of clock calls.
  QList<QDateTime> Targets;
  QString Refuse;  // non-empty: the system says no, with this reason
};

// A TCP port on 127.0.0.1 standing in for the web site of the Internet check.
class TWebSite {
 public:
  // The address is value-initialised, so sin_port stays 0 and bind lets the kernel pick a free
  // loopback port. getsockname then reads that port back.
  explicit TWebSite(bool listening) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname wrote the port in network byte order; ntohs turns it into the number shown in
    // address().
    FPort = ntohs(address.sin_port);
    if (listening) {
      ::listen(FFd, 64);  // never accepted: every check stays queued
    } else {
      ::close(FFd);
      // Setting -1 here keeps the destructor from closing the descriptor a second time.
      FFd = -1;
    }
  }
  // Only a descriptor that is still open is closed; the non-listening site already closed its own.
  ~TWebSite() {
    if (FFd >= 0) ::close(FFd);
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }

 private:
  int FFd = -1;
  int FPort = 0;
};

// Processes events in slices of up to 20 ms until done holds or limitMs passes. done is checked
// once more at the end, so a condition met right at the deadline still counts as true.
bool waitFor(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace

TEST(NetTimeDialog, LooksAsItShould) {
  TFakeClockSetter setter;
  // The first two arguments are the configured server names and the web address; the dialog is
  // never shown, since only its widgets and texts are checked.
  TFrm_NetTime dialog({{QStringLiteral("a.example"), QStringLiteral("b.example")}, QStringLiteral("127.0.0.1:1"), 123, 5000,
                       3000, &setter});
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("网络校时"));
  EXPECT_EQ(dialog.size(), QSize(343, 126));
  auto* group = dialog.findChild<QGroupBox*>(QStringLiteral("sGroupBox1"));
  auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
  auto* setTime = dialog.findChild<QPushButton*>(QStringLiteral("sBtn_SetTime"));
  auto* exit = dialog.findChild<QPushButton*>(QStringLiteral("sBtn_Exit"));
  // Asserting here stops the test before any of the looked-up pointers could be null when
  // dereferenced below.
  ASSERT_TRUE(group && combo && setTime && exit && dialog.findChild<QStatusBar*>(QStringLiteral("StB_Info")));
  EXPECT_EQ(group->title(), QStringLiteral("选择网络时间服务器"));
  EXPECT_TRUE(combo->isEditable());
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), QStringLiteral("a.example"));
  EXPECT_EQ(setTime->text(), QStringLiteral("校正时间"));
  EXPECT_EQ(exit->text(), QStringLiteral("退出校时"));
  // widths[i] and texts[i] describe status panel i, from StB_Info_Panel0 to StB_Info_Panel4; an
  // empty QString expects a blank panel.
  const int widths[5] = {34, 80, 70, 130, 50};
  const QString texts[5] = {QStringLiteral("状态"), QString(), QStringLiteral("时间调整到"), QString(), QString()};
  for (int i = 0; i < 5; ++i) {
    auto* panel = dialog.findChild<QLabel*>(QStringLiteral("StB_Info_Panel%1").arg(i));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->width(), widths[i]);
    EXPECT_EQ(dialog.PanelText(i), texts[i]);
  }

  // With nothing configured, the five default servers in their order.
  TFrm_NetTime defaults({{}, {}, 123, 5000, 3000, &setter});
  auto* defaultCombo = defaults.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
  // Asserting the count first keeps itemText(2) inside the list.
  ASSERT_EQ(defaultCombo->count(), 5);
  EXPECT_EQ(defaultCombo->itemText(0), QStringLiteral("time.nist.gov"));
  EXPECT_EQ(defaultCombo->itemText(2), QStringLiteral("time.windows.com"));
}

// Each row builds a fresh setter and dialog against one shared server whose behaviour is switched
// per row. Because the server lives across rows, its request count is compared as a difference
// from requestsBefore.
TEST(NetTimeDialog, OneSynchronisationPerCase) {
  SntpTestServer server;
  const TWebSite online(true);
  const TWebSite offline(false);
  struct Case {
    const char* name;
    SntpTestServer::Behaviour behaviour;
    QString host;           // typed into the combo box
    bool internet;
    QString refuse;         // the clock setter's refusal
    bool ok;
    QString panel3;         // contained in panel 3; "time" for the time set
    // How many times SetClock is expected to be called: one for the good answer and also for the
    // refusal, none wherever the time never arrived.
    int clockCalls;
    bool messageBox;
  };
  const Case cases[] = {
      {"a good answer", SntpTestServer::Good, QStringLiteral("127.0.0.1"), true, {}, true, QStringLiteral("time"), 1, false},
      {"a reply from the wrong mode", SntpTestServer::WrongMode, QStringLiteral("127.0.0.1"), true, {}, false,
       QStringLiteral("模式 3"), 0, false},
      {"an originate time that is not ours", SntpTestServer::OriginateMismatch, QStringLiteral("127.0.0.1"), true, {},
       false, QStringLiteral("起始时间戳"), 0, false},
      {"stratum 0", SntpTestServer::Stratum0, QStringLiteral("127.0.0.1"), true, {}, false, QStringLiteral("RATE"), 0, false},
      {"silence", SntpTestServer::Silent, QStringLiteral("127.0.0.1"), true, {}, false, QStringLiteral("没有应答"), 0, false},
      {"a typed name that does not resolve", SntpTestServer::Good, QStringLiteral("no-such-host.invalid"), true, {}, false,
       QStringLiteral("无法解析主机名"), 0, false},
      {"the system refuses the clock", SntpTestServer::Good, QStringLiteral("127.0.0.1"), true,
       QStringLiteral("系统拒绝了设置时钟的权限"), false, QStringLiteral("系统拒绝"), 1, false},
      {"no Internet", SntpTestServer::Good, QStringLiteral("127.0.0.1"), false, {}, false, QString(), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The behaviour is set before the dialog exists, so the row's first request already gets it.
    server.setBehaviour(c.behaviour);
    const int requestsBefore = server.requests();
    TFakeClockSetter setter;
    setter.Refuse = c.refuse;
    // The internet flag picks the listening or the closed web port. The configured name
    // time.example is replaced by the text typed into the combo box below.
    TFrm_NetTime dialog({{QStringLiteral("time.example")}, c.internet ? online.address() : offline.address(), server.port(),
                         400, 1000, &setter});
    dialog.show();
    dialog.findChild<QComboBox*>(QStringLiteral("ComboBox1"))->setEditText(c.host);
    QString boxText;
    QString boxCaption;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    // Polls every 20 ms for a modal message box, records its text, caption and icon, then accepts
    // it. Without this, a box opened during synchronisation would wait for a user who never comes,
    // and waitFor would time out.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxText = box->text();
        boxCaption = box->windowTitle();
        boxIcon = box->icon();
        box->accept();
      }
    });
    answer.start(20);
    bool finished = false;
    bool finishedOk = false;
    // Connected before the click so that the finished signal can't be missed.
    QObject::connect(&dialog, &TFrm_NetTime::SynchronisationFinished, [&](bool ok) {
      finished = true;
      finishedOk = ok;
    });
    // Taken before the click: the clock target must fall between before minus 100 ms and now plus
    // 100 ms.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    dialog.findChild<QPushButton*>(QStringLiteral("sBtn_SetTime"))->click();
    // Still busy right after click() returns, so the synchronisation goes on in the event loop
    // that waitFor runs.
    EXPECT_TRUE(dialog.Busy());
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(finishedOk, c.ok);
    EXPECT_FALSE(dialog.Busy());
    EXPECT_EQ(dialog.PanelText(1), c.ok ? QStringLiteral("校时成功") : QStringLiteral("校时失败"));
    if (c.panel3 == QLatin1String("time")) {
      // The panel shows whole seconds, so up to 999 ms is dropped; the 2000 ms margin allows for
      // that.
      const QDateTime shown = QDateTime::fromString(dialog.PanelText(3), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      ASSERT_TRUE(shown.isValid()) << dialog.PanelText(3).toStdString();
      EXPECT_LE(std::abs(shown.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 2000);
      EXPECT_EQ(server.requests() - requestsBefore, 2);  // asked, then asked once more for the panel
    } else {
      EXPECT_TRUE(dialog.PanelText(3).contains(c.panel3)) << dialog.PanelText(3).toStdString();
    }
    ASSERT_EQ(setter.Targets.size(), c.clockCalls);
    if (c.clockCalls > 0) {
      EXPECT_GE(setter.Targets[0].toMSecsSinceEpoch(), before - 100);
      EXPECT_LE(setter.Targets[0].toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch() + 100);
    }
    // The box text is non-empty exactly when a message box was expected.
    EXPECT_EQ(!boxText.isEmpty(), c.messageBox);
    if (c.messageBox) {
      EXPECT_EQ(boxText, QStringLiteral("电脑没有连接到因特网！校时取消！"));
      EXPECT_EQ(boxCaption, QStringLiteral("请注意"));
      EXPECT_EQ(boxIcon, QMessageBox::Question);
      EXPECT_EQ(server.requests(), requestsBefore);  // no time server was asked
    }
  }
}

TEST(NetTimeDialog, TheClockIsSetFromTheServersTime) {
  // With the Good behaviour, the test expects the clock target 90 minutes ahead of now, which is
  // 5,400,000 ms, within 1000 ms.
  SntpTestServer server(SntpTestServer::Good, 90 * 60 * 1000);
  const TWebSite online(true);
  TFakeClockSetter setter;
  TFrm_NetTime dialog({{QStringLiteral("127.0.0.1")}, online.address(), server.port(), 1000, 1000, &setter});
  bool finished = false;
  QObject::connect(&dialog, &TFrm_NetTime::SynchronisationFinished, [&](bool) { finished = true; });
  // The slot is called directly on a dialog that is never shown. The repeated call must not start
  // a second run, which is checked by Targets holding exactly one entry.
  dialog.sBtn_SetTimeClick();
  dialog.sBtn_SetTimeClick();  // a second press while one runs does nothing
  ASSERT_TRUE(waitFor([&] { return finished; }));
  ASSERT_EQ(setter.Targets.size(), 1);
  const qint64 expected = QDateTime::currentMSecsSinceEpoch() + 90 * 60 * 1000;
  EXPECT_LE(std::abs(setter.Targets[0].toMSecsSinceEpoch() - expected), 1000);
  const QDateTime shown = QDateTime::fromString(dialog.PanelText(3), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // A wider margin than for the target, because the panel text drops the milliseconds.
  EXPECT_LE(std::abs(shown.toMSecsSinceEpoch() - expected), 2000);

  // The dialog after a synchronisation, in the program's own look, kept for the build's artifacts.
  ASSERT_TRUE(bvx::ui::ApplyStyle(QString::fromLatin1(bvx::ui::kStartStyleName)));
  QDir().mkpath(QStringLiteral(BRONDAVOX_SCREENSHOT_DIR));
  EXPECT_TRUE(dialog.grab().save(QStringLiteral(BRONDAVOX_SCREENSHOT_DIR) + QStringLiteral("/nettime-dialog.png")));
  // Puts the Windows style back after the screenshot.
  bvx::ui::ApplyStyle(QStringLiteral("Windows"));
}

// Captures every log line through the callback while the dialog opens. The single-shot timer
// closes whatever modal widget is up after 50 ms, so OpenNetTimeDialog can return.
TEST(NetTimeDialog, OpeningIsLogged) {
  QStringList lines;
  TMyLog log;
  log.SetOnNewLogAdd([&](const QString& line, TLogType) { lines.append(line); });
  SetAppLog(&log);
  QTimer::singleShot(50, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  OpenNetTimeDialog();
  // The log is detached before the local TMyLog goes out of scope.
  SetAppLog(nullptr);
  // Exactly one line is expected, and it must end with the fixed opening text.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("打开软件校时窗口"))) << lines[0].toStdString();
}

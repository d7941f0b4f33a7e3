// The Wayland way to the global hotkeys: Ctrl+1 / Ctrl+2 bound through the desktop portal, here a
// stand-in portal of our own on a private bus started for the test (dbus-daemon with a
// configuration of its own, so no real portal is ever started by bus activation). Skips where
// dbus-daemon is not installed.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <functional>
#include <memory>

#include "TestSupport.h"
#include "ui/GlobalHotkeys.h"
#include "ui/PortalShortcuts.h"

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPlayId = QStringLiteral("one-key-play");
const QString kStopId = QStringLiteral("one-key-stop");

// Runs the event loop until `done` holds or the time is up; true when it holds.
bool waitFor(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > limitMs) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// A bus of the test's own; gone with the object.
class TPrivateBus {
 public:
  explicit TPrivateBus(const QString& program) {
    const QString folder = bvx::test::makeTempDir(QStringLiteral("bus"));
    const QString config = folder + QStringLiteral("/bus.conf");
    // Anyone on the bus may own any name and talk to anyone; no service folders, no activation.
    bvx::test::writeFileBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                      "<busconfig><type>session</type><listen>unix:dir=" +
                                          folder.toUtf8() +
                                          "</listen><auth>EXTERNAL</auth>"
                                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    FDaemon.setProgram(program);
    FDaemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                          QStringLiteral("--nofork")});
    FDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FDaemon.start();
    if (!FDaemon.waitForStarted(5000)) return;
    QByteArray printed;
    QElapsedTimer waited;
    waited.start();
    while (!printed.contains('\n') && waited.elapsed() < 10000 && FDaemon.state() == QProcess::Running) {
      FDaemon.waitForReadyRead(200);
      printed += FDaemon.readAllStandardOutput();
    }
    if (printed.contains('\n')) FAddress = QString::fromUtf8(printed.left(printed.indexOf('\n')).trimmed());
  }
  ~TPrivateBus() {
    if (FDaemon.state() == QProcess::NotRunning) return;
    FDaemon.terminate();
    if (!FDaemon.waitForFinished(5000)) {
      FDaemon.kill();
      FDaemon.waitForFinished(2000);
    }
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  QString address() const { return FAddress; }

 private:
  QProcess FDaemon;
  QString FAddress;
};

// A connection to the private bus under a name of its own, closed with the object.
struct TBusConnection {
  TBusConnection(const QString& address, const QString& name) : bus(QDBusConnection::connectToBus(address, name)) {}
  ~TBusConnection() { QDBusConnection::disconnectFromBus(bus.name()); }
  TBusConnection(const TBusConnection&) = delete;
  TBusConnection& operator=(const TBusConnection&) = delete;
  QDBusConnection bus;
};

class TFakePortal;

// A session the stand-in opened; notes when the program closes it.
class TFakeSession : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
 public:
  explicit TFakeSession(bool* closed) : FClosed(closed) {}
 public slots:
  void Close() { *FClosed = true; }

 private:
  bool* FClosed;
};

// The desktop's side: opens sessions and answers a binding as the case says, each answer as the
// Response signal of a request at the path the tokens name.
class TFakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
 public:
  TFakePortal(const QDBusConnection& bus, uint bindResponse, QStringList bindsIds)
      : FBus(bus), FBindResponse(bindResponse), FBindsIds(std::move(bindsIds)) {}

  QString sessionPath;
  bool sessionClosed = false;
  QList<TPortalShortcutEntry> requested;

  void activate(const QString& session, const QString& id) {
    QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                     QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
    FBus.send(signal);
  }

 public slots:
  QDBusObjectPath CreateSession(const QVariantMap& options) {
    const QString sender = senderPart();
    sessionPath = kPortalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                  options.value(QStringLiteral("session_handle_token")).toString();
    FSession = std::make_unique<TFakeSession>(&sessionClosed);
    FBus.registerObject(sessionPath, FSession.get(), QDBusConnection::ExportAllSlots);
    return respond(options, 0, {{QStringLiteral("session_handle"), sessionPath}});
  }

  QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<TPortalShortcutEntry>& shortcuts,
                                const QString&, const QVariantMap& options) {
    requested = shortcuts;
    QList<TPortalShortcutEntry> bound;
    for (const TPortalShortcutEntry& entry : shortcuts) {
      if (session.path() == sessionPath && FBindsIds.contains(entry.id)) {
        bound.append({entry.id, {{QStringLiteral("description"), entry.properties.value(QStringLiteral("description"))},
                                 {QStringLiteral("trigger_description"), QStringLiteral("Ctrl+…")}}});
      }
    }
    QVariantMap results;
    if (FBindResponse == 0) results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
    return respond(options, FBindResponse, results);
  }

 private:
  QString senderPart() const {
    QString sender = message().service().mid(1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  }
  // The answer comes after the call's own reply, as it does when the desktop asks the user first.
  QDBusObjectPath respond(const QVariantMap& options, uint response, const QVariantMap& results) {
    const QString path = kPortalPath + QStringLiteral("/request/") + senderPart() + QLatin1Char('/') +
                         options.value(QStringLiteral("handle_token")).toString();
    QTimer::singleShot(0, this, [this, path, response, results] {
      QDBusMessage signal =
          QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      signal << response << results;
      FBus.send(signal);
    });
    return QDBusObjectPath(path);
  }

  QDBusConnection FBus;
  uint FBindResponse;
  QStringList FBindsIds;
  std::unique_ptr<TFakeSession> FSession;
};

// Waits until every message the portal's connection sent before now has reached the program's
// connection: the bus keeps one sender's messages in order, so the reply to a ping comes last.
bool roundTrip(const QDBusConnection& program, const QDBusConnection& portal) {
  QDBusMessage ping = QDBusMessage::createMethodCall(portal.baseService(), QStringLiteral("/"),
                                                     QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
  QDBusPendingCallWatcher watcher(program.asyncCall(ping));
  return waitFor([&] { return watcher.isFinished(); });
}

}  // namespace

TEST(PortalShortcuts, BindsThroughTheDesktopPortalOrSaysWhyNot) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  TPrivateBus bus(daemon);
  ASSERT_FALSE(bus.address().isEmpty()) << "the private bus did not start";
  RegisterPortalShortcutTypes();

  enum class TPortal { Absent, WithoutShortcuts, Present };
  struct Case {
    const char* name;
    TPortal portal;
    uint bindResponse;     // the Response code of the binding: 0 yes, 1 the user said no
    QStringList bindsIds;  // what the desktop binds of what was asked
    bool playBound;
    bool stopBound;
    const char* logSays;  // what the one log line says; nullptr: no line at all
  };
  const Case cases[] = {
      {"both shortcuts bound", TPortal::Present, 0, {kPlayId, kStopId}, true, true, nullptr},
      {"the user leaves Ctrl+2 out", TPortal::Present, 0, {kPlayId}, true, false, nullptr},
      {"the user refuses the binding", TPortal::Present, 1, {}, false, false, "用户拒绝"},
      {"the desktop binds none", TPortal::Present, 0, {}, false, false, "没有绑定任何快捷键"},
      {"no portal on the bus", TPortal::Absent, 0, {}, false, false, "没有提供门户服务"},
      {"a portal without global shortcuts", TPortal::WithoutShortcuts, 0, {}, false, false, "不提供全局快捷键"},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++caseNumber;
    TBusConnection portalConnection(bus.address(), QStringLiteral("portal-%1").arg(caseNumber));
    TBusConnection programConnection(bus.address(), QStringLiteral("program-%1").arg(caseNumber));
    ASSERT_TRUE(portalConnection.bus.isConnected());
    ASSERT_TRUE(programConnection.bus.isConnected());
    TFakePortal portal(portalConnection.bus, c.bindResponse, c.bindsIds);
    if (c.portal != TPortal::Absent) {
      ASSERT_TRUE(portalConnection.bus.registerService(kPortalService));
    }
    if (c.portal == TPortal::Present) {
      ASSERT_TRUE(portalConnection.bus.registerObject(kPortalPath, &portal, QDBusConnection::ExportAllSlots));
    }

    QStringList lines;
    int plays = 0;
    int stops = 0;
    {
      TGlobalHotkeys hotkeys([&](const QString& line) { lines.append(line); });
      QObject::connect(&hotkeys, &TGlobalHotkeys::PlayHotKeyPressed, [&] { ++plays; });
      QObject::connect(&hotkeys, &TGlobalHotkeys::StopHotKeyPressed, [&] { ++stops; });
      hotkeys.Register_HotKeysThroughPortal(programConnection.bus);
      // Nothing is decided before the desktop answers.
      EXPECT_EQ(hotkeys.HotKey_Play(), 0);
      EXPECT_EQ(hotkeys.HotKey_Stop(), 0);
      ASSERT_TRUE(waitFor([&] { return !lines.isEmpty() || hotkeys.HotKey_Play() != 0 || hotkeys.HotKey_Stop() != 0; }));
      EXPECT_EQ(hotkeys.HotKey_Play() != 0, c.playBound);
      EXPECT_EQ(hotkeys.HotKey_Stop() != 0, c.stopBound);
      if (c.portal == TPortal::Present) {
        // What the desktop was asked for.
        ASSERT_EQ(portal.requested.size(), 2);
        EXPECT_EQ(portal.requested[0].id, kPlayId);
        EXPECT_EQ(portal.requested[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+1"));
        EXPECT_EQ(portal.requested[1].id, kStopId);
        EXPECT_EQ(portal.requested[1].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+2"));
      }

      if (c.playBound || c.stopBound) {
        EXPECT_NE(hotkeys.HotKey_Play(), hotkeys.HotKey_Stop());
        // Another program's session is not ours; ours raises the key's own signal.
        portal.activate(kPortalPath + QStringLiteral("/session/1_99/other"), kPlayId);
        portal.activate(portal.sessionPath, kStopId);
        ASSERT_TRUE(waitFor([&] { return stops == 1; }));
        EXPECT_EQ(plays, 0);
        portal.activate(portal.sessionPath, kPlayId);
        ASSERT_TRUE(waitFor([&] { return plays == 1; }));
        EXPECT_EQ(stops, 1);
        EXPECT_FALSE(portal.sessionClosed);
      }

      hotkeys.Unregister_HotKeys();
      hotkeys.Unregister_HotKeys();
      EXPECT_EQ(hotkeys.HotKey_Play(), 0);
      EXPECT_EQ(hotkeys.HotKey_Stop(), 0);
      // Whatever session was opened is closed again, on a refusal as on Unregister.
      if (!portal.sessionPath.isEmpty()) {
        EXPECT_TRUE(waitFor([&] { return portal.sessionClosed; }));
        // A press after Unregister reaches nobody.
        portal.activate(portal.sessionPath, kPlayId);
      }
      ASSERT_TRUE(roundTrip(programConnection.bus, portalConnection.bus));
    }
    const int playsExpected = c.playBound || c.stopBound ? 1 : 0;
    EXPECT_EQ(plays, playsExpected);
    EXPECT_EQ(stops, playsExpected);
    if (c.logSays == nullptr) {
      EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    } else {
      ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
      EXPECT_TRUE(lines[0].contains(QStringLiteral("不可用"))) << lines[0].toStdString();
      EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.logSays))) << lines[0].toStdString();
    }
  }
}

#include "PortalShortcutsTest.moc"

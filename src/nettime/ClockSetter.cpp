/*
 * Changes the system clock in one of two ways, and MakeSystemClockSetter picks which from the
 * process's capabilities. With the right to step the clock, it calls clock_settime directly.
 * Otherwise it makes an asynchronous SetTime call to systemd-timedated on the system bus. Both
 * report through `done` and log each failure's text; the settime path answers before returning,
 * the D-Bus path later from the event loop.
 */
#include "nettime/ClockSetter.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "log/MyLog.h"

namespace bvx::nettime {

namespace {

constexpr int kCapSysTime = 25;

}  // namespace

// Reads this process's own capabilities (pid 0) in the version-3 layout, whose bits span 32-bit
// words: bit 25 lands in word 25 / 32 = 0 under mask 1 << 25. A failing capget counts as not
// allowed.
bool MayStepClock() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[kCapSysTime / 32].effective & (1u << (kCapSysTime % 32))) != 0;
}

void TClockSettimeSetter::SetClock(const QDateTime& target, TDone done) {
  // The epoch milliseconds split into whole seconds and nanoseconds, e.g. 5123 ms gives tv_sec 5
  // and tv_nsec 123000000.
  const qint64 ms = target.toMSecsSinceEpoch();
  timespec when{};
  when.tv_sec = static_cast<time_t>(ms / 1000);
  when.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  if (::clock_settime(CLOCK_REALTIME, &when) != 0) {
    const QString error = QStringLiteral("设置系统时钟失败：") + QString::fromLocal8Bit(std::strerror(errno));
    AppLogAdd(error, Log_Info);
    done(false, error);
    return;
  }
  done(true, QString());
}

void TTimedatedClockSetter::SetClock(const QDateTime& target, TDone done) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    const QString error = QStringLiteral("无法连接系统总线，不能设置时钟：") + bus.lastError().message();
    AppLogAdd(error, Log_Info);
    done(false, error);
    return;
  }
  // Relative: the step is applied to the clock as it reads when polkit has said yes.
  const qint64 offsetUs = (target.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) * 1000;
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.timedate1"),
                                                     QStringLiteral("/org/freedesktop/timedate1"),
                                                     QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("SetTime"));
  // The arguments are the offset in microseconds as a 64-bit integer, then relative true, then
  // interactive true so polkit may prompt; a target 2500 ms ahead sends 2500000.
  call << QVariant::fromValue(offsetUs) << true << true;
  call.setInteractiveAuthorizationAllowed(true);
  // The operator may take a while at the password prompt.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 120000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, done](QDBusPendingCallWatcher*) {
    // deleteLater only schedules the deletion, so the reply can still be read below; the watcher
    // goes once control is back in the event loop.
    watcher->deleteLater();
    const QDBusPendingReply<> reply = *watcher;
    if (!reply.isError()) {
      done(true, QString());
      return;
    }
    const QDBusError error = reply.error();
    const QString name = error.name();
    QString text;
    // Refusals by the bus or polkit, and a refusal because automatic sync is on, get their own
    // texts; any other error shows its D-Bus name and message.
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
        name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
        name.startsWith(QLatin1String("org.freedesktop.PolicyKit1.Error"))) {
      text = QStringLiteral("系统拒绝了设置时钟的权限（polkit）：") + error.message();
    } else if (name == QLatin1String("org.freedesktop.timedate1.AutomaticTimeSyncEnabled")) {
      text = QStringLiteral("系统已开启自动校时，拒绝手动设置时钟：") + error.message();
    } else {
      text = QStringLiteral("设置系统时钟失败：") + name + QStringLiteral("：") + error.message();
    }
    AppLogAdd(text, Log_Info);
    done(false, text);
  });
}

std::unique_ptr<TClockSetter> MakeSystemClockSetter() {
  if (MayStepClock()) return std::make_unique<TClockSettimeSetter>();
  return std::make_unique<TTimedatedClockSetter>();
}

}  // namespace bvx::nettime

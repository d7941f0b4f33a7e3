#pragma once
// Setting the computer's clock. An interface, so the dialog can be tested with a stand-in that
// only records what it was asked; the program uses the system's: clock_settime when the process
// holds the right to set the clock, else systemd-timedated over D-Bus (SetTime), which asks polkit
// for the right and may show the desktop's password prompt. UI thread.

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace bvx::nettime {

class TClockSetter {
 public:
  // ok, and the reason when not.
  using TDone = std::function<void(bool ok, const QString& error)>;
  virtual ~TClockSetter() = default;
  // Sets the clock so that it now reads `target` (which was the right time at the moment of the
  // call). `done` runs once, on the calling thread: at once or, while a prompt for the right is
  // open, later from the event loop.
  virtual void SetClock(const QDateTime& target, TDone done) = 0;
};

// clock_settime(CLOCK_REALTIME); needs CAP_SYS_TIME.
class TClockSettimeSetter : public TClockSetter {
 public:
  void SetClock(const QDateTime& target, TDone done) override;
};

// org.freedesktop.timedate1.SetTime, relative to the clock as it stands when the right is
// granted, so a slow password prompt does not make the time stale. A refusal is logged.
class TTimedatedClockSetter : public TClockSetter {
 public:
  void SetClock(const QDateTime& target, TDone done) override;
};

// True when the process holds CAP_SYS_TIME in its effective set.
bool MayStepClock();

// The system's setter as described above.
std::unique_ptr<TClockSetter> MakeSystemClockSetter();

}  // namespace bvx::nettime

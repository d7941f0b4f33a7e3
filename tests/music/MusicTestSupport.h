#pragma once
// Shared pieces of the music library's tests: the log lines a test caused, a probing engine on the
// null output, and file helpers.

#include <QString>
#include <QStringList>

#include <memory>

#include "audio/BAudioEngine.h"
#include "log/MyLog.h"

namespace bvx::test {

// Collects the messages logged through AppLogAdd while it lives (without time and level marker).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList Messages() const { return FMessages; }
  void Clear() { FMessages.clear(); }

 private:
  std::unique_ptr<TMyLog> FLog;
  QStringList FMessages;
};

// The test program's audio system: device 1 is the real-time null output (no sound server
// needed).
bvx::audio::AudioSystem& nullAudio();

// A probing engine as the program makes "PLAYER_INFO", on the null output.
std::unique_ptr<TBAudioEngine> makeProbingEngine();

// Copies a file to dir/name (replacing); the new path, or empty on failure.
QString copyTo(const QString& source, const QString& dir, const QString& name);

}  // namespace bvx::test

#include "MusicTestSupport.h"

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "audio/AudioSystem.h"
#include "common/Clock.h"

namespace bvx::test {

LogCapture::LogCapture() {
  FLog = std::make_unique<TMyLog>(QString(), QString(), makeTempDir(QStringLiteral("log")));
  FLog->SetShowTime(false);
  const QString marker = LogTypeMarker(Log_Info);
  FLog->SetOnNewLogAdd([this, marker](const QString& line, TLogType) {
    FMessages.append(line.startsWith(marker) ? line.mid(marker.size()) : line);
  });
  SetAppLog(FLog.get());
}

LogCapture::~LogCapture() { SetAppLog(nullptr); }

bvx::audio::AudioSystem& nullAudio() {
  // Made on the test's main thread at first use and kept to the end of the program, as the
  // program keeps its one system.
  static bvx::audio::AudioSystem* system = [] {
    bvx::audio::OutputChoice choice;
    choice.kind = bvx::audio::OutputKind::Null;
    return new bvx::audio::AudioSystem(RealClock(), choice);
  }();
  return *system;
}

std::unique_ptr<TBAudioEngine> makeProbingEngine() {
  auto player = std::make_unique<TBAudioEngine>(nullptr, nullAudio());
  player->SetName(QStringLiteral("PLAYER_INFO"));
  player->Init_Player(1, 3);
  return player;
}

QString copyTo(const QString& source, const QString& dir, const QString& name) {
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name;
  QFile::remove(path);
  return QFile::copy(source, path) ? path : QString();
}

}  // namespace bvx::test

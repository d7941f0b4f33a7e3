#include "MusicTestSupport.h"

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "audio/AudioLayer.h"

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

void useNullOutput() {
  bvx::audio::OutputChoice choice;
  choice.kind = bvx::audio::OutputKind::Null;
  bvx::audio::SetOutputChoice(choice);
}

std::unique_ptr<TBAudioEngine> makeProbingEngine() {
  useNullOutput();
  auto player = std::make_unique<TBAudioEngine>();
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

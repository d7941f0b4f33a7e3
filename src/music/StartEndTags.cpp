#include "music/StartEndTags.h"

#include <QThread>

#include <cmath>
#include <cstdio>

#include "apetag/APEv2Tag.h"
#include "audio/BAudioEngine.h"
#include "common/FileNames.h"
#include "common/MusicFiles.h"
#include "log/MyLog.h"

QString SponitItemName() { return QStringLiteral("SPONIT"); }
QString EponitItemName() { return QStringLiteral("EPONIT"); }
QString LengthItemName() { return QStringLiteral("LENGTH"); }

namespace {

QChar decimalSeparator(const QLocale& locale) {
  const QString point = locale.decimalPoint();
  return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

// Drops the zeros after the last significant digit of the fraction, and the point with them.
QString trimFraction(QString digits) {
  if (!digits.contains(QLatin1Char('.'))) return digits;
  while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
  if (digits.endsWith(QLatin1Char('.'))) digits.chop(1);
  return digits;
}

}  // namespace

QString SecondsToText(double seconds, const QLocale& locale) {
  if (std::isnan(seconds)) return QStringLiteral("NAN");
  if (std::isinf(seconds)) return seconds > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (seconds == 0) return QStringLiteral("0");
  char buffer[64];
  // 15 significant digits in exponent form tell where the point falls after rounding.
  std::snprintf(buffer, sizeof buffer, "%.14e", seconds);
  const QString scientific = QString::fromLatin1(buffer);
  const int exponent = scientific.mid(scientific.indexOf(QLatin1Char('e')) + 1).toInt();
  QString text;
  if (exponent >= 15 || std::fabs(seconds) < 0.00001) {
    const QString mantissa = trimFraction(scientific.left(scientific.indexOf(QLatin1Char('e'))));
    text = mantissa + QLatin1Char('E') + QString::number(exponent);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, 14 - exponent), seconds);
    text = trimFraction(QString::fromLatin1(buffer));
  }
  return text.replace(QLatin1Char('.'), decimalSeparator(locale));
}

double TextToSeconds(const QString& text, const QLocale& locale, bool* ok) {
  QString plain = text.trimmed();
  const QChar separator = decimalSeparator(locale);
  bool valid = !plain.isEmpty() && !plain.contains(QLatin1Char(separator == QLatin1Char('.') ? ',' : '.'));
  if (valid) plain.replace(separator, QLatin1Char('.'));
  const double value = valid ? plain.toDouble(&valid) : 0;
  if (ok) *ok = valid && std::isfinite(value);
  return (valid && std::isfinite(value)) ? value : 0;
}

QString TagOutcomeName(TTagOutcome outcome) {
  switch (outcome) {
    case TTagOutcome::Missing: return QStringLiteral("missing");
    case TTagOutcome::OpenFailed: return QStringLiteral("open-failed");
    case TTagOutcome::Tagged: return QStringLiteral("tagged");
    case TTagOutcome::Appended: return QStringLiteral("appended");
    case TTagOutcome::AlreadyTagged: return QStringLiteral("already-tagged");
    case TTagOutcome::WriteFailed: return QStringLiteral("write-failed");
    case TTagOutcome::Outside: return QStringLiteral("outside");
    case TTagOutcome::Changed: return QStringLiteral("changed");
  }
  return {};
}

namespace {

QString saveFailureText(int result) {
  switch (result) {
    case APE_LOCKED: return QStringLiteral("文件被占用");
    case APE_FILE_ERROR: return QStringLiteral("文件无法读取");
    case APE_NO_SPACE: return QStringLiteral("磁盘空间不足");
    case APE_CHANGED: return QStringLiteral("文件在测量时被替换或改写");
    default: return QStringLiteral("文件无法写入");
  }
}

// Measures the file and writes the three items after whatever the tag object holds. Steps 2 to
// 4 of the untagged case, shared with the case of a tag without "SPONIT". `source` reaches the
// opened file; the save goes to its name, only while the name still holds that file.
TTagOutcome measureAndWrite(TBAudioEngine& player, TAPEv2Tag& tag, const QString& file, const OpenedFile& opened,
                            TTagOutcome success, QString* reason) {
  double start = 0;
  double ended = 0;
  double duration = 0;
  // A scan that fails leaves the three at 0: the file is then played whole.
  player.Read_Media_Wave(opened.accessPath(), start, ended, duration);
  tag.AddTextFrame(SponitItemName(), SecondsToText(start));
  tag.AddTextFrame(EponitItemName(), SecondsToText(ended));
  tag.AddTextFrame(LengthItemName(), SecondsToText(duration));
  const int result = tag.SaveToFile(file, &opened.status());
  if (result == APE_OK) return success;
  AppLogAdd(QStringLiteral("写入起止点标签失败：") + file + QStringLiteral("（") + saveFailureText(result) +
                QStringLiteral("）"),
            Log_Info);
  if (reason != nullptr) *reason = tag.LastError();
  return result == APE_CHANGED ? TTagOutcome::Changed : TTagOutcome::WriteFailed;
}

}  // namespace

TTagOutcome Tag_Music_File(TBAudioEngine& player, const QString& file, const QString& musicFolder, QString* reason) {
  if (reason != nullptr) reason->clear();
  const OpenedFile opened(file);
  if (!opened.isOpen()) {
    if (reason != nullptr) *reason = opened.error();
    return TTagOutcome::Missing;
  }
  if (!musicFolder.isEmpty()) {
    // Where the opened file really lies: a link to a folder elsewhere must not lead the pass to
    // write into the operator's originals.
    QString real = opened.realPath();
    if (real.isEmpty()) real = CanonicalPath(file);
    const QString folder = CanonicalPath(musicFolder);
    if (folder.isEmpty() || !IsWithinFolder(real, folder)) {
      if (reason != nullptr) *reason = QStringLiteral("outside the music folder");
      return TTagOutcome::Outside;
    }
  }
  TAPEv2Tag* tag = player.APETAG();
  if (!tag) return TTagOutcome::OpenFailed;

  const QString source = opened.accessPath();
  const int read = tag->LoadFromFile(source);
  if (read != APE_OK || !tag->Loaded()) {
    // Opening first keeps files the engine cannot play (and files that are not audio) unwritten.
    if (!player.Open(source)) return TTagOutcome::OpenFailed;
    // The tag object holds nothing worth keeping here: no tag, an empty one or a broken one.
    tag->Clear();
    const TTagOutcome outcome = measureAndWrite(player, *tag, file, opened, TTagOutcome::Tagged, reason);
    player.Close();
    return outcome;
  }
  if (tag->FrameExists(SponitItemName()) < 0) {
    return measureAndWrite(player, *tag, file, opened, TTagOutcome::Appended, reason);
  }
  return TTagOutcome::AlreadyTagged;
}

int Tag_Music_Files(TBAudioEngine& player, const QStringList& paths, const QString& musicFolder,
                    const std::atomic<bool>* stop, const TTagProgressFn& progress) {
  int handled = 0;
  for (const QString& path : paths) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    if (progress) progress(handled, static_cast<int>(paths.size()), path);
    Tag_Music_File(player, path, musicFolder);
    ++handled;
    QThread::yieldCurrentThread();
  }
  return handled;
}

int Start_SacnFile_Add_APETag(TBAudioEngine& APlayer, const QString& APath, QStringList& musicList,
                              const std::atomic<bool>* stop) {
  musicList.clear();
  FindMusicFiles(APath, musicList);
  if (musicList.isEmpty()) return 0;
  return Tag_Music_Files(APlayer, musicList, APath, stop);
}

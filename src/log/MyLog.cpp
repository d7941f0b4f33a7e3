#include "log/MyLog.h"


#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/DateTimeText.h"
#include "common/GbkText.h"
#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/ProgramHome.h"

namespace {

std::atomic<TMyLog*> appLog{nullptr};

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

}  // namespace

QString LogTypeMarker(TLogType type) {
  switch (type) {
    case Log_Info: return QStringLiteral(" [信息] - ");
    case Log_Note: return QStringLiteral(" [注意] - ");
    case Log_Warn: return QStringLiteral(" [警告] - ");
    case Log_Error: return QStringLiteral(" [错误] - ");
  }
  return QStringLiteral(" [信息] - ");
}

TMyLog::TMyLog(const QString& logFileName, const QString& subDir, const QString& programHome,
               ClockFn clock)
    : FClock(std::move(clock)) {
  std::lock_guard guard(FCriticalSection);
  // Lines added while the log is being made stay in the list until the file is open.
  const int keepAll = 1 << 30;
  FMaxItemCount = keepAll;

  const QString home = programHome.isEmpty() ? ProgramHomePath() : AppendBackslash(programHome);
  FLogDir = subDir.isEmpty() ? home + QStringLiteral("Log/") : home + AppendBackslash(subDir);
  // By the folder's own bytes: a home whose name is not UTF-8 keeps its log.
  if (StatFile(FLogDir).kind != FileStatus::Directory && !MakeFolders(FLogDir)) {
    Add(QStringLiteral("出现错误，原因：") + QStringLiteral("无法创建文件夹 ") + FLogDir, Log_Info);
  }

  const QString day = FormatDateTime(QStringLiteral("yyyymmdd"), now());
  if (logFileName.isEmpty()) {
    FLogFileSave = day + QStringLiteral(".log");
  } else if (logFileName == QLatin1String("ERROR")) {
    FLogFileSave = day + QStringLiteral("Err.log");
  } else {
    FLogFileSave = logFileName;
  }
  FLogFile = FLogDir + FLogFileSave;

  QString error;
  if (!openStream(false, &error)) {
    Add(QStringLiteral("保存日志文件出现错误，错误原因：") + error, Log_Info);
  }
  FMaxItemCount = 1;
  if (FStream >= 0 && !FLines.isEmpty()) SaveLogToFileAndClear();
}

TMyLog::~TMyLog() {
  std::lock_guard guard(FCriticalSection);
  closeStream();
}

QDateTime TMyLog::now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }

QByteArray TMyLog::creationLine() const {
  return ToGbk(QStringLiteral("[") + FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), now()) +
               QStringLiteral("] - ") + QStringLiteral("日志文件建立") + QStringLiteral("\r\n"));
}

bool TMyLog::openStream(bool alwaysWriteCreationLine, QString* error) {
  closeStream();
  const QByteArray path = EncodeFileName(FLogFile);
  // O_EXCL tells a file this call created from one that another process (or an earlier run)
  // made, so only a new file gets the creation line even when several processes start at once.
  bool created = true;
  int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) {
    if (error) *error = errnoText(errno) + QStringLiteral(": ") + FLogFile;
    return false;
  }
  FStream = fd;
  if (created || alwaysWriteCreationLine) return appendBytes(creationLine(), error);
  return true;
}

void TMyLog::closeStream() {
  if (FStream >= 0) ::close(FStream);
  FStream = -1;
}

// One write() per batch: with O_APPEND the kernel places the whole batch at the end in one
// step, so lines of two processes appending to the same file never interleave inside a line.
bool TMyLog::appendBytes(const QByteArray& bytes, QString* error) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(FStream, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errnoText(errno) + QStringLiteral(": ") + FLogFile;
      return false;
    }
    done += n;
  }
  return true;
}

int TMyLog::Add(const QString& logMsg, TLogType logType) {
  std::lock_guard guard(FCriticalSection);
  QString line;
  if (FShowTime) line = QStringLiteral("[") + FormatDateTime(FTimeFormat, now()) + QStringLiteral("]");
  line += LogTypeMarker(logType) + logMsg;
  // The log holds what its file holds: the text as GBK carries it.
  line = FromGbk(ToGbk(line));
  FLines.append(line);
  FObjects.append(nullptr);
  DoNewLogAdd(line, logType);
  if (FLines.size() >= FMaxItemCount) SaveLogToFileAndClear();
  return 0;
}

void TMyLog::SaveLogToFileAndClear() {
  std::unique_lock guard(FCriticalSection);
  if (FLines.isEmpty()) return;
  QByteArray text;
  for (const QString& line : FLines) text += ToGbk(line) + "\r\n";

  QString error;
  bool ok = true;
  if (FStream < 0) ok = openStream(true, &error);
  if (ok) ok = appendBytes(text, &error);
  FLines.clear();
  FObjects.clear();
  if (ok) return;

  // A file that cannot be written gets one error line, never a chain of them: when storing
  // the error line fails too, it is dropped.
  if (FInErrorReport) return;
  FInErrorReport = true;
  Add(QStringLiteral("保存日志文件出现错误，错误原因：") + error, Log_Error);
  FInErrorReport = false;
}

QString TMyLog::LogFile() const {
  std::lock_guard guard(FCriticalSection);
  return FLogFile;
}

void TMyLog::SetLogFile(const QString& fileName) {
  QString error;
  bool failed = false;
  {
    std::lock_guard guard(FCriticalSection);
    if (fileName.compare(FLogFileSave, Qt::CaseInsensitive) == 0) return;
    FLogFileSave = fileName;
    FLogFile = FLogDir + fileName;
    failed = !openStream(false, &error);
    if (failed) closeStream();
  }
  if (failed) Add(QStringLiteral("操作日志文件出现错误，错误原因：") + error, Log_Error);
}

QString TMyLog::LastLog() const {
  std::lock_guard guard(FCriticalSection);
  return FLines.isEmpty() ? QString() : FLines.last();
}

TLogType TMyLog::LogType() const {
  std::lock_guard guard(FCriticalSection);
  return FLogType;
}

void TMyLog::SetLogType(TLogType type) {
  std::lock_guard guard(FCriticalSection);
  FLogType = type;
}

bool TMyLog::ShowTime() const {
  std::lock_guard guard(FCriticalSection);
  return FShowTime;
}

void TMyLog::SetShowTime(bool show) {
  std::lock_guard guard(FCriticalSection);
  FShowTime = show;
}

QString TMyLog::TimeFormat() const {
  std::lock_guard guard(FCriticalSection);
  return FTimeFormat;
}

void TMyLog::SetTimeFormat(const QString& format) {
  std::lock_guard guard(FCriticalSection);
  FTimeFormat = format;
}

int TMyLog::MaxItemSaveToFile() const {
  std::lock_guard guard(FCriticalSection);
  return FMaxItemCount;
}

void TMyLog::SetMaxItemSaveToFile(int count) {
  std::lock_guard guard(FCriticalSection);
  FMaxItemCount = count;
}

void TMyLog::SetOnNewLogAdd(TNewLogAddEvent handler) {
  std::lock_guard guard(FCriticalSection);
  FOnNewLogAdd = std::move(handler);
}

int TMyLog::AddObject(const QString& line, void* object) {
  std::lock_guard guard(FCriticalSection);
  FLines.append(line);
  FObjects.append(object);
  return static_cast<int>(FLines.size() - 1);
}

void TMyLog::Clear() {
  std::lock_guard guard(FCriticalSection);
  FLines.clear();
  FObjects.clear();
}

void TMyLog::Delete(int index) {
  std::lock_guard guard(FCriticalSection);
  if (index < 0 || index >= FLines.size()) return;
  FLines.removeAt(index);
  FObjects.removeAt(index);
}

void TMyLog::Remove(const QString& item) {
  std::lock_guard guard(FCriticalSection);
  Delete(static_cast<int>(FLines.indexOf(item)));
}

void* TMyLog::ObjectByItem(const QString& item) const {
  std::lock_guard guard(FCriticalSection);
  const qsizetype index = FLines.indexOf(item);
  return index < 0 ? nullptr : FObjects.at(index);
}

bool TMyLog::Empty() const {
  std::lock_guard guard(FCriticalSection);
  return FLines.isEmpty();
}

int TMyLog::Count() const {
  std::lock_guard guard(FCriticalSection);
  return static_cast<int>(FLines.size());
}

QString TMyLog::Line(int index) const {
  std::lock_guard guard(FCriticalSection);
  return index >= 0 && index < FLines.size() ? FLines.at(index) : QString();
}

void TMyLog::DoNewLogAdd(const QString& line, TLogType logType) {
  std::lock_guard guard(FCriticalSection);
  if (FOnNewLogAdd) FOnNewLogAdd(line, logType);
}

void TMyLog::Lock() const { FCriticalSection.lock(); }
void TMyLog::Unlock() const { FCriticalSection.unlock(); }

void AppLogAdd(const QString& logMsg, TLogType logType) {
  if (TMyLog* log = appLog.load()) log->Add(logMsg, logType);
}

void SetAppLog(TMyLog* log) { appLog.store(log); }
TMyLog* AppLog() { return appLog.load(); }

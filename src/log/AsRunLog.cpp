#include "log/AsRunLog.h"

#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/RecordField.h"
#include "common/ProgramHome.h"
#include "log/MyLog.h"

namespace {

// How long a line that could not be written waits before the next try, unless a flush or the
// end asks sooner.
constexpr auto kRetryInterval = std::chrono::seconds(5);
// Lines held while the disk refuses them; a day of documents every few seconds fits many times.
constexpr std::size_t kMaxQueuedLines = 50000;

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

QString timeText(const QDateTime& time) { return time.isValid() ? time.toString(kTimeFormat) : QString(); }

QString levelText(double dbfs) {
  if (std::isnan(dbfs)) return QString();
  if (std::isinf(dbfs)) return dbfs < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  QString text = QString::number(dbfs, 'f', 1);
  if (text == QLatin1String("-0.0")) text = QStringLiteral("0.0");
  return text;
}

QString errnoReason(int errorNumber, const QString& path) { return FileErrorText(errorNumber) + QStringLiteral(": ") + path; }

// Writes all of `bytes`. One write() places a whole line with O_APPEND; a second is needed only
// when the disk took part of it (a full disk), and then the line is damaged anyway.
bool writeAll(int fd, const QByteArray& bytes, qsizetype* written, int* errorNumber) {
  *written = 0;
  while (*written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + *written, static_cast<size_t>(bytes.size() - *written));
    if (n < 0) {
      if (errno == EINTR) continue;
      *errorNumber = errno;
      return false;
    }
    if (n == 0) {
      *errorNumber = ENOSPC;
      return false;
    }
    *written += n;
  }
  return true;
}

}  // namespace

namespace {

QString logFolder(const QString& programHome) {
  return (programHome.isEmpty() ? ProgramHomePath() : AppendBackslash(programHome)) + QStringLiteral("Log/");
}

QString dayFileName(const QDate& day) {
  return QStringLiteral("asrun-") + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".tsv");
}

}  // namespace

QString AsRunFilePath(const QDate& day, const QString& programHome) { return logFolder(programHome) + dayFileName(day); }

QString AsRunOutcomeText(TAsRunOutcome outcome) {
  switch (outcome) {
    case TAsRunOutcome::Played: return QStringLiteral("played");
    case TAsRunOutcome::Stopped: return QStringLiteral("stopped");
    case TAsRunOutcome::MissingFile: return QStringLiteral("missing file");
    case TAsRunOutcome::OpenFailed: return QStringLiteral("open failed");
    case TAsRunOutcome::PlayFailed: return QStringLiteral("play failed");
  }
  return QStringLiteral("played");
}

QString AsRunHeaderLine() {
  return QStringLiteral(
      "due\tstart\tend\ttitle\tsguid\toutcome\tspeech_peak_dbfs\tspeech_mean_dbfs\tmusic_peak_dbfs\tmusic_mean_dbfs");
}

QString AsRunLine(const TAsRunEntry& entry) {
  const QStringList fields{timeText(entry.DueTime),           timeText(entry.StartTime),
                           timeText(entry.EndTime),           EscapeRecordField(entry.Title),
                           EscapeRecordField(entry.Guid),           AsRunOutcomeText(entry.Outcome),
                           levelText(entry.SpeechPeakDbfs),   levelText(entry.SpeechMeanDbfs),
                           levelText(entry.MusicPeakDbfs),    levelText(entry.MusicMeanDbfs)};
  return fields.join(QLatin1Char('\t'));
}

// What the owner and the writing thread share. The thread holds it too, so it never outlives
// what it works on.
struct TAsRunLog::Shared {
  struct Line {
    QDate day;
    QByteArray bytes;  // UTF-8 with its newline
  };

  QString logDir;  // ends in "/"

  std::mutex mutex;
  std::condition_variable wake;     // the writer: lines queued, a flush or the end asked for
  std::condition_variable settled;  // Flush: a pass of the writer ended
  std::deque<Line> queue;           // the front leaves only once it is in the file
  bool stopping = false;
  int flushWaiters = 0;
  std::uint64_t passesStarted = 0;
  std::uint64_t lastFailedPass = 0;
  std::size_t droppedLines = 0;  // left out while the queue was full, not yet reported
  // The failure last reported (empty: none), so that one failure is reported once.
  QString reportedFailure;
  // A file that holds the first part of a line a full disk cut short: the next line written
  // there starts on a line of its own.
  QString cutFile;
  std::thread thread;

  QString filePath(const QDate& day) const { return logDir + dayFileName(day); }

  // Opens the day's file for appending; only a regular file is taken. A new day's file comes into
  // being with its header already in it: it is written under a name of its own beside the file and
  // linked into place, so another writer never finds the file without its header first, and two
  // writers never both write one.
  int openDay(const QDate& day, QString* reason) {
    const QString path = filePath(day);
    QString folderError;
    if (StatFile(logDir).kind != FileStatus::Directory && !MakeFolders(logDir, &folderError)) {
      *reason = folderError + QStringLiteral(": ") + logDir;
      return -1;
    }
    const QByteArray name = EncodeFileName(path);
    // O_NONBLOCK: a FIFO under the name must not hold the writer until a reader comes.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(name.constData(), flags);
    if (fd < 0 && errno == ENOENT) fd = createDay(path, flags, reason);
    if (fd == -2) return -1;  // createDay said why
    if (fd < 0) {
      // ENXIO: a FIFO without a reader (or a device) under the name.
      *reason = errno == ENXIO ? QStringLiteral("not a regular file: ") + path : errnoReason(errno, path);
      return -1;
    }
    if (!StatDescriptor(fd).isRegular()) {
      ::close(fd);
      *reason = QStringLiteral("not a regular file: ") + path;
      return -1;
    }
    return fd;
  }

  // Makes the day's file with its header; the descriptor of the day's file (made here or by
  // another writer meanwhile), -1 with errno set, or -2 with `reason` set.
  int createDay(const QString& path, int flags, QString* reason) {
    const QByteArray name = EncodeFileName(path);
    const QByteArray header = AsRunHeaderLine().toUtf8() + '\n';
    const QByteArray staging = EncodeFileName(logDir + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) +
                                              QStringLiteral(".tmp"));
    int fd = ::open(staging.constData(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return createDayInPlace(path, flags, reason);
    qsizetype written = 0;
    int errorNumber = 0;
    if (!writeAll(fd, header, &written, &errorNumber)) {
      ::close(fd);
      ::unlink(staging.constData());
      *reason = errnoReason(errorNumber, path);
      return -2;
    }
    const int linked = ::link(staging.constData(), name.constData());
    const int linkError = errno;
    ::unlink(staging.constData());
    if (linked == 0) return fd;
    ::close(fd);
    if (linkError == EEXIST) return ::open(name.constData(), flags);
    // A file system without links: the file is made in place, the header written right after.
    return createDayInPlace(path, flags, reason);
  }

  // The day's file made under its own name, header first; only the writer that creates it (O_EXCL
  // tells) writes one.
  int createDayInPlace(const QString& path, int flags, QString* reason) {
    const QByteArray name = EncodeFileName(path);
    int fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno == EEXIST ? ::open(name.constData(), flags) : -1;
    const QByteArray header = AsRunHeaderLine().toUtf8() + '\n';
    qsizetype written = 0;
    int errorNumber = 0;
    if (!writeAll(fd, header, &written, &errorNumber)) {
      if (written > 0) cutFile = path;
      ::close(fd);
      *reason = errnoReason(errorNumber, path);
      return -2;
    }
    return fd;
  }

  // Writes queued lines until the queue is empty or a line fails. Writer thread, lock held on
  // entry and exit, released around the disk.
  bool writePass(std::unique_lock<std::mutex>& lock, QString* reason) {
    int fd = -1;
    QDate fdDay;
    QString fdPath;
    bool ok = true;
    while (!queue.empty()) {
      const Line line = queue.front();
      lock.unlock();
      if (fd < 0 || fdDay != line.day) {
        if (fd >= 0) ::close(fd);
        fdDay = line.day;
        fdPath = filePath(line.day);
        fd = openDay(line.day, reason);
      }
      if (fd < 0) {
        ok = false;
      } else {
        QByteArray bytes = line.bytes;
        if (cutFile == fdPath) bytes.prepend('\n');
        qsizetype written = 0;
        int errorNumber = 0;
        ok = writeAll(fd, bytes, &written, &errorNumber);
        if (ok) {
          if (cutFile == fdPath) cutFile.clear();
        } else {
          if (written > 0) cutFile = fdPath;
          *reason = errnoReason(errorNumber, fdPath);
        }
      }
      lock.lock();
      if (!ok) break;
      queue.pop_front();
    }
    if (fd >= 0) ::close(fd);
    return ok;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (queue.empty()) {
        if (stopping) break;
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        continue;
      }
      const std::uint64_t pass = ++passesStarted;
      QString reason;
      const bool ok = writePass(lock, &reason);
      const std::size_t dropped = droppedLines;
      droppedLines = 0;
      QString report;
      if (!ok && reason != reportedFailure) {
        report = QStringLiteral("写入播出记录失败，原因：") + reason;
        reportedFailure = reason;
      } else if (ok && !reportedFailure.isEmpty()) {
        report = QStringLiteral("播出记录恢复写入");
        reportedFailure.clear();
      }
      const bool last = stopping;
      const std::size_t lost = !ok && last ? queue.size() : 0;
      // The application log takes its own lock and may write its own file: not under ours. A
      // flush that fails returns only after the failure has been reported.
      lock.unlock();
      if (!report.isEmpty()) AppLogAdd(report, ok ? Log_Info : Log_Error);
      if (dropped > 0) {
        AppLogAdd(QStringLiteral("播出记录积压过多，丢弃了 %1 条未能写入的记录").arg(dropped), Log_Error);
      }
      if (lost > 0) AppLogAdd(QStringLiteral("%1 条播出记录未能写入").arg(lost), Log_Error);
      lock.lock();
      if (!ok) lastFailedPass = pass;
      settled.notify_all();
      if (ok) continue;
      if (last) break;
      wake.wait_for(lock, kRetryInterval, [&] { return stopping || flushWaiters > 0; });
    }
  }
};

TAsRunLog::TAsRunLog(const QString& programHome) : FShared(std::make_shared<Shared>()) {
  FShared->logDir = logFolder(programHome);
  FShared->thread = std::thread([shared = FShared] { shared->run(); });
}

TAsRunLog::~TAsRunLog() {
  {
    std::lock_guard lock(FShared->mutex);
    FShared->stopping = true;
  }
  FShared->wake.notify_all();
  FShared->thread.join();
}

void TAsRunLog::Append(const TAsRunEntry& entry) {
  // The day of the start; a line without one goes to today's file rather than nowhere.
  const QDate day = entry.StartTime.isValid() ? entry.StartTime.date() : QDate::currentDate();
  Shared::Line line{day, AsRunLine(entry).toUtf8() + '\n'};
  {
    std::lock_guard lock(FShared->mutex);
    if (FShared->queue.size() >= kMaxQueuedLines) {
      // Only when the disk has refused lines for a long time: the oldest go, counted and reported.
      // Not the front: the writer may be writing it this moment, and takes it off once written.
      FShared->queue.erase(FShared->queue.begin() + 1);
      ++FShared->droppedLines;
    }
    FShared->queue.push_back(std::move(line));
  }
  FShared->wake.notify_one();
}

bool TAsRunLog::Flush() {
  Shared& s = *FShared;
  std::unique_lock lock(s.mutex);
  if (s.queue.empty()) return true;
  // A pass already running may have begun before the last lines came; the answer is the next
  // pass's (or an empty queue).
  const std::uint64_t wanted = s.passesStarted + 1;
  ++s.flushWaiters;
  s.wake.notify_all();
  s.settled.wait(lock, [&] { return s.queue.empty() || s.lastFailedPass >= wanted; });
  --s.flushWaiters;
  return s.queue.empty();
}

QString TAsRunLog::FilePath(const QDate& day) const { return FShared->filePath(day); }

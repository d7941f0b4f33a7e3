#pragma once
// The application log: one line per event, time-stamped, kept in memory and appended to a daily
// GBK file in the program home's "Log/" folder.
//
// Every operation may be called from any thread; one re-entrant lock serialises them.
// OnNewLogAdd is raised on the calling thread while the lock is held.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

enum TLogType { Log_Info = 0, Log_Note = 1, Log_Warn = 2, Log_Error = 3 };

// The marker that stands between the time stamp and the message, with its spaces.
QString LogTypeMarker(TLogType type);

using TNewLogAddEvent = std::function<void(const QString& newLog, TLogType logType)>;

class TMyLog {
 public:
  using ClockFn = std::function<QDateTime()>;

  // Opens (or creates, with its creation line) the log file. `logFileName` empty: the creation
  // date as "yyyymmdd.log"; exactly "ERROR": "yyyymmddErr.log". `subDir` empty: "Log/".
  // `programHome` empty: the program home. `clock` empty: the wall clock.
  TMyLog(const QString& logFileName = {}, const QString& subDir = {},
         const QString& programHome = {}, ClockFn clock = {});
  // Closes the file; lines still held in memory are not written.
  ~TMyLog();
  TMyLog(const TMyLog&) = delete;
  TMyLog& operator=(const TMyLog&) = delete;

  // Builds and holds a line, raises OnNewLogAdd, writes once MaxItemSaveToFile lines are held.
  int Add(const QString& logMsg, TLogType logType);
  // Writes every held line to the file and empties the list.
  void SaveLogToFileAndClear();

  QString LogFile() const;
  void SetLogFile(const QString& fileName);
  QString LastLog() const;
  TLogType LogType() const;
  void SetLogType(TLogType type);
  bool ShowTime() const;
  void SetShowTime(bool show);
  QString TimeFormat() const;
  void SetTimeFormat(const QString& format);
  int MaxItemSaveToFile() const;
  void SetMaxItemSaveToFile(int count);
  void SetOnNewLogAdd(TNewLogAddEvent handler);

  // Locked forms of the list operations.
  int AddObject(const QString& line, void* object);
  void Clear();
  void Delete(int index);
  void Remove(const QString& item);
  void* ObjectByItem(const QString& item) const;
  bool Empty() const;
  int Count() const;
  QString Line(int index) const;

  void DoNewLogAdd(const QString& line, TLogType logType);
  void Lock() const;
  void Unlock() const;

 private:
  bool openStream(bool alwaysWriteCreationLine, QString* error);
  void closeStream();
  QByteArray creationLine() const;
  bool appendBytes(const QByteArray& bytes, QString* error);
  QDateTime now() const;

  mutable std::recursive_mutex FCriticalSection;
  QStringList FLines;
  QList<void*> FObjects;
  TLogType FLogType = Log_Info;
  QString FLogFile;
  QString FLogFileSave;
  QString FLogDir;
  bool FShowTime = true;
  QString FTimeFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss");
  int FMaxItemCount = 1;
  int FStream = -1;
  bool FInErrorReport = false;
  TNewLogAddEvent FOnNewLogAdd;
  ClockFn FClock;
};

// The one way every part of the program reports: Add on the application log when one is set,
// otherwise nothing.
void AppLogAdd(const QString& logMsg, TLogType logType = Log_Info);

// Sets (or, with nullptr, clears) the application log that AppLogAdd writes to. The owner keeps
// the log alive while it is set.
void SetAppLog(TMyLog* log);
TMyLog* AppLog();

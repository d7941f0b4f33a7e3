#pragma once
// The as-run record: proof of what went to air. One line per document the broadcast played or
// tried to play, appended to a daily tab-separated UTF-8 file "asrun-yyyymmdd.tsv" in the
// program home's "Log/" folder (the day of the line's start time), a header line first.
//
// Lines are written on a thread of the record's own, so the UI thread never waits for the disk.
// Each line reaches the file in one write() on an O_APPEND descriptor, so lines of two writers,
// in one process or two, never mix. A write that fails is reported once through the application
// log (AppLogAdd) with its reason; the line stays queued and is tried again.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <limits>
#include <memory>

enum class TAsRunOutcome { Played, Stopped, MissingFile, OpenFailed, PlayFailed };

// "played", "stopped", "missing file", "open failed", "play failed". Any thread.
QString AsRunOutcomeText(TAsRunOutcome outcome);

struct TAsRunEntry {
  QDateTime DueTime;    // the second the policy made the document due; invalid = a manual start
  QDateTime StartTime;  // when it started (for a failure: when it was tried)
  QDateTime EndTime;    // when it ended (for a failure: = StartTime)
  QString Title, Guid;
  TAsRunOutcome Outcome = TAsRunOutcome::Played;
  // Levels in dBFS as the mixer measured them; NaN = not measured, -infinity = silence.
  double SpeechPeakDbfs = std::numeric_limits<double>::quiet_NaN();
  double SpeechMeanDbfs = std::numeric_limits<double>::quiet_NaN();
  double MusicPeakDbfs = std::numeric_limits<double>::quiet_NaN();
  double MusicMeanDbfs = std::numeric_limits<double>::quiet_NaN();
};

// The file's first line, without its newline. Any thread.
QString AsRunHeaderLine();
// An entry as its line in the file, without the newline: times as "yyyy-MM-dd HH:mm:ss.zzz" (an
// invalid due time empty), levels with one decimal ("-inf" for silence, empty when not
// measured), title and sGUID escaped as the command-line tool escapes a field. Any thread.
QString AsRunLine(const TAsRunEntry& entry);

// The file of a day: <home>/Log/asrun-yyyymmdd.tsv; `programHome` empty: the program home.
// Any thread.
QString AsRunFilePath(const QDate& day, const QString& programHome = {});

class TAsRunLog {
 public:
  // `programHome` empty: the program home. The files go into its "Log/" folder. UI thread.
  explicit TAsRunLog(const QString& programHome = {});
  // Writes what is queued (one more try for lines that failed), then ends the writing thread.
  // UI thread.
  ~TAsRunLog();
  TAsRunLog(const TAsRunLog&) = delete;
  TAsRunLog& operator=(const TAsRunLog&) = delete;

  // Queues a line for the file of its start day; never waits for the disk. Any thread (the
  // broadcast calls it on the UI thread).
  void Append(const TAsRunEntry& entry);
  // Waits until everything queued so far is written; returns false when a line could not be
  // written (it stays queued, and the failure was reported). Any thread.
  bool Flush();
  // <home>/Log/asrun-yyyymmdd.tsv. Any thread.
  QString FilePath(const QDate& day) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> FShared;
};

#pragma once
// The broadcast on a virtual clock: real engines on a clocked output (optionally keeping what it
// renders), real generated documents and music files in a private home, and a log whose lines
// are kept with their virtual time.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioSystem.h"
#include "common/Clock.h"
#include "documents/DocumentList.h"
#include "log/MyLog.h"
#include "music/MusicList.h"
#include "scheduler/Broadcast.h"

namespace bvx::test {

// The wall-clock moment every rig starts at (a whole second).
QDateTime rigStart();

class BroadcastRig {
 public:
  struct Line {
    std::int64_t ms;  // virtual milliseconds since the start
    QString text;     // the message, without time stamp and level marker
  };

  // `captureOutput`: keep every rendered frame (stereo float at `outputRate`).
  // `loseFirstOutputAfterFrames` >= 0: the first sound output goes away after that many frames
  // (the outputs made after it stay).
  // `wallStart`: the wall-clock moment the virtual clock starts at.
  explicit BroadcastRig(bool captureOutput = false, std::int64_t loseFirstOutputAfterFrames = -1,
                        const QDateTime& wallStart = rigStart());
  ~BroadcastRig();
  BroadcastRig(const BroadcastRig&) = delete;
  BroadcastRig& operator=(const BroadcastRig&) = delete;

  // A document with a WAV of `seconds` of speech-like sound (22050 Hz mono) and a text file;
  // `withWav` false leaves the WAV out. Appends its row.
  TPeddleItem addDocument(const QString& title, double seconds, bool withWav = true);
  // A row without a record.
  void addDamagedRow();
  // A music file of `seconds` of a steady tone in the music folder (44100 Hz stereo); with
  // `tagStart`/`tagEnd` (texts) it carries the start/end point items.
  QString addTrack(const QString& name, double seconds, const QString& tagStart = QString(),
                   const QString& tagEnd = QString());
  // Fills the music list from the tracks added, in the order added.
  void fillMusicList();

  // Moves virtual time on.
  void run(double seconds);
  std::int64_t nowMs() const { return clock.steadyMs(); }

  // Lines whose message starts with `prefix`.
  std::vector<Line> linesStartingWith(const QString& prefix) const;
  int countLines(const QString& prefix) const { return static_cast<int>(linesStartingWith(prefix).size()); }
  QStringList messages() const;

  VirtualClock clock;
  std::shared_ptr<std::vector<float>> captured;
  int outputRate = 44100;
  bvx::audio::AudioSystem audio;
  TDocList docs;
  TMusicList music;
  std::unique_ptr<TMyLog> log;
  std::vector<Line> lines;
  std::unique_ptr<TBroadcast> broadcast;
  std::vector<TAsRunEntry> aired;
  QStringList trackPaths;
  QString root;

 private:
  bvx::audio::OutputChoice choiceFor(bool captureOutput, std::int64_t loseFirstOutputAfterFrames);
  int FOutputsMade = 0;
};

}  // namespace bvx::test

/*
 * Builds a broadcast whose audio, log and timers all run on one virtual clock, so tests advance
 * time with run() instead of waiting. Each sound output the audio system asks for is a
 * ClockedOutput paced by that clock over a sink that records the rendered frames, fails after a
 * frame count, or is absent. The constructor sets the log and global app log before the broadcast
 * is made, and the destructor tears the broadcast down before clearing that app log. The helpers
 * write generated sound and text files into the broadcast's own folders and append their rows.
 */
#include "BroadcastRig.h"

#include <QFile>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"
#include "app/Folders.h"
#include "audio/output/ClockedOutput.h"
#include "common/Guid.h"
#include "documents/DocumentText.h"
#include "music/MusicLibrary.h"

namespace bvx::test {

namespace {

// Appends every rendered block to the buffer it shares with the rig's `captured`, so the samples
// outlive the output that produced them.
class CaptureSink final : public ::bvx::audio::BlockSink {
 public:
  explicit CaptureSink(std::shared_ptr<std::vector<float>> samples) : FSamples(std::move(samples)) {}
  bool openSink(const ::bvx::audio::OutputFormat&, QString*) override { return true; }
  void consume(const float* interleaved, int frames) noexcept override {
    // Interleaved stereo means two floats per frame: a block of 512 frames appends 1024 floats,
    // left channel at the even indices.
    FSamples->insert(FSamples->end(), interleaved, interleaved + static_cast<std::ptrdiff_t>(frames) * 2);
  }

 private:
  std::shared_ptr<std::vector<float>> FSamples;
};

// A sound output that goes away after a number of frames, as a sound server that stops would.
class VanishingSink final : public ::bvx::audio::BlockSink {
 public:
  // Keeps nothing and reports failure once the consumed frames reach the count: with 2 * 44100 it
  // fails after two seconds of output at 44100 Hz.
  explicit VanishingSink(std::int64_t frames) : FFramesLeft(frames) {}
  bool openSink(const ::bvx::audio::OutputFormat&, QString*) override { return true; }
  void consume(const float*, int frames) noexcept override { FFramesLeft -= frames; }
  bool failed() const override { return FFramesLeft <= 0; }

 private:
  std::int64_t FFramesLeft;
};

}  // namespace

// A fixed wall-clock moment with zero milliseconds, so whole virtual seconds fall on whole
// wall-clock seconds unless a test passes another start.
QDateTime rigStart() { return QDateTime(QDate(2024, 3, 4), QTime(8, 59, 50)); }

// Runs from the constructor's initializer list; it reads `captured`, which is declared before
// `audio` and so already holds its buffer.
bvx::audio::OutputChoice BroadcastRig::choiceFor(bool captureOutput, std::int64_t loseFirstOutputAfterFrames) {
  bvx::audio::OutputChoice choice;
  choice.kind = bvx::audio::OutputKind::Custom;
  // Without capture the lambda holds a null pointer, so outputs after a vanishing one get no sink
  // at all.
  std::shared_ptr<std::vector<float>> samples = captureOutput ? captured : nullptr;
  choice.makeOutput = [this, samples, loseFirstOutputAfterFrames]() -> std::unique_ptr<bvx::audio::AudioOutput> {
    std::unique_ptr<bvx::audio::BlockSink> sink;
    // The counter goes up on every call, even when no output is to vanish, so only the very first
    // output made can be a VanishingSink; the second and later ones capture or have no sink.
    if (FOutputsMade++ == 0 && loseFirstOutputAfterFrames >= 0) {
      sink = std::make_unique<VanishingSink>(loseFirstOutputAfterFrames);
    } else if (samples) {
      sink = std::make_unique<CaptureSink>(samples);
    }
    return std::make_unique<bvx::audio::ClockedOutput>(std::move(sink), &clock);
  };
  return choice;
}

BroadcastRig::BroadcastRig(bool captureOutput, std::int64_t loseFirstOutputAfterFrames, const QDateTime& wallStart)
    : clock(wallStart),
      captured(std::make_shared<std::vector<float>>()),
      audio(clock, choiceFor(captureOutput, loseFirstOutputAfterFrames)) {
  root = makeTempDir(QStringLiteral("broadcast"));
  // Log time stamps come from the virtual wall clock, so they match the as-run times the tests
  // compare.
  log = std::make_unique<TMyLog>(QString(), QString(), root + QStringLiteral("/home"),
                                 [this] { return clock.wallNow(); });
  log->SetOnNewLogAdd([this](const QString& line, TLogType type) {
    const QString marker = LogTypeMarker(type);
    const qsizetype at = line.indexOf(marker);
    // Keeps only the text after the level marker, paired with virtual steady milliseconds; a line
    // without the marker is kept whole, which is what linesStartingWith matches prefixes against.
    lines.push_back({clock.steadyMs(), at >= 0 ? line.mid(at + marker.size()) : line});
  });
  SetAppLog(log.get());
  broadcast = std::make_unique<TBroadcast>(audio, docs, music);
  Init_Folders(broadcast->PublicVar, root + QStringLiteral("/home"), root + QStringLiteral("/docs"));
  broadcast->Create_Players();
  // A fixed seed makes random play order the same on every run.
  broadcast->SetRandomSeed(20240304);
  // A test that assigns its own OnDocAired replaces this handler, and `aired` then stays empty.
  broadcast->OnDocAired = [this](const TAsRunEntry& record) { aired.push_back(record); };
}

BroadcastRig::~BroadcastRig() {
  // Destroying the broadcast first means anything it logs while going away still reaches a set app
  // log.
  broadcast.reset();
  SetAppLog(nullptr);
}

TPeddleItem BroadcastRig::addDocument(const QString& title, double seconds, bool withWav) {
  TPeddleItem item;
  // A fresh GUID per document gives it its own WAV and text paths, even when titles repeat.
  item.SetsGUID(NewGuidString());
  item.SetDocTitle(title);
  item.SetTTSLib(QStringLiteral("国语女声"));
  const TPublicVar& folders = broadcast->PublicVar;
  if (withWav) {
    audio::Signal signal(22050, 1);
    // Speech-like bursts at 220 Hz peaking at 0.5 of full scale, mono at 22050 Hz; a failed write
    // is reported without stopping the test.
    signal.speech(seconds, 0.5, 220.0);
    QString error;
    const bool written =
        audio::writeAudioFile(DocumentFilePath(folders.AppWavPath, item, QStringLiteral(".wav")), audio::AudioType::Wav,
                              signal, &error);
    EXPECT_TRUE(written) << error.toStdString();
  }
  writeFileBytes(DocumentFilePath(folders.AppDocPath, item, QStringLiteral(".txt")),
                 Doc_Text_Bytes(title + QStringLiteral("的文稿\r\n"), TDocTextEncoding::Gbk));
  Add_Peddle_List(docs, item);
  return item;
}

void BroadcastRig::addDamagedRow() {
  TDocListRow row;
  row.Caption = QStringLiteral("损坏");
  docs.AppendRow(std::move(row));
}

QString BroadcastRig::addTrack(const QString& name, double seconds, const QString& tagStart, const QString& tagEnd) {
  // The name is appended straight to the music folder path, so it must be a bare file name.
  const QString path = broadcast->PublicVar.AppMp3Path + name;
  audio::Signal signal(44100, 2);
  signal.tone(seconds, 0.5, 330.0);
  QString error;
  EXPECT_TRUE(audio::writeAudioFile(path, audio::AudioType::Wav, signal, &error)) << error.toStdString();
  // A default (null) QString leaves the track untagged; an empty but non-null text still writes
  // all three tag items.
  if (!tagStart.isNull()) {
    TAPEv2Tag tag;
    tag.AddTextFrame(QStringLiteral("SPONIT"), tagStart);
    tag.AddTextFrame(QStringLiteral("EPONIT"), tagEnd);
    tag.AddTextFrame(QStringLiteral("LENGTH"), QString::number(seconds));
    EXPECT_EQ(tag.SaveToFile(path), APE_OK);
  }
  trackPaths.append(path);
  return path;
}

void BroadcastRig::fillMusicList() {
  broadcast->MusicList = trackPaths;
  // Both the broadcast's own list and the music list model get the same paths, in the order the
  // tracks were added.
  Fill_Music_List(music, trackPaths, broadcast->Player_Info());
}

// Truncates to whole milliseconds: 1.01 s advances 1010 ms, and every timer due in that span
// fires.
void BroadcastRig::run(double seconds) { clock.advanceMs(static_cast<std::int64_t>(seconds * 1000.0)); }

std::vector<BroadcastRig::Line> BroadcastRig::linesStartingWith(const QString& prefix) const {
  std::vector<Line> found;
  for (const Line& line : lines) {
    if (line.text.startsWith(prefix)) found.push_back(line);
  }
  return found;
}

QStringList BroadcastRig::messages() const {
  QStringList all;
  for (const Line& line : lines) all.append(line.text);
  return all;
}

}  // namespace bvx::test

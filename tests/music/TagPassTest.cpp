// The start-up steps of the music library and the tag pass on its own thread: the list shows the
// folder at once, the pass tags every music file of every type, and it stops cleanly when asked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include "AudioFiles.h"
#include "MusicTestSupport.h"
#include "TestSupport.h"
#include "apetag/APEv2Tag.h"
#include "common/MusicFiles.h"
#include "music/MusicLibrary.h"
#include "music/StartEndTags.h"
#include "music/TagPass.h"

using namespace bvx::test;
using bvx::test::audio::AudioType;
using bvx::test::audio::Signal;

namespace {

// What a file's tag says after the pass: "none", "broken" or its item names.
QString tagState(const QString& file) {
  TAPEv2Tag tag;
  switch (tag.LoadFromFile(file)) {
    case APE_OK: break;
    case APE_NO_TAG: return QStringLiteral("none");
    default: return QStringLiteral("broken");
  }
  QStringList names;
  for (const TAPEv2Frame& frame : tag.Frames()) names << QString::fromLatin1(frame.Name);
  return names.join(QLatin1Char(','));
}

// The Finished reports of a pass.
struct FinishedReports {
  explicit FinishedReports(TMusicTagPass& pass) {
    QObject::connect(&pass, &TMusicTagPass::Finished,
                     [this](int handled, bool stopped) { reports.append({handled, stopped}); });
  }
  QList<std::pair<int, bool>> reports;
};

}  // namespace

TEST(TagPass, StartUpListsTheFolderAndTagsEveryType) {
  const QString folder = makeTempDir(QStringLiteral("Music")) + QLatin1Char('/');
  QList<std::pair<AudioType, Signal>> wanted;
  const QList<AudioType> types{AudioType::Flac, AudioType::Ape, AudioType::Mp3Lame, AudioType::Wav,
                               AudioType::Ogg,  AudioType::S48, AudioType::Wma};
  for (AudioType type : types) wanted.append({type, Signal().silence(0.5).tone(2.0).silence(0.5)});
  QString error;
  const QStringList sources = bvx::test::audio::audioFiles(wanted, &error);
  ASSERT_FALSE(sources.contains(QString())) << error.toStdString();
  QStringList audioFiles;
  for (int i = 0; i < types.size(); ++i) {
    const QString sub = (i % 2) ? QStringLiteral("sub/deeper") : QStringLiteral("");
    audioFiles << copyTo(sources[i], folder + sub,
                         QStringLiteral("track %1.").arg(i) + bvx::test::audio::typeExtension(types[i]));
  }
  // A file that is no music under a music name, and one tagged before.
  ASSERT_TRUE(writeFileBytes(folder + QStringLiteral("notes.mp3"), "not music"));
  const QString tagged = copyTo(sources[3], folder, QStringLiteral("done.wav"));
  {
    TAPEv2Tag tag;
    tag.AddTextFrame(QStringLiteral("SPONIT"), QStringLiteral("0.5"));
    ASSERT_EQ(tag.SaveToFile(tagged), APE_OK);
  }
  const QByteArray taggedBefore = readFileBytes(tagged);

  TMusicList view;
  QStringList musicList, randomList;
  auto player = makeProbingEngine();
  TMusicLibraryState state{view, musicList, randomList, player.get(), folder, true};
  TMusicTagPass pass(nullAudio());
  FinishedReports finished(pass);
  // The progress the window shows: before each file, the count so far and the file in hand.
  QList<std::pair<int, QString>> progress;
  QObject::connect(&pass, &TMusicTagPass::Progress, [&](int done, int total, const QString& file) {
    EXPECT_EQ(total, musicList.size());
    progress.append({done, file});
  });
  LogCapture log;

  Start_Music_Library(state, pass);
  // The list is there at once, in scan order, whatever the pass is doing.
  QStringList expected;
  FindMusicFiles(folder, expected);
  EXPECT_EQ(musicList, expected);
  ASSERT_EQ(view.Count(), expected.size());
  for (int i = 0; i < view.Count(); ++i) EXPECT_EQ(view.Row(i).Data->FileName, expected[i]);
  ASSERT_EQ(log.Messages().size(), 1);
  EXPECT_TRUE(log.Messages()[0].startsWith(QStringLiteral("扫描文件用时：")));
  EXPECT_TRUE(log.Messages()[0].endsWith(QStringLiteral("毫秒")));

  ASSERT_TRUE(pass.Wait(120000));
  QCoreApplication::processEvents();
  ASSERT_EQ(finished.reports.size(), 1);
  EXPECT_EQ(finished.reports[0].first, expected.size());
  EXPECT_FALSE(finished.reports[0].second);
  ASSERT_EQ(progress.size(), expected.size());
  for (int i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].first, i);
    EXPECT_EQ(progress[i].second, expected[i]);
  }
  for (const QString& file : audioFiles) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_EQ(tagState(file), QStringLiteral("SPONIT,EPONIT,LENGTH"));
  }
  EXPECT_EQ(readFileBytes(folder + QStringLiteral("notes.mp3")), QByteArray("not music"));
  EXPECT_EQ(readFileBytes(tagged), taggedBefore);
}

TEST(TagPass, StopsCleanlyBetweenFiles) {
  const QString folder = makeTempDir(QStringLiteral("Music"));
  QString error;
  const QString source = bvx::test::audio::audioFile(AudioType::Flac, Signal().tone(30.0), &error);
  ASSERT_FALSE(source.isEmpty()) << error.toStdString();
  QStringList paths;
  for (int i = 0; i < 120; ++i) paths << copyTo(source, folder, QStringLiteral("%1.flac").arg(i, 3, 10, QLatin1Char('0')));

  auto pass = std::make_unique<TMusicTagPass>(nullAudio());
  FinishedReports finished(*pass);
  ASSERT_TRUE(pass->Start(paths, folder));
  EXPECT_FALSE(pass->Start(paths, folder));  // one pass at a time
  // Stop once the pass is under way: its first file is tagged.
  QElapsedTimer waiting;
  waiting.start();
  while (tagState(paths.first()) == QStringLiteral("none") && waiting.elapsed() < 20000) QThread::msleep(5);
  ASSERT_TRUE(pass->IsRunning());

  QElapsedTimer stopping;
  stopping.start();
  pass->Stop();
  const qint64 stopMs = stopping.elapsed();
  EXPECT_FALSE(pass->IsRunning());
  EXPECT_LT(stopMs, 5000) << "the pass must stop after the file in hand";
  QCoreApplication::processEvents();
  ASSERT_EQ(finished.reports.size(), 1);
  EXPECT_TRUE(finished.reports[0].second);
  const int handled = finished.reports[0].first;
  EXPECT_LT(handled, paths.size());

  // Every file is whole: tagged completely or not at all.
  int done = 0;
  for (const QString& path : paths) {
    const QString state = tagState(path);
    EXPECT_TRUE(state == QStringLiteral("none") || state == QStringLiteral("SPONIT,EPONIT,LENGTH")) << state.toStdString();
    if (state != QStringLiteral("none")) ++done;
  }
  EXPECT_EQ(done, handled);

  // A new pass picks up where the stopped one ended; destroying the owner stops it too.
  ASSERT_TRUE(pass->Start(paths, folder));
  pass.reset();
}

/*
 * Checks the demo home. Each generated demo track must be a well-formed stereo 16-bit 44.1 kHz PCM
 * WAV lasting 20–45 s, with bounded loudness, silent ends and the same bytes on every call.
 * PrepareDemoHome must fill a given root with tracks, a document list and its text and speech
 * files, reuse them on later runs, remake only what was lost, and report what it could not make.
 * PrepareDemoHome repoints BRONDAVOX_HOME and BRONDAVOX_DOCS, so the fixture saves both before
 * each test and restores them after.
 */
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cmath>
#include <cstdint>
#include <functional>

#include "TestSupport.h"
#include "app/DemoHome.h"
#include "common/FileNames.h"
#include "common/MusicFiles.h"
#include "documents/DocumentList.h"

namespace {

// Little-endian read. The top byte is widened to 32 bits before the shift by 24, since an int
// shift would overflow for bytes of 128 and above.
std::uint32_t le32(const QByteArray& b, int at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t le16(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Puts the two homes back as the test main set them, whatever PrepareDemoHome pointed them at.
class DemoHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHome = qgetenv("BRONDAVOX_HOME");
    FDocs = qgetenv("BRONDAVOX_DOCS");
  }
  void TearDown() override {
    qputenv("BRONDAVOX_HOME", FHome);
    qputenv("BRONDAVOX_DOCS", FDocs);
  }
  QByteArray FHome;
  QByteArray FDocs;
};

}  // namespace

TEST_F(DemoHomeTest, TracksAreWholeQuietPleasantWavFiles) {
  ASSERT_GE(DemoTrackCount(), 3);
  QList<QByteArray> seen;
  for (int i = 0; i < DemoTrackCount(); ++i) {
    SCOPED_TRACE(DemoTrackFileName(i).toStdString());
    EXPECT_TRUE(DemoTrackFileName(i).endsWith(QStringLiteral(".wav")));
    const QByteArray wav = MakeDemoTrackWav(i);
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    // The RIFF size at offset 4 counts all but the first 8 bytes, and the data length at 40 must
    // cover everything after the 44-byte header.
    EXPECT_EQ(le32(wav, 4), static_cast<std::uint32_t>(wav.size() - 8));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u);      // PCM
    EXPECT_EQ(le16(wav, 22), 2u);      // stereo
    EXPECT_EQ(le32(wav, 24), 44100u);
    // Byte rate 44100 × 4 = 176400: two channels of two bytes each, which also gives the block
    // align of 4 checked next.
    EXPECT_EQ(le32(wav, 28), 44100u * 4);
    EXPECT_EQ(le16(wav, 32), 4u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
    const std::uint32_t dataBytes = le32(wav, 40);
    EXPECT_EQ(dataBytes, static_cast<std::uint32_t>(wav.size() - 44));
    // For example, 30 s would be 5,292,000 data bytes.
    const double seconds = dataBytes / (44100.0 * 4);
    EXPECT_GT(seconds, 20.0);
    EXPECT_LT(seconds, 45.0);

    // Peak at -6 dBFS, never clipped; sound all through except the fades; it starts and ends
    // in silence, so the tracks chain without clicks.
    int peak = 0;
    double sumSquares = 0;
    // Counts every 16-bit value across both channels, so peak and RMS cover the whole stereo
    // signal.
    const int samples = static_cast<int>(dataBytes / 2);
    for (int s = 0; s < samples; ++s) {
      const int v = static_cast<std::int16_t>(le16(wav, 44 + 2 * s));
      peak = std::max(peak, std::abs(v));
      sumSquares += double(v) * v;
    }
    // Full scale is 32768, so -6 dBFS is about half of it; the window allows for rounding.
    EXPECT_GE(peak, 16000);
    EXPECT_LE(peak, 16400);
    // RMS in dB relative to full scale; an RMS of 10% of full scale gives 20·log10(0.1) = -20 dB,
    // inside the -24 to -9 window.
    const double rmsDb = 20 * std::log10(std::sqrt(sumSquares / samples) / 32768.0);
    EXPECT_GT(rmsDb, -24.0);
    EXPECT_LT(rmsDb, -9.0);
    // The first sample must be within 1 of zero and the last within 64, so chained tracks do not
    // click.
    EXPECT_LE(std::abs(static_cast<std::int16_t>(le16(wav, 44))), 1);
    EXPECT_LE(std::abs(static_cast<std::int16_t>(le16(wav, wav.size() - 2))), 64);

    EXPECT_EQ(MakeDemoTrackWav(i), wav);  // the same bytes every time
    // Each track must differ from every earlier one.
    for (const QByteArray& other : seen) EXPECT_NE(other, wav);
    seen.append(wav);
  }
  // Indexes outside 0..count-1 give empty data.
  EXPECT_TRUE(MakeDemoTrackWav(-1).isEmpty());
  EXPECT_TRUE(MakeDemoTrackWav(DemoTrackCount()).isEmpty());
}

TEST_F(DemoHomeTest, FillsOnceThenReusesAndMakesOnlyWhatIsMissing) {
  const QString realHome = QString::fromLocal8Bit(FHome);
  const QString realDocs = QString::fromLocal8Bit(FDocs);
  // The default root is checked only by its name. The test itself passes a temporary root, so the
  // real data folder is never filled.
  EXPECT_TRUE(DemoHomeRoot().startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
  EXPECT_TRUE(DemoHomeRoot().endsWith(QStringLiteral("/Brondavox-demo/")));

  const QString root = bvx::test::makeTempDir(QStringLiteral("demo")) + QStringLiteral("/Brondavox-demo/");
  QString home;
  QString docs;
  QString error;
  // The home comes back as the root itself, and the documents home as Documents/ under it. Both
  // are exported to the environment, encoded as file names.
  ASSERT_TRUE(PrepareDemoHome(&home, &docs, &error, root)) << error.toStdString();
  EXPECT_EQ(home, root);
  EXPECT_EQ(docs, root + QStringLiteral("Documents/"));
  EXPECT_EQ(qgetenv("BRONDAVOX_HOME"), EncodeFileName(home));
  EXPECT_EQ(qgetenv("BRONDAVOX_DOCS"), EncodeFileName(docs));

  QStringList music;
  FindMusicFiles(home + QStringLiteral("Music/"), music);
  EXPECT_EQ(music.size(), DemoTrackCount());
  const QString listFile = home + QStringLiteral("List/DocList.dat");
  TDocList list;
  ASSERT_TRUE(Read_Peddle_List(list, listFile));
  ASSERT_EQ(list.Count(), DemoDocumentCount());
  QStringList guids;
  // Every demo document must be listed offline, with a speech name containing cmn, and have a .txt
  // and a .wav over 16000 bytes under the documents home.
  for (int i = 0; i < list.Count(); ++i) {
    const TPeddleItem& item = *list.Row(i).Data;
    EXPECT_EQ(item.DocTitle(), DemoDocumentTitle(i));
    EXPECT_FALSE(item.OnLine());
    EXPECT_TRUE(item.Speech().DefaultName().contains(QStringLiteral("cmn"))) << item.Speech().DefaultName().toStdString();
    const QString wav = docs + QStringLiteral("Hawkora/WAV/") + item.sGUID() + QStringLiteral(".wav");
    EXPECT_TRUE(StatFile(docs + QStringLiteral("Hawkora/TXT/") + item.sGUID() + QStringLiteral(".txt")).isRegular());
    EXPECT_GT(bvx::test::readFileBytes(wav).size(), 16000);  // real speech, not a header
    guids.append(item.sGUID());
  }
  // The real homes were never touched.
  for (const QString& real : {realHome, realDocs}) {
    QStringList files;
    FindFilesByMask(real, QStringLiteral("*"), files);
    EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
  }

  // A later start reuses everything: the same files, the same documents.
  const FileStatus track0 = StatFile(music.first());
  ASSERT_TRUE(PrepareDemoHome(&home, &docs, &error, root)) << error.toStdString();
  // The same file status before and after the second run shows the track was not rewritten.
  EXPECT_TRUE(SameFile(StatFile(music.first()), track0));
  ASSERT_TRUE(Read_Peddle_List(list, listFile));
  ASSERT_EQ(list.Count(), DemoDocumentCount());
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Row(i).Data->sGUID(), guids[i]);

  // A lost track and a deleted sample are made again; the rest, and the operator's own
  // document, stay as they are.
  ASSERT_TRUE(RemoveFileInside(home + QStringLiteral("Music/") + DemoTrackFileName(1), home));
  // A retitled copy of row 1 plays the part of a document of the operator's own.
  TPeddleItem own = *list.Row(1).Data;
  own.SetDocTitle(QStringLiteral("我的文稿"));
  // Deleting row 0 twice removes the first two rows, because the second row moves up after the
  // first delete.
  list.DeleteRow(0);
  list.DeleteRow(0);
  Add_Peddle_List(list, own);
  ASSERT_TRUE(Save_Peddle_List(list, listFile));
  ASSERT_TRUE(PrepareDemoHome(&home, &docs, &error, root)) << error.toStdString();
  EXPECT_TRUE(StatFile(home + QStringLiteral("Music/") + DemoTrackFileName(1)).isRegular());
  EXPECT_TRUE(SameFile(StatFile(music.first()), track0));
  ASSERT_TRUE(Read_Peddle_List(list, listFile));
  QStringList titles;
  for (int i = 0; i < list.Count(); ++i) titles.append(list.Row(i).Data->DocTitle());
  // The operator's row stays first and both samples follow it. The first sample was made again, so
  // its GUID is new.
  EXPECT_EQ(titles, QStringList({QStringLiteral("我的文稿"), DemoDocumentTitle(0), DemoDocumentTitle(1)}));
  EXPECT_NE(list.Row(1).Data->sGUID(), guids[0]);
}

TEST_F(DemoHomeTest, WhatCannotBeMadeIsSaid) {
  struct Case {
    const char* name;
    std::function<bool(const QString& root)> block;  // puts something in the demo home's way
    const char* error;
    bool homeSet;  // the run can still go on in the demo home
  };
  // A file named Music stops folder creation before a home is chosen, so home stays empty. A
  // folder under a track's name or under the list file's name fails only later, when home is
  // already set.
  const Case cases[] = {
      {"music folder is a file", [](const QString& root) { return bvx::test::writeFileBytes(root + QStringLiteral("Music"), "x"); },
       "演示目录无法创建", false},
      {"a track's name is a folder",
       [](const QString& root) { return MakeFolders(root + QStringLiteral("Music/") + DemoTrackFileName(0)); },
       "演示音乐无法生成", true},
      {"list file is a folder", [](const QString& root) { return MakeFolders(root + QStringLiteral("List/DocList.dat")); },
       "演示文稿列表无法读取", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case keeps one obstacle from affecting the next.
    const QString root = bvx::test::makeTempDir(QStringLiteral("demo")) + QLatin1Char('/');
    ASSERT_TRUE(c.block(root));
    QString home;
    QString docs;
    QString error;
    EXPECT_FALSE(PrepareDemoHome(&home, &docs, &error, root));
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    EXPECT_EQ(!home.isEmpty(), c.homeSet);
  }
}

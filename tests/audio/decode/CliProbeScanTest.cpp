// brondavox-cli probe and scan: their records, error records and exit status.

#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "TestSupport.h"

using namespace bvx::test::audio;

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

struct CliRun {
  int status;
  QStringList lines;
};

CliRun runCli(const QStringList& args) {
  QByteArray out;
  const int status = bvx::test::runProgram(kCli, args, &out);
  QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return {status, lines};
}

TEST(CliProbe, PrintsLengthsAndErrorRecords) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("probe"));
  // 185.4567 s at 8 kHz mono: 1483654 frames, 185.45675 s, which rounds (halves to even) to
  // 185.457.
  const QString longFile = dir + QStringLiteral("/long.wav");
  ASSERT_TRUE(writeWavFile(longFile, Signal(8000, 1).tone(185.4567, 0.1).render(), 8000, 1));
  const QString tabbed = dir + QStringLiteral("/a\tb.wav");
  ASSERT_TRUE(writeWavFile(tabbed, Signal().tone(10.0, 0.1).render(), 44100, 2));
  const QString text = makeTextFileNamed(dir, QStringLiteral("notes.mp3"));
  const QString missing = dir + QStringLiteral("/missing.flac");

  const CliRun run = runCli({QStringLiteral("probe"), longFile, tabbed, text, missing});
  EXPECT_EQ(run.status, 1);  // one or more files failed
  const QStringList expected = {
      longFile + QStringLiteral("\t2967308\t185.457\t03:05\t00:03:05"),
      dir + QStringLiteral("/a\\tb.wav\t1764000\t10.000\t00:10\t00:00:10"),
      text + QStringLiteral("\terror\t不支持的文件格式"),
      missing + QStringLiteral("\terror\t不能打开文件"),
  };
  EXPECT_EQ(run.lines, expected);

  const CliRun good = runCli({QStringLiteral("probe"), longFile});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(runCli({QStringLiteral("probe")}).status, 2);
}

TEST(CliScan, PrintsTheFiguresAndErrorRecords) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("scan"));
  const QString file = fileOrFail(AudioType::Mp3Lame, Signal().silence(0.5).tone(9.5, 0.1));
  const QString empty = makeEmptyFile(dir, QStringLiteral("empty.ogg"));
  const CliRun run = runCli({QStringLiteral("scan"), file, empty});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, QStringList({file + QStringLiteral("\t0.50\t9.99\t9.99"), empty + QStringLiteral("\terror")}));
  EXPECT_EQ(runCli({QStringLiteral("scan"), file}).status, 0);
  EXPECT_EQ(runCli({QStringLiteral("scan")}).status, 2);
}

}  // namespace

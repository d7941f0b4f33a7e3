// brondavox-cli tag: tagging files as the music library does, and showing a file's items.

#include <gtest/gtest.h>

#include <QDir>

#include "AudioFiles.h"
#include "TestSupport.h"

using namespace bvx::test;

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

struct CliRun {
  int status;
  QString out;
  QString err;
};

CliRun cli(const QStringList& args) {
  QByteArray out, err;
  const int status = runProgram(kCli, args, &out, &err);
  return {status, QString::fromUtf8(out), QString::fromUtf8(err)};
}

}  // namespace

TEST(CmdTag, TagsFilesAndShowsTheirItems) {
  QString error;
  const QString source = bvx::test::audio::audioFile(
      bvx::test::audio::AudioType::Wav,
      bvx::test::audio::Signal().silence(0.5).tone(1.5).silence(0.25), &error);
  ASSERT_FALSE(source.isEmpty()) << error.toStdString();
  const QString dir = makeTempDir();
  const QString odd = dir + QStringLiteral("/tab\there 歌.wav");
  ASSERT_TRUE(QFile::copy(source, odd));
  const QString text = dir + QStringLiteral("/notes.mp3");
  ASSERT_TRUE(writeFileBytes(text, "not music"));
  const QString oddShown = dir + QStringLiteral("/tab\\there 歌.wav");

  CliRun run = cli({QStringLiteral("tag"), odd, text, dir + QStringLiteral("/gone.wav")});
  EXPECT_EQ(run.status, 1);  // two of the three failed
  const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
  // The values are the silence scan's, as the music library writes them.
  const QStringList fields = lines[0].split(QLatin1Char('\t'));
  ASSERT_EQ(fields.size(), 5);  // the tab in the name is written "\t"
  EXPECT_EQ(fields[0], oddShown);
  EXPECT_EQ(fields[1], QStringLiteral("tagged"));
  EXPECT_EQ(fields[2], QStringLiteral("0.5"));
  EXPECT_NEAR(fields[4].toDouble(), 2.25, 0.05);
  const QString values = fields.mid(2).join(QLatin1Char('\t'));
  EXPECT_TRUE(lines[1].startsWith(text + QStringLiteral("\terror\t")));
  EXPECT_EQ(lines[2], dir + QStringLiteral("/gone.wav\terror\tno such file"));
  EXPECT_EQ(readFileBytes(text), QByteArray("not music"));

  run = cli({QStringLiteral("tag"), odd});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, oddShown + QStringLiteral("\talready-tagged\t") + values + QLatin1Char('\n'));

  run = cli({QStringLiteral("tag"), QStringLiteral("--show"), odd});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, QStringLiteral("SPONIT=%1\nEPONIT=%2\nLENGTH=%3\n").arg(fields[2], fields[3], fields[4]));

  run = cli({QStringLiteral("tag"), QStringLiteral("--show"), text});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.isEmpty());
  EXPECT_TRUE(run.err.contains(QStringLiteral("no APE tag")));

  EXPECT_EQ(cli({QStringLiteral("tag")}).status, 2);
  EXPECT_EQ(cli({QStringLiteral("tag"), QStringLiteral("--show")}).status, 2);
}

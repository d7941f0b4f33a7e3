#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <sys/stat.h>

#include "TestSupport.h"
#include "common/FileNames.h"
#include "documents/DocumentList.h"

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

int cli(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr) {
  return bvx::test::runProgram(kCli, args, out, err);
}

}  // namespace

TEST(Cli, HelpListsTheCommands) {
  QByteArray out;
  ASSERT_EQ(cli({QStringLiteral("--help")}, &out), 0);
  EXPECT_TRUE(out.contains("doclist [FILE]"));
  EXPECT_TRUE(out.contains("policy [--set NAME=VALUE ...]"));
  QByteArray err;
  EXPECT_NE(cli({QStringLiteral("no-such-command")}, nullptr, &err), 0);
  EXPECT_TRUE(err.contains("unknown command"));
}

TEST(Cli, FrontStartsWithoutTheLibrariesOfOtherCommands) {
  // The front is what a script runs once per document: it loads the speech engine, but neither
  // the audio decoders (the full tool's), the password hashing (set-password goes to the full
  // tool) nor the Traditional Chinese converter (loaded when a Cantonese voice first speaks).
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
  process.setProcessEnvironment(environment);
  process.start(kCli, {QStringLiteral("--version")});
  ASSERT_TRUE(process.waitForFinished(30000));
  ASSERT_EQ(process.exitCode(), 0);
  const QByteArray loaded = process.readAllStandardError();
  ASSERT_TRUE(loaded.contains("libespeak-ng")) << "the loader's report is missing";
  for (const char* library : {"libavcodec", "libavformat", "libsodium", "libopencc"}) {
    SCOPED_TRACE(library);
    EXPECT_FALSE(loaded.contains(library));
  }
}

TEST(Cli, DoclistPrintsASavedListBack) {
  const QString path = bvx::test::makeTempDir() + QStringLiteral("/DocList.dat");
  TDocList list;
  TPeddleItem a;
  a.SetsGUID(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  a.SetDocTitle(QStringLiteral("周末\t特价\n全场\\八折"));
  a.SetTTSLib(QStringLiteral("小燕"));
  a.SetOnLine(true);
  a.SetSpeed(50);
  a.SetPitch(50);
  a.SetFormat(15);
  a.SetVolume(95);
  a.SetUseBGM(true);
  TSpeechInfo speech;
  speech.SetDefaultName(QStringLiteral("xiaoyan"));
  a.SetSpeech(speech);
  TPeddleItem b;
  b.SetsGUID(QStringLiteral("../../x"));
  b.SetDocTitle(QStringLiteral("Local"));
  b.SetSpeed(-10);
  b.SetPitch(3);
  b.SetFormat(4);
  Add_Peddle_List(list, a);
  Add_Peddle_List(list, b);
  ASSERT_TRUE(Save_Peddle_List(list, path));

  QByteArray out;
  ASSERT_EQ(cli({QStringLiteral("doclist"), path}, &out), 0);
  const QString expected = QStringLiteral(
      "0\t0F8FAD5B-D9CB-469F-A165-70867728950E\t周末\\t特价\\n全场\\\\八折\t小燕\t1\t50\t50\t15\t95\t1\txiaoyan\n"
      "1\t../../x\tLocal\t\t0\t-10\t3\t4\t0\t0\t\n");
  EXPECT_EQ(QString::fromUtf8(out), expected);
}

TEST(Cli, DoclistFilesThatHoldNothingOrAreMissing) {
  const QString dir = bvx::test::makeTempDir();
  bvx::test::writeFileBytes(dir + QStringLiteral("/short.dat"), QByteArray(100, 'x'));
  QByteArray out;
  EXPECT_EQ(cli({QStringLiteral("doclist"), dir + QStringLiteral("/short.dat")}, &out), 0);
  EXPECT_TRUE(out.isEmpty());
  QByteArray err;
  EXPECT_EQ(cli({QStringLiteral("doclist"), dir + QStringLiteral("/missing.dat")}, nullptr, &err), 1);
  EXPECT_TRUE(err.contains("no such file"));
  // The default list file of a fresh program home does not exist yet: an empty list.
  EXPECT_EQ(cli({QStringLiteral("doclist")}, &out), 0);
  EXPECT_TRUE(out.isEmpty());
}

TEST(Cli, PolicyLoadsSetsAndPrints) {
  {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    settings.clear();
  }
  QByteArray out;
  ASSERT_EQ(cli({QStringLiteral("policy")}, &out), 0);
  EXPECT_EQ(out, QByteArray("DocPlayInterval=1\nDocIntervalSec=30\nDocIntervalBGM=1\nDocPlayMode=0\n"
                            "FadeIn=300\nFadeOut=250\nFadePause=500\n"));
  ASSERT_EQ(cli({QStringLiteral("policy"), QStringLiteral("--set"), QStringLiteral("DocIntervalBGM=100"),
                 QStringLiteral("--set"), QStringLiteral("DocPlayInterval=0")},
                &out),
            0);
  EXPECT_TRUE(out.contains("DocPlayInterval=0\n"));
  EXPECT_TRUE(out.contains("DocIntervalBGM=100\n"));
  // A value stored by someone else past a byte still reads as its low 8 bits.
  {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    settings.setValue(QStringLiteral("DocIntervalBGM"), 300);
  }
  ASSERT_EQ(cli({QStringLiteral("policy")}, &out), 0);
  EXPECT_TRUE(out.contains("DocIntervalBGM=44\n"));

  struct Case {
    const char* arg;
    const char* error;
  };
  const Case cases[] = {
      {"Volume=3", "unknown policy value"},
      {"FadeIn=fast", "needs a 32-bit integer"},
      {"FadeIn", "unknown policy value"},
      {"DocIntervalBGM=300", "DocIntervalBGM must be between 0 and 100, not 300"},
      {"DocPlayMode=256", "DocPlayMode must be between 0 and 2, not 256"},
      {"DocPlayMode=-1", "DocPlayMode must be between 0 and 2, not -1"},
      {"DocIntervalSec=-5", "DocIntervalSec must be between 0 and 43200, not -5"},
      {"DocIntervalSec=86400", "DocIntervalSec must be between 0 and 43200, not 86400"},
      {"FadeIn=-1", "FadeIn must be between 0 and 10000, not -1"},
      {"FadeOut=10001", "FadeOut must be between 0 and 10000, not 10001"},
      {"FadePause=-50", "FadePause must be between 0 and 10000, not -50"},
      {"DocPlayInterval=7", "DocPlayInterval must be between 0 and 1, not 7"},
  };
  for (const Case& c : cases) {
    QByteArray err;
    EXPECT_EQ(cli({QStringLiteral("policy"), QStringLiteral("--set"), QString::fromLatin1(c.arg)}, &out, &err), 2);
    EXPECT_TRUE(err.contains(c.error)) << c.arg << ": " << err.toStdString();
    EXPECT_TRUE(out.isEmpty()) << c.arg;
  }
  ASSERT_EQ(cli({QStringLiteral("policy")}, &out), 0);
  EXPECT_TRUE(out.contains("DocIntervalBGM=44\n"));  // nothing refused was stored
}

TEST(Cli, PolicyThatCannotBeStoredIsAnError) {
  const QString store = QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).fileName();
  QFile::remove(store);
  QDir().mkpath(QFileInfo(store).absolutePath());
  ASSERT_EQ(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);
  for (const QStringList& args : {QStringList{QStringLiteral("policy")},
                                  QStringList{QStringLiteral("policy"), QStringLiteral("--set"), QStringLiteral("FadeIn=100")}}) {
    QByteArray out;
    QByteArray err;
    EXPECT_EQ(cli(args, &out, &err), 1) << args.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.contains("not a regular file")) << err.toStdString();
  }
  EXPECT_EQ(StatFile(store).kind, FileStatus::Fifo);
  QFile::remove(store);
}

TEST(Cli, DoclistWritesNoControlCharacters) {
  const QString dir = bvx::test::makeTempDir();
  TPeddleItem item;
  item.SetsGUID(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  item.SetDocTitle(QString::fromUtf16(u"bell\u0007 esc\u001b[31m del\u007f nel\u0085 \\ end"));
  item.SetTTSLib(QStringLiteral("voice"));
  // A short text whose length byte claims more than its field holds, padded with NULs.
  TSpeechInfo speech;
  speech.SetDefaultName(QStringLiteral("xiaoyan"));
  item.SetSpeech(speech);
  item.data()[TPeddleItem::OfssGUID] = 200;
  const QString path = dir + QStringLiteral("/DocList.dat");
  ASSERT_TRUE(bvx::test::writeFileBytes(path, item.toBytes()));
  QByteArray out;
  ASSERT_EQ(cli({QStringLiteral("doclist"), path}, &out), 0);
  EXPECT_FALSE(out.contains('\0'));
  const QList<QByteArray> fields = out.trimmed().split('\t');
  ASSERT_EQ(fields.size(), 11);
  EXPECT_EQ(fields[1], QByteArray("0F8FAD5B-D9CB-469F-A165-70867728950E"));  // ends at its NUL
  EXPECT_EQ(fields[2], QByteArray("bell\\x07 esc\\x1B[31m del\\x7F nel\\xC2\\x85 \\\\ end"));
  for (const char c : out.left(out.size() - 1)) EXPECT_TRUE(c == '\t' || static_cast<unsigned char>(c) >= 0x20) << int(c);

  // A FIFO as the list file is refused at once; a name that is not UTF-8 is shown by its bytes.
  const QString fifo = dir + QLatin1Char('/') + DecodeFileName(QByteArray("\xb5\xea\xb8\xe8.dat"));
  ASSERT_EQ(::mkfifo(EncodeFileName(fifo).constData(), 0600), 0);
  QByteArray err;
  EXPECT_EQ(bvx::test::runProgramBytes(kCli, {QByteArray("doclist"), EncodeFileName(fifo)}, &out, &err, 10000), 1);
  const QByteArray expected = "brondavox-cli: not a regular file: " + QFile::encodeName(dir) + "/\\xB5\\xEA\\xB8\\xE8.dat\n";
  EXPECT_EQ(err.toStdString(), expected.toStdString());
}

TEST(Cli, OutputThatCannotBeWrittenIsAnError) {
  const QString dir = bvx::test::makeTempDir();
  TDocList list;
  TPeddleItem item;
  item.SetDocTitle(QStringLiteral("x"));
  Add_Peddle_List(list, item);
  const QString listFile = dir + QStringLiteral("/DocList.dat");
  ASSERT_TRUE(Save_Peddle_List(list, listFile));
  const QStringList commands[] = {
      {QStringLiteral("--help")},
      {QStringLiteral("--version")},
      {QStringLiteral("doclist"), listFile},
      {QStringLiteral("policy")},
      {QStringLiteral("calendar"), QStringLiteral("2024-01-01"), QStringLiteral("2024-12-31")},
      {QStringLiteral("expand"), QStringLiteral("%Date%")},
  };
  for (const QStringList& args : commands) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(kCli, args);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("brondavox-cli: cannot write standard output: no space left"));
  }
}

TEST(Cli, TheBuildTreeIsAPortableHome) {
  // The marker beside the built tool makes the build tree its home; installing copies no marker.
  EXPECT_TRUE(StatFile(QFileInfo(kCli).absolutePath() + QStringLiteral("/brondavox-portable")).isRegular());
}

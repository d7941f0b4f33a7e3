#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include "TestSupport.h"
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
  ASSERT_EQ(cli({QStringLiteral("policy"), QStringLiteral("--set"), QStringLiteral("DocIntervalBGM=300"),
                 QStringLiteral("--set"), QStringLiteral("DocPlayInterval=0")},
                &out),
            0);
  EXPECT_TRUE(out.contains("DocPlayInterval=0\n"));
  EXPECT_TRUE(out.contains("DocIntervalBGM=44\n"));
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
  };
  for (const Case& c : cases) {
    QByteArray err;
    EXPECT_EQ(cli({QStringLiteral("policy"), QStringLiteral("--set"), QString::fromLatin1(c.arg)}, nullptr, &err), 2);
    EXPECT_TRUE(err.contains(c.error)) << c.arg << ": " << err.toStdString();
  }
}

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include "TestSupport.h"

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

}  // namespace

TEST(ExpandCli, FillsTheTextAtTheGivenMoment) {
  struct Case {
    const char* name;
    QStringList args;
    const char16_t* expected;
  } const cases[] = {
      {"--at with a space", {QStringLiteral("--at"), QStringLiteral("2018-08-10T09:05"), QStringLiteral("%Date% %Time% %week%")},
       u"2018年8月10日 9点过5分 星期五\n"},
      {"--at= form with seconds", {QStringLiteral("--at=2024-02-10T00:09:30"), QStringLiteral("%CDate%%CJie%%Time%")},
       u"甲辰龙年春节0点过9分\n"},
      {"tab and backslash escaped", {QStringLiteral("--at"), QStringLiteral("2018-08-10T23:10"), QStringLiteral("a\t%Time%\\")},
       u"A\\t23点10分\\\\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray out;
    ASSERT_EQ(bvx::test::runProgram(kCli, QStringList{QStringLiteral("expand")} + c.args, &out), 0);
    EXPECT_EQ(QString::fromUtf8(out), QString::fromUtf16(c.expected));
  }
}

TEST(ExpandCli, ReadsStandardInputWithoutText) {
  QProcess process;
  process.start(kCli, {QStringLiteral("expand"), QStringLiteral("--at"), QStringLiteral("2024-02-09T20:00")});
  ASSERT_TRUE(process.waitForStarted());
  process.write(QString::fromUtf16(u"今晚%CJie%\n第二行%DateMD%\n").toUtf8());
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf16(u"今晚除夕\\n第二行2月9日\n"));
}

TEST(ExpandCli, BadArgumentsAreErrors) {
  const QStringList bad[] = {
      {QStringLiteral("--at")},
      {QStringLiteral("--at"), QStringLiteral("2018-08-10"), QStringLiteral("%Date%")},
      {QStringLiteral("--at=2018-13-10T09:05"), QStringLiteral("%Date%")},
      {QStringLiteral("--at=2018-08-10T09:05"), QStringLiteral("one"), QStringLiteral("two")},
  };
  for (const QStringList& args : bad) {
    SCOPED_TRACE(qPrintable(args.join(QLatin1Char(' '))));
    QByteArray out;
    QByteArray err;
    EXPECT_EQ(bvx::test::runProgram(kCli, QStringList{QStringLiteral("expand")} + args, &out, &err), 2);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.startsWith("brondavox-cli: "));
  }
}

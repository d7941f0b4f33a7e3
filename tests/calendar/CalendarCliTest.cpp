#include <gtest/gtest.h>

#include <QDate>
#include <QString>

#include "TestSupport.h"

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

int calendar(const QStringList& args, QByteArray* out, QByteArray* err = nullptr) {
  return bvx::test::runProgram(kCli, QStringList{QStringLiteral("calendar")} + args, out, err);
}

}  // namespace

TEST(CalendarCli, PrintsOneRecordPerDay) {
  QByteArray out;
  ASSERT_EQ(calendar({QStringLiteral("2024-02-09"), QStringLiteral("2024-02-10")}, &out), 0);
  EXPECT_EQ(QString::fromUtf8(out),
            QString::fromUtf16(u"2024-02-09\t1230\t腊月三十\t癸卯兔\t兔\t\t除夕\t\t水瓶座\n"
                               u"2024-02-10\t101\t正月初一\t甲辰龙\t龙\t国际气象节(灶君节)\t春节\t\t水瓶座\n"));

  ASSERT_EQ(calendar({QStringLiteral("2034-01-01")}, &out), 0);
  EXPECT_EQ(QString::fromUtf8(out),
            QString::fromUtf16(u"2034-01-01\t-1111\t闰冬十一\t癸丑牛\t牛\t元旦\t\t\t摩羯座\n"));

  // Outside the lunar table: code 0 and empty lunar fields, Gregorian fields still given.
  ASSERT_EQ(calendar({QStringLiteral("2051-01-01")}, &out), 0);
  EXPECT_EQ(QString::fromUtf8(out), QString::fromUtf16(u"2051-01-01\t0\t\t\t\t元旦\t\t\t摩羯座\n"));
}

TEST(CalendarCli, WholeTableHasEveryDay) {
  QByteArray out;
  ASSERT_EQ(calendar({QStringLiteral("1901-01-01"), QStringLiteral("2050-12-31")}, &out), 0);
  const QList<QByteArray> lines = out.split('\n');
  ASSERT_EQ(lines.size(), 54787 + 1);  // the last line end leaves an empty tail
  EXPECT_TRUE(lines.first().startsWith("1901-01-01\t1111\t"));
  EXPECT_TRUE(lines.at(54786).startsWith("2050-12-31\t1118\t"));
  for (const QByteArray& line : lines.mid(0, 54787)) {
    ASSERT_EQ(line.count('\t'), 8) << line.constData();
  }
}

TEST(CalendarCli, BadArgumentsAreErrors) {
  const QStringList bad[] = {
      {},
      {QStringLiteral("2024-02-30")},
      {QStringLiteral("yesterday")},
      {QStringLiteral("2024-02-10"), QStringLiteral("2024-02-09")},
      {QStringLiteral("2024-02-10"), QStringLiteral("2024-02-11"), QStringLiteral("2024-02-12")},
  };
  for (const QStringList& args : bad) {
    SCOPED_TRACE(qPrintable(args.join(QLatin1Char(' '))));
    QByteArray out;
    QByteArray err;
    EXPECT_EQ(calendar(args, &out, &err), 2);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.startsWith("brondavox-cli: "));
  }
}

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "TestSupport.h"
#include "common/DateTimeText.h"
#include "common/Guid.h"
#include "common/Paths.h"
#include "common/ProgramHome.h"
#include "common/Version.h"
#include "common/WeekDay.h"

TEST(Guid, NewGuidStringHasTheDocumentIdentifierForm) {
  QSet<QString> seen;
  const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  for (int i = 0; i < 100; ++i) {
    const QString id = NewGuidString();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_TRUE(IsGuidString(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100);
}

TEST(Guid, IsGuidStringAcceptsOnlyTheExactForm) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"lower case", "0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"braced", "{0F8FAD5B-D9CB-469F-A165-70867728950E}", false},
      {"parent path", "../../x", false},
      {"absolute path", "/etc/passwd", false},
      {"36 chars with a slash", "0F8FAD5B-D9CB-469F-A165-70867728950/", false},
      {"hyphen misplaced", "0F8FAD5BD-9CB-469F-A165-70867728950E", false},
      {"non-hex letter", "0F8FAD5B-D9CB-469F-A165-70867728950G", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGuidString(QString::fromLatin1(c.text)), c.accepted) << c.name;
}

TEST(Paths, AppendBackslashAndDotFolders) {
  EXPECT_EQ(AppendBackslash(QStringLiteral("/music")), QStringLiteral("/music/"));
  EXPECT_EQ(AppendBackslash(QStringLiteral("/music/")), QStringLiteral("/music/"));
  EXPECT_EQ(AppendBackslash(QString()), QStringLiteral("/"));
  EXPECT_TRUE(IsDotFolder(QStringLiteral(".")));
  EXPECT_TRUE(IsDotFolder(QStringLiteral("..")));
  EXPECT_FALSE(IsDotFolder(QStringLiteral("...")));
  EXPECT_FALSE(IsDotFolder(QStringLiteral(".hidden")));
}

TEST(WeekDay, NamesFollowTheIsoWeekday) {
  const char16_t* expected[] = {u"星期一", u"星期二", u"星期三", u"星期四", u"星期五", u"星期六", u"星期天"};
  for (int d = 1; d <= 7; ++d) EXPECT_EQ(WeekDayNames(d), QString::fromUtf16(expected[d - 1])) << d;
  EXPECT_TRUE(WeekDayNames(0).isEmpty());
  EXPECT_TRUE(WeekDayNames(8).isEmpty());
  // 2024-06-16 was a Sunday.
  EXPECT_EQ(WeekDayNames(QDate(2024, 6, 16).dayOfWeek()), QStringLiteral("星期天"));
}

TEST(Version, ComesFromTheBuild) {
  EXPECT_EQ(GetAppVersionText(), QStringLiteral(BRONDAVOX_VERSION_TEXT));
  EXPECT_EQ(GetAppVersionText().count(QLatin1Char('.')), 3);
}

TEST(DateTimeText, PatternsOfTheProgram) {
  const QDateTime moment(QDate(2018, 8, 10), QTime(3, 38, 38, 125));
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2018-08-10 03:38:38.125"},
      {"yyyy-mm-dd hh:nn:ss", "2018-08-10 03:38:38"},
      {"yyyymmdd", "20180810"},
      {"hh:mm", "03:38"},  // minutes right after an hour
      {"yy/m/d h:n:s", "18/8/10 3:38:38"},
      {"\"at\" hh", "at 03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(QString::fromLatin1(c.pattern), moment), QString::fromLatin1(c.text)) << c.pattern;
  }
}

TEST(ProgramHome, EnvironmentChoosesTheHomes) {
  const QByteArray savedHome = qgetenv("BRONDAVOX_HOME");
  const QByteArray savedDocs = qgetenv("BRONDAVOX_DOCS");
  const QString dir = bvx::test::makeTempDir();
  qputenv("BRONDAVOX_HOME", QFile::encodeName(dir + QStringLiteral("/h")));
  qputenv("BRONDAVOX_DOCS", QFile::encodeName(dir + QStringLiteral("/d/")));
  EXPECT_EQ(ProgramHomePath(), dir + QStringLiteral("/h/"));
  EXPECT_EQ(DocumentsBasePath(), dir + QStringLiteral("/d/"));
  // Without BRONDAVOX_HOME a test binary's folder (the build tree) is writable, so it is the home.
  qunsetenv("BRONDAVOX_HOME");
  EXPECT_EQ(ProgramHomePath(), ExecutableFolderPath());
  qputenv("BRONDAVOX_HOME", savedHome);
  qputenv("BRONDAVOX_DOCS", savedDocs);
}

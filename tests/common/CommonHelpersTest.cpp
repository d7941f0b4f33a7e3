#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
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
  EXPECT_EQ(AppendBackslash(QString()), QString());  // an empty folder never becomes the root
  EXPECT_TRUE(IsDotFolder(QStringLiteral(".")));
  EXPECT_TRUE(IsDotFolder(QStringLiteral("..")));
  EXPECT_FALSE(IsDotFolder(QStringLiteral("...")));
  EXPECT_FALSE(IsDotFolder(QStringLiteral(".hidden")));
}

TEST(Paths, OnlyARealFolderOtherThanTheRootIsUsable) {
  const QString dir = bvx::test::makeTempDir();
  const QString toRoot = dir + QStringLiteral("/to-root");
  ASSERT_TRUE(QFile::link(QStringLiteral("/"), toRoot));
  struct Case {
    const char* name;
    QString folder;
    bool usable;
  };
  const Case cases[] = {
      {"empty", QString(), false},
      {"root", QStringLiteral("/"), false},
      {"root spelt twice", QStringLiteral("//"), false},
      {"root through dots", QStringLiteral("/tmp/.."), false},
      {"link to the root", toRoot, false},
      {"a folder", dir, true},
      {"a folder with its separator", dir + QLatin1Char('/'), true},
      {"a folder still to be made", dir + QStringLiteral("/Music/"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUsableFolder(c.folder), c.usable) << c.name;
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

namespace {

// Sets an environment variable (or removes it, for a null value) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : FName(name), FHad(qEnvironmentVariableIsSet(name)), FSaved(qgetenv(name)) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  }
  ~ScopedEnv() {
    if (FHad) qputenv(FName, FSaved);
    else qunsetenv(FName);
  }

 private:
  const char* FName;
  bool FHad;
  QByteArray FSaved;
};

}  // namespace

TEST(ProgramHome, EnvironmentChoosesTheHomes) {
  const QString dir = bvx::test::makeTempDir();
  const ScopedEnv home("BRONDAVOX_HOME", QFile::encodeName(dir + QStringLiteral("/h")));
  const ScopedEnv docs("BRONDAVOX_DOCS", QFile::encodeName(dir + QStringLiteral("/d/")));
  EXPECT_EQ(ProgramHomePath(), dir + QStringLiteral("/h/"));
  EXPECT_EQ(DocumentsBasePath(), dir + QStringLiteral("/d/"));
  EXPECT_TRUE(ExecutableFolderPath().endsWith(QStringLiteral("/tests/common/")));
}

TEST(ProgramHome, OnlyAMarkedCopyKeepsItsHomeBesideItself) {
  const QString root = bvx::test::makeTempDir(QStringLiteral("homes"));
  const QString portable = root + QStringLiteral("/portable/");
  const QString installed = root + QStringLiteral("/usr-bin/");  // writable, as /usr/bin is for root
  const QString markerIsFolder = root + QStringLiteral("/odd/");
  QDir().mkpath(portable);
  QDir().mkpath(installed);
  QDir().mkpath(markerIsFolder + PortableMarkerName());
  ASSERT_TRUE(bvx::test::writeFileBytes(portable + PortableMarkerName(), "portable\n"));
  const QString data = root + QStringLiteral("/data");
  const QString user = root + QStringLiteral("/user");

  struct Case {
    const char* name;
    QByteArray brondavoxHome;  // null: not set
    QByteArray xdgDataHome;
    QString executableFolder;
    QString home;
  };
  const QByteArray unset;
  const Case cases[] = {
      {"portable copy", unset, data.toUtf8(), portable, portable},
      {"installed program", unset, data.toUtf8(), installed, data + QStringLiteral("/Brondavox/")},
      {"a folder is no marker", unset, data.toUtf8(), markerIsFolder, data + QStringLiteral("/Brondavox/")},
      {"XDG_DATA_HOME unset", unset, unset, installed, user + QStringLiteral("/.local/share/Brondavox/")},
      {"XDG_DATA_HOME relative", unset, QByteArray("rel/data"), installed, user + QStringLiteral("/.local/share/Brondavox/")},
      {"BRONDAVOX_HOME wins over a portable copy", (root + QStringLiteral("/env")).toUtf8(), data.toUtf8(), portable,
       root + QStringLiteral("/env/")},
  };
  const ScopedEnv userHome("HOME", user.toUtf8());
  for (const Case& c : cases) {
    const ScopedEnv home("BRONDAVOX_HOME", c.brondavoxHome);
    const ScopedEnv dataHome("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(ProgramHomePathFor(c.executableFolder), c.home) << c.name;
  }
}

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include "TestSupport.h"
#include "app/PlayPolicyStore.h"
#include "app/Folders.h"

namespace {

// The store of this test program's private XDG_CONFIG_HOME, emptied before each test.
class PlayPolicyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    settings.clear();
    settings.sync();
  }
  static QString stored(const char* name) {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    return settings.value(QLatin1String(name)).toString();
  }
  static void store(const char* name, const QVariant& value) {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    settings.setValue(QLatin1String(name), value);
  }
};

}  // namespace

TEST(Folders, MadeUnderTheHomes) {
  TAppFolders vars;
  const QString root = bvx::test::makeTempDir();
  Init_Folders(vars, root + QStringLiteral("/home"), root + QStringLiteral("/deep/docs"));
  EXPECT_EQ(vars.AppPath, root + QStringLiteral("/home/"));
  EXPECT_EQ(vars.SysPublicDocPath, root + QStringLiteral("/deep/docs/"));
  EXPECT_EQ(vars.AppDocPath, root + QStringLiteral("/deep/docs/Hawkora/TXT/"));
  EXPECT_EQ(vars.AppWavPath, root + QStringLiteral("/deep/docs/Hawkora/WAV/"));
  EXPECT_EQ(vars.AppMp3Path, root + QStringLiteral("/home/Music/"));
  EXPECT_EQ(vars.AppListPath, root + QStringLiteral("/home/List/"));
  EXPECT_EQ(vars.AppListDoc, root + QStringLiteral("/home/List/DocList.dat"));
  for (const QString& folder : {vars.AppDocPath, vars.AppWavPath, vars.AppMp3Path, vars.AppListPath}) {
    EXPECT_TRUE(QDir(folder).exists()) << folder.toStdString();
  }

  // Without arguments the homes come from the environment (the test main's private folders).
  TAppFolders fromEnv;
  Init_Folders(fromEnv);
  EXPECT_EQ(fromEnv.AppPath, QString::fromLocal8Bit(qgetenv("BRONDAVOX_HOME")) + QLatin1Char('/'));
  EXPECT_TRUE(QDir(fromEnv.AppListPath).exists());
}

TEST_F(PlayPolicyStoreTest, FirstStartWritesTheDefaults) {
  TPlayPolicySetup policy;
  policy.Init();
  Load_Play_Policy(policy);
  EXPECT_EQ(policy, TPlayPolicySetup{});
  const char* names[] = {"DocPlayInterval", "DocIntervalSec", "DocIntervalBGM", "DocPlayMode",
                         "FadeIn",          "FadeOut",        "FadePause"};
  const char* values[] = {"1", "30", "1", "0", "300", "250", "500"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(stored(names[i]), QLatin1String(values[i])) << names[i];
  EXPECT_EQ(PlayPolicyValueNames().size(), 7);
}

TEST_F(PlayPolicyStoreTest, StoredValuesAreReadAsTheStoreSays) {
  struct Case {
    const char* name;
    const char* value;    // as stored
    const char* readAs;   // the field after loading
    const char* storedAfter;
  };
  const Case cases[] = {
      {"DocIntervalBGM", "300", "44", "300"},          // low 8 bits
      {"DocPlayMode", "-1", "255", "-1"},
      {"DocPlayInterval", "7", "1", "7"},              // non-zero is true
      {"DocPlayInterval", "0", "0", "0"},
      {"DocIntervalSec", "-5", "-5", "-5"},            // no range is applied
      {"FadeIn", "2147483647", "2147483647", "2147483647"},
      {"FadeOut", "abc", "250", "250"},                // not an integer: missing, default written
      {"FadePause", "1.5", "500", "500"},
      {"DocIntervalSec", "4294967296", "30", "30"},    // beyond 32 bits
      {"FadeIn", "", "300", "300"},
  };
  for (const Case& c : cases) {
    SetUp();
    store(c.name, QString::fromLatin1(c.value));
    TPlayPolicySetup policy;
    Load_Play_Policy(policy);
    EXPECT_EQ(PlayPolicyValue(policy, QLatin1String(c.name)), QByteArray(c.readAs).toInt()) << c.name << "=" << c.value;
    EXPECT_EQ(stored(c.name), QLatin1String(c.storedAfter)) << c.name << "=" << c.value;
  }
}

TEST_F(PlayPolicyStoreTest, SaveThenLoadRoundTrips) {
  TPlayPolicySetup policy;
  policy.DocTimeInterval = false;
  policy.DocIntervalSec = 43200;
  policy.DocIntervalBGM = 100;
  policy.DocPlayMode = 2;
  policy.FadeIn = 0;
  policy.FadeOut = 10000;
  policy.FadePause = 50;
  Save_Play_Policy(policy);
  EXPECT_EQ(stored("DocPlayInterval"), QStringLiteral("0"));
  TPlayPolicySetup loaded;
  Load_Play_Policy(loaded);
  EXPECT_EQ(loaded, policy);
}

/*
 * Exercises the application's folder setup and its play-policy store, which lives in the QSettings
 * file for organization Orvane and application Hawkora. Init_Folders is checked for the folders it
 * derives from two given homes, for a home name that is not UTF-8, and for the environment's
 * homes. The policy tests cover the defaults written on first load, how each stored text is read,
 * save/load round trips, which kinds of file under the store's name are refused, and that saving
 * unchanged values leaves the file alone. The fixture clears the shared store before each test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "TestSupport.h"
#include "app/PlayPolicyStore.h"
#include "app/Folders.h"
#include "common/FileNames.h"

namespace {

// The store of this test program's private XDG_CONFIG_HOME, emptied before each test.
class PlayPolicyStoreTest : public ::testing::Test {
 protected:
  // sync puts the emptied store on disk before the code under test opens its own QSettings on the
  // same file.
  void SetUp() override {
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
    settings.clear();
    settings.sync();
  }
  // Each helper opens a fresh QSettings, so it sees what the code under test last wrote; the value
  // set by store is written out when its object is destroyed.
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
  // Every returned path ends in a slash, and each folder is created, including the nested
  // deep/docs parents.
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

  // A home whose name is not UTF-8 gets its folders all the same.
  TAppFolders odd;
  // DecodeFileName turns the raw bytes into a QString, so the odd home can be joined and passed
  // like any other path.
  const QString latin = root + QLatin1Char('/') + DecodeFileName(QByteArray("caf\xe9"));
  Init_Folders(odd, latin, latin + QStringLiteral("/docs"));
  EXPECT_EQ(odd.AppMp3Path, latin + QStringLiteral("/Music/"));
  for (const QString& folder : {odd.AppDocPath, odd.AppWavPath, odd.AppMp3Path, odd.AppListPath}) {
    EXPECT_EQ(StatFile(folder).kind, FileStatus::Directory);
  }

  // Without arguments the homes come from the environment (the test main's private folders).
  TAppFolders fromEnv;
  // Without arguments the homes are read from the environment, where BRONDAVOX_HOME points at the
  // test main's private folder.
  Init_Folders(fromEnv);
  EXPECT_EQ(fromEnv.AppPath, QString::fromLocal8Bit(qgetenv("BRONDAVOX_HOME")) + QLatin1Char('/'));
  EXPECT_TRUE(QDir(fromEnv.AppListPath).exists());
}

TEST_F(PlayPolicyStoreTest, FirstStartWritesTheDefaults) {
  TPlayPolicySetup policy;
  // Init and then a load from an empty store must give the default-constructed record, and the
  // load writes each default back.
  policy.Init();
  Load_Play_Policy(policy);
  EXPECT_EQ(policy, TPlayPolicySetup{});
  const char* names[] = {"DocPlayInterval", "DocIntervalSec", "DocIntervalBGM", "DocPlayMode",
                         "FadeIn",          "FadeOut",        "FadePause"};
  const char* values[] = {"1", "30", "1", "0", "300", "250", "500"};
  // names and values are parallel arrays. The size check on PlayPolicyValueNames ties the seven
  // checked here to every value the store knows.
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
  // Worked examples: 300 keeps its low byte, 300 - 256 = 44, and -1 becomes 255 the same way.
  // Texts that are not 32-bit integers ("abc", "1.5", "", 4294967296) count as missing, so the
  // default is loaded and written back. Parsed values stay stored exactly as they were.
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
    // The cases share one test body, so the store is cleared by hand before each one.
    SetUp();
    store(c.name, QString::fromLatin1(c.value));
    TPlayPolicySetup policy;
    Load_Play_Policy(policy);
    // readAs is compared as an integer, so a bool field reads as 0 or 1.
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
  // A false bool is stored as the text 0.
  EXPECT_EQ(stored("DocPlayInterval"), QStringLiteral("0"));
  TPlayPolicySetup loaded;
  Load_Play_Policy(loaded);
  EXPECT_EQ(loaded, policy);
}

namespace {

// Puts something else under the store's name for one test, and takes it away again.
class StoreFileStandIn {
 public:
  // Clearing in both the constructor and the destructor means each case starts with nothing under
  // the store's name and leaves nothing for the next test.
  StoreFileStandIn() : FPath(PlayPolicyStorePath()) { clear(); }
  ~StoreFileStandIn() { clear(); }
  QString path() const { return FPath; }
  // unlink removes a file, link or FIFO, and rmdir removes an empty folder; whichever does not
  // apply simply fails. The parent folder is then made again so the store can be created.
  void clear() {
    ::unlink(QFile::encodeName(FPath).constData());
    ::rmdir(QFile::encodeName(FPath).constData());
    QDir().mkpath(QFileInfo(FPath).absolutePath());
  }

 private:
  QString FPath;
};

}  // namespace

TEST(PlayPolicyStore, TheStoreIsARegularFileOrNothing) {
  // The store's path must be the very file QSettings uses for the same names.
  EXPECT_EQ(PlayPolicyStorePath(), QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).fileName());
  const QString elsewhere = bvx::test::makeTempDir(QStringLiteral("settings"));
  const QString device = elsewhere + QStringLiteral("/null-device");
  // Making a character device needs privileges the run may lack; without one, the device case is
  // skipped.
  const bool haveDevice = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  struct Case {
    const char* name;
    std::function<void(const QString& path)> make;
    bool usable;
    QString realFile;  // where the values land (empty: the name itself)
  };
  const Case cases[] = {
      {"nothing yet", [](const QString&) {}, true, {}},
      {"a link to a store elsewhere",
       [&](const QString& p) { QFile::link(elsewhere + QStringLiteral("/real.conf"), p); }, true,
       elsewhere + QStringLiteral("/real.conf")},
      {"a FIFO", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, false, {}},
      {"a folder", [](const QString& p) { QDir().mkpath(p); }, false, {}},
      {"a link to a device", [&](const QString& p) { QFile::link(device, p); }, false, {}},
  };
  TPlayPolicySetup wanted;
  // 90 differs from the default 30, so a successful save shows in the file.
  wanted.DocIntervalSec = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!haveDevice && QByteArray(c.name).contains("device")) continue;
    StoreFileStandIn store;
    c.make(store.path());
    const FileStatus before = StatFile(store.path());
    TPlayPolicySetup loaded;
    // An unusable store must leave the record untouched; FadeIn = 1 makes that visible.
    loaded.FadeIn = 1;  // an unusable store leaves the record as it was
    EXPECT_EQ(Load_Play_Policy(loaded), c.usable);
    EXPECT_EQ(Save_Play_Policy(wanted), c.usable);
    // Usable stores are nothing at all or a link to a regular file. A link stays a link, and the
    // values land in its target.
    if (c.usable) {
      EXPECT_EQ(loaded, TPlayPolicySetup{});
      TPlayPolicySetup back;
      ASSERT_TRUE(Load_Play_Policy(back));
      EXPECT_EQ(back, wanted);
      if (!c.realFile.isEmpty()) {
        EXPECT_TRUE(QFileInfo(store.path()).isSymLink());
        EXPECT_TRUE(bvx::test::readFileBytes(c.realFile).contains("DocIntervalSec=90"));
      }
    } else {
      EXPECT_EQ(loaded.FadeIn, 1);
      // Unchanged kind and inode show that the refused entry was neither replaced nor removed.
      const FileStatus after = StatFile(store.path());
      EXPECT_EQ(after.kind, before.kind);
      EXPECT_EQ(after.inode, before.inode);
    }
  }
  if (haveDevice) {
    // Saving through the link must not have turned the device into a regular file.
    EXPECT_EQ(StatFile(device).kind, FileStatus::Other);  // still the device
  }
}

TEST_F(PlayPolicyStoreTest, AStoreThatHoldsThePolicyIsNotWritten) {
  TPlayPolicySetup policy;
  ASSERT_TRUE(Load_Play_Policy(policy));  // writes the defaults
  const FileStatus first = StatFile(PlayPolicyStorePath());
  ASSERT_TRUE(first.isRegular());
  // A rewrite within the same instant could keep the same change time; 20 ms lets SameFile see a
  // rewrite.
  QThread::msleep(20);  // so that a rewrite would show in the time of change
  ASSERT_TRUE(Load_Play_Policy(policy));
  ASSERT_TRUE(Save_Play_Policy(policy));
  // Saving the values the store already holds must not touch the file.
  EXPECT_TRUE(SameFile(StatFile(PlayPolicyStorePath()), first));
  policy.FadeOut = 400;
  ASSERT_TRUE(Save_Play_Policy(policy));
  // A changed value is written, so the file's status now differs.
  EXPECT_FALSE(SameFile(StatFile(PlayPolicyStorePath()), first));
  EXPECT_EQ(stored("FadeOut"), QStringLiteral("400"));
}

// Test entry: every test program runs with its homes, documents and settings in a private
// temporary folder, so a test can never read or change the user's real files.

#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef BRONDAVOX_TEST_WIDGETS
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt cannot list names that are not UTF-8 (tests make such files), nor enter read-only folders
// it did not make: the sandbox goes byte for byte, with write rights restored on the way.
int removeEntry(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_DP) ::rmdir(path);
  else ::unlink(path);
  return 0;
}

// Opens every folder first (a test may leave one read-only), then removes the tree bottom up.
int openFolder(const char* path, const struct stat* info, int type, FTW*) {
  if (type == FTW_D && info != nullptr) ::chmod(path, (info->st_mode & 07777) | 0700);
  return 0;
}

void removeTree(const QByteArray& root) {
  ::chmod(root.constData(), 0700);
  ::nftw(root.constData(), openFolder, 16, FTW_PHYS);
  ::nftw(root.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/brondavox-test-XXXXXX"));
  if (!sandbox.isValid()) return 2;
  const QByteArray root = QFile::encodeName(sandbox.path());
  const auto setHome = [&](const char* name, const char* sub) {
    const QByteArray path = root + "/" + sub;
    QDir().mkpath(QFile::decodeName(path));
    qputenv(name, path);
  };
  qputenv("BRONDAVOX_TEST_SANDBOX", root);
  setHome("BRONDAVOX_HOME", "home");
  setHome("BRONDAVOX_DOCS", "docs");
  setHome("XDG_CONFIG_HOME", "config");
  setHome("XDG_DATA_HOME", "data");
  setHome("XDG_CACHE_HOME", "cache");
  if (qEnvironmentVariableIsEmpty("BRONDAVOX_KEEP_HOME")) setHome("HOME", "user");
  qputenv("QT_QPA_PLATFORM", "offscreen");

#ifdef BRONDAVOX_TEST_WIDGETS
  // Window tests draw offscreen; fonts and styles are the program's own.
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  removeTree(root);
  // CTest runs one test per process: a test that skipped itself (no tmpfs, no peer program)
  // reports so with the exit code CTest counts as skipped, not as passed.
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (result == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0) result = 77;
  return result;
}

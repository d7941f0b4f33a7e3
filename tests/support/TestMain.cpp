// Test entry: every test program runs with its homes, documents and settings in a private
// temporary folder, so a test can never read or change the user's real files.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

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

  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

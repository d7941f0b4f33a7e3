// brondavox-cli tag: tagging files as the music library does, and showing a file's items.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioFiles.h"
#include "TestSupport.h"
#include "common/FileNames.h"

using namespace bvx::test;

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The tool's path is fixed when the test is built.
const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

// The exit status and both output streams, decoded as UTF-8.
struct CliRun {
  int status;
  QString out;
  QString err;
};

CliRun cli(const QStringList& args) {
  QByteArray out, err;
  const int status = runProgram(kCli, args, &out, &err);
  return {status, QString::fromUtf8(out), QString::fromUtf8(err)};
}

}  // namespace

TEST(CmdTag, TagsFilesAndShowsTheirItems) {
  QString error;
  // 0.5 s of silence, 1.5 s of tone, then 0.25 s of silence: a start point of 0.5 and a length
  // near 2.25.
  const QString source = bvx::test::audio::audioFile(
      bvx::test::audio::AudioType::Wav,
      bvx::test::audio::Signal().silence(0.5).tone(1.5).silence(0.25), &error);
  ASSERT_FALSE(source.isEmpty()) << error.toStdString();
  const QString dir = makeTempDir();
  // The tab in the name would split a tab-separated output line. The tool prints it as backslash-t
  // (see oddShown), so the line keeps five fields.
  const QString odd = dir + QStringLiteral("/tab\there 歌.wav");
  ASSERT_TRUE(QFile::copy(source, odd));
  const QString text = dir + QStringLiteral("/notes.mp3");
  // A .mp3 holding text: it must fail, and its bytes must stay unchanged.
  ASSERT_TRUE(writeFileBytes(text, "not music"));
  const QString oddShown = dir + QStringLiteral("/tab\\there 歌.wav");

  // Status 1 if any file failed. Each argument gets one output line, in argument order.
  CliRun run = cli({QStringLiteral("tag"), odd, text, dir + QStringLiteral("/gone.wav")});
  EXPECT_EQ(run.status, 1);  // two of the three failed
  const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
  // The values are the silence scan's, as the music library writes them.
  const QStringList fields = lines[0].split(QLatin1Char('\t'));
  ASSERT_EQ(fields.size(), 5);  // the tab in the name is written "\t"
  EXPECT_EQ(fields[0], oddShown);
  EXPECT_EQ(fields[1], QStringLiteral("tagged"));
  EXPECT_EQ(fields[2], QStringLiteral("0.5"));
  // The length is measured from the sound, so a small tolerance is allowed.
  EXPECT_NEAR(fields[4].toDouble(), 2.25, 0.05);
  // Keeps the three values to compare with later runs.
  const QString values = fields.mid(2).join(QLatin1Char('\t'));
  EXPECT_TRUE(lines[1].startsWith(text + QStringLiteral("\terror\t")));
  EXPECT_EQ(lines[2], dir + QStringLiteral("/gone.wav\terror\tno such file"));
  EXPECT_EQ(readFileBytes(text), QByteArray("not music"));

  // A file that already has the values is reported as such, with status 0 and the same values.
  run = cli({QStringLiteral("tag"), odd});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, oddShown + QStringLiteral("\talready-tagged\t") + values + QLatin1Char('\n'));

  run = cli({QStringLiteral("tag"), QStringLiteral("--show"), odd});
  EXPECT_EQ(run.status, 0);
  // --show prints SPONIT, EPONIT and LENGTH as KEY=value, equal to the tag run's fields 2 to 4.
  EXPECT_EQ(run.out, QStringLiteral("SPONIT=%1\nEPONIT=%2\nLENGTH=%3\n").arg(fields[2], fields[3], fields[4]));

  // A file without a tag gives no stdout, a message on stderr, and status 1.
  run = cli({QStringLiteral("tag"), QStringLiteral("--show"), text});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.isEmpty());
  EXPECT_TRUE(run.err.contains(QStringLiteral("no APE tag")));

  // Missing file arguments give status 2.
  EXPECT_EQ(cli({QStringLiteral("tag")}).status, 2);
  EXPECT_EQ(cli({QStringLiteral("tag"), QStringLiteral("--show")}).status, 2);
}

// Each file that cannot be tagged says why, in the file system's words.
TEST(CmdTag, EveryFailureNamesItsCause) {
  QString error;
  const QString source = bvx::test::audio::audioFile(bvx::test::audio::AudioType::Wav,
                                                     bvx::test::audio::Signal().tone(1.0), &error);
  ASSERT_FALSE(source.isEmpty()) << error.toStdString();
  const QString dir = makeTempDir();
  const QString fifo = dir + QStringLiteral("/pipe.wav");
  // A FIFO under a music name. The expected reason comes from the file's type, not from reading
  // it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString locked = dir + QStringLiteral("/locked.wav");
  ASSERT_TRUE(QFile::copy(source, locked));
  const int holder = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
  ASSERT_GE(holder, 0);
  // While this descriptor holds an exclusive lock, the test expects the tool to report the file
  // "in use".
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  struct Case {
    const char* name;
    QString path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"a folder", dir, "is a directory"},
      {"a FIFO", fifo, "not a regular file"},
      {"missing", dir + QStringLiteral("/gone.wav"), "no such file"},
      {"locked by another writer", locked, "in use"},
  };
  // A disk without room for the tag: a file whose last block is nearly full needs a new one.
  SmallTmpfs disk(512);
  QString full;
  // Only where a small tmpfs could be made. Otherwise the full-disk case is left out.
  if (disk.usable()) {
    QByteArray bytes = readFileBytes(source);
    // Leaves the file 6 bytes short of a 4096 multiple. For example, 5000 bytes get 4096 − 6 − 904
    // = 3186 more, giving 8186. A tag longer than 6 bytes then needs a new block.
    bytes.append(QByteArray(4096 - 6 - bytes.size() % 4096, '\0'));  // trailing bytes after the sound
    full = disk.path() + QStringLiteral("/full.wav");
    ASSERT_TRUE(writeFileBytes(full, bytes));
    // Takes the disk's remaining space, so that new block cannot be had.
    ASSERT_TRUE(disk.fill());
    cases.push_back({"no room on the disk", full, "no space left"});
  }
  for (const Case& c : cases) {
    const CliRun run = cli({QStringLiteral("tag"), c.path});
    EXPECT_EQ(run.status, 1) << c.name;
    // Each failure prints path, "error" and the reason, separated by tabs.
    EXPECT_EQ(run.out, c.path + QStringLiteral("\terror\t") + QLatin1String(c.reason) + QLatin1Char('\n')) << c.name;
  }
  ::close(holder);
  // Runs after the lock is released. --show on a folder reports on stderr, prefixed with the
  // tool's name.
  const CliRun show = cli({QStringLiteral("tag"), QStringLiteral("--show"), dir});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.err, QStringLiteral("brondavox-cli: ") + dir + QStringLiteral(": is a directory\n"));
}

// Names in GBK or Latin-1 bytes are tagged, and printed with their odd bytes as \xNN.
TEST(CmdTag, NamesThatAreNotUtf8) {
  QString error;
  const QString source = bvx::test::audio::audioFile(
      bvx::test::audio::AudioType::Wav, bvx::test::audio::Signal().silence(0.5).tone(1.0), &error);
  ASSERT_FALSE(source.isEmpty()) << error.toStdString();
  const QString dir = makeTempDir();
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* shown;
  };
  const Case cases[] = {
      {"gbk", QByteArray("\xb5\xea\xb8\xe8.wav"), "\\xB5\\xEA\\xB8\\xE8.wav"},
      {"latin-1", QByteArray("caf\xe9.wav"), "caf\\xE9.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is built from raw bytes, so the name reaches the tool unchanged.
    const QByteArray path = QFile::encodeName(dir) + "/" + c.bytes;
    ASSERT_TRUE(writeFileBytes(DecodeFileName(path), readFileBytes(source)));
    QByteArray out;
    // Byte arguments and raw stdout, so no decoding alters the name.
    ASSERT_EQ(runProgramBytes(kCli, {QByteArray("tag"), path}, &out), 0);
    const QList<QByteArray> fields = out.trimmed().split('\t');
    ASSERT_EQ(fields.size(), 5) << out.toStdString();
    // The folder part prints as it is. Only the name's non-UTF-8 bytes appear as \xNN.
    EXPECT_EQ(fields[0], QFile::encodeName(dir) + "/" + c.shown);
    EXPECT_EQ(fields[1], QByteArray("tagged"));
    EXPECT_EQ(fields[2], QByteArray("0.5"));
    ASSERT_EQ(runProgramBytes(kCli, {QByteArray("tag"), QByteArray("--show"), path}, &out), 0);
    // The start point comes from the 0.5 s of leading silence.
    EXPECT_TRUE(out.startsWith("SPONIT=0.5\n")) << out.toStdString();
  }
}

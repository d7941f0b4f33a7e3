/*
 * Runs the command-line program's synth subcommand as a separate process and checks what it leaves
 * behind: the exit code, the path echoed on standard output, a phrase on standard error, and the
 * WAV file with its channel count. One table of cases shares a single temporary folder, and a
 * final folder listing shows that only the successful runs left files there. A second test passes
 * an output name as raw bytes that are not UTF-8, and then feeds the text through standard input
 * instead of an argument.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <sys/stat.h>

#include "TestSupport.h"
#include "common/FileNames.h"

namespace {

// The program under test comes from a path fixed at build time by a macro, so the test runs
// whichever binary the build names.
const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

// Reads a little-endian 16-bit value. Each byte is cast to uint8_t first so a byte with its high
// bit set is not sign-extended. For example, bytes 0x02, 0x00 give 2. Offset 22 of a standard
// 44-byte WAV header is the channel count.
int u16At(const QByteArray& b, int at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

}  // namespace

TEST(SynthCli, WritesTheWavOnlyWhenItHasAudio) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("synth"));
  // A directory created ahead of time under a .wav name makes the "folder under the output name"
  // case fail when it writes. The mkdir must succeed, so the folder must not already exist.
  ASSERT_EQ(::mkdir(QString(dir + QStringLiteral("/folder.wav")).toUtf8().constData(), 0755), 0);
  struct Case {
    const char* name;
    QStringList args;  // "-o FILE" is added for the named file
    QString file;
    int exitCode;
    const char16_t* stderrPart;  // empty: success
    int channels;
  };
  const QString voice = QStringLiteral("eSpeak NG cmn-Latn-pinyin");
  // Exit codes in the table fall into three groups. 0 means success, 1 means a failure found while
  // synthesizing or writing, and 2 means a bad or missing argument.
  const Case cases[] = {
      {"Mandarin, default format",
       {QStringLiteral("--voice"), voice, QStringLiteral("欢迎光临，全场8.5折")},
       QStringLiteral("a.wav"),
       0,
       u"",
       2},
      {"female voice, every setting",
       {QStringLiteral("--voice"), QStringLiteral("eSpeak NG cmn-Latn-pinyin+f3"), QStringLiteral("--format"),
        QStringLiteral("0"), QStringLiteral("--rate"), QStringLiteral("5"), QStringLiteral("--pitch"),
        QStringLiteral("-3"), QStringLiteral("--volume"), QStringLiteral("80"), QStringLiteral("%Date%")},
       QStringLiteral("b.wav"),
       0,
       u"",
       1},
      {"Cantonese",
       {QStringLiteral("--voice"), QStringLiteral("eSpeak NG yue+f2"), QStringLiteral("欢迎光临")},
       QStringLiteral("c.wav"),
       0,
       u"",
       2},
      {"unknown voice",
       {QStringLiteral("--voice"), QStringLiteral("aisnobody"), QStringLiteral("欢迎")},
       QStringLiteral("d.wav"),
       1,
       u"unknown voice",
       0},
      {"silence is refused",
       {QStringLiteral("--voice"), voice, QStringLiteral("--volume"), QStringLiteral("0"), QStringLiteral("欢迎")},
       QStringLiteral("e.wav"),
       1,
       u"没有声音",
       0},
      {"empty text", {QStringLiteral("--voice"), voice, QString()}, QStringLiteral("f.wav"), 1, u"文稿内容为空", 0},
      {"rate out of range",
       {QStringLiteral("--voice"), voice, QStringLiteral("--rate"), QStringLiteral("11"), QStringLiteral("欢迎")},
       QStringLiteral("g.wav"),
       2,
       u"--rate",
       0},
      {"format that is no number",
       {QStringLiteral("--voice"), voice, QStringLiteral("--format"), QStringLiteral("x"), QStringLiteral("欢迎")},
       QStringLiteral("h.wav"),
       2,
       u"--format",
       0},
      {"folder under the output name",
       {QStringLiteral("--voice"), voice, QStringLiteral("欢迎")},
       QStringLiteral("folder.wav"),
       1,
       u"is a directory",
       0},
      {"no output", {QStringLiteral("--voice"), voice, QStringLiteral("欢迎")}, QString(), 2, u"usage", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args = QStringList{QStringLiteral("synth")} + c.args;
    const QString path = dir + QLatin1Char('/') + c.file;
    // Only the "no output" case leaves out -o. It expects the usage text and exit code 2.
    if (!c.file.isEmpty()) args << QStringLiteral("-o") << path;
    QByteArray out;
    QByteArray err;
    // runProgram returns the exit code; standard error is printed alongside a mismatch to make
    // failures readable.
    EXPECT_EQ(bvx::test::runProgram(kCli, args, &out, &err), c.exitCode) << err.toStdString();
    const QString part = QString::fromUtf16(c.stderrPart);
    if (part.isEmpty()) {
      // On success standard output is exactly the path plus one newline, nothing more.
      EXPECT_EQ(QString::fromUtf8(out), path + QLatin1Char('\n'));
      const QByteArray wav = bvx::test::readFileBytes(path);
      // More than the 44-byte header plus 1000 bytes shows that real audio was written, not just a
      // header.
      ASSERT_GT(wav.size(), 44 + 1000);
      EXPECT_EQ(u16At(wav, 22), c.channels);
    } else {
      EXPECT_TRUE(out.isEmpty());
      EXPECT_TRUE(QString::fromUtf8(err).contains(part)) << err.toStdString();
      // A failed run must leave no file at its path. folder.wav is excluded because the directory
      // made above stays there.
      if (!c.file.isEmpty() && c.file != QLatin1String("folder.wav")) {
        EXPECT_EQ(StatFile(path).kind, FileStatus::Missing);
      }
    }
  }
  // Nothing but the finished files is left in the folder (no temporary file).
  QProcess ls;
  // -A lists hidden entries too, so a dot-named temporary file left behind would show up in the
  // listing.
  ls.start(QStringLiteral("ls"), {QStringLiteral("-A"), dir});
  ASSERT_TRUE(ls.waitForFinished());
  // ls prints names sorted, so the expected list is the three successful outputs plus the pre-made
  // folder, in that order.
  EXPECT_EQ(QString::fromUtf8(ls.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav"),
                         QStringLiteral("folder.wav")}));
}

TEST(SynthCli, TextFromStandardInputAndANameThatIsNotUtf8) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("stdin"));
  // The name bytes are joined to the encoded folder as raw bytes, never through QString, so they
  // reach the program unconverted.
  const QByteArray name = EncodeFileName(dir) + "/\xB9\xE3\xB8\xE6.wav";  // GBK
  QByteArray out;
  QByteArray err;
  ASSERT_EQ(bvx::test::runProgramBytes(kCli, {"synth", "--voice", "eSpeak NG en", "-o", name, "Open from 9 to 21"},
                                       &out, &err),
            0)
      << err.toStdString();
  // Standard output shows the non-UTF-8 bytes as backslash-x escapes, while the folder part is
  // printed as its encoded bytes.
  EXPECT_EQ(out, QByteArray("\\xB9\\xE3\\xB8\\xE6.wav\n").prepend(EncodeFileName(dir) + "/"));
  // DecodeFileName turns the raw bytes back into a QString, so the stat finds the file under its
  // real byte name.
  EXPECT_EQ(StatFile(DecodeFileName(name)).kind, FileStatus::Regular);

  QProcess stdinRun;
  const QString path = dir + QStringLiteral("/in.wav");
  // No text argument is given, so the program has to read its text from standard input.
  stdinRun.start(kCli, {QStringLiteral("synth"), QStringLiteral("--voice"), QStringLiteral("eSpeak NG cmn-Latn-pinyin"),
                        QStringLiteral("-o"), path});
  ASSERT_TRUE(stdinRun.waitForStarted());
  stdinRun.write(QStringLiteral("今天%Week%，欢迎光临\n").toUtf8());
  // Closing the write channel ends the input. Without it the program would keep waiting, and the
  // 60-second wait below would time out.
  stdinRun.closeWriteChannel();
  ASSERT_TRUE(stdinRun.waitForFinished(60000));
  EXPECT_EQ(stdinRun.exitCode(), 0) << stdinRun.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(stdinRun.readAllStandardOutput()), path + QLatin1Char('\n'));
}

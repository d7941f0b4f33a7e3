// brondavox-cli play: the player's events with their times, whole or between two points, into
// a WAV file on the virtual clock and in real time without sound; bad files and arguments.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

#include "AudioFiles.h"
#include "SignalMeasure.h"
#include "TestSupport.h"

namespace fixtures = bvx::test::audio;

namespace {

// Path of the command-line tool under test, fixed when the tests are built.
const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

// One line of the tool's standard output, split at tabs: the time in seconds, the event name and
// an optional detail.
struct Line {
  double seconds;
  QString event;
  QString detail;
};

// Blank lines are skipped. A missing field comes back empty from value(), and a time that is not a
// number becomes 0, so a malformed line fails on its content rather than crashing the test.
std::vector<Line> parse(const QByteArray& out) {
  std::vector<Line> lines;
  for (const QByteArray& raw : out.split('\n')) {
    if (raw.isEmpty()) continue;
    const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
    lines.push_back({fields.value(0).toDouble(), fields.value(1), fields.value(2)});
  }
  return lines;
}

class CmdPlayTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, created when the fixture is built.
  QString dir = bvx::test::makeTempDir(QStringLiteral("play"));
  // Makes a 440 Hz MP3 tone at level 0.5, 44.1 kHz stereo. EXPECT is used instead of ASSERT
  // because the helper returns a value; on failure the empty path is still returned, and the later
  // run fails on it.
  QString tone(double seconds) {
    QString error;
    const QString path = fixtures::audioFile(fixtures::AudioType::Mp3Lame,
                                             fixtures::Signal(44100, 2).tone(seconds, 0.5, 440.0), &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
  }
};

TEST_F(CmdPlayTest, PrintsTheEventsAtTheirTimesAndWritesTheSound) {
  struct Case {
    const char* name;
    QStringList range;
    std::vector<std::pair<const char*, double>> events;  // event, time in seconds
    double heardSeconds;
  };
  // Expected times are measured from the start of playback, not from the start of the file.
  // Playing 0.5 to 1.5 s of the 3 s tone therefore ends at 1.0 s.
  const Case cases[] = {
      {"whole file",
       {},
       {{"OnOpenMedia", 0},
        {"OnPlayStateChange", 0},
        {"OnPlayStart", 0},
        {"OnBeforePlayEnd", 1.0},
        {"OnEndPos", 2.95},
        {"OnPlayStop", 2.95},
        {"OnPlayStateChange", 2.95}},
       2.95},
      {"from 0.5 s to 1.5 s",
       {QStringLiteral("--from"), QStringLiteral("0.5"), QStringLiteral("--to"), QStringLiteral("1.5")},
       {{"OnOpenMedia", 0},
        {"OnPlayStateChange", 0},
        {"OnPlayStart", 0},
        {"OnBeforePlayEnd", 0.8},
        {"OnEndPos", 1.0},
        {"OnPlayStop", 1.0},
        {"OnPlayStateChange", 1.0}},
       1.0},
  };
  const QString file = tone(3.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same out.wav, so each run replaces what the previous case wrote.
    const QString wav = QDir(dir).filePath(QStringLiteral("out.wav"));
    QByteArray out, err;
    const int status =
        bvx::test::runProgram(kCli, QStringList{QStringLiteral("play"), file} + c.range + QStringList{QStringLiteral("--output"), QStringLiteral("wav:") + wav},
                              &out, &err);
    ASSERT_EQ(status, 0) << err.toStdString();
    const std::vector<Line> lines = parse(out);
    ASSERT_EQ(lines.size(), c.events.size()) << out.toStdString();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].event, QLatin1String(c.events[i].first)) << i;
      // A tolerance of 0.011 s lets a time be about one 10 ms step off in either direction.
      EXPECT_NEAR(lines[i].seconds, c.events[i].second, 0.011) << i;
    }
    // The detail of the first line is the file that was opened. The first state change reports
    // playing and the last one reports stopped.
    EXPECT_EQ(lines[0].detail, file);
    EXPECT_EQ(lines[1].detail, QStringLiteral("PS_PLAYING"));
    EXPECT_EQ(lines.back().detail, QStringLiteral("PS_STOPPED"));

    std::vector<std::int16_t> samples;
    int rate = 0, channels = 0;
    ASSERT_TRUE(fixtures::decodeWithFfmpegTool(wav, &samples, &rate, &channels));
    const auto left = bvx::test::ChannelOf(samples, channels, 0);
    std::size_t heard = 0;
    // Counts sound in 441-frame windows of the left channel, which are 10 ms at 44.1 kHz. A window
    // counts as heard when its RMS is above 0.1. For example, 2.95 s of tone gives about 295
    // windows, or 130095 frames, which divided by 44100 is 2.95 s. The 0.03 tolerance allows about
    // three windows either way.
    for (std::size_t at = 0; at + 441 <= left.size(); at += 441) {
      if (bvx::test::RmsOf(left, at, 441) > 0.1) heard += 441;
    }
    EXPECT_NEAR(static_cast<double>(heard) / rate, c.heardSeconds, 0.03);
  }
}

// With the null output the tool runs on the wall clock. A 0.6 s tone should therefore end after
// roughly its own length, and the wide 0.25 s tolerance absorbs scheduling delay.
TEST_F(CmdPlayTest, PlaysInRealTimeWithoutSound) {
  QString error;
  const QString file =
      fixtures::audioFile(fixtures::AudioType::Wav, fixtures::Signal(16000, 1).tone(0.6, 0.5, 440.0), &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  QByteArray out, err;
  ASSERT_EQ(bvx::test::runProgram(kCli, {QStringLiteral("play"), file, QStringLiteral("--output"), QStringLiteral("null")},
                                  &out, &err),
            0)
      << err.toStdString();
  const std::vector<Line> lines = parse(out);
  // Five lines is the least needed for open, state change, start, end position and stop.
  ASSERT_GE(lines.size(), 5u) << out.toStdString();
  const auto endPos = std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.event == QLatin1String("OnEndPos"); });
  ASSERT_NE(endPos, lines.end());
  EXPECT_NEAR(endPos->seconds, 0.55, 0.25) << "real time";
}

// A file the tool cannot play exits with 1 and reports OnError on standard output. A bad command
// line exits with 2 and prints a message on standard error.
TEST_F(CmdPlayTest, BadFilesAndArgumentsFail) {
  struct Case {
    const char* name;
    QStringList args;
    int status;
    QString outContains;
  };
  const Case cases[] = {
      {"missing file", {QStringLiteral("play"), dir + QStringLiteral("/gone.mp3"), QStringLiteral("--output"), QStringLiteral("null")},
       1, QStringLiteral("OnError\t2 不能打开文件")},
      {"text named .mp3",
       {QStringLiteral("play"), fixtures::makeTextFileNamed(dir, QStringLiteral("t.mp3")), QStringLiteral("--output"),
        QStringLiteral("null")},
       1, QStringLiteral("OnError\t41 不支持的文件格式")},
      {"no file", {QStringLiteral("play")}, 2, QString()},
      {"unknown output", {QStringLiteral("play"), tone(1.0), QStringLiteral("--output"), QStringLiteral("speaker")}, 2, QString()},
      {"bad point", {QStringLiteral("play"), tone(1.0), QStringLiteral("--from"), QStringLiteral("abc")}, 2, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray out, err;
    EXPECT_EQ(bvx::test::runProgram(kCli, c.args, &out, &err), c.status);
    // An empty expected text means standard output is not checked for that case.
    if (!c.outContains.isEmpty()) {
      EXPECT_TRUE(QString::fromUtf8(out).contains(c.outContains)) << out.toStdString();
    }
    if (c.status == 2) {
      EXPECT_TRUE(err.startsWith("brondavox-cli: ")) << err.toStdString();
    }
  }
}

// A 44.1 kHz stereo WAV of one level throughout.
QString constantWav(const QString& dir, const QString& name, double seconds) {
  // The sample count is frames times two channels, every sample at 4000. For example, 1.0 s gives
  // 44100 frames and 88200 samples. An empty path signals that writing failed.
  const std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 44100) * 2, 4000);
  const QString path = dir + QLatin1Char('/') + name;
  return fixtures::writeWavFile(path, samples, 44100, 2) ? path : QString();
}

TEST_F(CmdPlayTest, AWavOutputThatCannotBeWrittenIsRefusedWithItsCauseAndTheInputStays) {
  const QString input = constantWav(dir, QStringLiteral("input.wav"), 1.0);
  const QByteArray inputBytes = bvx::test::readFileBytes(input);
  const QString link = dir + QStringLiteral("/link.wav");
  // The link makes the tool recognise the input through a different name, not just by an identical
  // path.
  ASSERT_TRUE(QFile::link(input, link));
  struct Case {
    const char* name;
    QString output;
    QString cause;
  };
  const Case cases[] = {
      {"the input itself", input, QStringLiteral("is the file being played")},
      {"a link to the input", link, QStringLiteral("is the file being played")},
      {"a folder", dir, QStringLiteral("is a directory")},
      {"in a folder that does not exist", dir + QStringLiteral("/missing/out.wav"), QStringLiteral("no such file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray out, err;
    EXPECT_NE(bvx::test::runProgram(kCli, {QStringLiteral("play"), input, QStringLiteral("--output"), QStringLiteral("wav:") + c.output},
                                    &out, &err),
              0);
    EXPECT_TRUE(QString::fromUtf8(err).contains(c.cause)) << err.toStdString();
    // The refusal must state the real cause, not fall back to the message about finding no free
    // sound card.
    EXPECT_FALSE(err.contains("不能找到一个空余的声卡")) << "not a missing sound card: " << err.toStdString();
    // A refused output must not have truncated or overwritten the file being played.
    EXPECT_EQ(bvx::test::readFileBytes(input), inputBytes);
  }
}

TEST_F(CmdPlayTest, AWavRenderCutShortByASignalKeepsATrueHeader) {
  // Five minutes render for a while even on the virtual clock.
  const QString input = constantWav(dir, QStringLiteral("long.wav"), 300.0);
  const QString output = dir + QStringLiteral("/cut.wav");
  // Each signal in turn stops a fresh run that writes to the same cut.wav.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    QProcess play;
    play.start(kCli, {QStringLiteral("play"), input, QStringLiteral("--output"), QStringLiteral("wav:") + output});
    ASSERT_TRUE(play.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(output).size() < 4 * 1024 * 1024 && waited.elapsed() < 20000) QThread::msleep(5);
    // If the tool has already finished, a signal would test nothing, so the case stops here.
    ASSERT_EQ(play.state(), QProcess::Running) << "the render ended before it could be cut";
    ::kill(static_cast<pid_t>(play.processId()), signal);
    ASSERT_TRUE(play.waitForFinished(10000));
    // CrashExit means the process ended by the signal rather than by exiting, even though it still
    // finished writing the header.
    EXPECT_EQ(play.exitStatus(), QProcess::CrashExit) << "the tool still dies by the signal";
    const QByteArray bytes = bvx::test::readFileBytes(output);
    ASSERT_GE(bytes.size(), 44);
    // Reads a little-endian unsigned 32-bit field. The top byte is widened to 32 bits before the
    // shift by 24, so a byte of 0x80 or more does not overflow an int.
    const auto u32 = [&](int at) {
      return static_cast<qint64>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24);
    };
    // In a 44-byte header, offset 40 is the data chunk's size and offset 4 is the RIFF size, which
    // is the file size minus 8.
    EXPECT_GT(u32(40), 4 * 1024 * 1024 - 44) << "the header says what the file holds";
    EXPECT_EQ(u32(40), bytes.size() - 44);
    EXPECT_EQ(u32(4), bytes.size() - 8);
    // 16-bit stereo frames are 4 bytes each, so the data size must be a multiple of 4 to hold only
    // whole frames.
    EXPECT_EQ(u32(40) % 4, 0) << "whole frames";
  }
}

}  // namespace

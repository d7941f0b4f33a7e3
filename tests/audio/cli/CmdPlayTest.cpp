// brondavox-cli play: the player's events with their times, whole or between two points, into
// a WAV file on the virtual clock and in real time without sound; bad files and arguments.

#include <gtest/gtest.h>

#include <QDir>

#include "AudioFiles.h"
#include "SignalMeasure.h"
#include "TestSupport.h"

namespace fixtures = bvx::test::audio;

namespace {

const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

struct Line {
  double seconds;
  QString event;
  QString detail;
};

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
  QString dir = bvx::test::makeTempDir(QStringLiteral("play"));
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
      EXPECT_NEAR(lines[i].seconds, c.events[i].second, 0.011) << i;
    }
    EXPECT_EQ(lines[0].detail, file);
    EXPECT_EQ(lines[1].detail, QStringLiteral("PS_PLAYING"));
    EXPECT_EQ(lines.back().detail, QStringLiteral("PS_STOPPED"));

    std::vector<std::int16_t> samples;
    int rate = 0, channels = 0;
    ASSERT_TRUE(fixtures::decodeWithFfmpegTool(wav, &samples, &rate, &channels));
    const auto left = bvx::test::ChannelOf(samples, channels, 0);
    std::size_t heard = 0;
    for (std::size_t at = 0; at + 441 <= left.size(); at += 441) {
      if (bvx::test::RmsOf(left, at, 441) > 0.1) heard += 441;
    }
    EXPECT_NEAR(static_cast<double>(heard) / rate, c.heardSeconds, 0.03);
  }
}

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
  ASSERT_GE(lines.size(), 5u) << out.toStdString();
  const auto endPos = std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.event == QLatin1String("OnEndPos"); });
  ASSERT_NE(endPos, lines.end());
  EXPECT_NEAR(endPos->seconds, 0.55, 0.25) << "real time";
}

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
    if (!c.outContains.isEmpty()) {
      EXPECT_TRUE(QString::fromUtf8(out).contains(c.outContains)) << out.toStdString();
    }
    if (c.status == 2) {
      EXPECT_TRUE(err.startsWith("brondavox-cli: ")) << err.toStdString();
    }
  }
}

}  // namespace

// brondavox-cli broadcast as a kiosk runs it: a private home with documents and music, a
// simulated stretch rendered into a WAV file, and a real-time broadcast ended by SIGTERM.

#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>
#include <QRegularExpression>

#include "AudioFiles.h"
#include "TestSupport.h"
#include "app/Folders.h"
#include "app/PlayPolicyStore.h"
#include "common/GbkText.h"
#include "common/Guid.h"
#include "documents/DocumentList.h"
#include "scheduler/PublicVar.h"

namespace {

namespace fixtures = bvx::test::audio;

// Points the homes at a fresh folder and fills it: two documents, three tracks, a document every
// `intervalSec` seconds.
QString makeHome(int intervalSec) {
  // Each call gets its own temporary root, so the homes of different tests never share a log, list
  // or settings file.
  const QString root = bvx::test::makeTempDir(QStringLiteral("kiosk"));
  // Set before Init_Folders so the folders it fills in lie under this root.
  qputenv("BRONDAVOX_HOME", (root + QStringLiteral("/home")).toUtf8());
  qputenv("BRONDAVOX_DOCS", (root + QStringLiteral("/docs")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
  TPublicVar folders;
  Init_Folders(folders);
  TDocList list;
  // Each document gets a fresh GUID and a 3-second speech WAV at 16000 Hz mono, stored at the path
  // DocumentFilePath derives from the item.
  for (const char* title : {"开业大酬宾", "会员日"}) {
    TPeddleItem item;
    item.SetsGUID(NewGuidString());
    item.SetDocTitle(QString::fromUtf8(title));
    fixtures::Signal voice(16000, 1);
    voice.speech(3.0);
    EXPECT_TRUE(fixtures::writeAudioFile(DocumentFilePath(folders.AppWavPath, item, QStringLiteral(".wav")),
                                         fixtures::AudioType::Wav, voice));
    Add_Peddle_List(list, item);
  }
  EXPECT_TRUE(Save_Peddle_List(list, folders.AppListDoc));
  for (int i = 0; i < 3; ++i) {
    fixtures::Signal music(44100, 2);
    // 300 + 50 * i gives 300, 350 and 400 for the three tracks, so no two are alike.
    music.tone(12.0, 0.4, 300.0 + 50 * i);
    EXPECT_TRUE(fixtures::writeAudioFile(folders.AppMp3Path + QStringLiteral("曲%1.wav").arg(i), fixtures::AudioType::Wav,
                                         music));
  }
  TPlayPolicySetup policy;
  // The spacing the tests vary: 10 s for a minute, 20 s for an hour, 1 s for the real-time run.
  policy.DocIntervalSec = intervalSec;
  policy.DocPlayMode = 2;
  EXPECT_TRUE(Save_Play_Policy(policy));
  return root;
}

// Drops the empty piece after a final newline, so a trailing '\n' is not counted as a line.
QStringList outputLines(const QByteArray& out) {
  QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

// The log file's lines (GBK, CR LF), without the line the log writes when it creates its file.
QStringList logFileLines(const QString& root) {
  // The log file is named after today's date, yyyyMMdd.log, under home/Log.
  const QString name = root + QStringLiteral("/home/Log/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                       QStringLiteral(".log");
  QStringList lines;
  for (const QString& line : FromGbk(bvx::test::readFileBytes(name)).split(QStringLiteral("\r\n"))) {
    // Only stamped lines contain '] [' between time and level; this drops the creation line and
    // the empty piece after the last CR LF.
    if (line.contains(QStringLiteral("] ["))) lines.append(line);
  }
  return lines;
}

// A 60-second simulated broadcast with a document every 10 s, cycling music, rendered into a WAV
// file.
TEST(BroadcastCli, ASimulatedStretchLogsLikeTheProgramAndRendersTheMixIntoAWavFile) {
  const QString root = makeHome(10);
  const QString wav = root + QStringLiteral("/air.wav");
  QByteArray out, err;
  ASSERT_EQ(bvx::test::runProgram(QStringLiteral(BRONDAVOX_CLI_PATH),
                                  {QStringLiteral("broadcast"), QStringLiteral("--simulate"), QStringLiteral("60"),
                                   QStringLiteral("--output"), QStringLiteral("wav:") + wav, QStringLiteral("--music-mode"),
                                   QStringLiteral("cycle")},
                                  &out, &err),
            0)
      << err.constData();
  const QStringList lines = outputLines(out);
  ASSERT_GE(lines.size(), 8) << out.constData();
  const QRegularExpression stamped(QStringLiteral(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] \[信息\] - (.*)$)"));
  QStringList messages;
  QDateTime first, last;
  // Every stdout line must be a stamped info line; the first and last stamps bound the stretch.
  for (const QString& line : lines) {
    const QRegularExpressionMatch match = stamped.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QDateTime at = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!first.isValid()) first = at;
    last = at;
    messages.append(match.captured(2));
  }
  // Joining the first three messages and keeping sections 0 and 1 compares the first two messages
  // as one string.
  EXPECT_EQ(messages.mid(0, 3).join(QLatin1Char('|')).section(QLatin1Char('|'), 0, 1),
            QStringLiteral("软件正在初始化......|播放引擎初始化成功！"));
  EXPECT_TRUE(messages[2].startsWith(QStringLiteral("扫描文件用时："))) << messages[2].toStdString();
  EXPECT_TRUE(messages.contains(QStringLiteral("一键播放启动")));
  EXPECT_EQ(messages.back(), QStringLiteral("一键停止执行"));
  // With a document due every 10 s over 60 s, each of the two titles must play at least twice.
  EXPECT_GE(messages.count(QStringLiteral("语音文稿：开业大酬宾 播放成功")), 2);
  EXPECT_GE(messages.count(QStringLiteral("语音文稿：会员日 播放成功")), 2);
  // Virtual time: a minute of broadcast stamped as a minute, whatever the machine took.
  EXPECT_NEAR(first.msecsTo(last) / 1000.0, 60.0, 1.0);
  // stdout and the day's log file must hold the same lines in the same order.
  EXPECT_EQ(logFileLines(root).join(QLatin1Char('\n')), lines.join(QLatin1Char('\n')))
      << "the log file holds the very same lines";

  std::vector<std::int16_t> samples;
  int rate = 0, channels = 0;
  ASSERT_TRUE(fixtures::decodeWithFfmpegTool(wav, &samples, &rate, &channels));
  // Sample count divided by channels and rate gives the file's length in seconds, which must be 60
  // within 1.5.
  EXPECT_NEAR(static_cast<double>(samples.size()) / channels / rate, 60.0, 1.5);
}

// Each document of a simulated hour is in the as-run record, as the log tells it.
TEST(BroadcastCli, TheAsRunRecordOfAnHourMatchesTheLog) {
  // A simulated hour with a document every 20 s and output discarded; the asrun command then
  // prints the as-run record, which must list the same plays in the same order as the log.
  const QString root = makeHome(20);
  QByteArray out, err;
  ASSERT_EQ(bvx::test::runProgram(QStringLiteral(BRONDAVOX_CLI_PATH),
                                  {QStringLiteral("broadcast"), QStringLiteral("--simulate"), QStringLiteral("3600"),
                                   QStringLiteral("--output"), QStringLiteral("null")},
                                  &out, &err),
            0)
      << err.constData();
  // The log's starts: time and title.
  const QRegularExpression started(QStringLiteral(R"(^\[(.{23})\] \[信息\] - 语音文稿：(.*) 播放成功$)"));
  QList<std::pair<QDateTime, QString>> logged;
  for (const QString& line : outputLines(out)) {
    const QRegularExpressionMatch match = started.match(line);
    if (match.hasMatch()) {
      logged.append({QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), match.captured(2)});
    }
  }
  // 3600 s at 20 s spacing should give well over 100 plays.
  ASSERT_GT(logged.size(), 100);

  QByteArray record;
  ASSERT_EQ(bvx::test::runProgram(QStringLiteral(BRONDAVOX_CLI_PATH), {QStringLiteral("asrun")}, &record, &err), 0)
      << err.constData();
  QStringList rows = outputLines(record);
  ASSERT_FALSE(rows.isEmpty());
  // takeFirst removes the header so rows and logged index the same plays.
  EXPECT_TRUE(rows.takeFirst().startsWith(QStringLiteral("due\tstart\tend\ttitle\tsguid\toutcome")));
  ASSERT_EQ(rows.size(), logged.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const QStringList fields = rows[i].split(QLatin1Char('\t'));
    // Ten tab-separated fields; the test reads due (0), start (1), title (3), outcome (5) and the
    // levels at 6, 7 and 9.
    ASSERT_EQ(fields.size(), 10) << rows[i].toStdString();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    const QDateTime start = QDateTime::fromString(fields[1], format);
    EXPECT_EQ(fields[3], logged[i].second);
    // Record and log start times may differ by at most 100 ms.
    EXPECT_LE(std::abs(logged[i].first.msecsTo(start)), 100) << rows[i].toStdString();
    // An empty due time marks a play not scheduled; only the first, from the one-key start, has
    // none.
    EXPECT_EQ(fields[0].isEmpty(), i == 0) << "only the first was started by hand";
    // The last one was on air when the broadcast stopped.
    EXPECT_EQ(fields[5], i + 1 == rows.size() && fields[5] == QStringLiteral("stopped") ? QStringLiteral("stopped")
                                                                                       : QStringLiteral("played"));
    // Field 6 must lie between -12 and 0.
    EXPECT_LT(fields[6].toDouble(), 0.0);
    EXPECT_GT(fields[6].toDouble(), -12.0) << "the speech's peak";
    EXPECT_LT(fields[9].toDouble(), fields[7].toDouble()) << "the music under it is lower than the speech";
  }
}

// A real-time broadcast with a 1 s document interval, stopped by SIGTERM once it reports being on
// air; it must exit normally with code 0 and log the one-key stop last.
TEST(BroadcastCli, SigtermEndsARealTimeBroadcastWithTheOneKeyStop) {
  const QString root = makeHome(1);
  QProcess tool;
  tool.start(QStringLiteral(BRONDAVOX_CLI_PATH),
             {QStringLiteral("broadcast"), QStringLiteral("--output"), QStringLiteral("null")});
  ASSERT_TRUE(tool.waitForStarted());
  // Until the broadcast is on air.
  QByteArray out;
  // Waits up to 100 times 100 ms, about 10 s, for the start message; the process is terminated
  // whether or not it appeared.
  for (int i = 0; i < 100 && !out.contains("一键播放启动"); ++i) {
    tool.waitForReadyRead(100);
    out += tool.readAllStandardOutput();
  }
  // terminate sends SIGTERM on Unix, so the program can end through its own stop path instead of
  // being killed.
  tool.terminate();
  ASSERT_TRUE(tool.waitForFinished(10000));
  // Lines written during shutdown are collected once the process has finished.
  out += tool.readAllStandardOutput();
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
  const QStringList lines = outputLines(out);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("一键停止执行"))) << out.constData();
}

TEST(BroadcastCli, BadOptionsAreRefused) {
  // A non-numeric or negative simulate length, an unknown music mode or output, a WAV target of
  // "/", and a stray argument: each must be refused.
  const QStringList cases[] = {
      {QStringLiteral("--simulate"), QStringLiteral("soon")},
      {QStringLiteral("--simulate"), QStringLiteral("-5")},
      {QStringLiteral("--music-mode"), QStringLiteral("shuffle")},
      {QStringLiteral("--output"), QStringLiteral("speaker")},
      {QStringLiteral("--output"), QStringLiteral("wav:/")},
      {QStringLiteral("extra")},
  };
  for (const QStringList& options : cases) {
    QByteArray err;
    // stdout is not captured (nullptr); only stderr is checked.
    EXPECT_NE(bvx::test::runProgram(QStringLiteral(BRONDAVOX_CLI_PATH), QStringList{QStringLiteral("broadcast")} + options,
                                    nullptr, &err),
              0)
        << options.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(err.isEmpty());
  }
}

}  // namespace

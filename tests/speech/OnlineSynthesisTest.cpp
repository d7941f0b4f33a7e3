// Online synthesis against our stand-in client library (tests/speech/standin): the strings sent,
// the order of the calls, the WAV written, and every way a synthesis fails.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "TestSupport.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "common/FileNames.h"
#include "common/GbkText.h"
#include "common/ProgramHome.h"
#include "log/MyLog.h"
#include "speech/DocSynthesizer.h"
#include "speech/MscLibrary.h"
#include "speech/OnlineSynthesis.h"
#include "speech/VoiceCatalogue.h"

namespace {

using namespace bvx::speech;

const QString kStandIn = QStringLiteral(MSC_STANDIN_PATH);
const QString kStandInLacking = QStringLiteral(MSC_STANDIN_LACKING_PATH);

QString u(const char16_t* s) { return QString::fromUtf16(s); }

// Reads a little-endian 32-bit value, the highest byte shifted in first: bytes 10 27 00 00 give
// 0x2710, that is 10000.
std::uint32_t u32At(const QByteArray& b, int at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
int u16At(const QByteArray& b, int at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Builds an online document item; by the expected strings, voice 0 is aisjiuxu, 1 aisxping and 3
// aisbabyxu, and the defaults are speed 50, pitch 50, volume 95 and no background sound.
TPeddleItem Document(const QString& appId, int voice = 1, int speed = 50, int pitch = 50, int volume = 95,
                     bool bgm = false) {
  TPeddleItem item;
  item.SetSpeech(OnlineVoiceRecord(voice, true, appId));
  item.SetOnLine(true);
  item.SetSpeed(speed);
  item.SetPitch(pitch);
  item.SetVolume(static_cast<std::uint8_t>(volume));
  item.SetUseBGM(bgm);
  return item;
}

// Every line the application log receives while it lives.
class LogCapture {
 public:
  // Installs a fresh log as the application log and collects each new line through its callback;
  // one capture per case keeps cases from seeing each other's lines.
  LogCapture() : FLog(QString(), QString(), bvx::test::makeTempDir(QStringLiteral("log"))) {
    FLog.SetOnNewLogAdd([this](const QString& line, TLogType) { FLines.append(line); });
    SetAppLog(&FLog);
  }
  // Detaching on destruction keeps later code from writing to the destroyed log.
  ~LogCapture() { SetAppLog(nullptr); }
  QString all() const { return FLines.join(QLatin1Char('\n')); }

 private:
  TMyLog FLog;
  QStringList FLines;
};

// The calls the stand-in received, one line each; the audio fetches are counted, not listed.
QStringList Calls(const QString& recordFile, int* fetches = nullptr) {
  QStringList calls;
  int count = 0;
  for (const QString& line : QString::fromUtf8(bvx::test::readFileBytes(recordFile)).split(QLatin1Char('\n'))) {
    if (line.isEmpty()) continue;
    if (line.startsWith(QLatin1String("QTTSAudioGet"))) {
      ++count;
      continue;
    }
    calls.append(line);
  }
  if (fetches) *fetches = count;
  return calls;
}

QStringList ListFolder(const QString& dir) {
  QProcess ls;
  // ls -A lists dot-named files too, so a hidden temporary file would show up.
  ls.start(QStringLiteral("ls"), {QStringLiteral("-A"), dir});
  ls.waitForFinished();
  return QString::fromUtf8(ls.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Sums user and system CPU time of this process in seconds, the microsecond parts divided by
  // 1e6.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(OnlineSynthesis, ParameterStrings) {
  // Login parameters carry the application id and the current folder as working directory.
  EXPECT_EQ(iFlyLoginParams(QStringLiteral("5b7e1a2c")), QByteArray("appid = 5b7e1a2c, work_dir = ."));
  const struct {
    const char* name;
    TPeddleItem item;
    const char* expected;
  } cases[] = {
      {"defaults", Document(QStringLiteral("5b7e1a2c")),
       "voice_name = aisxping, text_encoding = gb2312, sample_rate = 16000, speed = 50, volume = 95, pitch = 50, "
       "rdn = 2, background_sound = 0"},
      {"ends of the ranges and background sound", Document(QStringLiteral("5b7e1a2c"), 0, 0, 100, 95, true),
       "voice_name = aisjiuxu, text_encoding = gb2312, sample_rate = 16000, speed = 0, volume = 95, pitch = 100, "
       "rdn = 2, background_sound = 1"},
      {"child's voice, quiet", Document(QStringLiteral("5b7e1a2c"), 3, 7, 9, 0),
       "voice_name = aisbabyxu, text_encoding = gb2312, sample_rate = 16000, speed = 7, volume = 0, pitch = 9, "
       "rdn = 2, background_sound = 0"},
  };
  // Text encoding, sample rate and rdn are the same in every case; voice, speed, volume, pitch and
  // background sound follow the item, and a valid item reports no record problem.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iFlySessionParams(c.item), QByteArray(c.expected));
    EXPECT_TRUE(iFlyRecordProblem(c.item).isEmpty());
  }
}

TEST(OnlineSynthesis, WritesTheServicesAudioBehindAPatchedHeader) {
  // A local TMscLibrary is passed to the synthesis explicitly, so this test does not touch the
  // process-wide library.
  TMscLibrary library;
  ASSERT_TRUE(library.Load(kStandIn)) << library.LoadError().toStdString();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("wav"));
  const QString record = dir + QStringLiteral("/calls.txt");
  qputenv("BVX_MSC_STANDIN_LOG", record.toUtf8());
  LogCapture log;

  const QString text = u(u"欢迎%Date%");  // sent as typed: no placeholder is filled on this road
  const QByteArray gbk = ToGbk(text);
  const QString path = dir + QStringLiteral("/doc.wav");
  QString error;
  ASSERT_TRUE(iFlyTTS_To_Wav(Document(QStringLiteral("5b7e1a2c")), text, path, &error, library)) << error.toStdString();

  const QByteArray wav = bvx::test::readFileBytes(path);
  const std::uint32_t audioBytes = static_cast<std::uint32_t>(gbk.size()) * 1600;
  ASSERT_EQ(wav.size(), 44 + qsizetype(audioBytes));
  EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the audio, so
  // 16036 for 16000 audio bytes.
  EXPECT_EQ(u32At(wav, 4), audioBytes + 36);
  EXPECT_EQ(u32At(wav, 4) + 8, std::uint32_t(wav.size()));
  EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
  // A 16-byte fmt chunk, PCM format 1, one channel, 16000 Hz, 32000 bytes per second (16000 × 2),
  // 2-byte frames of 16 bits.
  EXPECT_EQ(u32At(wav, 16), 16u);
  EXPECT_EQ(u16At(wav, 20), 1);
  EXPECT_EQ(u16At(wav, 22), 1);
  EXPECT_EQ(u32At(wav, 24), 16000u);
  EXPECT_EQ(u32At(wav, 28), 32000u);
  EXPECT_EQ(u16At(wav, 32), 2);
  EXPECT_EQ(u16At(wav, 34), 16);
  EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
  // The data size must match the audio actually written.
  EXPECT_EQ(u32At(wav, 40), audioBytes);

  int fetches = 0;
  // Exact call sequence: login, session begin, one text put with the GBK bytes in hex and their
  // count, a normal session end, logout; Calls leaves the fetches out.
  EXPECT_EQ(Calls(record, &fetches),
            (QStringList{QStringLiteral("MSPLogin\t\t\tappid = 5b7e1a2c, work_dir = ."),
                         QStringLiteral("QTTSSessionBegin\tvoice_name = aisxping, text_encoding = gb2312, "
                                        "sample_rate = 16000, speed = 50, volume = 95, pitch = 50, rdn = 2, "
                                        "background_sound = 0"),
                         QStringLiteral("QTTSTextPut\tstandin-session-1\t") + QString::fromLatin1(gbk.toHex()) +
                             QLatin1Char('\t') + QString::number(gbk.size()) + QLatin1Char('\t'),
                         QStringLiteral("QTTSSessionEnd\tstandin-session-1\tNormal"), QStringLiteral("MSPLogout")}));
  // The pieces, and the calls between them that brought nothing yet.
  EXPECT_GE(fetches, 2 * int((audioBytes + 3199) / 3200));
  EXPECT_TRUE(log.all().contains(u(u"连接讯飞平台合成音频成功")));
  // The application id stays out of the log.
  EXPECT_FALSE(log.all().contains(QStringLiteral("5b7e1a2c")));
  // Only the record and the WAV remain in the folder: no temporary file is left beside the
  // document.
  EXPECT_EQ(ListFolder(dir), (QStringList{QStringLiteral("calls.txt"), QStringLiteral("doc.wav")}));
}

TEST(OnlineSynthesis, EveryFailureIsReportedAndLeavesTheDocumentsWavAsItWas) {
  TMscLibrary library;
  ASSERT_TRUE(library.Load(kStandIn)) << library.LoadError().toStdString();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("fail"));
  // A directory under a document's name makes the final file unwritable.
  ASSERT_EQ(::mkdir(EncodeFileName(dir + QStringLiteral("/folder.wav")).constData(), 0755), 0);
  // Every case except the folder starts from this content and must end with it unchanged.
  const QByteArray oldWav("the document's earlier WAV");
  const QString appId = QStringLiteral("5b7e1a2c");
  // The calls, in order, of a session that logged in and began, even when it then fails.
  const QStringList fullSession{QStringLiteral("MSPLogin"), QStringLiteral("QTTSSessionBegin"),
                                QStringLiteral("QTTSTextPut"), QStringLiteral("QTTSSessionEnd"),
                                QStringLiteral("MSPLogout")};
  // Cases with no calls are turned away before login: an unset or malformed application id, an
  // unwritable path, or a volume out of range; empty text logs in and out without a session.
  const struct {
    const char* name;
    TPeddleItem item;
    const char16_t* text;
    const char* file;
    const char16_t* error;  // the reason given, and logged unless marked otherwise
    const char16_t* alsoLogged;
    QStringList calls;  // the calls' names, in order
  } cases[] = {
      {"wrong application id", Document(QStringLiteral("00000000")), u"欢迎", "a.wav",
       u"登录讯飞开放平台出错，返回码：10407", u"", {QStringLiteral("MSPLogin"), QStringLiteral("MSPLogout")}},
      {"text refused", Document(appId), u"欢迎#refuse", "b.wav", u"向讯飞平台提交文本时出错，返回码：10109",
       u"连接讯飞平台合成音频时出错，返回码：10109", fullSession},
      {"error while fetching", Document(appId), u"欢迎#midfail", "c.wav",
       u"连接讯飞平台合成音频时出错，返回码：10114", u"", fullSession},
      {"session without audio", Document(appId), u"欢迎#noaudio", "d.wav", u"讯飞平台没有送来音频，文稿没有声音",
       u"", fullSession},
      {"clipping audio", Document(appId), u"欢迎#loud", "e.wav", u"在线合成的音频不能播出", u"", fullSession},
      {"empty text", Document(appId), u"", "f.wav", u"文稿内容为空", u"",
       {QStringLiteral("MSPLogin"), QStringLiteral("MSPLogout")}},
      {"application id not set", Document(QString()), u"欢迎", "g.wav", u"未设置在线语音合成的应用ID", u"", {}},
      {"application id that would add a parameter", Document(QStringLiteral("ab,c=d12")), u"欢迎", "h.wav",
       u"应为8位字母或数字", u"", {}},
      {"folder under the document's name", Document(appId), u"欢迎", "folder.wav", u"is a directory", u"", {}},
      {"volume outside the range", Document(appId, 1, 50, 50, 120), u"欢迎", "i.wav", u"0到100", u"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A record file per case keeps each case's calls apart.
    const QString record = dir + QLatin1Char('/') + QLatin1String(c.file) + QStringLiteral(".calls");
    qputenv("BVX_MSC_STANDIN_LOG", record.toUtf8());
    const QString path = dir + QLatin1Char('/') + QLatin1String(c.file);
    const bool folder = QLatin1String(c.file) == QLatin1String("folder.wav");
    if (!folder) {
      ASSERT_TRUE(bvx::test::writeFileBytes(path, oldWav));
    }
    LogCapture log;
    QString error;
    EXPECT_FALSE(iFlyTTS_To_Wav(c.item, u(c.text), path, &error, library));
    EXPECT_TRUE(error.contains(u(c.error))) << error.toStdString();
    // Empty text is the one failure that leaves the log empty; every other reason is logged as
    // well as returned.
    if (QString::fromUtf16(c.text).isEmpty()) {
      EXPECT_TRUE(log.all().isEmpty()) << log.all().toStdString();  // login and logout only, nothing logged
    } else {
      EXPECT_TRUE(log.all().contains(u(c.error))) << log.all().toStdString();
    }
    // An empty alsoLogged is contained in any text, so this check only bites where a second logged
    // line is named.
    EXPECT_TRUE(log.all().contains(u(c.alsoLogged)));
    QStringList names;
    // Only each call's name, the text before the first tab, is compared.
    for (const QString& call : Calls(record)) names.append(call.section(QLatin1Char('\t'), 0, 0));
    EXPECT_EQ(names, c.calls);
    // Where a session began, it is still ended with Normal after the failure.
    if (!c.calls.isEmpty() && c.calls.size() > 2) {
      EXPECT_TRUE(Calls(record).contains(QStringLiteral("QTTSSessionEnd\tstandin-session-1\tNormal")));
    }
    if (!folder) {
      EXPECT_EQ(bvx::test::readFileBytes(path), oldWav);
    }
  }
  // No half-made file is left behind.
  for (const QString& name : ListFolder(dir)) {
    EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
  }
}

TEST(OnlineSynthesis, AServiceThatSendsNothingIsGivenUpWithoutSpinningACore) {
  TMscLibrary library;
  ASSERT_TRUE(library.Load(kStandIn)) << library.LoadError().toStdString();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("stall"));
  qputenv("BVX_MSC_STANDIN_LOG", QByteArray());
  LogCapture log;
  QString error;
  const double cpuBefore = CpuSeconds();
  EXPECT_FALSE(iFlyTTS_To_Wav(Document(QStringLiteral("5b7e1a2c")), QStringLiteral("#stall"),
                              dir + QStringLiteral("/x.wav"), &error, library, 400));
  // Waiting 0.4 s for the service costs a small part of that in processor time.
  EXPECT_LT(CpuSeconds() - cpuBefore, 0.2);
  // Giving up is reported as no audio arriving, and logged with return code -3.
  EXPECT_TRUE(error.contains(u(u"没有送来音频，合成中止"))) << error.toStdString();
  EXPECT_TRUE(log.all().contains(u(u"连接讯飞平台合成音频时出错，返回码：-3")));
  // No output file is created, not even an empty one.
  EXPECT_EQ(StatFile(dir + QStringLiteral("/x.wav")).kind, FileStatus::Missing);
}

TEST(OnlineSynthesis, TheLibraryIsBoundOnlyWhenWhole) {
  const QString dir = bvx::test::makeTempDir(QStringLiteral("lib"));
  const QString openToAll = dir + QStringLiteral("/open.so");
  ASSERT_TRUE(bvx::test::writeFileBytes(openToAll, bvx::test::readFileBytes(kStandIn)));
  ASSERT_EQ(::chmod(EncodeFileName(openToAll).constData(), 0666), 0);
  // A FIFO named like a library, which loading must refuse as not a regular file.
  ASSERT_EQ(::mkfifo(EncodeFileName(dir + QStringLiteral("/fifo.so")).constData(), 0644), 0);
  const struct {
    const char* name;
    QString path;
    const char* reason;  // empty: loads
  } cases[] = {
      {"the stand-in", kStandIn, ""},
      {"missing", dir + QStringLiteral("/none.so"), "no such file"},
      {"lacking one of the six calls", kStandInLacking, "lacks QTTSAudioGet"},
      {"writable by anyone", openToAll, "writable by other users"},
      {"a FIFO", dir + QStringLiteral("/fifo.so"), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMscLibrary library;
    // Load succeeds only where no reason is expected; an empty reason is contained in any text, so
    // the next check then passes whatever LoadError holds.
    EXPECT_EQ(library.Load(c.path), *c.reason == '\0');
    EXPECT_TRUE(library.LoadError().contains(QLatin1String(c.reason))) << library.LoadError().toStdString();
    // On refusal no entry point is left bound, as checked on MSPLogin and QTTSSessionEnd.
    EXPECT_EQ(library.MSPLogin != nullptr, *c.reason == '\0');
    EXPECT_EQ(library.QTTSSessionEnd != nullptr, *c.reason == '\0');
    if (library.Loaded()) {
      EXPECT_NE(library.EntryPoint(QStringLiteral("QTTSTextPut")), nullptr);
      EXPECT_EQ(library.EntryPoint(QStringLiteral("MSPUpload")), nullptr);  // not one the stand-in has
    } else {
      // A synthesis with it says so and calls nothing.
      LogCapture log;
      QString error;
      EXPECT_FALSE(iFlyTTS_To_Wav(Document(QStringLiteral("5b7e1a2c")), QStringLiteral("x"),
                                  dir + QStringLiteral("/y.wav"), &error, library));
      EXPECT_TRUE(error.contains(u(u"在线语音合成库未加载"))) << error.toStdString();
      // The reason Load gave must also reach the log.
      EXPECT_TRUE(log.all().contains(QLatin1String(c.reason)));
    }
  }
  EXPECT_EQ(TMscLibrary::EntryNames().size(), 21);
}

TEST(OnlineSynthesis, TheProcessLoadsTheLibraryFromTheProgramHome) {
  LogCapture log;
  // The library path is the program home followed directly by Plugins/libmsc.so, so the home path
  // ends in a separator.
  EXPECT_EQ(MscLibraryPath(), ProgramHomePath() + QStringLiteral("Plugins/libmsc.so"));
  // With no Plugins folder the load fails and the failure is logged exactly once.
  EXPECT_FALSE(Load_MSC_Library());
  EXPECT_EQ(log.all().count(u(u"在线语音合成库未能加载")), 1);
  ASSERT_TRUE(MakeFolders(ProgramHomePath() + QStringLiteral("Plugins")));
  ASSERT_EQ(::symlink(EncodeFileName(kStandIn).constData(), EncodeFileName(MscLibraryPath()).constData()), 0);
  // Never relative to the current folder: from elsewhere it is found all the same.
  ASSERT_EQ(::chdir("/"), 0);
  // Load_MSC_Library binds the process-wide library that MscLibrary() returns; Free_MSC_Library
  // unbinds it.
  EXPECT_TRUE(Load_MSC_Library());
  EXPECT_TRUE(MscLibrary().Loaded());
  Free_MSC_Library();
  EXPECT_FALSE(MscLibrary().Loaded());
}

namespace {

// The editor's synthesizer for the online voices: the document's WAV, and a preview that plays
// and leaves no file behind.
TEST(OnlineSynthesis, TheEditorsSynthesizerWritesTheDocumentAndPlaysAPreview) {
  TMscLibrary library;
  ASSERT_TRUE(library.Load(kStandIn)) << library.LoadError().toStdString();
  qunsetenv("BVX_MSC_STANDIN_LOG");
  LogCapture log;
  // A null output lets the player run without a sound device.
  bvx::audio::OutputChoice nullOutput;
  nullOutput.kind = bvx::audio::OutputKind::Null;
  bvx::audio::AudioSystem audio(RealClock(), nullOutput);
  TBAudioEngine player(nullptr, audio);
  ASSERT_TRUE(player.Init_Player(1, 1));
  TOnlineDocSynthesizer synthesizer(library, &player);
  QString error;
  ASSERT_TRUE(synthesizer.Init(&error));

  const TPeddleItem item = Document(QStringLiteral("5b7e1a2c"));
  const QString path = bvx::test::makeTempDir(QStringLiteral("doc")) + QStringLiteral("/doc.wav");
  // A good text gives DSO_Done and a WAV larger than its header; #refuse gives DSO_Failed with a
  // reason.
  EXPECT_EQ(synthesizer.SynthesizeToFile(item.Speech(), item, u(u"开业大酬宾"), path, &error), DSO_Done)
      << error.toStdString();
  EXPECT_GT(bvx::test::readFileBytes(path).size(), 44);
  EXPECT_EQ(synthesizer.SynthesizeToFile(item.Speech(), item, QStringLiteral("#refuse"), path, &error), DSO_Failed);
  EXPECT_FALSE(error.isEmpty());

  // Preview files in the temp folder are listed first, so the check after StopPreview can show
  // that the preview's file was removed.
  const QStringList before = QDir(QDir::tempPath()).entryList({QStringLiteral("brondavox-preview-*")});
  ASSERT_TRUE(synthesizer.Preview(item.Speech(), item, u(u"试听"), nullptr, &error)) << error.toStdString();
  // Preview returns with the player already playing; StopPreview stops it.
  EXPECT_EQ(player.PlayState(), PS_PLAYING);
  synthesizer.StopPreview();
  EXPECT_EQ(player.PlayState(), PS_STOPPED);
  EXPECT_EQ(QDir(QDir::tempPath()).entryList({QStringLiteral("brondavox-preview-*")}), before)
      << "the preview's file is gone with it";
}

}  // namespace

// brondavox-cli voices, and synth with the online voices against our stand-in client library.

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

// Path of the command-line program, fixed at build time; each test runs it as a child process.
const QString kCli = QStringLiteral(BRONDAVOX_CLI_PATH);

// Builds a QString from a UTF-16 literal, so the expected Chinese texts do not depend on how
// narrow literals are encoded.
QString u(const char16_t* s) { return QString::fromUtf16(s); }

// Writes the online application id into the settings the tests rely on the program reading; an
// empty value must read as not set.
void SetAppIdSetting(const QString& value) {
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  settings.setValue(QStringLiteral("OnlineAppID"), value);
  // sync() flushes the value to storage before the child process starts, so the program sees this
  // case's id and not the previous one.
  settings.sync();
}

}  // namespace

TEST(VoicesCli, CatalogueOrderOnlineThenLocal) {
  SetAppIdSetting(QStringLiteral("5b7e1a2c"));
  QByteArray out;
  QByteArray err;
  ASSERT_EQ(bvx::test::runProgram(kCli, {QStringLiteral("voices")}, &out, &err), 0) << err.toStdString();
  // SkipEmptyParts drops the empty piece after the final newline, so every entry is a voice line.
  const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 4);
  const QString tab = QStringLiteral("\t");
  // The first online voice is checked in full: nine tab-separated fields, the fifth empty, the
  // last the name the service knows.
  EXPECT_EQ(lines.at(0), QStringList({u(u"许久"), u(u"在线"), u(u"男"), u(u"国语"), QString(), u(u"科大讯飞"),
                                      u(u"★★★★☆"), u(u"在线引擎,国语男声,推荐指数：★★★★☆"),
                                      QStringLiteral("aisjiuxu")})
                             .join(tab));
  EXPECT_TRUE(lines.at(1).startsWith(u(u"小萍\t在线\t女\t国语\t")));
  EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("\taisxping")));
  EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("\taisjinger")));
  EXPECT_TRUE(lines.at(3).endsWith(QStringLiteral("\taisbabyxu")));
  // The application id is a deployment secret: never printed.
  EXPECT_FALSE(out.contains("5b7e1a2c"));
  // The local engine's voices follow, each with nine fields.
  bool mandarin = false;
  // Every line from the fifth on must be a local voice; split() keeps empty fields, so such a line
  // still counts nine.
  for (int i = 4; i < lines.size(); ++i) {
    const QStringList fields = lines.at(i).split(tab);
    ASSERT_EQ(fields.size(), 9) << lines.at(i).toStdString();
    EXPECT_EQ(fields.at(1), u(u"本地"));
    // The eSpeak NG pinyin voice is picked out by its last field, and its other fields must
    // describe the Mandarin male voice.
    if (fields.at(8) == QLatin1String("eSpeak NG cmn-Latn-pinyin")) {
      mandarin = true;
      EXPECT_EQ(fields.at(0), u(u"国语男声"));
      EXPECT_EQ(fields.at(2), u(u"男"));
      EXPECT_EQ(fields.at(3), u(u"国语"));
      EXPECT_EQ(fields.at(5), QStringLiteral("eSpeak NG"));
    }
  }
  EXPECT_TRUE(mandarin);

  // An extra argument after voices is a usage error with exit status 2; out and err are reused and
  // their contents not checked.
  EXPECT_EQ(bvx::test::runProgram(kCli, {QStringLiteral("voices"), QStringLiteral("x")}, &out, &err), 2);
}

TEST(SynthCli, OnlineVoicesThroughTheClientLibraryInTheProgramHome) {
  // The program is expected to load Plugins/libmsc.so from the home named by BRONDAVOX_HOME; the
  // loop below swaps that file per case.
  const QString home = QString::fromLocal8Bit(qgetenv("BRONDAVOX_HOME"));
  const QString plugins = home + QStringLiteral("/Plugins");
  // mkdir must succeed, so Plugins must not yet exist in that home when this test starts.
  ASSERT_EQ(::mkdir(plugins.toUtf8().constData(), 0755), 0);
  const QByteArray libraryName = QString(plugins + QStringLiteral("/libmsc.so")).toUtf8();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("online"));
  ASSERT_EQ(::mkdir(QString(dir + QStringLiteral("/folder.wav")).toUtf8().constData(), 0755), 0);
  const QString record = dir + QStringLiteral("/calls.txt");
  qputenv("BVX_MSC_STANDIN_LOG", record.toUtf8());
  const QString voice = QStringLiteral("aisjinger");
  // Start of the recorded QTTSSessionBegin line for voice aisjinger; each case's sessionParams
  // appends the settings that follow it.
  const QString params = QStringLiteral(
      "QTTSSessionBegin\tvoice_name = aisjinger, text_encoding = gb2312, sample_rate = 16000, ");
  struct Case {
    const char* name;
    const char* appId;
    const char* library;  // what Plugins/libmsc.so is: "standin", "lacking" or "" for nothing
    QStringList args;
    const char* file;
    int exitCode;
    QString stderrPart;  // empty: success
    QString sessionParams;  // the session's parameters the service must have received (success only)
  };
  const Case cases[] = {
      {"defaults", "5b7e1a2c", "standin", {QStringLiteral("欢迎光临")}, "a.wav", 0, {},
       params + QStringLiteral("speed = 50, volume = 95, pitch = 50, rdn = 2, background_sound = 0")},
      {"every setting", "5b7e1a2c", "standin",
       {QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("--pitch"), QStringLiteral("100"),
        QStringLiteral("--volume"), QStringLiteral("95"), QStringLiteral("--bgm"), QStringLiteral("%Date%")},
       "b.wav", 0, {},
       params + QStringLiteral("speed = 0, volume = 95, pitch = 100, rdn = 2, background_sound = 1")},
      {"login refused", "00000000", "standin", {QStringLiteral("欢迎")}, "c.wav", 1,
       u(u"登录讯飞开放平台出错，返回码：10407"), {}},
      {"text refused", "5b7e1a2c", "standin", {QStringLiteral("欢迎#refuse")}, "d.wav", 1,
       u(u"向讯飞平台提交文本时出错，返回码：10109"), {}},
      {"error mid-stream", "5b7e1a2c", "standin", {QStringLiteral("欢迎#midfail")}, "e.wav", 1,
       u(u"连接讯飞平台合成音频时出错，返回码：10114"), {}},
      {"no audio", "5b7e1a2c", "standin", {QStringLiteral("欢迎#noaudio")}, "f.wav", 1, u(u"没有送来音频"), {}},
      {"application id not set", "", "standin", {QStringLiteral("欢迎")}, "g.wav", 1, u(u"未设置在线语音合成的应用ID"),
       {}},
      {"unwritable output", "5b7e1a2c", "standin", {QStringLiteral("欢迎")}, "folder.wav", 1,
       QStringLiteral("is a directory"), {}},
      {"library missing", "5b7e1a2c", "", {QStringLiteral("欢迎")}, "h.wav", 1, u(u"在线语音合成库未加载"), {}},
      {"library lacking a call", "5b7e1a2c", "lacking", {QStringLiteral("欢迎")}, "i.wav", 1,
       QStringLiteral("lacks QTTSAudioGet"), {}},
      {"speed outside 0..100", "5b7e1a2c", "standin", {QStringLiteral("--rate"), QStringLiteral("101"),
       QStringLiteral("欢迎")}, "j.wav", 2, QStringLiteral("--rate must be a whole number from 0 to 100"), {}},
      {"no format for an online voice", "5b7e1a2c", "standin", {QStringLiteral("--format"), QStringLiteral("3"),
       QStringLiteral("欢迎")}, "k.wav", 2, QStringLiteral("--format"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetAppIdSetting(QLatin1String(c.appId));
    ::unlink(libraryName.constData());
    const QString library = QLatin1String(c.library) == QLatin1String("standin")   ? QStringLiteral(MSC_STANDIN_PATH)
                            : QLatin1String(c.library) == QLatin1String("lacking") ? QStringLiteral(MSC_STANDIN_LACKING_PATH)
                                                                                  : QString();
    if (!library.isEmpty()) {
      ASSERT_EQ(::symlink(library.toUtf8().constData(), libraryName.constData()), 0);
    }
    ::unlink(record.toUtf8().constData());
    const QString path = dir + QLatin1Char('/') + QLatin1String(c.file);
    QByteArray out;
    QByteArray err;
    const QStringList args = QStringList{QStringLiteral("synth"), QStringLiteral("--voice"), voice} + c.args +
                             QStringList{QStringLiteral("-o"), path};
    EXPECT_EQ(bvx::test::runProgram(kCli, args, &out, &err), c.exitCode) << err.toStdString();
    if (c.stderrPart.isEmpty()) {
      // On success stdout holds exactly the output path and a newline, and the WAV must hold audio
      // past its 44-byte header.
      EXPECT_EQ(QString::fromUtf8(out), path + QLatin1Char('\n'));
      const QByteArray wav = bvx::test::readFileBytes(path);
      EXPECT_GT(wav.size(), 44);
      // Bytes 22 and 23 hold the little-endian channel count, here 1.
      EXPECT_EQ(wav.mid(22, 2), QByteArray("\x01\x00", 2));  // mono
      // The record was deleted before the run, so only this run's calls are searched for the
      // expected session parameters.
      EXPECT_TRUE(QString::fromUtf8(bvx::test::readFileBytes(record)).contains(c.sessionParams));
    } else {
      // On failure nothing reaches stdout, the reason is on stderr and the application id appears
      // nowhere in it.
      EXPECT_TRUE(out.isEmpty());
      EXPECT_TRUE(QString::fromUtf8(err).contains(c.stderrPart)) << err.toStdString();
      EXPECT_FALSE(err.contains("5b7e1a2c"));
      // Each failing case writes to its own file name, which must read back empty; folder.wav is a
      // directory and is not read.
      if (QLatin1String(c.file) != QLatin1String("folder.wav")) {
        EXPECT_TRUE(bvx::test::readFileBytes(path).isEmpty());
      }
    }
  }
}

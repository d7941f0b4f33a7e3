// Local synthesis through the process's one espeak-ng engine: the WAV files of every format, rate
// and pitch heard in the sound, Chinese read as Chinese, the Cantonese path, nothing silent or
// clipped reaching a file, and the preview in memory. Texts stay short: every test speaks.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "TestSupport.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "common/FileNames.h"
#include "log/MyLog.h"
#include "speech/ChineseReading.h"
#include "speech/EspeakEngine.h"
#include "speech/Placeholders.h"
#include "speech/SpeechWav.h"
#include "speech/SystemTTS.h"

using namespace bvx::speech;

namespace {

const QString kMandarin = QStringLiteral("eSpeak NG cmn-Latn-pinyin");
const QString kMandarinFemale = QStringLiteral("eSpeak NG cmn-Latn-pinyin+f3");
const QString kCantonese = QStringLiteral("eSpeak NG yue");
const QString kEnglish = QStringLiteral("eSpeak NG en");

std::uint32_t u32At(const QByteArray& b, int at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
         (static_cast<std::uint8_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24);
}
int u16At(const QByteArray& b, int at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Median fundamental of the voiced 40 ms frames, by autocorrelation between 60 and 400 Hz.
double MedianF0(const std::vector<std::int16_t>& samples, int rate) {
  const std::size_t frame = static_cast<std::size_t>(rate) * 40 / 1000;
  std::vector<double> found;
  for (std::size_t at = 0; at + 2 * frame < samples.size(); at += frame) {
    double energy = 0;
    for (std::size_t i = 0; i < frame; ++i) energy += double(samples[at + i]) * samples[at + i];
    if (energy / frame < 1e5) continue;  // a pause
    int bestLag = 0;
    double best = 0;
    for (int lag = rate / 400; lag < rate / 60; ++lag) {
      double sum = 0;
      for (std::size_t i = 0; i < frame; ++i) sum += double(samples[at + i]) * samples[at + i + lag];
      if (sum > best) {
        best = sum;
        bestLag = lag;
      }
    }
    if (bestLag > 0 && best > 0.5 * energy) found.push_back(double(rate) / bestLag);
  }
  if (found.empty()) return 0;
  std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
  return found[found.size() / 2];
}

class LocalSynthesisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(EspeakEngine().isReady()) << EspeakEngine().initError().toStdString(); }

  void SetUp() override {
    log.SetOnNewLogAdd([this](const QString& line, TLogType) { lines.append(line); });
    SetAppLog(&log);
    ASSERT_TRUE(tts.Init_SystemTTS());
  }
  void TearDown() override { SetAppLog(nullptr); }

  SpeechPcm speak(const QString& voice, const QString& text, int rate = 0, int pitch = 0) {
    EXPECT_TRUE(tts.Select_SystemTTS_Voice(voice));
    SpeechPcm pcm;
    QString error;
    EXPECT_TRUE(EspeakEngine().speak({tts.CurrentVoice().identifier, tts.EngineText(text, pitch, rate), rate, 100},
                                     &pcm, &error))
        << error.toStdString();
    return pcm;
  }

  // The engine's thread logs too; the log's own lock guards the lines.
  bool logHas(const QString& text) const {
    log.Lock();
    const bool found =
        std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    log.Unlock();
    return found;
  }

  QString dir = bvx::test::makeTempDir(QStringLiteral("synth"));
  TMyLog log{{}, {}, bvx::test::makeTempDir(QStringLiteral("log"))};
  QStringList lines;  // the log's lines, as the log page gets them
  VirtualClock clock{QDateTime(QDate(2024, 5, 1), QTime(9, 5))};
  TSystemTTS tts{EspeakEngine(), clock, dir + QStringLiteral("/Pronunciation.txt")};
};

}  // namespace

TEST_F(LocalSynthesisTest, CatalogueOfExplicitVoices) {
  QStringList descriptions;
  for (const auto& voice : tts.Voices()) descriptions << voice.description;
  EXPECT_EQ(descriptions, (QStringList{kMandarin, kMandarinFemale, kCantonese, QStringLiteral("eSpeak NG yue+f2"),
                                       kEnglish, QStringLiteral("eSpeak NG en+f3")}));
  const LocalVoiceInfo female = tts.Voices().at(1);
  EXPECT_EQ(female.identifier, QStringLiteral("cmn-Latn-pinyin+f3"));
  EXPECT_EQ(female.gender, QStringLiteral("Female"));
  EXPECT_EQ(female.languageCode, QStringLiteral("804"));
  EXPECT_EQ(tts.Voices().at(2).languageCode, QStringLiteral("C04"));
  EXPECT_FALSE(female.version.isEmpty());
  // Selection is by the exact description; a voice not installed leaves the current one.
  EXPECT_TRUE(tts.Select_SystemTTS_Voice(kCantonese));
  EXPECT_FALSE(tts.Select_SystemTTS_Voice(QStringLiteral("eSpeak NG YUE")));
  EXPECT_FALSE(tts.Select_SystemTTS_Voice(QStringLiteral("VW Hui")));
  EXPECT_EQ(tts.CurrentVoice().description, kCantonese);
}

TEST_F(LocalSynthesisTest, WavHeaderOfEachFormat) {
  const SpeechPcm pcm = speak(kMandarin, QStringLiteral("欢迎光临"));
  ASSERT_EQ(pcm.sampleRate, 22050);
  const double seconds = double(pcm.samples.size()) / pcm.sampleRate;
  struct Case {
    int index;
    int rate;
    int bits;
    int channels;
  };
  const Case cases[] = {{0, 8000, 8, 1},    {15, 16000, 16, 2}, {35, 48000, 16, 2}, {5, 11025, 8, 2},
                        {10, 12000, 16, 1}, {18, 22050, 16, 1}, {21, 24000, 8, 2},  {28, 44100, 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(Get_WavFormat_Type(c.index), c.index + 4);
    TWavFormat format;
    ASSERT_TRUE(WavFormatForIndex(c.index, &format));
    QByteArray wav;
    QString error;
    ASSERT_TRUE(SpeechToWavBytes(pcm, format, &wav, &error)) << error.toStdString();
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    EXPECT_EQ(u32At(wav, 4), std::uint32_t(wav.size() - 8));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(u32At(wav, 16), 16u);
    EXPECT_EQ(u16At(wav, 20), 1);
    EXPECT_EQ(u16At(wav, 22), c.channels);
    EXPECT_EQ(u32At(wav, 24), std::uint32_t(c.rate));
    EXPECT_EQ(u32At(wav, 28), std::uint32_t(c.rate * c.channels * c.bits / 8));
    EXPECT_EQ(u16At(wav, 32), c.channels * c.bits / 8);
    EXPECT_EQ(u16At(wav, 34), c.bits);
    EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(u32At(wav, 40), std::uint32_t(wav.size() - 44));
    // Resampled, not cut or stretched: the same length in time.
    const double fileSeconds = double(wav.size() - 44) / (c.rate * c.channels * c.bits / 8);
    EXPECT_NEAR(fileSeconds, seconds, 0.01);
    EXPECT_TRUE(SpeechWavProblem(wav).isEmpty()) << SpeechWavProblem(wav).toStdString();
  }
  EXPECT_EQ(Get_WavFormat_Type(-1), -1);
  EXPECT_EQ(Get_WavFormat_Type(36), -1);
  EXPECT_EQ(WavFormatCaption(0), QStringLiteral("8kHz8Bit单声道"));
  EXPECT_EQ(WavFormatCaption(29), QStringLiteral("44kHz8Bit立体声"));
  EXPECT_EQ(WavFormatCaption(35), QStringLiteral("48kHz16Bit立体声"));
}

TEST_F(LocalSynthesisTest, StereoCarriesTheVoiceOnBothChannelsWithHeadroom) {
  const SpeechPcm pcm = speak(kMandarin, QStringLiteral("全场八五折"));
  int sourcePeak = 0;
  for (auto s : pcm.samples) sourcePeak = std::max(sourcePeak, std::abs(int(s)));
  TWavFormat format;
  ASSERT_TRUE(WavFormatForIndex(19, &format));  // 22 kHz 16-bit stereo: no resampling
  QByteArray wav;
  QString error;
  ASSERT_TRUE(SpeechToWavBytes(pcm, format, &wav, &error));
  int peak = 0;
  bool same = true;
  for (int at = 44; at + 4 <= wav.size(); at += 4) {
    const auto left = std::int16_t(u16At(wav, at));
    const auto right = std::int16_t(u16At(wav, at + 2));
    same = same && left == right;
    peak = std::max(peak, std::abs(int(left)));
  }
  EXPECT_TRUE(same);
  EXPECT_NEAR(double(peak) / sourcePeak, kSpeechHeadroomGain, 0.002);
}

TEST_F(LocalSynthesisTest, DurationShrinksAsTheRateRises) {
  double previous = 1e9;
  double atZero = 0;
  double atTen = 0;
  for (int rate : {-7, -3, 0, 3, 7, 10}) {
    SCOPED_TRACE(rate);
    const SpeechPcm pcm = speak(kMandarin, QStringLiteral("欢迎光临本店，祝您购物愉快"), rate);
    const double seconds = double(pcm.samples.size()) / pcm.sampleRate;
    EXPECT_LT(seconds, previous);
    previous = seconds;
    if (rate == 0) atZero = seconds;
    if (rate == 10) atTen = seconds;
  }
  // Three times as fast at the top, as a speed factor of 3^(rate/10) says.
  EXPECT_NEAR(atZero / atTen, 3.0, 0.45);
}

TEST_F(LocalSynthesisTest, MedianPitchRisesWithThePitchMarkup) {
  for (const QString& voice : {kMandarin, kMandarinFemale}) {
    SCOPED_TRACE(voice.toStdString());
    const QString text = QStringLiteral("欢迎光临本店");
    const double low = MedianF0(speak(voice, text, 0, -10).samples, 22050);
    const double middle = MedianF0(speak(voice, text, 0, 0).samples, 22050);
    const double high = MedianF0(speak(voice, text, 0, 10).samples, 22050);
    ASSERT_GT(middle, 0);
    EXPECT_LT(low, middle);
    EXPECT_LT(middle, high);
    // About 2^(10/24) = 1.33 apart, each way.
    EXPECT_GT(high / middle, 1.15);
    EXPECT_LT(middle / low, 1.6);
    EXPECT_GT(middle / low, 1.1);
  }
}

TEST_F(LocalSynthesisTest, ChineseIsReadAsChinese) {
  const QString text = NormalizeForReading(
      QStringLiteral("欢迎光临！今天是2024年5月1日，9点过5分，全场8.5折，只要¥19.90，电话13812345678。"),
      ReadingStyle::Mandarin);
  for (const QString& voice : {QStringLiteral("cmn-Latn-pinyin"), QStringLiteral("cmn-Latn-pinyin+f3"),
                               QStringLiteral("yue"), QStringLiteral("yue+f2")}) {
    SCOPED_TRACE(voice.toStdString());
    const QString phonemes = EspeakEngine().textToPhonemes(voice, text);
    EXPECT_FALSE(phonemes.isEmpty());
    EXPECT_FALSE(phonemes.contains(QStringLiteral("(en)"))) << phonemes.toStdString();
  }
  // The check sees the fault it is there for: the plain Mandarin voice reads Hanzi as English.
  EXPECT_TRUE(EspeakEngine()
                  .textToPhonemes(QStringLiteral("cmn"), QStringLiteral("欢迎光临本店"))
                  .contains(QStringLiteral("(en)")));
}

TEST_F(LocalSynthesisTest, CantoneseVoiceGetsTraditionalCharacters) {
  const QString text = QStringLiteral("欢迎光临，优惠１０％");
  ASSERT_TRUE(tts.Select_SystemTTS_Voice(kCantonese));
  const QString cantonese = tts.EngineText(text, 0, 0);
  EXPECT_TRUE(cantonese.contains(QStringLiteral("歡迎光臨"))) << cantonese.toStdString();
  EXPECT_TRUE(cantonese.contains(QStringLiteral("百分之十"))) << cantonese.toStdString();
  ASSERT_TRUE(tts.Select_SystemTTS_Voice(kMandarin));
  const QString mandarin = tts.EngineText(text, 0, 0);
  EXPECT_TRUE(mandarin.contains(QStringLiteral("欢迎光临"))) << mandarin.toStdString();
  ASSERT_TRUE(tts.Select_SystemTTS_Voice(kEnglish));
  EXPECT_TRUE(tts.EngineText(QStringLiteral("Open 24 hours"), 0, 0).contains(QStringLiteral("24")));

  // The file of a Cantonese document, after a Mandarin one, is spoken in Traditional characters.
  const QString path = dir + QStringLiteral("/yue.wav");
  QString error;
  ASSERT_TRUE(tts.SystemTTS_To_Wav(path, {text, 0, 0, 95, 15}, kCantonese, &error)) << error.toStdString();
  EXPECT_EQ(tts.CurrentVoice().description, kCantonese);
}

TEST_F(LocalSynthesisTest, DocumentFileWithPlaceholdersAndMarkup) {
  const QString path = dir + QStringLiteral("/doc.wav");
  QString error;
  const TSystemTTSParams params{QStringLiteral("今天是%Date%，<silence msec=\"300\"/>%Time%。"), 2, 3, 90, 0};
  ASSERT_TRUE(tts.SystemTTS_To_Wav(path, params, kMandarinFemale, &error)) << error.toStdString();
  const QByteArray wav = bvx::test::readFileBytes(path);
  WavAudioSummary summary;
  ASSERT_TRUE(SummarizeWav(wav, &summary, &error));
  EXPECT_EQ(summary.format.sampleRate, 8000);
  EXPECT_EQ(summary.format.bitsPerSample, 8);
  EXPECT_EQ(summary.format.channels, 1);
  EXPECT_GT(summary.frames, 8000);
  // Placeholders are filled at the clock's moment and read as words; markup never reaches the sound as text.
  tts.Select_SystemTTS_Voice(kMandarin);
  const QString spoken = tts.EngineText(Expand_Placeholders(params.text, clock), 3, 2);
  EXPECT_TRUE(spoken.contains(QStringLiteral("二零二四年五月一日"))) << spoken.toStdString();
  EXPECT_TRUE(spoken.contains(QStringLiteral("九点过五分"))) << spoken.toStdString();
  EXPECT_TRUE(spoken.startsWith(QStringLiteral("<prosody pitch=\"59\">"))) << spoken.toStdString();
  EXPECT_TRUE(spoken.contains(QStringLiteral("<break time=\"300ms\"/>"))) << spoken.toStdString();
}

TEST_F(LocalSynthesisTest, PronunciationTableReachesTheMandarinVoice) {
  ASSERT_TRUE(bvx::test::writeFileBytes(dir + QStringLiteral("/Pronunciation.txt"),
                                        QStringLiteral("长大\tzhang3da4\n坏行\n").toUtf8()));
  ASSERT_TRUE(tts.Select_SystemTTS_Voice(kMandarin));
  EXPECT_TRUE(tts.EngineText(QStringLiteral("去银行，长大了"), 0, 0).contains(QStringLiteral(" yin2hang2 ")));
  EXPECT_TRUE(tts.EngineText(QStringLiteral("长大了"), 0, 0).contains(QStringLiteral(" zhang3da4 ")));
  EXPECT_TRUE(logHas(QStringLiteral("读音表第2行")));
  // Not for Cantonese: the pinyin is Mandarin.
  ASSERT_TRUE(tts.Select_SystemTTS_Voice(kCantonese));
  EXPECT_FALSE(tts.EngineText(QStringLiteral("银行"), 0, 0).contains(QStringLiteral("yin2")));
}

TEST_F(LocalSynthesisTest, FailuresWriteNothing) {
  ASSERT_EQ(::mkdir(QString(dir + QStringLiteral("/folder.wav")).toUtf8().constData(), 0755), 0);
  ASSERT_EQ(::mkfifo(QString(dir + QStringLiteral("/fifo.wav")).toUtf8().constData(), 0644), 0);
  ASSERT_TRUE(bvx::test::writeFileBytes(dir + QStringLiteral("/readonly.wav"), QByteArray("kept")));
  ASSERT_EQ(::chmod(QString(dir + QStringLiteral("/readonly.wav")).toUtf8().constData(), 0444), 0);
  struct Case {
    const char* name;
    QString file;
    TSystemTTSParams params;
    QString expected;  // part of the reason
  };
  const Case cases[] = {
      {"empty text", QStringLiteral("empty.wav"), {QString(), 0, 0, 95, 15}, QStringLiteral("文稿内容为空")},
      {"volume 0 is silence",
       QStringLiteral("silent.wav"),
       {QStringLiteral("欢迎"), 0, 0, 0, 15},
       QStringLiteral("没有声音")},
      {"markup only",
       QStringLiteral("markup.wav"),
       {QStringLiteral("<silence msec=\"200\"/>"), 0, 0, 95, 15},
       QStringLiteral("没有声音")},
      {"format outside the list",
       QStringLiteral("format.wav"),
       {QStringLiteral("欢迎"), 0, 0, 95, 36},
       QStringLiteral("语音格式无效")},
      {"folder under the name",
       QStringLiteral("folder.wav"),
       {QStringLiteral("欢迎"), 0, 0, 95, 15},
       QStringLiteral("is a directory")},
      {"FIFO under the name",
       QStringLiteral("fifo.wav"),
       {QStringLiteral("欢迎"), 0, 0, 95, 15},
       QStringLiteral("not a regular file")},
      {"read-only file under the name",
       QStringLiteral("readonly.wav"),
       {QStringLiteral("欢迎"), 0, 0, 95, 15},
       QStringLiteral("permission denied")},
      {"missing folder",
       QStringLiteral("none/x.wav"),
       {QStringLiteral("欢迎"), 0, 0, 95, 15},
       QStringLiteral("no such file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const QString path = dir + QLatin1Char('/') + c.file;
    EXPECT_FALSE(tts.SystemTTS_To_Wav(path, c.params, kMandarin, &error));
    EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
    if (c.file != QLatin1String("readonly.wav")) {
      EXPECT_NE(StatFile(path).kind, FileStatus::Regular);
    }
  }
  EXPECT_EQ(bvx::test::readFileBytes(dir + QStringLiteral("/readonly.wav")), QByteArray("kept"));
  // A good file already there stays whole when a synthesis fails.
  const QString kept = dir + QStringLiteral("/kept.wav");
  QString error;
  ASSERT_TRUE(tts.SystemTTS_To_Wav(kept, {QStringLiteral("欢迎"), 0, 0, 95, 15}, kMandarin, &error));
  const QByteArray before = bvx::test::readFileBytes(kept);
  EXPECT_FALSE(tts.SystemTTS_To_Wav(kept, {QStringLiteral("欢迎"), 0, 0, 0, 15}, kMandarin, &error));
  EXPECT_EQ(bvx::test::readFileBytes(kept), before);
  // A voice that is no longer installed: the file is written with the voice of the last synthesis.
  ASSERT_TRUE(tts.SystemTTS_To_Wav(kept, {QStringLiteral("欢迎"), 0, 0, 95, 15}, QStringLiteral("VW Hui"), &error));
  EXPECT_EQ(tts.CurrentVoice().description, kMandarin);
}

TEST_F(LocalSynthesisTest, DiskFullingUpMidFileLeavesTheOldFileAndNoScraps) {
  // A file size limit stands in for a disk that fills while a long document is written: the
  // write fails part way, the synthesis reports it, and the document's old file stays whole.
  const QString path = dir + QStringLiteral("/long.wav");
  QString error;
  ASSERT_TRUE(tts.SystemTTS_To_Wav(path, {QStringLiteral("欢迎"), 0, 0, 95, 15}, kMandarin, &error));
  const QByteArray before = bvx::test::readFileBytes(path);
  QString text;
  for (int i = 0; i < 10; ++i) text += QStringLiteral("欢迎光临本店，本周全场商品八五折优惠。");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = tts.SystemTTS_To_Wav(path, {text, 0, 0, 95, 15}, kMandarin, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_TRUE(error.contains(QStringLiteral("long.wav"))) << error.toStdString();
  EXPECT_EQ(bvx::test::readFileBytes(path), before);
  QDir folder(dir);
  EXPECT_TRUE(folder.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden).isEmpty());
  // The engine is free again for the next document.
  EXPECT_TRUE(tts.SystemTTS_To_Wav(path, {text, 0, 0, 95, 15}, kMandarin, &error)) << error.toStdString();
}

TEST(SpeechWavCheck, SilentOrClippedSpeechNeverPassesAsGood) {
  const auto wav16 = [](const std::vector<std::int16_t>& samples, int channels = 1) {
    TWavFormat format{16000, 16, channels};
    QByteArray bytes = WavHeaderBytes(format, std::uint32_t(samples.size() * 2));
    for (auto s : samples) {
      bytes.append(char(std::uint16_t(s) & 0xFF));
      bytes.append(char(std::uint16_t(s) >> 8));
    }
    return bytes;
  };
  const auto sine = [](double amplitude, int count) {
    std::vector<std::int16_t> out;
    for (int i = 0; i < count; ++i)
      out.push_back(
          std::int16_t(std::lround(std::clamp(amplitude * std::sin(i * 0.2), -1.0, 1.0 - 1.0 / 32768) * 32768)));
    return out;
  };
  std::vector<std::int16_t> fewFullScale = sine(0.5, 1000);
  for (int i = 0; i < 8; ++i) fewFullScale[std::size_t(i * 100)] = 32767;
  QByteArray silent8 = WavHeaderBytes({8000, 8, 1}, 800);
  silent8.append(QByteArray(800, char(128)));
  QByteArray speech8 = WavHeaderBytes({8000, 8, 1}, 800);
  for (int i = 0; i < 800; ++i) speech8.append(char(128 + int(40 * std::sin(i * 0.3))));
  QByteArray cutShort = wav16(sine(0.5, 1000));
  cutShort.chop(1000);

  struct Case {
    const char* name;
    QByteArray wav;
    const char16_t* problem;  // empty: good
  };
  const Case cases[] = {
      {"speech", wav16(sine(0.5, 1000)), u""},
      {"stereo speech", wav16(sine(0.5, 1000), 2), u""},
      {"8-bit speech", speech8, u""},
      {"a few full-scale samples are allowed", wav16(fewFullScale), u""},
      {"a file cut short is measured as far as it goes", cutShort, u""},
      {"no samples", wav16({}), u"没有声音：文件里没有采样"},
      {"all zeros", wav16(std::vector<std::int16_t>(1000, 0)), u"没有声音：全部是静音"},
      {"hiss below the threshold", wav16(sine(0.002, 1000)), u"没有声音：全部是静音"},
      {"8-bit silence", silent8, u"没有声音：全部是静音"},
      {"clipped", wav16(sine(1.5, 1000)), u"削波"},
      {"not a WAV", QByteArray("ID3 not a wave file at all......................"), u"无效"},
      {"header only, no data chunk", WavHeaderBytes({16000, 16, 1}, 0).left(36), u"无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString problem = SpeechWavProblem(c.wav);
    if (QString::fromUtf16(c.problem).isEmpty()) {
      EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    } else {
      EXPECT_TRUE(problem.contains(QString::fromUtf16(c.problem))) << problem.toStdString();
    }
  }
}

TEST_F(LocalSynthesisTest, PreviewInMemoryPlaysThroughOurEngineAndStops) {
  QObject context;
  QByteArray wav;
  QString error;
  bool done = false;
  ASSERT_TRUE(tts.SystemTTS_Preview({QStringLiteral("欢迎光临"), 0, 0, 95, 0}, kMandarinFemale, &context,
                                    [&](QByteArray bytes, QString reason) {
                                      wav = bytes;
                                      error = reason;
                                      done = true;
                                    }));
  QElapsedTimer waited;
  waited.start();
  while (!done && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_TRUE(done);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  WavAudioSummary summary;
  ASSERT_TRUE(SummarizeWav(wav, &summary, &error));
  // Always the preview format, whatever the document's own.
  EXPECT_EQ(summary.format.sampleRate, 16000);
  EXPECT_EQ(summary.format.channels, 2);
  EXPECT_TRUE(logHas(QStringLiteral("语音人工合成播放...")));

  VirtualClock audioClock;
  bvx::audio::AudioSystem audio(audioClock);
  TBAudioEngine player(nullptr, audio);
  ASSERT_TRUE(player.Init_Player(1, 1));
  ASSERT_TRUE(player.OpenMemory(wav));
  EXPECT_EQ(player.Duration(), summary.frames * 4);

  // Stop: the speech under way and every one waiting end without sound and without an error line.
  done = false;
  int finished = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tts.SystemTTS_Preview({QStringLiteral("欢迎光临本店，祝您购物愉快，欢迎下次光临"), 0, 0, 95, 15},
                                      kMandarin, &context, [&](QByteArray bytes, QString reason) {
                                        EXPECT_TRUE(bytes.isEmpty());
                                        EXPECT_EQ(reason, SpeechPurgedText());
                                        ++finished;
                                      }));
  }
  tts.SystemTTS_Stop();
  waited.restart();
  while (finished < 3 && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(logHas(QStringLiteral("语音人工停止播放")));
  EXPECT_FALSE(logHas(QStringLiteral("引擎合成时出错")));
  // A preview whose context is gone calls nothing.
  {
    QObject gone;
    ASSERT_TRUE(tts.SystemTTS_Preview({QStringLiteral("欢迎"), 0, 0, 95, 15}, kMandarin, &gone,
                                      [](QByteArray, QString) { FAIL() << "called after its context went"; }));
  }
  SpeechPcm pcm;
  EXPECT_TRUE(EspeakEngine().speak({QStringLiteral("cmn-Latn-pinyin"), QStringLiteral("好"), 0, 100}, &pcm, &error));
  QCoreApplication::processEvents();
}

TEST_F(LocalSynthesisTest, SpeechReachesTheCallingThreadPieceByPiece) {
  // Several seconds of speech, so that it comes in several pieces.
  const QString text = QStringLiteral("欢迎光临本店，本周全场商品八五折优惠，会员购物满一百元再送精美礼品一份。");
  ASSERT_TRUE(tts.Select_SystemTTS_Voice(kMandarin));
  const LocalSpeakJob job{tts.CurrentVoice().identifier, tts.EngineText(text, 0, 0), 0, 100};
  SpeechPcm whole;
  QString error;
  ASSERT_TRUE(EspeakEngine().speak(job, &whole, &error)) << error.toStdString();

  enum class Sink { TakesAll, StopsAtFirst, PurgesAtFirst };
  struct Case {
    const char* name;
    Sink sink;
    bool ok;
    QString reason;
  };
  const Case cases[] = {
      {"every piece taken", Sink::TakesAll, true, QString()},
      {"the taker stops", Sink::StopsAtFirst, false, QStringLiteral("语音合成被中止")},
      {"purged while speaking", Sink::PurgesAtFirst, false, SpeechPurgedText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> taken;
    int pieces = 0;
    bool elsewhere = false;
    const auto caller = std::this_thread::get_id();
    const bool ok = EspeakEngine().speakTo(
        job,
        [&](const std::int16_t* samples, std::size_t count, int rate) {
          ++pieces;
          elsewhere = elsewhere || std::this_thread::get_id() != caller || rate != whole.sampleRate;
          taken.insert(taken.end(), samples, samples + count);
          if (c.sink == Sink::PurgesAtFirst) EspeakEngine().purge();
          return c.sink != Sink::StopsAtFirst;
        },
        &error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error, c.reason);
    EXPECT_FALSE(elsewhere) << "a piece came on another thread or at another rate";
    if (c.sink == Sink::TakesAll) {
      // The same speech as made whole in memory: the engine never speaks a text twice to the
      // sample, but a piece lost, doubled or overwritten shows in the length or the pitch.
      EXPECT_GT(pieces, 1);
      EXPECT_NEAR(double(taken.size()), double(whole.samples.size()), 0.03 * double(whole.samples.size()));
      EXPECT_NEAR(MedianF0(taken, whole.sampleRate), MedianF0(whole.samples, whole.sampleRate),
                  0.05 * MedianF0(whole.samples, whole.sampleRate));
    } else {
      EXPECT_EQ(pieces, 1);
    }
  }
  // The engine is free for the next speech.
  SpeechPcm again;
  EXPECT_TRUE(EspeakEngine().speak(job, &again, &error)) << error.toStdString();
  EXPECT_NEAR(double(again.samples.size()), double(whole.samples.size()), 0.03 * double(whole.samples.size()));
}

TEST_F(LocalSynthesisTest, VoiceLoadedAheadChangesNothingHeard) {
  // Loading a voice ahead only saves time: every speech after it is in the voice it asks for,
  // whichever voice was loaded. The voices read this text at clearly different lengths, while one
  // voice reads it again within a percent or so.
  const QString text = QStringLiteral("欢迎光临本店，本周全场商品八五折优惠");
  const auto spokenLength = [&](const QString& voice) {
    EXPECT_TRUE(tts.Select_SystemTTS_Voice(voice));
    SpeechPcm pcm;
    QString error;
    EXPECT_TRUE(EspeakEngine().speak({tts.CurrentVoice().identifier, tts.EngineText(text, 0, 0), 0, 100}, &pcm, &error))
        << error.toStdString();
    return double(pcm.samples.size());
  };
  const double mandarin = spokenLength(kMandarin);
  const double cantonese = spokenLength(kCantonese);
  ASSERT_GT(std::abs(mandarin - cantonese), 0.1 * mandarin);
  struct Case {
    const char* name;
    QString loadedAhead;  // engine identifier
    QString voice;        // description
    double expected;
  };
  const Case cases[] = {
      {"the same voice", QStringLiteral("cmn-Latn-pinyin"), kMandarin, mandarin},
      {"another voice", QStringLiteral("en"), kMandarin, mandarin},
      {"another language's voice before Cantonese", QStringLiteral("cmn-Latn-pinyin"), kCantonese, cantonese},
      {"a voice that does not exist", QStringLiteral("no-such-voice"), kCantonese, cantonese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EspeakEngine().prepareVoice(c.loadedAhead);
    EXPECT_NEAR(spokenLength(c.voice), c.expected, 0.03 * c.expected);
    // Only the speech right after it can use it: the next one selects its voice afresh.
    EXPECT_NEAR(spokenLength(c.voice), c.expected, 0.03 * c.expected);
  }
}

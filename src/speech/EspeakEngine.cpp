#include "speech/EspeakEngine.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/FileNames.h"
#include "log/MyLog.h"

namespace bvx::speech {

namespace {

// Words per minute for rates -10..10. espeak-ng's speed is not linear in its setting and it goes no
// slower than 80; these settings were measured to give 3^(rate/10) times the normal duration
// within 2 % from -7 up.
constexpr std::array<int, 21> kRateWordsPerMinute = {80,  80,  80,  90,  100, 110, 120, 130, 145, 160, 175,
                                                     195, 210, 230, 255, 275, 300, 330, 360, 395, 435};

// How much speech the library hands over per call: long pieces keep the calls and the file writes
// few, and a purge still stops the speech within one piece (a few milliseconds of work).
constexpr int kCallbackBufferMs = 1000;

// Where the speech being made goes. Touched only on the engine's thread, where the library calls
// back.
struct SynthTarget {
  const LocalSpeechSink* sink = nullptr;
  int sampleRate = 0;
  const std::atomic<std::uint64_t>* purgeGeneration = nullptr;
  std::uint64_t generation = 0;
  bool refused = false;  // the sink stopped the speech
};
SynthTarget g_target;

int OnSynthesized(short* wav, int count, espeak_EVENT* /*events*/) {
  if (!g_target.sink || g_target.refused) return 1;
  if (g_target.purgeGeneration->load(std::memory_order_relaxed) != g_target.generation) return 1;  // purged: stop now
  if (wav && count > 0 && !(*g_target.sink)(wav, static_cast<std::size_t>(count), g_target.sampleRate)) {
    g_target.refused = true;
    return 1;
  }
  return 0;
}

// One piece of speech on its way from the engine's thread to the thread that takes it.
struct SpeechPiece {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
};

// The pieces of one speech between the engine's thread, which pushes them as the library makes
// them, and the thread that asked for the speech, which takes them. A few seconds of speech at
// most wait in it, so a slow disk holds the engine back instead of filling the memory.
class SpeechPieceQueue {
 public:
  // Engine's thread: false once the taker stopped, which ends the speech.
  bool push(const std::int16_t* samples, std::size_t count, int sampleRate) {
    std::unique_lock lock(FMutex);
    FRoom.wait(lock, [this] { return FStopped || FPieces.size() < kMaxWaitingPieces; });
    if (FStopped) return false;
    SpeechPiece piece;
    if (!FSpare.empty()) {
      piece.samples = std::move(FSpare.back());
      FSpare.pop_back();
    }
    piece.samples.assign(samples, samples + count);
    piece.sampleRate = sampleRate;
    FPieces.push_back(std::move(piece));
    lock.unlock();
    FReady.notify_one();
    return true;
  }
  // Engine's thread, once, last. The taker is woken with the lock still held: once it sees the
  // end it may destroy the queue, so nothing here may touch the queue after the lock is released.
  void end(bool ok, const QString& reason) {
    std::lock_guard lock(FMutex);
    FEnded = true;
    FOk = ok;
    FReason = reason;
    FReady.notify_one();
  }
  // Taker: the next piece, waiting for it; false once the speech has ended and every piece is taken.
  bool take(SpeechPiece* piece) {
    std::unique_lock lock(FMutex);
    FReady.wait(lock, [this] { return FEnded || !FPieces.empty(); });
    if (FPieces.empty()) return false;
    *piece = std::move(FPieces.front());
    FPieces.pop_front();
    lock.unlock();
    FRoom.notify_one();
    return true;
  }
  // Taker: a taken piece's buffer, for a later piece to reuse.
  void recycle(std::vector<std::int16_t> samples) {
    std::lock_guard lock(FMutex);
    FSpare.push_back(std::move(samples));
  }
  // Taker: refuses the pieces still to come.
  void stop() {
    {
      std::lock_guard lock(FMutex);
      FStopped = true;
    }
    FRoom.notify_one();
  }
  // Taker, after take() gave false: how the speech ended.
  bool result(QString* reason) {
    std::lock_guard lock(FMutex);
    *reason = FReason;
    return FOk;
  }

 private:
  static constexpr std::size_t kMaxWaitingPieces = 8;
  std::mutex FMutex;
  std::condition_variable FReady;  // a piece or the end for the taker
  std::condition_variable FRoom;   // room (or a stop) for the engine
  std::deque<SpeechPiece> FPieces;
  std::vector<std::vector<std::int16_t>> FSpare;
  bool FStopped = false;
  bool FEnded = false;
  bool FOk = false;
  QString FReason;
};

class Engine final : public LocalSpeechEngine {
 public:
  // Returns at once: the library starts on the engine's thread while the caller goes on, and the
  // calls that need it started wait for it.
  Engine() : FStarted(FStartedPromise.get_future().share()) {
    FThread = std::thread([this] {
      initialise();
      FStartedPromise.set_value();
      runTasks();
    });
  }

  // Never terminates the library (it could not be started again); the thread ends with the process.
  ~Engine() override {
    purge();
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  bool isReady() const override {
    FStarted.wait();
    return FReady;
  }
  QString initError() const override {
    FStarted.wait();
    return FInitError;
  }
  // The first caller to ask for the voices logs those that are not installed, from its own thread:
  // the engine may start before the log is set up.
  QList<LocalVoiceInfo> voices() const override {
    FStarted.wait();
    std::call_once(FMissingLogged, [this] {
      for (const QString& identifier : FMissingVoices)
        AppLogAdd(QStringLiteral("eSpeak NG 语音未安装：") + identifier, Log_Warn);
    });
    return FVoices;
  }

  void prepareVoice(const QString& voiceIdentifier) override {
    post([this, voiceIdentifier](bool purged) {
      if (purged || !FReady) return;
      FPreparedVoice = espeak_SetVoiceByName(voiceIdentifier.toUtf8().constData()) == EE_OK ? voiceIdentifier : QString();
    });
  }

  bool speak(const LocalSpeakJob& job, SpeechPcm* pcm, QString* error) override {
    std::promise<void> finished;
    auto finishedFuture = finished.get_future();
    bool ok = false;
    speakAsync(job, [&](bool success, SpeechPcm made, QString reason) {
      ok = success;
      *pcm = std::move(made);
      if (error) *error = reason;
      finished.set_value();
    });
    finishedFuture.wait();
    return ok;
  }

  void speakAsync(const LocalSpeakJob& job, LocalSpeakDone done) override {
    post([this, job, done = std::move(done)](bool purged) {
      SpeechPcm pcm;
      QString error;
      bool ok = false;
      if (purged) {
        error = SpeechPurgedText();
      } else {
        ok = synthesize(job, &pcm, &error);
      }
      if (done) done(ok, std::move(pcm), std::move(error));
    });
  }

  bool speakTo(const LocalSpeakJob& job, const LocalSpeechSink& sink, QString* error) override {
    SpeechPieceQueue pieces;
    post([&pieces, job, this](bool purged) {
      QString reason;
      bool ok = false;
      if (purged) {
        reason = SpeechPurgedText();
      } else {
        ok = synthesizeTo(
            job, [&pieces](const std::int16_t* samples, std::size_t count, int rate) { return pieces.push(samples, count, rate); },
            &reason);
      }
      pieces.end(ok, reason);  // the engine's last touch of `pieces`
    });
    // This thread takes each piece while the engine makes the next: the conversion and the file's
    // writes run beside the speech instead of after it.
    bool sinkStopped = false;
    SpeechPiece piece;
    while (pieces.take(&piece)) {
      if (!sinkStopped && !sink(piece.samples.data(), piece.samples.size(), piece.sampleRate)) {
        sinkStopped = true;
        pieces.stop();
      }
      pieces.recycle(std::move(piece.samples));
    }
    QString reason;
    bool ok = pieces.result(&reason);
    if (sinkStopped) {
      ok = false;
      if (reason.isEmpty()) reason = QStringLiteral("语音合成被中止");  // it stopped at the last piece
    }
    if (error) *error = reason;
    return ok;
  }

  void purge() override { FPurgeGeneration.fetch_add(1); }

  QString textToPhonemes(const QString& voiceIdentifier, const QString& text) override {
    std::promise<QString> result;
    auto resultFuture = result.get_future();
    post([&](bool) {
      QString phonemes;
      FPreparedVoice.clear();
      if (FReady && espeak_SetVoiceByName(voiceIdentifier.toUtf8().constData()) == EE_OK) {
        const QByteArray utf8 = text.toUtf8();
        const void* at = utf8.constData();
        while (at) {
          const char* clause = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, 0);
          if (!clause) break;
          if (!phonemes.isEmpty()) phonemes += QLatin1Char(' ');
          phonemes += QString::fromUtf8(clause);
        }
      }
      result.set_value(phonemes);
    });
    return resultFuture.get();
  }

 private:
  struct Task {
    std::uint64_t generation = 0;
    std::function<void(bool purged)> run;
  };

  void post(std::function<void(bool)> run) {
    {
      std::lock_guard lock(FMutex);
      FTasks.push_back({FPurgeGeneration.load(), std::move(run)});
    }
    FWake.notify_one();
  }

  void runTasks() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [this] { return FStopping || !FTasks.empty(); });
        if (FTasks.empty()) return;
        task = std::move(FTasks.front());
        FTasks.pop_front();
      }
      FCurrentGeneration = task.generation;
      task.run(task.generation != FPurgeGeneration.load());
    }
  }

  void initialise() {
    // DONT_EXIT: a missing data folder must come back as an error, not end the program.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kCallbackBufferMs, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
      FInitError = QStringLiteral("eSpeak NG 无法启动（语音数据缺失？）");
      return;
    }
    FSampleRate = rate;
    espeak_SetSynthCallback(OnSynthesized);
    const char* version = espeak_Info(nullptr);
    const QString versionText = version ? QString::fromUtf8(version) : QString();

    // Only voices whose language file, dictionary and variant are installed are offered. They are
    // looked for by name: listing the engine's voices reads every one of its hundreds of voice files.
    const char* dataPath = nullptr;
    espeak_Info(&dataPath);
    const QString data = QString::fromUtf8(dataPath ? dataPath : "") + QLatin1Char('/');
    for (const EspeakVoiceEntry& entry : EspeakVoiceCatalogue()) {
      const QString identifier = QString::fromUtf8(entry.identifier);
      const QString variant = identifier.section(QLatin1Char('+'), 1);
      const bool present = StatFile(data + QString::fromUtf8(entry.languageFile)).isRegular() &&
                           StatFile(data + QString::fromUtf8(entry.dictionaryFile)).isRegular() &&
                           (variant.isEmpty() || StatFile(data + QStringLiteral("voices/!v/") + variant).isRegular());
      if (!present) {
        FMissingVoices.append(identifier);
        continue;
      }
      FVoices.append({EspeakVoiceDescription(identifier), identifier, QString::fromUtf8(entry.name),
                      QString::fromUtf8(entry.gender), QStringLiteral("Adult"), QString::fromUtf8(entry.languageCode),
                      QStringLiteral("eSpeak NG"), versionText});
    }
    FReady = true;
  }

  bool synthesize(const LocalSpeakJob& job, SpeechPcm* pcm, QString* error) {
    pcm->sampleRate = FSampleRate;
    pcm->samples.clear();
    // Room for about a second of speech per two bytes of text, reserved but not touched: the
    // voice is appended without the copies a growing buffer would make.
    pcm->samples.reserve(static_cast<std::size_t>(FSampleRate) * (static_cast<std::size_t>(job.ssml.size()) + 4));
    const LocalSpeechSink append = [pcm](const std::int16_t* samples, std::size_t count, int) {
      pcm->samples.insert(pcm->samples.end(), samples, samples + count);
      return true;
    };
    if (synthesizeTo(job, append, error)) return true;
    pcm->samples.clear();
    return false;
  }

  bool synthesizeTo(const LocalSpeakJob& job, const LocalSpeechSink& sink, QString* error) {
    if (!FReady) {
      *error = FInitError;
      return false;
    }
    // A voice loaded ahead for this speech is not loaded again; any other speech selects its voice
    // afresh, as the last one may have left the library's state changed.
    const bool prepared = !FPreparedVoice.isEmpty() && FPreparedVoice == job.voiceIdentifier;
    FPreparedVoice.clear();
    if (!prepared && espeak_SetVoiceByName(job.voiceIdentifier.toUtf8().constData()) != EE_OK) {
      *error = QStringLiteral("eSpeak NG 没有语音：") + job.voiceIdentifier;
      return false;
    }
    espeak_SetParameter(espeakRATE, EspeakWordsPerMinute(job.rate), 0);
    espeak_SetParameter(espeakVOLUME, std::clamp(job.volume, 0, 100), 0);
    // The pitch comes from the markup; the voice's own setting stays at its middle.
    espeak_SetParameter(espeakPITCH, 50, 0);
    const QByteArray utf8 = job.ssml.toUtf8();
    g_target = {&sink, FSampleRate, &FPurgeGeneration, FCurrentGeneration, false};
    const espeak_ERROR status = espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER,
                                             0, espeakCHARS_UTF8 | espeakSSML, nullptr, nullptr);
    const bool refused = g_target.refused;
    g_target = {};
    if (FPurgeGeneration.load() != FCurrentGeneration) {
      *error = SpeechPurgedText();
      return false;
    }
    if (refused) {
      *error = QStringLiteral("语音合成被中止");
      return false;
    }
    if (status != EE_OK) {
      *error = QStringLiteral("eSpeak NG 合成出错（%1）").arg(static_cast<int>(status));
      return false;
    }
    return true;
  }

  std::promise<void> FStartedPromise;
  std::shared_future<void> FStarted;
  mutable std::once_flag FMissingLogged;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<Task> FTasks;
  bool FStopping = false;
  std::atomic<std::uint64_t> FPurgeGeneration{0};
  std::uint64_t FCurrentGeneration = 0;  // engine thread only
  // Written once on the engine's thread before FStarted is ready, read-only afterwards.
  bool FReady = false;
  QString FInitError;
  int FSampleRate = 0;
  QList<LocalVoiceInfo> FVoices;
  QStringList FMissingVoices;
  QString FPreparedVoice;  // engine thread only: the voice selected ahead of the next speech
};

}  // namespace

const QList<EspeakVoiceEntry>& EspeakVoiceCatalogue() {
  static const QList<EspeakVoiceEntry> catalogue = {
      {"cmn-Latn-pinyin", "国语男声", "Male", "804", "lang/sit/cmn-Latn-pinyin", "cmn_dict"},
      {"cmn-Latn-pinyin+f3", "国语女声", "Female", "804", "lang/sit/cmn-Latn-pinyin", "cmn_dict"},
      {"yue", "粤语男声", "Male", "C04", "lang/sit/yue", "yue_dict"},
      {"yue+f2", "粤语女声", "Female", "C04", "lang/sit/yue", "yue_dict"},
      {"en", "英语男声", "Male", "409", "lang/gmw/en", "en_dict"},
      {"en+f3", "英语女声", "Female", "409", "lang/gmw/en", "en_dict"},
  };
  return catalogue;
}

int EspeakWordsPerMinute(int rate) {
  return kRateWordsPerMinute[static_cast<std::size_t>(std::clamp(rate, -10, 10) + 10)];
}

QString EspeakVoiceDescription(const QString& identifier) { return QStringLiteral("eSpeak NG ") + identifier; }

LocalSpeechEngine& EspeakEngine() {
  static Engine engine;
  return engine;
}

}  // namespace bvx::speech

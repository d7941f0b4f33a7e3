// brondavox-cli broadcast [--simulate SECONDS] [--output device|null|wav:FILE]
//                         [--music-mode random|order|cycle|single]
// Broadcasts the program home's documents over its music with the stored policy, as the
// one-key start of the desktop program does: the kiosk mode of a shop PC without a screen. It
// starts like the program, runs until SIGINT or SIGTERM (then the one-key stop, its fade and a
// clean shutdown), and writes every log line to standard output as the log file holds it. With
// --simulate the broadcast runs on a virtual clock for that many seconds, as fast as the machine
// allows, its log stamped with the virtual time (which starts at the real time of the start).

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "app/AppCore.h"
#include "audio/AudioSystem.h"
#include "cli/CliSupport.h"
#include "common/Clock.h"
#include "common/FileNames.h"

namespace {


// Virtual milliseconds per step of a simulation: about one output block, so marks and timers
// keep their time to a few milliseconds while a day still simulates in seconds.
constexpr std::int64_t kSimulationStepMs = 20;

struct BroadcastOptions {
  double simulateSeconds = -1;  // < 0: real time
  QString outputText = QStringLiteral("device");
  int musicModeTag = -1;  // -1: the program's own start mode
};

bool parseOptions(const QStringList& args, BroadcastOptions* options) {
  const QString usage = QStringLiteral(
      "usage: broadcast [--simulate SECONDS] [--output device|null|wav:FILE] "
      "[--music-mode random|order|cycle|single]");
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == QLatin1String("--simulate") && hasValue) {
      bool ok = false;
      options->simulateSeconds = args[++i].toDouble(&ok);
      if (!ok || options->simulateSeconds < 0 || options->simulateSeconds > 366.0 * 86400.0) {
        bvx::cli::printError(QStringLiteral("--simulate takes seconds (0 to a year), not \"%1\"").arg(args[i]));
        return false;
      }
    } else if (arg == QLatin1String("--output") && hasValue) {
      options->outputText = args[++i];
    } else if (arg == QLatin1String("--music-mode") && hasValue) {
      const QString mode = args[++i];
      static const char* const kModes[] = {"random", "order", "cycle", "single"};
      options->musicModeTag = -1;
      for (int tag = 0; tag < 4; ++tag) {
        if (mode == QLatin1String(kModes[tag])) options->musicModeTag = tag;
      }
      if (options->musicModeTag < 0) {
        bvx::cli::printError(QStringLiteral("--music-mode is random, order, cycle or single, not \"%1\"").arg(mode));
        return false;
      }
    } else {
      bvx::cli::printError(usage);
      return false;
    }
  }
  return true;
}

// Refuses a WAV output that is a folder, a FIFO or a device.
bool checkWavOutput(const QString& path) {
  const FileStatus output = StatFile(path);
  if (output.kind == FileStatus::Directory || output.kind == FileStatus::Fifo || output.kind == FileStatus::Other) {
    bvx::cli::printError(QStringLiteral("cannot write the WAV file %1: %2")
                             .arg(path, output.kind == FileStatus::Directory ? FileErrorText(EISDIR)
                                                                              : QStringLiteral("not a regular file")));
    return false;
  }
  return true;
}

// Runs the real-time event loop until a stop signal comes or `limitMs` passed (limitMs < 0: no
// limit).
void runRealTime(std::int64_t limitMs) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (bvx::cli::stopSignal() != 0) loop.quit();
  });
  check.start(50);
  QTimer limit;
  if (limitMs >= 0) {
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(static_cast<int>(limitMs));
  }
  if (bvx::cli::stopSignal() == 0) loop.exec();
}

int broadcast(const QStringList& args) {
  BroadcastOptions options;
  if (!parseOptions(args, &options)) return 2;
  bvx::audio::OutputChoice choice;
  QString error;
  if (!bvx::audio::ParseOutputChoice(options.outputText, &choice, &error)) {
    bvx::cli::printError(error);
    return 2;
  }
  if (choice.kind == bvx::audio::OutputKind::WavFile && !checkWavOutput(choice.wavPath)) return 2;

  const bool simulate = options.simulateSeconds >= 0;
  std::unique_ptr<VirtualClock> virtualClock;
  if (simulate) {
    // With TZ unset the C library looks at /etc/localtime again at every local time it works out,
    // to notice a change of zone; a simulated day works out millions of them. Naming the same
    // zone in TZ keeps it from looking (the real-time broadcast keeps noticing).
    if (qEnvironmentVariableIsEmpty("TZ")) {
      qputenv("TZ", ":/etc/localtime");
      tzset();
    }
    virtualClock = std::make_unique<VirtualClock>(QDateTime::currentDateTime());
    virtualClock->setStepMs(kSimulationStepMs);
  }
  ClockService& clock = virtualClock ? static_cast<ClockService&>(*virtualClock) : RealClock();
  bvx::audio::AudioSystem audio(clock, choice);

  TAppCoreOptions coreOptions;
  // Every line as the log file holds it, in UTF-8, as it is added.
  // A kiosk's output usually goes into a pipe (a service's journal): each line leaves at once.
  coreOptions.OnNewLogAdd = [](const QString& line, TLogType) {
    bvx::cli::printLine(line);
    std::fflush(stdout);
  };
  bool ready = false;
  {
    TAppCore core(audio, coreOptions);
    ready = core.Init_App();
    if (!ready && choice.kind != bvx::audio::OutputKind::Device) {
      const QString reason = audio.lastDriverError();
      if (!reason.isEmpty()) bvx::cli::printError(QStringLiteral("no sound output: ") + reason);
    }
    TBroadcast& station = core.Broadcast();
    if (options.musicModeTag >= 0) station.PMI_RandomModeClick(options.musicModeTag);
    station.One_Key_Play();

    if (virtualClock) {
      const auto totalMs = static_cast<std::int64_t>(options.simulateSeconds * 1000.0);
      const std::int64_t endMs = virtualClock->steadyMs() + totalMs;
      // Whole seconds at a time: a signal is noticed within a moment of wall time.
      while (bvx::cli::stopSignal() == 0 && virtualClock->steadyMs() < endMs) {
        virtualClock->advanceMs(std::min<std::int64_t>(1000, endMs - virtualClock->steadyMs()));
      }
    } else {
      runRealTime(-1);
    }

    // The one-key stop, then time for its fade to end and the players to stop.
    station.One_Key_Stop();
    const std::int64_t fadeMs = std::max(station.PubPlayPolicy.FadeOut, 0) + 500;
    if (virtualClock) {
      virtualClock->advanceMs(fadeMs);
    } else {
      // The signal that ended the broadcast has been seen; a second one cuts the fade short.
      bvx::cli::clearStopSignal();
      runRealTime(fadeMs);
    }
    core.Shutdown();
  }
  if (!ready) {
    bvx::cli::printError(QStringLiteral("the speech player could not be made ready (see the log)"));
    return 1;
  }
  return 0;
}

int runBroadcast(const QStringList& args) {
  bvx::cli::catchStopSignals(true);
  const int status = broadcast(args);
  bvx::cli::catchStopSignals(false);
  // Stopped by a signal is how a broadcast ends: a clean end, not a failure.
  return status;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(broadcast,
                      "broadcast [--simulate SECONDS] [--output device|null|wav:FILE] "
                      "[--music-mode random|order|cycle|single]",
                      "broadcasts the program home's documents over its music, as the one-key start does, until "
                      "SIGINT or SIGTERM; with --simulate for that many seconds of virtual time at full speed",
                      runBroadcast)

// brondavox-cli play FILE [--from S] [--to S] [--output device|null|wav:FILE]: plays a file
// through the player component, whole or between two points, and prints each of its events
// with the time it came, in seconds since the start. The player stops at its end position, as
// the broadcast does. Into a WAV file the play runs on a virtual clock, as fast as it renders.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>

#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "audio/ErrorText.h"
#include "cli/CliSupport.h"
#include "common/Clock.h"
#include "common/FileNames.h"

namespace {

const char* stateName(TPlayState state) {
  switch (state) {
    case PS_STOPPED:
      return "PS_STOPPED";
    case PS_PLAYING:
      return "PS_PLAYING";
    case PS_STALLED:
      return "PS_STALLED";
    case PS_PAUSED:
      return "PS_PAUSED";
  }
  return "PS_STOPPED";
}

// A play cut short by SIGINT or SIGTERM ends as a stopped play: the loop notices the signal
// between two blocks, the player closes, and only then does the tool die by that signal. Left
// to the default action, the signal could end the process between a block's samples and the
// WAV header that counts them.

bool readSeconds(const QString& text, double* seconds) {
  bool ok = false;
  *seconds = text.toDouble(&ok);
  return ok && *seconds >= 0;
}

int playFile(const QStringList& args) {
  const QString usage = QStringLiteral("usage: play FILE [--from S] [--to S] [--output device|null|wav:FILE]");
  QString file;
  double fromSeconds = 0;
  double toSeconds = 0;
  QString outputText = QStringLiteral("device");
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == QLatin1String("--from") && hasValue) {
      if (!readSeconds(args[++i], &fromSeconds)) {
        bvx::cli::printError(QStringLiteral("--from takes seconds, not \"%1\"").arg(args[i]));
        return 2;
      }
    } else if (arg == QLatin1String("--to") && hasValue) {
      if (!readSeconds(args[++i], &toSeconds)) {
        bvx::cli::printError(QStringLiteral("--to takes seconds, not \"%1\"").arg(args[i]));
        return 2;
      }
    } else if (arg == QLatin1String("--output") && hasValue) {
      outputText = args[++i];
    } else if (arg.startsWith(QLatin1String("--")) || !file.isEmpty()) {
      bvx::cli::printError(usage);
      return 2;
    } else {
      file = arg;
    }
  }
  if (file.isEmpty()) {
    bvx::cli::printError(usage);
    return 2;
  }
  bvx::audio::OutputChoice choice;
  QString error;
  if (!bvx::audio::ParseOutputChoice(outputText, &choice, &error)) {
    bvx::cli::printError(error);
    return 2;
  }
  std::unique_ptr<VirtualClock> virtualClock;
  if (choice.kind == bvx::audio::OutputKind::WavFile) {
    // Rendering into the file being played would destroy it (a link or another name for it
    // included), and a folder or a device cannot take a WAV file.
    const FileStatus input = StatFile(file);
    const FileStatus output = StatFile(choice.wavPath);
    if (input.isRegular() && output.kind != FileStatus::Missing && output.device == input.device &&
        output.inode == input.inode) {
      bvx::cli::printError(QStringLiteral("the output file %1 is the file being played").arg(choice.wavPath));
      return 2;
    }
    if (output.kind == FileStatus::Directory || output.kind == FileStatus::Fifo || output.kind == FileStatus::Other) {
      bvx::cli::printError(QStringLiteral("cannot write the WAV file %1: %2")
                               .arg(choice.wavPath, output.kind == FileStatus::Directory ? FileErrorText(EISDIR)
                                                                                          : QStringLiteral("not a regular file")));
      return 2;
    }
    virtualClock = std::make_unique<VirtualClock>();
  }
  ClockService& clock = virtualClock ? static_cast<ClockService&>(*virtualClock) : RealClock();
  bvx::audio::AudioSystem audio(clock, choice);

  const std::int64_t startMs = clock.steadyMs();
  const auto print = [&](const QString& event, const QString& detail = QString()) {
    QStringList fields{QString::number(static_cast<double>(clock.steadyMs() - startMs) / 1000.0, 'f', 3), event};
    if (!detail.isNull()) fields << detail;
    bvx::cli::printRecord(fields);
  };

  bool finished = false;
  bool reachedEnd = false;
  bool failed = false;
  {
    TBAudioEngine player(nullptr, audio);
    player.SetName(QStringLiteral("PLAYER_CLI"));
    int lastCode = 0;
    player.OnError = [&](TBAudioEngine*, int code, const QString& text, const QString& fileName) {
      lastCode = code;
      print(QStringLiteral("OnError"), QStringLiteral("%1 %2 %3").arg(code).arg(text, fileName).trimmed());
    };
    if (!player.Init_Player(1, 1)) {
      // The output's own reason (a WAV file that cannot be created, no sound server) says more
      // than the error table's text.
      const QString reason = audio.lastDriverError();
      bvx::cli::printError(QStringLiteral("no sound output: ") + (reason.isEmpty() ? BASSErrorText(lastCode) : reason));
      return 1;
    }
    player.OnOpenMedia = [&](TBAudioEngine*, const QString& name) { print(QStringLiteral("OnOpenMedia"), name); };
    player.OnCloseMedia = [&](TBAudioEngine*) { print(QStringLiteral("OnCloseMedia")); };
    player.OnPlayStart = [&](TBAudioEngine*) { print(QStringLiteral("OnPlayStart")); };
    player.OnBeforePlayEnd = [&](TBAudioEngine*, std::uint32_t remainMs) {
      print(QStringLiteral("OnBeforePlayEnd"), QString::number(remainMs));
    };
    player.OnPlayPause = [&](TBAudioEngine*) { print(QStringLiteral("OnPlayPause")); };
    player.OnPlayStop = [&](TBAudioEngine*) { print(QStringLiteral("OnPlayStop")); };
    player.OnPlayStateChange = [&](TBAudioEngine*, TPlayState state) {
      print(QStringLiteral("OnPlayStateChange"), QLatin1String(stateName(state)));
      if (state == PS_STOPPED) finished = true;
    };
    player.OnEndPos = [&](TBAudioEngine* sender) {
      print(QStringLiteral("OnEndPos"));
      reachedEnd = true;
      sender->Stop();
    };

    if (!player.Open(file)) return 1;
    const bool started = (fromSeconds > 0 || toSeconds > 0) ? player.PlayFrom(fromSeconds, toSeconds) : player.Play();
    if (!started) return 1;

    // Long enough for the whole file, and then some for a late end.
    const std::int64_t limitMs = static_cast<std::int64_t>(player.DurationSecondFloat() * 1000.0) + 10000;
    if (virtualClock) {
      while (!finished && bvx::cli::stopSignal() == 0 && clock.steadyMs() - startMs < limitMs) virtualClock->advanceMs(50);
    } else {
      // The event loop sleeps until the player's events wake it.
      QEventLoop loop;
      QTimer limit;
      limit.setSingleShot(true);
      QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
      limit.start(static_cast<int>(limitMs));
      QTimer check;
      QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (finished || bvx::cli::stopSignal() != 0) loop.quit();
      });
      check.start(20);
      if (!finished && bvx::cli::stopSignal() == 0) loop.exec();
    }
    failed = !reachedEnd;
    if (bvx::cli::stopSignal() != 0) {
      bvx::cli::printError(QStringLiteral("the play was stopped by signal %1").arg(bvx::cli::stopSignal()));
    } else if (!finished) {
      bvx::cli::printError(QStringLiteral("the play did not end"));
    } else if (!reachedEnd) {
      bvx::cli::printError(QStringLiteral("the play stopped before its end"));
    }
    player.OnPlayStateChange = nullptr;
    player.OnCloseMedia = nullptr;
    player.Close();
  }
  return failed ? 1 : 0;
}

int runPlay(const QStringList& args) {
  bvx::cli::catchStopSignals(true);
  const int status = playFile(args);
  bvx::cli::catchStopSignals(false);
  if (bvx::cli::stopSignal() != 0) std::raise(bvx::cli::stopSignal());
  return status;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(play, "play FILE [--from S] [--to S] [--output device|null|wav:FILE]",
                      "plays a file through the player (whole, or between two points in seconds) and prints "
                      "each event with its time; into a WAV file it renders on a virtual clock at full speed",
                      runPlay)

// brondavox-cli synth --voice DEFAULTNAME [--format N] [--rate R] [--pitch P] [--volume V] [--bgm]
// -o FILE [TEXT]: a document's WAV made as the editor makes it. Local voices for now; their
// placeholders are filled at this moment.

#include <QFile>

#include "cli/CliSupport.h"
#include "common/Clock.h"
#include "speech/EspeakEngine.h"
#include "speech/SystemTTS.h"

namespace {

using bvx::cli::printError;

bool readStandardInput(QString* text) {
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) return false;
  *text = QString::fromUtf8(input.readAll());
  // The line end that a shell's echo or an editor leaves is not part of the text.
  if (text->endsWith(QLatin1Char('\n'))) text->chop(1);
  if (text->endsWith(QLatin1Char('\r'))) text->chop(1);
  return true;
}

struct IntOption {
  const char* name;
  int* value;
  int low;
  int high;
};

int runSynth(const QStringList& args) {
  const QString usage = QStringLiteral(
      "usage: synth --voice DEFAULTNAME [--format N] [--rate R] [--pitch P] [--volume V] [--bgm] -o FILE [TEXT]");
  QString voice;
  QString output;
  TSystemTTSParams params;
  params.volume = 100;
  const IntOption options[] = {{"--format", &params.formatIndex, 0, 35},
                               {"--rate", &params.rate, -10, 10},
                               {"--pitch", &params.pitch, -10, 10},
                               {"--volume", &params.volume, 0, 100}};
  QStringList texts;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    const auto value = [&](QString* into) {
      if (i + 1 >= args.size()) {
        printError(QStringLiteral("synth: %1 needs a value").arg(arg));
        return false;
      }
      *into = args.at(++i);
      return true;
    };
    if (arg == QLatin1String("--voice")) {
      if (!value(&voice)) return 2;
      continue;
    }
    if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
      if (!value(&output)) return 2;
      continue;
    }
    if (arg == QLatin1String("--bgm")) continue;  // the online voices' background sound; a local voice has none
    bool matched = false;
    for (const IntOption& option : options) {
      if (arg != QLatin1String(option.name)) continue;
      matched = true;
      QString text;
      if (!value(&text)) return 2;
      bool ok = false;
      const int number = text.toInt(&ok);
      if (!ok || number < option.low || number > option.high) {
        printError(QStringLiteral("synth: %1 must be a whole number from %2 to %3, not \"%4\"")
                       .arg(arg)
                       .arg(option.low)
                       .arg(option.high)
                       .arg(text));
        return 2;
      }
      *option.value = number;
    }
    if (matched) continue;
    if (arg.startsWith(QLatin1String("-")) && arg.size() > 1) {
      printError(QStringLiteral("synth: unknown option \"%1\"; ").arg(arg) + usage);
      return 2;
    }
    texts.append(arg);
  }
  if (voice.isEmpty() || output.isEmpty() || texts.size() > 1) {
    printError(usage);
    return 2;
  }
  if (texts.isEmpty()) {
    if (!readStandardInput(&params.text)) {
      printError(QStringLiteral("synth: cannot read standard input"));
      return 2;
    }
  } else {
    params.text = texts.first();
  }

  TSystemTTS tts(bvx::speech::EspeakEngine(), RealClock());
  if (!tts.Init_SystemTTS()) {
    printError(QStringLiteral("synth: ") + QStringLiteral("语音引擎初始化失败：") + tts.InitError());
    return 1;
  }
  if (!tts.HasVoice(voice)) {
    printError(QStringLiteral("synth: unknown voice \"%1\"").arg(voice));
    return 1;
  }
  QString error;
  if (!tts.SystemTTS_To_Wav(output, params, voice, &error)) {
    printError(QStringLiteral("synth: ") + error);
    return 1;
  }
  bvx::cli::printRecord({output});
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(
    synth, "synth --voice DEFAULTNAME [--format N] [--rate R] [--pitch P] [--volume V] [--bgm] -o FILE [TEXT]",
    "speaks a text into a WAV file as the editor does (placeholders filled; TEXT from standard input "
    "when omitted); prints the file's path",
    runSynth)

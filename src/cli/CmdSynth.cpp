// brondavox-cli synth --voice DEFAULTNAME [--format N] [--rate R] [--pitch P] [--volume V] [--bgm]
// -o FILE [TEXT]: a document's WAV made as the editor makes it. A local voice's placeholders are
// filled at this moment; an online voice gets the text as typed, through the service's client
// library in the program home, with the document record's speed, pitch, volume (0..100) and
// background sound.

#include <QFile>

#include <cstring>

#include "cli/CliSupport.h"
#include "common/Clock.h"
#include "speech/EspeakEngine.h"
#include "speech/OnlineSynthesis.h"
#include "speech/SystemTTS.h"
#include "speech/VoiceCatalogue.h"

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
  QString given;  // the text on the command line; empty when not given
};

// The online voice named `voice` (letter case aside), -1 for none.
int onlineVoiceIndex(const QString& voice) {
  for (int i = 0; i < kOnlineVoiceCount; ++i) {
    if (OnlineVoiceRecord(i, true, QString()).DefaultName().compare(voice, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

int runOnline(int voiceIndex, const TPeddleItem& settings, const QString& text, const QString& output) {
  TPeddleItem item = settings;
  item.SetSpeech(OnlineVoiceRecord(voiceIndex, true, OnlineAppIdSetting()));
  item.SetTTSLib(item.Speech().Name());
  item.SetOnLine(true);
  bvx::speech::Load_MSC_Library();
  QString error;
  if (!bvx::speech::iFlyTTS_To_Wav(item, text, output, &error)) {
    printError(QStringLiteral("synth: ") + error);
    return 1;
  }
  bvx::cli::printRecord({output});
  return 0;
}

int runSynth(const QStringList& args) {
  const QString usage = QStringLiteral(
      "usage: synth --voice DEFAULTNAME [--format N] [--rate R] [--pitch P] [--volume V] [--bgm] -o FILE [TEXT]");
  QString voice;
  QString output;
  bool backgroundSound = false;
  TSystemTTSParams params;
  params.volume = 100;
  IntOption options[] = {{"--format", &params.formatIndex, 0, 35, {}},
                         {"--rate", &params.rate, -10, 10, {}},
                         {"--pitch", &params.pitch, -10, 10, {}},
                         {"--volume", &params.volume, 0, 100, {}}};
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
    if (arg == QLatin1String("--bgm")) {  // the online voices' background sound; a local voice has none
      backgroundSound = true;
      continue;
    }
    bool matched = false;
    for (IntOption& option : options) {
      if (arg != QLatin1String(option.name)) continue;
      matched = true;
      if (!value(&option.given)) return 2;
      if (option.given.isEmpty()) option.given = QStringLiteral(" ");  // given, and no number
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

  // An online voice takes the document record's values: speed, pitch and volume 0..100.
  const int onlineIndex = onlineVoiceIndex(voice);
  int onlineSpeed = 50;
  int onlinePitch = 50;
  int onlineVolume = 95;
  if (onlineIndex >= 0) {
    if (!options[0].given.isEmpty()) {
      printError(QStringLiteral("synth: --format is for local voices; an online voice gives 16 kHz 16-bit mono"));
      return 2;
    }
    options[1] = {"--rate", &onlineSpeed, 0, 100, options[1].given};
    options[2] = {"--pitch", &onlinePitch, 0, 100, options[2].given};
    options[3] = {"--volume", &onlineVolume, 0, 100, options[3].given};
  }
  for (const IntOption& option : options) {
    if (option.given.isEmpty()) continue;
    bool ok = false;
    const int number = option.given.toInt(&ok);
    if (!ok || number < option.low || number > option.high) {
      printError(QStringLiteral("synth: %1 must be a whole number from %2 to %3, not \"%4\"")
                     .arg(QLatin1String(option.name))
                     .arg(option.low)
                     .arg(option.high)
                     .arg(option.given.trimmed()));
      return 2;
    }
    *option.value = number;
  }

  if (texts.isEmpty()) {
    if (!readStandardInput(&params.text)) {
      printError(QStringLiteral("synth: cannot read standard input"));
      return 2;
    }
  } else {
    params.text = texts.first();
  }

  if (onlineIndex >= 0) {
    TPeddleItem settings;
    settings.SetSpeed(onlineSpeed);
    settings.SetPitch(onlinePitch);
    settings.SetVolume(static_cast<std::uint8_t>(onlineVolume));
    settings.SetUseBGM(backgroundSound);
    return runOnline(onlineIndex, settings, params.text, output);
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

// A local voice's synthesis spends a good share of its time starting the speech engine and
// loading the voice: the voice loads here beside the program's own start-up, for a voice of ours.
// The engine's start sets the process's character locale, as the program's start does too, so
// that one is waited for: the two never run at once and the order stays the same every time.
void startVoiceEarly(int argc, char** argv) {
  for (int i = 0; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--voice") != 0) continue;
    const QString voice = QString::fromUtf8(argv[i + 1]);
    for (const bvx::speech::EspeakVoiceEntry& entry : bvx::speech::EspeakVoiceCatalogue()) {
      const QString identifier = QString::fromUtf8(entry.identifier);
      if (bvx::speech::EspeakVoiceDescription(identifier) != voice) continue;
      bvx::speech::EspeakEngine().prepareVoice(identifier);
      bvx::speech::EspeakEngine().isReady();
    }
    return;
  }
}

}  // namespace

BRONDAVOX_CLI_COMMAND_EARLY(
    synth, "synth --voice DEFAULTNAME [--format N] [--rate R] [--pitch P] [--volume V] [--bgm] -o FILE [TEXT]",
    "speaks a text into a WAV file as the editor does (placeholders filled; TEXT from standard input "
    "when omitted); prints the file's path",
    runSynth, startVoiceEarly)

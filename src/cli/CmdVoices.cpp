// brondavox-cli voices: the voice page's list, one voice per line in catalogue order (the online
// service's voices, then the local engine's).

#include "cli/CliSupport.h"
#include "speech/EspeakEngine.h"
#include "speech/VoiceCatalogue.h"

namespace {

int runVoices(const QStringList& args) {
  if (!args.isEmpty()) {
    bvx::cli::printError(QStringLiteral("voices: takes no arguments"));
    return 2;
  }
  bvx::speech::LocalSpeechEngine& engine = bvx::speech::EspeakEngine();
  // Without a local engine the online voices are still the catalogue, as on the voice page.
  if (!engine.isReady()) {
    bvx::cli::printError(QStringLiteral("voices: no local voices: ") + engine.initError());
  }
  TTTSLibRowList rows;
  Reload_TTSLib_Rows(rows, engine.isReady() ? engine.voices() : QList<bvx::speech::LocalVoiceInfo>());
  for (int i = 0; i < rows.Count(); ++i) {
    const TTTSLibRow& row = rows.Row(i);
    bvx::cli::printRecord(QStringList{row.Caption} + row.SubItems + QStringList{row.DefaultName});
  }
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(voices, "voices",
                      "prints the voice catalogue: name, 在线/本地, gender, language, version, vendor, stars, "
                      "detail, DefaultName",
                      runVoices)

// brondavox-cli scan FILE...: where each file's sound starts and ends, as the music library
// measures it before tagging.

#include "audio/decode/SilenceScan.h"
#include "cli/CliSupport.h"
#include "cli/DecodeErrorText.h"

namespace {

// Each file gets one record: path and sound start, sound end and length in seconds with two
// decimals. A file that fails gets an error record instead, status becomes 1, and the loop goes
// on.
int runScan(const QStringList& args) {
  if (args.isEmpty()) {
    bvx::cli::printError(QStringLiteral("usage: scan FILE..."));
    return 2;
  }
  int status = 0;
  for (const QString& path : args) {
    double start = 0;
    double ended = 0;
    double duration = 0;
    int error = bvx::audio::AE_OK;
    // The three values are filled through references and printed only when the scan succeeds.
    if (!bvx::audio::ScanSilence(path, start, ended, duration, &error)) {
      bvx::cli::printRecord({path, QStringLiteral("error"), bvx::cli::decodeErrorText(path, error)});
      status = 1;
      continue;
    }
    bvx::cli::printRecord({path, QString::number(start, 'f', 2), QString::number(ended, 'f', 2),
                           QString::number(duration, 'f', 2)});
  }
  return status;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(scan, "scan FILE...",
                      "prints where each file's sound starts and ends and its length, in seconds",
                      runScan)

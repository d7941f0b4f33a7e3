// brondavox-cli expand [--at YYYY-MM-DDTHH:MM] [TEXT]: a text with its placeholders filled as a
// local voice would speak it at that moment.

#include <QDateTime>
#include <QFile>

#include <cstdio>

#include "cli/CliSupport.h"
#include "common/Clock.h"
#include "speech/Placeholders.h"

namespace {

using bvx::cli::printError;

bool parseMoment(const QString& text, QDateTime* moment) {
  for (const QString& format :
       {QStringLiteral("yyyy-MM-dd'T'HH:mm"), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")}) {
    *moment = QDateTime::fromString(text, format);
    if (moment->isValid()) return true;
  }
  printError(QStringLiteral("expand: \"%1\" is not a local time (YYYY-MM-DDTHH:MM)").arg(text));
  return false;
}

bool readStandardInput(QString* text) {
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) {
    printError(QStringLiteral("expand: cannot read standard input"));
    return false;
  }
  *text = QString::fromUtf8(input.readAll());
  // The line end that a shell's echo or an editor leaves is not part of the text.
  if (text->endsWith(QLatin1Char('\n'))) text->chop(1);
  if (text->endsWith(QLatin1Char('\r'))) text->chop(1);
  return true;
}

int runExpand(const QStringList& args) {
  QDateTime moment;
  bool haveMoment = false;
  QStringList texts;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    if (arg == QLatin1String("--at")) {
      if (i + 1 >= args.size()) {
        printError(QStringLiteral("expand: --at needs a time (YYYY-MM-DDTHH:MM)"));
        return 2;
      }
      if (!parseMoment(args.at(++i), &moment)) return 2;
      haveMoment = true;
    } else if (arg.startsWith(QLatin1String("--at="))) {
      if (!parseMoment(arg.mid(5), &moment)) return 2;
      haveMoment = true;
    } else {
      texts.append(arg);
    }
  }
  if (texts.size() > 1) {
    printError(QStringLiteral("usage: expand [--at YYYY-MM-DDTHH:MM] [TEXT] (quote a text with spaces)"));
    return 2;
  }
  QString text;
  if (texts.isEmpty()) {
    if (!readStandardInput(&text)) return 2;
  } else {
    text = texts.first();
  }
  const QString expanded = haveMoment ? Expand_Placeholders(text, moment)
                                      : Expand_Placeholders(text, RealClock());
  bvx::cli::printRecord({expanded});
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(expand, "expand [--at YYYY-MM-DDTHH:MM] [TEXT]",
                      "fills a text's placeholders as at that local time (default now; TEXT from standard input when omitted)",
                      runExpand)

// brondavox-cli calendar FROM [TO]: the Chinese calendar of every day from FROM to TO.

#include <QDate>

#include "calendar/ChinaDate.h"
#include "cli/CliSupport.h"

namespace {

using bvx::cli::printError;

bool parseIsoDate(const QString& text, QDate* date) {
  *date = QDate::fromString(text, Qt::ISODate);
  if (date->isValid()) return true;
  printError(QStringLiteral("calendar: \"%1\" is not a date (YYYY-MM-DD)").arg(text));
  return false;
}

int runCalendar(const QStringList& args) {
  if (args.isEmpty() || args.size() > 2) {
    printError(QStringLiteral("usage: calendar FROM [TO]"));
    return 2;
  }
  QDate from;
  QDate to;
  if (!parseIsoDate(args.at(0), &from)) return 2;
  if (args.size() == 2) {
    if (!parseIsoDate(args.at(1), &to)) return 2;
  } else {
    to = from;
  }
  if (to < from) {
    printError(QStringLiteral("calendar: %1 is before %2").arg(args.at(1), args.at(0)));
    return 2;
  }
  for (QDate date = from; date.isValid() && date <= to; date = date.addDays(1)) {
    bvx::cli::printRecord({date.toString(Qt::ISODate), QString::number(GetLunarDateCode(date)),
                           GetLunarMonthDay(date), GetLunarYearName(date), GetZodiacAnimal(date),
                           GetGregorianFestival(date), GetLunarFestival(date),
                           GetSolarTermName(date), GetConstellation(date)});
  }
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(calendar, "calendar FROM [TO]",
                      "prints the lunar date, year, festivals, solar term and constellation of each day",
                      runCalendar)

#include "common/WeekDay.h"

QString WeekDayNames(int isoWeekDay) {
  static const char16_t* const names[7] = {u"星期一", u"星期二", u"星期三", u"星期四",
                                           u"星期五", u"星期六", u"星期天"};
  if (isoWeekDay < 1 || isoWeekDay > 7) return {};
  return QString::fromUtf16(names[isoWeekDay - 1]);
}

#pragma once
// Weekday names. Any thread.

#include <QString>

// The name of an ISO weekday, 1 = Monday ("星期一") to 7 = Sunday ("星期天"); empty outside 1..7.
QString WeekDayNames(int isoWeekDay);

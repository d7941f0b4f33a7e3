#include "calendar/ChinaDate.h"

#include <array>
#include <cstdlib>

// The lunar calendar of 1901-2050 in four bytes per Gregorian year.
const std::uint8_t LunarYearInfo[150][4] = {
    {0x0B, 0x52, 0xBA, 0x00}, {0x16, 0xA9, 0x5D, 0x00}, {0x83, 0xA9, 0x37, 0x05}, {0x0E, 0x74, 0x9B, 0x00}, {0x1A, 0xB6, 0x55, 0x00},  // 1901-1905
    {0x87, 0xB5, 0x55, 0x04}, {0x11, 0x55, 0xAA, 0x00}, {0x1C, 0xA6, 0xB5, 0x00}, {0x8A, 0xA5, 0x75, 0x02}, {0x14, 0x52, 0xBA, 0x00},  // 1906-1910
    {0x81, 0x52, 0x6E, 0x06}, {0x0D, 0xE9, 0x37, 0x00}, {0x18, 0x74, 0x97, 0x00}, {0x86, 0xEA, 0x96, 0x05}, {0x10, 0x6D, 0x55, 0x00},  // 1911-1915
    {0x1A, 0x35, 0xAA, 0x00}, {0x88, 0x4B, 0x6A, 0x02}, {0x13, 0xA5, 0x6D, 0x00}, {0x1E, 0xD2, 0x6E, 0x07}, {0x0B, 0xD2, 0x5E, 0x00},  // 1916-1920
    {0x17, 0xE9, 0x2E, 0x00}, {0x84, 0xD9, 0x2D, 0x05}, {0x0F, 0xDA, 0x95, 0x00}, {0x19, 0x5B, 0x52, 0x00}, {0x87, 0x56, 0xD4, 0x04},  // 1921-1925
    {0x11, 0x4A, 0xDA, 0x00}, {0x1C, 0xA5, 0x5D, 0x00}, {0x89, 0xA4, 0xBD, 0x02}, {0x15, 0xD2, 0x5D, 0x00}, {0x82, 0xB2, 0x5B, 0x06},  // 1926-1930
    {0x0D, 0xB5, 0x2B, 0x00}, {0x18, 0xBA, 0x95, 0x00}, {0x86, 0xB6, 0xA5, 0x05}, {0x10, 0x56, 0xB4, 0x00}, {0x1A, 0x4A, 0xDA, 0x00},  // 1931-1935
    {0x87, 0x49, 0xBA, 0x03}, {0x13, 0xA4, 0xBB, 0x00}, {0x1E, 0xB2, 0x5B, 0x07}, {0x0B, 0x72, 0x57, 0x00}, {0x16, 0x75, 0x2B, 0x00},  // 1936-1940
    {0x84, 0x6D, 0x2A, 0x06}, {0x0F, 0xAD, 0x55, 0x00}, {0x19, 0x55, 0xAA, 0x00}, {0x86, 0x55, 0x6C, 0x04}, {0x12, 0xC9, 0x76, 0x00},  // 1941-1945
    {0x1C, 0x64, 0xB7, 0x00}, {0x8A, 0xE4, 0xAE, 0x02}, {0x15, 0xEA, 0x56, 0x00}, {0x83, 0xDA, 0x55, 0x07}, {0x0D, 0x5B, 0x2A, 0x00},  // 1946-1950
    {0x18, 0xAD, 0x55, 0x00}, {0x85, 0xAA, 0xD5, 0x05}, {0x10, 0x53, 0x6A, 0x00}, {0x1B, 0xA9, 0x6D, 0x00}, {0x88, 0xA9, 0x5D, 0x03},  // 1951-1955
    {0x13, 0xD4, 0xAE, 0x00}, {0x81, 0xD4, 0xAB, 0x08}, {0x0C, 0xBA, 0x55, 0x00}, {0x16, 0x5A, 0xAA, 0x00}, {0x83, 0x56, 0xAA, 0x06},  // 1956-1960
    {0x0F, 0xAA, 0xD5, 0x00}, {0x19, 0x52, 0xDA, 0x00}, {0x86, 0x52, 0xBA, 0x04}, {0x11, 0xA9, 0x5D, 0x00}, {0x1D, 0xD4, 0x9B, 0x00},  // 1961-1965
    {0x8A, 0x74, 0x9B, 0x03}, {0x15, 0xB6, 0x55, 0x00}, {0x82, 0xAD, 0x55, 0x07}, {0x0D, 0x55, 0xAA, 0x00}, {0x18, 0xA5, 0xB5, 0x00},  // 1966-1970
    {0x85, 0xA5, 0x75, 0x05}, {0x0F, 0x52, 0xB6, 0x00}, {0x1B, 0x69, 0x37, 0x00}, {0x89, 0xE9, 0x37, 0x04}, {0x13, 0x74, 0x97, 0x00},  // 1971-1975
    {0x81, 0xEA, 0x96, 0x08}, {0x0C, 0x6D, 0x52, 0x00}, {0x16, 0x2D, 0xAA, 0x00}, {0x83, 0x4B, 0x6A, 0x06}, {0x0E, 0xA5, 0x6D, 0x00},  // 1976-1980
    {0x1A, 0xD2, 0x6E, 0x00}, {0x87, 0xD2, 0x5E, 0x04}, {0x12, 0xE9, 0x2E, 0x00}, {0x1D, 0xEC, 0x96, 0x0A}, {0x0B, 0xDA, 0x95, 0x00},  // 1981-1985
    {0x15, 0x5B, 0x52, 0x00}, {0x82, 0x56, 0xD2, 0x06}, {0x0C, 0x2A, 0xDA, 0x00}, {0x18, 0xA4, 0xDD, 0x00}, {0x85, 0xA4, 0xBD, 0x05},  // 1986-1990
    {0x10, 0xD2, 0x5D, 0x00}, {0x1B, 0xD9, 0x2D, 0x00}, {0x89, 0xB5, 0x2B, 0x03}, {0x14, 0xBA, 0x95, 0x00}, {0x81, 0xB5, 0x95, 0x08},  // 1991-1995
    {0x0B, 0x56, 0xB2, 0x00}, {0x16, 0x2A, 0xDA, 0x00}, {0x83, 0x49, 0xB6, 0x05}, {0x0E, 0x64, 0xBB, 0x00}, {0x19, 0xB2, 0x5B, 0x00},  // 1996-2000
    {0x87, 0x6A, 0x57, 0x04}, {0x12, 0x75, 0x2B, 0x00}, {0x1D, 0xB6, 0x95, 0x00}, {0x8A, 0xAD, 0x55, 0x02}, {0x15, 0x55, 0xAA, 0x00},  // 2001-2005
    {0x82, 0x55, 0x6C, 0x07}, {0x0D, 0xC9, 0x76, 0x00}, {0x17, 0x64, 0xB7, 0x00}, {0x86, 0xE4, 0xAE, 0x05}, {0x11, 0xEA, 0x56, 0x00},  // 2006-2010
    {0x1B, 0x6D, 0x2A, 0x00}, {0x88, 0x5A, 0xAA, 0x04}, {0x14, 0xAD, 0x55, 0x00}, {0x81, 0xAA, 0xD5, 0x09}, {0x0B, 0x52, 0xEA, 0x00},  // 2011-2015
    {0x16, 0xA9, 0x6D, 0x00}, {0x84, 0xA9, 0x5D, 0x06}, {0x0F, 0xD4, 0xAE, 0x00}, {0x1A, 0xEA, 0x4D, 0x00}, {0x87, 0xBA, 0x55, 0x04},  // 2016-2020
    {0x12, 0x5A, 0xAA, 0x00}, {0x1D, 0xAB, 0x55, 0x00}, {0x8A, 0xA6, 0xD5, 0x02}, {0x14, 0x52, 0xDA, 0x00}, {0x82, 0x52, 0xBA, 0x06},  // 2021-2025
    {0x0D, 0xA9, 0x3B, 0x00}, {0x18, 0xB4, 0x9B, 0x00}, {0x85, 0x74, 0x9B, 0x05}, {0x11, 0xB5, 0x4D, 0x00}, {0x1C, 0xD6, 0xA9, 0x00},  // 2026-2030
    {0x88, 0x35, 0xAA, 0x03}, {0x13, 0xA5, 0xB5, 0x00}, {0x81, 0xA5, 0x75, 0x0B}, {0x0B, 0x52, 0xB6, 0x00}, {0x16, 0x69, 0x37, 0x00},  // 2031-2035
    {0x84, 0xE9, 0x2F, 0x06}, {0x10, 0xF4, 0x97, 0x00}, {0x1A, 0x75, 0x4B, 0x00}, {0x87, 0x6D, 0x52, 0x05}, {0x11, 0x2D, 0x69, 0x00},  // 2036-2040
    {0x1D, 0x95, 0xB5, 0x00}, {0x8A, 0xA5, 0x6D, 0x02}, {0x15, 0xD2, 0x6E, 0x00}, {0x82, 0xD2, 0x5E, 0x07}, {0x0E, 0xE9, 0x2E, 0x00},  // 2041-2045
    {0x19, 0xEA, 0x96, 0x00}, {0x86, 0xDA, 0x95, 0x05}, {0x10, 0x5B, 0x4A, 0x00}, {0x1C, 0xAB, 0x69, 0x00}, {0x88, 0x2A, 0xD8, 0x03},  // 2046-2050
};

// The names are kept exactly as the program has always spoken them, brackets and all.
const char16_t* const FestivalTable[109] = {
    u"0101元旦",
    u"0128世界麻风日",
    u"0202世界湿地日",
    u"0207国际声援南非日",
    u"0210国际气象节(灶君节)",
    u"0212国际足球比赛日",
    u"0214西方情人节",
    u"0301国际海豹日",
    u"0303全国爱耳日",
    u"0308妇女节",
    u"0312植树节(孙中山纪念日(复活节))",
    u"0314国际警察日",
    u"0315世界消费者权益日",
    u"0317中国国医节(国际航海日)",
    u"0320龙抬头节",
    u"0321世界森林日(世界儿歌日)",
    u"0322世界水日",
    u"0323世界气象日",
    u"0324世界防治结核病日",
    u"0325全国中小学生安全教育日",
    u"0401愚人节(全国爱国卫生运动月(税收宣传月))",
    u"0407世界卫生日",
    u"0422世界地球日",
    u"0423世界图书和版权日",
    u"0424亚非新闻工作者日",
    u"0501国际劳动节",
    u"0504中国五四青年节",
    u"0505全国碘缺乏病防治日",
    u"0508世界红十字日",
    u"0509妈祖生辰(天上圣母诞辰)",
    u"0512国际护士节",
    u"0515国际家庭日",
    u"0517世界电信日",
    u"0518国际博物馆日",
    u"0519全国助残日",
    u"0520全国学生营养日(全国助残日)",
    u"0522国际生物多样性日",
    u"0523国际牛奶日",
    u"0530五卅运动纪念日",
    u"0531世界无烟日",
    u"0601国际儿童节",
    u"0605世界环境日",
    u"0606全国爱眼日",
    u"0617防治荒漠日和干旱日",
    u"0623国际奥林匹克日",
    u"0625全国土地日",
    u"0626国际反毒品日",
    u"0701中国共产党建党日(香港回归纪念日 世界建筑日)",
    u"0702国际体育记者日",
    u"0707七七事变(中国人民抗日战争纪念日)",
    u"0711世界人口日",
    u"0730非洲妇女日",
    u"0801中国建军节",
    u"0808中国男子节(爸爸节)",
    u"0815日本正式宣布无条件投降日",
    u"0827中元节",
    u"0903抗日战争胜利纪念日",
    u"0908国际扫盲日(国际新闻工作者日)",
    u"0909毛泽东逝世纪念日",
    u"0910教师节",
    u"0914世界清洁地球日",
    u"0916国际臭氧层保护日",
    u"0917国际和平日(甲午战争1894年)",
    u"0918国耻日(九一八事变纪念日)",
    u"0920国际爱牙日",
    u"0922国际聋人节(世界儿童日)",
    u"0927世界旅游日",
    u"0928孔子诞辰",
    u"0930世界海事日",
    u"1001国庆节(国际音乐节国际老年人日)",
    u"1002国际和平与民主自由斗争日",
    u"1003国际减轻自然灾害日(减灾日)",
    u"1004世界动物日",
    u"1005世界教师日",
    u"1007国际住房日",
    u"1008全国高血压(世界视觉)日",
    u"1009世界邮政日(万国邮联日)",
    u"1010世界精神卫生日(辛亥革命纪念日)",
    u"1013世界保健日(国际教师节)",
    u"1014世界标准日",
    u"1015国际盲人节(白手杖节)",
    u"1016世界粮食日",
    u"1017世界消除贫困日",
    u"1022世界传统医药日",
    u"1024联合国日(世界发展信息日)",
    u"1028中国男性健康日",
    u"1031万圣节(世界勤俭日)",
    u"1107十月社会主义革命纪念日",
    u"1108中国记者日",
    u"1109全国消防安全宣传教育日",
    u"1110世界青年节",
    u"1111国际科学与和平周",
    u"1112孙中山诞辰纪念日",
    u"1114世界糖尿病日",
    u"1117国际大学生节(世界学生节)",
    u"1121世界问候日(世界电视日)",
    u"1201世界艾滋病日",
    u"1203世界残疾人日",
    u"1205国际经济和社会发展志愿人员日",
    u"1208国际儿童电视日",
    u"1209世界足球日",
    u"1210世界人权日",
    u"1212西安事变纪念日",
    u"1213南京大屠杀(1937年)纪念日 紧记血泪史",
    u"1220澳门回归纪念日",
    u"1221国际蓝球日",
    u"1225圣诞节",
    u"1226毛泽东诞辰纪念日",
    u"1229国际生物多样性日",
};

namespace {

constexpr int kFirstYear = 1901;
constexpr int kLastYear = 2050;

const char16_t* const kLunarMonthNames[13] = {u"",   u"正", u"二", u"三", u"四", u"五", u"六",
                                              u"七", u"八", u"九", u"十", u"冬", u"腊"};

const char16_t* const kLunarDayNames[31] = {
    u"",     u"初一", u"初二", u"初三", u"初四", u"初五", u"初六", u"初七", u"初八", u"初九", u"初十",
    u"十一", u"十二", u"十三", u"十四", u"十五", u"十六", u"十七", u"十八", u"十九", u"二十",
    u"廿一", u"廿二", u"廿三", u"廿四", u"廿五", u"廿六", u"廿七", u"廿八", u"廿九", u"三十"};

const char16_t* const kHeavenlyStems[10] = {u"甲", u"乙", u"丙", u"丁", u"戊",
                                            u"己", u"庚", u"辛", u"壬", u"癸"};

const char16_t* const kBranchAnimals[12] = {u"子鼠", u"丑牛", u"寅虎", u"卯兔", u"辰龙", u"巳蛇",
                                            u"午马", u"未羊", u"申猴", u"酉鸡", u"戌狗", u"亥猪"};

const char16_t* const kSolarTermNames[25] = {
    u"",     u"小寒", u"大寒", u"立春", u"雨水", u"惊蛰", u"春分", u"清明", u"谷雨",
    u"立夏", u"小满", u"芒种", u"夏至", u"小暑", u"大暑", u"立秋", u"处暑", u"白露",
    u"秋分", u"寒露", u"霜降", u"立冬", u"小雪", u"大雪", u"冬至"};

struct LunarFestival {
  int day;
  const char16_t* monthName;
  const char16_t* name;
};
const LunarFestival kLunarFestivals[] = {
    {1, u"正月", u"春节"},   {5, u"五月", u"端午节"}, {7, u"七月", u"七夕节"}, {8, u"腊月", u"腊八节"},
    {9, u"九月", u"重阳节"}, {15, u"八月", u"中秋节"}, {15, u"正月", u"元宵节"},
};

struct FloatingFestival {
  int month;
  int isoWeekDay;
  int weekOfMonth;  // (day of the month - 1) / 7
  const char16_t* name;
};
const FloatingFestival kFloatingFestivals[] = {
    {5, Qt::Sunday, 1, u"国际母亲节"},
    {6, Qt::Sunday, 2, u"父亲节"},
    {11, Qt::Thursday, 3, u"感恩节"},
};

struct ConstellationRow {
  int lastDayOfFirst;
  const char16_t* first;
  const char16_t* second;
};
const ConstellationRow kConstellations[12] = {
    {19, u"摩羯座", u"水瓶座"}, {18, u"水瓶座", u"双鱼座"}, {20, u"双鱼座", u"白羊座"},
    {19, u"白羊座", u"金牛座"}, {20, u"金牛座", u"双子座"}, {21, u"双子座", u"巨蟹座"},
    {22, u"巨蟹座", u"狮子座"}, {22, u"狮子座", u"处女座"}, {22, u"处女座", u"天秤座"},
    {23, u"天秤座", u"天蝎座"}, {21, u"天蝎座", u"射手座"}, {21, u"射手座", u"摩羯座"},
};

// The sixteen months of one table entry, unpacked once: every date of the year walks them.
struct LunarYear {
  int firstDay = 0;      // lunar day of 1 January
  int lengths[16] = {};  // 29 or 30
  int numbers[17] = {};  // month numbers, negative for a leap month
  bool januaryInLeapMonth = false;
};

LunarYear UnpackLunarYear(const std::uint8_t* entry) {
  LunarYear lunar;
  lunar.firstDay = entry[0] & 0x7F;
  const int lengthBits = entry[1] * 256 + entry[2];
  const int leapAfter = entry[3];
  lunar.numbers[0] = (entry[0] & 0x80) ? 12 : 11;
  for (int k = 0; k < 16; ++k) {
    lunar.lengths[k] = (lengthBits & (1 << (15 - k))) ? 30 : 29;
    if (leapAfter == lunar.numbers[k]) {
      lunar.numbers[k + 1] = -leapAfter;
    } else {
      lunar.numbers[k + 1] = std::abs(lunar.numbers[k]) + 1;
      if (lunar.numbers[k + 1] > 12) lunar.numbers[k + 1] = 1;
    }
  }
  return lunar;
}

// The lunar month on the last day of a year, negative for a leap month (0 when the table has no
// such day for it).
int LastMonthOfYear(const LunarYear& lunar, bool leapYear) {
  const int daysSinceNewYear = leapYear ? 365 : 364;
  // Always past the month of 1 January, since that month has at most 30 days.
  int daysBefore = lunar.lengths[0] - lunar.firstDay;
  int i = 1;
  while (i < 15 && daysSinceNewYear > daysBefore + lunar.lengths[i]) {
    daysBefore += lunar.lengths[i];
    ++i;
  }
  return lunar.numbers[i];
}

const std::array<LunarYear, 150>& LunarYears() {
  static const std::array<LunarYear, 150> years = [] {
    std::array<LunarYear, 150> unpacked;
    for (int i = 0; i < 150; ++i) unpacked[i] = UnpackLunarYear(LunarYearInfo[i]);
    // The table cannot tell whether 1 January fell in a leap month; the year before can, by the
    // month of its 31 December.
    for (int i = 1; i < 150; ++i) {
      unpacked[i].januaryInLeapMonth =
          LastMonthOfYear(unpacked[i - 1], QDate::isLeapYear(kFirstYear + i - 1)) < 0;
    }
    return unpacked;
  }();
  return years;
}

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

// The remainder of a division taken in 0..divisor-1, also for negative dividends.
int NonNegativeRemainder(int value, int divisor) { return ((value % divisor) + divisor) % divisor; }

int LunarYearOf(const QDate& date) {
  const int year = date.year();
  if (date.month() <= 3) {
    const QString monthName = GetLunarMonthName(date);
    // Still the eleventh or twelfth month (or its leap month) of the previous lunar year.
    if (monthName.contains(QChar(u'冬')) || monthName.contains(QChar(u'腊'))) return year - 1;
  }
  return year;
}

}  // namespace

int GetDayOfYear(const QDate& date) { return date.isValid() ? date.dayOfYear() : 0; }

int GetLunarDateCode(const QDate& date) {
  if (!date.isValid()) return 0;
  const int year = date.year();
  if (year < kFirstYear || year > kLastYear) return 0;
  const LunarYear& lunar = LunarYears()[year - kFirstYear];
  const int daysSinceNewYear = GetDayOfYear(date) - 1;
  int month = 0;
  int day = 0;
  if (daysSinceNewYear <= lunar.lengths[0] - lunar.firstDay) {
    day = lunar.firstDay + daysSinceNewYear;
    month = lunar.januaryInLeapMonth ? -lunar.numbers[0] : lunar.numbers[0];
  } else {
    int daysBefore = lunar.lengths[0] - lunar.firstDay;
    int i = 1;
    while (i < 15 && daysSinceNewYear > daysBefore + lunar.lengths[i]) {
      daysBefore += lunar.lengths[i];
      ++i;
    }
    month = lunar.numbers[i];
    day = daysSinceNewYear - daysBefore;
  }
  return month > 0 ? month * 100 + day : month * 100 - day;
}

QString GetLunarMonthName(const QDate& date) {
  const int month = GetLunarDateCode(date) / 100;
  if (month > 0 && month <= 12) return Text(kLunarMonthNames[month]) + QChar(u'月');
  if (month < 0 && month >= -12) return QChar(u'闰') + Text(kLunarMonthNames[-month]);
  return {};
}

QString GetLunarDayName(const QDate& date) {
  const int day = std::abs(GetLunarDateCode(date)) % 100;
  return day >= 1 && day <= 30 ? Text(kLunarDayNames[day]) : QString();
}

QString GetLunarMonthDay(const QDate& date) { return GetLunarMonthName(date) + GetLunarDayName(date); }

QString GetYearBranchAnimal(const QDate& date) {
  if (GetLunarDateCode(date) == 0) return {};
  return Text(kBranchAnimals[NonNegativeRemainder(LunarYearOf(date) - 1972, 12)]);
}

QString GetZodiacAnimal(const QDate& date) { return GetYearBranchAnimal(date).mid(1, 1); }

QString GetLunarYearName(const QDate& date) {
  if (GetLunarDateCode(date) == 0) return {};
  const int lunarYear = LunarYearOf(date);
  return Text(kHeavenlyStems[NonNegativeRemainder(lunarYear - 1974, 10)]) +
         Text(kBranchAnimals[NonNegativeRemainder(lunarYear - 1972, 12)]);
}

QString GetGregorianFestival(const QDate& date) {
  if (!date.isValid()) return {};
  // The key as the date format "mmdd" writes it.
  const char16_t key[4] = {char16_t(u'0' + date.month() / 10), char16_t(u'0' + date.month() % 10),
                           char16_t(u'0' + date.day() / 10), char16_t(u'0' + date.day() % 10)};
  QString festival;
  for (const char16_t* row : FestivalTable) {
    const QStringView rowView(row);
    if (rowView.left(4) == QStringView(key, 4)) {
      festival = rowView.mid(4).toString();
      break;
    }
  }
  return festival + GetFloatingFestival(date);
}

QString GetFloatingFestival(const QDate& date) {
  if (!date.isValid()) return {};
  const int weekOfMonth = (date.day() - 1) / 7;
  for (const FloatingFestival& f : kFloatingFestivals) {
    if (f.month == date.month() && f.isoWeekDay == date.dayOfWeek() && f.weekOfMonth == weekOfMonth) {
      return Text(f.name);
    }
  }
  return {};
}

QString GetLunarFestival(const QDate& date) {
  const int code = GetLunarDateCode(date);
  if (code == 0) return {};
  const QString monthName = GetLunarMonthName(date);
  const int day = std::abs(code) % 100;
  if (day == 1 || day == 5 || day == 7 || day == 8 || day == 9 || day == 15) {
    for (const LunarFestival& f : kLunarFestivals) {
      if (f.day == day && monthName == QStringView(f.monthName)) return Text(f.name);
    }
    return {};
  }
  // New Year's Eve is the last day of whatever month comes before the first month: 腊月 or, in
  // some years, its leap month.
  const QString firstMonth = Text(u"正月");
  if (monthName != firstMonth && GetLunarMonthName(date.addDays(1)) == firstMonth) {
    return Text(u"除夕");
  }
  return {};
}

int GetSolarTermIndex(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return 0;
  const std::uint8_t packed = SolarTermDays[(year - kFirstYear) * 12 + (month - 1)];
  const int candidate = day < 15 ? 15 - (packed >> 4) : 15 + (packed & 0x0F);
  if (day != candidate) return 0;
  return day <= 15 ? 2 * month - 1 : 2 * month;
}

QString GetSolarTermName(const QDate& date) {
  if (!date.isValid()) return {};
  const int index = GetSolarTermIndex(date.year(), date.month(), date.day());
  return index > 0 ? Text(kSolarTermNames[index]) : QString();
}

QString GetConstellation(const QDate& date) {
  if (!date.isValid()) return {};
  const ConstellationRow& row = kConstellations[date.month() - 1];
  return Text(date.day() <= row.lastDayOfFirst ? row.first : row.second);
}

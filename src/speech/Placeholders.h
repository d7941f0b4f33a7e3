#pragma once
// Text placeholders: "%Date%", "%Time%", "%CDate%" and the rest, filled in just before a
// document is spoken by a local voice. Any thread.

#include <QDateTime>
#include <QString>

class ClockService;

// Fills the placeholders of `text` with their values at `now` (local time). The whole text is
// upper-cased first (ASCII letters only) and stays so; placeholders are recognised in any case,
// a misspelt one stays as it is.
QString Expand_Placeholders(const QString& text, const QDateTime& now);

// The same at the moment read once from `clock` (the program passes RealClock()); call it on
// the thread that uses the clock (the UI thread).
QString Expand_Placeholders(const QString& text, const ClockService& clock);

namespace bvx::speech {

// ASCII a-z to A-Z; every other character unchanged.
QString UpperCaseAscii(const QString& text);

// While `token` occurs in the text, replaces its first occurrence with `value`; the result, in
// time linear in the text's length. `value` must not contain the token (the repetition would
// never end).
QString ReplaceRepeatedly(const QString& text, const QString& token, const QString& value);

}  // namespace bvx::speech

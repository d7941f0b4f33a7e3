#pragma once
// The modal password box and its helpers. UI thread.

#include <QSize>
#include <QString>

class QFont;
class QWidget;

// The result PasswordInputBox gives when the box was closed without OK: 24 characters of digits and
// punctuation no operator would type. Test for it before comparing the text with a password.
QString PasswordCancelledResult();

// Width: the width of "A".."Z" then "a".."z" drawn as one text with the font, divided by 52 with the
// remainder dropped. Height: the height of that text.
QSize GetAverageCharSize(const QFont& font);

// Shows the box modally (characters shown as "*", at most 255). OK stores the typed text in `value`
// and returns true; any other close stores PasswordCancelledResult() in `value` and returns false.
bool PasswordQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent = nullptr);

// `value` := `defaultText`, then PasswordQuery; the typed text or PasswordCancelledResult().
QString PasswordInputBox(const QString& caption, const QString& prompt, const QString& defaultText,
                         QWidget* parent = nullptr);

#include "ui/PasswordBox.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace {

// a × b / c rounded to the nearest integer, as every size of the box is computed.
int mulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  return static_cast<int>((2 * product + c) / (2 * c));
}

QFont passwordBoxFont() {
  QFont font;
  // The box is laid out in units of its font's average character, so the font is fixed here
  // rather than inherited: "微软雅黑" where it exists, else the CJK fonts a Linux desktop has.
  font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPointSize(9);
  return font;
}

}  // namespace

QString PasswordCancelledResult() {
  static const QString cancelled = QStringLiteral("7$3#9!0%1^8&2*6(4)5@_+=?");
  return cancelled;
}

QSize GetAverageCharSize(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

bool PasswordQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent) {
  QDialog box(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  box.setObjectName(QStringLiteral("PasswordBox"));
  box.setWindowTitle(caption);
  box.setFont(passwordBoxFont());
  const QSize average = GetAverageCharSize(box.font());
  const int cx = average.width();
  const int cy = average.height();

  auto* label = new QLabel(prompt, &box);
  label->setObjectName(QStringLiteral("PromptLabel"));
  label->setWordWrap(true);
  const int left = mulDiv(8, cx, 4);
  const int maxWidth = mulDiv(164, cx, 4);
  // The label grows to its text, up to the maximum width, then wraps downwards.
  const int textWidth = QFontMetrics(box.font()).horizontalAdvance(prompt);
  const int labelWidth = qMax(1, qMin(textWidth + 1, maxWidth));
  label->setGeometry(left, mulDiv(8, cy, 8), labelWidth, qMax(label->heightForWidth(labelWidth), cy));

  auto* edit = new QLineEdit(&box);
  edit->setObjectName(QStringLiteral("PasswordEdit"));
  edit->setEchoMode(QLineEdit::Password);
  // Every character shows as "*", whatever the style would draw.
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  edit->setMaxLength(255);
  edit->setText(value);
  edit->selectAll();
  edit->setGeometry(left, label->geometry().bottom() + 1 + 5, maxWidth, edit->sizeHint().height());

  const int buttonTop = edit->geometry().bottom() + 1 + 15;
  const int buttonWidth = mulDiv(50, cx, 4);
  const int buttonHeight = mulDiv(14, cy, 10);
  auto* ok = new QPushButton(QStringLiteral("确定"), &box);
  ok->setObjectName(QStringLiteral("OkButton"));
  ok->setDefault(true);
  ok->setGeometry(mulDiv(38, cx, 4), buttonTop, buttonWidth, buttonHeight);
  QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("取消"), &box);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  cancel->setGeometry(mulDiv(92, cx, 4), buttonTop, buttonWidth, buttonHeight);
  // Escape rejects the dialog by itself; the button does the same.
  QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);

  box.setFixedSize(mulDiv(180, cx, 4), buttonTop + buttonHeight + 13);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), box.size());
    frame.moveCenter(screen->availableGeometry().center());
    box.move(frame.topLeft());
  }
  edit->setFocus();

  if (box.exec() == QDialog::Accepted) {
    value = edit->text();
    return true;
  }
  value = PasswordCancelledResult();
  return false;
}

QString PasswordInputBox(const QString& caption, const QString& prompt, const QString& defaultText,
                         QWidget* parent) {
  QString value = defaultText;
  PasswordQuery(caption, prompt, value, parent);
  return value;
}

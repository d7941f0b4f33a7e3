#pragma once
// The about box: the product's title and mark, "版本：" with the program's version, a read-only
// text of terms and "确定". Modal, centred on its owner. UI thread.

#include <QDialog>

class QPlainTextEdit;

class TFrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmAbout(QWidget* parent = nullptr);

  static constexpr int kWidthPx = 690;
  static constexpr int kHeightPx = 442;
  // The text of terms shown in the box.
  static QString TermsText();
};

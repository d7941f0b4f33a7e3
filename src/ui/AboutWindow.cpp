/*
 * Builds the fixed-size modal about box. A heading row puts the product mark beside a block of
 * title, subtitle and version. Below it the terms sit in a read-only editor that fills the middle,
 * and a single default button accepts the dialog. Every widget is parented to the dialog, and the
 * layouts are installed through the final QVBoxLayout(this).
 */
#include "ui/AboutWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Version.h"
#include "ui/Glyphs.h"

// Static, so the terms can be read without building a dialog.
QString TFrmAbout::TermsText() {
  return QStringLiteral(
      "软件使用条款\n\n"
      "1. 本软件用于商铺、卖场和促销活动的广告语音播报：将广告文稿合成为语音，并在背景音乐中循环播出。\n"
      "2. 文稿内容、背景音乐及其播放均由使用者负责，请确认您拥有所播放音乐与文稿的使用权，"
      "并遵守当地关于公共场所音量与广告宣传的规定。\n"
      "3. 在线语音合成需要连接网络，所提交的文稿文字将发送至语音合成服务；请勿在文稿中填写个人隐私或机密信息。\n"
      "4. 软件按现状提供。对于因断电、声卡或网络故障、文件损坏等原因造成的播出中断或数据损失，"
      "作者不承担责任；请定期备份文稿与音乐文件夹。\n"
      "5. 软件不收集、不上传任何使用数据；日志只保存在本机程序目录的 Log 文件夹中。\n\n"
      "感谢您选用本软件，祝生意兴隆！");
}

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmAbout"));
  setWindowTitle(QStringLiteral("关于软件"));
  // The size is fixed at kWidthPx by kHeightPx. The terms editor, added with stretch 1, takes
  // whatever height the heading row and the button row leave.
  setFixedSize(kWidthPx, kHeightPx);
  setModal(true);

  auto* mark = new QLabel(this);
  mark->setObjectName(QStringLiteral("Img_Logo"));
  mark->setPixmap(ProductMark(112));
  mark->setFixedSize(112, 112);

  auto* title = new QLabel(QStringLiteral("Brondavox 广告语音播音系统"), this);
  title->setObjectName(QStringLiteral("Lbl_ProductTitle"));
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setBold(true);
  title->setFont(titleFont);

  auto* subtitle = new QLabel(QStringLiteral("文稿合成 · 背景音乐 · 定时循环播出"), this);
  subtitle->setObjectName(QStringLiteral("Lbl_ProductSubtitle"));

  auto* version = new QLabel(QStringLiteral("版本：") + GetAppVersionText(), this);
  version->setObjectName(QStringLiteral("Lbl_Version"));

  // Stretches above and below centre the three labels vertically beside the 112-pixel mark.
  auto* heading = new QVBoxLayout;
  heading->addStretch();
  heading->addWidget(title);
  heading->addWidget(subtitle);
  heading->addSpacing(6);
  heading->addWidget(version);
  heading->addStretch();

  auto* top = new QHBoxLayout;
  top->addWidget(mark);
  top->addSpacing(18);
  top->addLayout(heading, 1);

  auto* terms = new QPlainTextEdit(TermsText(), this);
  terms->setObjectName(QStringLiteral("Memo_Terms"));
  terms->setReadOnly(true);

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("Btn_OK"));
  // As the default button it answers Enter, and clicking it accepts the dialog, which ends exec
  // with Accepted.
  ok->setDefault(true);
  ok->setMinimumWidth(96);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->addLayout(top);
  layout->addSpacing(10);
  layout->addWidget(terms, 1);
  layout->addLayout(buttons);
}

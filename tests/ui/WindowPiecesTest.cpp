// The pieces every window shares: the styles, the password box, and the hotkeys where the
// display has none.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "ui/GlobalHotkeys.h"
#include "ui/PasswordBox.h"
#include "ui/Styles.h"

namespace {

using bvx::ui::ActiveStyleName;
using bvx::ui::ApplyStyle;
using bvx::ui::StyleNames;

double luminance(const QColor& color) {
  const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A small window with the parts the styles dress by name: a title bar, the navigation list,
// the two big buttons, a list, a slider and a progress bar.
struct TSampleWindow {
  QWidget window;
  QWidget* titleBar = nullptr;
  QLabel* title = nullptr;

  TSampleWindow() {
    window.resize(480, 520);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    titleBar = new QWidget(&window);
    titleBar->setObjectName(QStringLiteral("scTitleBar"));
    titleBar->setFixedHeight(36);
    auto* titleLayout = new QHBoxLayout(titleBar);
    title = new QLabel(QStringLiteral("Brondavox v1.0"), titleBar);
    title->setObjectName(QStringLiteral("scLbl_MainTitle"));
    titleLayout->addWidget(title);
    titleLayout->addStretch();
    layout->addWidget(titleBar);
    auto* navigation = new QListWidget(&window);
    navigation->setObjectName(QStringLiteral("scAdvListMain"));
    navigation->addItems({QStringLiteral("立即播出"), QStringLiteral("语音库"), QStringLiteral("日志")});
    navigation->setCurrentRow(0);
    layout->addWidget(navigation);
    auto* play = new QPushButton(QStringLiteral("一键启动"), &window);
    play->setObjectName(QStringLiteral("sGBtn_PlayAll"));
    layout->addWidget(play);
    auto* stop = new QPushButton(QStringLiteral("一键停止"), &window);
    stop->setObjectName(QStringLiteral("sGBtn_StopAll"));
    layout->addWidget(stop);
    auto* slider = new QSlider(Qt::Horizontal, &window);
    slider->setRange(0, 100);
    slider->setValue(10);
    layout->addWidget(slider);
    auto* progress = new QProgressBar(&window);
    progress->setValue(40);
    layout->addWidget(progress);
    auto* row = new QHBoxLayout;
    auto* combo = new QComboBox(&window);
    combo->setEditable(true);
    combo->addItem(QStringLiteral("time.example.org"));
    row->addWidget(combo);
    auto* spin = new QSpinBox(&window);
    spin->setRange(0, 43200);
    spin->setValue(30);
    row->addWidget(spin);
    auto* check = new QCheckBox(QStringLiteral("按时间间隔"), &window);
    check->setChecked(true);
    row->addWidget(check);
    auto* radio = new QRadioButton(QStringLiteral("顺序播放"), &window);
    radio->setChecked(true);
    row->addWidget(radio);
    layout->addLayout(row);
    auto* table = new QTreeWidget(&window);
    table->setHeaderLabels({QStringLiteral("文稿标题"), QStringLiteral("发音人")});
    table->setAlternatingRowColors(true);
    for (int i = 0; i < 4; ++i) {
      table->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("周末特价 %1").arg(i), QStringLiteral("小燕")}));
    }
    table->setCurrentItem(table->topLevelItem(1));
    layout->addWidget(table);
    window.show();
  }

  QColor titleBarPixel() {
    QApplication::processEvents();
    return titleBar->grab().toImage().pixelColor(titleBar->width() - 4, titleBar->height() / 2);
  }
};

// Runs `answer` on the password box once it is showing.
void whenModalShows(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start();
}

}  // namespace

TEST(Styles, NamesAndSwitching) {
  EXPECT_EQ(StyleNames(), QStringList({QStringLiteral("Glow"), QStringLiteral("Onyx Blue"), QStringLiteral("Windows10"),
                                       QStringLiteral("Windows10 Blue"), QStringLiteral("Windows10 Dark"),
                                       QStringLiteral("Windows10 SlateGray"), QStringLiteral("Windows")}));
  EXPECT_EQ(QString::fromLatin1(bvx::ui::kStartStyleName), QStringLiteral("Onyx Blue"));
  ASSERT_TRUE(ApplyStyle(QStringLiteral("Onyx Blue")));
  EXPECT_EQ(ActiveStyleName(), QStringLiteral("Onyx Blue"));
  const QString sheet = qApp->styleSheet();
  for (const QString& unknown : {QStringLiteral("onyx blue"), QStringLiteral("Metro"), QString()}) {
    EXPECT_FALSE(ApplyStyle(unknown)) << unknown.toStdString();
    EXPECT_EQ(ActiveStyleName(), QStringLiteral("Onyx Blue"));
    EXPECT_EQ(qApp->styleSheet(), sheet);
  }
  ASSERT_TRUE(ApplyStyle(QStringLiteral("Windows")));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST(Styles, EveryStyleGivesTheTitleBarItsOwnColourAndStaysReadable) {
  TSampleWindow sample;
  QList<QColor> seen;
  const QString folder = QStringLiteral(BRONDAVOX_SCREENSHOT_DIR) + QStringLiteral("/styles");
  QDir().mkpath(folder);
  for (const QString& name : StyleNames()) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(ApplyStyle(name));
    const QColor pixel = sample.titleBarPixel();
    for (const QColor& other : seen) EXPECT_NE(pixel.rgb(), other.rgb()) << pixel.name().toStdString();
    seen.append(pixel);
    EXPECT_GE(contrast(sample.title->palette().color(QPalette::WindowText), pixel), 4.5)
        << "title " << pixel.name().toStdString();
    const QPalette palette = QApplication::palette();
    EXPECT_GE(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)), 7.0);
    EXPECT_GE(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)), 7.0);
    EXPECT_GE(contrast(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 3.0);
    sample.window.grab().save(folder + QLatin1Char('/') + QString(name).replace(QLatin1Char(' '), QLatin1Char('_')) +
                              QStringLiteral(".png"));
  }
  ApplyStyle(QStringLiteral("Windows"));
}

TEST(PasswordBox, CancelledResultIsNothingAnyoneTypes) {
  const QString cancelled = PasswordCancelledResult();
  EXPECT_EQ(cancelled.size(), 24);
  int digits = 0;
  for (const QChar c : cancelled) {
    EXPECT_TRUE(c.isDigit() || c.isPunct() || c.isSymbol()) << int(c.unicode());
    digits += c.isDigit() ? 1 : 0;
  }
  EXPECT_GT(digits, 0);
  EXPECT_LT(digits, 24);
  EXPECT_EQ(PasswordCancelledResult(), cancelled);
}

TEST(PasswordBox, AverageCharSize) {
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  for (const int points : {8, 9, 14}) {
    font.setPointSize(points);
    const QFontMetrics metrics(font);
    const QSize size = GetAverageCharSize(font);
    EXPECT_EQ(size.width(),
              metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52);
    EXPECT_EQ(size.height(), metrics.height());
    EXPECT_GT(size.width(), 0);
  }
}

TEST(PasswordBox, LayoutFollowsTheAverageCharacter) {
  bool inspected = false;
  whenModalShows([&](QWidget* box) {
    inspected = true;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("关闭程序"));
    EXPECT_EQ(box->font().pointSize(), 9);
    const QSize average = GetAverageCharSize(box->font());
    const auto md = [](int a, int b, int c) { return static_cast<int>(std::lround(double(a) * b / c)); };
    const int cx = average.width();
    const int cy = average.height();
    auto* label = box->findChild<QLabel*>(QStringLiteral("PromptLabel"));
    auto* edit = box->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("OkButton"));
    auto* cancel = box->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    ASSERT_TRUE(label && edit && ok && cancel);
    EXPECT_EQ(box->width(), md(180, cx, 4));
    EXPECT_EQ(label->x(), md(8, cx, 4));
    EXPECT_EQ(label->y(), md(8, cy, 8));
    EXPECT_LE(label->width(), md(164, cx, 4));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(edit->x(), label->x());
    EXPECT_EQ(edit->y(), label->geometry().bottom() + 1 + 5);
    EXPECT_EQ(edit->width(), md(164, cx, 4));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->maxLength(), 255);
    QStyleOptionFrame option;
    option.initFrom(edit);
    EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, edit), int('*'));
    EXPECT_EQ(edit->text(), QStringLiteral("old"));
    EXPECT_EQ(edit->selectedText(), QStringLiteral("old"));
    for (QPushButton* button : {ok, cancel}) {
      EXPECT_EQ(button->y(), edit->geometry().bottom() + 1 + 15);
      EXPECT_EQ(button->width(), md(50, cx, 4));
      EXPECT_EQ(button->height(), md(14, cy, 10));
    }
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(ok->x(), md(38, cx, 4));
    EXPECT_EQ(cancel->x(), md(92, cx, 4));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(box->height(), ok->geometry().bottom() + 1 + 13);
    ok->click();
  });
  QString value = QStringLiteral("old");
  EXPECT_TRUE(PasswordQuery(QStringLiteral("关闭程序"), QStringLiteral("请输入密码：(提示：初始没有密码,直接点击<确定>)"), value));
  EXPECT_TRUE(inspected);
  EXPECT_EQ(value, QStringLiteral("old"));
}

TEST(PasswordBox, EveryWayOfClosing) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> close;
    bool accepted;
    QString result;
  };
  const auto typeThen = [](std::function<void(QWidget*)> then) {
    return [then](QWidget* box) {
      auto* edit = box->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
      edit->setText(QStringLiteral("秘密 Pass1"));
      then(box);
    };
  };
  const auto key = [](Qt::Key k) {
    return [k](QWidget* box) {
      QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QApplication::sendEvent(target, &press);
    };
  };
  const auto button = [](const char* name) {
    return [name](QWidget* box) { box->findChild<QPushButton*>(QString::fromLatin1(name))->click(); };
  };
  const Case cases[] = {
      {"ok button", typeThen(button("OkButton")), true, QStringLiteral("秘密 Pass1")},
      {"enter key", typeThen(key(Qt::Key_Return)), true, QStringLiteral("秘密 Pass1")},
      {"cancel button", typeThen(button("CancelButton")), false, PasswordCancelledResult()},
      {"escape key", typeThen(key(Qt::Key_Escape)), false, PasswordCancelledResult()},
      {"window closed", typeThen([](QWidget* box) { box->close(); }), false, PasswordCancelledResult()},
      {"ok with nothing typed", button("OkButton"), true, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    whenModalShows(c.close);
    QString value;
    EXPECT_EQ(PasswordQuery(QStringLiteral("关闭程序"), QStringLiteral("请输入密码："), value), c.accepted);
    EXPECT_EQ(value, c.result);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the box is gone on every path
  }
  // PasswordInputBox starts from its default and gives the text or the cancelled result.
  whenModalShows(button("OkButton"));
  EXPECT_EQ(PasswordInputBox(QStringLiteral("c"), QStringLiteral("p"), QStringLiteral("preset")), QStringLiteral("preset"));
  whenModalShows(button("CancelButton"));
  EXPECT_EQ(PasswordInputBox(QStringLiteral("c"), QStringLiteral("p"), QStringLiteral("preset")), PasswordCancelledResult());
}

TEST(GlobalHotkeys, WithoutAnXDisplayNothingIsRegisteredAndOneLineSaysSo) {
  QStringList lines;
  {
    TGlobalHotkeys hotkeys([&](const QString& line) { lines.append(line); });
    hotkeys.Register_HotKeys();
    EXPECT_EQ(hotkeys.HotKey_Play(), 0);
    EXPECT_EQ(hotkeys.HotKey_Stop(), 0);
    hotkeys.Unregister_HotKeys();
    hotkeys.Unregister_HotKeys();
  }
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("不可用"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("offscreen"))) << lines[0].toStdString();
}

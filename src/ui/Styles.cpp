/*
 * Builds the program's looks: a table of colour sets, each turned once into a QPalette and a style
 * sheet, plus a plain look that uses Qt's "Windows" style with no sheet. builtStyles caches the
 * finished palette and sheet pairs in kStyles order. ApplyStyle either installs the plain look or
 * switches to Fusion and then hands Qt one cached pair. activeName holds the last applied name,
 * shared by ApplyStyle and ActiveStyleName.
 */
#include "ui/Styles.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace bvx::ui {

namespace {

// The colours one style is made of. Each style sheet is written from one of these, so the six
// looks share their shapes and differ in colour and a few deliberate details.
struct TStyleColors {
  // Matched exactly and case-sensitively by ApplyStyle, and shown as is by StyleNames.
  const char* name;
  // Picks the direction of every derived shade: dark styles derive lighter rims and scroll handles
  // from the window colour, light ones darker.
  bool dark;
  const char* window;        // page and dialog background
  const char* base;          // lists, edits, text views
  const char* alternateBase; // every second row of a list
  const char* text;
  const char* mutedText;     // captions, headers, hints
  const char* border;
  // Also the background of header sections, tabs and the status bar in the sheet.
  const char* button;
  const char* buttonHover;
  const char* buttonPressed;
  const char* accent;        // selection, focus, progress, slider fill
  const char* accentText;
  const char* titleTop;      // the title bar's gradient
  const char* titleBottom;
  const char* titleText;
  const char* titleButtonHover;
  const char* navigation;    // the navigation list at the left
  // Its hover shade is not stored; sheetFor derives it with lighter(115).
  const char* playGreen;     // the one-key start button
  const char* stopRed;       // the one-key stop button
  // Replaces "@radius" in the sheet, so "@radiuspx" becomes for example "4px" for Glow; 0 gives
  // the square corners of the Windows10 family.
  int radiusPx;
};

// Positional initialisers, so each entry must follow the field order of TStyleColors exactly. The
// array's order is the order StyleNames returns.
constexpr TStyleColors kStyles[] = {
    // A charcoal look whose controls light up in cyan.
    {"Glow", true, "#25282d", "#1c1e22", "#22252a", "#e6e9ee", "#9aa3ad", "#3a3f46", "#30343a", "#3a4048",
     "#22262b", "#21b6d9", "#0b1a20", "#15171a", "#202328", "#7fe3f7", "#2c5560", "#1f2226", "#2e9e5b",
     "#c0453c", 4},
    // The shop's everyday look: blue-black panels, steel-blue accents, a deep navy title bar.
    {"Onyx Blue", true, "#18202b", "#111821", "#151d28", "#dfe6ef", "#8e9bb0", "#2b3748", "#223045",
     "#2c3e58", "#1a2536", "#3b8fd9", "#ffffff", "#0a1220", "#101b2e", "#e8f1ff", "#23406a", "#131b26",
     "#2f9b62", "#c9433a", 3},
    // Flat and light, square corners, the familiar blue.
    {"Windows10", false, "#f3f3f3", "#ffffff", "#f7f9fb", "#1e1e1e", "#5f6670", "#c9cdd2", "#e5e5e5",
     "#d9e8f6", "#c4dcf2", "#0078d7", "#ffffff", "#ffffff", "#f4f4f4", "#1e1e1e", "#e0e0e0", "#eaeaea",
     "#2e9e48", "#d13438", 0},
    // Light pages under a blue title bar.
    {"Windows10 Blue", false, "#eef3f9", "#ffffff", "#f4f8fc", "#1a2230", "#56657a", "#b9c8da", "#dde7f3",
     "#cfe1f5", "#b7d2ef", "#0063b1", "#ffffff", "#0078d7", "#006cc1", "#ffffff", "#1a8ae0", "#e1eaf5",
     "#2e9e48", "#d13438", 0},
    // Dark grey and black, with the blue kept for selection.
    {"Windows10 Dark", true, "#202020", "#191919", "#1e1e1e", "#f0f0f0", "#a0a0a0", "#3c3c3c", "#333333",
     "#404040", "#2a2a2a", "#0a84ff", "#ffffff", "#2b2b2b", "#2b2b2b", "#ffffff", "#3d3d3d", "#1b1b1b",
     "#2f9e55", "#d9473f", 0},
    // Slate greys with a soft sky-blue accent.
    {"Windows10 SlateGray", true, "#3a4550", "#2f3841", "#343e48", "#e9eef2", "#b0bcc7", "#56626e",
     "#4a5662", "#56636f", "#3f4a55", "#7bb3e0", "#10202e", "#5a6a7a", "#4e5d6c", "#f4f7fa", "#6d7e8f",
     "#333d47", "#3f9d6a", "#c4554b", 2},
};

// Not an entry of kStyles: ApplyStyle checks for it first. It is also the key passed to
// QStyleFactory for that look.
constexpr char kPlainStyleName[] = "Windows";

// Every colour field is a "#rrggbb" literal, which QColor parses directly.
QString color(const char* hex) { return QString::fromLatin1(hex); }

// Maps the colour set onto palette roles. The bevel roles (Light, Midlight, Mid, Dark) are derived
// from the window colour rather than stored: a dark style's Light is 30% brighter than its window,
// a light style's only 10%.
QPalette paletteFor(const TStyleColors& c) {
  QPalette p;
  const QColor window(color(c.window));
  const QColor text(color(c.text));
  const QColor muted(color(c.mutedText));
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(color(c.base)));
  p.setColor(QPalette::AlternateBase, QColor(color(c.alternateBase)));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(color(c.button)));
  p.setColor(QPalette::ButtonText, text);
  // Fixed rather than per style: white and black for BrightText and Shadow in every look.
  p.setColor(QPalette::BrightText, QColor(Qt::white));
  p.setColor(QPalette::Highlight, QColor(color(c.accent)));
  p.setColor(QPalette::HighlightedText, QColor(color(c.accentText)));
  p.setColor(QPalette::ToolTipBase, QColor(color(c.base)));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, muted);
  p.setColor(QPalette::Link, QColor(color(c.accent)));
  p.setColor(QPalette::LinkVisited, QColor(color(c.accent)));
  // The factors differ by darkness so bevels stay visible. On a near-black window a 10% change
  // would barely show.
  p.setColor(QPalette::Light, window.lighter(c.dark ? 130 : 110));
  p.setColor(QPalette::Midlight, window.lighter(c.dark ? 115 : 105));
  p.setColor(QPalette::Mid, window.darker(c.dark ? 110 : 120));
  p.setColor(QPalette::Dark, window.darker(c.dark ? 130 : 150));
  p.setColor(QPalette::Shadow, QColor(Qt::black));
  // Disabled controls stay legible, just quieter.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // For light styles the factor 80 is below 100, so darker() actually brightens the muted
    // colour. Dark styles dim it by 130.
    p.setColor(QPalette::Disabled, role, muted.darker(c.dark ? 130 : 80));
  }
  // A disabled selection falls back to the border colour, so it no longer reads as the accent.
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(color(c.border)));
  return p;
}

// The style sheet of one style. Only what the palette cannot say is written here: the title bar,
// the navigation list, the two big one-key buttons, and the shapes of buttons, lists, sliders,
// progress bars and menus.
QString sheetFor(const TStyleColors& c) {
  // A template with @name placeholders. The loop below substitutes them as plain text, so any
  // placeholder missing from the values list stays literally in the sheet.
  QString sheet = QStringLiteral(R"(
QToolTip { background: @base; color: @text; border: 1px solid @accent; padding: 4px; }

#scTitleBar {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @titleTop, stop:1 @titleBottom);
  border-bottom: 1px solid @border;
}
#scTitleBar QLabel { color: @titleText; background: transparent; }
#scTitleBar QPushButton, #scTitleBar QToolButton {
  background: transparent; color: @titleText; border: none; border-radius: 0px; padding: 4px 8px;
}
#scTitleBar QPushButton:hover, #scTitleBar QToolButton:hover { background: @titleButtonHover; }
#scTitleBar QPushButton:pressed, #scTitleBar QToolButton:pressed { background: @accent; color: @accentText; }
#scTitleBar #CloseButton:hover { background: #e81123; color: #ffffff; }
#scLbl_MainTitle { font-weight: bold; }

QPushButton, QToolButton {
  background: @button; color: @text; border: 1px solid @border; border-radius: @radiuspx;
  padding: 4px 12px; min-height: 18px;
}
QToolButton { padding: 3px 6px; }
QPushButton:hover, QToolButton:hover { background: @buttonHover; border-color: @accent; }
QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background: @buttonPressed; }
QPushButton:default { border: 1px solid @accent; }
QPushButton:focus, QToolButton:focus { border-color: @accent; }
QPushButton:disabled, QToolButton:disabled { color: @muted; background: @window; border-color: @border; }
QToolButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: bottom right; }

#sGBtn_PlayAll, #sGBtn_StopAll { color: #ffffff; font-weight: bold; border: none; border-radius: @radiuspx; }
#sGBtn_PlayAll { background: @playGreen; }
#sGBtn_PlayAll:hover { background: @playGreenHover; }
#sGBtn_StopAll { background: @stopRed; }
#sGBtn_StopAll:hover { background: @stopRedHover; }
#sGBtn_PlayAll:pressed, #sGBtn_StopAll:pressed { padding-top: 6px; padding-bottom: 2px; }

QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextEdit {
  background: @base; color: @text; border: 1px solid @border; border-radius: @radiuspx;
  selection-background-color: @accent; selection-color: @accentText;
}
QLineEdit, QSpinBox, QComboBox { padding: 2px 4px; min-height: 18px; }
QLineEdit:focus, QSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: @accent; }
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: @muted; background: @window; }
QComboBox QAbstractItemView {
  background: @base; color: @text; border: 1px solid @accent;
  selection-background-color: @accent; selection-color: @accentText;
}

QListView, QTreeView, QTableView, QListWidget, QTreeWidget, QTableWidget {
  background: @base; alternate-background-color: @alternateBase; color: @text;
  border: 1px solid @border; border-radius: @radiuspx;
  selection-background-color: @accent; selection-color: @accentText; outline: none;
}
QListView::item, QTreeView::item { padding: 2px; }
QTreeView::item:hover, QListView::item:hover { background: @buttonHover; }
QTreeView::item:selected, QListView::item:selected { background: @accent; color: @accentText; }
QHeaderView { background: @window; }
QHeaderView::section {
  background: @button; color: @muted; border: none; border-right: 1px solid @border;
  border-bottom: 1px solid @border; padding: 4px 6px;
}

#scAdvListMain { background: @navigation; border: none; font-size: 11pt; }
#scAdvListMain::item { padding: 8px 10px; }
#scAdvListMain::item:selected { background: @accent; color: @accentText; border-left: 3px solid @titleText; }
#scAdvListMain::item:disabled { color: @muted; background: transparent; font-weight: bold; }

QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid @muted; border-radius: 7px; background: @base; }
QRadioButton::indicator:hover { border-color: @accent; }
QRadioButton::indicator:checked {
  border-color: @accent;
  background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 @accent, stop:0.5 @accent, stop:0.62 @base, stop:1 @base);
}
QRadioButton::indicator:disabled { border-color: @border; }

QGroupBox { border: 1px solid @border; border-radius: @radiuspx; margin-top: 12px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: @muted; }

QProgressBar {
  background: @base; border: 1px solid @border; border-radius: @radiuspx; color: @text;
  text-align: center; min-height: 10px;
}
QProgressBar::chunk { background: @accent; border-radius: @radiuspx; }

QSlider::groove:horizontal { height: 4px; background: @border; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent; border-radius: 2px; }
QSlider::handle:horizontal {
  width: 14px; margin: -6px 0; background: @handle; border: 1px solid @accent; border-radius: 7px;
}
QSlider::groove:vertical { width: 4px; background: @border; border-radius: 2px; }
QSlider::add-page:vertical { background: @accent; border-radius: 2px; }
QSlider::handle:vertical {
  height: 14px; margin: 0 -6px; background: @handle; border: 1px solid @accent; border-radius: 7px;
}
QSlider::handle:hover { background: @accent; }

QScrollBar:vertical { background: @window; width: 11px; margin: 0; }
QScrollBar:horizontal { background: @window; height: 11px; margin: 0; }
QScrollBar::handle { background: @scrollHandle; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background: @accent; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QMenu { background: @base; color: @text; border: 1px solid @border; padding: 4px 0; }
QMenu::item { padding: 5px 24px 5px 26px; background: transparent; }
QMenu::item:selected { background: @accent; color: @accentText; }
QMenu::item:disabled { color: @muted; }
QMenu::separator { height: 1px; background: @border; margin: 4px 8px; }

QTabWidget::pane { border: 1px solid @border; }
QTabBar::tab { background: @button; color: @muted; border: 1px solid @border; padding: 5px 12px; }
QTabBar::tab:selected { background: @base; color: @text; border-bottom-color: @accent; }

QStatusBar { background: @button; color: @text; }
QStatusBar QLabel { color: @text; border-right: 1px solid @border; padding: 0 2px; }
)");
  const QColor window(color(c.window));
  const QColor accent(color(c.accent));
  // Slider handles: the text colour on dark styles, white on light ones, so the handle contrasts
  // with the groove.
  const QString handle = c.dark ? color(c.text) : QStringLiteral("#ffffff");
  // Derived like the palette bevels; name() turns the shifted colour back into "#rrggbb" text for
  // the sheet.
  const QString scrollHandle = (c.dark ? window.lighter(170) : window.darker(125)).name();
  // Substituted in list order by plain string replacement. "@playGreenHover" and "@stopRedHover"
  // therefore come before their base names, and "@accentText" before "@accent".
  const QList<QPair<QString, QString>> values = {
      {QStringLiteral("@alternateBase"), color(c.alternateBase)},
      {QStringLiteral("@base"), color(c.base)},
      {QStringLiteral("@window"), color(c.window)},
      {QStringLiteral("@text"), color(c.text)},
      {QStringLiteral("@muted"), color(c.mutedText)},
      {QStringLiteral("@border"), color(c.border)},
      {QStringLiteral("@buttonHover"), color(c.buttonHover)},
      {QStringLiteral("@buttonPressed"), color(c.buttonPressed)},
      {QStringLiteral("@button"), color(c.button)},
      {QStringLiteral("@accentText"), color(c.accentText)},
      {QStringLiteral("@accent"), accent.name()},
      {QStringLiteral("@titleTop"), color(c.titleTop)},
      {QStringLiteral("@titleBottom"), color(c.titleBottom)},
      {QStringLiteral("@titleText"), color(c.titleText)},
      {QStringLiteral("@titleButtonHover"), color(c.titleButtonHover)},
      {QStringLiteral("@navigation"), color(c.navigation)},
      {QStringLiteral("@playGreenHover"), QColor(color(c.playGreen)).lighter(115).name()},
      {QStringLiteral("@playGreen"), color(c.playGreen)},
      {QStringLiteral("@stopRedHover"), QColor(color(c.stopRed)).lighter(115).name()},
      {QStringLiteral("@stopRed"), color(c.stopRed)},
      {QStringLiteral("@scrollHandle"), scrollHandle},
      {QStringLiteral("@handle"), handle},
      {QStringLiteral("@radius"), QString::number(c.radiusPx)},
  };
  // Longer names first where one is the start of another (@button before @buttonHover would
  // leave "Hover" behind), which the order of the list above takes care of.
  for (const auto& [key, value] : values) sheet.replace(key, value);
  // Called once per style, from builtStyles' initialiser only.
  return sheet;
}

// One finished style: the name StyleNames lists and the two values ApplyStyle installs.
struct TBuiltStyle {
  QString name;
  QPalette palette;
  QString sheet;
};

// Built once: switching a style only hands Qt finished texts.
const QList<TBuiltStyle>& builtStyles() {
  // A function-local static, initialised on first call. Palettes and sheets for all six entries
  // are built then and reused by every later switch.
  static const QList<TBuiltStyle> styles = [] {
    QList<TBuiltStyle> list;
    for (const TStyleColors& c : kStyles) {
      // Appended in kStyles order, which StyleNames relies on.
      list.append({QString::fromLatin1(c.name), paletteFor(c), sheetFor(c)});
    }
    return list;
  }();
  return styles;
}

// Returned by reference so ApplyStyle can overwrite it. It starts as the plain name even though
// nothing has been applied yet.
QString& activeName() {
  static QString name = QString::fromLatin1(kPlainStyleName);
  return name;
}

// Replaces the application's style only when the kind differs: a new QStyle re-polishes every
// widget, which is the slow part of a switch.
void useQtStyle(const QString& key) {
  QStyle* current = QApplication::style();
  // QStyle names may differ in case from factory keys, hence the case-insensitive compare.
  if (current != nullptr && current->name().compare(key, Qt::CaseInsensitive) == 0) return;
  QStyle* style = QStyleFactory::create(key);
  // An unknown key yields nullptr; Fusion is the fallback. If both fail, the current style stays.
  if (style == nullptr) style = QStyleFactory::create(QStringLiteral("Fusion"));
  // QApplication takes ownership of the style passed to setStyle.
  if (style != nullptr) QApplication::setStyle(style);
}

}  // namespace

// Returns seven names: the six built styles in table order, then the plain look last.
QStringList StyleNames() {
  QStringList names;
  for (const TBuiltStyle& style : builtStyles()) names.append(style.name);
  names.append(QString::fromLatin1(kPlainStyleName));
  return names;
}

bool ApplyStyle(const QString& styleName) {
  // Without a QApplication there is nothing to style, so the call reports failure and changes
  // nothing.
  if (qApp == nullptr) return false;
  if (styleName == QLatin1String(kPlainStyleName)) {
    qApp->setStyleSheet(QString());
    // The plain look is Qt's own "Windows" style with its standard colours.
    useQtStyle(QStringLiteral("Windows"));
    // Read after useQtStyle, so this is the standard palette of whatever style is now installed:
    // Windows, or Fusion if Windows was unavailable.
    QApplication::setPalette(QApplication::style()->standardPalette());
    activeName() = styleName;
    return true;
  }
  // Linear search. Should two entries share a name, the first one wins.
  for (const TBuiltStyle& style : builtStyles()) {
    if (style.name != styleName) continue;
    // The sheets are written against Fusion, so it is installed first and left alone when it is
    // already active.
    useQtStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(style.palette);
    // The palette is set before the sheet; the sheet covers only what the palette cannot express.
    qApp->setStyleSheet(style.sheet);
    activeName() = styleName;
    return true;
  }
  // An unknown name leaves the style, palette, sheet and activeName untouched.
  return false;
}

// Returns a copy of the last name ApplyStyle accepted.
QString ActiveStyleName() { return activeName(); }

}  // namespace bvx::ui

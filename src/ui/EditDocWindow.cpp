/*
 * Shows the document editor as a borderless modal window over TDocEditorLogic, which holds the
 * document state and does the work while the window mirrors it. The constructor builds a synthesis
 * chain (TSystemTTS, a preview player, local and online synthesizers) for the logic, builds the
 * widgets, and fills the voice list and the folder tree. loadFromLogic copies the logic into the
 * controls, and syncToLogic copies edited text back before each action. FShowingLogic marks
 * changes the window makes itself, so their signals do not loop back into the logic. FBusy drops
 * clicks while a synthesis runs.
 */
#include "ui/EditDocWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppCore.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "log/MyLog.h"
#include "speech/DocEditor.h"
#include "speech/DocSynthesizer.h"
#include "speech/EspeakEngine.h"
#include "speech/MscLibrary.h"
#include "speech/SpeechWav.h"
#include "speech/SystemTTS.h"
#include "speech/VoiceCatalogue.h"
#include "ui/FolderListing.h"
#include "ui/VoicePictures.h"

namespace {

// Roles of the voice list's items.
constexpr int kHeaderRole = Qt::UserRole + 1;
constexpr int kDetailRole = Qt::UserRole + 2;
// Roles of the folder tree's and the file list's items.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kFolderRole = Qt::UserRole + 2;
// Set on a tree item once its child folders have been listed, so a later expansion lists again
// only when a refresh is asked.
constexpr int kFilledRole = Qt::UserRole + 3;

constexpr int kVoiceListWidthPx = 291;
constexpr int kVoiceItemHeightPx = 51;
// kTitleDropDownLines also caps the visible lines of the format drop-down.
constexpr int kTitleDropDownLines = 22;

// Mixes each channel linearly and ignores alpha. weightOfB 0 gives a and 1 gives b, so 0.08 tints
// the base colour 8% toward the text colour.
QColor blend(const QColor& a, const QColor& b, double weightOfB) {
  return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - weightOfB) + b.redF() * weightOfB),
                          static_cast<float>(a.greenF() * (1 - weightOfB) + b.greenF() * weightOfB),
                          static_cast<float>(a.blueF() * (1 - weightOfB) + b.blueF() * weightOfB));
}

// The voice list's items: the picture, the caption and a grey detail line; the two header items
// as section captions. Colours come from the palette the style in force gives the list, so the
// list reads the same under the light and the dark looks.
class TVoiceItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Every item, header or voice, is kVoiceItemHeightPx tall and keeps the width the style gives.
  // This fits the list's setUniformItemSizes.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kVoiceItemHeightPx};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const bool header = index.data(kHeaderRole).toBool();
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    const QPalette& palette = opt.palette;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QRect rect = opt.rect;

    painter->save();
    // Headers paint their own tinted band and bottom rule in bold text and ignore selection, since
    // their flags make them unselectable.
    if (header) {
      painter->fillRect(rect, blend(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.08));
      painter->setPen(blend(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.25));
      painter->drawLine(rect.bottomLeft(), rect.bottomRight());
      QFont font = opt.font;
      font.setBold(true);
      painter->setFont(font);
      painter->setPen(palette.color(QPalette::Text));
      const QRect textRect = rect.adjusted(12, 0, -8, 0);
      painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetrics(font).elidedText(opt.text, Qt::ElideRight, textRect.width()));
      painter->restore();
      return;
    }

    // Clearing the text and icon lets the style draw only the item's background (selection,
    // hover); the picture and text are then drawn by hand.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    const int pictureSize = kVoicePictureSizePx;
    // The picture sits 10 pixels in from the left and is centred in the row's height.
    const QRect pictureRect(rect.left() + 10, rect.top() + (rect.height() - pictureSize) / 2, pictureSize, pictureSize);
    if (!picture.isNull()) painter->drawPixmap(pictureRect, picture);

    // The text area starts 10 pixels right of the picture and keeps 4 pixels at top and bottom and
    // 8 on the right.
    const QRect textRect = rect.adjusted(pictureRect.right() + 10 - rect.left(), 4, -8, -4);
    const QString detail = index.data(kDetailRole).toString();
    QFont captionFont = opt.font;
    QFont detailFont = opt.font;
    // The detail font is one point smaller than the item font, but never below 7 points.
    detailFont.setPointSizeF(std::max(7.0, opt.font.pointSizeF() - 1.0));
    const QFontMetrics captionMetrics(captionFont);
    const QFontMetrics detailMetrics(detailFont);
    const QString caption = index.data(Qt::DisplayRole).toString();
    painter->setFont(captionFont);
    painter->setPen(text);
    if (detail.isEmpty()) {
      painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                        captionMetrics.elidedText(caption, Qt::ElideRight, textRect.width()));
    } else {
      const int gapPx = 2;
      // Caption and detail form one block, centred vertically. Its height is both line heights
      // plus the 2-pixel gap.
      const int blockHeight = captionMetrics.height() + gapPx + detailMetrics.height();
      const int top = textRect.top() + (textRect.height() - blockHeight) / 2;
      painter->drawText(QRect(textRect.left(), top, textRect.width(), captionMetrics.height()),
                        Qt::AlignVCenter | Qt::AlignLeft,
                        captionMetrics.elidedText(caption, Qt::ElideRight, textRect.width()));
      painter->setFont(detailFont);
      // The detail line in grey: half way from the text towards the background.
      painter->setPen(blend(text, palette.color(selected ? QPalette::Highlight : QPalette::Base), 0.45));
      painter->drawText(
          QRect(textRect.left(), top + captionMetrics.height() + gapPx, textRect.width(), detailMetrics.height()),
          Qt::AlignVCenter | Qt::AlignLeft, detailMetrics.elidedText(detail, Qt::ElideRight, textRect.width()));
    }
    painter->restore();
  }
};

QSlider* makeTrackBar(const char* name, int minimum, int maximum, int value, QWidget* parent) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setObjectName(QLatin1String(name));
  bar->setRange(minimum, maximum);
  bar->setValue(value);
  bar->setPageStep(std::max(1, (maximum - minimum) / 10));
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setTickInterval(std::max(1, (maximum - minimum) / 10));
  return bar;
}

QLabel* makeLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  if (name != nullptr) label->setObjectName(QLatin1String(name));
  return label;
}

enum class TGlyph { Play, Stop, Close };

// The small pictures of the preview buttons and the close button, drawn in the colour of the text
// beside them, so they stay visible under the light and the dark looks alike.
QIcon glyphIcon(TGlyph glyph, const QColor& colour) {
  // The pixmap is drawn at twice the 16-pixel logical size with device pixel ratio 2, so the glyph
  // stays sharp on high-density screens. The coordinates below are in the 16-pixel space.
  constexpr int kSizePx = 16;
  constexpr qreal kScale = 2;
  QPixmap pixmap(static_cast<int>(kSizePx * kScale), static_cast<int>(kSizePx * kScale));
  pixmap.setDevicePixelRatio(kScale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (glyph) {
    case TGlyph::Play:
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawPolygon(QPolygonF{QPointF(4, 2.5), QPointF(13.5, 8), QPointF(4, 13.5)});
      break;
    case TGlyph::Stop:
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1, 1);
      break;
    case TGlyph::Close:
      painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(4, 4), QPointF(12, 12));
      painter.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
  }
  painter.end();
  return QIcon(pixmap);
}

QString trimmedCaption(const QString& caption) {
  // A local voice without a description or a detail would show a dangling " - ".
  const QString separator = QStringLiteral(" - ");
  // Only one trailing " - " is removed: "Voice - " becomes "Voice", while "Voice - x" is left as
  // it is.
  return caption.endsWith(separator) ? caption.left(caption.size() - separator.size()) : caption;
}

}  // namespace

// Centres size over owner and, when a screen area is given, clamps the corner inside it. The
// left/top limit is applied last, so a window larger than the area sticks to its top-left. For
// example, owner (0,0,400,300) with size 690x620 gives (-145,-160), which clamps to (0,0).
QPoint CentredTopLeft(const QRect& owner, const QSize& size, const QRect& screenArea) {
  QPoint topLeft(owner.x() + (owner.width() - size.width()) / 2, owner.y() + (owner.height() - size.height()) / 2);
  if (screenArea.isEmpty()) return topLeft;
  topLeft.setX(std::max(screenArea.left(), std::min(topLeft.x(), screenArea.x() + screenArea.width() - size.width())));
  topLeft.setY(std::max(screenArea.top(), std::min(topLeft.y(), screenArea.y() + screenArea.height() - size.height())));
  return topLeft;
}

// Delegates with the voice list taken from a temporary EspeakEngine's voices().
TFrmEditDoc::TFrmEditDoc(TAppCore& core, bvx::audio::AudioSystem& audio, QWidget* parent)
    : TFrmEditDoc(core, audio, bvx::speech::EspeakEngine().voices(), parent) {}

TFrmEditDoc::TFrmEditDoc(TAppCore& core, bvx::audio::AudioSystem& audio,
                         const QList<bvx::speech::LocalVoiceInfo>& localVoices, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("TFrmEditDoc"));
  setModal(true);
  FTTS = std::make_unique<TSystemTTS>(bvx::speech::EspeakEngine(), audio.clock());
  // The preview has a player of its own, so it never touches the broadcast's players.
  FPreviewPlayer = std::make_unique<TBAudioEngine>(nullptr, audio);
  FPreviewPlayer->SetName(QStringLiteral("PLAYER_PREVIEW"));
  // Initialises player 1 at PreviewPlayerIndex. A failure is logged as a warning and construction
  // continues.
  if (!FPreviewPlayer->Init_Player(1, PreviewPlayerIndex))
    AppLogAdd(QStringLiteral("文稿试听播放器初始化失败，试听不可用"), Log_Warn);
  // The online synthesis library is loaded here and freed in the destructor, after everything that
  // uses it has been reset.
  bvx::speech::Load_MSC_Library();
  FLocal = std::make_unique<TLocalDocSynthesizer>(*FTTS, FPreviewPlayer.get());
  FOnline = std::make_unique<TOnlineDocSynthesizer>(bvx::speech::MscLibrary(), FPreviewPlayer.get());
  // The logic gets the broadcast's folders, the document list and both synthesizers, but owns none
  // of them. The destructor resets FLogic before the synthesizers it points at.
  TDocEditorServices services;
  services.Folders = core.Broadcast().PublicVar;
  services.DocList = &core.DocList();
  services.LocalSynthesizer = FLocal.get();
  services.OnlineSynthesizer = FOnline.get();
  FLogic = std::make_unique<TDocEditorLogic>(std::move(services));

  buildWindow();
  wireLogic();

  TTTSLibItemList items;
  Build_TTSLib_Items(items, localVoices);
  QList<TEditorVoiceItem> voices;
  // FShowingLogic is set while the rows are added, so their row changes reach no handler.
  // FormCreate then receives the same entries, index for index with the list rows.
  FShowingLogic = true;
  for (int i = 0; i < items.Count(); ++i) {
    const TTTSLibItem& item = items.Row(i);
    TEditorVoiceItem voice;
    voice.Header = item.Header;
    voice.HasData = item.Data != nullptr;
    if (item.Data) voice.Data = *item.Data;
    voices.append(voice);

    // Row captions drop a dangling " - ", while voice.Data keeps the full record.
    auto* row = new QListWidgetItem(trimmedCaption(item.Caption), scAdvLB_TTS);
    row->setData(kHeaderRole, item.Header);
    row->setData(kDetailRole, item.Detail);
    if (item.Header) {
      // A header is a caption between the voices: it is never chosen.
      row->setFlags(Qt::ItemIsEnabled);
    } else {
      row->setData(Qt::DecorationRole, VoicePicture(item.ImageIndex));
      row->setToolTip(item.Detail.isEmpty() ? item.Caption : item.Caption + QLatin1Char('\n') + item.Detail);
    }
  }
  FShowingLogic = false;
  FLogic->FormCreate(std::move(voices));

  FShowingLogic = true;
  scCB_Title->addItems(FLogic->TitlePresets());
  FShowingLogic = false;
  // Shows the state FormCreate left before the first showing.
  loadFromLogic();

  const QList<TFolderEntry> roots = FolderTreeRoots();
  for (const TFolderEntry& root : roots) {
    auto* item = new QTreeWidgetItem(scShellTV, QStringList{root.Name});
    item->setData(0, kPathRole, root.Path);
    item->setToolTip(0, root.Path);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  // Making the first root current lists its folder through scShellTVChange, and expanding it lists
  // its subfolders through itemExpanded.
  if (!roots.isEmpty()) {
    scShellTV->setCurrentItem(scShellTV->topLevelItem(0));
    scShellTV->expandItem(scShellTV->topLevelItem(0));
  }
  // The window is built hidden; ShowNewDocument and ShowEditDocument reuse it.
  hide();
}

TFrmEditDoc::~TFrmEditDoc() {
  // Nothing of a preview may sound or arrive once its player and engine are gone.
  if (FPreviewStarted) FLogic->sGBtn_StopTTSClick();
  // Order matters: the logic goes before the synthesizers it points at, they go before the preview
  // player and TSystemTTS they were given, and the library is freed last.
  FLogic.reset();
  FOnline.reset();
  FLocal.reset();
  FPreviewPlayer.reset();
  FTTS.reset();
  bvx::speech::Free_MSC_Library();
}

// ---- building the window ----

void TFrmEditDoc::buildWindow() {
  // The families are tried in order, so the first one installed is used; the point size stays at
  // the default.
  QFont font = this->font();
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  setFont(font);
  // The window size is fixed. The middle column, with stretch 1, takes what the fixed 291-pixel
  // voice list and 260-pixel folder column leave.
  setFixedSize(WidthPx, HeightPx);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Without a system frame the window draws its own edge.
  FFrame = new QFrame(this);
  FFrame->setObjectName(QStringLiteral("EditDocFrame"));
  FFrame->setFrameShape(QFrame::StyledPanel);
  FFrame->setFrameShadow(QFrame::Plain);
  outer->addWidget(FFrame);

  auto* frameLayout = new QVBoxLayout(FFrame);
  // A one-pixel margin keeps the frame's edge visible around the content.
  frameLayout->setContentsMargins(1, 1, 1, 1);
  frameLayout->setSpacing(0);
  frameLayout->addWidget(buildTopBar());

  auto* body = new QWidget(FFrame);
  body->setObjectName(QStringLiteral("EditDocBody"));
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(12, 12, 12, 8);
  bodyLayout->setSpacing(12);
  bodyLayout->addWidget(buildVoiceList());
  bodyLayout->addWidget(buildEditorColumn(), 1);
  bodyLayout->addWidget(buildFolderColumn());
  frameLayout->addWidget(body, 1);
  frameLayout->addWidget(buildBottomBar());
  // Runs once the three glyph buttons exist; refreshGlyphs does nothing before then.
  refreshGlyphs();
}

void TFrmEditDoc::refreshGlyphs() {
  // FRefreshingGlyphs stops re-entry. setPalette on the bar passes a palette change down to the
  // title label, whose filtered event calls refreshGlyphs again.
  if (CloseButton == nullptr || sGBtn_StopTTS == nullptr || FRefreshingGlyphs) return;  // not built yet
  FRefreshingGlyphs = true;
  // Without a style sheet the top bar takes the selection's colours of the palette in force; a
  // style sheet that dresses the title bar paints over them.
  QPalette bar = palette();
  bar.setColor(QPalette::Window, palette().color(QPalette::Highlight));
  bar.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
  FTopBar->setPalette(bar);
  sGBtn_PlayTTS->setIcon(glyphIcon(TGlyph::Play, sGBtn_PlayTTS->palette().color(QPalette::ButtonText)));
  sGBtn_StopTTS->setIcon(glyphIcon(TGlyph::Stop, sGBtn_StopTTS->palette().color(QPalette::ButtonText)));
  CloseButton->setIcon(glyphIcon(TGlyph::Close, scLbl_MainTitle->palette().color(QPalette::WindowText)));
  FRefreshingGlyphs = false;
}

void TFrmEditDoc::changeEvent(QEvent* event) {
  // A new look brings new text colours.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) refreshGlyphs();
  QDialog::changeEvent(event);
}

QWidget* TFrmEditDoc::buildTopBar() {
  FTopBar = new QWidget(FFrame);
  // The same name as the main window's title bar, so every look dresses both alike.
  FTopBar->setObjectName(QStringLiteral("scTitleBar"));
  // Auto-fill makes the bar paint its palette's Window colour, which refreshGlyphs sets to the
  // highlight.
  FTopBar->setAutoFillBackground(true);
  FTopBar->setFixedHeight(40);
  auto* layout = new QHBoxLayout(FTopBar);
  layout->setContentsMargins(14, 0, 6, 0);

  scLbl_MainTitle = makeLabel("scLbl_MainTitle", QString(), FTopBar);
  QFont titleFont = scLbl_MainTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() + 2);
  titleFont.setBold(true);
  scLbl_MainTitle->setFont(titleFont);
  // Both the label and the bar are filtered, so a press on either starts a drag of the window.
  scLbl_MainTitle->installEventFilter(this);
  FTopBar->installEventFilter(this);
  layout->addWidget(scLbl_MainTitle, 1);

  CloseButton = new QToolButton(FTopBar);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setAutoRaise(true);
  CloseButton->setIconSize(QSize(16, 16));
  CloseButton->setFixedSize(32, 28);
  CloseButton->setToolTip(QStringLiteral("关闭"));
  // NoFocus keeps the close button from taking keyboard focus from the text.
  CloseButton->setFocusPolicy(Qt::NoFocus);
  connect(CloseButton, &QToolButton::clicked, this, [this] { CloseButtonClick(); });
  layout->addWidget(CloseButton);
  return FTopBar;
}

QWidget* TFrmEditDoc::buildVoiceList() {
  scAdvLB_TTS = new QListWidget(FFrame);
  scAdvLB_TTS->setObjectName(QStringLiteral("scAdvLB_TTS"));
  scAdvLB_TTS->setFixedWidth(kVoiceListWidthPx);
  scAdvLB_TTS->setItemDelegate(new TVoiceItemDelegate(scAdvLB_TTS));
  scAdvLB_TTS->setUniformItemSizes(true);
  scAdvLB_TTS->setSelectionMode(QAbstractItemView::SingleSelection);
  scAdvLB_TTS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scAdvLB_TTS->setMouseTracking(true);
  // Row changes the window makes itself, while FShowingLogic is set, are not passed on as a click.
  connect(scAdvLB_TTS, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!FShowingLogic) scAdvLB_TTSItemClick(row);
  });
  return scAdvLB_TTS;
}

QWidget* TFrmEditDoc::buildEditorColumn() {
  auto* column = new QWidget(FFrame);
  column->setObjectName(QStringLiteral("EditDocMiddle"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(makeLabel("scLbl_DocTitle", QStringLiteral("文稿标题："), column));
  scCB_Title = new QComboBox(column);
  scCB_Title->setObjectName(QStringLiteral("scCB_Title"));
  scCB_Title->setEditable(true);
  // NoInsert: an edited title is read back only by syncToLogic and is never added to the presets.
  scCB_Title->setInsertPolicy(QComboBox::NoInsert);
  scCB_Title->setMaxVisibleItems(kTitleDropDownLines);
  titleRow->addWidget(scCB_Title, 1);
  layout->addLayout(titleRow);

  layout->addWidget(makeLabel("scLbl_DocText", QStringLiteral("文稿内容："), column));
  scMemo_Doc = new QPlainTextEdit(column);
  scMemo_Doc->setObjectName(QStringLiteral("scMemo_Doc"));
  scMemo_Doc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves the focus instead of inserting a tab character.
  scMemo_Doc->setTabChangesFocus(true);
  // Every text change, pastes and drops included, goes through the typing limit.
  connect(scMemo_Doc, &QPlainTextEdit::textChanged, this, [this] { enforceTypingLimit(); });
  layout->addWidget(scMemo_Doc, 1);

  auto* voiceRow = new QHBoxLayout;
  sGBtn_Clear = new QPushButton(style()->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("清空"), column);
  sGBtn_Clear->setObjectName(QStringLiteral("sGBtn_Clear"));
  sGBtn_Clear->setToolTip(QStringLiteral("清空文稿内容"));
  connect(sGBtn_Clear, &QPushButton::clicked, this, [this] { sGBtn_ClearClick(); });
  voiceRow->addWidget(sGBtn_Clear);
  voiceRow->addSpacing(12);
  voiceRow->addWidget(makeLabel("scLbl_TTSName", QStringLiteral("发音人"), column));
  sGPLbl_TTSName = makeLabel("sGPLbl_TTSName", QString(), column);
  sGPLbl_TTSName->setFrameShape(QFrame::StyledPanel);
  sGPLbl_TTSName->setMinimumWidth(160);
  // The Ignored horizontal policy lets a long voice name be cut instead of widening the row.
  sGPLbl_TTSName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  voiceRow->addWidget(sGPLbl_TTSName, 1);
  sGBtn_PlayTTS = new QPushButton(QStringLiteral("试听"), column);
  sGBtn_PlayTTS->setObjectName(QStringLiteral("sGBtn_PlayTTS"));
  sGBtn_PlayTTS->setToolTip(QStringLiteral("试听文稿合成效果"));
  connect(sGBtn_PlayTTS, &QPushButton::clicked, this, [this] { sGBtn_PlayTTSClick(); });
  // Filtered for palette and polish events, so the glyph follows the button's text colour.
  sGBtn_PlayTTS->installEventFilter(this);
  voiceRow->addWidget(sGBtn_PlayTTS);
  sGBtn_StopTTS = new QPushButton(QStringLiteral("停止"), column);
  sGBtn_StopTTS->setObjectName(QStringLiteral("sGBtn_StopTTS"));
  sGBtn_StopTTS->setToolTip(QStringLiteral("停止文稿试听"));
  connect(sGBtn_StopTTS, &QPushButton::clicked, this, [this] { sGBtn_StopTTSClick(); });
  sGBtn_StopTTS->installEventFilter(this);
  voiceRow->addWidget(sGBtn_StopTTS);
  layout->addLayout(voiceRow);

  auto* groups = new QHBoxLayout;
  groups->setSpacing(10);
  scGB_iFlyTTS = new QGroupBox(column);
  scGB_iFlyTTS->setObjectName(QStringLiteral("scGB_iFlyTTS"));
  auto* online = new QGridLayout(scGB_iFlyTTS);
  online->setColumnStretch(1, 1);
  scChk_BGM = new QCheckBox(QStringLiteral("文稿配乐"), scGB_iFlyTTS);
  scChk_BGM->setObjectName(QStringLiteral("scChk_BGM"));
  online->addWidget(scChk_BGM, 0, 0, 1, 2);
  scLbl_iFlySpeed = makeLabel("scLbl_iFlySpeed", QStringLiteral("语速"), scGB_iFlyTTS);
  // Online speed and pitch run 0..100 from iFlyDefault. The local rate and pitch below run -10..10
  // from 0, the range of TSystemTTSParams.
  scTB_iFlySpeed = makeTrackBar("scTB_iFlySpeed", 0, 100, TDocEditorLogic::iFlyDefault, scGB_iFlyTTS);
  online->addWidget(scLbl_iFlySpeed, 1, 0);
  online->addWidget(scTB_iFlySpeed, 1, 1);
  scLbl_iFlyPitch = makeLabel("scLbl_iFlyPitch", QStringLiteral("音调"), scGB_iFlyTTS);
  scTB_iFlyPitch = makeTrackBar("scTB_iFlyPitch", 0, 100, TDocEditorLogic::iFlyDefault, scGB_iFlyTTS);
  online->addWidget(scLbl_iFlyPitch, 2, 0);
  online->addWidget(scTB_iFlyPitch, 2, 1);
  groups->addWidget(scGB_iFlyTTS, 1);

  scGB_SystemTTS = new QGroupBox(column);
  scGB_SystemTTS->setObjectName(QStringLiteral("scGB_SystemTTS"));
  auto* local = new QGridLayout(scGB_SystemTTS);
  local->setColumnStretch(1, 1);
  scLbl_TTSFormat = makeLabel("scLbl_TTSFormat", QStringLiteral("音质"), scGB_SystemTTS);
  scCB_WavFormat = new QComboBox(scGB_SystemTTS);
  scCB_WavFormat->setObjectName(QStringLiteral("scCB_WavFormat"));
  // One entry per format, index for index with the format list. The default index shows until
  // loadFromLogic sets the logic's value.
  for (int i = 0; i < bvx::speech::kWavFormatCount; ++i) scCB_WavFormat->addItem(bvx::speech::WavFormatCaption(i));
  scCB_WavFormat->setCurrentIndex(bvx::speech::kDefaultWavFormatIndex);
  scCB_WavFormat->setMaxVisibleItems(kTitleDropDownLines);
  local->addWidget(scLbl_TTSFormat, 0, 0);
  local->addWidget(scCB_WavFormat, 0, 1);
  scLbl_TTSpeed = makeLabel("scLbl_TTSpeed", QStringLiteral("语速"), scGB_SystemTTS);
  scTB_TTSpeed = makeTrackBar("scTB_TTSpeed", -10, 10, 0, scGB_SystemTTS);
  local->addWidget(scLbl_TTSpeed, 1, 0);
  local->addWidget(scTB_TTSpeed, 1, 1);
  scLbl_TTSPitch = makeLabel("scLbl_TTSPitch", QStringLiteral("音调"), scGB_SystemTTS);
  scTB_TTSPitch = makeTrackBar("scTB_TTSPitch", -10, 10, 0, scGB_SystemTTS);
  local->addWidget(scLbl_TTSPitch, 2, 0);
  local->addWidget(scTB_TTSPitch, 2, 1);
  groups->addWidget(scGB_SystemTTS, 1);
  layout->addLayout(groups);

  auto* note = makeLabel("scLbl_Note",
                         QStringLiteral("注：语速、音调决定了是否为舒缓、柔和、激励、亢奋，数值越大语速越快、音调越高"),
                         column);
  note->setWordWrap(true);
  // Greyed as the style in force greys a disabled text.
  note->setEnabled(false);
  layout->addWidget(note);

  auto* volumeRow = new QHBoxLayout;
  volumeRow->addWidget(makeLabel("scLbl_VolumeCaption", QStringLiteral("音量"), column));
  scTB_Volume = makeTrackBar("scTB_Volume", 0, 100, TDocEditorLogic::VolumeDefault, column);
  volumeRow->addWidget(scTB_Volume, 1);
  scLbl_Volume = makeLabel("scLbl_Volume", QString::number(TDocEditorLogic::VolumeDefault), column);
  // Wide enough for "100" plus 6 pixels, so the slider does not shift as the number changes.
  scLbl_Volume->setMinimumWidth(QFontMetrics(scLbl_Volume->font()).horizontalAdvance(QStringLiteral("100")) + 6);
  scLbl_Volume->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  volumeRow->addWidget(scLbl_Volume);
  layout->addLayout(volumeRow);

  // Connected after the sliders got their first values, so building the column calls no handler.
  connect(scTB_iFlySpeed, &QSlider::valueChanged, this, [this](int v) { scTB_iFlySpeedChange(v); });
  connect(scTB_iFlyPitch, &QSlider::valueChanged, this, [this](int v) { scTB_iFlyPitchChange(v); });
  connect(scTB_TTSpeed, &QSlider::valueChanged, this, [this](int v) { scTB_TTSpeedChange(v); });
  connect(scTB_TTSPitch, &QSlider::valueChanged, this, [this](int v) { scTB_TTSPitchChange(v); });
  connect(scTB_Volume, &QSlider::valueChanged, this, [this](int v) { scTB_VolumeChange(v); });
  // The settings carry over to the next showing, whether or not this one ends with OK.
  connect(scChk_BGM, &QCheckBox::toggled, this, [this](bool checked) { FLogic->SetUseBGM(checked); });
  connect(scCB_WavFormat, &QComboBox::currentIndexChanged, this, [this](int index) { FLogic->SetFormatIndex(index); });
  return column;
}

QWidget* TFrmEditDoc::buildFolderColumn() {
  auto* column = new QWidget(FFrame);
  column->setObjectName(QStringLiteral("EditDocRight"));
  column->setFixedWidth(260);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  scShellTV = new QTreeWidget(column);
  scShellTV->setObjectName(QStringLiteral("scShellTV"));
  scShellTV->setHeaderHidden(true);
  scShellTV->setColumnCount(1);
  scShellTV->setUniformRowHeights(true);
  // Folders made or removed since the last look show up when their parent is opened again.
  connect(scShellTV, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fillTreeChildren(item, true); });
  // Skipped while FShowingLogic is set, so tree items the window rebuilds or selects itself do not
  // list the file list again.
  connect(scShellTV, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!FShowingLogic) scShellTVChange(item);
  });
  layout->addWidget(scShellTV, 1);

  scShellLV = new QListWidget(column);
  scShellLV->setObjectName(QStringLiteral("scShellLV"));
  scShellLV->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only a folder entry responds, opening that folder in both the list and the tree.
  connect(scShellLV, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { scShellLVDblClick(item); });
  layout->addWidget(scShellLV, 1);

  scBtn_LoadFile = new QPushButton(QStringLiteral("载入文件内容"), column);
  scBtn_LoadFile->setObjectName(QStringLiteral("scBtn_LoadFile"));
  connect(scBtn_LoadFile, &QPushButton::clicked, this, [this] { scBtn_LoadFileClick(); });
  layout->addWidget(scBtn_LoadFile);
  return column;
}

QWidget* TFrmEditDoc::buildBottomBar() {
  auto* bar = new QWidget(FFrame);
  bar->setObjectName(QStringLiteral("EditDocBottomBar"));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(12, 4, 12, 12);
  layout->addStretch(1);
  scBtn_OK = new QPushButton(QStringLiteral("确定"), bar);
  scBtn_OK->setObjectName(QStringLiteral("scBtn_OK"));
  scBtn_OK->setMinimumSize(96, 32);
  // With auto-default off, Enter elsewhere in the dialog presses neither OK nor Close.
  scBtn_OK->setAutoDefault(false);
  connect(scBtn_OK, &QPushButton::clicked, this, [this] { scBtn_OKClick(); });
  layout->addWidget(scBtn_OK);
  scBtn_Cancel = new QPushButton(QStringLiteral("关闭"), bar);
  scBtn_Cancel->setObjectName(QStringLiteral("scBtn_Cancel"));
  scBtn_Cancel->setMinimumSize(96, 32);
  scBtn_Cancel->setAutoDefault(false);
  connect(scBtn_Cancel, &QPushButton::clicked, this, [this] { scBtn_CancelClick(); });
  layout->addWidget(scBtn_Cancel);
  return bar;
}

void TFrmEditDoc::wireLogic() {
  FLogic->OnMainTitleChange = [this](const QString& caption) {
    scLbl_MainTitle->setText(caption);
    // OK makes the document while the operator waits: the progress text must be on the screen
    // before the work starts, not after it.
    if (scLbl_MainTitle->isVisible()) scLbl_MainTitle->repaint();
  };
  // Enables or disables all three ways out. repaint draws the new state at once rather than on a
  // later turn of the event loop, while the logic keeps working.
  FLogic->OnButtonsEnable = [this](bool enabled) {
    scBtn_OK->setEnabled(enabled);
    scBtn_Cancel->setEnabled(enabled);
    CloseButton->setEnabled(enabled);
    if (isVisible()) {
      scBtn_OK->repaint();
      scBtn_Cancel->repaint();
      CloseButton->repaint();
    }
  };
  FLogic->OnShowMessage = [this](const QString& text, const QString& caption) {
    // Any message from the logic clears FPreviewStarted, so closing the window later sends no stop
    // for that preview.
    FPreviewStarted = false;
    // Parented to this window only while it is visible, otherwise to the owner.
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, isVisible() ? this : parentWidget());
    box.exec();
  };
}

// ---- showing ----

void TFrmEditDoc::ShowNewDocument() {
  // The logic is reset for a blank record first; showModal then copies its state into the
  // controls.
  FLogic->ShowNew();
  showModal();
}

void TFrmEditDoc::ShowEditDocument(const TPeddleItem& item) {
  FLogic->ShowEdit(item);
  showModal();
}

void TFrmEditDoc::showModal() {
  // The caption comes from the logic, 新建文稿 or 编辑文稿, as ShowNew or ShowEdit set it.
  setWindowTitle(FLogic->Caption());
  loadFromLogic();
  centreOnParent();
  // Files written since the last showing are listed.
  if (!FListedFolder.isEmpty()) listFolder(FListedFolder);
  scMemo_Doc->setFocus();
  // exec blocks until accept or reject. What the window's handlers sent to the logic during the
  // showing is all that counts.
  exec();
  // A preview left speaking would talk over the broadcast with nothing left to stop it.
  if (FPreviewStarted) sGBtn_StopTTSClick();
}

void TFrmEditDoc::centreOnParent() {
  QRect owner;
  if (parentWidget() != nullptr) {
    // Centres over the owner's whole top-level window, frame included, or over the primary
    // screen's free area when there is no owner.
    owner = parentWidget()->window()->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    owner = screen->availableGeometry();
  }
  if (owner.isEmpty()) return;
  // The clamp uses the screen under the owner's centre, falling back to the primary screen. With
  // no screen at all, nothing is clamped.
  const QScreen* screen = QGuiApplication::screenAt(owner.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  move(CentredTopLeft(owner, size(), screen != nullptr ? screen->availableGeometry() : QRect()));
}

void TFrmEditDoc::loadFromLogic() {
  FShowingLogic = true;
  scLbl_MainTitle->setText(FLogic->MainTitle());
  scCB_Title->setEditText(FLogic->TitleText());
  scMemo_Doc->setPlainText(FLogic->DocText());
  // characterCount includes a final paragraph separator, so one is taken off. This is the length
  // the typing limit compares against.
  FMemoLengthChars = scMemo_Doc->document()->characterCount() - 1;
  // A SelectedVoice of -1 clears the current row, and scrolling happens only for a real row.
  scAdvLB_TTS->setCurrentRow(FLogic->SelectedVoice());
  if (FLogic->SelectedVoice() >= 0) scAdvLB_TTS->scrollToItem(scAdvLB_TTS->item(FLogic->SelectedVoice()));
  scTB_iFlySpeed->setValue(FLogic->iFlySpeed());
  scTB_iFlyPitch->setValue(FLogic->iFlyPitch());
  scTB_TTSpeed->setValue(FLogic->TTSpeed());
  scTB_TTSPitch->setValue(FLogic->TTSPitch());
  scTB_Volume->setValue(FLogic->Volume());
  scCB_WavFormat->setCurrentIndex(FLogic->FormatIndex());
  scChk_BGM->setChecked(FLogic->UseBGM());
  scGB_iFlyTTS->setTitle(FLogic->iFlyGroupCaption());
  scGB_SystemTTS->setTitle(FLogic->SystemGroupCaption());
  scLbl_Volume->setText(FLogic->VolumeCaption());
  FShowingLogic = false;
  // Runs after FShowingLogic is cleared; it only sets the voice label and the groups' enabled
  // states.
  showVoiceState();
}

void TFrmEditDoc::syncToLogic() {
  // Only the title, text, format and background-music state are read back. Sliders and the voice
  // choice reach the logic as they change.
  FLogic->SetTitleText(scCB_Title->currentText());
  FLogic->SetDocText(scMemo_Doc->toPlainText());
  FLogic->SetFormatIndex(scCB_WavFormat->currentIndex());
  FLogic->SetUseBGM(scChk_BGM->isChecked());
}

void TFrmEditDoc::showVoiceState() {
  sGPLbl_TTSName->setText(trimmedCaption(FLogic->TTSNameCaption()));
  sGPLbl_TTSName->setToolTip(sGPLbl_TTSName->text());
  // The two groups exclude each other: only the group for the chosen voice's kind can be used.
  const bool online = FLogic->OnlineSettingsEnabled();
  scGB_iFlyTTS->setEnabled(online);
  scGB_SystemTTS->setEnabled(!online);
}

void TFrmEditDoc::showResult(const TEditorResult& result) {
  if (!result.Message.isEmpty()) {
    // The operator's own omissions ask; anything else warns.
    const QMessageBox::Icon icon = result.Focus == EF_None ? QMessageBox::Warning : QMessageBox::Question;
    QMessageBox box(icon, result.MessageCaption, result.Message, QMessageBox::Ok, this);
    box.exec();
  }
  if (result.Focus == EF_Title) scCB_Title->setFocus();
  if (result.Focus == EF_Text) scMemo_Doc->setFocus();
}

// ---- handlers ----

void TFrmEditDoc::scBtn_OKClick() {
  // FBusy drops a second OK, or a Close or Cancel, that arrives while the logic is still making
  // the document.
  if (FBusy) return;
  syncToLogic();
  FBusy = true;
  const TEditorResult result = FLogic->scBtn_OKClick();
  FBusy = false;
  if (!result.CloseWindow) {
    showResult(result);
    return;
  }
  // A document made but a list file behind is said before the window goes.
  showResult(result);
  accept();
}

void TFrmEditDoc::scBtn_CancelClick() {
  if (FBusy) return;
  // The logic's cancel runs before the dialog closes. QDialog::reject is called directly because
  // this class's reject leads back here.
  FLogic->scBtn_CancelClick();
  QDialog::reject();
}

void TFrmEditDoc::CloseButtonClick() {
  if (FBusy) return;
  FLogic->CloseButtonClick();
  QDialog::reject();
}

// Escape and the window's close request land here, so they take the same path as Close, FBusy
// check included.
void TFrmEditDoc::reject() { scBtn_CancelClick(); }

void TFrmEditDoc::sGBtn_PlayTTSClick() {
  // The service's answers come while the window keeps taking clicks: a second synthesis, or a
  // cancel removing the files, must wait until this one is over.
  if (FBusy) return;
  syncToLogic();
  FBusy = true;
  const TEditorResult result = FLogic->sGBtn_PlayTTSClick();
  FBusy = false;
  // On success the preview plays in the background. FPreviewStarted records it so that closing or
  // destroying the window stops it.
  if (result.Ok) {
    FPreviewStarted = true;
    return;
  }
  showResult(result);
}

void TFrmEditDoc::sGBtn_StopTTSClick() {
  // Cleared before the logic's stop, so a message raised during the stop cannot leave it set.
  FPreviewStarted = false;
  FLogic->sGBtn_StopTTSClick();
}

void TFrmEditDoc::sGBtn_ClearClick() {
  FLogic->sGBtn_ClearClick();
  scMemo_Doc->clear();
  scMemo_Doc->setFocus();
}

void TFrmEditDoc::scBtn_LoadFileClick() {
  const QListWidgetItem* item = scShellLV->currentItem();
  // Only a selected file item with a path loads. Folder items and the error line, which has no
  // path, are ignored.
  if (item == nullptr || !item->isSelected() || item->data(kPathRole).toString().isEmpty() ||
      item->data(kFolderRole).toBool())
    return;
  const TEditorResult result = FLogic->scBtn_LoadFileClick(item->data(kPathRole).toString());
  if (result.Ok) {
    // A loaded file is shown whole; the limit applies to typing only.
    FShowingLogic = true;
    scMemo_Doc->setPlainText(FLogic->DocText());
    // The loaded length becomes the new allowance, so a text longer than MaxTypedChars may stay
    // but not grow.
    FMemoLengthChars = scMemo_Doc->document()->characterCount() - 1;
    FShowingLogic = false;
  }
  showResult(result);
}

void TFrmEditDoc::scAdvLB_TTSItemClick(int row) {
  // The logic refuses header rows and rows without data. The list is put back to its choice under
  // FShowingLogic, so that reset does not come back here.
  if (!FLogic->scAdvLB_TTSItemClick(row)) {
    // A header or an empty item is never the chosen voice: the choice stays where it was.
    FShowingLogic = true;
    scAdvLB_TTS->setCurrentRow(FLogic->SelectedVoice());
    FShowingLogic = false;
    return;
  }
  showVoiceState();
}

// Each slider passes its value to the logic and shows the group caption the logic derives from it.
void TFrmEditDoc::scTB_iFlySpeedChange(int position) {
  FLogic->scTB_iFlySpeedChange(position);
  scGB_iFlyTTS->setTitle(FLogic->iFlyGroupCaption());
}

void TFrmEditDoc::scTB_iFlyPitchChange(int position) {
  FLogic->scTB_iFlyPitchChange(position);
  scGB_iFlyTTS->setTitle(FLogic->iFlyGroupCaption());
}

void TFrmEditDoc::scTB_TTSpeedChange(int position) {
  FLogic->scTB_TTSpeedChange(position);
  scGB_SystemTTS->setTitle(FLogic->SystemGroupCaption());
}

void TFrmEditDoc::scTB_TTSPitchChange(int position) {
  FLogic->scTB_TTSPitchChange(position);
  scGB_SystemTTS->setTitle(FLogic->SystemGroupCaption());
}

void TFrmEditDoc::scTB_VolumeChange(int position) {
  FLogic->scTB_VolumeChange(position);
  scLbl_Volume->setText(FLogic->VolumeCaption());
}

// The typing limit: a change that would make the text longer than the limit (or, for a loaded
// text already longer, longer than it was) loses the characters it brought beyond it. Typing,
// pasting and dropping all end with the cursor behind what they inserted.
void TFrmEditDoc::enforceTypingLimit() {
  // Changes the window makes itself, such as loading a text, are not limited.
  if (FShowingLogic) return;
  const int lengthChars = scMemo_Doc->document()->characterCount() - 1;
  // The allowance is the larger of MaxTypedChars and the length before this change, so a longer
  // loaded text can shrink but not grow.
  const int allowedChars = std::max(TDocEditorLogic::MaxTypedChars, FMemoLengthChars);
  if (lengthChars > allowedChars) {
    QTextCursor cursor = scMemo_Doc->textCursor();
    const int endChars = cursor.position();
    // Removes the excess just before the cursor, which is the end of what was just inserted. With
    // allowance 500 and length 498, a 5-character paste ending at position 200 gives 503, 3 over,
    // so positions 197..200 are removed.
    const int startChars = std::max(0, endChars - (lengthChars - allowedChars));
    // FShowingLogic stops the removal's own textChanged from running this check again.
    FShowingLogic = true;
    cursor.setPosition(startChars);
    cursor.setPosition(endChars, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    scMemo_Doc->setTextCursor(cursor);
    FShowingLogic = false;
  }
  // Recorded after every change, so deleting lowers the allowance of a loaded over-long text.
  FMemoLengthChars = scMemo_Doc->document()->characterCount() - 1;
}

// ---- the folder tree and the file list ----

void TFrmEditDoc::fillTreeChildren(QTreeWidgetItem* item, bool refresh) {
  // A filled item is listed again only when refresh is asked. The flag is set before listing, so a
  // listing that fails also counts as filled.
  if (item == nullptr || (item->data(0, kFilledRole).toBool() && !refresh)) return;
  item->setData(0, kFilledRole, true);
  // The list keeps its folder while the tree's items are made again under it.
  const bool wasShowing = FShowingLogic;
  FShowingLogic = true;
  // Removing children can move the current item and emit currentItemChanged. FShowingLogic keeps
  // that from listing the file list again, and its old value is put back for callers that had
  // already set it.
  qDeleteAll(item->takeChildren());
  FShowingLogic = wasShowing;
  QList<TFolderEntry> entries;
  QString error;
  // A folder that cannot be read gets its path and the reason as its tooltip, and no children.
  if (!ListFolderEntries(item->data(0, kPathRole).toString(), true, &entries, &error)) {
    item->setToolTip(0, item->data(0, kPathRole).toString() + QStringLiteral("\n无法打开此文件夹：") + error);
  }
  const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
  for (const TFolderEntry& entry : entries) {
    auto* child = new QTreeWidgetItem(item, QStringList{entry.Name});
    child->setData(0, kPathRole, entry.Path);
    child->setIcon(0, icon);
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  // Without subfolders the expand indicator is removed, so the item stops offering to open.
  item->setChildIndicatorPolicy(entries.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                  : QTreeWidgetItem::ShowIndicator);
}

void TFrmEditDoc::scShellTVChange(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  fillTreeChildren(item);
  listFolder(item->data(0, kPathRole).toString());
}

void TFrmEditDoc::scShellLVDblClick(QListWidgetItem* item) {
  if (item == nullptr || !item->data(kFolderRole).toBool()) return;
  const QString folder = item->data(kPathRole).toString();
  ShowFolder(folder);
}

void TFrmEditDoc::ShowFolder(const QString& folder) {
  listFolder(folder);
  selectTreeFolder(folder);
}

void TFrmEditDoc::listFolder(const QString& folder) {
  // FListedFolder lets showModal list this folder again at the next showing.
  FListedFolder = folder;
  scShellLV->clear();
  QList<TFolderEntry> entries;
  QString error;
  if (!ListFolderEntries(folder, false, &entries, &error)) {
    // On failure the list shows one disabled line with the reason. It has no path, so loading
    // ignores it.
    auto* item = new QListWidgetItem(QStringLiteral("无法打开此文件夹：") + error, scShellLV);
    item->setFlags(Qt::NoItemFlags);
    return;
  }
  const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const TFolderEntry& entry : entries) {
    // Entries for which scShellLVAddFolder returns false are left out.
    if (!scShellLVAddFolder(entry.Name, entry.IsFolder)) continue;
    auto* item = new QListWidgetItem(entry.IsFolder ? folderIcon : fileIcon, entry.Name, scShellLV);
    item->setData(kPathRole, entry.Path);
    item->setData(kFolderRole, entry.IsFolder);
    item->setToolTip(entry.Path);
  }
}

void TFrmEditDoc::selectTreeFolder(const QString& folder) {
  // The deepest root the folder lies in, then down its path one folder at a time.
  QTreeWidgetItem* item = nullptr;
  int bestLength = -1;
  for (int i = 0; i < scShellTV->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = scShellTV->topLevelItem(i);
    const QString path = root->data(0, kPathRole).toString();
    // A root holds the folder when it equals it or is a prefix ending at '/'. So /data holds
    // /data/ads but not /database, and the longest root that holds it wins.
    const bool within = folder == path || folder.startsWith(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
    if (within && path.size() > bestLength) {
      item = root;
      bestLength = static_cast<int>(path.size());
    }
  }
  if (item == nullptr) return;
  const auto childToward = [&folder](QTreeWidgetItem* parent) -> QTreeWidgetItem* {
    for (int i = 0; i < parent->childCount(); ++i) {
      const QString path = parent->child(i)->data(0, kPathRole).toString();
      // Uses the same prefix test as for roots and takes the first child on the way.
      if (folder == path || folder.startsWith(path + QLatin1Char('/'))) return parent->child(i);
    }
    return nullptr;
  };
  FShowingLogic = true;
  // Walks down until the item's path is the folder. If no child leads on, the walk stops at the
  // deepest item reached, and that item is selected.
  while (item->data(0, kPathRole).toString() != folder) {
    // Opening an item lists its folders afresh; one already open may be behind.
    const bool wasExpanded = item->isExpanded();
    item->setExpanded(true);
    // An item that was already open is listed afresh, because no itemExpanded fires for it. A
    // newly opened one was just listed by its itemExpanded.
    fillTreeChildren(item, wasExpanded);
    QTreeWidgetItem* next = childToward(item);
    if (next == nullptr) break;
    item = next;
  }
  FShowingLogic = false;
  FShowingLogic = true;
  // Selected under FShowingLogic, so scShellTVChange does not list the folder again after
  // ShowFolder already listed it.
  scShellTV->setCurrentItem(item);
  scShellTV->scrollToItem(item);
  FShowingLogic = false;
}

// ---- dragging the borderless window by its top bar ----

bool TFrmEditDoc::eventFilter(QObject* watched, QEvent* event) {
  // The glyphs take the colour of the text beside them, which a look (or its style sheet, when
  // it polishes each control) sets control by control.
  if ((watched == sGBtn_PlayTTS || watched == sGBtn_StopTTS || watched == scLbl_MainTitle) &&
      (event->type() == QEvent::PaletteChange || event->type() == QEvent::Polish)) {
    refreshGlyphs();
  }
  // A left press on the title or the bar starts a drag and keeps the cursor's offset from the
  // frame's corner. Each move then places the window at the cursor minus that offset. Returning
  // true keeps the widgets from handling these events.
  if (watched == scLbl_MainTitle || watched == FTopBar) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
          FDragging = true;
          FDragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
          return true;
        }
        break;
      }
      case QEvent::MouseMove:
        if (FDragging) {
          move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - FDragOffset);
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        // The release ends the drag and is passed on to the widget.
        FDragging = false;
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

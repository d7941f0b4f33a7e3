/*
 * Builds the network time dialog and runs a synchronisation as a chain of callbacks: a click
 * checks the Internet, queries the SNTP server, sets the clock from its offset, queries again and
 * writes the outcome to the status panels. Each network step runs on a detached thread through
 * runInBackground and resumes on the UI thread only while the dialog still exists. FBusy holds off
 * further clicks until finish, where each branch of the chain ends, clears it.
 */
#include "ui/NetTimeDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <thread>

#include "log/MyLog.h"
#include "nettime/NetTimeSettings.h"

namespace {

// Pixel widths of status panels 0..4; panel 1 gets the verdict and panel 3 the time or the reason.
constexpr int kPanelWidths[5] = {34, 80, 70, 130, 50};

// Runs `work` on a thread of its own and hands its result to `then` on the UI thread, unless the
// dialog has gone meanwhile. The thread owns nothing of the dialog, so a dialog closed while a
// name lookup hangs does not wait for it.
template <typename Result>
void runInBackground(QPointer<QObject> owner, std::function<Result()> work, std::function<void(const Result&)> then) {
  std::thread([owner, work = std::move(work), then = std::move(then)]() mutable {
    // Runs on the worker thread, so `work` must not touch the dialog; its callers capture copies
    // of what it needs.
    Result result = work();
    // The program may be ending while a name lookup still ran: then nobody waits for the answer.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Queued on the application object, so `then` runs on the UI thread, where the dialog is also
    // destroyed; the QPointer check there cannot race with its deletion.
    QMetaObject::invokeMethod(app, [owner, then = std::move(then), result = std::move(result)] {
      if (owner) then(result);
    }, Qt::QueuedConnection);
  }).detach();
}

}  // namespace

TFrm_NetTime::TFrm_NetTime(TNetTimeServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FServices(std::move(services)) {
  setObjectName(QStringLiteral("Frm_NetTime"));
  setWindowTitle(QStringLiteral("网络校时"));
  setFixedSize(343, 126);
  // Empty fields and a null setter fall back to the program's settings and the system clock.
  if (FServices.Servers.isEmpty()) FServices.Servers = bvx::nettime::TimeServersSetting();
  if (FServices.CheckAddress.isEmpty()) FServices.CheckAddress = bvx::nettime::CheckAddressSetting();
  if (FServices.ClockSetter == nullptr) {
    // FOwnSetter keeps the created setter alive for as long as the dialog, which the raw pointer
    // in FServices relies on.
    FOwnSetter = bvx::nettime::MakeSystemClockSetter();
    FServices.ClockSetter = FOwnSetter.get();
  }

  sGroupBox1 = new QGroupBox(QStringLiteral("选择网络时间服务器"), this);
  sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
  sGroupBox1->setGeometry(8, 4, 327, 60);
  ComboBox1 = new QComboBox(sGroupBox1);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  // A typed host is used for the query but never added to the list.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setGeometry(10, 24, 307, 26);

  sBtn_SetTime = new QPushButton(QStringLiteral("校正时间"), this);
  sBtn_SetTime->setObjectName(QStringLiteral("sBtn_SetTime"));
  sBtn_SetTime->setGeometry(155, 70, 86, 28);
  sBtn_SetTime->setDefault(true);
  connect(sBtn_SetTime, &QPushButton::clicked, this, &TFrm_NetTime::sBtn_SetTimeClick);
  sBtn_Exit = new QPushButton(QStringLiteral("退出校时"), this);
  sBtn_Exit->setObjectName(QStringLiteral("sBtn_Exit"));
  sBtn_Exit->setGeometry(249, 70, 86, 28);
  connect(sBtn_Exit, &QPushButton::clicked, this, &QDialog::close);

  StB_Info = new QStatusBar(this);
  StB_Info->setObjectName(QStringLiteral("StB_Info"));
  StB_Info->setSizeGripEnabled(false);
  StB_Info->setGeometry(0, 104, 343, 22);
  // The panels' widths are fixed; a smaller type lets a whole date and time fit in the fourth.
  QFont panelFont = StB_Info->font();
  // A 9 pt font becomes 8 pt; the result never drops below 7 pt.
  panelFont.setPointSizeF(qMax(7.0, panelFont.pointSizeF() - 1));
  StB_Info->setFont(panelFont);
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel(StB_Info);
    panel->setObjectName(QStringLiteral("StB_Info_Panel%1").arg(i));
    panel->setFixedWidth(kPanelWidths[i]);
    StB_Info->addWidget(panel);
    FPanels.append(panel);
  }
  FPanels[0]->setText(QStringLiteral("状态"));
  FPanels[2]->setText(QStringLiteral("时间调整到"));

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  FormCreate();
}

TFrm_NetTime::~TFrm_NetTime() = default;

void TFrm_NetTime::FormCreate() {
  ComboBox1->addItems(FServices.Servers);
  ComboBox1->setCurrentIndex(0);
}

QString TFrm_NetTime::PanelText(int index) const {
  // An index outside 0..4 gives an empty string rather than failing.
  if (index < 0 || index >= FPanels.size()) return {};
  // A panel too narrow for its text shows it shortened; the whole text is its tool tip.
  return FPanels[index]->toolTip().isEmpty() ? FPanels[index]->text() : FPanels[index]->toolTip();
}

void TFrm_NetTime::setPanel(int index, const QString& text) {
  QLabel* panel = FPanels[index];
  panel->ensurePolished();
  // The width the text may take: a 130-pixel panel with no margin or indent leaves 130.
  const int room = panel->contentsRect().width() - panel->margin() * 2 - panel->indent();
  const QString shown = panel->fontMetrics().horizontalAdvance(text) <= room
                            ? text
                            : panel->fontMetrics().elidedText(text, Qt::ElideRight, room);
  panel->setText(shown);
  // The tool tip is set only when the text was shortened, which lets PanelText tell which of the
  // two holds the whole text.
  panel->setToolTip(shown == text ? QString() : text);
}

void TFrm_NetTime::sBtn_SetTimeClick() {
  if (FBusy) return;
  FBusy = true;
  // Taken once per click, so both queries of one synchronisation ask the same host even if the
  // combo box is edited meanwhile.
  FHost = ComboBox1->currentText().trimmed();
  sBtn_SetTime->setEnabled(false);
  sBtn_SetTime->setCursor(Qt::WaitCursor);
  const QString address = FServices.CheckAddress;
  // Copied so the worker lambda reads nothing of the dialog.
  const int timeoutMs = FServices.CheckTimeoutMs;
  runInBackground<bool>(this, [address, timeoutMs] { return bvx::nettime::CheckInternetConnection(address, timeoutMs); },
                        [this](const bool& online) { onInternetChecked(online); });
}

void TFrm_NetTime::onInternetChecked(bool online) {
  if (!online) {
    // Cleared before the modal box so it does not appear under a wait cursor.
    sBtn_SetTime->unsetCursor();
    QMessageBox box(QMessageBox::Question, QStringLiteral("请注意"), QStringLiteral("电脑没有连接到因特网！校时取消！"),
                    QMessageBox::Ok, this);
    box.exec();
    finish(false, QString());
    return;
  }
  query([this](const bvx::nettime::TSntpResult& result) { onFirstAnswer(result); });
}

void TFrm_NetTime::query(std::function<void(const bvx::nettime::TSntpResult&)> then) {
  const bvx::nettime::TSntpQuery request{FHost, FServices.Port, FServices.TimeoutMs};
  runInBackground<bvx::nettime::TSntpResult>(this, [request] { return bvx::nettime::QuerySntpServer(request); },
                                             std::move(then));
}

void TFrm_NetTime::onFirstAnswer(const bvx::nettime::TSntpResult& result) {
  if (!result.ok) {
    finish(false, result.reason);
    return;
  }
  // The server's offset applied to our clock now: the answer is a few milliseconds old.
  const QDateTime target = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + result.offsetNs / 1000000);
  QPointer<TFrm_NetTime> self(this);
  // SetClock may answer after the dialog is gone; the QPointer keeps the callback from reaching a
  // destroyed dialog.
  FServices.ClockSetter->SetClock(target, [self, target](bool ok, const QString& error) {
    if (self) self->onClockSet(ok, error, target);
  });
}

void TFrm_NetTime::onClockSet(bool ok, const QString& error, const QDateTime& target) {
  if (!ok) {
    finish(false, error);
    return;
  }
  // Shown is the server's time asked once more; should it not answer, the time that was set.
  query([this, target](const bvx::nettime::TSntpResult& result) { onSecondAnswer(result, target); });
}

void TFrm_NetTime::onSecondAnswer(const bvx::nettime::TSntpResult& result, const QDateTime& target) {
  // When the second query fails, the shown time is the one that was set, in local time.
  const QDateTime shown = result.ok ? result.serverTime() : target.toLocalTime();
  finish(true, shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void TFrm_NetTime::finish(bool ok, const QString& timeOrReason) {
  setPanel(1, ok ? QStringLiteral("校时成功") : QStringLiteral("校时失败"));
  setPanel(3, timeOrReason);
  sBtn_SetTime->unsetCursor();
  sBtn_SetTime->setEnabled(true);
  FBusy = false;
  // Emitted after FBusy is cleared, so a receiver may start another synchronisation at once.
  emit SynchronisationFinished(ok);
}

void OpenNetTimeDialog(QWidget* parent) {
  AppLogAdd(QStringLiteral("打开软件校时窗口"), Log_Info);
  // Default services, so the server list, check address and clock setter come from the settings
  // and the system.
  TFrm_NetTime dialog({}, parent);
  dialog.exec();
}

#pragma once
// The network time dialog (TFrm_NetTime): the operator picks or types a time server and sets the
// computer's clock from it. The exchange and the Internet check run on a worker thread, so the
// window keeps painting while a silent server is waited for; the outcome reaches the status bar.
// UI thread.

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include "nettime/ClockSetter.h"
#include "nettime/SntpClient.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QStatusBar;

// What the dialog works with; the defaults are the program's own.
struct TNetTimeServices {
  QStringList Servers;                          // empty: the "NetTimeServers" setting
  QString CheckAddress;                         // empty: the "NetTimeCheckAddress" setting
  int Port = 123;
  int TimeoutMs = 5000;                         // for each answer of the server
  int CheckTimeoutMs = 3000;                    // for the Internet check
  bvx::nettime::TClockSetter* ClockSetter = nullptr;  // outlives the dialog; null: the system's
};

class TFrm_NetTime : public QDialog {
  Q_OBJECT
 public:
  explicit TFrm_NetTime(TNetTimeServices services = {}, QWidget* parent = nullptr);
  ~TFrm_NetTime() override;

  // "校正时间": runs one synchronisation and returns at once; the panels show its outcome and
  // SynchronisationFinished follows. Ignored while one runs.
  void sBtn_SetTimeClick();
  bool Busy() const { return FBusy; }

  // The texts of the five status panels (0..4).
  QString PanelText(int index) const;

 signals:
  void SynchronisationFinished(bool ok);

 private:
  void FormCreate();
  void onInternetChecked(bool online);
  void onFirstAnswer(const bvx::nettime::TSntpResult& result);
  void onClockSet(bool ok, const QString& error, const QDateTime& target);
  void onSecondAnswer(const bvx::nettime::TSntpResult& result, const QDateTime& target);
  void finish(bool ok, const QString& timeOrReason);
  void query(std::function<void(const bvx::nettime::TSntpResult&)> then);
  void setPanel(int index, const QString& text);

  TNetTimeServices FServices;
  std::unique_ptr<bvx::nettime::TClockSetter> FOwnSetter;
  bool FBusy = false;
  QString FHost;  // the server of the synchronisation under way, as typed

  QGroupBox* sGroupBox1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QPushButton* sBtn_SetTime = nullptr;
  QPushButton* sBtn_Exit = nullptr;
  QStatusBar* StB_Info = nullptr;
  QList<QLabel*> FPanels;
};

// The main window's clock button (scGPGlyphButton2): logs "打开软件校时窗口", shows the dialog
// modally and destroys it when it closes.
void OpenNetTimeDialog(QWidget* parent = nullptr);

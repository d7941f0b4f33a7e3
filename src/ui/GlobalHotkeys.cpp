#include "ui/GlobalHotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMetaObject>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "ui/PortalShortcuts.h"
#include "ui/X11KeyGrab.h"

namespace {

// The main keyboard's "1" and "2" as X names them; Ctrl alone must be held.
constexpr std::uint32_t kKeysymOne = 0x31;
constexpr std::uint32_t kKeysymTwo = 0x32;
// Identifiers handed out for the two keys; 0 stays "not registered".
constexpr int kHotKeyPlayId = 1;
constexpr int kHotKeyStopId = 2;
// Our names for the two shortcuts on the desktop portal; the desktop lists them under these.
const QString kPortalPlayId = QStringLiteral("one-key-play");
const QString kPortalStopId = QStringLiteral("one-key-stop");

}  // namespace

// The X11 side: the grab on Qt's own connection and the filter that picks our key presses out of
// Qt's event stream before any window sees them.
class TGlobalHotkeys::TX11Hotkeys : public QAbstractNativeEventFilter {
 public:
  TX11Hotkeys(TGlobalHotkeys* owner, xcb_connection_t* connection) : FOwner(owner), FGrab(connection) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TX11Hotkeys() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  TX11Hotkeys(const TX11Hotkeys&) = delete;
  TX11Hotkeys& operator=(const TX11Hotkeys&) = delete;

  TX11KeyGrab& grab() { return FGrab; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const std::uint32_t keysym = FGrab.Match(static_cast<const xcb_generic_event_t*>(message));
    if (keysym == 0) return false;
    // Queued: the handlers may open a message box, whose own event loop must not run inside
    // Qt's event dispatch.
    if (keysym == kKeysymOne && FOwner->FHotKeyPlay != 0) {
      QMetaObject::invokeMethod(FOwner, &TGlobalHotkeys::PlayHotKeyPressed, Qt::QueuedConnection);
    } else if (keysym == kKeysymTwo && FOwner->FHotKeyStop != 0) {
      QMetaObject::invokeMethod(FOwner, &TGlobalHotkeys::StopHotKeyPressed, Qt::QueuedConnection);
    }
    return true;
  }

 private:
  TGlobalHotkeys* FOwner;
  TX11KeyGrab FGrab;
};

TGlobalHotkeys::TGlobalHotkeys(LogFunction log, QObject* parent) : QObject(parent), FLog(std::move(log)) {}

TGlobalHotkeys::~TGlobalHotkeys() { Unregister_HotKeys(); }

void TGlobalHotkeys::LogUnavailable(const QString& reason) {
  if (FLog) FLog(QStringLiteral("全局热键 Ctrl+1 / Ctrl+2 不可用：%1，请使用一键启动、一键停止按钮").arg(reason));
}

void TGlobalHotkeys::Register_HotKeys() {
  if (FX11 || FPortal) return;
  const QString platform = QGuiApplication::platformName();
  // A Wayland desktop gives no program the keyboard of others; its portal binds shortcuts for us.
  if (platform.startsWith(QLatin1String("wayland"))) {
    Register_HotKeysThroughPortal(QDBusConnection::sessionBus());
    return;
  }
  xcb_connection_t* connection = nullptr;
  if (platform == QLatin1String("xcb")) {
    if (const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
      connection = x11->connection();
    }
  }
  if (connection == nullptr) {
    LogUnavailable(QStringLiteral("显示平台“%1”没有全局按键").arg(platform));
    return;
  }
  FX11 = std::make_unique<TX11Hotkeys>(this, connection);
  // A combination another program holds is skipped without a word, as on every start where the
  // key is taken; the buttons still work.
  if (FX11->grab().Grab({kKeysymOne, XCB_MOD_MASK_CONTROL})) FHotKeyPlay = kHotKeyPlayId;
  if (FX11->grab().Grab({kKeysymTwo, XCB_MOD_MASK_CONTROL})) FHotKeyStop = kHotKeyStopId;
}

void TGlobalHotkeys::Register_HotKeysThroughPortal(const QDBusConnection& bus) {
  if (FX11 || FPortal) return;
  FPortal = std::make_unique<TPortalShortcuts>(bus);
  connect(FPortal.get(), &TPortalShortcuts::Bound, this, [this](const QStringList& ids) {
    FHotKeyPlay = ids.contains(kPortalPlayId) ? kHotKeyPlayId : 0;
    FHotKeyStop = ids.contains(kPortalStopId) ? kHotKeyStopId : 0;
  });
  connect(FPortal.get(), &TPortalShortcuts::Unavailable, this, [this](const QString& reason) {
    FHotKeyPlay = 0;
    FHotKeyStop = 0;
    LogUnavailable(reason);
  });
  // The desktop's signal arrives through the event loop already, so the handlers may open a
  // message box right here.
  connect(FPortal.get(), &TPortalShortcuts::Activated, this, [this](const QString& id) {
    if (id == kPortalPlayId) {
      FHotKeyPlay = kHotKeyPlayId;
      emit PlayHotKeyPressed();
    } else if (id == kPortalStopId) {
      FHotKeyStop = kHotKeyStopId;
      emit StopHotKeyPressed();
    }
  });
  FPortal->Bind({{kPortalPlayId, QStringLiteral("一键播放"), QStringLiteral("CTRL+1")},
                 {kPortalStopId, QStringLiteral("一键停止"), QStringLiteral("CTRL+2")}});
}

void TGlobalHotkeys::Unregister_HotKeys() {
  FHotKeyPlay = 0;
  FHotKeyStop = 0;
  FX11.reset();
  if (FPortal) {
    // No word from the closed session may reach the log or the handlers any more.
    FPortal->disconnect(this);
    FPortal->Close();
    FPortal.reset();
  }
}

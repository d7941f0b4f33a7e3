#include "ui/PortalShortcuts.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <atomic>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The Response codes of a portal request.
constexpr uint kResponseSuccess = 0;
constexpr uint kResponseCancelled = 1;

// Tokens only have to differ between the requests of one bus connection; a program-wide counter
// with a random part keeps two objects on one connection, or a quick re-registration, apart.
std::atomic<unsigned> gTokenCounter{0};

const char* const kSessionResponseSlot = SLOT(OnSessionResponse(uint, QVariantMap));
const char* const kBindResponseSlot = SLOT(OnBindResponse(uint, QVariantMap));
const char* const kActivatedSlot = SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap));
const char* const kClosedSlot = SLOT(OnSessionClosed(QVariantMap));

QString reasonOf(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
      return QStringLiteral("桌面没有提供门户服务（xdg-desktop-portal）");
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
      return QStringLiteral("桌面门户不提供全局快捷键");
    case QDBusError::Disconnected:
      return QStringLiteral("与会话总线的连接已断开");
    default:
      return QStringLiteral("桌面门户出错：%1").arg(error.message().isEmpty() ? error.name() : error.message());
  }
}

QString refusalOf(uint response) {
  return response == kResponseCancelled ? QStringLiteral("用户拒绝了全局快捷键")
                                        : QStringLiteral("桌面门户未能建立全局快捷键（代码 %1）").arg(response);
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const TPortalShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TPortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

void RegisterPortalShortcutTypes() {
  qDBusRegisterMetaType<TPortalShortcutEntry>();
  qDBusRegisterMetaType<QList<TPortalShortcutEntry>>();
}

TPortalShortcuts::TPortalShortcuts(const QDBusConnection& bus, QObject* parent) : QObject(parent), FBus(bus) {
  RegisterPortalShortcutTypes();
}

TPortalShortcuts::~TPortalShortcuts() { Close(); }

QString TPortalShortcuts::NewToken() {
  return QStringLiteral("brondavox%1_%2")
      .arg(gTokenCounter.fetch_add(1) + 1)
      .arg(QRandomGenerator::global()->generate() & 0xffffffu);
}

// The portal puts its Request object at a path made of our unique bus name and the token; knowing
// it before the call lets us listen before the Response can come, which a quick desktop sends at once.
QString TPortalShortcuts::RequestPath(const QString& token) const {
  QString sender = FBus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool TPortalShortcuts::ListenForResponse(const QString& path, const char* slot) {
  StopListeningForResponse();
  if (!FBus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this, slot)) return false;
  FResponsePath = path;
  FResponseSlot = slot;
  return true;
}

void TPortalShortcuts::StopListeningForResponse() {
  if (FResponsePath.isEmpty()) return;
  FBus.disconnect(kPortalService, FResponsePath, kRequestInterface, QStringLiteral("Response"), this, FResponseSlot);
  FResponsePath.clear();
  FResponseSlot = nullptr;
}

// The call itself only says the request was taken; its answer is the Response signal. An error
// here (no portal, no such interface) ends everything; a handle other than the one we listen on
// comes from portals older than the token rule, and we move over to it.
void TPortalShortcuts::WatchRequestCall(QDBusPendingCallWatcher* watcher, TState step, const char* slot) {
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step, slot](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *finished;
    // The Response may already have moved us on, or Close ended everything.
    if (FState != step) return;
    if (reply.isError()) {
      Fail(reasonOf(reply.error()));
      return;
    }
    const QString handle = reply.value().path();
    if (handle != FResponsePath && !ListenForResponse(handle, slot)) {
      Fail(QStringLiteral("无法接收桌面门户的回复"));
    }
  });
}

void TPortalShortcuts::Bind(const QList<TShortcut>& shortcuts) {
  if (FState != TState::Idle) return;
  FShortcuts = shortcuts;
  if (!FBus.isConnected()) {
    Fail(QStringLiteral("没有会话总线"));
    return;
  }
  const QString requestToken = NewToken();
  const QString sessionToken = NewToken();
  FState = TState::CreatingSession;
  if (!ListenForResponse(RequestPath(requestToken), kSessionResponseSlot)) {
    Fail(QStringLiteral("无法接收桌面门户的回复"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface,
                                                     QStringLiteral("CreateSession"));
  call << QVariantMap{{QStringLiteral("handle_token"), requestToken},
                      {QStringLiteral("session_handle_token"), sessionToken}};
  WatchRequestCall(new QDBusPendingCallWatcher(FBus.asyncCall(call), this), TState::CreatingSession,
                   kSessionResponseSlot);
}

void TPortalShortcuts::OnSessionResponse(uint response, const QVariantMap& results) {
  if (FState != TState::CreatingSession) return;
  StopListeningForResponse();
  if (response != kResponseSuccess) {
    Fail(refusalOf(response));
    return;
  }
  // Written down as a string, though some desktops send an object path.
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  FSessionHandle = handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                                : handle.toString();
  if (FSessionHandle.isEmpty()) {
    Fail(QStringLiteral("桌面门户没有给出会话"));
    return;
  }
  FBus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this, kActivatedSlot);
  FBus.connect(kPortalService, FSessionHandle, kSessionInterface, QStringLiteral("Closed"), this, kClosedSlot);
  SendBind();
}

void TPortalShortcuts::SendBind() {
  const QString requestToken = NewToken();
  FState = TState::Binding;
  if (!ListenForResponse(RequestPath(requestToken), kBindResponseSlot)) {
    Fail(QStringLiteral("无法接收桌面门户的回复"));
    return;
  }
  QList<TPortalShortcutEntry> entries;
  for (const TShortcut& shortcut : FShortcuts) {
    entries.append({shortcut.id, QVariantMap{{QStringLiteral("description"), shortcut.description},
                                             {QStringLiteral("preferred_trigger"), shortcut.preferredTrigger}}});
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface,
                                                     QStringLiteral("BindShortcuts"));
  // No parent window: the desktop shows its question on its own.
  call << QVariant::fromValue(QDBusObjectPath(FSessionHandle)) << QVariant::fromValue(entries) << QString()
       << QVariantMap{{QStringLiteral("handle_token"), requestToken}};
  WatchRequestCall(new QDBusPendingCallWatcher(FBus.asyncCall(call), this), TState::Binding, kBindResponseSlot);
}

void TPortalShortcuts::OnBindResponse(uint response, const QVariantMap& results) {
  if (FState != TState::Binding) return;
  StopListeningForResponse();
  if (response != kResponseSuccess) {
    Fail(refusalOf(response));
    return;
  }
  QStringList requested;
  for (const TShortcut& shortcut : FShortcuts) requested.append(shortcut.id);
  QStringList bound;
  const QVariant list = results.value(QStringLiteral("shortcuts"));
  if (!list.isValid()) {
    // A desktop that does not list them said yes to the whole request.
    bound = requested;
  } else if (list.metaType() == QMetaType::fromType<QDBusArgument>() &&
             list.value<QDBusArgument>().currentSignature() == QLatin1String("a(sa{sv})")) {
    // Only what the desktop lists is bound: the user may have left a shortcut out.
    for (const TPortalShortcutEntry& entry : qdbus_cast<QList<TPortalShortcutEntry>>(list)) {
      if (requested.contains(entry.id) && !bound.contains(entry.id)) bound.append(entry.id);
    }
  } else if (list.metaType() == QMetaType::fromType<QList<TPortalShortcutEntry>>()) {
    for (const TPortalShortcutEntry& entry : list.value<QList<TPortalShortcutEntry>>()) {
      if (requested.contains(entry.id) && !bound.contains(entry.id)) bound.append(entry.id);
    }
  } else {
    Fail(QStringLiteral("桌面门户的回复无法识别"));
    return;
  }
  if (bound.isEmpty()) {
    Fail(QStringLiteral("桌面没有绑定任何快捷键"));
    return;
  }
  FState = TState::Bound;
  FBoundIds = bound;
  emit Bound(FBoundIds);
}

void TPortalShortcuts::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
  // Every session of every program on the desktop hears the signal; only ours counts.
  if (FState != TState::Bound || session.path() != FSessionHandle) return;
  for (const TShortcut& shortcut : FShortcuts) {
    if (shortcut.id == id) {
      // The user may have given it a key in the desktop's settings after the binding.
      if (!FBoundIds.contains(id)) FBoundIds.append(id);
      emit Activated(id);
      return;
    }
  }
}

void TPortalShortcuts::OnSessionClosed(const QVariantMap&) {
  if (FState != TState::Bound && FState != TState::Binding) return;
  // The desktop closed it: nothing left for us to close.
  ForgetSession(false);
  FState = TState::Failed;
  emit Unavailable(QStringLiteral("桌面结束了全局快捷键会话"));
}

void TPortalShortcuts::Fail(const QString& reason) {
  ForgetSession(true);
  FState = TState::Failed;
  emit Unavailable(reason);
}

void TPortalShortcuts::Close() {
  if (FState == TState::Closed) return;
  ForgetSession(true);
  FState = TState::Closed;
}

// Closes what is open on the desktop's side without waiting for an answer: a pending question to
// the user (the request), and the session with its bindings. A session still being created is
// unknown to us; the desktop ends it when we leave the bus.
void TPortalShortcuts::ForgetSession(bool closeOnDesktop) {
  if (closeOnDesktop && !FResponsePath.isEmpty() && FBus.isConnected()) {
    FBus.send(QDBusMessage::createMethodCall(kPortalService, FResponsePath, kRequestInterface, QStringLiteral("Close")));
  }
  StopListeningForResponse();
  if (!FSessionHandle.isEmpty()) {
    FBus.disconnect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this, kActivatedSlot);
    FBus.disconnect(kPortalService, FSessionHandle, kSessionInterface, QStringLiteral("Closed"), this, kClosedSlot);
    if (closeOnDesktop && FBus.isConnected()) {
      FBus.send(QDBusMessage::createMethodCall(kPortalService, FSessionHandle, kSessionInterface, QStringLiteral("Close")));
    }
    FSessionHandle.clear();
  }
  FBoundIds.clear();
}

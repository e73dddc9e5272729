#include "Platform/Base/Connection.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/OperationQueue.h"

#include <QCborMap>
#include <QCryptographicHash>
#include <QCborStreamReader>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tq {

namespace connection {

namespace {

constexpr int kLengthPrefixSize = 4;
constexpr int kMaximumNameLength = 100;
constexpr int kListenBacklog = 16;
// A peer that takes none of its reply for this long is dropped, so that a peer that stops
// reading holds no memory for good (the others are served meanwhile).
constexpr double kServerReplyWriteTimeout = 2.0;
// A peer with more than this many bytes of its replies unread (in its buffer or the socket's)
// does not keep up: its concurrent calls wait while those of peers that keep up are computed.
// None: a peer that reads has taken its earlier replies long before a thread frees for its
// next call, and a moment misjudged costs it no more than that one pick (it is asked anew).
constexpr qint64 kUnreadReplyAllowance = 0;
// Out of file descriptors (or kernel memory), accepting fails until something is closed: the
// server leaves the listener alone this long rather than asking again at once.
constexpr double kAcceptPauseSeconds = 0.25;
// A socket file nobody answers on is stale once it is older than this: a server that is just
// starting has bound its socket but may not listen yet.
constexpr int kStaleSocketAgeSeconds = 10;
const QString kConnectionsFolderName = QStringLiteral("org.scenira.connections");

// Keys of the CBOR map of a message.
const QString kKindKey = QStringLiteral("k");
const QString kSequenceKey = QStringLiteral("s");
const QString kMethodKey = QStringLiteral("m");
const QString kArgumentsKey = QStringLiteral("a");
const QString kResultKey = QStringLiteral("r");
const QString kNameKey = QStringLiteral("n");
const QString kReasonKey = QStringLiteral("w");

bool makePrivateFolder(const QString &path, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (reason)
            *reason = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 0777) != 0700) {
        if (reason)
            *reason = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return false;
    }
    return true;
}

// The credentials of the process at the other end of a Unix socket.
std::optional<ucred> peerCredentials(int socket)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials;
}

// The uid of the process at the other end of a Unix socket, or -1.
long peerUid(int socket)
{
    const auto credentials = peerCredentials(socket);
    return credentials ? long(credentials->uid) : -1;
}

bool isSameUser(int socket) { return peerUid(socket) == long(::geteuid()); }

// The process id at the other end of a Unix socket, or -1.
qint64 peerPid(int socket)
{
    const auto credentials = peerCredentials(socket);
    return credentials ? qint64(credentials->pid) : -1;
}

bool fillAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.size() >= int(sizeof address.sun_path))
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return true;
}

// Where a name is bound: a socket file, or an abstract name (no file; its length is part of it).
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    QString path;   // the socket file; empty for an abstract name
    bool isAbstract() const { return path.isEmpty(); }
    const sockaddr *raw() const { return reinterpret_cast<const sockaddr *>(&address); }
};

// The hex digits of the digest an abstract name carries: 128 bits, so that no two names of
// the user's meet by chance.
constexpr int kAbstractDigestLength = 32;

// The address of a name in the connections folder: its socket file when that path fits a
// socket address (107 bytes), else an abstract name made from the user and a digest of that
// path, so that a server and its clients agree on it however long the runtime folder and the
// host name in the connection's name are. An abstract name has no file mode to keep others
// out: the checks of the peer's user on both sides (SO_PEERCRED) do that, as for files.
SocketAddress addressOfName(const QString &folder, const QString &name)
{
    SocketAddress result;
    const QString path = folder + QLatin1Char('/') + name;
    if (fillAddress(path, result.address)) {
        result.path = path;
        result.length = socklen_t(sizeof result.address);
        return result;
    }
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex().left(kAbstractDigestLength);
    const QByteArray abstract = QByteArray(1, '\0') + QFile::encodeName(kConnectionsFolderName) + '.' + QByteArray::number(::geteuid()) + '.' + digest;
    std::memset(&result.address, 0, sizeof result.address);
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, abstract.constData(), size_t(abstract.size()));
    result.length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(abstract.size()));
    return result;
}

int connectTo(const SocketAddress &address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, address.raw(), address.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray framed(const QByteArray &payload)
{
    QByteArray bytes(kLengthPrefixSize, Qt::Uninitialized);
    const quint32 size = quint32(payload.size());
    bytes[0] = char(size >> 24);
    bytes[1] = char(size >> 16);
    bytes[2] = char(size >> 8);
    bytes[3] = char(size);
    return bytes + payload;
}

quint32 lengthOf(const char *prefix)
{
    const auto *p = reinterpret_cast<const unsigned char *>(prefix);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

int remainingMilliseconds(const QElapsedTimer &clock, double limitSeconds)
{
    if (limitSeconds <= 0)
        return -1;
    const double left = limitSeconds * 1000.0 - double(clock.elapsed());
    return left <= 0 ? 0 : int(std::min(left, double(INT_MAX)));
}

enum class IoResult { Done, TimedOut, PeerGone };

// Writes all of bytes within the time limit (0: none).
IoResult writeAll(int fd, const QByteArray &bytes, double limitSeconds)
{
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    while (written < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remainingMilliseconds(clock, limitSeconds));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return IoResult::TimedOut;
        if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return IoResult::PeerGone;
        const ssize_t n = ::send(fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return IoResult::PeerGone;
        written += n;
    }
    return IoResult::Done;
}

} // namespace

QByteArray encodeMessage(const Message &message)
{
    QCborMap map;
    map.insert(kKindKey, int(message.kind));
    switch (message.kind) {
    case MessageKind::Request:
    case MessageKind::OneWay:
        if (message.kind == MessageKind::Request)
            map.insert(kSequenceKey, message.sequence);
        map.insert(kMethodKey, message.method);
        map.insert(kArgumentsKey, message.arguments);
        break;
    case MessageKind::Reply:
        map.insert(kSequenceKey, message.sequence);
        map.insert(kResultKey, message.result);
        break;
    case MessageKind::Exception:
        map.insert(kSequenceKey, message.sequence);
        map.insert(kNameKey, message.exceptionName);
        map.insert(kReasonKey, message.exceptionReason);
        break;
    }
    return map.toCborValue().toCbor();
}

std::optional<Message> decodeMessage(const QByteArray &payload, QString *reason)
{
    const auto fail = [&](const QString &why) -> std::optional<Message> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(payload, &parseError);
    if (parseError.error != QCborError::NoError)
        return fail(QStringLiteral("not CBOR: %1").arg(parseError.errorString()));
    if (parseError.offset != payload.size())
        return fail(QStringLiteral("bytes after the message"));
    if (!value.isMap())
        return fail(QStringLiteral("not a map"));
    const QCborMap map = value.toMap();
    const QCborValue kind = map.value(kKindKey);
    if (!kind.isInteger() || kind.toInteger() < int(MessageKind::Request) || kind.toInteger() > int(MessageKind::Exception))
        return fail(QStringLiteral("no known kind"));
    Message message;
    message.kind = MessageKind(kind.toInteger());
    if (message.kind != MessageKind::OneWay) {
        const QCborValue sequence = map.value(kSequenceKey);
        if (!sequence.isInteger())
            return fail(QStringLiteral("no call number"));
        message.sequence = sequence.toInteger();
    }
    switch (message.kind) {
    case MessageKind::Request:
    case MessageKind::OneWay: {
        const QCborValue method = map.value(kMethodKey);
        const QCborValue arguments = map.value(kArgumentsKey);
        if (!method.isString() || method.toString().isEmpty())
            return fail(QStringLiteral("no method"));
        if (!arguments.isArray())
            return fail(QStringLiteral("no argument list"));
        message.method = method.toString();
        message.arguments = arguments.toArray();
        break;
    }
    case MessageKind::Reply:
        if (!map.contains(kResultKey))
            return fail(QStringLiteral("no result"));
        message.result = map.value(kResultKey);
        break;
    case MessageKind::Exception: {
        const QCborValue name = map.value(kNameKey);
        const QCborValue why = map.value(kReasonKey);
        if (!name.isString() || name.toString().isEmpty() || !why.isString())
            return fail(QStringLiteral("no exception name and reason"));
        message.exceptionName = name.toString();
        message.exceptionReason = why.toString();
        break;
    }
    }
    return message;
}

bool isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaximumNameLength || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
        if (!plain)
            return false;
    }
    return true;
}

namespace {

// Where the connections go without a session runtime folder: the user's named folder in the
// temporary folder, or, when someone else holds that name, a private folder made with mkdtemp.
// The choice is handed to the tasks this process launches through kFallbackRuntimeVariable,
// so that a tool registers its name where its client looks.
const char kFallbackRuntimeVariable[] = "SCENIRA_RUNTIME_DIR";

// Every process that uses a private folder made in place of the named one holds a shared lock
// on a file in it for its life, so that a later start can tell a folder nobody uses any more.
const QString kInUseFileName = QStringLiteral(".in-use");

void holdPrivateFolder(const QString &folder)
{
    static QStringList held;
    if (held.contains(folder))
        return;
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + kInUseFileName).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) {
        logWarning(QStringLiteral("cannot mark %1 as in use: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    held << folder;   // the descriptor stays open, and the lock held, until the process ends
}

QString fallbackRuntimeFolder(QString *reason)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QString inherited = qEnvironmentVariable(kFallbackRuntimeVariable);
    if (!inherited.isEmpty() && QDir::isAbsolutePath(inherited) && makePrivateFolder(inherited, nullptr)) {
        holdPrivateFolder(inherited);
        return inherited;
    }
    const QString named = QDir::tempPath() + QStringLiteral("/scenira-%1").arg(::geteuid());
    QString problem;
    if (makePrivateFolder(named, &problem))
        return named;
    QByteArray pattern = QFile::encodeName(named + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        if (reason)
            *reason = QStringLiteral("%1, and no private folder can be made instead: %2").arg(problem, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    const QString made = QFile::decodeName(pattern);
    holdPrivateFolder(made);
    logWarning(QStringLiteral("%1 (someone else may have made it): connections use the private folder %2 instead").arg(problem, made));
    qputenv(kFallbackRuntimeVariable, pattern);
    return made;
}

// Whether the socket file's name says who made it (a name of globallyUniqueString's form:
// host, process id, UUID) and that process, of this host, is gone.
bool isNameOfDeadProcess(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^(.+)-([0-9]+)-[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$"));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return false;
    QString host = QSysInfo::machineHostName();
    host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]")), QStringLiteral("-"));
    bool ok = false;
    const qint64 pid = match.captured(2).toLongLong(&ok);
    return ok && pid > 0 && pid <= INT_MAX && match.captured(1) == host.left(32) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Whether a socket file is left by a server that is gone: nobody listens on it (only a refused
// connection proves that), and it is older than a starting server's, or its maker is dead.
enum class SocketState { Live, Stale, Young };
SocketState socketState(const QString &path, const struct stat &st)
{
    sockaddr_un address;
    if (!fillAddress(path, address))
        return SocketState::Live;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketState::Live;
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    if (!refused)
        return SocketState::Live;
    return st.st_mtime <= ::time(nullptr) - kStaleSocketAgeSeconds || isNameOfDeadProcess(QFileInfo(path).fileName()) ? SocketState::Stale
                                                                                                                   : SocketState::Young;
}

// Removes the stale sockets of a connections folder; false when one of them is live.
int removeStaleSockets(const QString &folder, bool *live = nullptr)
{
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const SocketState state = socketState(path, st);
        if (state == SocketState::Stale && ::unlink(native.constData()) == 0)
            ++removed;
        else if (state != SocketState::Stale && live)
            *live = true;
    }
    return removed;
}

} // namespace

QString connectionsDirectory(QString *reason)
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) {
        runtime = fallbackRuntimeFolder(reason);
        if (runtime.isEmpty())
            return {};
    }
    const QString folder = QDir::cleanPath(runtime) + QLatin1Char('/') + kConnectionsFolderName;
    if (!makePrivateFolder(folder, reason))
        return {};
    return folder;
}

// Reads one framed message within the time limit: Done with the payload, TimedOut, or PeerGone
// (end of stream, an error, or a length over the limit, which sets `oversized`). The limit is
// asked for once the length is known.
static IoResult readMessage(int fd, const std::function<qint64()> &maximumSize, double limitSeconds, QByteArray &payload,
                            bool &oversized)
{
    QElapsedTimer clock;
    clock.start();
    oversized = false;
    QByteArray prefix;
    qint64 wanted = kLengthPrefixSize;
    QByteArray *target = &prefix;
    payload.clear();
    for (;;) {
        if (target->size() == wanted) {
            if (target == &payload)
                return IoResult::Done;
            const quint32 size = lengthOf(prefix.constData());
            if (qint64(size) > maximumSize()) {
                oversized = true;
                return IoResult::PeerGone;
            }
            target = &payload;
            wanted = size;
            if (wanted == 0)
                return IoResult::Done;
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMilliseconds(clock, limitSeconds));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return IoResult::TimedOut;
        if (ready < 0)
            return IoResult::PeerGone;
        // Grow only with the bytes that arrive, so a false length costs no memory.
        char chunk[65536];
        const qint64 want = std::min<qint64>(qint64(sizeof chunk), wanted - target->size());
        const ssize_t n = ::recv(fd, chunk, size_t(want), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return IoResult::PeerGone;
        target->append(chunk, qsizetype(n));
    }
}

QByteArray socketAddressOfName(const QString &name, QString *reason)
{
    const QString folder = connectionsDirectory(reason);
    if (folder.isEmpty())
        return {};
    const SocketAddress address = addressOfName(folder, name);
    if (!address.isAbstract())
        return QFile::encodeName(address.path);
    return QByteArray(address.address.sun_path, qsizetype(address.length - offsetof(sockaddr_un, sun_path)));
}

int removeStaleNames()
{
    const QString folder = connectionsDirectory();
    return folder.isEmpty() ? 0 : removeStaleSockets(folder);
}

int removeAbandonedRuntimeFolders()
{
    const QString prefix = QStringLiteral("scenira-%1-").arg(::geteuid());
    constexpr int kMkdtempSuffixLength = 6;
    const QString current = qEnvironmentVariable(kFallbackRuntimeVariable);
    const QString temporary = QDir::tempPath();
    int removed = 0;
    for (const QString &name : QDir(temporary).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!name.startsWith(prefix) || name.size() != prefix.size() + kMkdtempSuffixLength)
            continue;
        const QString path = temporary + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (path == current || ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & 0777) != 0700 || st.st_mtime > ::time(nullptr) - kStaleSocketAgeSeconds)
            continue;
        // In use while a process holds its mark, or (made before the mark) while a socket in it answers.
        const QByteArray mark = QFile::encodeName(path + QLatin1Char('/') + kInUseFileName);
        const int fd = ::open(mark.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        bool live = false;
        const QString connections = path + QLatin1Char('/') + kConnectionsFolderName;
        removeStaleSockets(connections, &live);
        if (!live) {
            // Only what this program puts there goes; a folder that holds anything else stays.
            ::rmdir(QFile::encodeName(connections).constData());
            ::unlink(mark.constData());
            if (::rmdir(native.constData()) == 0)
                ++removed;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return removed;
}

} // namespace connection

using namespace connection;

// ----- server -----

struct ConnectionServer::Peer {
    quint64 id = 0;
    int socket = -1;
    qint64 pid = -1;
    QByteArray buffer;
    // A reply the socket has not taken whole yet, and those finished after it; the peer's next
    // calls wait while they and its calls in work reach the limit.
    QByteArray outgoing;
    qint64 sent = 0;
    std::deque<QByteArray> waitingReplies;
    int callsInWork = 0;   // concurrent calls waiting for a thread or in work
    int callsRunning = 0;  // of those, the ones handed to a thread
    qint64 repliesQueued = 0;   // replies handed to the peer's socket or waiting for it
    QElapsedTimer lastProgress;   // since the reply last moved, or the peer last read
    int socketUnread = 0;  // bytes of its replies in the socket when last looked at
    bool isWriting() const { return sent < outgoing.size(); }
    int load() const { return callsInWork + int(waitingReplies.size()) + (isWriting() ? 1 : 0); }
    ~Peer()
    {
        if (socket >= 0)
            ::close(socket);
    }
};

// A concurrent call read from its peer, until a thread is free for it.
struct ConnectionServer::WaitingCall {
    quint64 peer = 0;
    Message request;
};

// A concurrent call's reply, for the serving thread to write.
struct ConnectionServer::FinishedCall {
    quint64 peer = 0;
    bool oneWay = false;
    QByteArray reply;
};

namespace {
// The caller of the call being answered on this thread.
thread_local qint64 tCallerPid = -1;
} // namespace

ConnectionServer::ConnectionServer() = default;

ConnectionServer::~ConnectionServer()
{
    // Calls in work finish first (those not begun are dropped): they hand their replies to us.
    myCallQueue.reset();
    if (myWakeFd >= 0)
        ::close(myWakeFd);
    unregisterName();
}

void ConnectionServer::setConcurrentCalls(int threads, std::function<bool(const QString &method)> concurrent)
{
    if (threads < 1 || !concurrent || myConcurrentThreads > 0)
        return;
    myWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (myWakeFd < 0) {
        logWarning(QStringLiteral("calls are answered one at a time: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    myConcurrentThreads = threads;
    myConcurrentMethods = std::move(concurrent);
    myCallQueue = std::make_unique<OperationQueue>(threads);
}

qint64 ConnectionServer::callerProcessIdentifier() const { return tCallerPid; }

bool ConnectionServer::registerName(const QString &name, QString *reason)
{
    const auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (myListener >= 0)
        return fail(QStringLiteral("a name is registered already"));
    if (!isValidName(name))
        return fail(QStringLiteral("'%1' is not a plain name").arg(name));
    const QString folder = connectionsDirectory(reason);
    if (folder.isEmpty())
        return false;
    const SocketAddress address = addressOfName(folder, name);
    // A socket nobody answers on is left over from a server that died: take its place.
    if (const int live = connectTo(address); live >= 0) {
        ::close(live);
        return fail(QStringLiteral("'%1' is registered by another server").arg(name));
    }
    const QByteArray native = QFile::encodeName(address.path);
    struct stat st {};
    if (!address.isAbstract() && ::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("%1 is not a socket").arg(address.path));
        ::unlink(native.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::bind(fd, address.raw(), address.length) != 0 || ::listen(fd, kListenBacklog) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return fail(QStringLiteral("cannot register '%1': %2").arg(name, why));
    }
    myListener = fd;
    mySocketPath = address.path;
    return true;
}

void ConnectionServer::unregisterName()
{
    if (myListener < 0)
        return;
    if (!mySocketPath.isEmpty())
        ::unlink(QFile::encodeName(mySocketPath).constData());
    ::close(myListener);
    myListener = -1;
    mySocketPath.clear();
}

void ConnectionServer::acceptPeers()
{
    for (;;) {
        const int fd = ::accept4(myListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued and is taken once descriptors are free again.
                ++myFailedAccepts;
                myAcceptPause.start();
            }
            return;
        }
        if (!isSameUser(fd)) {
            logWarning(QStringLiteral("refused a connection from uid %1").arg(peerUid(fd)));
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->id = myNextPeerId++;
        peer->socket = fd;
        peer->pid = peerPid(fd);
        myPeers.push_back(std::move(peer));
    }
}

bool ConnectionServer::takesCalls(const Peer &peer) const { return peer.load() < std::max(1, myConcurrentThreads); }

bool ConnectionServer::readFromPeer(Peer &peer)
{
    // One chunk at a time, answering what is complete before reading on, so that a peer that
    // sends faster than it is answered never makes the buffer grow past one message.
    char chunk[65536];
    while (takesCalls(peer)) {
        const ssize_t n = ::recv(peer.socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false;
        peer.buffer.append(chunk, qsizetype(n));
        if (!answerBuffered(peer))
            return false;
    }
    return true;
}

bool ConnectionServer::answerBuffered(Peer &peer)
{
    while (takesCalls(peer) && peer.buffer.size() >= kLengthPrefixSize) {
        const qint64 size = lengthOf(peer.buffer.constData());
        if (size > myMaximumMessageSize) {
            logWarning(QStringLiteral("dropped a connection that sent a message of %1 bytes").arg(size));
            return false;
        }
        if (peer.buffer.size() < kLengthPrefixSize + size)
            break;
        const QByteArray payload = peer.buffer.mid(kLengthPrefixSize, size);
        peer.buffer.remove(0, kLengthPrefixSize + size);
        QString why;
        const auto message = decodeMessage(payload, &why);
        if (!message || (message->kind != MessageKind::Request && message->kind != MessageKind::OneWay)) {
            logWarning(QStringLiteral("dropped a connection that sent no valid call (%1)").arg(message ? QStringLiteral("a reply") : why));
            return false;
        }
        if (!answer(peer, *message))
            return false;
    }
    return true;
}

bool ConnectionServer::writeToPeer(Peer &peer)
{
    for (;;) {
        while (peer.isWriting()) {
            const ssize_t n = ::send(peer.socket, peer.outgoing.constData() + peer.sent, size_t(peer.outgoing.size() - peer.sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;   // the rest when the socket takes more
            if (n <= 0)
                return false;
            peer.sent += n;
            peer.lastProgress.start();
            noteUnreadInSocket(peer);
        }
        peer.outgoing.clear();
        peer.sent = 0;
        if (peer.waitingReplies.empty())
            return true;
        peer.outgoing = std::move(peer.waitingReplies.front());
        peer.waitingReplies.pop_front();
        peer.lastProgress.start();
    }
}

QByteArray ConnectionServer::reply(qint64 callerPid, const Message &request)
{
    Message reply;
    reply.sequence = request.sequence;
    tCallerPid = callerPid;
    try {
        if (!myHandler)
            throw Exception(kInvalidArgumentException, QStringLiteral("no root object is vended"));
        reply.result = myHandler(request.method, request.arguments);
        reply.kind = MessageKind::Reply;
    } catch (const Exception &exception) {
        reply.kind = MessageKind::Exception;
        reply.exceptionName = exception.name();
        reply.exceptionReason = exception.reason();
    }
    tCallerPid = -1;
    return framed(encodeMessage(reply));
}

bool ConnectionServer::queueReply(Peer &peer, QByteArray framedReply)
{
    ++peer.repliesQueued;
    if (peer.isWriting()) {
        peer.waitingReplies.push_back(std::move(framedReply));
        return true;
    }
    // Written as far as the socket takes it now; the loop writes the rest while it serves the
    // other peers.
    peer.outgoing = std::move(framedReply);
    peer.sent = 0;
    peer.lastProgress.start();
    return writeToPeer(peer);
}

bool ConnectionServer::answer(Peer &peer, const Message &request)
{
    if (myCallQueue && myConcurrentMethods(request.method)) {
        ++peer.callsInWork;
        ++myCallsInWork;
        myWaitingCalls.push_back({peer.id, request});
        return true;
    }
    QByteArray framedReply = reply(peer.pid, request);
    if (request.kind == MessageKind::OneWay)
        return true;
    return queueReply(peer, std::move(framedReply));
}

void ConnectionServer::noteUnreadInSocket(Peer &peer)
{
    int queued = 0;
    if (::ioctl(peer.socket, SIOCOUTQ, &queued) != 0)
        return;
    if (queued < peer.socketUnread)
        peer.lastProgress.start();   // it read some since
    peer.socketUnread = queued;
}

qint64 ConnectionServer::unreadReplyBytes(const Peer &peer) const
{
    qint64 bytes = peer.outgoing.size() - peer.sent;
    for (const QByteArray &waiting : peer.waitingReplies)
        bytes += waiting.size();
    // What the socket took and the peer has not read yet (Linux counts a Unix socket's bytes
    // to their writer until they are read). Without it, only the bytes still here count.
    int queued = 0;
    if (::ioctl(peer.socket, SIOCOUTQ, &queued) == 0)
        bytes += queued;
    return bytes;
}

void ConnectionServer::startWaitingCalls()
{
    if (myWaitingCalls.empty() || myCallsRunning >= myConcurrentThreads)
        return;
    // Whether each peer with calls waiting keeps up, asked once for this round.
    std::map<quint64, Peer *> peers;
    for (const auto &peer : myPeers)
        peers.emplace(peer->id, peer.get());
    std::map<quint64, bool> keepsUp;
    std::erase_if(myWaitingCalls, [&](const WaitingCall &call) {
        if (peers.count(call.peer))
            return false;
        --myCallsInWork;   // its peer was dropped meanwhile
        return true;
    });
    const auto keepingUp = [&](quint64 id) {
        const auto [it, asked] = keepsUp.try_emplace(id, false);
        if (asked)
            it->second = unreadReplyBytes(*peers.at(id)) <= kUnreadReplyAllowance;
        return it->second;
    };
    // Who goes first: a peer that has read the replies it was sent; then the first call of a
    // new peer, which has shown nothing yet; then a further call of a peer whose call is in work
    // (so that one peer's calls sent together do not take every thread from the others); last a
    // peer that leaves replies unread.
    enum Rank { Reader, Newcomer, Again, Laggard };
    const auto rankOf = [&](const WaitingCall &call) {
        const Peer &peer = *peers.at(call.peer);
        if (!keepingUp(call.peer))
            return Laggard;
        if (peer.callsRunning > 0)
            return Again;
        return peer.repliesQueued > 0 ? Reader : Newcomer;
    };
    while (myCallsRunning < myConcurrentThreads && !myWaitingCalls.empty()) {
        // The oldest call of the best rank.
        auto next = myWaitingCalls.begin();
        Rank best = rankOf(*next);
        for (auto it = std::next(next); it != myWaitingCalls.end() && best != Reader; ++it)
            if (const Rank rank = rankOf(*it); rank < best) {
                best = rank;
                next = it;
            }
        Peer &peer = *peers.at(next->peer);
        ++peer.callsRunning;
        ++myCallsRunning;
        myCallQueue->addOperation([this, id = peer.id, pid = peer.pid, request = std::move(next->request)](Operation &) {
            FinishedCall finished{id, request.kind == MessageKind::OneWay, reply(pid, request)};
            {
                std::lock_guard lock(myFinishedMutex);
                myFinished.push_back(std::move(finished));
            }
            const uint64_t one = 1;
            while (::write(myWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        });
        myWaitingCalls.erase(next);
    }
}

void ConnectionServer::takeFinishedCalls()
{
    if (myWakeFd < 0)
        return;
    uint64_t count = 0;
    while (::read(myWakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<FinishedCall> finished;
    {
        std::lock_guard lock(myFinishedMutex);
        finished.swap(myFinished);
    }
    for (FinishedCall &call : finished) {
        --myCallsInWork;
        --myCallsRunning;
        const auto it = std::find_if(myPeers.begin(), myPeers.end(), [&](const auto &peer) { return peer->id == call.peer; });
        if (it == myPeers.end())
            continue;   // dropped meanwhile
        Peer &peer = **it;
        --peer.callsInWork;
        --peer.callsRunning;
        // The peer's calls that waited for room are answered now.
        const bool ok = (call.oneWay || queueReply(peer, std::move(call.reply))) && answerBuffered(peer);
        if (!ok)
            myPeers.erase(it);
    }
}

bool ConnectionServer::acceptPaused(int &pollWait) const
{
    if (!myAcceptPause.isValid())
        return false;
    const qint64 left = qint64(kAcceptPauseSeconds * 1000) - myAcceptPause.elapsed();
    if (left <= 0)
        return false;
    pollWait = pollWait < 0 ? int(left) : std::min(pollWait, int(left));
    return true;
}

void ConnectionServer::runFor(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        takeFinishedCalls();
        startWaitingCalls();
        const int wait = remainingMilliseconds(clock, seconds);
        // Once the time is up, serving goes on until no concurrent call is in work.
        const bool timeUp = wait == 0;
        if (timeUp && myCallsInWork == 0)
            return;
        // A peer that has not taken any of its reply for this long is dropped. What it takes
        // counts as it reads, not only as the socket takes more: the socket asks for more only
        // once most of what it holds is read, which a slow reader may take longer for.
        const qint64 stallLimit = qint64(kServerReplyWriteTimeout * 1000);
        std::erase_if(myPeers, [&](const auto &peer) {
            if (peer->isWriting() && peer->lastProgress.elapsed() >= stallLimit)
                noteUnreadInSocket(*peer);
            const bool stalled = peer->isWriting() && peer->lastProgress.elapsed() >= stallLimit;
            if (stalled)
                logWarning(QStringLiteral("dropped a connection that did not take its reply"));
            return stalled;
        });
        std::vector<pollfd> fds;
        std::vector<Peer *> polled;
        int pollWait = timeUp ? -1 : wait;
        const bool accepting = myListener >= 0 && !acceptPaused(pollWait);
        if (accepting)
            fds.push_back({myListener, POLLIN, 0});
        if (myWakeFd >= 0)
            fds.push_back({myWakeFd, POLLIN, 0});
        const std::size_t first = fds.size();
        for (const auto &peer : myPeers) {
            // A peer whose calls are all in work is looked at again when one of them ends.
            const short events = short((peer->isWriting() ? POLLOUT : 0) | (takesCalls(*peer) ? POLLIN : 0));
            if (events == 0)
                continue;
            fds.push_back({peer->socket, events, 0});
            polled.push_back(peer.get());
            if (peer->isWriting()) {
                const int left = int(std::max<qint64>(0, stallLimit - peer->lastProgress.elapsed()));
                pollWait = pollWait < 0 ? left : std::min(pollWait, left);
            }
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), pollWait);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        // Peers first: a call may unregister the name, which closes the listener.
        std::vector<Peer *> gone;
        for (std::size_t i = first; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Peer *peer = polled[i - first];
            // A written reply lets the peer's waiting calls be answered, then read on.
            bool ok = true;
            if (peer->isWriting())
                ok = writeToPeer(*peer) && answerBuffered(*peer);
            if (ok)
                ok = readFromPeer(*peer);
            if (!ok)
                gone.push_back(peer);
        }
        std::erase_if(myPeers, [&](const auto &p) { return std::find(gone.begin(), gone.end(), p.get()) != gone.end(); });
        if (accepting && myListener >= 0 && (fds[0].revents & POLLIN))
            acceptPeers();
    }
}

// ----- proxy -----

std::shared_ptr<ConnectionProxy> ConnectionProxy::connectToName(const QString &name, QString *reason)
{
    const auto fail = [&](const QString &why) -> std::shared_ptr<ConnectionProxy> {
        if (reason)
            *reason = why;
        return nullptr;
    };
    if (!isValidName(name))
        return fail(QStringLiteral("'%1' is not a plain name").arg(name));
    const QString folder = connectionsDirectory(reason);
    if (folder.isEmpty())
        return nullptr;
    const int fd = connectTo(addressOfName(folder, name));
    if (fd < 0)
        return fail(QStringLiteral("no server is registered as '%1'").arg(name));
    if (!isSameUser(fd)) {
        ::close(fd);
        return fail(QStringLiteral("the server of '%1' belongs to another user").arg(name));
    }
    return std::shared_ptr<ConnectionProxy>(new ConnectionProxy(fd));
}

// A call waiting for its reply. The reader of the moment hands it its reply, or the
// connection's end its failure.
struct ConnectionProxy::PendingCall {
    qint64 sequence = 0;
    qint64 limit = 0;   // the largest reply it takes
    std::optional<Message> reply;
    bool failed = false;
    QString failureName;
    QString failureReason;
};

ConnectionProxy::ConnectionProxy(int socket) : mySocket(socket) {}

ConnectionProxy::~ConnectionProxy()
{
    if (mySocket >= 0)
        ::close(mySocket);
}

void ConnectionProxy::setDeathHandler(std::function<void()> handler)
{
    std::lock_guard lock(myMutex);
    myDeathHandler = std::move(handler);
}

void ConnectionProxy::endLocked(PendingCall *call, const QString &name, const QString &reason)
{
    if (call) {
        call->failed = true;
        call->failureName = name;
        call->failureReason = reason;
    }
    if (myEnded)
        return;
    myEnded = true;
    for (auto &[sequence, pending] : myPending)
        if (!pending->failed && !pending->reply) {
            pending->failed = true;
            pending->failureName = kInvalidReceivePortException;
            pending->failureReason = QStringLiteral("connection went invalid while waiting for a reply");
        }
    // A socket another thread waits on is shut down, which wakes it, and closed when it leaves.
    if (mySocket >= 0) {
        if (mySocketUsers == 0) {
            ::close(mySocket);
            mySocket = -1;
        } else {
            ::shutdown(mySocket, SHUT_RDWR);
        }
    }
    myChanged.notify_all();
}

void ConnectionProxy::leaveSocketLocked()
{
    if (--mySocketUsers == 0 && myEnded && mySocket >= 0) {
        ::close(mySocket);
        mySocket = -1;
    }
}

std::function<void()> ConnectionProxy::deathHandlerToRunLocked()
{
    if (!myEnded || myDeathNoticed)
        return {};
    myDeathNoticed = true;
    return myDeathHandler;
}

void ConnectionProxy::deliverReply(PendingCall &reader, int status, const QByteArray &payload, bool oversized, qint64 limit)
{
    if (myEnded)
        return;   // another call ended it meanwhile (which woke this read)
    switch (IoResult(status)) {
    case IoResult::Done:
        break;
    case IoResult::TimedOut:
        endLocked(&reader, kPortTimeoutException, QStringLiteral("[NSPortCoder sendBeforeTime:] timed out"));
        return;
    case IoResult::PeerGone:
        if (oversized)
            endLocked(&reader, kPortReceiveException, QStringLiteral("the reply is larger than %1 bytes").arg(limit));
        else
            endLocked(&reader, kInvalidReceivePortException, QStringLiteral("connection went invalid while waiting for a reply"));
        return;
    }
    QString why;
    auto reply = decodeMessage(payload, &why);
    if (!reply) {
        endLocked(&reader, kPortReceiveException, QStringLiteral("the reply is no valid message: %1").arg(why));
        return;
    }
    const bool answers = reply->kind == MessageKind::Reply || reply->kind == MessageKind::Exception;
    const auto it = answers ? myPending.find(reply->sequence) : myPending.end();
    if (it == myPending.end() || it->second->reply || it->second->failed) {
        endLocked(&reader, kPortReceiveException, QStringLiteral("the reply does not answer the call"));
        return;
    }
    PendingCall &call = *it->second;
    if (qint64(payload.size()) > call.limit) {
        endLocked(&call, kPortReceiveException, QStringLiteral("the reply is larger than %1 bytes").arg(call.limit));
        return;
    }
    call.reply = std::move(*reply);
}

void ConnectionProxy::awaitReply(std::unique_lock<std::mutex> &lock, PendingCall &call)
{
    using Clock = std::chrono::steady_clock;
    const double timeout = myReplyTimeout;
    const bool limited = timeout > 0;
    const Clock::time_point deadline = limited ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout))
                                               : Clock::time_point::max();
    for (;;) {
        if (call.reply || call.failed)
            return;
        if (myEnded) {
            endLocked(&call, kInvalidReceivePortException, QStringLiteral("connection went invalid while waiting for a reply"));
            return;
        }
        const Clock::time_point now = Clock::now();
        if (limited && now >= deadline) {
            endLocked(&call, kPortTimeoutException, QStringLiteral("[NSPortCoder sendBeforeTime:] timed out"));
            return;
        }
        if (myReading) {
            if (limited)
                myChanged.wait_until(lock, deadline);
            else
                myChanged.wait(lock);
            continue;
        }
        // No one reads: this call reads, for every call, until its own reply is in. A reply is
        // read under the largest limit of the calls waiting when its length arrives (the call it
        // answers among them); each call then takes no more than its own.
        myReading = true;
        const double left = limited ? std::max(0.001, std::chrono::duration<double>(deadline - now).count()) : 0;
        const int fd = mySocket;
        lock.unlock();
        qint64 limit = 0;
        const auto largestLimit = [&] {
            std::lock_guard pendingLock(myMutex);
            for (const auto &[sequence, pending] : myPending)
                limit = std::max(limit, pending->limit);
            return limit;
        };
        QByteArray payload;
        bool oversized = false;
        const IoResult status = readMessage(fd, largestLimit, left, payload, oversized);
        lock.lock();
        myReading = false;
        deliverReply(call, int(status), payload, oversized, limit);
        myChanged.notify_all();
    }
}

QCborValue ConnectionProxy::exchange(Message message, qint64 maximumReplySize)
{
    const bool oneWay = message.kind == MessageKind::OneWay;
    PendingCall call;
    call.limit = maximumReplySize > 0 ? maximumReplySize : myMaximumMessageSize.load();
    std::unique_lock lock(myMutex);
    // The death handler runs outside the lock: it may take locks of its own callers.
    const auto raise = [&](const QString &name, const QString &reason) {
        const std::function<void()> deathHandler = deathHandlerToRunLocked();
        lock.unlock();
        if (deathHandler)
            deathHandler();
        throw Exception(name, reason);
    };
    if (myEnded)
        raise(kInvalidSendPortException, QStringLiteral("the connection is invalid"));
    if (!oneWay)
        message.sequence = myNextSequence++;
    const QByteArray bytes = framed(encodeMessage(message));
    if (qint64(bytes.size()) - kLengthPrefixSize > myMaximumMessageSize)
        throw Exception(kInvalidArgumentException, QStringLiteral("the message is too large to send"));
    call.sequence = message.sequence;
    if (!oneWay)
        myPending[call.sequence] = &call;
    ++mySocketUsers;
    const int fd = mySocket;
    lock.unlock();
    IoResult sent;
    {
        std::lock_guard sending(mySendMutex);
        sent = writeAll(fd, bytes, myRequestTimeout);
    }
    lock.lock();
    if (sent == IoResult::TimedOut)
        endLocked(&call, kPortTimeoutException, QStringLiteral("[NSPortCoder sendBeforeTime:] timed out"));
    else if (sent == IoResult::PeerGone && !call.failed)
        endLocked(&call, kInvalidSendPortException, QStringLiteral("[NSPort sendBeforeDate:] destination port invalid"));
    if (!oneWay && !call.failed)
        awaitReply(lock, call);
    if (!oneWay)
        myPending.erase(call.sequence);
    leaveSocketLocked();
    if (call.failed)
        raise(call.failureName, call.failureReason);
    if (oneWay)
        return {};
    lock.unlock();
    if (call.reply->kind == MessageKind::Exception)
        throw Exception(call.reply->exceptionName, call.reply->exceptionReason);
    return call.reply->result;
}

QCborValue ConnectionProxy::call(const QString &method, const QCborArray &arguments)
{
    return call(method, arguments, 0);
}

QCborValue ConnectionProxy::call(const QString &method, const QCborArray &arguments, qint64 maximumReplySize)
{
    Message request;
    request.kind = MessageKind::Request;
    request.method = method;
    request.arguments = arguments;
    return exchange(request, maximumReplySize);
}

void ConnectionProxy::sendOneWay(const QString &method, const QCborArray &arguments)
{
    Message message;
    message.kind = MessageKind::OneWay;
    message.method = method;
    message.arguments = arguments;
    exchange(message, 0);
}

bool ConnectionProxy::isValid()
{
    std::function<void()> deathHandler;
    {
        std::lock_guard lock(myMutex);
        // Between calls nothing arrives but the end of the stream when the peer has gone; while
        // calls are in flight they notice it.
        if (!myEnded && mySocketUsers == 0) {
            pollfd p{mySocket, POLLIN, 0};
            char byte;
            if (::poll(&p, 1, 0) > 0
                && ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) || ::recv(mySocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0))
                endLocked();
        }
        if (!myEnded)
            return true;
        deathHandler = deathHandlerToRunLocked();
    }
    if (deathHandler)
        deathHandler();
    return false;
}

void ConnectionProxy::invalidate()
{
    std::function<void()> deathHandler;
    {
        std::lock_guard lock(myMutex);
        endLocked();
        deathHandler = deathHandlerToRunLocked();
    }
    if (deathHandler)
        deathHandler();
}

} // namespace tq

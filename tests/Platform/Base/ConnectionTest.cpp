#include "Platform/Base/Connection.h"
#include "Platform/Base/ProcessInfo.h"
#include "support/StaleSocket.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <future>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tq;
using connection::Message;
using connection::MessageKind;

namespace {

// A runtime folder of the test's own, so that no test touches the user's.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(myRuntime.isValid());
        myOldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", myRuntime.path().toUtf8());
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", myOldRuntime);
    }
    QTemporaryDir myRuntime;
    QByteArray myOldRuntime;
};

// Serves on a thread of its own while it exists; declared after its server, so it ends first.
class Serving {
public:
    explicit Serving(ConnectionServer &server)
        : myThread([this, &server] {
              while (myServing)
                  server.runFor(0.02);
          })
    {
    }
    ~Serving() { stop(); }
    std::thread::id threadId() const { return myThread.get_id(); }
    void stop()
    {
        myServing = false;
        if (myThread.joinable())
            myThread.join();
    }

private:
    std::atomic<bool> myServing{true};
    std::thread myThread;
};

QCborValue echo(const QString &method, const QCborArray &arguments)
{
    if (method == QLatin1String("fail"))
        throw Exception(QStringLiteral("TQTestException"), arguments.at(0).toString());
    QCborMap map;
    map.insert(QStringLiteral("method"), method);
    map.insert(QStringLiteral("arguments"), arguments);
    return map;
}

// Connects a raw socket to a registered name.
int rawConnect(const QString &name)
{
    const QByteArray path = QFile::encodeName(connection::connectionsDirectory() + QLatin1Char('/') + name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closes the connection (end of stream) rather than answering.
bool closedByPeer(int fd)
{
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

QByteArray framedRequest(const QString &method, qint64 sequence = 1)
{
    Message request;
    request.sequence = sequence;
    request.method = method;
    const QByteArray payload = connection::encodeMessage(request);
    const quint32 n = quint32(payload.size());
    QByteArray bytes;
    bytes.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return bytes + payload;
}

// One framed message read from a raw socket (within its receive time-out).
std::optional<Message> readRawMessage(int fd)
{
    unsigned char prefix[4];
    if (::recv(fd, prefix, 4, MSG_WAITALL) != 4)
        return std::nullopt;
    const qint64 size = qint64(prefix[0]) << 24 | qint64(prefix[1]) << 16 | qint64(prefix[2]) << 8 | qint64(prefix[3]);
    QByteArray payload(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, payload.data() + got, size_t(size - got), 0);
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    return connection::decodeMessage(payload);
}

// Calls that wait in the root object until the test opens the gate, counted while inside.
// Every wait is bounded, so that a fault fails the test rather than hangs it.
class Gate {
public:
    // False when the gate stayed shut.
    bool pass()
    {
        std::unique_lock lock(myMutex);
        myMostInside = std::max(myMostInside, ++myInside);
        myChanged.notify_all();
        const bool opened = myChanged.wait_for(lock, std::chrono::seconds(20), [&] { return myOpen; });
        --myInside;
        return opened;
    }
    bool awaitInside(int count)
    {
        std::unique_lock lock(myMutex);
        return myChanged.wait_for(lock, std::chrono::seconds(20), [&] { return myInside >= count; });
    }
    void open()
    {
        std::lock_guard lock(myMutex);
        myOpen = true;
        myChanged.notify_all();
    }
    int mostInside()
    {
        std::lock_guard lock(myMutex);
        return myMostInside;
    }

private:
    std::mutex myMutex;
    std::condition_variable myChanged;
    int myInside = 0, myMostInside = 0;
    bool myOpen = false;
};

// A root object whose "hold" waits at the gate; the rest is echoed.
CallHandler heldAt(Gate &gate)
{
    return [&gate](const QString &method, const QCborArray &arguments) -> QCborValue {
        if (method == QLatin1String("hold") && !gate.pass())
            throw Exception(QStringLiteral("TQTestException"), QStringLiteral("the gate stayed shut"));
        return echo(method, arguments);
    };
}

QCborArray argumentsOf(const QCborValue &answer) { return answer.toMap().value(QStringLiteral("arguments")).toArray(); }

} // namespace

TEST_F(ConnectionTest, CallsOneWayCallsAndRemoteExceptionsReachTheRootObject)
{
    ConnectionServer server;
    std::atomic<int> oneWayCalls{0};
    std::atomic<qint64> callerPid{0};
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        if (method == QLatin1String("note"))
            ++oneWayCalls;
        callerPid = server.callerProcessIdentifier();
        return echo(method, arguments);
    });
    EXPECT_EQ(server.callerProcessIdentifier(), -1) << "outside a call";
    QString reason;
    ASSERT_TRUE(server.registerName(QStringLiteral("org.scenira.test-1"), &reason)) << reason.toStdString();
    Serving serving(server);

    auto proxy = ConnectionProxy::connectToName(QStringLiteral("org.scenira.test-1"), &reason);
    ASSERT_TRUE(proxy) << reason.toStdString();
    proxy->setReplyTimeout(10);
    const QCborMap answer = proxy->call(QStringLiteral("frame"), {2.5, QByteArray("\x00\x01", 2)}).toMap();
    EXPECT_EQ(answer.value(QStringLiteral("method")).toString(), QStringLiteral("frame"));
    EXPECT_EQ(answer.value(QStringLiteral("arguments")).toArray(), QCborArray({2.5, QByteArray("\x00\x01", 2)}));
    EXPECT_EQ(callerPid, qint64(::getpid())) << "the caller's process, from the socket";

    proxy->sendOneWay(QStringLiteral("note"));
    proxy->call(QStringLiteral("sync"));   // answered after the one-way call, in order
    EXPECT_EQ(oneWayCalls, 1);

    try {
        proxy->call(QStringLiteral("fail"), {QStringLiteral("why not")});
        ADD_FAILURE() << "no exception";
    } catch (const Exception &exception) {
        EXPECT_EQ(exception.name(), QStringLiteral("TQTestException"));
        EXPECT_EQ(exception.reason(), QStringLiteral("why not"));
    }
    EXPECT_TRUE(proxy->isValid()) << "a remote exception leaves the connection usable";
    EXPECT_EQ(proxy->call(QStringLiteral("again")).toMap().value(QStringLiteral("method")).toString(), QStringLiteral("again"));
}

TEST_F(ConnectionTest, NamesArePlainTokensAndRegisteredOnce)
{
    for (const char *bad : {"", ".hidden", "a/b", "../x", "a b", "name\n"})
        EXPECT_FALSE(connection::isValidName(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(connection::isValidName(QString(101, QLatin1Char('a'))));
    EXPECT_TRUE(connection::isValidName(globallyUniqueString()));

    ConnectionServer first, second;
    ASSERT_TRUE(first.registerName(QStringLiteral("taken")));
    QString reason;
    EXPECT_FALSE(second.registerName(QStringLiteral("taken"), &reason));
    EXPECT_FALSE(second.registerName(QStringLiteral("../escape"), &reason));
    EXPECT_FALSE(ConnectionProxy::connectToName(QStringLiteral("nobody-serves-this"), &reason));

    // A socket left over by a server that died does not keep the name.
    first.unregisterName();
    {
        ConnectionServer crashed;
        ASSERT_TRUE(crashed.registerName(QStringLiteral("stale")));
        const QString path = connection::connectionsDirectory() + QStringLiteral("/stale");
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".keep")).constData()), 0);
    }
    ASSERT_EQ(::rename(QFile::encodeName(connection::connectionsDirectory() + QStringLiteral("/stale.keep")).constData(),
                       QFile::encodeName(connection::connectionsDirectory() + QStringLiteral("/stale")).constData()), 0);
    EXPECT_TRUE(second.registerName(QStringLiteral("stale"), &reason)) << reason.toStdString();
}

TEST_F(ConnectionTest, TheFolderMustBePrivate)
{
    const QString folder = connection::connectionsDirectory();
    ASSERT_FALSE(folder.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ConnectionServer server;
    QString reason;
    EXPECT_FALSE(server.registerName(QStringLiteral("open-folder"), &reason));
    EXPECT_FALSE(ConnectionProxy::connectToName(QStringLiteral("open-folder")));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

TEST_F(ConnectionTest, UnregisteringWhileServingHidesTheNameButAnswersTheCall)
{
    ConnectionServer server;
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        if (method == QLatin1String("terminate"))
            server.unregisterName();
        return echo(method, arguments);
    });
    ASSERT_TRUE(server.registerName(QStringLiteral("leaving")));
    Serving serving(server);
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("leaving"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    proxy->call(QStringLiteral("terminate"));
    EXPECT_FALSE(ConnectionProxy::connectToName(QStringLiteral("leaving")));
    EXPECT_EQ(proxy->call(QStringLiteral("still")).toMap().value(QStringLiteral("method")).toString(), QStringLiteral("still"));
}

TEST_F(ConnectionTest, ATimeOutOrAPeerThatGoesEndsTheConnectionWithOneDeathNotice)
{
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    ConnectionServer server;
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        if (method == QLatin1String("hang")) {
            std::unique_lock lock(gate);
            opened.wait(lock, [&] { return open; });
        }
        return echo(method, arguments);
    });
    ASSERT_TRUE(server.registerName(QStringLiteral("slow")));
    Serving serving(server);

    auto proxy = ConnectionProxy::connectToName(QStringLiteral("slow"));
    ASSERT_TRUE(proxy);
    int deaths = 0;
    proxy->setDeathHandler([&] { ++deaths; });
    proxy->setReplyTimeout(0.2);
    try {
        proxy->call(QStringLiteral("hang"));
        ADD_FAILURE() << "no time-out";
    } catch (const Exception &exception) {
        EXPECT_EQ(exception.name(), kPortTimeoutException);
    }
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    EXPECT_FALSE(proxy->isValid());
    EXPECT_EQ(deaths, 1);
    EXPECT_THROW(proxy->call(QStringLiteral("after")), Exception);
    EXPECT_EQ(deaths, 1);

}

TEST_F(ConnectionTest, APeerThatGoesBetweenCallsIsNoticed)
{
    auto server = std::make_unique<ConnectionServer>();
    server->setRootObject(echo);
    ASSERT_TRUE(server->registerName(QStringLiteral("going")));
    Serving serving(*server);
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("going"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    int deaths = 0;
    proxy->setDeathHandler([&] { ++deaths; });
    proxy->call(QStringLiteral("ping"));
    EXPECT_TRUE(proxy->isValid());
    serving.stop();
    server.reset();   // closes its connections
    EXPECT_FALSE(proxy->isValid());
    EXPECT_EQ(deaths, 1);
    try {
        proxy->call(QStringLiteral("ping"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception &exception) {
        EXPECT_EQ(exception.name(), kInvalidSendPortException);
    }
    EXPECT_EQ(deaths, 1);
}

TEST_F(ConnectionTest, OversizedMessagesEndTheConnection)
{
    ConnectionServer server;
    server.setMaximumMessageSize(1024);
    server.setRootObject([](const QString &, const QCborArray &arguments) -> QCborValue {
        return QByteArray(int(arguments.at(0).toInteger()), 'x');
    });
    ASSERT_TRUE(server.registerName(QStringLiteral("sizes")));
    Serving serving(server);

    // A claimed length over the server's limit: the server hangs up without reading on.
    const int fd = rawConnect(QStringLiteral("sizes"));
    ASSERT_GE(fd, 0);
    const char claim[] = {char(0x40), 0, 0, 0};   // 1 GiB
    ASSERT_EQ(::write(fd, claim, 4), 4);
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);

    // A reply over the proxy's limit.
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("sizes"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    proxy->setMaximumMessageSize(100);
    EXPECT_EQ(proxy->call(QStringLiteral("bytes"), {10}).toByteArray().size(), 10);
    try {
        proxy->call(QStringLiteral("bytes"), {500});
        ADD_FAILURE() << "no exception";
    } catch (const Exception &exception) {
        EXPECT_EQ(exception.name(), kPortReceiveException);
    }
    EXPECT_FALSE(proxy->isValid());

    // Garbage instead of a message.
    const int junk = rawConnect(QStringLiteral("sizes"));
    ASSERT_GE(junk, 0);
    const char bytes[] = {0, 0, 0, 3, char(0xff), char(0xff), char(0xff)};
    ASSERT_EQ(::write(junk, bytes, sizeof bytes), ssize_t(sizeof bytes));
    EXPECT_TRUE(closedByPeer(junk));
    ::close(junk);
}

TEST_F(ConnectionTest, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ConnectionServer server;
    std::atomic<int> calls{0};
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        ++calls;
        return echo(method, arguments);
    });
    ASSERT_TRUE(server.registerName(QStringLiteral("mine")));
    // Open the folder and socket as a broken installation might: the user check must still hold.
    const QString folder = connection::connectionsDirectory();
    const QByteArray socketPath = QFile::encodeName(folder + QStringLiteral("/mine"));
    ASSERT_EQ(::chmod(myRuntime.path().toUtf8().constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.constData(), 0777), 0);
    Serving serving(server);

    const QByteArray request = framedRequest(QStringLiteral("hello"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: this process was forked from a threaded one.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(4);
        (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);   // it may be closed already
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 1);   // 0: hung up on without an answer
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: cannot become nobody, 4: cannot connect";
    EXPECT_EQ(calls, 0);

    // The owner is still served.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("mine"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    proxy->call(QStringLiteral("hello"));
    EXPECT_EQ(calls, 1);
}

namespace {

// A runtime folder whose path is exactly `length` bytes long, below a short folder of its own.
class RuntimeFolders {
public:
    QString ofLength(int length)
    {
        constexpr qsizetype kMaximumComponent = 200;
        QString path = myBase.path();
        if (!myBase.isValid() || length < path.size() + 2)
            return {};
        while (length - path.size() > kMaximumComponent + 1)
            path += QLatin1Char('/') + QString(kMaximumComponent, QLatin1Char('d'));
        path += QLatin1Char('/') + QString(length - path.size() - 1, QLatin1Char('r'));
        return QDir().mkpath(path) ? path : QString();
    }

private:
    QTemporaryDir myBase{QStringLiteral("/tmp/XXXXXX")};
};

// The socket address bytes of a name, as bind and connect take them.
socklen_t fillRawAddress(const QByteArray &bytes, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), sizeof address.sun_path)));
    return bytes.startsWith('\0') ? socklen_t(offsetof(sockaddr_un, sun_path) + size_t(bytes.size())) : socklen_t(sizeof address);
}

} // namespace

// A name is registered and reached whatever the length of the runtime folder and of the name:
// a socket address holds at most 107 bytes of a path.
TEST_F(ConnectionTest, EveryNameIsReachedWhateverTheLengthOfTheRuntimeFolder)
{
    const QString longestName = QStringLiteral("h%1-%2").arg(QString(61, QLatin1Char('o'))).arg(uuidString());
    ASSERT_TRUE(connection::isValidName(longestName) && longestName.size() == 99);
    RuntimeFolders folders;
    for (const int length : {14, 36, 41, 90, 300}) {
        const QString runtime = folders.ofLength(length);
        ASSERT_FALSE(runtime.isEmpty());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        for (const QString &name : {QStringLiteral("n"), longestName}) {
            SCOPED_TRACE(QStringLiteral("a runtime folder of %1 bytes, a name of %2").arg(length).arg(name.size()).toStdString());
            ConnectionServer server;
            server.setRootObject(echo);
            QString reason;
            ASSERT_TRUE(server.registerName(name, &reason)) << reason.toStdString();
            ConnectionServer second;
            EXPECT_FALSE(second.registerName(name)) << "a name is registered once";
            Serving serving(server);
            auto proxy = ConnectionProxy::connectToName(name, &reason);
            ASSERT_TRUE(proxy) << reason.toStdString();
            proxy->setReplyTimeout(10);
            EXPECT_EQ(argumentsOf(proxy->call(QStringLiteral("echo"), {length})), QCborArray({length}));
            serving.stop();
            server.unregisterName();
            EXPECT_FALSE(ConnectionProxy::connectToName(name)) << "the name is gone with its server";
        }
    }
}

// Under an abstract name there is no private folder: the checks of the peer's user keep other
// users out on both sides, a caller of another user and a server of another user alike.
TEST_F(ConnectionTest, AnAddressBeyondTheFolderKeepsThePeerChecks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    RuntimeFolders folders;
    const QString runtime = folders.ofLength(150);
    ASSERT_FALSE(runtime.isEmpty());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    ConnectionServer server;
    std::atomic<int> calls{0};
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        ++calls;
        return echo(method, arguments);
    });
    ASSERT_TRUE(server.registerName(QStringLiteral("mine")));
    const QByteArray mine = connection::socketAddressOfName(QStringLiteral("mine"));
    const QByteArray theirs = connection::socketAddressOfName(QStringLiteral("theirs"));
    ASSERT_TRUE(mine.startsWith('\0') && theirs.startsWith('\0')) << "the folder's path leaves no room for a socket file";
    Serving serving(server);

    // Another user calls mine, and serves under the address of "theirs" until told to stop.
    const QByteArray request = framedRequest(QStringLiteral("hello"));
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: this process was forked from a threaded one.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        sockaddr_un address;
        socklen_t length = fillRawAddress(mine, address);
        const int caller = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(caller, reinterpret_cast<sockaddr *>(&address), length) != 0)
            ::_exit(4);
        (void)::send(caller, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char byte;
        if (::recv(caller, &byte, 1, 0) > 0)
            ::_exit(1);   // answered
        length = fillRawAddress(theirs, address);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 4) != 0)
            ::_exit(5);
        (void)::write(ready[1], "r", 1);
        (void)::read(stop[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    const bool squatting = ::read(ready[0], &byte, 1) == 1;
    QString reason;
    EXPECT_FALSE(ConnectionProxy::connectToName(QStringLiteral("theirs"), &reason)) << "a server of another user is refused";
    EXPECT_TRUE(reason.contains(QStringLiteral("another user"))) << reason.toStdString();
    ConnectionServer impostor;
    EXPECT_FALSE(impostor.registerName(QStringLiteral("theirs"))) << "the address is taken";
    (void)::write(stop[1], "s", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], stop[0], stop[1]})
        ::close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: cannot become nobody, 4: cannot connect, 5: cannot serve";
    EXPECT_TRUE(squatting);
    EXPECT_EQ(calls, 0);

    auto proxy = ConnectionProxy::connectToName(QStringLiteral("mine"));
    ASSERT_TRUE(proxy) << "the owner is still served";
    proxy->setReplyTimeout(10);
    proxy->call(QStringLiteral("hello"));
    EXPECT_EQ(calls, 1);
}

TEST(ConnectionMessage, DecodingChecksKindsAndTypes)
{
    Message request;
    request.kind = MessageKind::Request;
    request.sequence = 7;
    request.method = QStringLiteral("frame");
    request.arguments = {1.5, 160, 90};
    auto decoded = connection::decodeMessage(connection::encodeMessage(request));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sequence, 7);
    EXPECT_EQ(decoded->arguments, request.arguments);

    const auto map = [](std::initializer_list<std::pair<QString, QCborValue>> entries) {
        QCborMap m;
        for (const auto &[k, v] : entries)
            m.insert(k, v);
        return m.toCborValue().toCbor();
    };
    const QByteArray bad[] = {
        QByteArray(),
        QByteArray("ÿÿ", 2),
        QCborValue(5).toCbor(),
        map({{QStringLiteral("k"), 9}, {QStringLiteral("s"), 1}}),
        map({{QStringLiteral("k"), QStringLiteral("1")}, {QStringLiteral("s"), 1}}),
        map({{QStringLiteral("k"), 1}, {QStringLiteral("m"), QStringLiteral("x")}, {QStringLiteral("a"), QCborArray()}}),
        map({{QStringLiteral("k"), 1}, {QStringLiteral("s"), 1}, {QStringLiteral("m"), 3}, {QStringLiteral("a"), QCborArray()}}),
        map({{QStringLiteral("k"), 1}, {QStringLiteral("s"), 1}, {QStringLiteral("m"), QStringLiteral("x")}, {QStringLiteral("a"), 2}}),
        map({{QStringLiteral("k"), 3}, {QStringLiteral("s"), 1}}),
        map({{QStringLiteral("k"), 4}, {QStringLiteral("s"), 1}, {QStringLiteral("n"), QStringLiteral("E")}}),
        connection::encodeMessage(request) + QByteArray(1, '\0'),
    };
    for (const QByteArray &bytes : bad)
        EXPECT_FALSE(connection::decodeMessage(bytes)) << bytes.toHex().toStdString();
}

TEST(ProcessInfo, CountsNamesAndFolders)
{
    EXPECT_GE(activeProcessorCount(), 1);
    const QString uuid = uuidString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_NE(uuid, uuidString());
    EXPECT_TRUE(uniqueFileName(QStringLiteral("jp2")).endsWith(QStringLiteral(".jp2")));
    EXPECT_NE(globallyUniqueString(), globallyUniqueString());

    const QByteArray old = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/somewhere/cache");
    EXPECT_EQ(userCachesDirectory(), QStringLiteral("/somewhere/cache"));
    EXPECT_TRUE(applicationCachesDirectory().startsWith(QStringLiteral("/somewhere/cache/")));
    qputenv("XDG_CACHE_HOME", old);
    if (old.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
}

// A peer that stops reading a reply the socket cannot hold is dropped, whether its call was
// answered on the serving thread or on one of the server's own, and the others are answered
// meanwhile.
TEST_F(ConnectionTest, APeerThatStopsReadingIsDroppedAndTheOthersAreAnswered)
{
    for (const bool concurrent : {false, true}) {
        const QString name = QString::fromLatin1(concurrent ? "busy-concurrent" : "busy");
        ConnectionServer server;
        server.setRootObject([](const QString &method, const QCborArray &arguments) -> QCborValue {
            if (method == QLatin1String("large"))
                return QByteArray(16 * 1024 * 1024, 'x');   // far more than a socket buffer holds
            return echo(method, arguments);
        });
        if (concurrent)
            server.setConcurrentCalls(2, [](const QString &) { return true; });
        ASSERT_TRUE(server.registerName(name));
        Serving serving(server);
        const int stalled = rawConnect(name);
        ASSERT_GE(stalled, 0);
        const QByteArray request = framedRequest(QStringLiteral("large"));
        ASSERT_EQ(::send(stalled, request.constData(), size_t(request.size()), 0), request.size());
        // Well within the client time-out the others use, though the stalled peer never reads.
        auto proxy = ConnectionProxy::connectToName(name);
        ASSERT_TRUE(proxy);
        proxy->setReplyTimeout(10);
        QCborValue answer;
        EXPECT_NO_THROW(answer = proxy->call(QStringLiteral("ping"))) << name.toStdString();
        EXPECT_EQ(answer.toMap().value(QStringLiteral("method")).toString(), QStringLiteral("ping"));
        // The server hangs up on it, with the reply unread.
        pollfd p{stalled, POLLRDHUP, 0};
        EXPECT_EQ(::poll(&p, 1, 20000), 1) << name.toStdString();
        EXPECT_TRUE(p.revents & POLLRDHUP) << name.toStdString();
        ::close(stalled);
    }
}

// Peers that ask for large replies and do not read them hold up no normal caller: it is
// answered while they are all still connected, and each of them still gets its whole reply
// when it reads at last. A peer's further calls wait for its own reply, and only for it.
TEST_F(ConnectionTest, SlowPeersBesideANormalCallerHoldNobodyUp)
{
    constexpr qint64 kLargeBytes = 4 * 1024 * 1024;   // far more than a socket buffer holds
    constexpr int kSlowPeers = 4;
    ConnectionServer server;
    server.setRootObject([](const QString &method, const QCborArray &arguments) -> QCborValue {
        if (method == QLatin1String("large"))
            return QByteArray(kLargeBytes, 'x');
        return echo(method, arguments);
    });
    ASSERT_TRUE(server.registerName(QStringLiteral("slow")));
    Serving serving(server);
    std::vector<int> slow;
    const QByteArray twoRequests = framedRequest(QStringLiteral("large")) + framedRequest(QStringLiteral("ping"));
    for (int i = 0; i < kSlowPeers; ++i) {
        slow.push_back(rawConnect(QStringLiteral("slow")));
        ASSERT_GE(slow.back(), 0);
        ASSERT_EQ(::send(slow.back(), twoRequests.constData(), size_t(twoRequests.size()), 0), twoRequests.size());
    }
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("slow"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    for (int call = 0; call < 3; ++call) {
        QCborValue answer;
        EXPECT_NO_THROW(answer = proxy->call(QStringLiteral("ping")));
        EXPECT_EQ(answer.toMap().value(QStringLiteral("method")).toString(), QStringLiteral("ping"));
    }
    // Each slow peer reads now: its large reply whole, then the answer of its second call.
    for (const int fd : slow) {
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::optional<Message> large = readRawMessage(fd);
        ASSERT_TRUE(large) << "the slow peer was dropped before the normal caller was answered";
        EXPECT_EQ(large->result.toByteArray().size(), kLargeBytes);
        const std::optional<Message> ping = readRawMessage(fd);
        ASSERT_TRUE(ping);
        EXPECT_EQ(ping->result.toMap().value(QStringLiteral("method")).toString(), QStringLiteral("ping"));
        ::close(fd);
    }
}

TEST_F(ConnectionTest, OutOfDescriptorsTheServerPausesAcceptingAndLaterAnswers)
{
    ConnectionServer server;
    server.setRootObject(echo);
    ASSERT_TRUE(server.registerName(QStringLiteral("crowded")));
    // Use up every descriptor but the client's, so that the server cannot accept it.
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    const int client = rawConnect(QStringLiteral("crowded"));
    ASSERT_GE(client, 0);
    const QByteArray request = framedRequest(QStringLiteral("ping"));
    ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), 0), request.size());
    server.runFor(1.0);
    const int failures = server.failedAcceptCount();
    for (int fd : filler)
        ::close(fd);
    // A pause after each failure: a few tries a second, not a loop that spins.
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, 10);
    server.runFor(0.5);
    char prefix[4];
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(::recv(client, prefix, sizeof prefix, MSG_WAITALL), 4) << "answered once descriptors are free";
    ::close(client);
}

TEST_F(ConnectionTest, StaleSocketFilesAreRemovedAndLiveOnesKept)
{
    ConnectionServer live;
    ASSERT_TRUE(live.registerName(QStringLiteral("live")));
    const QString folder = connection::connectionsDirectory();
    ASSERT_TRUE(testsupport::leaveStaleSocket(folder + QStringLiteral("/killed")));
    ASSERT_TRUE(testsupport::leaveStaleSocket(folder + QStringLiteral("/starting"), false));   // a server starting
    QFile plain(folder + QStringLiteral("/not-a-socket"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(connection::removeStaleNames(), 1);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/killed")));
    for (const char *kept : {"live", "starting", "not-a-socket"})
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + QString::fromLatin1(kept))) << kept;
    EXPECT_TRUE(ConnectionProxy::connectToName(QStringLiteral("live")));
}

TEST_F(ConnectionTest, ASocketWhoseMakerIsDeadIsStaleAtOnce)
{
    // A name of a process that ended a moment ago, and one of this living process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString ours = globallyUniqueString();
    QString dead = ours;
    dead.replace(QStringLiteral("-%1-").arg(::getpid()), QStringLiteral("-%1-").arg(child));
    const QString folder = connection::connectionsDirectory();
    for (const QString &name : {dead, ours})
        ASSERT_TRUE(testsupport::leaveStaleSocket(folder + QLatin1Char('/') + name, false));
    EXPECT_EQ(connection::removeStaleNames(), 1);
    EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + dead));
    EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + ours)) << "its maker lives and may be starting it";
    QFile::remove(folder + QLatin1Char('/') + ours);
}

// Private folders made in place of a squatted named one go at a later start once nobody uses
// them; one a living process holds, one with a live server, and one with anything else in it stay.
TEST_F(ConnectionTest, AbandonedPrivateRuntimeFoldersAreRemoved)
{
    QTemporaryDir temporary(QStringLiteral("/tmp/rt-XXXXXX"));
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto privateFolder = [&](const char *suffix) {
        const QString path = temporary.filePath(QStringLiteral("scenira-%1-%2").arg(::geteuid()).arg(QLatin1String(suffix)));
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        EXPECT_EQ(::mkdir(QFile::encodeName(path + QStringLiteral("/org.scenira.connections")).constData(), 0700), 0);
        EXPECT_TRUE(testsupport::leaveStaleSocket(path + QStringLiteral("/org.scenira.connections/killed")));
        QFile mark(path + QStringLiteral("/.in-use"));
        EXPECT_TRUE(mark.open(QIODevice::WriteOnly));
        return path;
    };
    const QString abandoned = privateFolder("aaaaaa"), held = privateFolder("bbbbbb"), other = privateFolder("cccccc"),
                  serving = privateFolder("dddddd");
    QFile foreign(other + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    QProcess user;
    user.start(QStringLiteral("flock"), {QStringLiteral("--shared"), held + QStringLiteral("/.in-use"), QStringLiteral("cat")});
    ASSERT_TRUE(user.waitForStarted());
    const auto isHeld = [&] {
        const int fd = ::open(QFile::encodeName(held + QStringLiteral("/.in-use")).constData(), O_RDONLY);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return locked;
    };
    for (int i = 0; i < 1000 && !isHeld(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(isHeld());
    // A server of an older program that made no mark.
    QFile::remove(serving + QStringLiteral("/.in-use"));
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(serving));
    ConnectionServer server;
    ASSERT_TRUE(server.registerName(QStringLiteral("serving")));
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    // Folders are left alone while they may be just made.
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const QString &path : {abandoned, held, other, serving})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);

    EXPECT_EQ(connection::removeAbandonedRuntimeFolders(), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    for (const QString &kept : {held, other, serving})
        EXPECT_TRUE(QFileInfo(kept).isDir()) << kept.toStdString();
    EXPECT_TRUE(QFile::exists(other + QStringLiteral("/notes.txt")));
    user.closeWriteChannel();
    EXPECT_TRUE(user.waitForFinished());
    qputenv("TMPDIR", oldTemporary);
    if (oldTemporary.isEmpty())
        qunsetenv("TMPDIR");
}

// Calls of several threads are in flight on one proxy at once: a call is answered while
// another waits on the same connection, its reply overtaking the other's, and every reply
// reaches the call it answers.
TEST_F(ConnectionTest, ThreadsKeepCallsInFlightOnOneConnectionAndGetTheirOwnReplies)
{
    ConnectionServer server;
    Gate gate;
    server.setRootObject(heldAt(gate));
    server.setConcurrentCalls(2, [](const QString &) { return true; });
    ASSERT_TRUE(server.registerName(QStringLiteral("inflight")));
    Serving serving(server);
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("inflight"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(30);

    auto held = std::async(std::launch::async, [&] { return proxy->call(QStringLiteral("hold"), {1}); });
    ASSERT_TRUE(gate.awaitInside(1));
    EXPECT_EQ(argumentsOf(proxy->call(QStringLiteral("ping"), {2})), QCborArray({2}));
    gate.open();
    EXPECT_EQ(argumentsOf(held.get()), QCborArray({1}));

    constexpr int kThreads = 4, kCalls = 50;
    std::vector<std::future<int>> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.push_back(std::async(std::launch::async, [&, t] {
            int wrong = 0;
            for (int i = 0; i < kCalls; ++i)
                if (argumentsOf(proxy->call(QStringLiteral("echo"), {t, i})) != QCborArray({t, i}))
                    ++wrong;
            return wrong;
        }));
    for (auto &caller : callers)
        EXPECT_EQ(caller.get(), 0);
    EXPECT_TRUE(proxy->isValid());
}

// Calls in flight together each have their own reply limit, whichever of them reads: a reply
// within its call's limit arrives whole though the call that reads asked for less, and one
// over its call's limit ends the connection though the reading call allows more.
TEST_F(ConnectionTest, EachCallInFlightTakesRepliesUpToItsOwnLimit)
{
    const struct {
        qint64 readerLimit, bytes, limit;
        QString exception;   // of the call that gets the bytes; empty: none
    } cases[] = {
        {1000, 100000, 200000, {}},
        {200000, 5000, 1000, kPortReceiveException},
    };
    for (const auto &c : cases) {
        ConnectionServer server;
        Gate gate;
        const CallHandler held = heldAt(gate);
        server.setRootObject([&](const QString &method, const QCborArray &arguments) -> QCborValue {
            if (method == QLatin1String("bytes"))
                return QByteArray(int(arguments.at(0).toInteger()), 'x');
            return held(method, arguments);
        });
        server.setConcurrentCalls(2, [](const QString &) { return true; });
        ASSERT_TRUE(server.registerName(QStringLiteral("limits")));
        Serving serving(server);
        auto proxy = ConnectionProxy::connectToName(QStringLiteral("limits"));
        ASSERT_TRUE(proxy);
        proxy->setReplyTimeout(30);
        // The held call reads for both while the other's reply comes.
        auto reader = std::async(std::launch::async, [&] { return proxy->call(QStringLiteral("hold"), {}, c.readerLimit); });
        ASSERT_TRUE(gate.awaitInside(1));
        QString exception;
        try {
            EXPECT_EQ(proxy->call(QStringLiteral("bytes"), {c.bytes}, c.limit).toByteArray().size(), c.bytes);
        } catch (const Exception &raised) {
            exception = raised.name();
        }
        EXPECT_EQ(exception, c.exception) << c.bytes;
        gate.open();
        if (c.exception.isEmpty()) {
            EXPECT_NO_THROW(reader.get()) << c.bytes;
        } else {
            EXPECT_THROW(reader.get(), Exception) << c.bytes;
        }
    }
}

// Concurrent calls run on the server's own threads, no more of them at once than it has, while
// the others are answered on the serving thread meanwhile; a peer's replies come in the order
// its calls end, each with its number.
TEST_F(ConnectionTest, ConcurrentCallsRunOnTheServersThreadsAtMostTheirCountAtOnce)
{
    ConnectionServer server;
    Gate gate;
    std::mutex threadsMutex;
    std::set<std::thread::id> holdThreads, otherThreads;
    const CallHandler held = heldAt(gate);
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        {
            std::lock_guard lock(threadsMutex);
            (method == QLatin1String("hold") ? holdThreads : otherThreads).insert(std::this_thread::get_id());
        }
        return held(method, arguments);
    });
    server.setConcurrentCalls(2, [](const QString &method) { return method == QLatin1String("hold"); });
    ASSERT_TRUE(server.registerName(QStringLiteral("bounded")));
    Serving serving(server);

    const int peer = rawConnect(QStringLiteral("bounded"));
    ASSERT_GE(peer, 0);
    const QByteArray requests = framedRequest(QStringLiteral("hold"), 1) + framedRequest(QStringLiteral("hold"), 2)
                                + framedRequest(QStringLiteral("hold"), 3);
    ASSERT_EQ(::send(peer, requests.constData(), size_t(requests.size()), 0), requests.size());
    ASSERT_TRUE(gate.awaitInside(2));
    // Past the end of the serving thread's run (20 ms), which then lasts while the calls hold:
    // a new peer is taken and answered meanwhile all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("bounded"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    EXPECT_EQ(argumentsOf(proxy->call(QStringLiteral("ping"), {7})), QCborArray({7})) << "answered while both threads hold";
    gate.open();

    timeval limit{10, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::set<qint64> answered;
    for (int i = 0; i < 3; ++i) {
        const std::optional<Message> reply = readRawMessage(peer);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, MessageKind::Reply);
        answered.insert(reply->sequence);
    }
    EXPECT_EQ(answered, std::set<qint64>({1, 2, 3}));
    ::close(peer);
    EXPECT_EQ(gate.mostInside(), 2);
    std::lock_guard lock(threadsMutex);
    EXPECT_EQ(otherThreads, std::set<std::thread::id>({serving.threadId()}));
    EXPECT_FALSE(holdThreads.count(serving.threadId()));
}

// A server of the test's own under the name: it takes one connection, reads `calls` requests
// from it and hangs up without answering.
class HangingUpServer {
public:
    HangingUpServer(const QString &name, int calls)
    {
        const QByteArray path = QFile::encodeName(connection::connectionsDirectory() + QLatin1Char('/') + name);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        myListener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(myListener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(myListener, 4) != 0)
            return;
        myThread = std::thread([this, calls] {
            const int fd = ::accept(myListener, nullptr, nullptr);
            timeval limit{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            for (int i = 0; i < calls && readRawMessage(fd); ++i) {
            }
            ::close(fd);
        });
    }
    ~HangingUpServer()
    {
        if (myThread.joinable())
            myThread.join();
        ::close(myListener);
    }
    bool isListening() const { return myThread.joinable(); }

private:
    int myListener = -1;
    std::thread myThread;
};

// However the connection ends while calls are in flight, each of them fails, the one that
// ended it with its own exception and the others as a connection gone invalid, and the death
// is told once.
TEST_F(ConnectionTest, EveryCallInFlightFailsWhenTheConnectionEnds)
{
    const struct {
        const char *how;
        bool hangUp;   // the server goes after taking both calls; else one call times out
        std::multiset<QString> exceptions;
    } cases[] = {
        {"one call times out", false, {kPortTimeoutException, kInvalidReceivePortException}},
        {"the server goes", true, {kInvalidReceivePortException, kInvalidReceivePortException}},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.hangUp ? "hanging-up" : "timing-out");
        Gate gate;
        ConnectionServer server;
        std::unique_ptr<Serving> serving;
        std::unique_ptr<HangingUpServer> hangingUp;
        if (c.hangUp) {
            hangingUp = std::make_unique<HangingUpServer>(name, 2);
            ASSERT_TRUE(hangingUp->isListening());
        } else {
            server.setRootObject(heldAt(gate));
            server.setConcurrentCalls(2, [](const QString &) { return true; });
            ASSERT_TRUE(server.registerName(name));
            serving = std::make_unique<Serving>(server);
        }
        auto proxy = ConnectionProxy::connectToName(name);
        ASSERT_TRUE(proxy) << c.how;
        proxy->setReplyTimeout(c.hangUp ? 30 : 2);
        std::atomic<int> deaths{0};
        proxy->setDeathHandler([&] { ++deaths; });
        const auto failure = [&] {
            try {
                proxy->call(QStringLiteral("hold"));
            } catch (const Exception &exception) {
                return exception.name();
            }
            return QStringLiteral("no exception");
        };
        auto first = std::async(std::launch::async, failure);
        auto second = std::async(std::launch::async, failure);
        if (!c.hangUp) {
            ASSERT_TRUE(gate.awaitInside(2)) << c.how;
        }
        EXPECT_EQ(std::multiset<QString>({first.get(), second.get()}), c.exceptions) << c.how;
        EXPECT_EQ(deaths, 1) << c.how;
        EXPECT_FALSE(proxy->isValid()) << c.how;
        EXPECT_EQ(failure(), kInvalidSendPortException) << c.how;
        EXPECT_EQ(deaths, 1) << c.how;
        gate.open();
    }
}

// A run of the server ends once its time is up and its concurrent calls are answered: the
// reply of a call that outlasts the run is written before the run returns.
TEST_F(ConnectionTest, ARunLastsUntilItsConcurrentCallsAreAnswered)
{
    ConnectionServer server;
    std::atomic<bool> begun{false};
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        begun = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // outlasts the runs below
        return echo(method, arguments);
    });
    server.setConcurrentCalls(1, [](const QString &) { return true; });
    ASSERT_TRUE(server.registerName(QStringLiteral("lasting")));
    const int peer = rawConnect(QStringLiteral("lasting"));
    ASSERT_GE(peer, 0);
    const QByteArray request = framedRequest(QStringLiteral("slow"));
    ASSERT_EQ(::send(peer, request.constData(), size_t(request.size()), 0), request.size());
    for (int run = 0; run < 10000 && !begun; ++run)
        server.runFor(0.01);
    ASSERT_TRUE(begun);
    char prefix[4];
    EXPECT_EQ(::recv(peer, prefix, sizeof prefix, MSG_DONTWAIT), 4) << "the reply is there when the run returns";
    ::close(peer);
}

// Peers that ask for large replies of concurrent calls and read none of them hold up no
// normal caller, and get all their replies when they read at last.
TEST_F(ConnectionTest, SlowPeersOfConcurrentCallsHoldNobodyUp)
{
    constexpr qint64 kLargeBytes = 4 * 1024 * 1024;   // far more than a socket buffer holds
    constexpr int kSlowPeers = 4;
    ConnectionServer server;
    server.setRootObject([](const QString &method, const QCborArray &arguments) -> QCborValue {
        if (method == QLatin1String("large"))
            return QByteArray(kLargeBytes, 'x');
        return echo(method, arguments);
    });
    server.setConcurrentCalls(2, [](const QString &) { return true; });
    ASSERT_TRUE(server.registerName(QStringLiteral("slow")));
    Serving serving(server);
    std::vector<int> slow;
    const QByteArray twoRequests = framedRequest(QStringLiteral("large"), 1) + framedRequest(QStringLiteral("large"), 2);
    for (int i = 0; i < kSlowPeers; ++i) {
        slow.push_back(rawConnect(QStringLiteral("slow")));
        ASSERT_GE(slow.back(), 0);
        ASSERT_EQ(::send(slow.back(), twoRequests.constData(), size_t(twoRequests.size()), 0), twoRequests.size());
    }
    auto proxy = ConnectionProxy::connectToName(QStringLiteral("slow"));
    ASSERT_TRUE(proxy);
    proxy->setReplyTimeout(10);
    for (int call = 0; call < 3; ++call) {
        QCborValue answer;
        EXPECT_NO_THROW(answer = proxy->call(QStringLiteral("ping"), {call}));
        EXPECT_EQ(argumentsOf(answer), QCborArray({call}));
    }
    for (const int fd : slow) {
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::set<qint64> answered;
        for (int i = 0; i < 2; ++i) {
            const std::optional<Message> large = readRawMessage(fd);
            ASSERT_TRUE(large) << "the slow peer was dropped before the normal caller was answered";
            EXPECT_EQ(large->result.toByteArray().size(), kLargeBytes);
            answered.insert(large->sequence);
        }
        EXPECT_EQ(answered, std::set<qint64>({1, 2}));
        ::close(fd);
    }
}

namespace {
// Bytes written to the socket that its peer has not read yet.
int unreadBytes(int fd)
{
    int queued = -1;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Calls noted in the order the server's threads take them; each then waits until the test lets
// one through, so that threads come free one at a time and each choice of the server is noted
// before the next is made. Every wait is bounded.
class Turnstile {
public:
    void noteAndWait(const QString &tag)
    {
        std::unique_lock lock(myMutex);
        myNoted << tag;
        myChanged.notify_all();
        if (myChanged.wait_for(lock, std::chrono::seconds(20), [&] { return myPermits > 0; }))
            --myPermits;
    }
    bool awaitNoted(qsizetype count)
    {
        std::unique_lock lock(myMutex);
        return myChanged.wait_for(lock, std::chrono::seconds(20), [&] { return myNoted.size() >= count; });
    }
    void letThrough(int count)
    {
        std::lock_guard lock(myMutex);
        myPermits += count;
        myChanged.notify_all();
    }
    QStringList noted()
    {
        std::lock_guard lock(myMutex);
        return myNoted;
    }

private:
    std::mutex myMutex;
    std::condition_variable myChanged;
    QStringList myNoted;
    int myPermits = 0;
};

// Whether the server has taken everything sent on `fd` from the socket: it then has read the
// calls, and has them waiting before it next hands calls to its threads (reading and handing
// out are done by its one serving thread).
bool awaitTakenByServer(int fd)
{
    constexpr auto kLimit = std::chrono::seconds(20);
    constexpr auto kCheckEvery = std::chrono::milliseconds(1);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (unreadBytes(fd) != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(kCheckEvery);
    }
    return true;
}
} // namespace

// Many peers that leave their replies unread and keep calling hold up no caller that reads its
// own: its call is computed before their further calls (bar those already in work), answered
// within the caller's own limit, and the stalled peers still get every reply once nothing else
// waits.
TEST_F(ConnectionTest, PeersThatLeaveTheirRepliesUnreadWaitBehindACallerThatReads)
{
    constexpr int kStalledPeers = 48;
    constexpr int kThreads = 2;
    constexpr int kClientReplyTimeoutSeconds = 20;   // a proxy's usual limit
    Gate gate;
    std::atomic<int> heldRuns{0};
    std::atomic<int> heldRunsAtPing{-1};
    const CallHandler held = heldAt(gate);
    ConnectionServer server;
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        if (method == QLatin1String("hold"))
            ++heldRuns;
        else if (method == QLatin1String("ping"))
            heldRunsAtPing = heldRuns.load();
        return held(method, arguments);
    });
    server.setConcurrentCalls(kThreads, [](const QString &) { return true; });
    ASSERT_TRUE(server.registerName(QStringLiteral("stalled")));
    Serving serving(server);

    const auto awaitReadable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20000) == 1;
    };
    // Each stalled peer is answered once and leaves that reply unread.
    std::vector<int> stalled;
    const QByteArray first = framedRequest(QStringLiteral("work"), 1);
    for (int i = 0; i < kStalledPeers; ++i) {
        stalled.push_back(rawConnect(QStringLiteral("stalled")));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_EQ(::send(stalled.back(), first.constData(), size_t(first.size()), 0), first.size());
    }
    for (const int fd : stalled)
        ASSERT_TRUE(awaitReadable(fd));
    // Then each calls on; the first of these calls take both threads and hold there.
    const QByteArray more = framedRequest(QStringLiteral("hold"), 2) + framedRequest(QStringLiteral("hold"), 3);
    for (const int fd : stalled)
        ASSERT_EQ(::send(fd, more.constData(), size_t(more.size()), 0), more.size());
    ASSERT_TRUE(gate.awaitInside(kThreads));

    // The caller's call is taken by the server while both threads hold.
    const int caller = rawConnect(QStringLiteral("stalled"));
    ASSERT_GE(caller, 0);
    const QByteArray ping = framedRequest(QStringLiteral("ping"), 7);
    ASSERT_EQ(::send(caller, ping.constData(), size_t(ping.size()), 0), ping.size());
    ASSERT_TRUE(awaitTakenByServer(caller));
    gate.open();

    timeval limit{kClientReplyTimeoutSeconds, 0};
    ::setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::optional<Message> answer = readRawMessage(caller);
    ASSERT_TRUE(answer) << "no answer within the caller's limit";
    EXPECT_EQ(answer->sequence, 7);
    // The calls in work when it came, and those begun beside it on the other threads.
    EXPECT_LT(heldRunsAtPing.load(), 2 * kThreads) << "computed after the stalled peers' calls";
    ::close(caller);

    for (const int fd : stalled) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::set<qint64> answered;
        for (int i = 0; i < 3; ++i) {
            const std::optional<Message> reply = readRawMessage(fd);
            ASSERT_TRUE(reply) << "a stalled peer was left without its replies";
            EXPECT_EQ(reply->kind, MessageKind::Reply);
            answered.insert(reply->sequence);
        }
        EXPECT_EQ(answered, std::set<qint64>({1, 2, 3}));
        ::close(fd);
    }
}

// Calls that wait together are taken: first those of a peer that has read its replies, then the
// first calls of new peers, then a further call of a peer whose call is in work, so that one
// peer's calls sent together do not take every thread from the others.
TEST_F(ConnectionTest, WaitingCallsOfReadersGoFirstAndAPeersSecondCallWaitsForOtherPeers)
{
    constexpr int kThreads = 2;
    constexpr int kNotes = 4;
    Gate gate;
    Turnstile turnstile;
    const CallHandler held = heldAt(gate);
    ConnectionServer server;
    server.setRootObject([&](const QString &method, const QCborArray &arguments) {
        if (method == QLatin1String("note"))
            turnstile.noteAndWait(arguments.at(0).toString());
        return held(method, arguments);
    });
    server.setConcurrentCalls(kThreads, [](const QString &) { return true; });
    ASSERT_TRUE(server.registerName(QStringLiteral("order")));
    Serving serving(server);
    const auto request = [](const QString &method, qint64 sequence, const QString &tag = {}) {
        Message call;
        call.sequence = sequence;
        call.method = method;
        call.arguments = {tag};
        const QByteArray payload = connection::encodeMessage(call);
        const quint32 n = quint32(payload.size());
        QByteArray bytes;
        bytes.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        return bytes + payload;
    };
    const auto sendTo = [](int fd, const QByteArray &bytes) { return ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size(); };
    timeval limit{20, 0};
    // The reader has been answered once and read it.
    const int reader = rawConnect(QStringLiteral("order"));
    ASSERT_GE(reader, 0);
    ::setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_TRUE(sendTo(reader, request(QStringLiteral("ping"), 1)));
    ASSERT_TRUE(readRawMessage(reader));
    // Two blockers hold both threads.
    std::vector<int> blockers;
    for (int i = 0; i < kThreads; ++i) {
        blockers.push_back(rawConnect(QStringLiteral("order")));
        ASSERT_TRUE(sendTo(blockers.back(), request(QStringLiteral("hold"), 1)));
    }
    ASSERT_TRUE(gate.awaitInside(kThreads));
    // Meanwhile, in this order (each taken by the server before the next is sent), a peer sends
    // two calls at once, a new one calls, and the reader calls again.
    const int pipelining = rawConnect(QStringLiteral("order")), newcomer = rawConnect(QStringLiteral("order"));
    const std::pair<int, QByteArray> calls[] = {
        {pipelining, request(QStringLiteral("note"), 1, QStringLiteral("first of two")) + request(QStringLiteral("note"), 2, QStringLiteral("second of two"))},
        {newcomer, request(QStringLiteral("note"), 1, QStringLiteral("newcomer"))},
        {reader, request(QStringLiteral("note"), 2, QStringLiteral("reader"))},
    };
    for (const auto &[fd, bytes] : calls) {
        ASSERT_TRUE(sendTo(fd, bytes));
        ASSERT_TRUE(awaitTakenByServer(fd));
    }
    // The threads come free one at a time, and no reply is read until every call was chosen:
    // a reply read meanwhile would make its peer a reader again.
    gate.open();
    ASSERT_TRUE(turnstile.awaitNoted(kThreads)) << turnstile.noted().join(u',').toStdString();
    for (int noted = kThreads + 1; noted <= kNotes; ++noted) {
        turnstile.letThrough(1);
        ASSERT_TRUE(turnstile.awaitNoted(noted)) << turnstile.noted().join(u',').toStdString();
    }
    turnstile.letThrough(kNotes);
    for (const int fd : {pipelining, pipelining, newcomer, reader}) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_TRUE(readRawMessage(fd));
    }
    const QStringList order = turnstile.noted();
    ASSERT_EQ(order.size(), kNotes) << order.join(u',').toStdString();
    EXPECT_LT(order.indexOf(QStringLiteral("reader")), kThreads) << order.join(u',').toStdString();
    EXPECT_LT(order.indexOf(QStringLiteral("newcomer")), order.indexOf(QStringLiteral("second of two"))) << order.join(u',').toStdString();
    for (const int fd : {pipelining, newcomer, reader, blockers[0], blockers[1]})
        ::close(fd);
}

// A peer that reads its reply slowly, slower than the socket asks for more, is not taken for
// one that stopped reading: it gets the whole reply.
TEST_F(ConnectionTest, APeerThatReadsSlowlyGetsItsWholeReply)
{
    constexpr qsizetype kReplyBytes = 300 * 1024;   // beyond what a socket holds
    constexpr int kChunkBytes = 4096;
    constexpr auto kPause = std::chrono::milliseconds(100);   // about 40 KB a second
    ConnectionServer server;
    server.setRootObject([](const QString &, const QCborArray &) { return QCborValue(QByteArray(kReplyBytes, 'r')); });
    ASSERT_TRUE(server.registerName(QStringLiteral("slow")));
    Serving serving(server);
    const int fd = rawConnect(QStringLiteral("slow"));
    ASSERT_GE(fd, 0);
    const QByteArray call = framedRequest(QStringLiteral("big"));
    ASSERT_EQ(::send(fd, call.constData(), size_t(call.size()), 0), call.size());
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    qsizetype got = 0;
    char chunk[kChunkBytes];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        got += n;
        if (got >= kReplyBytes)
            break;
        std::this_thread::sleep_for(kPause);
    }
    EXPECT_GE(got, kReplyBytes) << "dropped after " << got << " bytes";
    ::close(fd);
}

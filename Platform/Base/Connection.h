#pragma once
// Connections between processes of the same user, by name.
//
// A server registers a name as a Unix socket in the private connections folder of the user's
// runtime folder and vends one root object: a handler answering calls by method name. A client
// looks the name up and gets a proxy on which it makes synchronous calls (bounded by a request
// and a reply time-out) and one-way calls. Neither side needs a Qt event loop: the server runs
// its slices on the calling thread, a proxy does its I/O on the thread that calls it.
//
// On the wire every message is a 4-byte big-endian length and a CBOR map; both sides check the
// length against their limit and every field's type before use, and accept only peers of their
// own user.
#include "Platform/Base/Exception.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborValue>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tq {

// Names of the exceptions a proxy raises.
inline const QString kPortTimeoutException = QStringLiteral("NSPortTimeoutException");
inline const QString kInvalidSendPortException = QStringLiteral("NSInvalidSendPortException");
inline const QString kInvalidReceivePortException = QStringLiteral("NSInvalidReceivePortException");
inline const QString kPortReceiveException = QStringLiteral("NSPortReceiveException");

// The largest message either side accepts unless told otherwise.
constexpr qint64 kDefaultMaximumMessageSize = 64 * 1024 * 1024;

namespace connection {

enum class MessageKind { Request = 1, OneWay = 2, Reply = 3, Exception = 4 };

// One decoded message. Requests and one-way calls carry a method and arguments, replies a
// result, exceptions a name and a reason; every kind but one-way carries the call's number.
struct Message {
    MessageKind kind = MessageKind::Request;
    qint64 sequence = 0;
    QString method;
    QCborArray arguments;
    QCborValue result;
    QString exceptionName;
    QString exceptionReason;
};

// The CBOR payload of a message (without the length prefix), and back. decode answers nothing,
// with the reason, for anything but a well-formed message of a known kind.
QByteArray encodeMessage(const Message &message);
std::optional<Message> decodeMessage(const QByteArray &payload, QString *reason = nullptr);

// Whether a name can be registered: 1 to 100 of A–Z a–z 0–9 . _ -, not starting with a dot.
bool isValidName(const QString &name);

// The private folder the names live in: "<runtime folder>/org.scenira.connections", where the
// runtime folder is $XDG_RUNTIME_DIR, else "<temporary folder>/scenira-<uid>". Made with mode
// 0700 when missing. When that named folder is not a folder of ours with that mode (another
// user made it first), a private folder made with mkdtemp beside it takes its place, which
// the log tells and tasks launched afterwards inherit. Empty, with the reason, when no private
// folder can be had.
QString connectionsDirectory(QString *reason = nullptr);

// Removes the socket files of the connections folder that nobody listens on any more (left by
// servers that were killed), leaving those of the last few seconds, whose servers may be
// starting. Answers how many were removed.
int removeStaleNames();

} // namespace connection

// The root object of a server: answers a call with a result, or throws tq::Exception, which
// the caller's proxy raises again under the same name.
using CallHandler = std::function<QCborValue(const QString &method, const QCborArray &arguments)>;

class ConnectionServer {
public:
    ConnectionServer();
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer &) = delete;
    ConnectionServer &operator=(const ConnectionServer &) = delete;

    void setRootObject(CallHandler handler) { myHandler = std::move(handler); }
    void setMaximumMessageSize(qint64 bytes) { myMaximumMessageSize = bytes; }

    // Fails, with the reason, for an invalid name, one that another live server holds, or a
    // connections folder that is not private.
    bool registerName(const QString &name, QString *reason = nullptr);
    // The name disappears at once; connections already made are still answered. May be called
    // from within a call.
    void unregisterName();
    bool isRegistered() const { return myListener >= 0; }

    // Answers calls on this thread until the time is up. Calls arrive one at a time; replies are
    // written without waiting, so that a peer that reads slowly, or not at all, holds up no
    // other. A peer's next call is answered once its reply is taken; a peer that takes none of
    // it for a while is dropped.
    void runFor(double seconds);
    // The process id of the peer whose call the root object is answering (from the socket's
    // credentials, not from anything the peer says); -1 outside a call.
    qint64 callerProcessIdentifier() const { return myCallerPid; }
    // How often accepting failed for want of descriptors or memory (each failure pauses it).
    int failedAcceptCount() const { return myFailedAccepts; }

private:
    struct Peer;
    void acceptPeers();
    // All three answer false when the peer is to be dropped.
    bool readFromPeer(Peer &peer);
    // Answers the complete calls buffered, until one's reply waits for the socket.
    bool answerBuffered(Peer &peer);
    // Writes what the socket takes of the peer's reply, without waiting.
    bool writeToPeer(Peer &peer);
    bool answer(Peer &peer, const connection::Message &request);
    // Whether accepting is paused; shortens the poll's wait to the end of the pause.
    bool acceptPaused(int &pollWait) const;

    CallHandler myHandler;
    qint64 myMaximumMessageSize = kDefaultMaximumMessageSize;
    int myListener = -1;
    qint64 myCallerPid = -1;
    QString mySocketPath;
    std::vector<std::unique_ptr<Peer>> myPeers;
    QElapsedTimer myAcceptPause;   // started when accepting last failed for want of resources
    int myFailedAccepts = 0;
};

class ConnectionProxy {
public:
    // The proxy of the root object registered under the name on this host; null, with the
    // reason, when nobody serves it (or a server of another user does).
    static std::shared_ptr<ConnectionProxy> connectToName(const QString &name, QString *reason = nullptr);
    ~ConnectionProxy();
    ConnectionProxy(const ConnectionProxy &) = delete;
    ConnectionProxy &operator=(const ConnectionProxy &) = delete;

    // Seconds to wait for the request to be taken, and for its reply (both 0: no limit).
    void setRequestTimeout(double seconds) { myRequestTimeout = seconds; }
    void setReplyTimeout(double seconds) { myReplyTimeout = seconds; }
    void setMaximumMessageSize(qint64 bytes) { myMaximumMessageSize = bytes; }
    // Called once, on the thread that notices, when the connection dies or is invalidated.
    void setDeathHandler(std::function<void()> handler);

    // A synchronous call. Raises kPortTimeoutException when a time-out passes,
    // kInvalidSendPortException or kInvalidReceivePortException when the peer is gone,
    // kPortReceiveException for a reply that is no valid message, and the remote exception's
    // name when the root object raised one. Any of these but the remote one ends the
    // connection. Calls from several threads take turns.
    QCborValue call(const QString &method, const QCborArray &arguments = {});
    // The same with a limit for this call's reply only, in place of the proxy's own: callers
    // that share a proxy each expect replies of their own size.
    QCborValue call(const QString &method, const QCborArray &arguments, qint64 maximumReplySize);
    // A call without a reply; raises like call() when the message cannot be sent.
    void sendOneWay(const QString &method, const QCborArray &arguments = {});

    // False once the peer is gone or the connection was invalidated. Notices a peer that went
    // away since the last call.
    bool isValid();
    void invalidate();

private:
    explicit ConnectionProxy(int socket);
    // Sends the message and, for a request, answers its reply's result.
    QCborValue exchange(connection::Message message, qint64 maximumReplySize);
    void send(const connection::Message &message);
    connection::Message receiveReply(qint64 sequence, qint64 maximumReplySize);
    [[noreturn]] void fail(const QString &name, const QString &reason);
    void invalidateLocked();
    // The death handler when the connection has ended and no one has been told yet.
    std::function<void()> deathHandlerToRunLocked();

    std::recursive_mutex myMutex;
    int mySocket = -1;
    qint64 myNextSequence = 1;
    // Set from any thread, read by the call under way.
    std::atomic<double> myRequestTimeout{0};
    std::atomic<double> myReplyTimeout{0};
    std::atomic<qint64> myMaximumMessageSize{kDefaultMaximumMessageSize};
    std::function<void()> myDeathHandler;
    bool myDeathNoticed = false;
};

} // namespace tq

#pragma once
// Connections between processes of the same user, by name.
//
// A server registers a name as a Unix socket in the private connections folder of the user's
// runtime folder (or, where that path is too long for a socket's address, under an abstract
// name drawn from it, with the same checks of the peer's user) and vends one root object: a handler answering calls by method name. A client
// looks the name up and gets a proxy on which it makes synchronous calls (bounded by a request
// and a reply time-out) and one-way calls. Neither side needs a Qt event loop: the server runs
// its slices on the calling thread, a proxy does its I/O on the threads that call it. Several
// threads may have calls in flight on one proxy at once; each reply carries its call's number
// and reaches the thread that waits for it, in whatever order the server answers.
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
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tq {

class OperationQueue;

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

// The socket address a name is bound at in the connections folder: the socket file's path, or,
// when that does not fit an address, a NUL and the abstract name (the bytes of sun_path up to
// the address's length). Empty, with the reason, when there is no private folder.
QByteArray socketAddressOfName(const QString &name, QString *reason = nullptr);

// Removes the socket files of the connections folder that nobody listens on any more (left by
// servers that were killed), leaving those of the last few seconds, whose servers may be
// starting, unless their names say that the process that made them is dead. Answers how many
// were removed.
int removeStaleNames();
// Removes the private folders made in place of a squatted named one (above) that no living
// process uses any more: none holds its mark, and no socket in it answers. Answers how many.
int removeAbandonedRuntimeFolders();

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
    // Calls of the methods `concurrent` picks are answered on `threads` threads of the server's
    // own, several at once, also several of one peer's (up to `threads`; their replies go out
    // in the order they end). The root object must then answer those calls on any thread;
    // other calls are answered on the serving thread. Set before serving.
    //
    // When a thread is free it takes the oldest waiting call of the first of these: a peer that
    // has read every reply it was sent (none of them waits in the server's buffer or unread in
    // the socket) and has no call in work; a new peer's first call; another call of a peer that
    // keeps up and has one in work; a peer that leaves replies unread. So a peer's calls sent
    // together take a second thread only when no other peer waits, and calls of peers that
    // stall are taken, oldest first, only when no other call waits, so they are not starved,
    // and they do not hold up a caller that reads: its call waits at most for the calls in
    // work when it came and for those of other peers that read, however many peers stall. The
    // limits: a peer is seen to stall only once it has left a reply unread (the first calls of
    // new peers are taken in their turn among themselves); calls answered on the serving
    // thread are answered as they are read; and a peer that takes none of a reply the socket
    // could not hold is dropped all the same (runFor).
    void setConcurrentCalls(int threads, std::function<bool(const QString &method)> concurrent);

    // Fails, with the reason, for an invalid name, one that another live server holds, or a
    // connections folder that is not private.
    bool registerName(const QString &name, QString *reason = nullptr);
    // The name disappears at once; connections already made are still answered. May be called
    // from within a call.
    void unregisterName();
    bool isRegistered() const { return myListener >= 0; }

    // Answers calls on this thread until the time is up, and then on until no concurrent call
    // is being answered (so that none is left without its reply). Calls arrive one at a time; replies are written without
    // waiting, so that a peer that reads slowly, or not at all, holds up no other. A peer's next
    // call is answered once its reply is taken (with concurrent calls: once fewer than the
    // threads' count of its calls are in work or waiting to be written); a peer that takes none
    // of its reply for a while (reads nothing of what the socket holds) is dropped.
    void runFor(double seconds);
    // The process id of the peer whose call the root object is answering on this thread (from
    // the socket's credentials, not from anything the peer says); -1 outside a call.
    qint64 callerProcessIdentifier() const;
    // How often accepting failed for want of descriptors or memory (each failure pauses it).
    int failedAcceptCount() const { return myFailedAccepts; }

private:
    struct Peer;
    struct WaitingCall;
    struct FinishedCall;
    void acceptPeers();
    // All three answer false when the peer is to be dropped.
    bool readFromPeer(Peer &peer);
    // Answers the complete calls buffered, until one's reply waits for the socket.
    bool answerBuffered(Peer &peer);
    // Writes what the socket takes of the peer's reply, without waiting.
    bool writeToPeer(Peer &peer);
    bool answer(Peer &peer, const connection::Message &request);
    // Bytes of the peer's replies it has not read: those still here and those in the socket.
    qint64 unreadReplyBytes(const Peer &peer) const;
    // Notes how much of its replies the socket holds unread; less than before counts as the
    // peer's progress.
    void noteUnreadInSocket(Peer &peer);
    // Hands waiting concurrent calls to free threads, those of peers that keep up first.
    void startWaitingCalls();
    // The reply framed, from the root object's result or exception.
    QByteArray reply(qint64 callerPid, const connection::Message &request);
    // Writes the reply now, or after those of the peer's replies that wait before it.
    bool queueReply(Peer &peer, QByteArray framedReply);
    // Hands the replies of finished concurrent calls to their peers.
    void takeFinishedCalls();
    // Whether the peer's next call is answered now.
    bool takesCalls(const Peer &peer) const;
    // Whether accepting is paused; shortens the poll's wait to the end of the pause.
    bool acceptPaused(int &pollWait) const;

    CallHandler myHandler;
    qint64 myMaximumMessageSize = kDefaultMaximumMessageSize;
    int myListener = -1;
    QString mySocketPath;   // empty for an abstract name
    std::vector<std::unique_ptr<Peer>> myPeers;
    quint64 myNextPeerId = 1;
    QElapsedTimer myAcceptPause;   // started when accepting last failed for want of resources
    int myFailedAccepts = 0;

    // Concurrent calls: their threads, the calls waiting for one (in the order read) and those
    // they work on, and the replies they finished, which the serving thread takes when the wake
    // descriptor says so.
    int myConcurrentThreads = 0;
    std::function<bool(const QString &)> myConcurrentMethods;
    std::deque<WaitingCall> myWaitingCalls;
    int myCallsInWork = 0;    // waiting or running
    int myCallsRunning = 0;   // handed to the threads
    int myWakeFd = -1;
    std::mutex myFinishedMutex;
    std::vector<FinishedCall> myFinished;
    std::unique_ptr<OperationQueue> myCallQueue;   // ended first: its work uses the rest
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
    // connection, and the other calls in flight on it raise kInvalidReceivePortException.
    // Calls from several threads are in flight together: their requests go out one after the
    // other, and whichever of them waits reads the replies for all.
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
    struct PendingCall;
    explicit ConnectionProxy(int socket);
    // Sends the message and, for a request, answers its reply's result.
    QCborValue exchange(connection::Message message, qint64 maximumReplySize);
    // Waits for the call's reply, reading replies for every call while no other thread does.
    void awaitReply(std::unique_lock<std::mutex> &lock, PendingCall &call);
    // Takes one message read from the socket (or the reason there is none) to its call.
    void deliverReply(PendingCall &reader, int status, const QByteArray &payload, bool oversized, qint64 limit);
    // Ends the connection; `call`, when given, fails with this exception and the others in
    // flight with kInvalidReceivePortException.
    void endLocked(PendingCall *call = nullptr, const QString &name = {}, const QString &reason = {});
    // The last thread to leave the socket of an ended connection closes it.
    void leaveSocketLocked();
    // The death handler when the connection has ended and no one has been told yet.
    std::function<void()> deathHandlerToRunLocked();

    std::mutex myMutex;                // the state below
    std::condition_variable myChanged; // a reply came, the reader left, or the connection ended
    std::mutex mySendMutex;            // one request on the wire at a time
    int mySocket = -1;                 // open until the connection ended and no call uses it
    bool myEnded = false;
    int mySocketUsers = 0;             // calls sending or waiting on the socket
    bool myReading = false;            // one of the calls reads the replies for all
    qint64 myNextSequence = 1;
    std::map<qint64, PendingCall *> myPending;   // calls waiting for their replies, by number
    // Set from any thread, read by the calls under way.
    std::atomic<double> myRequestTimeout{0};
    std::atomic<double> myReplyTimeout{0};
    std::atomic<qint64> myMaximumMessageSize{kDefaultMaximumMessageSize};
    std::function<void()> myDeathHandler;
    bool myDeathNoticed = false;
};

} // namespace tq

/*
 * Accepts connections on a duplicate of the guard's socket and turns a complete request into
 * show_requested(). Each accepted socket goes into `open_` and is checked as bytes arrive; a
 * verdict, a disconnect or the timer ends it through finish(), whichever comes first.
 */
#include "platform/show_request_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <string_view>

namespace velkarin {

ShowRequestServer::ShowRequestServer(std::chrono::milliseconds time_limit, QObject* parent)
    : QObject(parent), time_limit_(time_limit), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &ShowRequestServer::accept_pending);
}

bool ShowRequestServer::start(SingleInstanceGuard& guard, std::string& error) {
    const SingleInstanceGuard::Handle handle = guard.duplicate();
    if (handle == SingleInstanceGuard::kNoSocket) {
        error = guard.error();
        return false;
    }
    // On success the server owns the handle; on failure it is still ours to close.
    if (!server_->setSocketDescriptor(static_cast<qintptr>(handle))) {
        error = server_->errorString().toStdString();
        SingleInstanceGuard::close_handle(handle);
        return false;
    }
    return true;
}

void ShowRequestServer::accept_pending() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // However it ends, it leaves no TIME_WAIT on the guard's port.
        reset_on_close(static_cast<SingleInstanceGuard::Handle>(socket->socketDescriptor()));
        if (static_cast<int>(open_.size()) >= kMaxConnections ||
            !socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        open_.insert(socket);
        // One byte past the request is enough to refuse it; more is never held.
        socket->setReadBufferSize(static_cast<qint64>(SHOW_REQUEST.size()) + 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { check(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });
        // The socket is the timer's context, so the timer dies with it and never sees a deleted
        // pointer.
        QTimer::singleShot(time_limit_, socket, [this, socket] { finish(socket); });
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them.
        check(socket);
    }
}

void ShowRequestServer::check(QTcpSocket* socket) {
    const QByteArray received = socket->peek(static_cast<qint64>(SHOW_REQUEST.size()) + 1);
    switch (check_request(std::string_view(received.constData(), received.size()))) {
        case RequestCheck::Incomplete:
            return;
        case RequestCheck::Show:
            finish(socket);
            emit show_requested();
            return;
        case RequestCheck::Rejected:
            finish(socket);
            return;
    }
}

void ShowRequestServer::finish(QTcpSocket* socket) {
    // Membership in `open_` decides who closes: the first caller erases the socket, later ones
    // find nothing.
    if (open_.erase(socket) == 0)
        return;
    // abort() can emit disconnected, so our slots are cut off first.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace velkarin

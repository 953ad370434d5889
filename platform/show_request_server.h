#pragma once

#include <QObject>
#include <chrono>
#include <set>
#include <string>

#include "platform/single_instance.h"

class QTcpServer;
class QTcpSocket;

namespace velkarin {

// Serves the guard's listening socket: a later copy of the program connects and sends
// SHOW_REQUEST, and show_requested() asks this copy to bring its window forward. Only loopback
// peers are served. A connection is closed without effect once it has sent anything but the
// request (other bytes, more bytes), when it has not completed the request within the time
// limit, or when kMaxConnections are open already. Made by main() after the window, on the GUI
// thread, which runs it; never throws.
class ShowRequestServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 4;

    // `time_limit`: how long a connection may take to send the request.
    explicit ShowRequestServer(std::chrono::milliseconds time_limit = std::chrono::seconds(2),
                               QObject* parent = nullptr);
    ShowRequestServer(const ShowRequestServer&) = delete;
    ShowRequestServer& operator=(const ShowRequestServer&) = delete;

    // Starts serving a duplicate of the held guard's socket, which it closes when it is
    // destroyed (the port stays taken until the guard is released too). False, with the reason
    // in `error`, when that cannot be done; requests then wait unanswered.
    bool start(SingleInstanceGuard& guard, std::string& error);

signals:
    // A connection sent exactly SHOW_REQUEST; it has been closed.
    void show_requested();

private:
    void accept_pending();
    // Looks at what `socket` has sent so far and acts once it decides.
    void check(QTcpSocket* socket);
    // Closes `socket` if it is still open here; later calls for it do nothing.
    void finish(QTcpSocket* socket);

    std::chrono::milliseconds time_limit_;
    QTcpServer* server_;
    std::set<QTcpSocket*> open_;
};

}  // namespace velkarin

#pragma once
// The HTTP side of vellora-cloud, on libmicrohttpd: a few threads watch the
// sockets (with an idle time-out per connection and a cap on connections,
// in all and per address), and a pool of workers, each with its own
// database connection, runs the requests (never all at once for one user,
// and a user with none running first). A request's headers are checked
// (token, declared length) before any of its body is read, and a body is
// read only up to the call's limit. Large bodies are held in memory only
// within a budget, in all and per user; a request past it waits, unread,
// until earlier ones end. Event streams stay suspended until there is
// something to send.

#include "CloudService.h"

#include <QHostAddress>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace cloud {

struct FrontEndOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8470;            // 0: any free one
    int ioThreads = 4;
    int workers = 4;                // also the number of database connections for requests
    unsigned idleTimeoutSeconds = 30;
    unsigned connectionsPerAddress = 64; // 0: no cap
    unsigned maxConnections = 0;    // 0: as many as the descriptor limit allows
    // Request bodies held in memory at once; one user may hold half of it
    // (never less than the largest body a call may have).
    qint64 bodyMemoryBytes = 256LL * 1024 * 1024;
};

class HttpFrontEnd {
public:
    HttpFrontEnd(CloudService &service, FrontEndOptions options);
    ~HttpFrontEnd();

    bool start(QString *error);
    void stop();
    quint16 port() const { return m_port; }
    // Wakes the event streams of these users.
    void notify(const QSet<qint64> &users);

    struct Exchange;
    struct EventStream;

private:
    friend struct FrontEndCallbacks;
    // A job of `user` (0: the service's own). One user's jobs never take
    // every worker, and a user with none running goes first.
    void post(qint64 user, std::function<void()> job);
    void work();
    void beat();
    void send(EventStream &stream, const char *text);
    // Counts an exchange's body against the budget, or queues it (and
    // suspends its connection) until there is room; false when queued.
    bool admit(Exchange &exchange, MHD_Connection *connection);
    // Counts the exchange's body when it fits; under the budget's lock.
    bool take(Exchange &exchange);
    // The exchange is over: its room goes to those waiting.
    void release(Exchange &exchange);

    CloudService &m_service;
    FrontEndOptions m_options;
    MHD_Daemon *m_daemon = nullptr;
    quint16 m_port = 0;

    std::mutex m_jobsMutex;
    std::condition_variable m_jobsReady;
    struct Job {
        qint64 user;
        std::function<void()> run;
    };
    std::deque<Job> m_jobs;
    std::unordered_map<qint64, int> m_running; // jobs running, by user
    std::vector<std::thread> m_workers;
    bool m_stopping = false;

    struct Waiting {
        Exchange *exchange;
        MHD_Connection *connection;
    };
    std::mutex m_budgetMutex;
    qint64 m_budgetAll = 0;
    qint64 m_budgetPerUser = 0;
    qint64 m_held = 0;
    std::unordered_map<qint64, qint64> m_heldBy;
    std::deque<Waiting> m_waiting;

    std::mutex m_streamsMutex;
    std::unordered_map<qint64, std::vector<std::shared_ptr<EventStream>>> m_streams;
    std::thread m_heartbeat;
    std::condition_variable m_heartbeatWake;
};

} // namespace cloud

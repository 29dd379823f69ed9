#pragma once
// A chat-completions server on 127.0.0.1 for tests: it records every request
// and answers each with the next queued reply (or the standing one).

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <algorithm>

class FakeModelServer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray body;     // the whole HTTP body
        bool silent = false; // never answer (for time-outs)
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        nlohmann::json body;
        QByteArray raw; // the body as sent, keys in the sender's order
        // The two messages of a request, as the server sees them.
        QString system() const { return text(0); }
        QString user() const { return text(1); }
        QString text(size_t i) const
        {
            try {
                return QString::fromStdString(body.at("messages").at(i).at("content").get<std::string>());
            } catch (...) {
                return {};
            }
        }
    };

    FakeModelServer()
    {
        m_server.setResponder([this](const LoopbackHttpServer::Request &asked) {
            m_requests << Request{asked.method, asked.path, nlohmann::json::parse(asked.body.toStdString(), nullptr, false),
                                  asked.body};
            m_mostAtOnce = std::max(m_mostAtOnce, ++m_waiting);
            const Reply reply = m_queue.isEmpty() ? m_standing : m_queue.takeFirst();
            // A silent request keeps waiting for good.
            if (!reply.silent)
                QTimer::singleShot(m_delayMs, this, [this] { --m_waiting; });
            LoopbackHttpServer::Response response;
            response.delayMs = m_delayMs;
            response.status = reply.status;
            response.contentType = "application/json";
            response.body = reply.body;
            response.never = reply.silent;
            return response;
        });
    }

    QUrl url() const { return QUrl(m_server.url(QString())); }

    // A reply whose message content is `content` (the model's answer text).
    static Reply answer(const QByteArray &content)
    {
        nlohmann::json body = {{"id", "x"},
                               {"object", "chat.completion"},
                               {"choices",
                                nlohmann::json::array({{{"index", 0},
                                                        {"finish_reason", "stop"},
                                                        {"message",
                                                         {{"role", "assistant"}, {"content", content.toStdString()}}}}})}};
        return Reply{200, QByteArray::fromStdString(body.dump()), false};
    }
    static Reply answer(const nlohmann::json &content) { return answer(QByteArray::fromStdString(content.dump())); }

    void enqueue(Reply reply) { m_queue << reply; }
    void setStanding(Reply reply) { m_standing = reply; }

    // Answers only after `milliseconds`, so that requests can overlap.
    void setDelay(int milliseconds) { m_delayMs = milliseconds; }

    const QList<Request> &requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    // The most requests that waited for their answer at one time.
    int mostAtOnce() const { return m_mostAtOnce; }

private:
    LoopbackHttpServer m_server;
    QList<Reply> m_queue;
    Reply m_standing{500, QByteArrayLiteral("{}"), false};
    QList<Request> m_requests;
    int m_delayMs = 0;
    int m_waiting = 0;
    int m_mostAtOnce = 0;
};

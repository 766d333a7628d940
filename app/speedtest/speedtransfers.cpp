#include "app/speedtest/speedtransfers.h"

#include "app/api/httpclient.h"
#include "app/api/requestpipeline.h"
#include "app/frame/applogger.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cstring>

namespace app::speedtest {

namespace {

// The current transfer of one kind; a new transfer replaces it.
struct CancelHandle {
    QPointer<QNetworkReply> reply;
    bool cancelled = false;

    void cancel() {
        cancelled = true;
        if (reply)
            reply->abort();
    }
};

std::shared_ptr<CancelHandle> &currentDownload() {
    static std::shared_ptr<CancelHandle> handle;
    return handle;
}

std::shared_ptr<CancelHandle> &currentUpload() {
    static std::shared_ptr<CancelHandle> handle;
    return handle;
}

SteadyTime now() {
    return std::chrono::steady_clock::now();
}

QNetworkRequest speedTestRequest(const QUrl &url) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(httpClientFactory().trustedAuthorities());
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The measured bytes are the bytes on the wire.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// The three phases of a transfer's time-out, one after the other, and the bound of the whole.
class PhaseTimer {
public:
    PhaseTimer(QNetworkReply *reply, SpeedTestTimeouts timeouts, bool hasBody)
        : m_timeouts(timeouts) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_timedOut = true;
            reply->abort();
        });
        m_bound.setSingleShot(true);
        QObject::connect(&m_bound, &QTimer::timeout, reply, [this, reply] {
            m_boundReached = true;
            m_timer.stop();
            reply->abort();
        });
        m_bound.start(m_timeouts.phase);
        QObject::connect(reply, &QNetworkReply::encrypted, &m_timer, [this, hasBody] {
            restart(hasBody ? m_timeouts.send : m_timeouts.receive);
        });
        QObject::connect(
            reply, &QNetworkReply::uploadProgress, &m_timer, [this](qint64 sent, qint64 total) {
                restart(total > 0 && sent >= total ? m_timeouts.receive : m_timeouts.send);
            });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer,
                         [this] { restart(m_timeouts.receive); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &m_timer,
                         [this] { restart(m_timeouts.receive); });
        restart(m_timeouts.connect);
    }
    void stop() {
        m_timer.stop();
        m_bound.stop();
    }
    [[nodiscard]] bool timedOut() const { return m_timedOut; }
    // The transfer ran for its whole bound and was ended there.
    [[nodiscard]] bool boundReached() const { return m_boundReached; }

private:
    void restart(std::chrono::milliseconds interval) {
        if (!m_boundReached)
            m_timer.start(interval);
    }

    SpeedTestTimeouts m_timeouts;
    QTimer m_timer;
    QTimer m_bound;
    bool m_timedOut = false;
    bool m_boundReached = false;
};

bool isSuccessStatus(const QNetworkReply *reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() < 300;
}

// Known once the reply's head is in: a status outside 2xx.
bool isErrorStatus(const QNetworkReply *reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && (status.toInt() < 200 || status.toInt() >= 300);
}

SpeedSample errorSample() {
    SpeedSample sample;
    sample.done = true;
    sample.error = true;
    return sample;
}

// The body is counted, not kept. An aborted reply still reports its progress once, closed.
void discardBody(QNetworkReply *reply) {
    if (reply->isOpen())
        reply->skip(reply->bytesAvailable());
}

// An upload's content: that many zero bytes, made as the request reads them, so nothing is
// written beforehand, nothing holds the event loop and nothing stays behind.
class ZeroBody : public QIODevice {
public:
    ZeroBody(qint64 size, QObject *parent) : QIODevice(parent), m_size(size) {}

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return m_size; }
    bool seek(qint64 position) override {
        if (!QIODevice::seek(position))
            return false;
        m_offset = position;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 piece = std::clamp<qint64>(m_size - m_offset, 0, maxSize);
        std::memset(data, 0, size_t(piece));
        m_offset += piece;
        return piece;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_offset = 0;
};

// The reply and its client go from the event loop: the last signal may still be on the stack.
void release(QNetworkReply *reply, QNetworkAccessManager *manager) {
    reply->deleteLater();
    manager->deleteLater();
}

} // namespace

std::unique_ptr<QNetworkAccessManager> createSpeedTestClient(const QNetworkProxy &proxy) {
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setAutoDeleteReplies(false);
    manager->setTransferTimeout(0);
    // The speed tests measure the line they are given, never one through a proxy the machine
    // happens to have configured.
    manager->setProxy(proxy);
    return manager;
}

QCoro::Task<> timedDownload(QUrl url, SampleHandler onSample, qint64 minimumBytes,
                            SpeedTestTimeouts timeouts, QNetworkProxy proxy) {
    auto handle = std::make_shared<CancelHandle>();
    currentDownload() = handle;
    QNetworkAccessManager *manager = createSpeedTestClient(proxy).release();
    QNetworkReply *reply = manager->get(speedTestRequest(url));
    handle->reply = reply;
    PhaseTimer phases(reply, timeouts, false);

    // The handlers below see this frame; they go with it.
    QObject context;
    SampleThrottle throttle(now());
    bool ended = false;
    qint64 received = 0;
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, &context, [&](qint64 bytes, qint64 announced) {
            discardBody(reply);
            received = bytes;
            if (ended || handle->cancelled || phases.boundReached() || isErrorStatus(reply))
                return;
            const qint64 total = std::max<qint64>(announced, 0);
            if (total < minimumBytes) {
                ended = true;
                cancelSpeedTestDownload();
                SpeedSample sample;
                sample.done = true;
                sample.tooSmall = true;
                sample.totalBytes = total;
                onSample(sample);
                return;
            }
            if (const std::optional<SpeedSample> sample =
                    throttle.onProgress(bytes, total, now())) {
                ended = sample->done;
                onSample(*sample);
            }
        });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { discardBody(reply); });

    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    phases.stop();
    const bool cancelled = handle->cancelled && !phases.timedOut();
    const bool clean = reply->error() == QNetworkReply::NoError && isSuccessStatus(reply);
    if (!ended && !cancelled) {
        if (phases.boundReached() && isSuccessStatus(reply)) {
            writeInfoLog(QStringLiteral("speed test download ended at its time bound"));
            onSample(throttle.finalSample(received, now()));
        } else if (!clean) {
            writeInfoLog(QStringLiteral("speed test download failed: ") +
                         maskedLogText(reply->errorString()));
            onSample(errorSample());
        } else {
            // A body whose size was not announced ends here, with the speed over what came.
            onSample(throttle.finalSample(received, now()));
        }
    }
    release(reply, manager);
}

QCoro::Task<> timedUpload(QUrl url, qint64 sizeBytes, QString filePath, SampleHandler onSample,
                          SpeedTestTimeouts timeouts) {
    // The transfer is current, and a cancel reaches it, before anything else is done for it.
    auto handle = std::make_shared<CancelHandle>();
    currentUpload() = handle;
    // A file an earlier version wrote for the upload goes; the body is made as it is sent.
    QFile::remove(filePath);
    sizeBytes = std::max<qint64>(sizeBytes, 0);
    if (sizeBytes > maxUploadBytes) {
        writeInfoLog(QStringLiteral("speed test upload size %1 is above %2 bytes; %2 are sent")
                         .arg(sizeBytes)
                         .arg(maxUploadBytes));
        sizeBytes = maxUploadBytes;
    }

    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"files\"; filename=\"%1\"")
                       .arg(QFileInfo(filePath).fileName()));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    auto *body = new ZeroBody(sizeBytes, multipart);
    body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    part.setBodyDevice(body);
    multipart->append(part);

    QNetworkAccessManager *manager = createSpeedTestClient().release();
    QNetworkReply *reply = manager->post(speedTestRequest(url), multipart);
    multipart->setParent(reply);
    handle->reply = reply;
    PhaseTimer phases(reply, timeouts, true);

    QObject context;
    SampleThrottle throttle(now());
    qint64 sentBytes = 0;
    // When the last byte of the body went out: an answer that streams on past it adds no time.
    std::optional<SteadyTime> sentAll;
    QObject::connect(
        reply, &QNetworkReply::uploadProgress, &context, [&](qint64 sent, qint64 total) {
            // The reply reports (0, 0) once the body is out; the bytes sent stay as they were.
            sentBytes = std::max(sentBytes, sent);
            if (total > 0 && sent >= total && !sentAll)
                sentAll = now();
            if (handle->cancelled || phases.boundReached() || total <= 0 || sent >= total)
                return;
            if (const std::optional<SpeedSample> sample = throttle.onProgress(sent, total, now()))
                onSample(*sample);
        });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { discardBody(reply); });

    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    phases.stop();
    const bool cancelled = handle->cancelled && !phases.timedOut();
    if (!cancelled) {
        if (phases.boundReached() && !isErrorStatus(reply)) {
            writeInfoLog(QStringLiteral("speed test upload ended at its time bound"));
            onSample(throttle.finalSample(sentBytes, sentAll.value_or(now())));
        } else if (reply->error() == QNetworkReply::NoError && isSuccessStatus(reply)) {
            onSample(throttle.finalSample(sentBytes, now()));
        } else {
            writeInfoLog(QStringLiteral("speed test upload failed: ") +
                         maskedLogText(reply->errorString()));
            onSample(errorSample());
        }
    }
    release(reply, manager);
}

void cancelSpeedTestDownload() {
    if (const std::shared_ptr<CancelHandle> handle = currentDownload())
        handle->cancel();
}

void cancelSpeedTestUpload() {
    if (const std::shared_ptr<CancelHandle> handle = currentUpload())
        handle->cancel();
}

void cancelSpeedTestTransfers() {
    cancelSpeedTestDownload();
    cancelSpeedTestUpload();
}

} // namespace app::speedtest

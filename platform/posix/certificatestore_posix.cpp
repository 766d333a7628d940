#include "platform/certificatestore.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <openssl/x509.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Where the TLS library looks for the system's authorities: its bundle file and its folders of
// single certificates (the environment may name others, as the library itself honours).
QStringList storeFiles() {
    QStringList files;
    QSet<QString> seen;
    auto add = [&files, &seen](const QString &path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && !seen.contains(canonical)) {
            seen.insert(canonical);
            files.append(canonical);
        }
    };
    const char *fileVariable = X509_get_default_cert_file_env();
    add(qEnvironmentVariableIsSet(fileVariable)
            ? qEnvironmentVariable(fileVariable)
            : QString::fromLocal8Bit(X509_get_default_cert_file()));
    const char *folderVariable = X509_get_default_cert_dir_env();
    const QString folders = qEnvironmentVariableIsSet(folderVariable)
                                ? qEnvironmentVariable(folderVariable)
                                : QString::fromLocal8Bit(X509_get_default_cert_dir());
    for (const QString &folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        QDirIterator entries(folder, {QStringLiteral("*.pem"), QStringLiteral("*.crt")},
                             QDir::Files);
        while (entries.hasNext())
            add(entries.next());
    }
    return files;
}

// The distinct PEM certificate blocks of `files`: the bundle and the single files hold the same
// authorities, which need decoding only once.
QList<QByteArray> distinctBlocks(const QStringList &files) {
    static const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray end = "-----END CERTIFICATE-----";
    QList<QByteArray> blocks;
    QSet<QByteArray> bodies;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        qsizetype from = 0;
        while (true) {
            const qsizetype start = text.indexOf(begin, from);
            if (start < 0)
                break;
            const qsizetype stop = text.indexOf(end, start + begin.size());
            if (stop < 0)
                break;
            from = stop + end.size();
            const QByteArray block = text.mid(start, from - start);
            QByteArray body = block.mid(begin.size(), block.size() - begin.size() - end.size());
            body = body.simplified().replace(' ', QByteArray());
            if (!bodies.contains(body)) {
                bodies.insert(body);
                blocks.append(block);
            }
        }
    }
    return blocks;
}

QList<QSslCertificate> decode(const QList<QByteArray> &blocks, qsizetype from, qsizetype count) {
    QList<QSslCertificate> certificates;
    certificates.reserve(count);
    for (qsizetype i = from; i < from + count; ++i)
        certificates.append(QSslCertificate::fromData(blocks.at(i), QSsl::Pem));
    return certificates;
}

} // namespace

QList<QSslCertificate> systemCaCertificates() {
    const QList<QByteArray> blocks = distinctBlocks(storeFiles());
    if (blocks.isEmpty())
        return {};
    // The first one here, so that the TLS library is loaded before the threads use it.
    QList<QSslCertificate> certificates = decode(blocks, 0, 1);
    const qsizetype rest = blocks.size() - 1;
    // The TLS library serialises much of the decoding behind its own locks: beyond two threads the
    // time hardly shrinks while the cores spent grow.
    const qsizetype parts =
        std::clamp<qsizetype>(qsizetype(std::thread::hardware_concurrency()), 1, 2);
    const qsizetype share = (rest + parts - 1) / parts;
    std::vector<std::future<QList<QSslCertificate>>> decoding;
    for (qsizetype from = 1; from < blocks.size(); from += share)
        decoding.push_back(std::async(std::launch::async, decode, std::cref(blocks), from,
                                      std::min(share, blocks.size() - from)));
    for (auto &part : decoding)
        certificates.append(part.get());
    return certificates;
}

} // namespace platform

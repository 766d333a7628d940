/*
 * Writes small files with a version record at a chosen offset and reads them back through the
 * three version calls in the order they are meant for: size, data, then the root value. The record
 * is built from the same struct the reader fills, so the comparison covers the search and the
 * copy. The failing cases call the later steps directly, without a valid result from the earlier
 * ones.
 */
#include "platform/fileversion.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

namespace {

// Copies the struct's bytes as they lie in memory. Fields not set here keep the defaults of
// FixedFileInfo.
QByteArray record(std::uint32_t ms, std::uint32_t ls) {
    FixedFileInfo info;
    info.signature = FixedFileInfoSignature;
    info.strucVersion = FixedFileInfoStrucVersion;
    info.fileVersionMS = ms;
    info.fileVersionLS = ls;
    return QByteArray(reinterpret_cast<const char *>(&info), sizeof(info));
}

} // namespace

class TestFileVersion : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void readsTheRecordWhereverItSits_data() {
        QTest::addColumn<qsizetype>("offset");
        QTest::newRow("start of file") << qsizetype(0);
        // 4099 is 4 * 1024 + 3, so the record is found without any alignment.
        QTest::newRow("inside") << qsizetype(4099);
        // The scan reads in chunks of 1 MiB; a record cut by a chunk border is still found.
        QTest::newRow("across the chunk border") << qsizetype((1 << 20) - 5);
    }

    void readsTheRecordWhereverItSits() {
        QFETCH(qsizetype, offset);
        const QString path = m_dir.filePath(QStringLiteral("versioned"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The trailing bytes keep the record from ending the file. At offset (1 << 20) - 5 the
        // first five record bytes lie in the first chunk and the rest in the next.
        file.write(QByteArray(offset, 'x') + record(0x00010000, 0x00040000) + QByteArray(64, 'y'));
        // Closing flushes the buffered bytes; the calls below open the file again by its path.
        file.close();

        const std::uint32_t size = getFileVersionInfoSize(path);
        QCOMPARE(size, std::uint32_t(sizeof(FixedFileInfo)));
        QByteArray data;
        QVERIFY(getFileVersionInfo(path, size, &data));
        FixedFileInfo info;
        QVERIFY(verQueryRootValue(data, &info));
        QCOMPARE(info.fileVersionMS, 0x00010000u);
        QCOMPARE(info.fileVersionLS, 0x00040000u);
    }

    void filesWithoutARecordHaveNoVersion() {
        const QString path = m_dir.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A truncated record is no record.
        file.write(QByteArray(100, 'x') + record(1, 2).left(20));
        file.close();
        QCOMPARE(getFileVersionInfoSize(path), 0u);
        QCOMPARE(getFileVersionInfoSize(m_dir.filePath(QStringLiteral("missing"))), 0u);
        QByteArray data;
        // A plausible size is passed instead of the 0 returned above, so this call has to notice
        // by itself that there is no record.
        QVERIFY(!getFileVersionInfo(path, 52, &data));
        FixedFileInfo info;
        // The buffer holds only zeros and so no signature; its length alone must not make it a
        // record.
        QVERIFY(!verQueryRootValue(QByteArray(52, '\0'), &info));
    }
};

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"

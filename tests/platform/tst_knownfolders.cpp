/*
 * Points the XDG variables at folders inside a temporary home and checks which path each known
 * folder resolves to and what mode the folders on the way get. The rule under test is that a
 * folder the user already has keeps its mode, while folders the product creates are open to the
 * owner alone. Each test starts from a fresh home, because asking for a path also creates folders.
 */
#include "platform/knownfolders.h"

#include "tests/fakes/filemode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace platform;

namespace {

using fakes::unixMode;

const char *const xdgVariables[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                    "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

} // namespace

class TestKnownFolders : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    // Gives each variable a folder of its own, such as xdg_data_home for XDG_DATA_HOME, so a
    // lookup that used the wrong variable would show in the path.
    QString base(const char *variable) const {
        return m_home->filePath(QString::fromLatin1(variable).toLower());
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so a variable changed by
    // one test is set again for the next. Replacing m_home also removes the previous temporary
    // folder.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // The user's own folders as a desktop leaves them: readable by everyone.
        for (const char *variable : xdgVariables) {
            const QString path = base(variable);
            QVERIFY(QDir().mkpath(path));
            // The mode is set explicitly because mkpath() is subject to the umask: under 077 the
            // folder would start as 0700 and the later check for 0755 would fail.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
            qputenv(variable, QFile::encodeName(path));
        }
    }

    void makesOnlyTheProductsFoldersPrivate_data() {
        QTest::addColumn<int>("folder");
        QTest::addColumn<QByteArray>("variable");
        // Paths below the user's folder, outermost first. The last one is the expected result; an
        // empty list means the user's folder itself is returned.
        QTest::addColumn<QStringList>("ownFolders");
        QTest::newRow("public documents")
            << int(KnownFolder::PublicDocuments) << QByteArray("XDG_DATA_HOME") << QStringList();
        QTest::newRow("cache") << int(KnownFolder::LocalAppDataCache)
                               << QByteArray("XDG_CACHE_HOME") << QStringList{"PlimoX"};
        QTest::newRow("registry") << int(KnownFolder::UserRegistry) << QByteArray("XDG_CONFIG_HOME")
                                  << QStringList{"PlimoX"};
        QTest::newRow("service state")
            << int(KnownFolder::ServiceManagerState) << QByteArray("XDG_STATE_HOME")
            << QStringList{"PlimoX", "PlimoX/services"};
        QTest::newRow("service control")
            << int(KnownFolder::ServiceControl) << QByteArray("XDG_RUNTIME_DIR")
            << QStringList{"PlimoX", "PlimoX/services"};
        QTest::newRow("runtime") << int(KnownFolder::RuntimeDirectory)
                                 << QByteArray("XDG_RUNTIME_DIR") << QStringList{"PlimoX"};
    }
    void makesOnlyTheProductsFoldersPrivate() {
        QFETCH(int, folder);
        QFETCH(QByteArray, variable);
        QFETCH(QStringList, ownFolders);
        const QString userFolder = base(variable.constData());
        // For "service state" this gives xdg_state_home/PlimoX/services under the temporary home.
        const QString expected =
            ownFolders.isEmpty() ? userFolder : userFolder + u'/' + ownFolders.constLast();
        // Asked twice: a later call must not tighten the user's folder either.
        QCOMPARE(knownFolderPath(KnownFolder(folder)), expected);
        QCOMPARE(knownFolderPath(KnownFolder(folder)), expected);
        QCOMPARE(unixMode(userFolder), 0755);
        for (const QString &own : std::as_const(ownFolders))
            QCOMPARE(unixMode(userFolder + u'/' + own), 0700);
    }

    // Neither "new" nor "new/share" exists beforehand, so both levels are created by the call and
    // both must be private, even though no product folder is involved.
    void createsAMissingUserFolderPrivately() {
        const QString missing = m_home->filePath(QStringLiteral("new/share"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(missing));
        QCOMPARE(knownFolderPath(KnownFolder::PublicDocuments), missing);
        QCOMPARE(unixMode(missing), 0700);
        QCOMPARE(unixMode(m_home->filePath(QStringLiteral("new"))), 0700);
    }
};

QTEST_GUILESS_MAIN(TestKnownFolders)
#include "tst_knownfolders.moc"

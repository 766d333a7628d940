#include "platform/platformlog.h"
#include "platform/storedfile.h"

#include "tests/fakes/filecontents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::damagedCopies;
using platform::keepDamagedFile;

// A file that cannot be used is kept aside each time it is found so, under a name of its own.
class TestStoredFile : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_dir;
    QStringList m_lines;

    QString path(const QString &name = QStringLiteral("registry.json")) const {
        return m_dir->filePath(name);
    }
    // Puts `content` in place of the file and keeps it aside as damaged.
    void damage(const QByteArray &content) {
        fakes::writeFile(path(), content);
        QVERIFY(keepDamagedFile(path(), QStringLiteral("registry: the text is not JSON")));
        QVERIFY(!QFile::exists(path()));
    }
    // The names of the copies kept, oldest first.
    QStringList copyNames() const {
        QStringList names;
        for (const QString &copy : damagedCopies(path()))
            names << QFileInfo(copy).fileName();
        return names;
    }

private Q_SLOTS:
    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_lines.clear();
        platform::setLogWriter([this](const QString &line) { m_lines << line; });
    }
    void cleanup() { platform::setLogWriter({}); }

    // The first copy stays past the bound: it most likely holds what the user had. Of the later
    // ones the newest are kept.
    void eachDamageIsKeptUnderItsOwnName_data() {
        QTest::addColumn<int>("damages");
        QTest::addColumn<QList<int>>("kept");
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("two") << 2 << QList<int>{1, 2};
        QTest::newRow("as many as kept at most")
            << platform::maxDamagedCopies << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("one past the bound") << 6 << QList<int>{1, 3, 4, 5, 6};
        QTest::newRow("far past the bound") << 40 << QList<int>{1, 37, 38, 39, 40};
    }
    void eachDamageIsKeptUnderItsOwnName() {
        QFETCH(int, damages);
        QFETCH(QList<int>, kept);
        QCOMPARE(kept.size(), std::min(damages, platform::maxDamagedCopies));
        for (int i = 1; i <= damages; ++i)
            damage("damage " + QByteArray::number(i));

        QStringList names;
        for (const int number : kept) {
            const QString name = QStringLiteral("registry.json.damaged") +
                                 (number == 1 ? QString() : QStringLiteral(".%1").arg(number));
            names << name;
            QCOMPARE(fakes::readFile(path(name)), "damage " + QByteArray::number(number));
        }
        QCOMPARE(copyNames(), names);
        // Each copy and each copy that gave way is named in the log.
        QCOMPARE(m_lines.size(), damages + std::max(0, damages - platform::maxDamagedCopies));
        QCOMPARE(m_lines.last(), QStringLiteral("damaged file kept as %1: registry: the text is "
                                                "not JSON")
                                     .arg(path(names.last())));
        if (damages > platform::maxDamagedCopies)
            QCOMPARE(m_lines.at(m_lines.size() - 2),
                     QStringLiteral("older damaged copy removed: ") +
                         path(QStringLiteral("registry.json.damaged.%1").arg(damages - 4)));
    }

    // A copy that gives way goes whole when it was a folder; a link goes, not what it points at;
    // names that are no copy of ours (the user's own notes, another file's copies) stay.
    void onlyTheCopyThatGivesWayGoes() {
        QTemporaryDir elsewhere;
        fakes::writeFile(elsewhere.filePath(QStringLiteral("kept.txt")), "the user's");
        fakes::writeFile(path(QStringLiteral("registry.json.damaged")), "first");
        fakes::writeFile(path(QStringLiteral("registry.json.damaged.2/inner")), "a folder");
        QVERIFY(QFile::link(elsewhere.path(), path(QStringLiteral("registry.json.damaged.3"))));
        fakes::writeFile(path(QStringLiteral("registry.json.damaged.4")), "fourth");
        const QStringList others{
            QStringLiteral("registry.json.damaged.notes"),
            QStringLiteral("registry.json.damaged.02"), QStringLiteral("registry.json.damaged.0"),
            QStringLiteral("registry.json.damaged.1"), QStringLiteral("other.json.damaged.2")};
        for (const QString &name : others)
            fakes::writeFile(path(name), "not ours");

        damage("fifth");
        damage("sixth");
        damage("seventh");

        QCOMPARE(copyNames(), (QStringList{QStringLiteral("registry.json.damaged"),
                                           QStringLiteral("registry.json.damaged.4"),
                                           QStringLiteral("registry.json.damaged.5"),
                                           QStringLiteral("registry.json.damaged.6"),
                                           QStringLiteral("registry.json.damaged.7")}));
        QCOMPARE(fakes::readFile(path(QStringLiteral("registry.json.damaged"))), "first");
        QCOMPARE(fakes::readFile(path(QStringLiteral("registry.json.damaged.7"))), "seventh");
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("registry.json.damaged.2"))));
        QCOMPARE(fakes::readFile(elsewhere.filePath(QStringLiteral("kept.txt"))), "the user's");
        for (const QString &name : others)
            QCOMPARE(fakes::readFile(path(name)), "not ours");
    }

    // A folder in the file's place is kept aside as it is.
    void aFolderIsKeptAsideBesideAnEarlierCopy() {
        damage("first");
        QVERIFY(QDir().mkpath(path(QStringLiteral("registry.json/inner"))));
        QVERIFY(keepDamagedFile(path(), QStringLiteral("registry: a folder")));
        QCOMPARE(fakes::readFile(path(QStringLiteral("registry.json.damaged"))), "first");
        QVERIFY(QFileInfo(path(QStringLiteral("registry.json.damaged.2/inner"))).isDir());
        QVERIFY(!QFileInfo::exists(path()));
    }

    // Copies made by hand with the highest number do not make a name that overflows.
    void aCopyNumberMadeByHandDoesNotOverflow() {
        fakes::writeFile(path(QStringLiteral("registry.json.damaged.999999999")), "by hand");
        damage("newest");
        QCOMPARE(copyNames(), QStringList{QStringLiteral("registry.json.damaged.999999999")});
        QCOMPARE(fakes::readFile(path(QStringLiteral("registry.json.damaged.999999999"))),
                 "newest");
    }
};

QTEST_GUILESS_MAIN(TestStoredFile)
#include "tst_storedfile.moc"
